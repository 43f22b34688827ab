/*
 * Formats messages and writes them to the log file, or to standard error while no file is open or
 * the file takes nothing. A message passes from logMessage through vlogMessage, which saves the
 * thread's error state and decides whether anyone wants it, to emit, which hands it to the log,
 * the last-message buffer and the debugger hook. writeLogLine adds the header and writeLogText
 * does the output. The level is atomic; the descriptor and the file name are plain globals that
 * setLogging and closeLogFile replace.
 */
#include "zqs/shared/log.h"

#include "zqs/platform/lasterror.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/sidestate.h"
#include "zqs/shared/syserr.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace zq {
namespace {

std::atomic<int> g_level{0};
int g_fd = -1;
std::string g_fileName;
char g_lastMessage[LOG_LAST_MESSAGE_SIZE] = "";
// Set while this thread writes a message: a message logged from inside the
// logging itself is dropped. Per thread, so a web-server or crash-report
// thread never loses its lines to the interpreter thread.
thread_local bool t_inLog = false;
// A try-lock around the writing of g_lastMessage: a thread that finds it taken skips its copy
// instead of waiting.
std::atomic_flag g_lastMessageBusy = ATOMIC_FLAG_INIT;
LogDebuggerHook g_debugger;
// The interpreter names its program and line; the terminal has none (sidestate.h).
ZQ_HOOK_SLOT(LogContextHook, currentSideState().logContext, "the terminal keeps its own client log; there is no program here",
             HOOKS_IN_TERMINAL);
ZQ_HOOK_TABLE(LogDebuggerHook, g_debugger, ZQ_HOOK(wants, "the debugger link is not built: log lines go to no debugger"),
              ZQ_HOOK(send, "the debugger link is not built: log lines go to no debugger"));

// Carries on after a short write or an interrupted call; any other failure ends it without a
// report.
void writeAll(int fd, const char* text, int length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, text, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<int>(n);
    }
}

// Writes one line, saves and restores the thread's error state around it.
void emit(int level, const char* text)
{
    writeLogLine(level, text);
    if (level < LOG_HEADER_MAX_LEVEL && std::strncmp(text, "Command", 7) != 0 &&
        !g_lastMessageBusy.test_and_set(std::memory_order_acquire)) {
        formatBounded(g_lastMessage, sizeof g_lastMessage, "%s", text);
        g_lastMessageBusy.clear(std::memory_order_release);
    }
    // A hook that has send but no wants gets messages of every level.
    if (g_debugger.send != nullptr && (g_debugger.wants == nullptr || g_debugger.wants(level)))
        g_debugger.send(level, text);
}

} // namespace

void setLogContextHook(LogContextHook hook) { currentSideState().logContext = hook; }

void setLogDebuggerHook(const LogDebuggerHook& hook) { g_debugger = hook; }

int vformatBounded(char* buffer, int size, const char* format, va_list args)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    buffer[size - 1] = '\0';
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have had, so a cut text is reported as
    // size - 1: 25 characters into a buffer of 10 return 9.
    return n < size ? n : size - 1;
}

int formatBounded(char* buffer, int size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vformatBounded(buffer, size, format, args);
    va_end(args);
    return n;
}

void vlogMessage(int level, const char* format, va_list args)
{
    if (t_inLog)
        return;
    t_inLog = true;
    // errno is saved first and put back last, because the calls in between may change it.
    int savedErrno = errno;
    int zqError = getLastZqError();
    std::int32_t savedSystemError = lastSystemError();
    UnmappedError savedUnmapped = unmappedError();
    int savedOsErrno = platform::lastErrnoValue();

    // Formatting a message nobody sees is skipped: it is above the log level,
    // too high to become the last message, and no debugger takes it.
    bool needed = level <= g_level.load() || level < LOG_HEADER_MAX_LEVEL ||
                  (g_debugger.send != nullptr && (g_debugger.wants == nullptr || g_debugger.wants(level)));
    if (needed) {
        char text[LOG_BUFFER_SIZE];
        vformatBounded(text, sizeof text, format, args);
        emit(level, text);
    }

    setLanguageError(zqError);
    setLastSystemError(savedSystemError);
    setUnmappedError(savedUnmapped.code, savedUnmapped.kind);
    platform::setLastErrnoValue(savedOsErrno);
    errno = savedErrno;
    t_inLog = false;
}

void logMessage(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogMessage(level, format, args);
    va_end(args);
}

