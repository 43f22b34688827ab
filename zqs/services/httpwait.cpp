/*
 * Decides between two slices of a network wait whether the wait goes on. With a matched and
 * connected terminal it asks for a key without blocking; otherwise it only polls events and lets
 * the wait continue.
 */
#include "zqs/services/httpwait.h"

#include "zqs/files/oscmd.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/requestshapes.h"

namespace zq {

namespace {

constexpr std::int32_t KEY_ATTENTION = 1;

bool terminalAnswers() { return versionMatched() && server::connectionState() == server::CONNECTION_UP; }

bool ignoresAttention()
{
    // A hook that is not set counts as not ignoring attention.
    const server::StubHooks& h = server::stubHooks();
    return h.ignoresAttention && h.ignoresAttention();
}

} // namespace

int checkWaitInterrupt()
{
    // A signal's end comes first: the wait's server may never answer.
    endIfAsked();
    for (;;) {
        if (!terminalAnswers()) {
            pollEventsOnce();
            return 0;
        }
        const std::int32_t key = server::waitKeyboardSkipRefresh(KEYBOARD_HTTP_POLL, KEYBOARD_NO_WAIT);
        // After an ignored attention the loop asks again, so another key can still end the wait.
        if (key == KEY_ATTENTION && ignoresAttention())
            continue;
        return interruptToErrorCode(key);
    }
}

bool waitInterruptCheckDue() { return endAsked() || !server::keyboardPollQuiet(); }

} // namespace zq
