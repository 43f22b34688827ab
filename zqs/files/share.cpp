/*
 * Decides whether a file may be open beside its other users, by locking bytes around and above
 * lockBase(). openSharedFile opens the file, then takeShareLock has lockShareRegion probe the
 * conflicting type blocks and lock one byte in its own; closeSharedFile gives that byte back. A
 * reservation holds a file under a NOSHR lock, creating a marker file if none exists, and opens
 * which that lock refuses are checked in memory instead. The state sits in tables indexed by
 * handle, so a handle's entries must be cleared before its number is used again.
 */
#include "zqs/files/share.h"

#include "zqs/files/handles.h"
#include "zqs/files/termfiles.h"
#include "zqs/files/zarovaro.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace zq {

const std::uint8_t RESERVE_MARKER[RESERVE_MARKER_LENGTH] = {'R', 'E', 'S', 'E', 'R', 'V', 'E', '\n', 1, 0, 0, 0, 0, 0, 0};

namespace {

constexpr int CALLER_SHARE = 10200;
// Seconds lockShareRegion waits for the byte that lets one opener at a time probe and lock.
constexpr int SERIALISE_WAIT = 15;

constexpr const char* TYPE_NAMES[QVS_NUMOFTYPES] = {"NOSHR", "INSHRI", "OUTSHRI", "INSHR", "OUTSHR", "ODBC"};

// x: the requested type (row) cannot join a held one (column).
constexpr bool MATRIX[5][5] = {
    {true, true, true, true, true},
    {true, false, true, false, true},
    {true, true, true, false, true},
    {true, false, false, false, false},
    {true, true, true, false, false},
};

// A file this process has reserved. Its index in the table is the number of the handle that holds
// the reservation, so two entries cannot claim the same slot.
struct SharedFileEntry {
    std::string name;
    // 0 is a free slot, 1 a reserved file with contents of its own, 2 a placeholder that
    // reserveFile created.
    int state = 0;
    int handle = -1;
    std::vector<int> uses; // handles, newest first
};

struct ShareTables {
    // While set, lockFileRegion and unlockFileRegion leave out lockHighPart; LockShiftOff sets it
    // for a scope.
    bool shiftOff = false;
    std::int64_t lockOf[SHARE_TABLE_SIZE] = {}; // share lock position per handle
    std::int64_t remoteLockOf[SHARE_TABLE_SIZE] = {}; // the same for terminal-side handles (500-999)
    int companion[SHARE_TABLE_SIZE] = {};       // read-write twin of a read-only handle
    int useType[SHARE_TABLE_SIZE];              // -1: no use record
    int useEntry[SHARE_TABLE_SIZE];
    SharedFileEntry entries[SHARE_TABLE_SIZE];
    ShareTables()
    {
        // Zero cannot mean "none" in these two arrays, because 0 is a valid share type and a valid
        // entry index.
        std::fill(std::begin(useType), std::end(useType), -1);
        std::fill(std::begin(useEntry), std::end(useEntry), -1);
    }
};

ShareTables& tables()
{
    static ShareTables t;
    return t;
}

bool localHandle(int h) { return h > 0 && h < SHARE_TABLE_SIZE; }

// A regular file takes share locks on either machine; reservations and
// their placeholders are this machine's only.
bool shareLocked(int h) { return (localHandle(h) || isRemoteHandle(h)) && zqIsRegularFile(h) == 1; }

// Where a handle's share lock position is kept: local and terminal-side
// handles each have their table; other handles have none (null).
std::int64_t* lockSlot(int h)
{
    if (localHandle(h))
        return &tables().lockOf[h];
    // With a table size of 500, handle 512 is kept in remoteLockOf[12].
    if (h >= SHARE_TABLE_SIZE && h < 2 * SHARE_TABLE_SIZE)
        return &tables().remoteLockOf[h - SHARE_TABLE_SIZE];
    return nullptr;
}

// For functions that return a handle or -1: the error is left where getLastZqError finds it, as
// takeShareLock does after addShareUse.
int fail(int error)
{
    setLanguageError(error);
    return -1;
}

int region() { return std::max(0, currentLockRegion()); }
int wsid() { return std::max(0, currentWsid()); }
int session()
{
    int s = currentSession();
    // A session number out of range counts as session 1, so that 4 * session - 4 in
    // sharedLockPosition does not go below zero.
    return s >= 1 && s <= QV_MAX_SESSIONS ? s : 1;
}

// First lock byte of a share type in this process's region. Each region has one block per type,
// and a lock anywhere in a block shows that somebody has the file open with that type.
std::int64_t typeBlock(int type) { return lockBase() + SHARE_REGION_SPAN * static_cast<std::int64_t>(region()) + SHARE_TYPE_SPAN * type; }

// Locks and unlocks a span at once: true when nobody holds any of it.
bool probeFree(int handle, std::int64_t position, std::int64_t length)
{
    // The wait is 0 seconds, so a held byte answers at once. A lock that fails for another reason
    // also counts as held.
    if (lockFileRegion(handle, position, length, 0, CALLER_SHARE) != 0)
        return false;
    unlockFileRegion(handle, position, length);
    return true;
}

// Tests the same conflicts as MATRIX, but against the bytes other openers hold. OUTSHR, for
// example, needs blocks 0 to 2 empty, so it can join INSHR and OUTSHR holders in blocks 3 and 4
// but no NOSHR, INSHRI or OUTSHRI holder. A free answer holds only while the caller keeps the
// serialising byte.
bool probeShareType(int handle, int type)
{
    auto span = [&](int first, int count) { return probeFree(handle, typeBlock(first), SHARE_TYPE_SPAN * count); };
    switch (type) {
    case SHAREMODE_NOSHR: return span(0, 5);
    case SHAREMODE_INSHRI: return span(0, 1) && span(2, 1) && span(4, 1);
    case SHAREMODE_OUTSHRI: return span(1, 1) && span(0, 1) && span(2, 1) && span(4, 1);
    case SHAREMODE_INSHR: return span(0, 1);
    case SHAREMODE_OUTSHR: return span(0, 3);
    default: return true;
    }
}

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

} // namespace

