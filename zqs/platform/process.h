// Process-level services: ending the process, the platform id, whether a
// debugger is attached, where a loaded file lies.
#pragma once

#include <string>

namespace zq::platform {

// The platform id the interpreter reports (2: the NT-style family).
constexpr int PLATFORM_ID = 2;

// Flushes the C streams and ends the process with code (no static destructors:
// exits happen from deep inside failing states).
[[noreturn]] void processExit(int code);

// True when a tracer (debugger) is attached to this process.
bool debuggerAttached();

// Prepares the process for sockets once (a counter keeps it from running
// twice): a peer that goes away must not kill us with SIGPIPE.
bool startSockets();

// The folder of the loaded file (program or shared library) that holds
// address, without a trailing separator; "." when it cannot be told.
std::string moduleDirectory(const void* address);

// The directory separator of OS paths.
constexpr char PATH_SEPARATOR = '/';

} // namespace zq::platform
