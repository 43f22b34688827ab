// The start-up window and the status line end to end on a virtual display:
// the real zqserver with the real terminal library.
//
// The day's first start holds the start-up window; the next start the same
// day, with nothing to read, reaches the main window at once. While a
// program loops the status line shows RUN, after it fails ERROR and the
// error number, each field on the colours of the interpreter's attribute
// (screenshots compared with the library's own bar drawn here). A debugger
// of our own breaks into a running loop: the status line shows ATTN and the
// console takes commands again.
#include "e2e_support.h"
#include "harness_debugger.h"
#include "terminal_fixture.h"

#include <wx/image.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The start-up window is the smaller of the two windows of that title.
bool findWindow(bool mainWindow, Geometry& out)
{
    for (const Geometry& g : visibleWindows(TERMINAL_TITLE_PATTERN)) {
        const bool big = isMainFrame(g);
        if (big == mainWindow) {
            out = g;
            return true;
        }
    }
    return false;
}

class StatusEndToEnd : public EndToEndTest {
protected:
    StatusEndToEnd() : EndToEndTest("e2e-status") {}

    void startServer(const std::string& config)
    {
        configure(config);
        const std::string failed = launch(ZQ_BIN_DIR);
        ASSERT_TRUE(failed.empty()) << failed;
    }

    // The start-up window's buttons sit centred at its foot, OK left of the
    // middle.
    void clickOk(const Geometry& splash) { click(splash.x + splash.width / 2 - 45, splash.y + splash.height - 24); }

    void waitForMainWindow(std::chrono::milliseconds limit = 20s)
    {
        ASSERT_TRUE(waitFor([&] { return findWindow(true, m_frame); }, limit)) << "no main window\n" << log();
        settled();
    }

    // Starts the day's first session, answers its start-up window (splash)
    // with OK and waits for the main window.
    void openFirstSession(const std::string& config, Geometry& splash)
    {
        startFirstOfDay();
        startServer(config);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor([&] { return findWindow(false, splash); }, 30s)) << "no start-up window\n" << log();
        settled();
        clickOk(splash);
        waitForMainWindow();
    }

    // Starts a session as a user who already started today and waits for
    // the main window.
    void openSession(const std::string& config)
    {
        startServer(config);
        if (HasFatalFailure())
            return;
        const std::string failed = openFrame();
        ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
    }

    void typeAtFrame(const std::string& text)
    {
        pointAtFrame();
        typeLine(text);
    }

    void endSession()
    {
        typeAtFrame("SYSTEM");
        stop();
    }
};

// (Wait and OK themselves are the console tests' business.)
TEST_F(StatusEndToEnd, OnlyTheDaysFirstStartHoldsTheStartUpWindow)
{
    Geometry splash;
    openFirstSession("", splash);
    if (HasFatalFailure())
        return;
    endSession();

    // The same day again, nothing to read: the main window comes at once.
    const auto start = std::chrono::steady_clock::now();
    startServer("");
    if (HasFatalFailure())
        return;
    waitForMainWindow(15s);
    if (HasFatalFailure())
        return;
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 12) << "the second start waited";
    EXPECT_FALSE(findWindow(false, splash)) << "the start-up window stayed";
    endSession();
}

