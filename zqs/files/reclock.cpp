/*
 * Takes and drops one-byte locks that stand for the records and the index updates of a data file.
 * Record locks go through an in-process table keyed by file block and record number, which settles
 * conflicts between channels on one block before the system is asked. The index and header locks
 * go straight to lockFileRegion and are not counted.
 */
#include "zqs/files/reclock.h"

#include "zqs/files/channels.h"
#include "zqs/files/handles.h"
#include "zqs/files/share.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <map>
#include <utility>

namespace zq {

namespace {

// Seconds an open waits for a header that another process is changing.
constexpr int HEADER_LOCK_WAIT = 15;

struct RecordLocks {
    bool duplicates = false;
    std::map<std::pair<const fcb*, std::int64_t>, int> held; // holders per file and record
};

RecordLocks& locks()
{
    static RecordLocks r;
    return r;
}

} // namespace

void setDuplicateRecordLocks(bool on) { locks().duplicates = on; }
bool duplicateRecordLocks() { return locks().duplicates; }

std::int64_t recordLockPosition(std::int64_t recnum)
{
    if (recnum < 0)
        recnum = 0; // record numbers are never negative; keep the position inside the lock space
    if (lockOffsetMode() == 4)
        return static_cast<std::int64_t>(0x4100000000000000LL) + recnum;
    // Records count down from the base: with base 0x7E000000, record 10 locks byte 0x7DFFFFF2. A
    // record number larger than the base allows gives a negative position, which lockFileRecord
    // refuses.
    return lockBase() - 4 - recnum;
}

int lockFileRecord(fcb& block, std::int64_t recnum, int seconds, int caller)
{
    if (recnum < 0 || block.osHandle <= 0)
        return ERR_LOCK_TIMEOUT;
    std::int64_t position = recordLockPosition(recnum);
    if (position < 0)
        return ERR_LOCK_TIMEOUT;
    RecordLocks& r = locks();
    auto key = std::make_pair(static_cast<const fcb*>(&block), recnum);
    auto it = r.held.find(key);
    if (it != r.held.end()) {
        // Held through this process's handle: shared only under OPTION 14.
        if (!r.duplicates && configSettings().options[14] == 0) {
            setLastShareConflictName(block.fullName);
            return ERR_LOCK_TIMEOUT;
        }
        ++it->second;
        return 0;
    }
    // zqLockFile is called directly because the position is already complete; under mode 4
    // lockFileRegion would add lockHighPart on top of it.
    if (zqLockFile(lockingHandle(block.osHandle), seconds < 0 ? 0 : seconds, position, 1, caller) != 0) {
        setLastShareConflictName(block.fullName);
        return lockFailure();
    }
    r.held[key] = 1;
    return 0;
}

void unlockFileRecord(fcb& block, std::int64_t recnum)
{
    RecordLocks& r = locks();
    auto it = r.held.find(std::make_pair(static_cast<const fcb*>(&block), recnum));
    if (it == r.held.end())
        return;
    if (--it->second > 0)
        return;
    r.held.erase(it);
    if (block.osHandle > 0)
        zqUnlockFile(lockingHandle(block.osHandle), recordLockPosition(recnum), 1);
}

// Only the counts go; no byte is unlocked here. The keys are block addresses, so a count left
// behind would pass for a lock of a later block at the same address.
void forgetFileRecordLocks(const fcb& block)
{
    RecordLocks& r = locks();
    for (auto it = r.held.begin(); it != r.held.end();)
        it = it->first.first == &block ? r.held.erase(it) : std::next(it);
}

int lockIndexUpdate(fcb& block, int seconds, int caller)
{
    if (block.osHandle <= 0)
        return ERR_LOCK_TIMEOUT;
    // Outside mode 4 this byte lies between that of record 0 (B - 4) and the one that serialises
    // share locks (B - 2).
    return lockFileRegion(block.osHandle, lockBase() - 3, 1, seconds < 0 ? 0 : seconds, caller);
}

void unlockIndexUpdate(fcb& block)
{
    if (block.osHandle > 0)
        unlockFileRegion(block.osHandle, lockBase() - 3, 1);
}

int lockHeaderForOpen(fcb&, int handle, int caller)
{
    // A file this user may only read has no descriptor that can take the
    // lock: its header is read without it.
    if (!canLockExclusively(handle))
        return 0;
    return lockFileRegion(handle, lockBase() - 3, 1, HEADER_LOCK_WAIT, caller);
}

void unlockHeaderForOpen(fcb&, int handle)
{
    // The same test as in lockHeaderForOpen, so a lock that was skipped there is not released
    // here.
    if (canLockExclusively(handle))
        unlockFileRegion(handle, lockBase() - 3, 1);
}

int checkLockingModeSize(std::int64_t position)
{
    if (lockOffsetMode() == 4)
        return 0;
    // A position equal to the base still passes.
    return position > lockBase() ? ERR_FILE_TOO_LARGE_FOR_LOCKING : 0;
}

int endOfFileOrNotFound(int readAction) { return readAction == 97 || readAction == 102 ? ERR_END_OF_FILE : ERR_RECORD_NOT_FOUND; }

} // namespace zq
