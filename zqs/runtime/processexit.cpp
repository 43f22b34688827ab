#include "zqs/runtime/processexit.h"

#include "zqs/platform/process.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

namespace zq {

namespace detail {
std::atomic<int> g_endSignal{0};
}

namespace {

ProcessExitHooks g_hooks;
ZQ_HOOK_TABLE(ProcessExitHooks, g_hooks, ZQ_HOOK(cleanup), ZQ_HOOK(beforeExit), ZQ_HOOK(writeOut));
int g_exitCounter = 0;
bool g_crashExit = false;
bool g_writingOut = false;
std::atomic<bool> g_exitStarted{false};

// How long the interpreter has to come to a poll once a signal asked the
// process to end, and then to finish writing out what it holds.
constexpr int END_SIGNAL_GRACE_SECONDS = 1;
constexpr int END_WRITE_OUT_SECONDS = 30;
sem_t g_endWake;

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
    g_exitStarted = true;
    writeOutHeldData();
    if (g_exitCounter < EXIT_CANCEL_LIMIT && g_hooks.beforeExit)
        g_hooks.beforeExit();
    if (g_exitCounter < EXIT_LOG_LIMIT)
        logMessage(6, "Calling exit.");
    platform::processExit(code);
}

// Only what a handler may do: the first signal is noted and the watcher
// woken, a second one ends the process.
void onEndSignal(int signal)
{
    int none = 0;
    if (!detail::g_endSignal.compare_exchange_strong(none, signal))
        _exit(128 + signal);
    sem_post(&g_endWake);
}

void sleepSeconds(int seconds)
{
    timespec left{seconds, 0};
    while (nanosleep(&left, &left) != 0) {
    }
}

// Waits for a signal's note, then gives the interpreter time to end by
// itself; one busy elsewhere (a long system call, a command) is ended as
// the signal would have ended it.
void* endWatcher(void*)
{
    while (sem_wait(&g_endWake) != 0) {
    }
    sleepSeconds(END_SIGNAL_GRACE_SECONDS);
    if (g_exitStarted)
        sleepSeconds(END_WRITE_OUT_SECONDS);
    _exit(128 + detail::g_endSignal);
}

} // namespace

void watchEndSignals()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    if (sem_init(&g_endWake, 0, 0) != 0)
        return;
    // The watcher takes no signal of its own.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t watcher;
    const bool running = pthread_create(&watcher, &attr, endWatcher, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!running)
        return;
    struct sigaction action{};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void detail::endOnSignal()
{
    const int signal = g_endSignal;
    logMessage(2, "Signal %i asked the process to end.", signal);
    exitImmediately(128 + signal);
}

void setProcessExitHooks(const ProcessExitHooks& hooks) { g_hooks = hooks; }

int exitCounter() { return g_exitCounter; }

void noteCrashExit() { g_crashExit = true; }

void writeOutBeforeExit() { writeOutHeldData(); }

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
