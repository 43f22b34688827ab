// What the program was told was written but this process still holds in
// memory: records held back by keyed writers, and writes gathered for files
// held alone. Written out before OS commands and on every way out of the
// process, so no other program and no later run misses a WRITE that
// returned.
#pragma once

namespace zq {

// Which held records go out.
enum class HeldFiles {
    // Also those of files on the terminal's machine.
    ALL,
    // At the process's end: the terminal may be gone, and its files'
    // journals keep their records for the next open there.
    THIS_MACHINE,
};

// Writes out the records keyed writers hold back; occasion completes the
// log line of a failure ("before an OS command"). A failure leaves them in
// the file's journal, which finishes them when the file is next used.
void writeHeldRecords(HeldFiles which, const char* occasion);

// The process is ending: held records of this machine's files, then every
// gathered write, go out. False when some could not: each file and the
// records it loses are logged, and standard error (and a terminal still
// there) are told.
bool writeOutAtExit();

} // namespace zq
