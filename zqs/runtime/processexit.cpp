#include "zqs/runtime/processexit.h"

#include "zqs/platform/process.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"

namespace zq {

namespace {

ProcessExitHooks g_hooks;
ZQ_HOOK_TABLE(ProcessExitHooks, g_hooks, ZQ_HOOK(cleanup), ZQ_HOOK(beforeExit), ZQ_HOOK(writeOut));
int g_exitCounter = 0;
bool g_crashExit = false;
bool g_writingOut = false;

// Past these counts of exit calls the last step is no longer run and
// "Calling exit." is no longer logged.
constexpr int EXIT_CANCEL_LIMIT = 71;
constexpr int EXIT_LOG_LIMIT = 64;

// What the program was told was written reaches its files. A write out
// that ends the process itself (a lost terminal) comes back here and is
// not started again.
void writeOutHeldData()
{
    if (g_crashExit || g_writingOut)
        return;
    g_writingOut = true;
    if (g_hooks.writeOut)
        g_hooks.writeOut();
    else if (flushGatheredWrites() != 0)
        logMessage(3, "Writing gathered file data at exit failed");
    g_writingOut = false;
}

[[noreturn]] void finishExit(int code)
{
    writeOutHeldData();
    if (g_exitCounter < EXIT_CANCEL_LIMIT && g_hooks.beforeExit)
        g_hooks.beforeExit();
    if (g_exitCounter < EXIT_LOG_LIMIT)
        logMessage(6, "Calling exit.");
    platform::processExit(code);
}

} // namespace

void setProcessExitHooks(const ProcessExitHooks& hooks) { g_hooks = hooks; }

int exitCounter() { return g_exitCounter; }

void noteCrashExit() { g_crashExit = true; }

void exitNormally(int code)
{
    int n = g_exitCounter++;
    if (n == 0) {
        logMessage(8, "Cleaning up for normal exit.");
        // Before the clean-up, which may wait on a terminal that is gone.
        writeOutHeldData();
        if (g_hooks.cleanup)
            g_hooks.cleanup();
        finishExit(code);
    }
    // A call made while an earlier call's clean-up runs: let that finish.
    if (n < 60)
        return;
    if (n < 70)
        finishExit(code);
    platform::processExit(code);
}

void exitImmediately(int code) { finishExit(code); }

} // namespace zq
