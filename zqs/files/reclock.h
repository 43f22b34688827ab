// Record locks and the index-update lock of a data file.
//
// A record lock is one byte at recordLockPosition(record): B - 4 - record
// under OPTION 33 30/31/32, 0x4100000000000000 + record under 64. The
// index-update lock is B - 3 (with the "64" high part). The channel keeps the
// records it holds in its uflocked list; the functions here take and drop
// the bytes behind them.
//
// Channels of one process on one file share the file block and its handle, so
// a second channel locking a record the first holds fails at once. With
// OPTION 14 on it shares the lock instead; a count per file and record keeps
// the byte until the last channel lets it go.
#pragma once

#include <cstdint>

namespace zq {

struct fcb;

std::int64_t recordLockPosition(std::int64_t recnum);

// Record lock of a file block, waiting up to `seconds` (one try per second).
// 0, or 61 when it cannot be taken.
int lockFileRecord(fcb& block, std::int64_t recnum, int seconds, int caller);
void unlockFileRecord(fcb& block, std::int64_t recnum);
// Drops every count kept for a file block (the block is going away).
void forgetFileRecordLocks(const fcb& block);

int lockIndexUpdate(fcb& block, int seconds, int caller); // 0, 61, or 4225 without locks
void unlockIndexUpdate(fcb& block);
// The same byte through a handle not yet the block's: an open reads the
// header under it, so it never sees a header half changed. 0 or 61.
int lockHeaderForOpen(fcb& block, int handle, int caller);
void unlockHeaderForOpen(fcb& block, int handle);

// 0, or 4224 when data at `position` would pass the lock base.
int checkLockingModeSize(std::int64_t position);

// 4270 for the read actions 97 and 102, else 57.
int endOfFileOrNotFound(int readAction);

// OPTION 14 ("allow duplicate locks on the same record").
void setDuplicateRecordLocks(bool on);
bool duplicateRecordLocks();

} // namespace zq
