/*
 * Asks the system for the working directory and the running executable's path, and cuts a path
 * down to its directory; the functions keep no state between calls.
 */
#include "zqs/shared/paths.h"

#include "zqs/platform/process.h"
#include "zqs/shared/msgbox.h"

#include <cstdio>
#include <limits.h>
#include <unistd.h>

namespace zq::platform {

std::string currentWorkingDirectory()
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        showErrorBox(MESSAGE_BOX_TITLE, "failed getting current working directory");
        return std::string();
    }
    std::string path = buffer;
    constexpr std::size_t MAX_DIRECTORY_LENGTH = 510;
    // The root "/" gets no second separator; a path of 510 characters grows to 511, and a longer
    // one is returned unchanged.
    if ((path.empty() || path.back() != PATH_SEPARATOR) && path.size() <= MAX_DIRECTORY_LENGTH)
        path += PATH_SEPARATOR;
    return path;
}

std::string executablePath()
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        showErrorBox(MESSAGE_BOX_TITLE, "failed getting exe path");
        return std::string();
    }
    // readlink writes no terminating NUL, so the length comes from its count.
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string directoryOf(const std::string& path)
{
    std::size_t cut = path.rfind(PATH_SEPARATOR);
    // An empty path, such as a failed executablePath() returns, also ends here and shows a second
    // box.
    if (cut == std::string::npos) {
        char text[120];
        std::snprintf(text, sizeof text, "Binary path appears to be invalid because it does not have a %c in it.",
                      PATH_SEPARATOR);
        showErrorBox(MESSAGE_BOX_TITLE, text);
        return std::string();
    }
    // For "/opt/a/prog" cut is 6, so seven characters remain: "/opt/a/".
    return path.substr(0, cut + 1);
}

} // namespace zq::platform
