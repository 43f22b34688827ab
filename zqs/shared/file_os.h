// The OS file layer: small integer handles (1-499) over system file
// descriptors, shared by the interpreter (its own files) and the terminal
// library (files the interpreter opens on the terminal's machine).
//
// Every read and write happens at a position tracked per handle (pread and
// pwrite for disk files), so two handles on one file never disturb each other.
// Byte-range locks are open-file-description locks: they belong to the handle
// that took them, conflict between two handles of one process, and survive the
// closing of other handles on the same file. Each handle keeps records of its
// own locks so that overlapping requests are refused without a system call.
//
// Errors follow the last-error convention: a function returns -1 (or the
// value its comment names) and leaves the reason in the last-error slot, either
// as a language error or as a raw system code that getLastZqError() maps.
//
// The directory and path helpers at the end work on OS path names only (never
// on language names); the terminal runs the same code for its side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// Open modes of openFile.
constexpr int OFW_EXISTING = 0;  // open an existing file
constexpr int OFW_NEW = 1;       // create; fails when the file exists
constexpr int OFW_REPLACE = 2;   // create or empty
constexpr int OFW_USE = 3;       // open or create, never truncates
constexpr int OFW_TRUNCATE = 4;  // empty an existing file
constexpr int OFW_TEMPORARY = 5; // create or empty, a work file

// Seek methods, the same numbers in every layer and on the wire.
constexpr int SEEK_METHOD_START = 0x1BEA7810;
constexpr int SEEK_METHOD_CURRENT = 0x1BEA7811;
constexpr int SEEK_METHOD_END = 0x1BEA7812;

constexpr int MAX_LOCAL_HANDLE = 499;

// A last-write time as the language keeps it: 100 ns units since 1601-01-01 UTC.
using FileTime = std::uint64_t;
constexpr FileTime FILETIME_UNIX_EPOCH = 116444736000000000ULL;
// Times that come from outside (a peer's seconds) go through the checked
// form: false for a value that is not a number or lies outside 1601 to
// about 30500. The plain form clamps such values to that range.
bool fileTimeFromSeconds(double secondsSince1970, FileTime& out);
FileTime fileTimeFromSeconds(double secondsSince1970);
double fileTimeToSeconds(FileTime t);

// Rows of the retry counters, in the order the status report lists them.
enum RetryRow { RETRY_OPEN, RETRY_CLOSE, RETRY_READ, RETRY_WRITE, RETRY_SEEK, RETRY_LOCK, RETRY_UNLOCK,
                RETRY_ROWS };
// Per row: [0..4] failed attempts 1-5 that were retried, [5] sixth attempts
// that failed, [6] the last system error at the latest count.
struct RetryCounters {
    std::uint32_t row[RETRY_ROWS][7];
};
const RetryCounters& retryCounters();
const char* retryRowName(int row); // "Open", "Close", ...

// Waits between retries and between lock passes go through this hook so that
// the interpreter keeps serving the terminal and the debugger (and the
// terminal keeps its GUI events flowing). The default sleeps. Returns the old hook.
using FileWaitHook = void (*)(std::int64_t microseconds);
FileWaitHook setFileWaitHook(FileWaitHook hook);
// Waits through the hook, as the retries do.
void fileWait(std::int64_t microseconds);

// Runs attempt() up to six times under the retry schedule of `row`
// (waits of 1, 10, 100, 500 and 1000 ms after attempts 1-5). attempt returns
// >= 0 for success or -1 with errno set; only transient system errors are
// retried (a permanent refusal such as EACCES fails at once). For lock rows
// only EINTR/ENOLCK-style failures retry. On final failure the system error is
// in the last-error slot and -1 is returned.
using RetryAttempt = long long (*)(void* context);
long long runWithRetry(RetryRow row, RetryAttempt attempt, void* context);
bool isTransientErrno(int err, RetryRow row);

