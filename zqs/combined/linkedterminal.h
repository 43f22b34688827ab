// The terminal linked into the interpreter's process.
//
// The interpreter's stand-alone start binds the terminal library's entry
// points; here the same entry points are direct calls. Each call into the
// terminal runs on the terminal's side (shared/sidestate.h) and each call
// the terminal makes back (its packets for the interpreter, the host hooks
// of its pump) on the interpreter's, so the shared units keep one state
// per half.
#pragma once

#include "zqs/link/clientlib.h"

namespace zq::combined {

// The binding of the linked-in terminal (null module); the interpreter's
// start takes it through setLinkedClientLibrary.
server::ClientLibraryBinding* linkedTerminalBinding();

// Installs the binding before the interpreter starts.
void installLinkedTerminal();

} // namespace zq::combined
