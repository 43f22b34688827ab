// The two ways the process ends: the orderly exit, which runs the session's
// clean-up once, and the immediate one. The clean-up belongs to the layers
// above; the main loop installs it before start-up.
#pragma once

namespace zq {

struct ProcessExitHooks {
    // The session clean-up, in its fixed order (unset: nothing to clean up).
    void (*cleanup)() = nullptr;
    // Runs just before the process ends on either path, while the exit calls
    // are few (unset: nothing).
    void (*beforeExit)() = nullptr;
};
void setProcessExitHooks(const ProcessExitHooks& hooks);

// Orderly end: clean-up, then exit. Returns to the caller only when called
// again while an earlier call's clean-up runs.
void exitNormally(int code);

// Ends the process without the session clean-up.
[[noreturn]] void exitImmediately(int code);

// Number of exitNormally calls so far.
int exitCounter();

} // namespace zq
