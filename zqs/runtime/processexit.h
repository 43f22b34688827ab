// The two ways the process ends: the orderly exit, which runs the session's
// clean-up once, and the immediate one. The clean-up belongs to the layers
// above; the main loop installs it before start-up.
//
// Both ways first write out what the program was told was written but the
// process still holds in memory (gathered writes of files it has alone,
// held-back keyed records), so no way out loses a WRITE that returned. A
// crash skips that: its memory may be damaged, and the keyed files'
// journals finish their records at the next open.
#pragma once

#include <atomic>

namespace zq {

struct ProcessExitHooks {
    // The session clean-up, in its fixed order (unset: nothing to clean up).
    void (*cleanup)() = nullptr;
    // Runs just before the process ends on either path, while the exit calls
    // are few (unset: nothing).
    void (*beforeExit)() = nullptr;
    // Writes out what the process holds back of the files it writes (unset:
    // only the gathered writes of this machine's files go out); false when
    // some could not (said where it failed).
    bool (*writeOut)() = nullptr;
};
void setProcessExitHooks(const ProcessExitHooks& hooks);

// Orderly end: clean-up, then exit. Returns to the caller only when called
// again while an earlier call's clean-up runs.
void exitNormally(int code);

// Ends the process without the session clean-up.
[[noreturn]] void exitImmediately(int code);

// The exit status of a process that ended otherwise in order but with
// records it was told were written still unwritten (no room came).
constexpr int EXIT_RECORDS_LOST = 74;

// Writes out what the process holds (see above); for the end of the main
// loop, which returns from the program rather than calling an exit. False
// when some could not go out: the process should end with EXIT_RECORDS_LOST.
bool writeOutBeforeExit();

// The process ends in order (exitNormally, the end of the main loop): a
// terminal still there may be asked to show something.
bool orderlyExit();

// Number of exitNormally calls so far.
int exitCounter();

// A crash is being handled: from now on the exit leaves held data alone.
void noteCrashExit();

// SIGTERM, SIGHUP (the session that started the process ended), SIGINT and
// SIGQUIT (the keyboard of the console it was started from) ask the process
// to end: the interpreter ends at its next poll, at once but with what it
// holds written out. One parked at a wait (the terminal's, a pipe's; see
// zqs/shared/parkedwait.h) is ended by the signal watcher, which writes out
// in its place. One that comes to neither within a second (a long system
// call, a command), or a second signal, ends the process as the signal would.
// After writing out, the process ends by the signal itself.
// Installed once, with the interpreter's handlers, on the interpreter's thread.
void watchEndSignals();
namespace detail {
extern std::atomic<int> g_endSignal; // the signal that asked, else 0
// Ends the process, unless a keyed change is under way (the next poll does).
void endOnSignal();
} // namespace detail
// A signal asked the process to end (the next poll ends it).
inline bool endAsked() { return detail::g_endSignal.load(std::memory_order_relaxed) != 0; }
// The interpreter's polls: ends the process when a signal asked for it.
inline void endIfAsked()
{
    if (detail::g_endSignal.load(std::memory_order_relaxed) != 0) [[unlikely]]
        detail::endOnSignal();
}

} // namespace zq
