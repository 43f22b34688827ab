// Process entry of the interpreter.
#pragma once

namespace zq::server {

// Records the process paths, builds the argument vector and runs zqEntryPoint.
int processEntry(int argc, char** argv);

// Runs zqMainLoop under the two guards (C++ exceptions, crash signals); after
// either takes over, reports "Unexpected Exception" (code 99) and returns 0.
int zqEntryPoint(int argc, char** argv);

// The two guards: runs body(arg); when it throws, or a crash signal is handed
// back by the crash filter, reports "Unexpected Exception" (code 99) and
// returns true.
bool runUnderGuards(void (*body)(void* arg), void* arg);

} // namespace zq::server