// Turns the last error into a return code, so it has to run directly after the failed lock, before
// another call can replace that error.
int lockFailure() { return getLastZqError() == ERR_LOCKS_UNSUPPORTED ? ERR_LOCKS_UNSUPPORTED : ERR_LOCK_TIMEOUT; }

bool sharingErrorShownOnStatusLine(int error)
{
    // The first test is a numeric range with both ends included, so it depends on how the error
    // codes are ordered.
    const bool sharing = (error >= ERR_OPEN_TIMEOUT && error <= ERR_FOREIGN_LOCKING) || error == ERR_SEVERAL_WSID_FILES ||
                         error == ERR_ZAROVARO_LOCK;
    return configSettings().options[17] && sharing;
}

void showSharingErrorOnStatusLine(int error)
{
    if (!configSettings().options[17])
        return;
    char text[32];
    std::snprintf(text, sizeof text, "System Error %5d", error);
    updateStatusLineField(SL_MESSAGE, t.defaultAttributes, text);
}

const char* shareTypeName(int type) { return type >= 0 && type < QVS_NUMOFTYPES ? TYPE_NAMES[type] : ""; }

std::int64_t lockBase()
{
    std::uint32_t b = lockOffsetBits();
    // The offset is widened from unsigned 32 bits, so a base above 0x7FFFFFFF stays positive. An
    // offset of 0 selects the default base.
    return b ? static_cast<std::int64_t>(b) : 0x7E000000;
}

// Kept apart from lockBase so that it can be switched off. With base 0x7E000000 under mode 4, the
// byte at B - 2 is locked at 0x400000007DFFFFFE.
std::int64_t lockHighPart() { return lockOffsetMode() == 4 ? static_cast<std::int64_t>(0x40000000) << 32 : 0; }

// Gives the handle that locks must go through: the handle itself if it can write, else its
// read-write twin, opened on first need and kept until releaseShareLock. If no twin can be opened
// the original handle comes back, so callers that need an exclusive lock test for that with
// canLockExclusively or lockable.
int lockingHandle(int handle)
{
    if (!localHandle(handle))
        return handle;
    ShareTables& t = tables();
    if (t.companion[handle] > 0)
        return t.companion[handle];
    int fd = systemDescriptor(handle);
    if (fd < 0)
        return handle;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY)
        return handle;
    // The system takes exclusive locks only through a descriptor open for
    // writing; the twin is the same file opened again read-write.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int twin = openFile(path, 2, OFW_EXISTING);
    // The twin must be a local handle above 0, since 0 in the companion table means there is none.
    if (twin <= 0 || twin >= SHARE_TABLE_SIZE) {
        if (twin > 0)
            closeFile(twin);
        return handle;
    }
    t.companion[handle] = twin;
    return twin;
}

