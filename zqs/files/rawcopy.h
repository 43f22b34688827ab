// A text file copied into a channel as lines of output: the RAW form of
// PRINTDIR keeps the program's text in the copy and sends it back through
// the channel at close, this time with the printer substitutions applied.
#pragma once

#include "zqs/files/channels.h"

namespace zq {

// Empties the channel's file, writes the named file's lines through it
// (printer substitutions apply while it runs), then sends the pending
// printer reset. 0 or the first error (the file not found: its error).
int copyFileToChannel(const char* name, ufcb& u);

// True while copyFileToChannel runs.
bool fileCopyInProgress();

} // namespace zq
