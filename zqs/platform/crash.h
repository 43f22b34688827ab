// The crash handler: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT are caught on
// an alternate stack and handed to the role's filter. Code run through
// runGuarded gets control back (as if an exception had been caught) when the
// filter answers 1.
#pragma once

#include <cstdint>

namespace zq::platform {

struct CrashInfo {
    int signal = 0;
    std::uintptr_t address = 0;  // faulting address, 0 when none
    bool stackOverflow = false;  // the fault lies just below the thread's stack
};

// 1: unwind to the innermost guard (or end the process with -1 when there is
// none); 0: pass the signal on to its default action.
using CrashFilter = int (*)(const CrashInfo& info);

// Installs the filter and the handlers, and an alternate stack for the
// calling thread.
void installCrashHandler(CrashFilter filter);

// Gives the calling thread its own alternate signal stack (each thread that
// may crash needs one; installCrashHandler does it for its caller).
void installAlternateStack();

// Lets a thread started from inside a signal handler receive crash signals.
void unblockCrashSignals();

// Runs body(arg); returns false when it finished, true when a crash inside it
// was handed back by the filter.
bool runGuarded(void (*body)(void* arg), void* arg);

} // namespace zq::platform
