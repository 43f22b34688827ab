/*
 * Carries out the interpreter's waits while keeping the terminal link, the debugger and the GUI
 * events served. A slice either lets the link poll take up the time or sleeps, then polls the
 * debugger and runs the event pumps. Longer waits are split into such slices. What gets polled
 * comes from one replaceable table of function pointers, and a served-event count and a time stamp
 * tell other code when this last happened.
 */
#include "zqs/link/wait.h"

#include "zqs/link/clientlib.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"

#include <time.h>

namespace zq {

namespace {
void plainSleep(std::int64_t ms)
{
    // An interrupted nanosleep writes the remaining time back into ts, so the loop sleeps on for
    // just the rest.
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // waits: polls (waitMicroseconds, before each slice)
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// The terminal link's own upkeep and the debugger link plug in through
// setWaitServices when they start.
WaitServices defaultServices()
{
    WaitServices s;
    s.clientServer = [] { return clientServerMode(); };
    s.linkUp = [] { return server::connectionState() == server::CONNECTION_UP; };
    s.pendingEvents = server::pumpClientPendingEvents;
    s.idleEvents = server::pumpClientIdleEvents;
    return s;
}

WaitServices s_services = defaultServices();
ZQ_HOOK_TABLE(WaitServices, s_services, ZQ_HOOK(clientServer), ZQ_HOOK(linkUp),
              ZQ_HOOK(pollClientConnection, "filled when a CLIENT_SERVER: start has accepted TLS from the terminal; a "
                                              "stand-alone start has no link to poll"),
              ZQ_HOOK(pollDebugSocket),
              ZQ_HOOK(pendingEvents), ZQ_HOOK(idleEvents),
              ZQ_HOOK(sleepMilliseconds, "unset: a plain sleep, the real one (tests install a clock)"));

bool onLink()
{
    return s_services.clientServer && s_services.clientServer() && s_services.linkUp &&
           s_services.linkUp();
}

void pollDebugger()
{
    if (s_services.pollDebugSocket)
        s_services.pollDebugSocket();
}

} // namespace

std::int64_t g_lastPump = 0;

void notePumped() { g_lastPump = pumpClockNs(); }

std::uint32_t g_servedCount = 0;

// The whole table is replaced, so a member left unset in the argument loses its default. To change
// one service, start from a copy of waitServices().
void setWaitServices(const WaitServices& services) { s_services = services; }
void resetWaitServices() { s_services = defaultServices(); }
const WaitServices& waitServices() { return s_services; }

void waitMicroseconds(std::int64_t microseconds)
{
    ZQ_ASSERT(microseconds >= 0 && microseconds <= WAIT_SLICE_MAX);
    if (microseconds < 0)
        microseconds = 0;
    if (microseconds > WAIT_SLICE_MAX)
        microseconds = WAIT_SLICE_MAX;
    endIfAsked();
    // A zero wait counts twice, here and in pollEventsOnce; that does no harm, since callers look
    // for a change and not for an amount.
    noteServing();
    if (microseconds == 0) {
        pollEventsOnce();
        return;
    }
    if (onLink() && s_services.pollClientConnection) {
        s_services.pollClientConnection(microseconds);
    } else {
        // Rounded up so that a short wait does not become a sleep of zero: 1 gives 1 ms, 1500
        // gives 2 ms.
        const std::int64_t ms = (microseconds + 999) / 1000;
        (s_services.sleepMilliseconds ? s_services.sleepMilliseconds : plainSleep)(ms);
    }
    pollDebugger();
    if (s_services.pendingEvents)
        s_services.pendingEvents();
    if (s_services.idleEvents)
        s_services.idleEvents();
    notePumped();
}

void waitMicrosecondsLong(std::int64_t microseconds)
{
    if (microseconds <= 0)
        return;
    if (microseconds <= WAIT_LONG_SLICE) {
        waitMicroseconds(microseconds);
        return;
    }
    // Keeps the last slice within 1 to 10000, as a zero would merely poll. For 25000 this gives 2
    // full slices and 5000 left; for 20000, 1 full slice and 10000 left. The 10001 is
    // WAIT_LONG_SLICE + 1 and must change with it.
    const std::int64_t slices = (microseconds - 10001) / WAIT_LONG_SLICE + 1;
    for (std::int64_t i = 0; i < slices; ++i)
        waitMicroseconds(WAIT_LONG_SLICE);
    waitMicroseconds((microseconds - 10001) % WAIT_LONG_SLICE + 1);
}

void waitTenthSecond() { waitMicroseconds(WAIT_SLICE_MAX); }

void pollEventsOnce()
{
    noteServing();
    // Unlike onLink, this does not ask whether the link is up, so the connection is polled while
    // it is down too.
    if (s_services.clientServer && s_services.clientServer() && s_services.pollClientConnection)
        s_services.pollClientConnection(0);
    pollDebugger();
    if (s_services.pendingEvents)
        s_services.pendingEvents();
    notePumped();
}

} // namespace zq
