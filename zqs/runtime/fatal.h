// Fatal errors: one path for assertions, unrecoverable states and crashes.
// It logs the message, tells the terminal (which may offer a retry) and ends
// the process; while fatal errors are suppressed it only logs and returns.
#pragma once

#include <cstdint>

namespace zq {

// Returns 0 when fatal errors are suppressed (or when an exit is already
// running its clean-up), or the terminal's nonzero answer when the user chose
// to retry; otherwise it does not return.
int fatalError(const char* message, int exitCode, bool retryAllowed);

// Logs "Fatal exit called with exit code %i." and ends the process at once.
[[noreturn]] void fatalExit(int code);

// Suppression level: 0 none, 1 around waits whose loss must not end the
// process, 2 during the exit clean-up.
int fatalSuppressLevel();
void setFatalSuppressLevel(int level);

// Raises the suppression level to max(current, level) for its scope and puts
// the previous level back, so an inner wait never clears an outer one.
class FatalSuppressGuard {
public:
    explicit FatalSuppressGuard(int level = 1);
    ~FatalSuppressGuard();
    FatalSuppressGuard(const FatalSuppressGuard&) = delete;
    FatalSuppressGuard& operator=(const FatalSuppressGuard&) = delete;

private:
    int previous_;
};

bool fatalErrorInProgress();

// Unattended mode (configuration): a fatal error exits without the terminal.
bool unattendedMode();
void setUnattendedMode(bool on);

// Set by the version handshake once the terminal runs our version; from then
// on a fatal error first sends CONFIG_EXIT_ASYNC.
bool versionMatched();
void setVersionMatched(bool matched);

// The configured application name, used in the crash text (empty: none).
const char* applicationName();
void setApplicationName(const char* name);

// The interpreter's assertion handler (installed with installInterpreterHandlers).
void interpreterAssertion(const char* text);
bool assertionInProgress();

// Installs the assertion handler, the crash handler and the watch for end
// signals of the interpreter.
void installInterpreterHandlers();

// Filter of the crash guards: 1 when the guard's handler should run, 0 to
// pass the signal on (a debugger is attached).
int handleUnhandledException(int signal, std::uintptr_t address, bool stackOverflow);

// How a fatal error reaches the terminal. The remote-call layer installs
// them before start-up (installFatalTerminalHooks); unset, there is no
// terminal to tell (the report answers 0).
using FatalReporter = int (*)(const char* message, bool retryAllowed);
struct FatalTerminalHooks {
    // FATALERROR_CALL with the message and the retry flag: the terminal's
    // answer, 0 when the wait fails.
    FatalReporter report = nullptr;
    // CONFIG_EXIT_ASYNC, sent first once the version has been matched.
    void (*configExit)() = nullptr;
};
void setFatalTerminalHooks(const FatalTerminalHooks& hooks);

// Replaces the terminal's report (null: back to it); the combined build and
// tests use it.
void setFatalReporter(FatalReporter reporter);

} // namespace zq