// The colour at the right end of field n, clear of its text and edge.
std::uint32_t fieldBackground(const wxImage& frame, const ReferenceBar& reference, int n)
{
    const wxRect r = reference.fields[std::size_t(n)];
    const int top = frame.GetHeight() - reference.picture.GetHeight();
    const unsigned char* p = frame.GetData() + 3 * ((top + r.y + r.height / 2) * frame.GetWidth() + r.GetRight() - 4);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

TEST_F(StatusEndToEnd, StatusLineShowsRunThenTheErrorInTheirColours)
{
    // The status line's entry: yellow on dark blue.
    openSession("SCREEN S=1E\n");
    if (HasFatalFailure())
        return;
    for (const char* line : {"10 FOR I=1 TO 60", "20 LET X=SLEEP(0.1)", "30 NEXT I", "40 LET Y=1/0", "RUN"})
        typeAtFrame(line);
    // The program runs for six seconds, then stops in error: each picture
    // is taken once the bar shows what is checked of it.
    const ReferenceBar atRun = referenceBar(m_frame, {{0, {"RUN", 0x1E}}});
    const ReferenceBar atError = referenceBar(m_frame, {{0, {"ERROR", 0x1E}}, {2, {"   6"}}, {3, {"00040:01"}}});
    ASSERT_TRUE(atError.picture.SaveFile(artifact("e2e_status_colours_reference.png"), wxBITMAP_TYPE_PNG));
    wxImage running;
    waitFor(
        [&] {
            running = grabScreen(m_frame);
            return sameField(running, atRun, 0);
        },
        20s, 200ms);
    ASSERT_TRUE(running.SaveFile(artifact("e2e_status_colours_running.png"), wxBITMAP_TYPE_PNG));
    wxImage failed;
    waitFor(
        [&] {
            failed = grabScreen(m_frame);
            return sameField(failed, atError, 0) && sameField(failed, atError, 2) && sameField(failed, atError, 3);
        },
        30s, 200ms);
    ASSERT_TRUE(failed.SaveFile(artifact("e2e_status_colours_error.png"), wxBITMAP_TYPE_PNG));

    EXPECT_TRUE(sameField(running, atRun, 0)) << "see e2e_status_colours_running.png";
    EXPECT_EQ(fieldBackground(running, atRun, 0), 0x000080u) << "see e2e_status_colours_running.png";
    EXPECT_TRUE(sameField(failed, atError, 0)) << "see e2e_status_colours_error.png";
    EXPECT_TRUE(sameField(failed, atError, 2)) << "see e2e_status_colours_error.png";
    EXPECT_TRUE(sameField(failed, atError, 3)) << "see e2e_status_colours_error.png";
    EXPECT_FALSE(sameField(failed, atRun, 0));
    // The program stopped in error: the session ends with the test.
    kill();
}

// FORCE_BREAK from a debugger attached with DEBUG CONNECT stops a program
// that does nothing but loop; ATTN shows on the status line (compared with
// the library's own bar) and a PRINT typed then is carried out.
TEST_F(StatusEndToEnd, DebuggerBreaksIntoARunningLoop)
{
    zqlang::TestDebugger debugger;
    openSession("");
    if (HasFatalFailure())
        return;
    typeAtFrame("DEBUG CONNECT 127.0.0.1:" + std::to_string(debugger.port()));
    ASSERT_TRUE(debugger.accept()) << "the interpreter did not connect\n" << log();
    for (const char* line : {"10 X = 1", "20 GOTO 20", "RUN"})
        typeAtFrame(line);
    const ReferenceBar atRun = referenceBar(m_frame, {{0, {"RUN"}}});
    ASSERT_TRUE(waitFor([&] { return sameField(grabScreen(m_frame), atRun, 0); }, 20s, 250ms))
        << "the loop did not start\n" << log();

    debugger.send(1); // FORCE_BREAK
    const zqlang::DebugFrame answer = debugger.nextOfType(101);
    EXPECT_EQ(answer.bytes, (std::vector<std::uint8_t>{0, 0, 0, 8, 0, 0, 0, 101}));
    const ReferenceBar atAttention = referenceBar(m_frame, {{0, {"ATTN"}}});
    ASSERT_TRUE(atAttention.picture.SaveFile(artifact("e2e_status_attn_reference.png"), wxBITMAP_TYPE_PNG));
    wxImage stopped;
    EXPECT_TRUE(waitFor(
        [&] {
            stopped = grabScreen(m_frame);
            return sameField(stopped, atAttention, 0);
        },
        20s, 250ms))
        << "no ATTN on the status line; see e2e_status_attn.png\n" << log();
    ASSERT_TRUE(stopped.SaveFile(artifact("e2e_status_attn.png"), wxBITMAP_TYPE_PNG));

    // Printed as two pieces, so that only the output reads AFTER.
    typeAtFrame("PRINT \"AF\"&\"TER\"");
    wxImage after;
    EXPECT_TRUE(waitFor(
        [&] {
            after = grabScreen(m_frame);
            return consoleShows(after, "AFTER");
        },
        20s, 500ms))
        << "the PRINT did not show; see e2e_status_attn_print.png\n" << log();
    after.SaveFile(artifact("e2e_status_attn_print.png"), wxBITMAP_TYPE_PNG);
    // The program waits to go on: the session ends with the test.
    kill();
}

} // namespace
} // namespace zq::testing
