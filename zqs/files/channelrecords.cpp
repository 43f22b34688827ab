/*
 * Keeps each channel's list of held record numbers, uflocked, in step with the locks taken and
 * dropped through the share layer, and carries the KEYONLY flag and the read hook. Entries below
 * zero are free slots: the release functions skip them, and channelLockRecord refills one before
 * it lengthens the list.
 */
#include "zqs/files/channelrecords.h"

#include "zqs/files/channels.h"
#include "zqs/files/channels_share.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <algorithm>

namespace zq {

namespace {

RecordReadHooks g_reads;
ZQ_HOOK_TABLE(RecordReadHooks, g_reads, ZQ_HOOK(readRecord));
bool g_keyOnlyRead = false;

} // namespace

bool holdsRecordLock(const ufcb& u, std::int64_t record)
{
    return std::find(u.uflocked.begin(), u.uflocked.end(), record) != u.uflocked.end();
}

void releaseAllRecordLocks(ufcb& u)
{
    for (std::int64_t r : u.uflocked)
        if (r >= 0 && u.uffcb)
            shareUnlockRecord(*u.uffcb, r);
    u.uflocked.clear();
}

// With 5, 8 and 9 held and keep 8, records 5 and 9 are unlocked and the list becomes just 8.
void releaseRecordLocksBut(ufcb& u, std::int64_t keep)
{
    if (!holdsRecordLock(u, keep)) {
        releaseAllRecordLocks(u);
        return;
    }
    for (std::int64_t r : u.uflocked)
        if (r >= 0 && r != keep && u.uffcb)
            shareUnlockRecord(*u.uffcb, r);
    u.uflocked.assign(1, keep);
}

int channelLockRecord(ufcb& u, std::int64_t record, int caller)
{
    if (!u.uflocking || holdsRecordLock(u, record))
        return 0;
    // The record is listed only after its lock succeeds, so a failure leaves uflocked as it was.
    int r = shareLockRecord(*u.uffcb, record, static_cast<int>(u.ufwait), caller);
    if (r)
        return r;
    for (auto& slot : u.uflocked) {
        if (slot < 0) {
            slot = record;
            return 0;
        }
    }
    u.uflocked.push_back(record);
    return 0;
}

void channelReleaseUnlessKept(ufcb& u)
{
    if (u.uflockopt != LOCKOPT_RESERVE)
        releaseAllRecordLocks(u);
}

void setKeyOnlyRead(bool on) { g_keyOnlyRead = on; }
bool keyOnlyRead() { return g_keyOnlyRead; }

void setRecordReadHooks(const RecordReadHooks& hooks) { g_reads = hooks; }

int readChannelRecord(ufcb& u) { return g_reads.readRecord ? g_reads.readRecord(u) : ERR_INVALID_FILE_TYPE; }

} // namespace zq
