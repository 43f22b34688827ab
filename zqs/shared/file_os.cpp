#include "zqs/shared/file_os.h"

#include "zqs/platform/diskroom.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/filesystems.h"
#include "zqs/shared/gatheredblock.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/sidestate.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

namespace zq {
namespace {

struct FileHandleEntry;

struct LockRecord {
    FileHandleEntry* owner;
    std::int64_t position;
    std::int64_t length;
    LockRecord* next;
};

// The handles of one regular file in this process, and how many of them
// hold a gathered block: a use of the file waits for those blocks only.
struct SameFile {
    dev_t device;
    ino_t inode;
    int handles;
    int blocks;
};

struct OsFile {
    int fd = -1;
    int regular = 0;
    bool isStdOut = false;
    std::int64_t systemPosition = 0;
    FileTime lastWrite = 0;
    LockRecord* locks = nullptr; // newest first
    // Identity of a regular file, so that gathered writes go out before
    // another handle on the same file is used.
    dev_t device = 0;
    ino_t inode = 0;
    // Where the file ended when this handle last knew (its open, a size, a
    // seek to the end, its own writes), -1 when unknown: a short write cuts
    // back to it, not below. Another process's growth may leave it low;
    // only the bytes the failed write itself covered can then go.
    std::int64_t knownEnd = -1;
    bool gather = false;
    // Writes gathered and not yet on disk: kept until they go out, also
    // past a failed write-out.
    GatheredBlock block;
    // The handle its channel closed while the block could not go out: the
    // process keeps the file open until the block is written (0: none).
    int closedHandle = 0;
    SameFile* same = nullptr; // regular files only
    // Room on disk taken ahead for gathered writes, up to here (0: none): a
    // write is gathered only into room that is the file's already.
    std::int64_t roomEnd = 0;
    bool roomOffered = true; // false: its file system cannot take room ahead
    bool roomShort = false;  // the last try found no room: the disk is looked at first
    std::int64_t sizeLimit = -1; // the process's file size limit (-1: none)
    // On a file system other hosts share: made current after each lock,
    // written through to the server before a lock goes.
    bool network = false;
    bool holdsWrites = false; // its client may keep writes from the server
    bool unsynced = false;    // written since it last reached the server
};

struct FileHandleEntry {
    OsFile* file;
    std::int64_t position;
};

FileHandleEntry* g_handles[MAX_LOCAL_HANDLE + 1];
int g_lastHandle = 1;
std::uint64_t g_systemWrites = 0;
std::vector<OsFile*> g_pendingFiles; // files holding gathered bytes
std::vector<SameFile*> g_sameFiles;
std::vector<OsFile*> g_unsyncedFiles; // network files written since they reached the server
std::uint64_t g_abandonedRecords = 0;

void defaultWait(std::int64_t microseconds)
{
    if (microseconds <= 0)
        return;
    timespec ts{static_cast<time_t>(microseconds / 1000000), static_cast<long>((microseconds % 1000000) * 1000)};
    // waits: the terminal's; the interpreter's file retries wait in
    // waitMicrosecondsLong, which polls
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Each half waits its own way (sidestate.h).
FileWaitHook waitHook()
{
    FileWaitHook hook = currentSideState().fileWait;
    return hook ? hook : defaultWait;
}
ZQ_HOOK_SLOT_FILLED(FileWaitHook, FileWaitHook, currentSideState().fileWait != nullptr,
                    "the terminal's file retries wait with a plain sleep: it has no wait slices to serve",
                    HOOKS_IN_TERMINAL);

constexpr std::int64_t RETRY_WAITS_US[5] = {1000, 10000, 100000, 500000, 1000000};

FileHandleEntry* entryOf(int handle)
{
    if (handle < 1 || handle > MAX_LOCAL_HANDLE || g_handles[handle] == nullptr) {
        setLanguageError(ERR_INVALID_DESCRIPTOR);
        return nullptr;
    }
    return g_handles[handle];
}

FileTime fileTimeOf(const timespec& ts)
{
    return FILETIME_UNIX_EPOCH + static_cast<FileTime>(ts.tv_sec) * 10000000ULL +
           static_cast<FileTime>(ts.tv_nsec / 100);
}

// Failure logger called after each failed attempt with the slot already set.
using RetryLog = void (*)(void* context, int err);

struct RetryCall {
    RetryAttempt attempt;
    void* context;
    RetryLog log;
};

void recordOsFailure(RetryRow row, int err)
{
    if (row == RETRY_LOCK && (err == EAGAIN || err == EACCES))
        setLastErrorSlot(33); // held through another handle: a lock violation
    else
        setOsError(err);
}

long long retryLoop(RetryRow row, const RetryCall& call)
{
    int err = 0;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        errno = 0;
        long long r = call.attempt(call.context);
        if (r >= 0)
            return r;
        err = errno ? errno : EIO;
        recordOsFailure(row, err);
        std::uint32_t systemCode = lastErrorSlot(); // raw; logging flags the slot
        if (call.log)
            call.log(call.context, err);
        if (!isTransientErrno(err, row))
            break;
        if (attempt == 6) {
            ++currentSideState().retryCounters.row[row][5];
            break;
        }
        ++currentSideState().retryCounters.row[row][attempt - 1];
        currentSideState().retryCounters.row[row][6] = systemCode;
        waitHook()(RETRY_WAITS_US[attempt - 1]);
    }
    recordOsFailure(row, err); // the waits may have served messages that touched the slot
    errno = err;
    return -1;
}

// Device names of the language and their Linux equivalents.
struct DeviceName {
    const char* name; // lower case, with the colon
    const char* path;
};
constexpr DeviceName DEVICES[] = {
    {"aux:", "/dev/ttyS0"},  {"com1:", "/dev/ttyS0"}, {"com2:", "/dev/ttyS1"}, {"com3:", "/dev/ttyS2"},
    {"com4:", "/dev/ttyS3"}, {"con:", "/dev/tty"},    {"lpt1:", "/dev/lp0"},   {"lpt2:", "/dev/lp1"},
    {"lpt3:", "/dev/lp2"},   {"nul:", "/dev/null"},
};

bool isDeviceLike(const char* name)
{
    std::size_t n = std::strlen(name);
    if (n < 4 || std::strchr(name, '/') != nullptr)
        return false;
    return name[3] == ':' || (n >= 5 && name[4] == ':');
}

const char* devicePath(const char* name)
{
    for (const auto& d : DEVICES)
        if (strcasecmp(d.name, name) == 0)
            return d.path;
    return nullptr;
}

struct OpenContext {
    const char* path;
    const char* name;
    int flags;
    int fd;
};

int g_stdOutFd = -1;
bool g_stdOutFetched = false;

void joinSameFile(OsFile* f)
{
    for (SameFile* s : g_sameFiles)
        if (s->device == f->device && s->inode == f->inode) {
            ++s->handles;
            f->same = s;
            return;
        }
    f->same = new SameFile{f->device, f->inode, 1, 0};
    g_sameFiles.push_back(f->same);
}

void leaveSameFile(OsFile* f)
{
    SameFile* s = f->same;
    if (!s || --s->handles > 0)
        return;
    g_sameFiles.erase(std::remove(g_sameFiles.begin(), g_sameFiles.end(), s), g_sameFiles.end());
    delete s;
}

void freeOsFile(OsFile* f)
{
    leaveSameFile(f);
    while (f->locks) {
        LockRecord* next = f->locks->next;
        delete f->locks;
        f->locks = next;
    }
    delete f;
}

int allocateSlot()
{
    for (int h = g_lastHandle + 1; h <= MAX_LOCAL_HANDLE; ++h)
        if (!g_handles[h])
            return h;
    for (int h = 1; h <= g_lastHandle && h <= MAX_LOCAL_HANDLE; ++h)
        if (!g_handles[h])
            return h;
    return -1;
}

struct IoContext {
    OsFile* file;
    char* buffer;
    std::int64_t count;
    std::int64_t position;
    int handle;
};

// One transfer at the tracked position: disk files are read or written
// whole (pread/pwrite continue after partial transfers); devices and pipes
// deliver what they have on a read.
template <bool WRITE>
long long transferAttempt(void* c)
{
    auto* io = static_cast<IoContext*>(c);
    std::int64_t total = 0;
    while (total < io->count) {
        char* at = io->buffer + total;
        std::size_t n = static_cast<std::size_t>(io->count - total);
        ssize_t done;
        if (WRITE)
            ++g_systemWrites;
        if (io->file->regular) {
            done = WRITE ? pwrite(io->file->fd, at, n, io->position + total)
                         : pread(io->file->fd, at, n, io->position + total);
        } else {
            // A pipe or device waits for its other end.
            ParkedWait waiting;
            done = WRITE ? write(io->file->fd, at, n) : read(io->file->fd, at, n);
        }
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (total > 0)
                break;
            return -1;
        }
        if (done == 0)
            break;
        total += done;
        if (!WRITE && !io->file->regular)
            break;
    }
    if (WRITE && total > 0 && io->file->holdsWrites && !io->file->unsynced) {
        io->file->unsynced = true;
        g_unsyncedFiles.push_back(io->file);
    }
    return total;
}

struct LockContext {
    OsFile* file;
    std::int64_t position;
    std::int64_t length;
    int caller;
    short type;
};

long long lockAttempt(void* c)
{
    auto* lc = static_cast<LockContext*>(c);
    struct flock fl {};
    fl.l_type = lc->type;
    fl.l_whence = SEEK_SET;
    fl.l_start = lc->position;
    fl.l_len = lc->length;
    fl.l_pid = 0;
    while (fcntl(lc->file->fd, F_OFD_SETLK, &fl) != 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

// A write that stopped short of want bytes after n: the error says why the
// rest did not go out. A file that may grow no more answers as the disk
// being full, whatever the kind of file and whether the bytes were gathered.
void setPartialWriteError(long long n, long long want)
{
    const int e = errno;
    logMessage(10, "A partial write occurred.  %i bytes were written, %i bytes should have been written.",
               static_cast<int>(n), static_cast<int>(want));
    if (e == ENOSPC || e == EFBIG || e == EDQUOT)
        setOsError(e);
    else
        setLanguageError(ERR_INCOMPLETE_RECORD);
}

std::string pathOf(const OsFile* f);

// The file's size as its server has it: a network file system's client
// may answer from a cache that another host's writes left behind.
int currentSize(const OsFile* f, std::int64_t& size)
{
    if (f->network) {
        struct statx sx {};
        if (statx(f->fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0)
            return -1;
        size = static_cast<std::int64_t>(sx.stx_size);
        return 0;
    }
    struct stat st {};
    if (fstat(f->fd, &st) != 0)
        return -1;
    size = st.st_size;
    return 0;
}

// The file's size, or -1 when it cannot be had.
std::int64_t sizeOf(const OsFile* f)
{
    std::int64_t size = -1;
    return f->regular && currentSize(f, size) == 0 ? size : -1;
}

// A lock was taken on a network file: what this host cached of it may be
// older than what the last holder wrote elsewhere. The size is asked of the
// server (which also tells the client the file changed) and the cached
// pages are dropped, so the reads under the lock go to the server.
void bringCurrent(OsFile* f)
{
    std::int64_t size;
    if (currentSize(f, size) == 0)
        f->knownEnd = size;
    (void)posix_fadvise(f->fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Before a lock on a network file goes: what this process wrote reaches
// the server, so that the next holder on any host reads it. 0, or -1 with
// the error set (the files that failed stay listed).
int sendWrittenToServer()
{
    int result = 0;
    for (std::size_t i = 0; i < g_unsyncedFiles.size();) {
        OsFile* f = g_unsyncedFiles[i];
        if (fdatasync(f->fd) != 0 && errno != EINVAL) {
            setOsError(errno);
            logOsError(0, "Sending what was written to %s to its server failed", pathOf(f).c_str());
            result = -1;
            ++i;
            continue;
        }
        f->unsynced = false;
        g_unsyncedFiles.erase(g_unsyncedFiles.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return result;
}

void forgetUnsynced(OsFile* f)
{
    if (f->unsynced)
        g_unsyncedFiles.erase(std::remove(g_unsyncedFiles.begin(), g_unsyncedFiles.end(), f), g_unsyncedFiles.end());
    f->unsynced = false;
}

// Lock calls that say the file system has no such locks, as opposed to a
// lock another holder has.
bool locksRefused(int err) { return err == EINVAL || err == ENOLCK || err == ENOTSUP || err == EOPNOTSUPP; }

// Such a refusal gets an error of its own and the system's text in the log;
// errno stays for the callers that look at it.
[[gnu::noinline, gnu::cold]] void nameRefusedLock(const OsFile* f, std::int64_t position, std::int64_t length,
                                                  int caller)
{
    const int err = errno;
    logMessage(0, "Locking %s at position %lli, length %lli, by caller %i failed: the file system does not support "
                  "the locks (%s)",
               pathOf(f).c_str(), static_cast<long long>(position), static_cast<long long>(length), caller,
               std::strerror(err));
    setLanguageError(ERR_LOCKS_UNSUPPORTED);
    errno = err;
}

// Bytes [at, at + n) reached the file.
void noteWritten(OsFile* f, std::int64_t at, long long n)
{
    if (f->knownEnd >= 0 && n > 0)
        f->knownEnd = std::max<std::int64_t>(f->knownEnd, at + n);
}

// A write at `at` stopped after `written` bytes: what it added past the
// file's old end (knownEnd) beyond its first `keep` bytes is cut off, so
// the file never ends in a torn record or leaves a gap for the next write
// to jump. Only when the file ends where the write stopped: a file that
// reaches further was not lengthened by it. Returns how many of the bytes
// stay. The error that stopped the write stays in the last-error slot.
long long cutBackShortWrite(OsFile* f, std::int64_t at, long long written, long long keep)
{
    const std::int64_t sizeBefore = f->knownEnd;
    if (written <= keep || sizeBefore < 0) {
        noteWritten(f, at, written);
        return written;
    }
    const std::int64_t end = at + written;
    const std::int64_t cut = std::max<std::int64_t>(sizeBefore, at + keep);
    if (cut >= end || sizeOf(f) != end) {
        noteWritten(f, at, written);
        return written;
    }
    const int saved = errno;
    if (ftruncate(f->fd, cut) != 0) {
        logMessage(3, "Cutting a short write back to %lld bytes failed: %s", static_cast<long long>(cut),
                   std::strerror(errno));
        errno = saved;
        noteWritten(f, at, written);
        return written;
    }
    errno = saved;
    f->knownEnd = cut;
    return std::max<std::int64_t>(cut - at, 0);
}

// The file's name, for the log.
std::string pathOf(const OsFile* f)
{
    char path[512] = "";
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%i", f->fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = 0;
    return path;
}

void joinPendingList(OsFile* f)
{
    g_pendingFiles.push_back(f);
    if (f->same)
        ++f->same->blocks;
}

void leavePendingList(OsFile* f)
{
    const auto gone = std::remove(g_pendingFiles.begin(), g_pendingFiles.end(), f);
    if (gone == g_pendingFiles.end())
        return;
    g_pendingFiles.erase(gone, g_pendingFiles.end());
    if (f->same)
        --f->same->blocks;
}

// One write-out of a block at its place, with the retries of any write.
long long writeBlockBytes(void* c, const char* data, std::int64_t count, std::int64_t at)
{
    auto* f = static_cast<OsFile*>(c);
    IoContext io{f, const_cast<char*>(data), count, at, 0};
    RetryCall call{transferAttempt<true>, &io, [](void* x, int) {
                       auto* w = static_cast<IoContext*>(x);
                       logOsError(10, "Writing %i bytes to file %p failed", static_cast<int>(w->count),
                                  static_cast<void*>(w->file));
                   }};
    const long long n = retryLoop(RETRY_WRITE, call);
    if (n >= 0 && n < count)
        setPartialWriteError(n, count);
    return n;
}

// Writes the gathered bytes of f: 0, or -1 with the error set. A block that
// cannot go out stays with f, held, minus the writes that reached the file
// whole (the file ends after the last of them: no torn record, no gap); it
// is written again, whole, before anything else of the file is done.
int flushPending(OsFile* f)
{
    if (f->block.empty())
        return 0;
    const bool heldBefore = f->block.held();
    const GatheredBlock::Outcome out = f->block.writeOut(writeBlockBytes, f);
    if (out.done) {
        noteWritten(f, out.at, out.reached);
        leavePendingList(f);
        if (heldBefore)
            logMessage(3, "The records held for %s are written now", pathOf(f).c_str());
        return 0;
    }
    if (out.reached >= 0)
        cutBackShortWrite(f, out.at, out.reached, out.whole);
    if (!heldBefore || out.whole > 0)
        logMessage(3, "%lld gathered bytes for %s could not be written (ZQ error %i): %i records held until there is room",
                   static_cast<long long>(f->block.bytes()), pathOf(f).c_str(), getLastZqError(), f->block.records());
    return -1;
}

bool sameFile(const OsFile* a, const OsFile* b)
{
    return a == b || (a->regular && b->regular && a->device == b->device && a->inode == b->inode);
}

// Before f's file is used otherwise: what any handle gathered for it goes
// out. False (with the error set) when a block of the file cannot: it stays
// held, and what would read or write past it waits for it.
bool flushSameFile(const OsFile* f)
{
    // Only a regular file gathers; one without blocks of its own file waits
    // for none (a keyed read beside another file's report costs no walk).
    if (!f->same || f->same->blocks == 0) [[likely]]
        return true;
    std::uint32_t error = 0;
    // A block that goes out leaves the list; one that cannot stays.
    for (std::size_t i = 0; i < g_pendingFiles.size();) {
        OsFile* p = g_pendingFiles[i];
        if (sameFile(p, f) && flushPending(p) != 0 && error == 0)
            error = lastErrorSlot();
        if (i < g_pendingFiles.size() && g_pendingFiles[i] == p)
            ++i;
    }
    if (error != 0)
        setLastErrorSlot(error);
    return error == 0;
}

// Before a read or write of f: what was gathered for its file goes out.
// True (with the error set) when some of it cannot.
bool lostBeforeUse(OsFile* f) { return !flushSameFile(f); }

// The file was emptied: what was gathered for it has no place left.
void discardSameFile(const OsFile* f)
{
    for (std::size_t i = 0; i < g_pendingFiles.size();) {
        OsFile* p = g_pendingFiles[i];
        if (!sameFile(p, f)) {
            ++i;
            continue;
        }
        if (p->block.held())
            logMessage(3, "The %i records held for %s go with the file's old contents", p->block.records(),
                       pathOf(p).c_str());
        p->block.discard();
        p->roomEnd = 0; // the system gives it back with the contents
        leavePendingList(p);
    }
}

// The file takes on disk what it holds: the room taken ahead and not used
// goes back (not while another handle of this process on the file may
// still gather into it).
void giveBackRoom(OsFile* f)
{
    if (f->roomEnd <= 0 || !f->block.empty() || (f->same && f->same->handles > 1))
        return;
    if (int e = platform::giveBackRoomPastEnd(f->fd, f->roomEnd))
        logMessage(10, "Giving back the room taken ahead for %s failed: %s", pathOf(f).c_str(), std::strerror(e));
    f->roomEnd = 0;
}

// Room on disk for a block at `at` of the gathering bound: true when it is
// the file's (taken now or before). False when it cannot be taken (no room,
// a quota, the size limit, a file system without the call): the write then
// goes out at once and answers for itself.
bool roomForBlock(OsFile* f, std::int64_t at)
{
    const std::int64_t end = at + WRITE_GATHER_LIMIT;
    const std::int64_t from = std::max({at, f->roomEnd, f->knownEnd});
    if (from >= end)
        return true; // inside the file or room taken before
    if (!f->roomOffered || (f->sizeLimit >= 0 && end > f->sizeLimit))
        return false;
    // Near a full disk each write goes at once: a call that fails (and may
    // keep part of what it took) is not made for every one of them.
    if (f->roomShort) {
        struct statvfs st {};
        if (fstatvfs(f->fd, &st) == 0 &&
            static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize) < end - from)
            return false;
    }
    switch (platform::takeRoomAhead(f->fd, from, end - from)) {
    case platform::Room::TAKEN:
        f->roomEnd = end;
        f->roomShort = false;
        return true;
    case platform::Room::NOT_OFFERED:
        f->roomOffered = false;
        logMessage(10, "%s cannot take room ahead: its writes go out one by one", pathOf(f).c_str());
        return false;
    case platform::Room::NONE:
        break;
    }
    // What the failed call took goes back, with the room not used (the
    // block went out just before): a write at once needs it.
    (void)platform::giveBackRoomPastEnd(f->fd, end);
    f->roomEnd = 0;
    f->roomShort = true;
    return false;
}

// A gathered write: 1 when taken, 0 when it must go to the system now, -1
// when what came before cannot go out (the write adds nothing).
int gatherWrite(FileHandleEntry* entry, const void* data, int count)
{
    OsFile* f = entry->file;
    if (!f->gather || !f->regular || count >= WRITE_GATHER_LIMIT)
        return lostBeforeUse(f) ? -1 : 0;
    // Blocks end where writes end, so a block that reached the disk whole
    // holds whole records. A kill in the middle of the write can still
    // stop it at a page boundary, as it can any single record's write.
    if (!f->block.takes(entry->position, count, WRITE_GATHER_LIMIT)) {
        if (lostBeforeUse(f))
            return -1;
        // A write is answered OK only once its room is the file's, so a full
        // disk refuses the write that does not fit, never one answered OK.
        if (!roomForBlock(f, entry->position))
            return 0;
        f->block.begin(entry->position, WRITE_GATHER_LIMIT);
        joinPendingList(f);
    }
    f->block.add(data, count);
    entry->position += count;
    f->systemPosition = entry->position;
    return 1;
}

// Everything gathered goes out when the process ends normally.
void flushAtExit() { flushGatheredWrites(); }

} // namespace

namespace {

// Seconds since 1970 of the first and of a late representable FileTime.
constexpr double FIRST_FILETIME_SECONDS = -11644473600.0;
constexpr double LAST_FILETIME_SECONDS = 9.0e11;

} // namespace

bool fileTimeFromSeconds(double secondsSince1970, FileTime& out)
{
    if (!(secondsSince1970 >= FIRST_FILETIME_SECONDS && secondsSince1970 <= LAST_FILETIME_SECONDS))
        return false;
    out = fileTimeFromSeconds(secondsSince1970);
    return true;
}

FileTime fileTimeFromSeconds(double secondsSince1970)
{
    if (!(secondsSince1970 >= FIRST_FILETIME_SECONDS))
        return 0;
    if (secondsSince1970 > LAST_FILETIME_SECONDS)
        secondsSince1970 = LAST_FILETIME_SECONDS;
    // Only magnitudes are converted to the unsigned type.
    if (secondsSince1970 < 0)
        return FILETIME_UNIX_EPOCH - std::min(FILETIME_UNIX_EPOCH, static_cast<FileTime>(-secondsSince1970 * 10000000.0));
    return static_cast<FileTime>(secondsSince1970 * 10000000.0) + FILETIME_UNIX_EPOCH;
}

double fileTimeToSeconds(FileTime t)
{
    return (static_cast<double>(t) - static_cast<double>(FILETIME_UNIX_EPOCH)) / 10000000.0;
}

const RetryCounters& retryCounters() { return currentSideState().retryCounters; }

const char* retryRowName(int row)
{
    static const char* const NAMES[RETRY_ROWS] = {"Open", "Close", "Read", "Write", "Seek", "Lock", "Unlock"};
    return row >= 0 && row < RETRY_ROWS ? NAMES[row] : "";
}

FileWaitHook setFileWaitHook(FileWaitHook hook)
{
    FileWaitHook old = waitHook();
    currentSideState().fileWait = hook == defaultWait ? nullptr : hook;
    return old;
}

void fileWait(std::int64_t microseconds) { waitHook()(microseconds); }

bool isTransientErrno(int err, RetryRow row)
{
    if (row == RETRY_LOCK || row == RETRY_UNLOCK)
        return err == EINTR; // a file system without the locks will not grow them
    switch (err) {
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case ENFILE:
    case EMFILE:
    case ENOLCK:
        return true;
    default:
        return false;
    }
}

long long runWithRetry(RetryRow row, RetryAttempt attempt, void* context)
{
    return retryLoop(row, RetryCall{attempt, context, nullptr});
}

bool isStdOutName(const char* name) { return name && strncasecmp(name, "STD_OUT:", 8) == 0; }

bool isNotDeviceName(const char* name)
{
    if (isStdOutName(name))
        return false;
    std::size_t n = std::strlen(name);
    if (n < 4)
        return true;
    return name[3] != ':' && !(n >= 5 && name[4] == ':');
}

int openFile(const char* osName, int access, int mode)
{
    int flags;
    if (access == 0)
        flags = O_RDONLY;
    else if (access == 1 || access == 2)
        flags = O_RDWR;
    else {
        setLanguageError(ERR_BAD_ACCESS);
        return -1;
    }
    if (access == 0 && (mode == OFW_USE || mode == OFW_NEW || mode == OFW_REPLACE)) {
        // Creating a file for reading only: the request may come from a
        // program's OPEN, so it is an error rather than an internal fault.
        setLanguageError(ERR_BAD_ACCESS);
        return -1;
    }
    switch (mode) {
    case OFW_EXISTING: break;
    case OFW_NEW: flags |= O_CREAT | O_EXCL; break;
    case OFW_REPLACE:
    case OFW_TEMPORARY: flags |= O_CREAT | O_TRUNC; break;
    case OFW_USE: flags |= O_CREAT; break;
    case OFW_TRUNCATE: flags |= O_TRUNC; break;
    default: setLanguageError(ERR_BAD_MODE); return -1;
    }
    flags |= O_CLOEXEC;

    auto* file = new (std::nothrow) OsFile;
    if (!file) {
        setLanguageError(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (isStdOutName(osName)) {
        if (!g_stdOutFetched) {
            g_stdOutFd = STDOUT_FILENO;
            g_stdOutFetched = true;
        }
        struct stat st;
        if (fstat(g_stdOutFd, &st) != 0) {
            setOsError(errno);
            logOsError(10, "Testing standard out file type failed");
            setLanguageError(ERR_STDOUT_UNUSABLE);
            delete file;
            return -1;
        }
        file->fd = g_stdOutFd;
        file->isStdOut = true;
        file->regular = 0;
    } else {
        const char* path = osName;
        bool device = isDeviceLike(osName);
        if (device) {
            path = devicePath(osName);
            if (!path) {
                setOsError(ENOENT);
                logOsError(10, "Opening file %s failed during CreateFile with access %x, share mode %x, disposition %x, "
                               "attributes %x", osName, static_cast<unsigned>(access), 3u, static_cast<unsigned>(mode),
                           0x80u);
                delete file;
                return -1;
            }
            flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
            flags |= O_NOCTTY;
        }
        OpenContext oc{path, osName, flags, -1};
        RetryCall call{[](void* c) -> long long {
                           auto* o = static_cast<OpenContext*>(c);
                           // A pipe or device may open only when its other
                           // end does.
                           struct stat st;
                           if (::stat(o->path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
                               ParkedWait waiting;
                               o->fd = open(o->path, o->flags, 0666);
                           } else {
                               o->fd = open(o->path, o->flags, 0666);
                           }
                           return o->fd;
                       },
                       &oc,
                       [](void* c, int) {
                           auto* o = static_cast<OpenContext*>(c);
                           logOsError(10,
                                      "Opening file %s failed during CreateFile with access %x, share mode %x, "
                                      "disposition %x, attributes %x",
                                      o->name, static_cast<unsigned>(o->flags & O_ACCMODE), 3u,
                                      static_cast<unsigned>(o->flags & (O_CREAT | O_EXCL | O_TRUNC)),
                                      (o->flags & O_TRUNC) ? 0x10000100u : 0x80u);
                       }};
        if (retryLoop(RETRY_OPEN, call) < 0) {
            delete file;
            return -1;
        }
        file->fd = oc.fd;
        struct stat st;
        if (fstat(file->fd, &st) != 0) {
            int e = errno;
            close(file->fd);
            setOsError(e);
            logOsError(10, "Opening file %s failed during GetFileTime %p", osName, static_cast<void*>(file));
            delete file;
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            // A directory is not a file to read or write.
            close(file->fd);
            setOsError(EISDIR);
            logOsError(10, "Opening file %s failed during CreateFile with access %x, share mode %x, disposition %x, "
                           "attributes %x", osName, static_cast<unsigned>(access), 3u, static_cast<unsigned>(mode),
                       0x80u);
            delete file;
            return -1;
        }
        file->regular = (!device && S_ISREG(st.st_mode)) ? 1 : 0;
        if (file->regular) {
            file->device = st.st_dev;
            file->inode = st.st_ino;
            file->knownEnd = st.st_size;
            joinSameFile(file);
            const FileSystemFacts& facts = fileSystemFactsOf(file->fd, st.st_dev);
            file->network = facts.sharing != HostSharing::LOCAL;
            file->holdsWrites = file->network && facts.holdsWrites;
            // The new handle reads what was gathered through the others; a
            // file emptied by this open keeps none of it. What cannot go out
            // keeps the file from being opened past it.
            if (flags & O_TRUNC) {
                discardSameFile(file);
            } else if (!flushSameFile(file)) {
                const std::uint32_t error = lastErrorSlot();
                close(file->fd);
                freeOsFile(file);
                setLastErrorSlot(error);
                return -1;
            }
            file->lastWrite = fileTimeOf(st.st_mtim);
        }
    }

    int slot = allocateSlot();
    auto* entry = slot > 0 ? new (std::nothrow) FileHandleEntry{file, 0} : nullptr;
    if (!entry) {
        if (!file->isStdOut && close(file->fd) != 0) {
            setOsError(errno);
            logOsError(3, "Opening file %s failed during CloseHandle %p", osName, static_cast<void*>(file));
        }
        freeOsFile(file);
        setLanguageError(slot > 0 ? ERR_OUT_OF_MEMORY : ERR_OUT_OF_FILE_HANDLES);
        return -1;
    }
    g_handles[slot] = entry;
    g_lastHandle = slot;
    return slot;
}

int closeFile(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    OsFile* f = entry->file;
    if (flushPending(f) != 0) {
        // The handle stays open with its block until it can go out (the
        // next write-out of every file, the process's exit at the latest).
        f->closedHandle = handle;
        return -1;
    }
    giveBackRoom(f);
    // Own locks go first, oldest first; the list is newest first.
    std::vector<LockRecord*> own;
    for (LockRecord* r = f->locks; r; r = r->next)
        if (r->owner == entry)
            own.push_back(r);
    for (auto it = own.rbegin(); it != own.rend(); ++it)
        if (unlockFile(handle, (*it)->position, (*it)->length) != 0)
            return -1;
    // Closing lets go of every lock the process has on the file.
    if (f->unsynced)
        (void)sendWrittenToServer();
    forgetUnsynced(f);
    int result = 0;
    if (!f->isStdOut) {
        // Linux releases the descriptor even when close reports an error, so
        // a retry could close a descriptor opened meanwhile by someone else.
        if (close(f->fd) != 0) {
            setOsError(errno);
            logOsError(3, "Closing handle %p failed", static_cast<void*>(f));
            result = -1;
        }
    }
    freeOsFile(f);
    delete entry;
    g_handles[handle] = nullptr;
    return result;
}

int readFile(int handle, void* buffer, int count)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    if (count < 0 || (count > 0 && !buffer)) {
        setOsError(EINVAL);
        return -1;
    }
    if (lostBeforeUse(entry->file))
        return -1;
    IoContext io{entry->file, static_cast<char*>(buffer), count, entry->position, handle};
    RetryCall call{transferAttempt<false>, &io, [](void* c, int) {
                       auto* x = static_cast<IoContext*>(c);
                       logOsError(10, "Reading %i bytes from file %p failed", static_cast<int>(x->count),
                                  static_cast<void*>(x->file));
                   }};
    long long n = retryLoop(RETRY_READ, call);
    if (n < 0)
        return -1;
    entry->position += n;
    entry->file->systemPosition = entry->position;
    if (n < count)
        setLanguageError(ERR_END_OF_FILE);
    return static_cast<int>(n);
}

int writeFile(int handle, const void* data, int count)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    if (count < 0 || (count > 0 && !data)) {
        setOsError(EINVAL);
        return -1;
    }
    if (int g = gatherWrite(entry, data, count))
        return g > 0 ? count : -1;
    IoContext io{entry->file, static_cast<char*>(const_cast<void*>(data)), count, entry->position, handle};
    RetryCall call{transferAttempt<true>, &io, [](void* c, int) {
                       auto* x = static_cast<IoContext*>(c);
                       logOsError(10, "Writing %i bytes to file %p failed", static_cast<int>(x->count),
                                  static_cast<void*>(x->file));
                   }};
    long long n = retryLoop(RETRY_WRITE, call);
    if (n < 0)
        return -1;
    if (n < count) {
        setPartialWriteError(n, count);
        // Nothing of a record that did not fit stays past the old end.
        n = cutBackShortWrite(entry->file, entry->position, n, 0);
    } else {
        noteWritten(entry->file, entry->position, n);
    }
    entry->position += n;
    entry->file->systemPosition = entry->position;
    return static_cast<int>(n);
}

int rewindFile(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    entry->position = 0;
    return 0;
}

namespace {
struct SeekContext {
    OsFile* file;
    std::int64_t offset;
    off_t result;
};
} // namespace

std::int64_t seekFile(int handle, int method, std::int64_t offset)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    if (method == SEEK_METHOD_START) {
        if (offset < 0) {
            setLanguageError(ERR_BAD_POSITION);
            return -1;
        }
        entry->position = offset;
        return offset;
    }
    if (method != SEEK_METHOD_END) {
        setLanguageError(ERR_BAD_POSITION);
        return -1;
    }
    if (!flushSameFile(entry->file))
        return -1; // its end lies past what cannot go out yet
    if (entry->file->network) {
        // The client's idea of the end may be another host's old one.
        std::int64_t size;
        if (currentSize(entry->file, size) != 0) {
            setOsError(errno);
            logOsError(10, "Seeking file %p failed during seek to %lli method %i", static_cast<void*>(entry->file),
                       static_cast<long long>(offset), 2);
            return -1;
        }
        if (size + offset < 0) {
            setLanguageError(ERR_BAD_POSITION);
            return -1;
        }
        entry->file->knownEnd = size;
        entry->file->systemPosition = entry->position = size + offset;
        return entry->position;
    }
    SeekContext sc{entry->file, offset, 0};
    RetryCall call{[](void* c) -> long long {
                       auto* s = static_cast<SeekContext*>(c);
                       s->result = lseek(s->file->fd, s->offset, SEEK_END);
                       return s->result < 0 ? -1 : 0;
                   },
                   &sc, [](void* c, int) {
                       auto* s = static_cast<SeekContext*>(c);
                       logOsError(10, "Seeking file %p failed during seek to %lli method %i",
                                  static_cast<void*>(s->file), static_cast<long long>(s->offset), 2);
                   }};
    if (retryLoop(RETRY_SEEK, call) < 0)
        return -1;
    entry->file->systemPosition = sc.result;
    entry->position = sc.result;
    if (entry->file->regular)
        entry->file->knownEnd = sc.result - offset;
    return sc.result;
}

std::int64_t setFilePosition(int handle, int method, std::int64_t offset)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    std::int64_t target;
    switch (method) {
    case SEEK_METHOD_START: target = offset; break;
    case SEEK_METHOD_CURRENT:
        if (__builtin_add_overflow(entry->position, offset, &target)) {
            setLanguageError(ERR_BAD_POSITION);
            return -1;
        }
        break;
    case SEEK_METHOD_END: return seekFile(handle, method, offset);
    default: setLanguageError(ERR_BAD_POSITION); return -1;
    }
    if (target < 0) {
        setLanguageError(ERR_BAD_POSITION);
        return -1;
    }
    entry->position = target;
    return target;
}

std::int64_t getFileSize(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    if (entry->position < 0) {
        setLanguageError(ERR_BAD_POSITION);
        return -1;
    }
    if (!flushSameFile(entry->file))
        return -1; // its size lies past what cannot go out yet
    if (entry->file->regular) {
        std::int64_t size;
        if (currentSize(entry->file, size) != 0) {
            setOsError(errno);
            logOsError(10, "Seeking file %p failed during seek to %lli method %i",
                       static_cast<void*>(entry->file), 0LL, 2);
            return -1;
        }
        entry->file->knownEnd = size;
        return size;
    }
    std::int64_t keep = entry->position;
    std::int64_t size = seekFile(handle, SEEK_METHOD_END, 0);
    entry->position = keep;
    return size;
}

int truncateFile(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    discardSameFile(entry->file);
    if (ftruncate(entry->file->fd, 0) != 0) {
        setOsError(errno);
        logOsError(10, "Truncating file failed during SetEndOfFile");
        return -1;
    }
    entry->position = 0;
    entry->file->systemPosition = 0;
    entry->file->roomEnd = 0; // the system gave it back with the contents
    if (entry->file->regular)
        entry->file->knownEnd = 0;
    return 0;
}

bool rangesOverlap(std::int64_t p, std::int64_t l, std::int64_t q, std::int64_t m)
{
    ZQ_ASSERT(l != 0);
    // Computed without overflow: ranges may lie near the top of the 64-bit space.
    if (q < p)
        return p - q < m;
    return q - p < l;
}

int lockFile(int handle, int seconds, std::int64_t position, std::int64_t length, int triesPerSec, int caller)
{
    ZQ_ASSERT(0 < triesPerSec && triesPerSec <= 100);
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    if (triesPerSec < 1 || triesPerSec > 100 || seconds < 0 || length <= 0 || position < 0) {
        setOsError(EINVAL);
        return -1;
    }
    OsFile* f = entry->file;
    (void)flushSameFile(f); // a lock does not wait for a block: the block's failure is its own file's to answer
    for (LockRecord* r = f->locks; r; r = r->next) {
        if (rangesOverlap(r->position, r->length, position, length)) {
            logMessage(13, "Locking file at position %lli, length %lli failed because it was already locked internally",
                       static_cast<long long>(position), static_cast<long long>(length));
            setLanguageError(ERR_ACCESS_DENIED);
            return -1;
        }
    }
    auto* record = new (std::nothrow) LockRecord{entry, position, length, nullptr};
    if (!record) {
        setLanguageError(ERR_OUT_OF_MEMORY);
        return -1;
    }
    LockContext lc{f, position, length, caller, F_WRLCK};
    RetryCall call{lockAttempt, &lc, [](void* c, int) {
                       auto* x = static_cast<LockContext*>(c);
                       logOsError(14, "Locking file %p at position %lli, length %lli, by caller %i failed",
                                  static_cast<void*>(x->file), static_cast<long long>(x->position),
                                  static_cast<long long>(x->length), x->caller);
                   }};
    long long passes = static_cast<long long>(seconds) * triesPerSec + 1;
    for (long long pass = 0; pass < passes; ++pass) {
        if (pass > 0)
            waitHook()(1000000 / triesPerSec);
        if (retryLoop(RETRY_LOCK, call) == 0) {
            record->next = f->locks;
            f->locks = record;
            if (f->network) [[unlikely]]
                bringCurrent(f);
            return 0;
        }
        if (errno != EAGAIN && errno != EACCES)
            break; // not a conflict: waiting will not help
    }
    delete record;
    if (locksRefused(errno))
        nameRefusedLock(f, position, length, caller);
    return -1;
}

int unlockFile(int handle, std::int64_t position, std::int64_t length)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    OsFile* f = entry->file;
    (void)flushSameFile(f);
    LockRecord** link = &f->locks;
    while (*link && !((*link)->owner == entry && (*link)->position == position && (*link)->length == length))
        link = &(*link)->next;
    if (!*link) {
        logMessage(13, "Unlocking file at position %lli, length %lli failed because it was not locked",
                   static_cast<long long>(position), static_cast<long long>(length));
        setLanguageError(ERR_NOT_LOCKED);
        return -1;
    }
    // The next holder, on whatever host, reads what was written under it. A
    // server that cannot take it is logged; holding the lock would not help.
    if (f->network) [[unlikely]]
        (void)sendWrittenToServer();
    LockContext lc{f, position, length, 0, F_UNLCK};
    RetryCall call{lockAttempt, &lc, [](void* c, int) {
                       auto* x = static_cast<LockContext*>(c);
                       logOsError(13, "Unlocking file %p at position %lli, length %lli failed",
                                  static_cast<void*>(x->file), static_cast<long long>(x->position),
                                  static_cast<long long>(x->length));
                   }};
    if (retryLoop(RETRY_UNLOCK, call) < 0)
        return -1; // the record stays: the range is still held
    LockRecord* gone = *link;
    *link = gone->next;
    delete gone;
    return 0;
}

int setFileTime(const char* osName, FileTime lastWrite)
{
    // A block held for want of room is its own channel's to answer (the
    // open below waits for one of this file).
    (void)flushGatheredWrites();
    int h = openFile(osName, 1, OFW_EXISTING);
    if (h < 0)
        return -1;
    int result = 0;
    std::int64_t units = static_cast<std::int64_t>(lastWrite - FILETIME_UNIX_EPOCH);
    if (lastWrite < FILETIME_UNIX_EPOCH)
        units = -static_cast<std::int64_t>(FILETIME_UNIX_EPOCH - lastWrite);
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    std::int64_t secs = units / 10000000;
    std::int64_t rest = units % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --secs;
    }
    times[1].tv_sec = static_cast<time_t>(secs);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    if (futimens(g_handles[h]->file->fd, times) != 0) {
        setOsError(errno);
        logOsError(10, "Setting file time failed during SetFileTime");
        result = -1;
    }
    std::uint32_t keep = lastErrorSlot();
    if (closeFile(h) != 0)
        return -1;
    if (result != 0)
        setLastErrorSlot(keep);
    return result;
}

int getFileIdentity(int handle, std::uint32_t* volume, std::uint32_t* indexHigh, std::uint32_t* indexLow)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    struct stat st;
    if (fstat(entry->file->fd, &st) != 0) {
        setOsError(errno);
        logOsError(10, "Getting volume and file index failed");
        return -1;
    }
    std::uint64_t dev = st.st_dev;
    std::uint64_t ino = st.st_ino;
    *volume = static_cast<std::uint32_t>(dev ^ (dev >> 32));
    *indexHigh = static_cast<std::uint32_t>(ino >> 32);
    *indexLow = static_cast<std::uint32_t>(ino);
    return 0;
}

int setupCommPort(int handle, int bufferSize, int baud, char parity, int dataBits, int stopBits)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    int fd = entry->file->fd;
    // Linux sizes the driver buffers itself; bufferSize has no equivalent.
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        setOsError(errno);
        logOsError(10, "GetCommState failed");
        return -1;
    }
    cfmakeraw(&tio);
    speed_t speed;
    switch (baud) {
    case 110: speed = B110; break;
    case 300: speed = B300; break;
    case 600: speed = B600; break;
    case 1200: speed = B1200; break;
    case 2400: speed = B2400; break;
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    default:
        setOsError(EINVAL);
        logOsError(10, "SetCommState failed");
        return -1;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(PARENB | PARODD | CSIZE | CSTOPB);
    tio.c_iflag |= INPCK;
    if (parity == 'E' || parity == 'e')
        tio.c_cflag |= PARENB;
    else if (parity == 'O' || parity == 'o')
        tio.c_cflag |= PARENB | PARODD;
    tio.c_cflag |= (dataBits == 7 ? CS7 : CS8) | CREAD | CLOCAL;
    if (stopBits != 1)
        tio.c_cflag |= CSTOPB;
    // Reads return after 100 ms without data.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        setOsError(errno);
        logOsError(10, "SetCommState failed");
        return -1;
    }
    (void)bufferSize;
    return 0;
}

