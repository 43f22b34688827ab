// What record I/O (recio.h) shares with the keyed access built on it: the
// record locks a channel holds, the KEYONLY flag of the READ being run, and
// the read of a data record by its number. Keyed access takes them from
// here, so it never calls back into the record I/O that calls it.
#pragma once

#include <cstdint>

namespace zq {

struct ufcb;

// Lock options of the current statement (uflockopt).
constexpr int LOCKOPT_RELEASE = 23; // do not lock
constexpr int LOCKOPT_RESERVE = 39; // keep the locks held

// Record locks held by the channel.
void releaseAllRecordLocks(ufcb& u);
// As releaseAllRecordLocks, except that the record keep stays locked when
// the channel holds it.
void releaseRecordLocksBut(ufcb& u, std::int64_t keep);
bool holdsRecordLock(const ufcb& u, std::int64_t record);
// Locks record n for the channel (when it locks records): 0 or 61 (4225
// when the file system has no locks).
int channelLockRecord(ufcb& u, std::int64_t record, int caller);
// After an update: all the channel's record locks go unless RESERVE keeps them.
void channelReleaseUnlessKept(ufcb& u);

// READ ... KEYONLY: the statement sets this before positioning; the keyed
// read that honours it clears it.
void setKeyOnlyRead(bool on);
bool keyOnlyRead();

// Record I/O fills this when keyed access is plugged in (recio.h).
struct RecordReadHooks {
    // Reads record u.ufrec as READ ... REC= does: 0, 57 when it is deleted,
    // or an error.
    int (*readRecord)(ufcb& u) = nullptr;
};
void setRecordReadHooks(const RecordReadHooks& hooks);
// The read above; unset, 4122 (no engine for the file).
int readChannelRecord(ufcb& u);

} // namespace zq
