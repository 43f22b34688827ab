/*
 * Funnels assertions, crashes and direct calls into fatalError, which logs, asks a reporter and
 * then exits. Assertions arrive through interpreterAssertion and crashes through crashFilter and
 * handleUnhandledException, once installInterpreterHandlers has registered them. Plain flags
 * shared by these paths detect a second failure during the first and cut it short with fatalExit.
 * A stack overflow takes a detour: a new thread makes the report while the failing one sleeps.
 */
#include "zqs/runtime/fatal.h"

#include "zqs/platform/crash.h"
#include "zqs/platform/process.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/msgbox.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <csignal>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace zq {
namespace {

// Plain words: the only other thread that gets here is the stack-overflow
// report thread, while the interpreter thread sleeps.
int g_suppress = 0;
bool g_inProgress = false;
bool g_unattended = false;
bool g_versionMatched = false;
// Set by both assertions and crash reports and not cleared here, so whichever comes second ends
// the process without another report.
bool g_assertionInProgress = false;
bool g_crashHandled = false;
std::string g_applicationName;
FatalReporter g_reporter = nullptr;
FatalTerminalHooks g_terminal;
ZQ_HOOK_SLOT(FatalReporter, g_reporter,
             "unset: the terminal hooks report a fatal error, the real path (the combined build and tests replace it)");
ZQ_HOOK_TABLE(FatalTerminalHooks, g_terminal, ZQ_HOOK(report), ZQ_HOOK(configExit));

struct OverflowReport {
    pthread_t thread;
    int signal;
};

// Returns 0 to pass the signal on to a debugger, or 1 when fatalError came back because it was
// suppressed or the reporter gave a nonzero answer.
int reportCrash(int signal)
{
    resetLogReentry();
    logMessage(0, "An unhandled exception has occurred");
    if (platform::debuggerAttached()) {
        logMessage(0, "A debugger was detected.  No dump file will be generated so that the debugger can "
                      "handle this exception.");
        return 0;
    }
    char text[512];
    // The signal number is printed in hexadecimal: SIGSEGV, 11 on Linux, appears as "b".
    formatBounded(text, sizeof text, "An unhandled exception %x was encountered.  %s will now terminate.",
                  static_cast<unsigned>(signal),
                  g_applicationName.empty() ? platform::MESSAGE_BOX_TITLE : g_applicationName.c_str());
    if (g_assertionInProgress)
        fatalExit(-1);
    g_assertionInProgress = true;
    fatalError(text, -1, false);
    return 1;
}

void* overflowReportThread(void* arg)
{
    auto* report = static_cast<OverflowReport*>(arg);
    // A new thread inherits its creator's signal mask, and an alternate signal stack belongs to
    // one thread, so both are set up here before the report can itself crash.
    platform::unblockCrashSignals();
    platform::installAlternateStack();
    reportCrash(report->signal);
    // The report came back (suppressed or retried): nothing can resume the
    // overflowed thread.
    fatalExit(-1);
}

int crashFilter(const platform::CrashInfo& info)
{
    return handleUnhandledException(info.signal, info.address, info.stackOverflow);
}

} // namespace

int fatalSuppressLevel() { return g_suppress; }

void setFatalSuppressLevel(int level) { g_suppress = level; }

FatalSuppressGuard::FatalSuppressGuard(int level) : previous_(g_suppress)
{
    if (level > g_suppress)
        g_suppress = level;
}

// Writes the saved level back unconditionally, so guards must end in reverse order of their
// creation.
FatalSuppressGuard::~FatalSuppressGuard() { g_suppress = previous_; }

bool fatalErrorInProgress() { return g_inProgress; }

bool unattendedMode() { return g_unattended; }

void setUnattendedMode(bool on) { g_unattended = on; }

bool versionMatched() { return g_versionMatched; }

void setVersionMatched(bool matched) { g_versionMatched = matched; }

const char* applicationName() { return g_applicationName.c_str(); }

void setApplicationName(const char* name) { g_applicationName = name != nullptr ? name : ""; }

void setFatalReporter(FatalReporter reporter) { g_reporter = reporter; }

void setFatalTerminalHooks(const FatalTerminalHooks& hooks) { g_terminal = hooks; }

bool assertionInProgress() { return g_assertionInProgress; }

int fatalError(const char* message, int exitCode, bool retryAllowed)
{
    if (message == nullptr)
        message = "";
    if (g_suppress != 0) {
        logMessage(0, "Fatal error ignored - message: %s", message);
        return 0;
    }
    logMessage(0, "Fatal error called with message: %s", message);
    // A fatal error raised while a non-retryable one is being reported ends here, which stops the
    // reporter from recursing.
    if (g_inProgress)
        fatalExit(-1);
    // A retryable error leaves the flag clear, so after a retry the next fatal error is reported
    // in full.
    g_inProgress = !retryAllowed;
    if (g_unattended) {
        exitNormally(exitCode);
        return 0;
    }
    if (g_versionMatched && g_terminal.configExit)
        g_terminal.configExit();
    FatalReporter report = g_reporter != nullptr ? g_reporter : g_terminal.report;
    int answer = report != nullptr ? report(message, retryAllowed) : 0;
    if (answer != 0)
        return answer;
    exitNormally(exitCode);
    // Only reached when an exit's clean-up is already running: let it finish.
    return 0;
}

void fatalExit(int code)
{
    logMessage(8, "Fatal exit called with exit code %i.", code);
    exitImmediately(code);
}

void interpreterAssertion(const char* text)
{
    if (g_assertionInProgress)
        fatalExit(-1);
    g_assertionInProgress = true;
    fatalError(text, -1, false);
    // Reached when the first call returns. If the reporter answered nonzero, g_inProgress is
    // already set and this call ends the process, so an assertion cannot be retried; under
    // suppression both calls only log.
    fatalError(text, -1, false);
}

int handleUnhandledException(int signal, std::uintptr_t address, bool stackOverflow)
{
    (void)address;
    // Memory may be damaged: the exit writes nothing held back.
    noteCrashExit();
    // A second crash, such as one inside the report, exits at once.
    if (g_crashHandled)
        fatalExit(-1);
    g_crashHandled = true;
    if (!stackOverflow)
        return reportCrash(signal);

    if (platform::debuggerAttached()) {
        platform::showErrorBox("Failed to create crash dump",
                               "A debugger is attached which is preventing a crash dump for this stack "
                               "overflow exception.");
        return 0;
    }
    // The overflowed stack cannot run the report; a fresh thread can.
    static OverflowReport report;
    report.thread = pthread_self();
    report.signal = signal;
    pthread_t reporter;
    if (pthread_create(&reporter, nullptr, overflowReportThread, &report) != 0) {
        setLanguageError(9000);
        platform::showErrorBox("Failed to create crash dump", "A stack overflow occurred.");
    }
    // nanosleep writes the remaining time back into wait, so a signal does not restart the count:
    // interrupted after 200 of the 500 seconds, it sleeps 300 more.
    struct timespec wait{500, 0};
    // waits: no (a crash: the report thread ends the process)
    while (nanosleep(&wait, &wait) != 0) {
    }
    fatalExit(-1);
}

void installInterpreterHandlers()
{
    setAssertionHandler(interpreterAssertion);
    platform::installCrashHandler(crashFilter);
    watchEndSignals();
}

} // namespace zq