bool onNetworkFileSystem(int handle)
{
    FileHandleEntry* entry = handle >= 1 && handle <= MAX_LOCAL_HANDLE ? g_handles[handle] : nullptr;
    return entry && entry->file->network;
}

bool hostsCannotShare(int handle, std::string* name, std::string* reason)
{
    FileHandleEntry* entry = handle >= 1 && handle <= MAX_LOCAL_HANDLE ? g_handles[handle] : nullptr;
    if (!entry || !entry->file->network)
        return false;
    const FileSystemFacts& facts = fileSystemFactsOf(entry->file->fd, entry->file->device);
    if (name)
        *name = facts.name;
    if (reason)
        *reason = facts.reason;
    return facts.sharing == HostSharing::REFUSED;
}

int isRegularHandle(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    return entry ? entry->file->regular : -1;
}

int getOpenFileTime(int handle, FileTime* lastWrite)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    *lastWrite = entry->file->lastWrite;
    return 0;
}

int systemDescriptor(int handle)
{
    // Whoever uses the descriptor itself sees everything written.
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    (void)flushSameFile(entry->file);
    return entry->file->fd;
}

int setWriteGathering(int handle, bool on)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    OsFile* f = entry->file;
    if (on == f->gather)
        return 0;
    if (on) {
        static const bool registered = std::atexit(flushAtExit) == 0;
        (void)registered;
        // Room ahead is not checked against the size limit by the system.
        rlimit limit{};
        f->sizeLimit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? static_cast<std::int64_t>(limit.rlim_cur)
                           : -1;
    }
    f->gather = on;
    if (!on)
        flushPending(f);
    return 0;
}

