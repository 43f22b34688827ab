/*
 * Checks how waits are cut into slices and what runs in each slice, without real time passing. The
 * fixture swaps the wait services for lambdas that append a text to g_events or read two flags. A
 * test sets the flags, calls a wait and compares the recorded texts in order, clearing the list
 * between calls.
 */
#include "zqs/link/wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

std::vector<std::string> g_events;
// Read by the hooks at each call, so a test can change it after SetUp has installed them.
bool g_clientServer = false;
bool g_linkUp = true;

class Waiting : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_events.clear();
        g_clientServer = false;
        g_linkUp = true;
        WaitServices s;
        s.clientServer = [] { return g_clientServer; };
        s.linkUp = [] { return g_linkUp; };
        s.pollClientConnection = [](std::int64_t us) { g_events.push_back("poll " + std::to_string(us)); };
        s.pollDebugSocket = [] { g_events.push_back("debug"); };
        s.pendingEvents = [] { g_events.push_back("pending"); };
        s.idleEvents = [] { g_events.push_back("idle"); };
        s.sleepMilliseconds = [](std::int64_t ms) { g_events.push_back("sleep " + std::to_string(ms)); };
        setWaitServices(s);
    }
    void TearDown() override { resetWaitServices(); }

    // Searching backwards from position 0 can match only at the start, so this keeps sleeps and
    // polls and drops the pump events.
    std::vector<std::string> waits() const
    {
        std::vector<std::string> r;
        for (const auto& e : g_events)
            if (e.rfind("sleep", 0) == 0 || e.rfind("poll", 0) == 0)
                r.push_back(e);
        return r;
    }
};

TEST_F(Waiting, SlicesOfAStandAloneWait)
{
    using V = std::vector<std::string>;
    // Microseconds round up to milliseconds, in slices of at most 10: 1500 gives 2, and 25000
    // gives 10, 10 and 5. An exact multiple leaves no empty last slice.
    struct Case {
        std::int64_t us;
        V expected;
    } cases[] = {
        {1, {"sleep 1"}},
        {1500, {"sleep 2"}},
        {25000, {"sleep 10", "sleep 10", "sleep 5"}},
        {20000, {"sleep 10", "sleep 10"}},
        {10000, {"sleep 10"}},
        {0, {}},
        {-5, {}},
    };
    for (const Case& c : cases) {
        g_events.clear();
        waitMicrosecondsLong(c.us);
        EXPECT_EQ(waits(), c.expected) << c.us;
    }
}

TEST_F(Waiting, EverySlicePollsDebuggerAndPumps)
{
    waitMicroseconds(1000);
    EXPECT_EQ(g_events, (std::vector<std::string>{"sleep 1", "debug", "pending", "idle"}));
    g_events.clear();
    // A zero wait still pumps once, but without the idle events.
    waitMicroseconds(0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"debug", "pending"}));
}

TEST_F(Waiting, ClientServerWaitsOnTheLinkUnlessItIsLost)
{
    g_clientServer = true;
    waitTenthSecond();
    EXPECT_EQ(waits(), (std::vector<std::string>{"poll 100000"}));
    g_events.clear();
    // With the link down the wait falls back to sleeping in slices, yet pollEventsOnce still
    // polls, with a zero timeout.
    g_linkUp = false;
    waitMicrosecondsLong(25000);
    EXPECT_EQ(waits(), (std::vector<std::string>{"sleep 10", "sleep 10", "sleep 5"}));
    g_events.clear();
    pollEventsOnce();
    EXPECT_EQ(g_events, (std::vector<std::string>{"poll 0", "debug", "pending"}));
}

} // namespace
} // namespace zq
