/*
 * Holds one shared table of client callbacks, replaced whole by the setter and read by the log
 * formatter on each call.
 */
#include "zqs/windows/windowhooks.h"
#include "zqs/shared/hookregistry.h"

#include <cstdarg>
#include <cstdio>

namespace zq {

namespace {

WindowHooks g_hooks;
ZQ_HOOK_TABLE(WindowHooks, g_hooks, ZQ_HOOK(sendCloseRequest), ZQ_HOOK(systemPicture), ZQ_HOOK(logEvent));

// As long as the client log keeps a line.
constexpr int LOG_LINE_SIZE = 5000;

} // namespace

// A hook left null in the argument becomes unset, even if installed before.
void setWindowHooks(const WindowHooks& hooks) { g_hooks = hooks; }

const WindowHooks& windowHooks() { return g_hooks; }

void logWindowEvent(int level, const char* format, ...)
{
    if (!g_hooks.logEvent)
        return;
    char text[LOG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 4999 characters plus the terminating null.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_hooks.logEvent(level, text);
}

} // namespace zq
