#include "terminal_fixture.h"

#include "zqs/client/mainloop.h"
#include "zqs/shared/actions.h"
#include "zqs/windows/initwx.h"

#include <wx/app.h>
#include <wx/timer.h>

#include <chrono>
#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;

std::vector<int> g_keys;
int g_pendingCalls = 0;
int g_idleCalls = 0;
int g_exitAfter = 0;

int recordKey(int code, void*)
{
    g_keys.push_back(code);
    return 0;
}

void countPending()
{
    ++g_pendingCalls;
}

void countIdleAndMaybeExit()
{
    ++g_idleCalls;
    if (g_exitAfter && g_idleCalls == g_exitAfter)
        exitClientMainLoop();
}

void resetCounters()
{
    g_keys.clear();
    g_pendingCalls = g_idleCalls = g_exitAfter = 0;
}

TEST(MainLoop, ExitDuringTheLoopTellsTheServerAndCallsTheExitHook)
{
    resetTerminal();
    resetCounters();
    setEnqueueKeyFunction(recordKey);
    host().pendingEventsPump = countPending;
    host().idleHook = countIdleAndMaybeExit;
    g_exitAfter = 2;
    const int flags = enterClientMainLoop();
    EXPECT_EQ(flags, EXIT_FLAG_SESSION_ENDS | EXIT_FLAG_TELL_SERVER);
    EXPECT_EQ(g_keys, (std::vector<int>{WAKE_UP_KEY}));
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, CLIENT_TERMINATING_ASYNC);
    EXPECT_EQ(recordingHost().exitCodes, (std::vector<int>{0}));
    EXPECT_EQ(g_pendingCalls, 2);
}

TEST(MainLoop, InterpreterExitEndsTheLoopWithoutTellingIt)
{
    resetTerminal();
    resetCounters();
    // The interpreter's exit arrives from inside a wait step.
    host().idleHook = [] {
        if (exitFlags() == 0)
            hostSends(ZQMAINEXITTING_CALL, {});
    };
    enterClientMainLoop();
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, ZQMAINEXITTING_RET);
    EXPECT_EQ(recordingHost().exitCodes, (std::vector<int>{0}));
}

TEST(MainLoop, HandOverReturnsTheFlagsToTheHost)
{
    resetTerminal();
    resetCounters();
    host().idleHook = [] { setExitFlags(EXIT_FLAG_HANDED_OVER); };
    EXPECT_EQ(enterClientMainLoop(), EXIT_FLAG_HANDED_OVER);
    EXPECT_TRUE(recordingHost().exitCodes.empty());
    EXPECT_TRUE(recordingHost().sent.empty());
}

TEST(WaitStep, StandAloneSleepsThenRunsBothHooks)
{
    resetTerminal();
    resetCounters();
    host().pendingEventsPump = countPending;
    host().idleHook = countIdleAndMaybeExit;
    const auto start = std::chrono::steady_clock::now();
    waitForClientEvents(20001);  // rounds up to 21 ms
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(21));
    EXPECT_EQ(g_pendingCalls, 1);
    EXPECT_EQ(g_idleCalls, 1);

    waitForClientEvents(0);  // pending-event pass only
    EXPECT_EQ(g_pendingCalls, 2);
    EXPECT_EQ(g_idleCalls, 1);
}

// A timer of the toolkit (the next frame, a repaint owed) is served when it
// falls due, not at the end of the wait's 100 ms slice: over 200 ms a timer
// of 10 ms fires many times, where slept-through slices gave it two turns.
TEST(WaitStep, StandAloneServesToolkitTimersWhenTheyFallDue)
{
    resetTerminal();
    int fired = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++fired; });
    ASSERT_TRUE(timer.Start(10));
    waitServingEvents(200000);
    timer.Stop();
    EXPECT_GE(fired, 5);
}

TEST(WaitStep, TooLongIsAnInternalError)
{
    resetTerminal();
    waitForClientEvents(100001);
    ASSERT_EQ(recordingHost().errorBoxes.size(), 1u);
    EXPECT_NE(recordingHost().errorBoxes[0].find("zqassertion"), std::string::npos);
}

TEST(GuiPump, PendingCallsRunWithoutAnEventLoopOfOurOwn)
{
    resetTerminal();
    resetCounters();
    ASSERT_NE(wxTheApp, nullptr);
    int ran = 0;
    wxTheApp->CallAfter([&] { ++ran; });
    processPendingEvents();
    EXPECT_EQ(ran, 1);

    // Without host hooks the client pass only runs the toolkit.
    wxTheApp->CallAfter([&] { ++ran; });
    pumpClientEvents();
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(g_pendingCalls, 0);
}

TEST(GuiPump, IdleProcessingRepeatsWhileAskedForMore)
{
    resetTerminal();
    int rounds = 0;
    auto handler = [&](wxIdleEvent& e) {
        if (++rounds < 5)
            e.RequestMore();
    };
    wxTheApp->Bind(wxEVT_IDLE, handler);
    processIdleEvents();
    wxTheApp->Unbind(wxEVT_IDLE, handler);
    EXPECT_GE(rounds, 5);
}

TEST(GuiPump, ToolkitAssertionsAreLoggedNotFatal)
{
    resetTerminal();
    transport().clientLogLevel = 2;
    wxFAIL_MSG("deliberate check");
    EXPECT_TRUE(recordingHost().exitCodes.empty());
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
    ASSERT_FALSE(recordingHost().sent.empty());
    EXPECT_EQ(recordingHost().sent[0].code, LOG_EVENT_ASYNC);
    EXPECT_EQ(recordingHost().sent[0].args.intAt(0), 2);
    EXPECT_EQ(recordingHost().sent[0].text(1).rfind("wx message: ", 0), 0u);
    EXPECT_NE(recordingHost().sent[0].text(1).find("deliberate check"), std::string::npos);
}

TEST(GuiPump, ToolkitLogMessagesGoToTheClientLogAtLevel10)
{
    resetTerminal();
    transport().clientLogLevel = 10;
    wxLogWarning("careful %d", 42);
    wxLog::FlushActive();
    bool found = false;
    for (const SentPacket& p : recordingHost().sent)
        if (p.code == LOG_EVENT_ASYNC && p.args.intAt(0) == 10 && p.text(1) == "wx message: careful 42")
            found = true;
    EXPECT_TRUE(found);
}

} // namespace
} // namespace zq::testing
