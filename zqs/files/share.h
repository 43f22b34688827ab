// Share modes between sessions and the reservation table of one session.
//
// Every open of a regular local file records its share type as a one-byte
// lock in a lock space far beyond the file's data, so other processes see it
// by probing. The lock base B follows the OPTION 33 setting:
//
//   setting  B            high 32 bits of share/index locks
//   30       0x3E000000   0
//   31       0x7E000000   0            (default)
//   32       0xFE000000   0
//   64       0x7E000000   0x40000000
//
//   B - 2                                   share serialisation byte
//   B - 3                                   index-update lock
//   B - 4 - record                          record locks (not under 64)
//   B + 216000 r                            share area of lock region r (0-99)
//   B + 216000 r + 36000 t                  type block t (0-5) of region r
//   B + 36000 t + 216000 r + 36 w + 4 s - 4 + k   one share slot
//                                           (WSID w, session s, slot k 0-3)
//   0x3FFDA800, 0x23800 bytes               locks of a foreign locking scheme
//
// A reservation placeholder is a 15-byte file "RESERVE\n", 0x01, six zero
// bytes; every other session takes it for a file that does not exist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

constexpr int SHAREMODE_NOSHR = 0;
constexpr int SHAREMODE_INSHRI = 1;
constexpr int SHAREMODE_OUTSHRI = 2;
constexpr int SHAREMODE_INSHR = 3;
constexpr int SHAREMODE_OUTSHR = 4;
constexpr int SHAREMODE_ODBC = 5;
constexpr int QVS_NUMOFTYPES = 6;
const char* shareTypeName(int type); // "NOSHR" ... "ODBC"

constexpr int SHARE_REGION_SPAN = 216000;
constexpr int SHARE_TYPE_SPAN = 36000;
constexpr std::int64_t FOREIGN_LOCK_POSITION = 0x3FFDA800;
constexpr std::int64_t FOREIGN_LOCK_LENGTH = 0x23800;
constexpr int RESERVE_MARKER_LENGTH = 15;
extern const std::uint8_t RESERVE_MARKER[RESERVE_MARKER_LENGTH];

constexpr int SHARE_TABLE_SIZE = 500;

// The lock base of the current OPTION 33 setting and the high part added to
// share and index locks under "64".
std::int64_t lockBase();
std::int64_t lockHighPart();

// Locks or unlocks length bytes at a position of the share lock space (the
// high part added unless a LockShiftOff is alive). 0, or 61 when the system
// refuses (4225 when the file system has no such locks; the reason stays in
// the last-error slot).
int lockFileRegion(int handle, std::int64_t position, std::int64_t length, int seconds, int caller);
// The error of a lock the handle layer refused: 4225 when the file system
// has no such locks, else 61.
int lockFailure();
int unlockFileRegion(int handle, std::int64_t position, std::int64_t length);

// The handle that locks for `handle`: itself, or a read-write twin of a
// read-only local handle (closed by releaseShareLock).
int lockingHandle(int handle);
// Whether `handle` can take an exclusive lock: a handle of the terminal's
// machine, or a local one whose locking handle is open for writing (not so
// for a file this user may only read).
bool canLockExclusively(int handle);

// While alive, lockFileRegion places positions without the "64" high part
// (the workstation file's locks never take it).
class LockShiftOff {
public:
    LockShiftOff();
    ~LockShiftOff();
    LockShiftOff(const LockShiftOff&) = delete;
    LockShiftOff& operator=(const LockShiftOff&) = delete;

private:
    bool old_;
};

// True when two share types cannot coexist (the same matrix between
// processes and inside one).
bool shareConflicts(int requested, int held);

// Position of this session's share slot k for a type (without high part).
std::int64_t sharedLockPosition(int type, int region, int wsid, int session, int slot);

// Takes the share lock of `type` for an open regular file. position is 0 for
// a handle without one yet; on success it holds the position taken. Returns 0
// or 4146, 4147, 4148, 4149, 4175.
int lockShareRegion(int handle, int type, std::int64_t& position);
// The file of the last sharing conflict or record-lock failure (4148, 61);
// STATUS LOCKS reports its users.
void setLastShareConflictName(const char* name);
const std::string& lastShareConflictName();

// Takes the share lock of an open regular handle, or records a use when this
// session reserved the file: 0 or an error.
int takeShareLock(const char* name, int handle, int type, int mode);
// Releases the handle's share lock and its use record (before every close).
void releaseShareLock(int handle);
// The position of the handle's share lock, 0 when none.
std::int64_t shareLockOf(int handle);

// Opens a language name with share checks. access 0 read / 2 read-write;
// mode 0 existing, 1 NEW, 2 REPLACE, 3 USE, 4 truncate, 5 temporary.
// Returns the handle or -1 (error in the last-error slot).
int openSharedFile(const char* name, char* outName, int access, int type, int mode);
// Closes a handle opened by openSharedFile (share lock and use released).
int closeSharedFile(int handle);

// The reservation table.
int reserveFile(const char* name);      // 0 or an error number
int removeSharedFile(const char* name); // 0 or -1
void releaseAllSharedFiles();
int addShareUse(const char* name, int handle, int type, int mode); // 0 or -1
void releaseShareUse(int handle);
int findSharedFile(const char* name); // entry index or -1
int getShareState(const char* name);  // 0, 1 reserved file, 2 placeholder
// Sets the state of a reserved name (a dropped file becomes a placeholder).
void setShareState(const char* name, int state);
int reservationHandle(const char* name); // the handle holding it, or -1
// The reserved names, in table order.
std::vector<std::string> reservedFileNames();

int hasReserveMarker(int handle); // 1 for a placeholder, else 0
int writeReserveMarker(int handle);
bool isNotPlaceholder(const char* name);

int diagnoseMultipleServerFiles(int handle, int firstRegion, int endRegion);

// With OPTION 17 on, a sharing or WSID error (4146-4149, 4175, 4179) is also
// shown in status-line field 1 as "System Error %5d".
void showSharingErrorOnStatusLine(int error);
// Whether that message stands for error now (OPTION 17 on, a sharing or
// WSID error): a failed OPEN then leaves it instead of its file's name.
bool sharingErrorShownOnStatusLine(int error);

// Installs the share and record-lock services into the channel layer.
void installSharingServices();

} // namespace zq