// openFile: name is an OS path (or "STD_OUT:" or a device); access 0 read,
// 1/2 read-write. Returns a handle 1-499; the first handle after start-up is 2.
int openFile(const char* osName, int access, int mode);
int closeFile(int handle);
// Reads at the tracked position; a short read sets 4270 and still returns the count.
int readFile(int handle, void* buffer, int count);
// Writes at the tracked position (or gathers, see below); a short write
// returns the count that stays written and sets why it stopped: 4239 when the file may grow no
// more (disk or quota full, size limit), else 4271. What a short write added
// past the file's old end is cut off again: the file keeps no part of a
// record that did not fit.
int writeFile(int handle, const void* data, int count);
int rewindFile(int handle);
// Start/current move the tracked position only; end asks the system. -1 / 731.
std::int64_t setFilePosition(int handle, int method, std::int64_t offset);
// Start or end only (731 otherwise); sets the tracked position.
std::int64_t seekFile(int handle, int method, std::int64_t offset);
std::int64_t getFileSize(int handle);
int truncateFile(int handle);
// Takes a byte-range lock for this handle, trying seconds * triesPerSec + 1
// passes. A range overlapping one of the handle's own locks fails at once
// with 4205; a lock held through another handle leaves system code 33 (4320).
int lockFile(int handle, int seconds, std::int64_t position, std::int64_t length, int triesPerSec,
             int caller);
// Releases the lock recorded with exactly this position and length (4276 when
// there is none). A failed system unlock keeps the record.
int unlockFile(int handle, std::int64_t position, std::int64_t length);
int setFileTime(const char* osName, FileTime lastWrite);
int getFileIdentity(int handle, std::uint32_t* volume, std::uint32_t* indexHigh, std::uint32_t* indexLow);
int setupCommPort(int handle, int bufferSize, int baud, char parity, int dataBits, int stopBits);
bool isStdOutName(const char* name);
bool isNotDeviceName(const char* name);

// Write gathering: while a handle gathers, writes to its regular file that
// follow one another are kept in memory (at most WRITE_GATHER_LIMIT bytes)
// and reach the system as one write when the next would pass the bound (so
// a block always ends where a write ended), at close, at a write elsewhere
// in the file, before anything else touches the same file through any
// handle (read, size, truncate, lock, a new open), before a name operation
// or a spawned command, and at flushGatheredWrites.
//
// Room first: a block begins only once the room for the whole bound is the
// file's (taken ahead without changing its size; one system call a block).
// Where it cannot be taken (no room, a quota, the size limit, a file system
// without the call) the write goes out at once and answers for itself
// (4239 when it does not fit), so a full disk refuses only the write that
// does not fit. The room not used goes back when the handle closes and at
// giveBackGatheredRoom.
//
// A block whose write-out fails all the same (an I/O error) stays with its
// handle, in order, minus the writes that reached the file whole (the file
// ends after the last of them: no torn record, no gap). It is written again,
// whole, first at the handle's next read, write or close and at every
// flushGatheredWrites; until it goes out each of these answers its error and
// a write adds nothing to it, so a handle holds at most one block. A read or
// write of the same file through another handle, its size or end, and a new
// open of it wait for it the same way; emptying the file (truncate, an open
// that empties it) forgets it. A close that cannot write it fails, and the
// handle stays open with its block until a later flushGatheredWrites writes
// it and closes the handle. A process killed without running its exit
// loses at most the bound per gathering file.
constexpr int WRITE_GATHER_LIMIT = 64 * 1024;
// Starts (on) or ends (off, flushing first) gathering; 0, or -1 for a bad
// handle.
int setWriteGathering(int handle, bool on);
// Writes every gathered byte of every handle: 0, or -1 with the first error
// (the blocks that failed stay held).
int flushGatheredWrites();
// Writes the handle's own block: 0, or -1 with the error (the block stays).
int writeGatheredBlock(int handle);
// Forgets the handle's block: its file is about to be emptied or deleted.
void dropGatheredBlock(int handle);
// Gives up the handle's block that cannot go out (the run ended past its
// failure): logs the file and the records lost and returns how many.
int abandonGatheredBlock(int handle);
// Records given up so far, by abandonGatheredBlock.
std::uint64_t abandonedRecordCount();
// Every handle's room taken ahead and not used goes back (a run ended).
void giveBackGatheredRoom();
// Records of the handle's block whose last write-out failed (0: none held).
int heldRecordCount(int handle);
// Logs each file whose block is still held, with its records, as lost to a
// process that ends now; returns how many records that is (0: none; those
// given up before were said then).
long long reportRecordsLost();
// Writes issued to the system for local handles (for tests).
std::uint64_t systemWriteCount();

