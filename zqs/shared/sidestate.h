// State the shared units keep once per half of the program.
//
// zqserver and zqclientdll each carry their own copy of the shared units, so
// each copy serves one half. zqcombined holds the interpreter and the
// terminal in one process with one copy: it keeps one SideState for each
// half, and the side flag picks the record of the half that runs. Every
// call from one half into the other (a request handed to the terminal, the
// terminal's answer, a pump of its GUI events) runs inside a SideScope of
// the half it enters. The flag is a plain byte: only the GUI thread, which
// runs both halves, switches it.
//
// What lives here: what the two halves set differently and would otherwise
// overwrite in each other (the assertion handler, the wait between file
// retries, the log header's context) and what one half's calls leave for
// its own later reads (the last system error, the unmapped error, its
// text, the file retry counters).
#pragma once

#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <cstdint>
#include <string>

namespace zq {

struct SideState {
    AssertionHandler assertionHandler = nullptr; // null: the default (standard error, exit)
    FileWaitHook fileWait = nullptr;             // null: a plain sleep
    LogContextHook logContext = nullptr;         // null: no program in the header
    std::int32_t lastSystemError = 0;
    UnmappedError unmapped;
    std::string storedErrorText;
    RetryCounters retryCounters{};
};

enum class Side : std::uint8_t { TERMINAL = 0, INTERPRETER = 1 };

// The record of the half that runs now.
SideState& currentSideState();
SideState& sideState(Side side);
bool interpreterSideActive();

// A library copy that only ever serves the terminal says so once.
void enterSide(Side side);

// The given half runs for the scope's life; the one before comes back after,
// so nested calls in either direction unwind in order.
class SideScope {
public:
    explicit SideScope(Side side);
    ~SideScope();
    SideScope(const SideScope&) = delete;
    SideScope& operator=(const SideScope&) = delete;

private:
    std::uint8_t m_previous;
};

} // namespace zq
