#include "zqs/runtime/processexit.h"

#include "zqs/platform/process.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"

#include <csignal>
#include <cstdio>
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
bool g_orderlyExit = false;
bool g_writtenOut = false;
bool g_recordsLost = false;

// How long the interpreter has to come to a poll once a signal asked the
// process to end, and then to finish writing out what it holds.
constexpr int END_SIGNAL_GRACE_SECONDS = 1;
constexpr int END_WRITE_OUT_SECONDS = 30;
// Each asks the process to end: the session that started it ended (SIGHUP),
// a stop from outside (SIGTERM), the keyboard of the console it was started
// from (SIGINT, SIGQUIT; the program's own break key is the terminal's).
constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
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
    if (g_crashExit || g_writingOut || g_writtenOut)
        return;
    g_writingOut = true;
    if (g_hooks.writeOut) {
        g_recordsLost = !g_hooks.writeOut();
    } else if (flushGatheredWrites() != 0) {
        logMessage(3, "Writing gathered file data at exit failed");
        reportRecordsLost();
        g_recordsLost = true;
    }
    g_writingOut = false;
    g_writtenOut = true;
}

// Ends the process as the signal would have ended it without our handler
// (a shell sees the signal; SIGQUIT leaves its core).
[[noreturn]] void endBySignal(int signal)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    // Delivered to some thread that does not block it; this one may be the
    // watcher, which blocks everything.
    for (int i = 0; i < 100; ++i)
        ::usleep(10000); // waits: no (the process is ending)
    _exit(128 + signal);
}

// A thread taken by the watcher while parked comes back here no more: see
// parkedwait.h.
[[noreturn]] void finishExit(int code, int signal = 0)
{
    if (!noteThreadEnding())
        for (;;)
            ::pause(); // waits: no (taken: the watcher ends the process)
    writeOutHeldData();
    if (g_exitCounter < EXIT_CANCEL_LIMIT && g_hooks.beforeExit)
        g_hooks.beforeExit();
    if (g_exitCounter < EXIT_LOG_LIMIT)
        logMessage(6, "Calling exit.");
    if (signal != 0) {
        std::fflush(nullptr);
        endBySignal(signal);
    }
    platform::processExit(code == 0 && g_recordsLost ? EXIT_RECORDS_LOST : code);
}

// Only what a handler may do: the first signal is noted and the watcher
// woken, a second one ends the process as the signal would.
void onEndSignal(int signal)
{
    int none = 0;
    if (!detail::g_endSignal.compare_exchange_strong(none, signal)) {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
        ::raise(signal);
        return;
    }
    sem_post(&g_endWake);
}

void sleepMilliseconds(int ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    // waits: the watcher's own
    while (nanosleep(&left, &left) != 0) {
    }
}

// Waits for a signal's note. The interpreter's thread ends the process by
// itself at its next poll; one parked at a wait (the terminal's, a pipe's)
// is taken there and the watcher writes out and ends the process in its
// place. One that comes to neither within the grace (a long system call, a
// command) is ended as the signal would have ended it; one that began to
// end gets longer to write out.
void* endWatcher(void*)
{
    while (sem_wait(&g_endWake) != 0) { // waits: the watcher's own
    }
    const int signal = detail::g_endSignal;
    constexpr int STEP_MS = 10;
    for (int waited = 0; waited < END_SIGNAL_GRACE_SECONDS * 1000; waited += STEP_MS) {
        if (threadEnding())
            break;
        if (takeParkedThread()) {
            logMessage(2, "Signal %i asked the process to end.", signal);
            logMessage(2, "The interpreter was waiting: what it holds is written out in its place.");
            writeOutHeldData();
            logMessage(6, "Calling exit.");
            endBySignal(signal);
        }
        sleepMilliseconds(STEP_MS);
    }
    if (threadEnding())
        sleepMilliseconds(END_WRITE_OUT_SECONDS * 1000);
    else
        logMessage(1, "Signal %i: the interpreter came to no poll or wait; ended without writing out.", signal);
    endBySignal(signal);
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
    markInterpreterThread();
    // The watcher takes no signal of its own.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // It may write out in the interpreter's place: the keyed writers' stack.
    pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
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
    for (int signal : END_SIGNALS)
        sigaction(signal, &action, nullptr);
}

void detail::endOnSignal()
{
    // A keyed change under way finishes first; the next poll ends. A poll
    // met while writing out (a keyed file's held records going out, on the
    // interpreter's thread or the watcher's) leaves the write-out to finish.
    if (changingHeldData() || g_writingOut)
        return;
    const int signal = g_endSignal;
    logMessage(2, "Signal %i asked the process to end.", signal);
    finishExit(128 + signal, signal);
}

void setProcessExitHooks(const ProcessExitHooks& hooks) { g_hooks = hooks; }

int exitCounter() { return g_exitCounter; }

void noteCrashExit() { g_crashExit = true; }

bool writeOutBeforeExit()
{
    g_orderlyExit = true;
    writeOutHeldData();
    return !g_recordsLost;
}

bool orderlyExit() { return g_orderlyExit; }

void exitNormally(int code)
{
    int n = g_exitCounter++;
    if (n == 0) {
        if (!noteThreadEnding())
            for (;;)
                ::pause(); // waits: no (taken: the watcher ends the process)
        logMessage(8, "Cleaning up for normal exit.");
        g_orderlyExit = true;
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
