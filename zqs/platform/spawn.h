// Running a program with an argument vector: no shell reads any of the
// words, so a printer or file name can only ever be one argument.
#pragma once

#include <string>
#include <vector>

namespace zq::platform {

// Starts argv[0] (found on PATH) with the arguments. wait: waits for it and
// returns its exit code (128 + n for a signal n); otherwise returns 0 once
// it started (it is reaped in the background). -1 when it could not start,
// with errno set.
int runProgram(const std::vector<std::string>& argv, bool wait);

} // namespace zq::platform