int flushGatheredWrites()
{
    int result = 0;
    std::uint32_t error = 0;
    for (std::size_t i = 0; i < g_pendingFiles.size();) {
        OsFile* p = g_pendingFiles[i];
        if (flushPending(p) != 0) {
            result = -1;
            if (error == 0)
                error = lastErrorSlot();
        }
        if (i < g_pendingFiles.size() && g_pendingFiles[i] == p)
            ++i; // still held (a block that went out left the list)
    }
    // Handles closed while their blocks could not go out close now that
    // they have.
    for (int h = 1; h <= MAX_LOCAL_HANDLE; ++h)
        if (FileHandleEntry* e = g_handles[h]; e && e->file->closedHandle == h && e->file->block.empty())
            closeFile(h);
    if (error != 0)
        setLastErrorSlot(error);
    return result;
}

int writeGatheredBlock(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry)
        return -1;
    return flushPending(entry->file);
}

void dropGatheredBlock(int handle)
{
    if (FileHandleEntry* entry = entryOf(handle)) {
        entry->file->block.discard();
        leavePendingList(entry->file);
    }
}

int abandonGatheredBlock(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    if (!entry || entry->file->block.empty())
        return 0;
    OsFile* f = entry->file;
    const int records = f->block.records();
    logMessage(1, "%i records for %s were lost: their write-out failed (ZQ error %i) and the run ended", records,
               pathOf(f).c_str(), getLastZqError());
    g_abandonedRecords += static_cast<std::uint64_t>(records);
    f->block.discard();
    leavePendingList(f);
    return records;
}

