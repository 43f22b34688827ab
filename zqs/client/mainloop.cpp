#include "zqs/client/mainloop.h"

#include "zqs/client/remote.h"
#include "zqs/client/transport.h"
#include "zqs/client/updatedclient.h"
#include "zqs/controls/beforeframe.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/toolkitwait.h"

#include <time.h>

namespace zq::client {
namespace {

int g_exitFlags = 0;
ServerDataWait g_serverWait = nullptr;
ZQ_HOOK_SLOT(ServerDataWait, g_serverWait,
             "filled once connectToServer has reached the interpreter over TLS; a stand-alone terminal sleeps "
             "between its event passes instead");

// Whether this main loop's session has gone through the exit hook.
bool g_sessionFinished = false;

// The session's end through the exit hook, once (a host's hook may return).
void finishSession()
{
    if (g_sessionFinished)
        return;
    g_sessionFinished = true;
    // The interpreter hears the end of the session as a TLS close, not as
    // a link that broke. Its own close comes only after its clean-up: not
    // waited for, the windows would stay up meanwhile.
    closeServerConnection(0);
    exitClient(0);
}

// The interpreter ended while a wait nested in one of its requests runs (the
// line typed at READY, say): nothing will read that request's answer and its
// windows are gone, so the client ends here as the main loop would.
void finishIfInterpreterEnded()
{
    if (host().remoteMode != 0 && g_exitFlags == EXIT_FLAG_SESSION_ENDS)
        finishSession();
}

} // namespace

int exitFlags()
{
    return g_exitFlags;
}

void setExitFlags(int flags)
{
    g_exitFlags = flags;
}

void setServerDataWait(ServerDataWait wait)
{
    g_serverWait = wait;
}

void waitForClientEvents(int microseconds)
{
    ZQ_ASSERT(microseconds >= 0 && microseconds <= MAX_WAIT_MICROSECONDS);
    if (microseconds > MAX_WAIT_MICROSECONDS)
        microseconds = MAX_WAIT_MICROSECONDS;
    const bool network = host().remoteMode != 0 && g_serverWait && getConnectionState() == 0;
    if (microseconds > 0) {
        // The screen the user sees while the terminal waits.
        doOwedWorkNow();
        if (network) {
            // Over the link a frame is mostly drawn while the answer to a
            // key travels, and what the next request changes would wait a
            // whole frame more.
            paintInvalidatedNow();
            g_serverWait(microseconds);
        } else {
            sleepUntilToolkitWork(microseconds);
        }
        pumpClientEvents();
    } else {
        if (network)
            g_serverWait(0);
        pumpPendingEvents();
    }
    finishIfInterpreterEnded();
}

void waitServingEvents(std::int64_t microseconds)
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t end = std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000 + microseconds;
    for (;;) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t left = end - (std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
        if (left <= 0)
            return;
        waitForClientEvents(int(left < MAX_WAIT_MICROSECONDS ? left : MAX_WAIT_MICROSECONDS));
    }
}

int enterClientMainLoop()
{
    HostBinding& h = host();
    // An updated library takes the connection its predecessor handed over.
    if (h.successor)
        reconnectUpdatedClient();
    g_exitFlags = 0;
    g_sessionFinished = false;
    while (g_exitFlags == 0)
        waitForClientEvents(MAX_WAIT_MICROSECONDS);
    const int flags = g_exitFlags;
    if (!(flags & EXIT_FLAG_SESSION_ENDS))
        return flags;
    if (flags & EXIT_FLAG_TELL_SERVER)
        CallFunctionRemote(CLIENT_TERMINATING_ASYNC, {});
    finishSession();
    return flags;
}

void exitClientMainLoop()
{
    g_exitFlags = EXIT_FLAG_SESSION_ENDS | EXIT_FLAG_TELL_SERVER;
    postTerminalKey(WAKE_UP_KEY, nullptr);
}

} // namespace zq::client
