// The command layer's side of library programs: loading a library named by
// a LIBRARY statement into its block, and releasing it again.
#pragma once

namespace zq {

// Installs the library commands for the executor (once, at start-up).
void installLibraryCommands();

} // namespace zq
