/*
 * Writes the error straight to standard error and repeats it as a level 0 log message only when a
 * log file is open, since otherwise it would appear on standard error twice.
 */
#include "zqs/shared/msgbox.h"

#include "zqs/shared/log.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace zq::platform {

void showErrorBox(const char* title, const char* text)
{
    std::string line = std::string(title ? title : MESSAGE_BOX_TITLE) + ": " + (text ? text : "") + "\n";
    std::fflush(stderr);
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    if (logFileName()[0] != '\0')
        logMessage(0, "%s: %s", title ? title : MESSAGE_BOX_TITLE, text ? text : "");
}

} // namespace zq::platform