// Facts of an open handle that the handle-range layer and the terminal read.
int isRegularHandle(int handle);                    // 1, 0, or -1 (4206)
int getOpenFileTime(int handle, FileTime* lastWrite); // the time read at open
int systemDescriptor(int handle);                   // the fd, or -1 (4206)
// Whether other hosts may share the handle's file (filesystems.h): true
// for a regular file on a network file system, whose bytes this layer makes
// current under its locks. name and reason, when given, get the file
// system's name and, for one that cannot share a file whole, why.
bool onNetworkFileSystem(int handle);
// True when the handle's file lies where hosts cannot share it whole.
bool hostsCannotShare(int handle, std::string* name, std::string* reason);
int countOpenHandles();

// The OPTION 33 word written into the workstation file (1-4 -> 2,4,5,6);
// -1 for any other setting, which the caller reports through the fatal-error
// path ("Undefined large file option", exit code 99).
int largeFileOptionCode(int option);

// True when two ranges overlap (lengths never 0).
bool rangesOverlap(std::int64_t p, std::int64_t l, std::int64_t q, std::int64_t m);

// ---- Directory listing and OS path helpers ----

// One directory entry of either machine.
struct DirListEntry {
    char name[512];
    char shortName[16];
    std::uint64_t size;
    std::uint16_t year, month, day, hour, minute; // local time of the last write
    std::int32_t protection; // 1 read-only / 0 writable, or permission bits with flag 0x1
    std::int32_t flags;      // DIRENT_* bits
};
constexpr int DIRENT_PERMISSION_BITS = 0x1;
constexpr int DIRENT_DIRECTORY = 0x2;
constexpr int DIRENT_EXECUTABLE = 0x4;
constexpr int DIRENT_ARCHIVE = 0x8;

constexpr int LIST_FILES = 1;
constexpr int LIST_DIRECTORIES = 2;

// Lists the entries matching the last component of osPattern ("dir/*.dat").
// 0 and the entries, or -1 (4152 when nothing matched). The vector replaces
// the heap array of the wire form.
int listDirectory(const char* osPattern, int kind, std::vector<DirListEntry>& entries);
// Case-insensitive; "?" one character, "*" any run. Iterative, linear in practice.
bool matchWildcard(const char* pattern, const char* name);
void makeShortName(const char* name, char out[16]);
// Renames without overwriting an existing target (unless deleteTargetFirst is 1).
int renameFile(const char* from, const char* to, int deleteTargetFirst);
// Writes a regular file's contents through to its disk: 0, or -1 with the
// error. A name that is not a regular file here is left alone (0).
int syncRegularFile(const char* osPath);
int getDiskFreeSpace(const char* osPath, double* freeBytes);
int getVolumeRoot(const char* osPath, char* out, int outSize);
int splitUncPath(const char* path, char* share, char* rest, int limit);
int appendDirSeparator(const char* path, char* out, int limit);
// The absolute, normalised form of an OS name (need not exist).
int getOsFullPath(const char* osName, char* out, int outSize);

// Wire form of directory entries in FIND_FILES_RET: per entry size (8),
// year, month, day, hour, minute (2 each), protection, flags (4 each), all
// big-endian, then name and short name NUL-terminated.
void encodeDirListEntry(const DirListEntry& e, std::vector<std::uint8_t>& out);
// Decodes one entry from data[0..len); returns the bytes used or -1 when the
// entry is malformed (missing terminators, name too long).
int decodeDirListEntry(const std::uint8_t* data, int len, DirListEntry& e);

} // namespace zq