void giveBackGatheredRoom()
{
    for (int h = 1; h <= MAX_LOCAL_HANDLE; ++h)
        if (FileHandleEntry* e = g_handles[h]; e && e->file->roomEnd > 0)
            giveBackRoom(e->file);
}

std::uint64_t abandonedRecordCount() { return g_abandonedRecords; }

int heldRecordCount(int handle)
{
    FileHandleEntry* entry = entryOf(handle);
    return entry && entry->file->block.held() ? entry->file->block.records() : 0;
}

long long reportRecordsLost()
{
    long long total = 0;
    for (const OsFile* f : g_pendingFiles) {
        if (f->block.empty())
            continue;
        logMessage(1, "%i records for %s were lost: their write-out failed (ZQ error %i) and the process ended",
                   f->block.records(), pathOf(f).c_str(), getLastZqError());
        total += f->block.records();
    }
    return total;
}

std::uint64_t systemWriteCount() { return g_systemWrites; }

int countOpenHandles()
{
    int n = 0;
    for (int h = 1; h <= MAX_LOCAL_HANDLE; ++h)
        n += g_handles[h] != nullptr;
    return n;
}

int largeFileOptionCode(int option)
{
    switch (option) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 5;
    case 4: return 6;
    default: return -1;
    }
}

} // namespace zq

