#include "terminal_fixture.h"

#include "tests/shared/tls_pair.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/transport.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/sslconn.h"
#include "zqs/windows/initwx.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <X11/Xlib.h>

#include <chrono>
#include <future>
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
    // The toolkit's own work from its start would end the sleep early.
    waitServingEvents(50000);
    host().pendingEventsPump = countPending;
    host().idleHook = countIdleAndMaybeExit;
    // On a busy machine the toolkit's work may still end one sleep early
    // (it ends the sleep by design); a step that never sleeps is the fault.
    std::chrono::steady_clock::duration took{};
    for (int attempt = 0; attempt < 5 && took < std::chrono::milliseconds(21); ++attempt) {
        resetCounters();
        const auto start = std::chrono::steady_clock::now();
        waitForClientEvents(20001);  // rounds up to 21 ms
        took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(g_pendingCalls, 1);
        EXPECT_EQ(g_idleCalls, 1);
    }
    EXPECT_GE(took, std::chrono::milliseconds(21));

    waitForClientEvents(0);  // pending-event pass only
    EXPECT_EQ(g_pendingCalls, 2);
    EXPECT_EQ(g_idleCalls, 1);
}

// How often a toolkit timer of 10 ms fires over a wait step of 200 ms.
int timerTurnsOverAWait()
{
    int fired = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++fired; });
    if (!timer.Start(10))
        return -1;
    waitServingEvents(200000);
    timer.Stop();
    return fired;
}

// A timer of the toolkit (the next frame, a repaint owed) is served when it
// falls due, not at the end of the wait's 100 ms slice: over 200 ms a timer
// of 10 ms fires many times, where slept-through slices gave it two turns.
TEST(WaitStep, StandAloneServesToolkitTimersWhenTheyFallDue)
{
    resetTerminal();
    EXPECT_GE(timerTurnsOverAWait(), 5);
}

// The terminal's end of a TLS link to a stand-in interpreter that sends
// nothing: the main loop's wait then waits on the connection.
class QuietInterpreter {
public:
    QuietInterpreter()
    {
        m_dir = std::filesystem::temp_directory_path() / ("zq-quiet-" + std::to_string(::getpid()));
        const auto pair = makeCertificate(m_dir, "zqserver");
        std::string error;
        if (pair.cert.empty() || !socketPair(m_interpreterSocket, m_terminalSocket) ||
            createServerSslContext(pair.cert, pair.key, m_interpreterContext, error) != 0 ||
            createClientSslContext(pair.cert, m_terminalContext, error) != 0)
            return;
        m_interpreter = SslConnection::create(m_interpreterContext, m_interpreterSocket, error);
        auto terminal = SslConnection::create(m_terminalContext, m_terminalSocket, error);
        if (!m_interpreter || !terminal)
            return;
        auto accepted = std::async(std::launch::async, [&] { return m_interpreter->accept(5000); });
        if (terminal->connect(5000) != 0 || accepted.get() != 0)
            return;
        client::adoptServerConnection(std::move(terminal));
        client::host().remoteMode = 1;
        m_up = true;
    }
    ~QuietInterpreter()
    {
        if (m_up)
            client::closeServerConnection(0);
        client::host().remoteMode = 0;
        client::setServerDataWait(nullptr);
        m_interpreter.reset();
        freeSslContext(m_interpreterContext);
        freeSslContext(m_terminalContext);
        for (int fd : {m_interpreterSocket, m_terminalSocket})
            if (fd >= 0)
                ::close(fd);
        std::filesystem::remove_all(m_dir);
    }
    bool up() const { return m_up; }

private:
    std::filesystem::path m_dir;
    int m_interpreterSocket = -1, m_terminalSocket = -1;
    SSL_CTX* m_interpreterContext = nullptr;
    SSL_CTX* m_terminalContext = nullptr;
    std::unique_ptr<SslConnection> m_interpreter;
    bool m_up = false;
};

// The same over the link: waiting for the interpreter's next request, the
// terminal serves a timer of the toolkit (the next frame) and a key when
// they come, not when the 100 ms wait on the connection ends.
TEST(WaitStep, OverTheLinkServesToolkitTimersWhenTheyFallDue)
{
    resetTerminal();
    QuietInterpreter interpreter;
    ASSERT_TRUE(interpreter.up()) << "no TLS link (the openssl tool is needed)";
    EXPECT_GE(timerTurnsOverAWait(), 5);
}

int g_paints = 0;
bool g_paintedBeforeWait = false;

// A shown frame that counts its paints in g_paints, once it was painted
// (g_paints stays 0 when it never was).
wxFrame* paintCountedFrame(const char* title)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(20, 20), wxSize(200, 120));
    frame->Bind(wxEVT_PAINT, [frame](wxPaintEvent&) {
        wxPaintDC dc(frame);
        ++g_paints;
    });
    frame->Show();
    g_paints = 0;
    for (int i = 0; i < 50 && g_paints == 0; ++i)
        waitServingEvents(100000);
    return frame;
}

// Over the link the terminal paints what its windows owe the screen before
// it waits for the interpreter: a frame was mostly drawn for the key while
// its answer travelled, and the label the next request prints would
// otherwise wait a whole frame more.
TEST(WaitStep, OverTheLinkPaintsWhatIsOwedBeforeWaiting)
{
    resetTerminal();
    wxFrame* frame = paintCountedFrame("owed paint");
    ASSERT_GT(g_paints, 0) << "the frame was never painted";

    g_paints = 0;
    g_paintedBeforeWait = false;
    frame->Refresh();
    host().remoteMode = 1;
    setServerDataWait([](int) { g_paintedBeforeWait = g_paints > 0; });
    waitForClientEvents(1000);
    host().remoteMode = 0;
    setServerDataWait(nullptr);
    frame->Destroy();
    waitForClientEvents(0);
    EXPECT_TRUE(g_paintedBeforeWait);
}

// Over the link a wait with nothing owed asks nothing of the display
// server: an idle terminal waits 10 times a second, and a round trip at
// each kept the server waking beside it.
TEST(WaitStep, OverTheLinkAWaitWithNothingOwedSendsTheDisplayNothing)
{
    resetTerminal();
    wxFrame* frame = paintCountedFrame("nothing owed");
    ASSERT_GT(g_paints, 0) << "the frame was never painted";
    waitServingEvents(300000);

    auto* display = static_cast<Display*>(wxGetX11Display());
    ASSERT_NE(display, nullptr);
    host().remoteMode = 1;
    setServerDataWait([](int) {});
    constexpr int WAITS = 20;
    const unsigned long before = XNextRequest(display);
    for (int i = 0; i < WAITS; ++i)
        waitForClientEvents(1000);
    const unsigned long idle = XNextRequest(display) - before;
    // What is owed still goes out.
    g_paints = 0;
    frame->Refresh();
    waitForClientEvents(1000);
    const int painted = g_paints;
    host().remoteMode = 0;
    setServerDataWait(nullptr);
    frame->Destroy();
    waitForClientEvents(0);
    EXPECT_LT(idle, unsigned(WAITS / 4)) << "requests over " << WAITS << " waits";
    EXPECT_GT(painted, 0);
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
