// The process paths: working directory at start, the executable and its
// directory. Failures show a message box and leave the path empty.
#pragma once

#include <string>

namespace zq::platform {

std::string currentWorkingDirectory();  // ends with '/' (empty on failure)
std::string executablePath();           // /proc/self/exe (empty on failure)

// The directory of path including its last '/', or empty (with the message
// box) when path has none.
std::string directoryOf(const std::string& path);

} // namespace zq::platform