// ---- Directory listing and OS path helpers ----

namespace zq {
namespace {

bool hasWildcard(const char* s) { return std::strpbrk(s, "?*") != nullptr; }

void fillDirListEntry(DirListEntry& e, const char* name, const struct stat& st)
{
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "%s", name);
    makeShortName(e.name, e.shortName);
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    tm local{};
    time_t t = st.st_mtim.tv_sec;
    localtime_r(&t, &local);
    e.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    e.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    e.day = static_cast<std::uint16_t>(local.tm_mday);
    e.hour = static_cast<std::uint16_t>(local.tm_hour);
    e.minute = static_cast<std::uint16_t>(local.tm_min);
    e.protection = static_cast<std::int32_t>(st.st_mode & 0777);
    e.flags = DIRENT_PERMISSION_BITS;
    if (S_ISDIR(st.st_mode))
        e.flags |= DIRENT_DIRECTORY;
    else if (st.st_mode & 0111)
        e.flags |= DIRENT_EXECUTABLE;
}

// Keeps the entry when it matches the name pattern and the kind.
void addDirListEntry(std::vector<DirListEntry>& out, const DirListEntry& e, const char* namePattern, int kind)
{
    const char* dot = std::strchr(namePattern, '.');
    if (dot && dot[1] == '\0' && std::strchr(e.name, '.'))
        return; // "REPORT." asks for names without an extension
    if (!matchWildcard(namePattern, e.name))
        return;
    bool dir = (e.flags & DIRENT_DIRECTORY) != 0;
    if ((kind == LIST_FILES && dir) || (kind == LIST_DIRECTORIES && !dir))
        return;
    out.push_back(e);
}

int failLanguage(int e)
{
    setLanguageError(e);
    return -1;
}

// Normalises an absolute path in place: removes ".", "..", repeated slashes.
void normalizeAbsolute(std::string& path)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    path = out.empty() ? "/" : out;
}

} // namespace

