/*
 * Writes the web server's log file along two routes that share one lock. The interpreter thread
 * opens the configured file and writes formatted lines through its handle, while refusals go
 * through a duplicate of that handle's descriptor, so the kit's threads need no call into the file
 * layer. Both routes move to the end of the file before writing. Until the log is opened, or once
 * it is closed, both writers return without doing anything.
 */
#include "zqs/services/weblog.h"

#include "zqs/files/handles.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace zq {

namespace {

// Local handles only (1-499): the log never goes to the terminal's machine.
constexpr int LOCAL_HANDLE_LIMIT = 500;

// The handle is the interpreter thread's, like every file of the OS layer;
// the kit's threads write through a duplicate of its descriptor. The lock
// keeps each line whole at the end of the file, whoever writes it.
struct WebLog {
    int handle = 0;
    std::mutex lock;
    int fd = -1;                     // the duplicate (-1: none)
    std::int64_t second = 0;         // the second the refusals are counted in
    int inSecond = 0;                // refusal lines written in it
    long long unlogged = 0;          // refusals past the limit, not yet told
};
WebLog g_log;

// The limit counts bytes of the text, not of the output: a blank becomes "%20", so 200 bytes taken
// can fill 600 characters before the "...".
void appendEscaped(std::string& out, std::string_view text, std::size_t limit)
{
    if (text.empty()) {
        out += '-';
        return;
    }
    std::size_t taken = 0;
    for (unsigned char c : text) {
        if (taken++ >= limit) {
            out += "...";
            break;
        }
        if (c <= ' ' || c >= 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Writes a whole line at the end of the file; the caller holds the lock.
void appendLine(const std::string& line)
{
    // The duplicate shares its file offset with the handle, so the offset may have moved since the
    // last line; seeking and writing under one lock keeps the two routes from overwriting each
    // other.
    if (g_log.fd < 0 || ::lseek(g_log.fd, 0, SEEK_END) < 0)
        return;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(g_log.fd, line.data() + done, line.size() - done);
        // An interrupted write is tried again and a short one goes on from where it stopped;
        // another failure drops the rest of the line silently.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

void openWebServerLog()
{
    const std::string& name = configSettings().httpLogFile;
    // A handle above 0 means the log is open already, so a second call changes nothing.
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
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.handle = h;
    // A handle of 500 or more gets no descriptor: the log counts as open, but refusals are dropped
    // and the interpreter's own lines go to the interpreter's log as failures.
    const int os = h < LOCAL_HANDLE_LIMIT ? systemDescriptor(h) : -1;
    g_log.fd = os >= 0 ? ::fcntl(os, F_DUPFD_CLOEXEC, 0) : -1;
}

void closeWebServerLog()
{
    // Holding the lock lets a refusal being written finish first; later ones find fd at -1 and
    // return.
    std::lock_guard<std::mutex> guard(g_log.lock);
    if (g_log.fd >= 0)
        ::close(g_log.fd);
    g_log.fd = -1;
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
    // The size passed is one less than the room left, which keeps a byte for the newline.
    n += vformatBounded(line + n, static_cast<int>(sizeof line) - n - 1, format, args);
    va_end(args);
    line[n++] = '\n';
    std::lock_guard<std::mutex> guard(g_log.lock);
    const int h = g_log.handle;
    if (h >= LOCAL_HANDLE_LIMIT || zqSeekFile(h, SEEK_METHOD_END, 0) < 0 || zqWriteFile(h, line, n) != n) {
        // The newline gives way to a NUL, since the buffer has no terminator after it and is now
        // printed with %s.
        line[n - 1] = '\0';
        logMessage(1, "Failed to output %s to the http server log file.", line);
    }
}

void writeWebServerRefusal(std::string_view address, std::string_view method, std::string_view path, int status,
                           std::string_view reason)
{
    // The steady clock keeps changes of the system time from disturbing the count per second.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::lock_guard<std::mutex> guard(g_log.lock);
    if (g_log.fd < 0)
        return;
    if (now != g_log.second) {
        g_log.second = now;
        g_log.inSecond = 0;
    }
    if (g_log.inSecond >= WEB_REFUSALS_LOGGED_PER_SECOND) {
        ++g_log.unlogged;
        return;
    }
    ++g_log.inSecond;
    char stamp[40];
    formatLogTimeStamp(stamp, sizeof stamp);
    std::string line = "(0) ";
    line += stamp;
    // With 70 refusals in one second, 50 are written and 20 counted; the next one to get through
    // first writes "20 more refusals were not logged" as a line with its own header. That extra
    // line does not count towards the 50.
    if (g_log.unlogged > 0) {
        line += std::to_string(g_log.unlogged) + " more refusals were not logged\n(0) " + stamp;
        g_log.unlogged = 0;
    }
    line += "refused ";
    appendEscaped(line, address, WEB_REFUSAL_PATH_MAX);
    line += ' ';
    appendEscaped(line, method, WEB_REFUSAL_PATH_MAX);
    line += ' ';
    appendEscaped(line, path, WEB_REFUSAL_PATH_MAX);
    line += ' ' + std::to_string(status) + ' ';
    line += reason;
    line += '\n';
    appendLine(line);
}

} // namespace zq
