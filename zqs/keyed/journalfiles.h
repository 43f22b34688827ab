// A data file's journal when whole files are opened, copied, renamed,
// emptied or deleted: whatever a killed writer left in it is made before
// anyone reads the file or a command takes it, so a record whose WRITE had
// returned is there for every later reader and command; a renamed file
// takes its journal along, a deleted or replaced one loses it. On the
// terminal's machine ("@:" names) the journal, settled first, is removed
// in every case.
#pragma once

namespace zq {

struct fcb;

// Seconds a keyed change waits for a data or key file's index-update lock.
constexpr int INDEX_UPDATE_WAIT = 15;

// Installed into the file layer's key engine hooks by installKeyedFiles.
// block.osHandle is the file's open handle: 0, or the error that refuses
// the file (4205 for a journal that cannot be trusted or changes this user
// may not make, 4146 when a writer's lock is not let go, 4148 as
// openedBothWays says).
int settleJournal(fcb& block);

// In stand-alone mode "@:" names are files of this machine: a file open
// both by its "@:" name and by its own would be kept twice (a terminal-side
// file's copy beside this machine's mapping, a journal in two forms). 4148
// when block, open on handle, is an internal file or key file that another
// block has open the other way, else 0.
int openedBothWays(const fcb& block, int handle);
void journalFollows(const char* fromOs, const char* toOs);

} // namespace zq