// Answers false when a local handle has no descriptor or its flags cannot be read, whereas
// lockable answers true in those cases and leaves the result to the lock call.
bool canLockExclusively(int handle)
{
    if (!localHandle(handle))
        return true;
    const int fd = systemDescriptor(lockingHandle(handle));
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

int lockFileRegion(int handle, std::int64_t position, std::int64_t length, int seconds, int caller)
{
    std::int64_t high = tables().shiftOff ? 0 : lockHighPart();
    handle = lockingHandle(handle);
    return zqLockFile(handle, seconds, position + high, length, caller) == 0 ? 0 : lockFailure();
}

// The shift must be in the same state as when the region was locked, or a different byte is
// released.
int unlockFileRegion(int handle, std::int64_t position, std::int64_t length)
{
    std::int64_t high = tables().shiftOff ? 0 : lockHighPart();
    handle = lockingHandle(handle);
    return zqUnlockFile(handle, position + high, length) == 0 ? 0 : ERR_LOCK_TIMEOUT;
}

// The earlier value is kept and put back, so guards can be nested without the inner one turning
// the shift on again too soon.
LockShiftOff::LockShiftOff() : old_(tables().shiftOff) { tables().shiftOff = true; }
LockShiftOff::~LockShiftOff() { tables().shiftOff = old_; }

// The in-memory test between uses of one reserved file. NOSHR conflicts with whatever is held; for
// other requests a type outside 0 to 4, such as -1 for no use record, conflicts with nothing.
// INSHR asked for while OUTSHR is held reads MATRIX[3][4], which is false, so it may join.
bool shareConflicts(int requested, int held)
{
    if (requested == SHAREMODE_NOSHR)
        return true;
    if (requested < 0 || requested > 4 || held < 0 || held > 4)
        return false;
    return MATRIX[requested][held];
}

// Within a type block each wsid has 36 bytes and each session 4 of them, one per slot. Wsid 2,
// session 3, slot 1 gives 72 + 12 - 4 + 1, byte 81 of the block.
std::int64_t sharedLockPosition(int type, int region, int wsid, int session, int slot)
{
    return lockBase() + SHARE_TYPE_SPAN * static_cast<std::int64_t>(type) + SHARE_REGION_SPAN * static_cast<std::int64_t>(region) +
           36 * static_cast<std::int64_t>(wsid) + 4 * session - 4 + slot;
}

// Looks for share locks in the regions from firstRegion up to, but not including, endRegion.
// Processes on the same zarovaro.dat lock in the same region, so a lock found here points to a
// second such file. Returns 0 if there is none.
int diagnoseMultipleServerFiles(int handle, int firstRegion, int endRegion)
{
    if (endRegion <= firstRegion)
        return 0;
    std::int64_t start = lockBase() + SHARE_REGION_SPAN * static_cast<std::int64_t>(firstRegion);
    int count = endRegion - firstRegion;
    // One probe over the whole range settles the usual case; the marks are counted only when
    // something is locked.
    if (probeFree(handle, start, SHARE_REGION_SPAN * static_cast<std::int64_t>(count)))
        return 0;
    if (serverFileHandle() >= 0)
        checkServerFileIdentity(
            "a test to see why a 4175 error condition (multiple zarovaro.dat files detected) occurred");
    std::vector<std::int8_t> regions(count);
    int used = countLockMarks(handle, start, count, SHARE_REGION_SPAN, regions.data());
    // With one region in use the search narrows from region to type block to the 36-byte area of a
    // wsid, taking the first marked one at each step. Failing to find the wsid changes only the
    // log text, not the error.
    if (used == 1) {
        int r = static_cast<int>(std::find(regions.begin(), regions.end(), 1) - regions.begin());
        std::int64_t areaStart = start + SHARE_REGION_SPAN * static_cast<std::int64_t>(r);
        std::int8_t types[QVS_NUMOFTYPES];
        // The holder let go between the two counts, so there is no conflict left to report.
        if (countLockMarks(handle, areaStart, QVS_NUMOFTYPES, SHARE_TYPE_SPAN, types) == 0)
            return 0;
        int t = static_cast<int>(std::find(types, types + QVS_NUMOFTYPES, 1) - types);
        std::vector<std::int8_t> ids(ZAROVARO_WSIDS);
        int found = -1;
        if (countLockMarks(handle, areaStart + SHARE_TYPE_SPAN * static_cast<std::int64_t>(t), ZAROVARO_WSIDS, 36,
                           ids.data()) > 0)
            found = static_cast<int>(std::find(ids.begin(), ids.end(), 1) - ids.begin());
        if (found >= 0)
            logMessage(0, "Multiple zarovaro.dat files were detected.  One of the users on the alternate zarovaro.dat "
                          "file has WSID %i",
                       found);
        else
            logMessage(0, "Multiple zarovaro.dat files were detected, but searching for specific WSID's in use on "
                          "the alternate zarovaro.dat file failed.");
    } else if (used > 1) {
        logMessage(0, "More than two zarovaro.dat files detected.");
    } else {
        return 0;
    }
    showSharingErrorOnStatusLine(ERR_SEVERAL_WSID_FILES);
    return ERR_SEVERAL_WSID_FILES;
}

// True when the system can take exclusive locks through the handle.
static bool lockable(int handle)
{
    int h = lockingHandle(handle);
    int fd = systemDescriptor(h);
    if (fd < 0)
        return true; // not local: the handle layer answers
    int flags = fcntl(fd, F_GETFL);
    return flags < 0 || (flags & O_ACCMODE) != O_RDONLY;
}

// Takes a share lock when position is 0, or exchanges the one at position for another type. On
// success position is the new byte; on failure it is unchanged. Probing and locking happen under
// the byte at B - 2, so two openers cannot both find the blocks free and then both lock.
int lockShareRegion(int handle, int type, std::int64_t& position)
{
    if (!lockable(handle)) {
        // A file this user may only read: nothing here can change it, and
        // the system will not lock it exclusively.
        logMessage(13, "Share lock of handle %i skipped: the file is read-only for this user", handle);
        return 0;
    }
    if (int r = lockFileRegion(handle, lockBase() - 2, 1, SERIALISE_WAIT, CALLER_SHARE)) {
        // A file system without the locks is no wait that ran out.
        const int error = r == ERR_LOCKS_UNSUPPORTED ? r : ERR_OPEN_TIMEOUT;
        showSharingErrorOnStatusLine(error);
        return error;
    }
    std::int64_t previous = position;
    int result = 0;
    // An exchange lets its old byte go before probing. The foreign and region tests are for a
    // first lock only.
    if (previous != 0) {
        unlockFileRegion(handle, previous, 1);
    } else if (!probeFree(handle, FOREIGN_LOCK_POSITION, FOREIGN_LOCK_LENGTH)) {
        result = ERR_FOREIGN_LOCKING;
    } else {
        result = diagnoseMultipleServerFiles(handle, 0, region());
        // The process's own region is left out: with region 3, the two calls cover 0 to 2 and 4 to
        // the last.
        if (result == 0)
            result = diagnoseMultipleServerFiles(handle, region() + 1, QVS_NUMOFREGIONS);
    }
    if (result == 0 && !probeShareType(handle, type))
        result = ERR_SHARING_VIOLATION;
    if (result == 0) {
        // Stands unless one of the four slots can be locked, so a session with all its slots taken
        // for this type gets this error and not a sharing violation.
        result = ERR_TOO_MANY_OPENS;
        for (int k = 0; k < 4; ++k) {
            std::int64_t p = sharedLockPosition(type, region(), wsid(), session(), k);
            if (lockFileRegion(handle, p, 1, 0, CALLER_SHARE) == 0) {
                position = p;
                result = 0;
                break;
            }
        }
    }
    // A failed exchange takes the old byte back while the serialising byte still keeps other
    // openers from probing.
    if (result != 0 && previous != 0)
        lockFileRegion(handle, previous, 1, 0, CALLER_SHARE);
    unlockFileRegion(handle, lockBase() - 2, 1);
    if (result != 0)
        showSharingErrorOnStatusLine(result);
    return result;
}

std::int64_t shareLockOf(int handle)
{
    const std::int64_t* slot = lockSlot(handle);
    return slot ? *slot : 0;
}

// The share byte is unlocked before the twin is closed, because unlockFileRegion goes through the
// twin and would otherwise open a new one. A second call for the same handle finds nothing left to
// release.
void releaseShareLock(int handle)
{
    std::int64_t* slot = lockSlot(handle);
    if (slot && *slot != 0) {
        unlockFileRegion(handle, *slot, 1);
        *slot = 0;
    }
    if (!localHandle(handle))
        return;
    ShareTables& t = tables();
    releaseShareUse(handle);
    if (t.companion[handle] > 0) {
        closeFile(t.companion[handle]); // drops every lock taken through it
        t.companion[handle] = 0;
    }
}

// Takes the share lock of a handle, or a use of a file this session reserved.
namespace {
std::string g_lastShareConflictName;
} // namespace

void setLastShareConflictName(const char* name) { g_lastShareConflictName = name ? name : ""; }
const std::string& lastShareConflictName() { return g_lastShareConflictName; }

int takeShareLock(const char* name, int handle, int type, int mode)
{
    std::string system, reason;
    // NOSHR is exempt: a file with a single user does not depend on hosts sharing it correctly.
    if (type != SHAREMODE_NOSHR && hostsCannotShare(handle, &system, &reason)) {
        logMessage(0, "Shared OPEN of %s refused: the file system %s cannot keep a file shared between hosts whole: %s",
                   name ? name : "", system.c_str(), reason.c_str());
        return ERR_HOSTS_UNSUPPORTED;
    }
    std::int64_t position = shareLockOf(handle);
    int r = lockShareRegion(handle, type, position);
    if (r == 0) {
        if (std::int64_t* slot = lockSlot(handle))
            *slot = position;
        return 0;
    }
    // The refusal may come from this process's own NOSHR reservation, so the open is tried as a
    // use of it. Such a use has no lock byte; the handle's slot stays 0 and the reservation keeps
    // others out.
    if (name && getShareState(name) != 0)
        r = addShareUse(name, handle, type, mode) == 0 ? 0 : getLastZqError();
    if (r == ERR_SHARING_VIOLATION && name)
        setLastShareConflictName(name);
    return r;
}

// Exchanges the handle's share lock for one of another type (0 or an error).
static int exchangeShare(int handle, int type)
{
    std::int64_t position = shareLockOf(handle);
    int r = lockShareRegion(handle, type, position);
    if (r == 0)
        if (std::int64_t* slot = lockSlot(handle))
            *slot = position;
    return r;
}

int closeSharedFile(int handle)
{
    // Must come before the close: the byte is unlocked through the handle, and the next file given
    // this number would inherit its table entries.
    releaseShareLock(handle);
    return zqCloseFile(handle);
}

int openSharedFile(const char* name, char* outName, int access, int type, int mode)
{
    int h = -1;
    if (mode != OFW_TEMPORARY) {
        // An existing file is opened as it stands, even when the mode is to replace it, so that
        // the share lock is held before its contents are touched. Only a file that is not found,
        // under a mode that may create it, goes on to the second open below.
        h = zqOpenFile(name, outName, access, OFW_EXISTING);
        if (h < 0 && !(getLastZqError() == ERR_FILE_NOT_FOUND && mode != OFW_EXISTING))
            return -1;
    }
    if (h >= 0) {
        const bool regular = shareLocked(h);
        if (regular) {
            int r = takeShareLock(name, h, type, mode);
            if (r) {
                closeSharedFile(h);
                return fail(r);
            }
        }
        bool reserved = getShareState(name) != 0;
        // A placeholder counts as no file. Opening an existing file fails with not found, and the
        // marker file is deleted if this process has not reserved the name; the creating modes go
        // on as a replace, so OFW_NEW succeeds on it.
        if (regular && localHandle(h) && hasReserveMarker(h) == 1) {
            if (mode == OFW_EXISTING) {
                closeSharedFile(h);
                if (!reserved)
                    zqDeleteFile(name);
                return fail(ERR_FILE_NOT_FOUND);
            }
            mode = OFW_REPLACE;
        }
        switch (mode) {
        case OFW_NEW:
            closeSharedFile(h);
            return fail(ERR_FILE_EXISTS);
        case OFW_REPLACE:
        case OFW_TRUNCATE: {
            int r = 0;
            if (isDeviceHandle(h)) {
                // A device is written from where it stands: nothing to empty.
            } else if (!regular) {
                if (zqTruncateFile(h) < 0)
                    r = getLastZqError();
            } else if (!reserved) {
                // Nobody else may have it open while it is emptied.
                r = exchangeShare(h, SHAREMODE_NOSHR);
                if (r == 0 && zqTruncateFile(h) < 0)
                    r = getLastZqError();
                // Once the file is empty, NOSHR is exchanged for the type the caller asked for,
                // which lets others in again.
                if (r == 0)
                    r = exchangeShare(h, type);
            } else if (zqTruncateFile(h) < 0) {
                removeSharedFile(name);
                r = zqTruncateFile(h) < 0 ? getLastZqError() : 0;
                reserveFile(name);
            }
            if (r) {
                closeSharedFile(h);
                return fail(r);
            }
            if (!isDeviceHandle(h))
                zqSeekFile(h, SEEK_METHOD_START, 0);
            return h;
        }
        default: return h;
        }
    }
    h = zqOpenFile(name, outName, access, mode);
    if (h < 0)
        return -1;
    if (shareLocked(h)) {
        int r = takeShareLock(name, h, type, mode);
        if (r) {
            closeSharedFile(h);
            return fail(r);
        }
    }
    return h;
}

// Names are compared without regard to case, and free slots are skipped. The index found is also
// the reservation's handle.
int findSharedFile(const char* name)
{
    if (!name)
        return -1;
    ShareTables& t = tables();
    for (int i = 0; i < SHARE_TABLE_SIZE; ++i)
        if (t.entries[i].state != 0 && sameName(t.entries[i].name, name))
            return i;
    return -1;
}

int getShareState(const char* name)
{
    int i = findSharedFile(name);
    return i < 0 ? 0 : tables().entries[i].state;
}

// Other states are ignored; a 0 here would free the slot while its handle is still open and
// locked.
void setShareState(const char* name, int state)
{
    int i = findSharedFile(name);
    if (i >= 0 && (state == 1 || state == 2))
        tables().entries[i].state = state;
}

int reservationHandle(const char* name)
{
    int i = findSharedFile(name);
    return i < 0 ? -1 : tables().entries[i].handle;
}

std::vector<std::string> reservedFileNames()
{
    std::vector<std::string> names;
    for (const SharedFileEntry& e : tables().entries)
        if (e.state != 0)
            names.push_back(e.name);
    return names;
}

// Adds a handle to a file this process has reserved. Only the other uses in the entry are
// compared, since the reservation's lock already excludes other processes. Returns 0, or -1 with
// the error set.
int addShareUse(const char* name, int handle, int type, int mode)
{
    int i = findSharedFile(name);
    if (i < 0 || !localHandle(handle))
        return fail(ERR_SHARING_VIOLATION);
    ShareTables& t = tables();
    SharedFileEntry& e = t.entries[i];
    if (e.state == 2 && mode == OFW_EXISTING)
        return fail(ERR_FILE_NOT_FOUND);
    for (int used : e.uses)
        if (shareConflicts(type, t.useType[used]))
            return fail(ERR_SHARING_VIOLATION);
    e.uses.insert(e.uses.begin(), handle);
    t.useType[handle] = type;
    t.useEntry[handle] = i;
    // Without the marker the file has real contents, and state 1 keeps removeSharedFile from
    // deleting it.
    if (hasReserveMarker(handle) != 1)
        e.state = 1;
    return 0;
}

void releaseShareUse(int handle)
{
    if (!localHandle(handle))
        return;
    ShareTables& t = tables();
    int i = t.useEntry[handle];
    if (i >= 0) {
        auto& uses = t.entries[i].uses;
        uses.erase(std::remove(uses.begin(), uses.end(), handle), uses.end());
    }
    t.useType[handle] = -1;
    t.useEntry[handle] = -1;
}

// The size is compared first, so files of other lengths are not read. Afterwards the handle stands
// at the start of the file, not where it was before.
int hasReserveMarker(int handle)
{
    if (zqIsRegularFile(handle) != 1 || zqGetFileSize(handle) != RESERVE_MARKER_LENGTH)
        return 0;
    std::uint8_t data[RESERVE_MARKER_LENGTH];
    zqSeekFile(handle, SEEK_METHOD_START, 0);
    int n = zqReadFile(handle, data, RESERVE_MARKER_LENGTH);
    zqSeekFile(handle, SEEK_METHOD_START, 0);
    return n == RESERVE_MARKER_LENGTH && std::memcmp(data, RESERVE_MARKER, RESERVE_MARKER_LENGTH) == 0 ? 1 : 0;
}

int writeReserveMarker(int handle)
{
    if (zqSeekFile(handle, SEEK_METHOD_START, 0) < 0)
        return getLastZqError();
    if (zqWriteFile(handle, RESERVE_MARKER, RESERVE_MARKER_LENGTH) != RESERVE_MARKER_LENGTH)
        return getLastZqError();
    zqSeekFile(handle, SEEK_METHOD_START, 0);
    return 0;
}

// A name that cannot be opened gives true as well, so true does not prove that the file exists.
bool isNotPlaceholder(const char* name)
{
    int h = zqOpenFile(name, nullptr, 0, OFW_EXISTING);
    if (h < 0)
        return true;
    bool placeholder = hasReserveMarker(h) == 1;
    zqCloseFile(h);
    return !placeholder;
}

// Holds a name for this process, and returns 0 at once if it is already held. An existing file is
// locked NOSHR; a missing one is created with the marker, so the name is taken on disk too.
// Returns 0 or an error code, not -1.
int reserveFile(const char* name)
{
    if (!name)
        return ERR_FILE_NOT_FOUND;
    if (findSharedFile(name) >= 0)
        return 0;
    if (std::strlen(name) >= PATH_BUFFER)
        return ERR_FILE_NAME_TOO_LONG;
    ShareTables& t = tables();
    int h = zqOpenFile(name, nullptr, 2, OFW_EXISTING);
    int state = 1;
    if (h >= 0) {
        if (!localHandle(h)) {
            zqCloseFile(h);
            return ERR_NON_LOCAL_RESERVE;
        }
        if (zqIsRegularFile(h) == 1) {
            int r = takeShareLock(name, h, SHAREMODE_NOSHR, OFW_EXISTING);
            if (r) {
                zqCloseFile(h);
                return r;
            }
            if (hasReserveMarker(h) == 1) {
                // Left by a session that has ended: nobody holds it.
                zqDeleteFile(name);
                // Closed after the delete, so the NOSHR lock still keeps others out while the name
                // goes. With h at -1 the step below makes a fresh placeholder.
                closeSharedFile(h);
                h = -1;
            }
        }
    } else if (getLastZqError() != ERR_FILE_NOT_FOUND) {
        return getLastZqError();
    }
    if (h < 0) {
        h = openSharedFile(name, nullptr, 2, SHAREMODE_NOSHR, OFW_NEW);
        if (h < 0)
            return getLastZqError();
        int r = writeReserveMarker(h);
        if (r) {
            // A placeholder without its full marker would look like an ordinary file to later
            // opens, so it is removed.
            zqDeleteFile(name);
            closeSharedFile(h);
            return r;
        }
        state = 2;
    }
    SharedFileEntry& e = t.entries[h];
    e.name = name;
    e.state = state;
    e.handle = h;
    e.uses.clear();
    return 0;
}

int removeSharedFile(const char* name)
{
    int i = findSharedFile(name);
    if (i < 0)
        return 0;
    ShareTables& t = tables();
    SharedFileEntry& e = t.entries[i];
    // Uses without a lock byte of their own rely on the reservation's lock, so it cannot be
    // dropped while one is open.
    if (!e.uses.empty())
        return fail(ERR_SHARING_VIOLATION);
    int result = 0;
    // The placeholder goes while its handle still keeps others out.
    if (e.state == 2 && hasReserveMarker(e.handle) == 1 && zqDeleteFile(e.name.c_str()) < 0)
        result = -1;
    // Saved because closing the handle can change the last error. The entry is cleared even when
    // the delete failed.
    int error = getLastZqError();
    closeSharedFile(e.handle);
    e = SharedFileEntry{};
    if (result < 0)
        setLanguageError(error);
    return result;
}

void releaseAllSharedFiles()
{
    ShareTables& t = tables();
    for (int i = 0; i < SHARE_TABLE_SIZE; ++i) {
        if (t.entries[i].state == 0)
            continue;
        // A copy, because removeSharedFile resets the entry that owns the string. An entry with
        // open uses is refused there and stays reserved.
        std::string name = t.entries[i].name;
        removeSharedFile(name.c_str());
    }
}

} // namespace zq
