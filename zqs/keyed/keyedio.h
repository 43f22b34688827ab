// Keyed files for channels: the keyed read codes of the file-action
// dispatcher, and the key upkeep of WRITE, REWRITE and DELETE on every key
// file open for writing on a data file.
//
// A keyed read positions the channel in its key file (KEY=, SEARCH>=,
// next, prior, first, last, SAME), takes the entry's record number, and
// reads that data record; entries whose record is deleted are stepped
// over. With READ ... KEYONLY the key and its record number are read
// instead.
//
// A WRITE, REWRITE or DELETE on a keyed file changes the record and the
// entries of all its key files in one write set, committed through the data
// file's operation journal (journal.h): a failure anywhere leaves both as
// they were, and a process killed in the middle leaves a journal that the
// next user of the file finishes. Shared channels hold the data file's and
// every key file's index-update lock for the whole change; shared readers
// hold the key file's lock while they position.
#pragma once

#include "zqs/keyed/recordkey.h"

namespace zq {

struct fcb;

// BASEYEAR and OPTION 27 as keys are made now.
keyed::KeySettings keySettingsInForce();

// Plugs keyed files into the file layer (start-up; tests call it too).
void installKeyedFiles();

// Checks the tree of an open B-tree key file: 0, or 4123 at the first fault
// (INDEX with VERIFY).
int verifyKeyFile(fcb& keyBlock);

} // namespace zq
