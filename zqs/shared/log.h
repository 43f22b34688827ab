// The interpreter's log: a file chosen by LOGGING, or standard error while
// none is open. A line is written when its level is at most the configured
// level; levels up to 14 carry a header (level, time, user, workstation,
// program, line), levels from 15 up are written as they are.
#pragma once

#include <cstdarg>

namespace zq {

constexpr int LOG_BUFFER_SIZE = 5000;
constexpr int LOG_LAST_MESSAGE_SIZE = 500;
constexpr int LOG_HEADER_MAX_LEVEL = 14;

// What the header says about the session; the interpreter fills it through
// its hook. Defaults leave the fields blank.
struct LogContext {
    const char* loginName = "";
    int wsid = -1;                      // -1 while none is assigned
    int session = 0;
    const char* programName = nullptr;  // null, empty or 0xEF-led: no name
    int line = 0;                       // 0: no current line
};
using LogContextHook = void (*)(LogContext& context);
void setLogContextHook(LogContextHook hook);

// The debugger link: wants(level) says whether a connected debugger takes
// lines of that level; send gets every line it wants.
struct LogDebuggerHook {
    bool (*wants)(int level) = nullptr;
    void (*send)(int level, const char* text) = nullptr;
};
void setLogDebuggerHook(const LogDebuggerHook& hook);

// Formats and writes one message; the thread's current error survives the call.
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlogMessage(int level, const char* format, va_list args);

// Switches the log file and level (the LOGGING directive): 0 or -1.
int setLogging(const char* fileName, int level);
int logLevel();
void setLogLevel(int level);
const char* logFileName();   // empty when no file is open
void closeLogFile();

// The last message of a level below 14 not beginning with "Command".
const char* lastLogMessage();

// Pieces of a line, exposed for the status report and tests.
int formatLogTimeStamp(char* buffer, int room);
int formatLogHeader(int level, char* buffer, int size);
void writeLogLine(int level, const char* text);
void writeLogText(const char* text, int length);

// snprintf that always terminates at the last byte; returns the length written.
int formatBounded(char* buffer, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vformatBounded(char* buffer, int size, const char* format, va_list args);

// Lets the crash report log even when the crash hit inside logMessage.
void resetLogReentry();

} // namespace zq