bool matchWildcard(const char* pattern, const char* name)
{
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr; // pattern position after the last "*"
    const char* mark = nullptr; // name position that "*" currently stands up to
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    while (*n) {
        if (*p == '*') {
            star = ++p;
            mark = n;
        } else if (*p && (*p == '?' || lower(*p) == lower(*n))) {
            ++p;
            ++n;
        } else if (star) {
            p = star;
            n = ++mark;
        } else {
            return false;
        }
    }
    // A used-up name matches when only "*" and "." are left: REPORT.* and
    // REPORT. both match REPORT.
    for (; *p; ++p)
        if (*p != '*' && *p != '.')
            return false;
    return true;
}

void makeShortName(const char* name, char out[16])
{
    out[0] = '\0';
    const char* dot = name[0] != '.' ? std::strrchr(name, '.') : nullptr;
    std::size_t base = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    std::size_t ext = dot ? std::strlen(dot + 1) : 0;
    if (base > 8 || ext > 3)
        return;
    std::snprintf(out, 16, "%s", name);
}

int listDirectory(const char* osPattern, int kind, std::vector<DirListEntry>& entries)
{
    entries.clear();
    std::size_t len = std::strlen(osPattern);
    if (len >= 512)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);
    const char* slash = std::strrchr(osPattern, '/');
    std::string dir = slash ? std::string(osPattern, slash - osPattern + 1) : std::string("./");
    const char* namePattern = slash ? slash + 1 : osPattern;
    if (dir.size() + 1 >= 512)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);

    if (hasWildcard(namePattern)) {
        DIR* d = opendir(dir.c_str());
        if (!d) {
            setOsError(errno);
            logOsError(10, "Processing directory listing with FindFirstFile for %s", osPattern);
            return -1;
        }
        while (dirent* de = readdir(d)) {
            std::string full = dir + de->d_name;
            struct stat st;
            if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0)
                continue; // vanished meanwhile
            DirListEntry e;
            fillDirListEntry(e, de->d_name, st);
            addDirListEntry(entries, e, namePattern, kind);
        }
        if (closedir(d) != 0) {
            setOsError(errno);
            logOsError(10, "Closing directory listing with FindClose failed");
            entries.clear();
            return -1;
        }
    } else {
        struct stat st;
        if (stat(osPattern, &st) != 0) {
            setOsError(errno);
            logOsError(10, "Processing directory listing with FindFirstFile for %s failed", osPattern);
            return -1;
        }
        DirListEntry e;
        fillDirListEntry(e, namePattern[0] ? namePattern : osPattern, st);
        addDirListEntry(entries, e, namePattern, kind);
    }
    if (entries.empty())
        return failLanguage(ERR_FILE_NOT_FOUND);
    return 0;
}

