#include "zqs/services/weblog.h"

#include "zqs/files/handles.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

#include <cstdarg>
#include <cstring>

namespace zq {

namespace {

// Local handles only (1-499): the log never goes to the terminal's machine.
constexpr int LOCAL_HANDLE_LIMIT = 500;

// Written on the interpreter thread only, like every file of the OS layer.
struct WebLog {
    int handle = 0;
};
WebLog g_log;

} // namespace

void openWebServerLog()
{
    const std::string& name = configSettings().httpLogFile;
    if (name.empty() || g_log.handle > 0)
        return;
    char full[PATH_BUFFER];
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) < 0) {
        logMessage(1, "Failed to process path information for the http server log file.");
        return;
    }
    const int h = zqOpenFile(full, nullptr, 2, OFW_USE);
    if (h <= 0) {
        logMessage(1, "Failed to open the http server log file.");
        return;
    }
    g_log.handle = h;
}

void closeWebServerLog()
{
    if (g_log.handle > 0)
        zqCloseFile(g_log.handle);
    g_log.handle = 0;
}

bool webServerLogOpen() { return g_log.handle > 0; }

void writeWebServerLog(int level, const char* format, ...)
{
    if (g_log.handle <= 0 || level > logLevel())
        return;
    char line[LOG_BUFFER_SIZE];
    int n = formatLogHeader(level, line, sizeof line);
    if (n < 0)
        n = 0;
    va_list args;
    va_start(args, format);
    n += vformatBounded(line + n, static_cast<int>(sizeof line) - n - 1, format, args);
    va_end(args);
    line[n++] = '\n';
    const int h = g_log.handle;
    if (h >= LOCAL_HANDLE_LIMIT || zqSeekFile(h, SEEK_METHOD_END, 0) < 0 || zqWriteFile(h, line, n) != n) {
        line[n - 1] = '\0';
        logMessage(1, "Failed to output %s to the http server log file.", line);
    }
}

} // namespace zq
