// Process entry and start-up of the interpreter.
#pragma once

namespace zq::server {

// Records the process paths, builds the argument vector and runs zqEntryPoint.
int processEntry(int argc, char** argv);

} // namespace zq::server