int formatLogTimeStamp(char* buffer, int room)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return formatBounded(buffer, room, "%02d/%02d/%02d %02d:%02d:%02d ", local.tm_mon + 1, local.tm_mday,
                         local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

int formatLogHeader(int level, char* buffer, int size)
{
    LogContext context;
    if (LogContextHook hook = currentSideState().logContext)
        hook(context);

    char stamp[40];
    formatLogTimeStamp(stamp, sizeof stamp);

    char station[24] = "";
    // The workstation number with at least two digits, then the first digit of the session:
    // workstation 7 in session 12 shows as 071.
    if (context.wsid >= 0) {
        char sessionText[16];
        std::snprintf(sessionText, sizeof sessionText, "%d", context.session);
        std::snprintf(station, sizeof station, context.wsid >= 100 ? "%03d%c" : "%02d%c", context.wsid,
                      sessionText[0]);
    }

    const char* program = " ";
    const char* name = context.programName;
    // A name of more than 16 characters keeps its end, so it fits the 16-character column below.
    // Without a current line the name is left blank too.
    if (context.line > 0 && name != nullptr && name[0] != '\0' && static_cast<unsigned char>(name[0]) != 0xEF) {
        std::size_t len = std::strlen(name);
        program = len > 16 ? name + (len - 16) : name;
    }

    char lineText[16] = " ";
    if (context.line > 0)
        std::snprintf(lineText, sizeof lineText, "%05i", context.line);

    char fields[81];
    formatBounded(fields, sizeof fields, "%10s Wsid:%4s %16s Line:%5s\n",
                  context.loginName != nullptr ? context.loginName : "", station, program, lineText);
    return formatBounded(buffer, size, "(%i)%s%s%s", level, level < 10 ? " " : "", stamp, fields);
}

void writeLogLine(int level, const char* text)
{
    if (level > g_level.load())
        return;
    char line[LOG_BUFFER_SIZE];
    int length = 0;
    if (level <= LOG_HEADER_MAX_LEVEL)
        length = formatLogHeader(level, line, sizeof line);
    length += formatBounded(line + length, static_cast<int>(sizeof line) - length, "%s", text);
    if (level <= LOG_HEADER_MAX_LEVEL) {
        // formatBounded leaves at most 4999 characters in the buffer, so the cut to 4998 makes
        // room for the line end at index 4998 and the terminator at 4999.
        if (length > LOG_BUFFER_SIZE - 2)
            length = LOG_BUFFER_SIZE - 2;
        line[length++] = '\n';
        line[length] = '\0';
    }
    writeLogText(line, length);
}

void writeLogText(const char* text, int length)
{
    if (g_fd >= 0) {
        // O_APPEND: each entry lands whole at the end even when several
        // interpreters share the file.
        ssize_t n = ::write(g_fd, text, static_cast<size_t>(length));
        if (n == length)
            return;
        // The rest of a partly written entry goes to the same file, so that the entry is not split
        // between the file and standard error.
        if (n > 0) {
            writeAll(g_fd, text + n, length - static_cast<int>(n));
            return;
        }
    }
    writeAll(STDERR_FILENO, text, length);
}

namespace {

// Opens the new file before it closes the old one, so a failed open keeps the old log in use and
// the failure message still goes there.
int openLogFile(const char* name)
{
    int fd = ::open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) {
        logMessage(0, "failed open of log file %s", name);
        return -1;
    }
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = fd;
    g_fileName = name;
    return 0;
}

} // namespace

int setLogging(const char* fileName, int level)
{
    if (fileName == nullptr)
        fileName = "";
    int old = g_level.load();
    // A higher level takes effect at once and a lower one only at the end, so the announcements
    // below are judged by the larger of the two. Whether the level goes from 2 to 6 or from 6 to
    // 2, the level 6 line appears in the old log and again in the new one.
    if (level > old)
        g_level.store(level);
    // The same name keeps the open descriptor, and just the level changes.
    if (g_fd >= 0 && g_fileName == fileName) {
        if (level != old)
            logMessage(6, "Setting logging to log file %s log level %i.", fileName, level);
        g_level.store(level);
        return 0;
    }
    logMessage(6, "Setting logging to log file %s log level %i.", fileName, level);
    if (openLogFile(fileName) != 0)
        return -1;
    logMessage(6, "Setting logging to log file %s log level %i.", fileName, level);
    g_level.store(level);
    return 0;
}

int logLevel() { return g_level.load(); }

void setLogLevel(int level) { g_level.store(level); }

const char* logFileName() { return g_fileName.c_str(); }

void closeLogFile()
{
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
    g_fileName.clear();
}

const char* lastLogMessage() { return g_lastMessage; }

// The flag is per thread, so this frees only the thread that calls it.
void resetLogReentry() { t_inLog = false; }

} // namespace zq