int syncRegularFile(const char* osPath)
{
    (void)flushGatheredWrites(); // what cannot go out is its channel's to answer
    // Non-blocking, so that a FIFO of that name cannot hold the open.
    const int fd = ::open(osPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    int result = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0) {
        setOsError(errno);
        logOsError(10, "Writing file %s to its disk failed", osPath);
        result = -1;
    }
    ::close(fd);
    return result;
}

int renameFile(const char* from, const char* to, int deleteTargetFirst)
{
    // What cannot go out is its channel's to answer; a rename that may make
    // room must not wait for it.
    (void)flushGatheredWrites();
    // Replacing is one rename: a crash never leaves the target deleted and
    // the source not yet moved, and a file renamed onto itself stays.
    if (deleteTargetFirst == 1) {
        if (rename(from, to) == 0)
            return 0;
        setOsError(errno);
        logOsError(10, "Renaming file from %s to %s failed ", from, to);
        return -1;
    }
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // File systems without the no-replace flag: a hard link refuses an
        // existing target just the same.
        struct stat st;
        if (lstat(from, &st) == 0 && !S_ISDIR(st.st_mode)) {
            if (link(from, to) == 0) {
                if (unlink(from) == 0)
                    return 0;
                e = errno;
                unlink(to);
            } else {
                e = errno;
            }
        } else if (lstat(to, &st) == 0) {
            e = EEXIST;
        } else if (rename(from, to) == 0) {
            return 0;
        } else {
            e = errno;
        }
    }
    setOsError(e);
    logOsError(10, "Renaming file from %s to %s failed ", from, to);
    return -1;
}

int getOsFullPath(const char* osName, char* out, int outSize)
{
    std::string path;
    if (osName[0] == '/') {
        path = osName;
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) {
            int e = errno;
            logMessage(10, "GetFullPathName for %s failed", osName);
            if (e)
                setOsError(e);
            else
                setLanguageError(ERR_PATH_NOT_DIRECTORY);
            return -1;
        }
        path = std::string(cwd) + "/" + osName;
    }
    normalizeAbsolute(path);
    if (static_cast<int>(path.size()) >= outSize)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

int getVolumeRoot(const char* osPath, char* out, int outSize)
{
    char full[512];
    if (getOsFullPath(osPath, full, sizeof full) != 0)
        return -1;
    // The nearest existing directory stands for the volume: statvfs measures
    // the file system it lies on.
    std::string p = full;
    struct stat st;
    while (p.size() > 1 && (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::size_t s = p.rfind('/');
        p = s == 0 ? "/" : p.substr(0, s);
    }
    if (static_cast<int>(p.size()) >= outSize)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}

int getDiskFreeSpace(const char* osPath, double* freeBytes)
{
    if (std::strlen(osPath) >= 512)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);
    char root[512];
    if (getVolumeRoot(osPath, root, sizeof root) != 0)
        return -1;
    struct statvfs vs;
    if (statvfs(root, &vs) != 0) {
        setOsError(errno);
        logOsError(10, "Checking disk space available for %s failed", root);
        return -1;
    }
    *freeBytes = static_cast<double>(vs.f_bavail) * static_cast<double>(vs.f_frsize);
    return 0;
}

int splitUncPath(const char* path, char* share, char* rest, int limit)
{
    int len = static_cast<int>(std::strlen(path));
    if (len >= limit)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);
    if (len <= 3 || path[0] != '\\' || path[1] != '\\')
        return failLanguage(ERR_NOT_UNC_PATH);
    const char* serverEnd = std::strchr(path + 2, '\\');
    if (!serverEnd || serverEnd == path + 2 || serverEnd[1] == '\0' || serverEnd[1] == '\\')
        return failLanguage(ERR_NOT_UNC_PATH);
    const char* shareEnd = std::strchr(serverEnd + 1, '\\');
    if (!shareEnd) {
        std::memcpy(share, path, len + 1);
        std::strcpy(rest, "\\");
    } else {
        std::memcpy(share, path, shareEnd - path);
        share[shareEnd - path] = '\0';
        std::strcpy(rest, shareEnd);
    }
    return 0;
}

int appendDirSeparator(const char* path, char* out, int limit)
{
    int len = static_cast<int>(std::strlen(path));
    if (len == 0) {
        if (limit < 2)
            return failLanguage(ERR_FILE_NAME_TOO_LONG);
        std::strcpy(out, "/");
        return 0;
    }
    if (len >= limit)
        return failLanguage(ERR_FILE_NAME_TOO_LONG);
    std::memmove(out, path, len + 1);
    if (out[len - 1] != '/') {
        if (len + 1 >= limit)
            return failLanguage(ERR_FILE_NAME_TOO_LONG);
        out[len] = '/';
        out[len + 1] = '\0';
    }
    return 0;
}

namespace {
void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> s));
}
std::uint64_t getBig(const std::uint8_t* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}
} // namespace

void encodeDirListEntry(const DirListEntry& e, std::vector<std::uint8_t>& out)
{
    put32(out, static_cast<std::uint32_t>(e.size >> 32));
    put32(out, static_cast<std::uint32_t>(e.size));
    put16(out, e.year);
    put16(out, e.month);
    put16(out, e.day);
    put16(out, e.hour);
    put16(out, e.minute);
    put32(out, static_cast<std::uint32_t>(e.protection));
    put32(out, static_cast<std::uint32_t>(e.flags));
    std::size_t n = strnlen(e.name, sizeof e.name - 1);
    out.insert(out.end(), e.name, e.name + n);
    out.push_back(0);
    n = strnlen(e.shortName, sizeof e.shortName - 1);
    out.insert(out.end(), e.shortName, e.shortName + n);
    out.push_back(0);
}

int decodeDirListEntry(const std::uint8_t* data, int len, DirListEntry& e)
{
    constexpr int FIXED = 8 + 5 * 2 + 4 + 4;
    std::memset(&e, 0, sizeof e);
    if (!data || len < FIXED + 2)
        return -1;
    e.size = getBig(data, 8);
    e.year = static_cast<std::uint16_t>(getBig(data + 8, 2));
    e.month = static_cast<std::uint16_t>(getBig(data + 10, 2));
    e.day = static_cast<std::uint16_t>(getBig(data + 12, 2));
    e.hour = static_cast<std::uint16_t>(getBig(data + 14, 2));
    e.minute = static_cast<std::uint16_t>(getBig(data + 16, 2));
    e.protection = static_cast<std::int32_t>(getBig(data + 18, 4));
    e.flags = static_cast<std::int32_t>(getBig(data + 22, 4));
    int pos = FIXED;
    const void* end = std::memchr(data + pos, 0, len - pos);
    if (!end)
        return -1;
    int n = static_cast<int>(static_cast<const std::uint8_t*>(end) - (data + pos));
    if (n >= static_cast<int>(sizeof e.name))
        return -1;
    std::memcpy(e.name, data + pos, n);
    pos += n + 1;
    if (pos >= len)
        return -1;
    end = std::memchr(data + pos, 0, len - pos);
    if (!end)
        return -1;
    n = static_cast<int>(static_cast<const std::uint8_t*>(end) - (data + pos));
    if (n >= static_cast<int>(sizeof e.shortName))
        return -1;
    std::memcpy(e.shortName, data + pos, n);
    return pos + n + 1;
}

} // namespace zq
