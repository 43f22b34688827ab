// The frames of a GUI-mode session end to end on a virtual display: under
// the window manager scripts/xvfb-test.sh starts (openbox), under one that
// is slow to map windows (stopped while each window is asked for), and,
// in a test entry of its own (ZQ_XVFB_WM=none), without one: the real
// zqserver with the real terminal library, keys typed with xdotool and
// nothing clicked where keys are expected.
// - The first line typed at the first start shows on the console as it is
//   typed and reaches it.
// - After a GUI-mode program that ended by END, by an error or by the
//   attention key, the console shows the program's plain PRINT, takes
//   typed lines and shows them; the next program's form takes the keys.
// - A program's plain PRINT shows on the console while the program runs,
//   before and after a GUI-mode program.
// - A field in a bordered window takes the keys; a line typed in it shows
//   there.
// - The console, the date picker, a message box and a menu's drop-down are
//   painted, with their text, within a second of being mapped, without
//   being moved.
// Pictures under the build's test-artifacts/client.
#include "e2e_support.h"
#include "terminal_fixture.h"

#include <wx/colour.h>
#include <wx/image.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

const std::string CONSOLE_TITLE = "^Command Console$";

// The desktop a session runs on.
enum class Desktop { Plain, Managed, SlowManager };

const char* desktopName(Desktop d)
{
    return d == Desktop::Plain ? "plain" : d == Desktop::Managed ? "wm" : "slowwm";
}

// How long a slow window manager leaves a window asked for unmapped.
constexpr auto SLOW_MAP = 1500ms;
class FramesEndToEnd : public EndToEndTest, public ::testing::WithParamInterface<Desktop> {
protected:
    FramesEndToEnd() : EndToEndTest(std::string("e2e-frames-") + desktopName(GetParam())) {}

    void SetUp() override
    {
        EndToEndTest::SetUp();
        if (IsSkipped())
            return;
        // Each desktop has a test entry of its own (ZQ_XVFB_WM).
        if (windowManagerRuns() != (GetParam() != Desktop::Plain))
            GTEST_SKIP() << (GetParam() == Desktop::Plain ? "a window manager runs" : "no window manager runs");
    }

    // Does what asks for a window; a slow window manager maps it only a
    // while later.
    template <class Action>
    void askForWindow(Action action)
    {
        if (GetParam() != Desktop::SlowManager) {
            action();
            return;
        }
        PausedWindowManager paused;
        action();
        // Nothing more happens while the manager is paused: a slow map's time.
        std::this_thread::sleep_for(SLOW_MAP);
    }

    // Starts the session in GUI mode; the first line (the procedure's name)
    // is typed without a click: it shows on the console as it is typed and
    // reaches the console.
    void startGui(const std::string& program)
    {
        configure("GUI ON\n");
        write("prog.txt", program);
        write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
        ASSERT_TRUE(launch(ZQ_BIN_DIR).empty());
        ASSERT_TRUE(openFrame().empty()) << log();
        ASSERT_TRUE(waitFor([&] { return console(m_console); }, 20s)) << "no console at READY\n" << log();
        activate(CONSOLE_TITLE);
        e2e::settled();
        const wxImage before = grabScreen(m_console);
        run("xdotool type --delay 40 'PROC run.prc'");
        e2e::settled();
        const wxImage typing = grabScreen(m_console);
        typing.SaveFile(artifact(shotName("typing")), wxBITMAP_TYPE_PNG);
        EXPECT_GT(changedBelow(before, typing, m_console.height / 2), 100)
            << "the line being typed is not on the console; see " << shotName("typing");
        run("xdotool key Return");
    }

    bool console(Geometry& out)
    {
        const auto found = visibleWindowsOf(server(), CONSOLE_TITLE);
        if (found.empty())
            return false;
        out = found.front();
        return true;
    }

    // Waits for a window of the session with the title other than the
    // frames it had, and takes its picture at once.
    bool newWindow(const std::string& title, std::size_t before, Geometry& where, wxImage& picture)
    {
        const bool found = waitFor(
            [&] {
                const auto all = visibleWindowsOf(server(), title);
                if (all.size() <= before)
                    return false;
                for (const Geometry& g : all)
                    if (!isMainFrame(g) || g.width < 600) {
                        where = g;
                        return true;
                    }
                where = all.back();
                return true;
            },
            15s, 20ms);
        if (found)
            picture = paintedPicture(where);
        return found;
    }

    std::string shotName(const std::string& what) const
    {
        return "e2e_frames_" + what + "_" + desktopName(GetParam()) + ".png";
    }

    Geometry m_console;
};

// A GUI-mode program ends three ways; each time the console comes back with
// the program's output, its prompt and the keys.
TEST_P(FramesEndToEnd, TheConsoleComesBackAfterAGuiProgram)
{
    startGui("10 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTPUT\n"
             "20 PRINT RPT$(\"#\", 60)\n" +
             marker(30, "form") +
             "40 INPUT FIELDS \"5,10,C 10\": A$\n"
             "50 IF RTRM$(A$) = \"err\" THEN LET X = 1 / 0\n"
             "60 END\n");
    if (HasFatalFailure())
        return;
    struct Ending {
        const char* name;
        std::function<void()> keys;
    };
    const std::vector<Ending> endings = {
        {"end", [&] { type("abc"); keys("Return"); }},
        {"error", [&] { type("err"); keys("Return"); }},
        {"attention", [&] { keys("ctrl+a"); }},
    };
    for (std::size_t i = 0; i < endings.size(); ++i) {
        SCOPED_TRACE(endings[i].name);
        if (i > 0) {
            // The program left by the error or the attention key waits:
            // the next run starts it over.
            typeLine("END");
            e2e::settled();
            typeLine("RUN");
        }
        ASSERT_TRUE(reached("form")) << log();
        fs::remove(dir() / "form");
        // The form's field takes the keys: nothing is clicked.
        askForWindow(endings[i].keys);
        ASSERT_TRUE(waitFor([&] { return console(m_console); }, 15s, 20ms)) << "no console after the program\n"
                                                                          << log();
        const wxImage after = paintedPicture(m_console);
        after.SaveFile(artifact(shotName(std::string("console_") + endings[i].name)), wxBITMAP_TYPE_PNG);
        EXPECT_LT(blackShare(after), 0.2) << "the console is black";
        EXPECT_TRUE(hasLongInkRow(after, 0.4)) << "the program's PRINT is not on the console";
        // Typed at once, without a click: the line shows on the console.
        activate(CONSOLE_TITLE);
        typeLine("PRINT 4242");
        e2e::settled();
        const wxImage typed = grabScreen(m_console);
        EXPECT_GT(changedBelow(after, typed, m_console.height / 2), 100)
            << "the typed line did not show; see " << shotName(std::string("console_") + endings[i].name);
    }
    typeLine("SYSTEM");
}

// A program's plain PRINT shows on the console while the program still
// runs (it waits without asking for input): before any GUI-mode program,
// and after one left by Esc.
TEST_P(FramesEndToEnd, TheConsoleShowsAProgramsPrintWhileItRuns)
{
    const std::string printing = "10 PRINT RPT$(\"=\", 60)\n" + marker(20, "printed") +
                                 "30 FOR I = 1 TO 600\n"
                                 "40 IF EXISTS(\"go\") THEN GOTO 70\n"
                                 "50 LET X = SLEEP(0.1)\n"
                                 "60 NEXT I\n" +
                                 marker(70, "ended") + "80 END\n";
    write("gui.txt", "10 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + marker(20, "form") +
                         "30 INPUT FIELDS \"5,10,C 10\": A$\n"
                         "40 END\n");
    write("gui.prc", "LOAD gui.txt SOURCE\nRUN\n");
    // The program has printed; its line shows while it waits for the test.
    auto printsWhileRunning = [&](const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(reached("printed", 0ms)) << log();
        fs::remove(dir() / "printed");
        const bool shown = waitFor([&] { return console(m_console); }, 10s, 20ms);
        wxImage running;
        if (shown)
            waitFor(
                [&] {
                    running = grabScreen(m_console);
                    return hasLongInkRow(running, 0.4);
                },
                5s, 50ms);
        const std::string name = shotName("console_running_" + when);
        running.SaveFile(artifact(name), wxBITMAP_TYPE_PNG);
        write("go", "");
        ASSERT_TRUE(shown) << "the console is hidden while the program runs\n" << log();
        EXPECT_LT(blackShare(running), 0.2) << "the console is black; see " << name;
        EXPECT_TRUE(hasLongInkRow(running, 0.4)) << "the running program's PRINT is not on the console; see " << name;
        // The console stays while the program ends: READY follows.
        ASSERT_TRUE(reached("ended")) << log();
        fs::remove(dir() / "ended");
        fs::remove(dir() / "go");
    };
    startGui(printing);
    if (HasFatalFailure())
        return;
    printsWhileRunning("first");
    if (HasFatalFailure())
        return;
    activate(CONSOLE_TITLE);
    typeLine("PROC gui.prc");
    ASSERT_TRUE(reached("form")) << log();
    askForWindow([&] { keys("Escape"); });
    ASSERT_TRUE(waitFor([&] { return console(m_console); }, 15s, 20ms)) << "no console after the program\n" << log();
    activate(CONSOLE_TITLE);
    typeLine("PROC run.prc");
    printsWhileRunning("after_gui");
    typeLine("SYSTEM");
}

// At READY of a GUI-mode session the console has the keys, even when the
// window manager activates the main frame late (it maps frames in its own
// time): the console comes back to the front and a line typed without a
// click reaches it.
TEST_P(FramesEndToEnd, TheConsoleKeepsTheKeysAtReadyWhenTheMainFrameIsActivated)
{
    if (GetParam() == Desktop::Plain)
        GTEST_SKIP() << "without a window manager nothing activates a frame";
    configure("GUI ON\n");
    ASSERT_TRUE(launch(ZQ_BIN_DIR).empty());
    ASSERT_TRUE(openFrame().empty()) << log();
    ASSERT_TRUE(waitFor([&] { return console(m_console); }, 20s)) << "no console at READY\n" << log();
    e2e::settled();
    const std::string mainFrame =
        firstLine(findWindows(TERMINAL_TITLE_PATTERN, server()));
    ASSERT_FALSE(mainFrame.empty()) << "no main frame";
    const auto activeTitle = [] { return firstLine(run("xdotool getactivewindow getwindowname 2>/dev/null")); };
    // The window manager's own late activation of the main frame may have
    // used this line's one give-back already: a line typed and shown starts
    // the next line input, whose give-back the activation below plays.
    ASSERT_TRUE(waitFor([&] { return activeTitle() == "Command Console"; }, 15s))
        << "the active window is \"" << activeTitle() << "\"";
    const wxImage settled = grabScreen(m_console);
    typeLine("PRINT 2121");
    ASSERT_TRUE(waitFor([&] { return changedBelow(settled, grabScreen(m_console), m_console.height / 2) > 100; },
                        10s, 250ms))
        << "the first typed line did not reach the console\n" << log();
    askForWindow([&] { run("xdotool windowactivate " + mainFrame + " 2>/dev/null"); });
    EXPECT_TRUE(waitFor([&] { return activeTitle() == "Command Console"; }, 15s))
        << "the active window is \"" << activeTitle() << "\"";
    const wxImage before = grabScreen(m_console);
    typeLine("PRINT 4343");
    wxImage typed;
    const bool shown = waitFor(
        [&] {
            typed = grabScreen(m_console);
            return changedBelow(before, typed, m_console.height / 2) > 100;
        },
        10s, 250ms);
    typed.SaveFile(artifact(shotName("console_keys_at_ready")), wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(shown) << "the typed line did not reach the console; see " << shotName("console_keys_at_ready");
    activate(CONSOLE_TITLE);
    typeLine("SYSTEM");
}

// Dialogs and a drop-down, looked at as soon as they appear; and a field
// in a bordered window that takes the keys.
TEST_P(FramesEndToEnd, DialogsPaintAtOnceAndFieldsTakeTheKeys)
{
    startGui("10 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
             "20 DIM B$*10, L$*20\n"
             "60 LET D = DAYS(20270102, \"CCYYMMDD\")\n" +
             marker(70, "date") +
             "80 RINPUT FIELDS \"5,10,DATE(mm/dd/ccyy)\": D\n" + marker(90, "message") +
             "100 LET X = MSGBOX(\"Stock is low\", \"Orders\", \"OK\", \"INF\")\n" + marker(110, "menu") +
             "120 LET K$ = KSTAT$(1)\n"
             "140 OPEN #5: \"SROW=8,SCOL=10,EROW=14,ECOL=50,BORDER=S,CAPTION=Box\", DISPLAY, OUTIN\n" +
             marker(150, "box") +
             "160 INPUT #5, FIELDS \"2,2,C 10\": B$\n" +
             marker(162, "line") +
             "165 LINPUT #5: L$\n"
             "170 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
             "180 PRINT #8: B$ & \"/\" & DATE$(D, \"CCYYMMDD\") & \"/\" & L$\n"
             "190 CLOSE #8\n"
             "200 END\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("date", 1s)) << "the first line typed was lost\n" << log();

    // The date picker: Alt+Down in the date field.
    const std::size_t frames = visibleWindowsOf(server(), TERMINAL_TITLE_PATTERN).size();
    askForWindow([&] { keys("alt+Down"); });
    Geometry picker;
    wxImage shot;
    ASSERT_TRUE(newWindow(TERMINAL_TITLE_PATTERN, frames, picker, shot)) << "no date picker\n" << log();
    shot.SaveFile(artifact(shotName("picker")), wxBITMAP_TYPE_PNG);
    EXPECT_LT(blackShare(shot), 0.25) << "the date picker is black; see " << shotName("picker");
    EXPECT_GT(inkShare(shot), 0.005) << "the date picker shows no text; see " << shotName("picker");
    e2e::settled();
    keys("Escape");
    e2e::settled();
    askForWindow([&] { keys("Return"); });

    // A message box.
    ASSERT_TRUE(reached("message", 200ms)) << log();
    Geometry box;
    ASSERT_TRUE(newWindow("^Orders$", 0, box, shot)) << "no message box\n" << log();
    shot.SaveFile(artifact(shotName("message")), wxBITMAP_TYPE_PNG);
    EXPECT_LT(blackShare(shot), 0.25) << "the message box is black; see " << shotName("message");
    EXPECT_GT(inkShare(shot), 0.002) << "the message box shows no text; see " << shotName("message");
    e2e::settled();
    keys("Return");

    // The drop-down of the frame's first menu (clicked), from the first
    // change on; Esc closes it and the program's key wait takes Enter.
    ASSERT_TRUE(reached("menu")) << log();
    Geometry frame;
    for (const Geometry& g : visibleWindowsOf(server(), TERMINAL_TITLE_PATTERN))
        if (isMainFrame(g))
            frame = g;
    ASSERT_GT(frame.width, 0);
    const Geometry below{frame.x, frame.y, 220, 120};
    const wxImage closed = grabScreen(below);
    click(frame.x + 30, frame.y + 12);
    wxImage open;
    ASSERT_TRUE(waitFor(
        [&] {
            open = grabScreen(below);
            return differingPixels(closed, open) > 200;
        },
        10s, 20ms))
        << "no drop-down\n" << log();
    open.SaveFile(artifact(shotName("menu")), wxBITMAP_TYPE_PNG);
    EXPECT_LT(blackShare(open), 0.25) << "the drop-down is black; see " << shotName("menu");
    e2e::settled();
    keys("Escape");
    e2e::settled();
    pointAt(frame);
    keys("Return");

    // The bordered window's field takes the keys as they come, and so does
    // a line typed in that window, shown in it as it is typed.
    ASSERT_TRUE(reached("box")) << log();
    type("xyz");
    keys("Return");
    ASSERT_TRUE(reached("line")) << log();
    const wxImage waiting = grabScreen(frame);
    type("line");
    e2e::settled();
    const wxImage typing = grabScreen(frame);
    typing.SaveFile(artifact(shotName("window_line")), wxBITMAP_TYPE_PNG);
    EXPECT_GT(differingPixels(waiting, typing), 50) << "the line typed in the window does not show; see "
                                                    << shotName("window_line");
    keys("Return");
    ASSERT_TRUE(reached("result.txt", 300ms)) << log();
    EXPECT_EQ(firstLine(read("result.txt")), "xyz       /20270102/line");
    ASSERT_TRUE(waitFor([&] { return console(m_console); }, 15s));
    typeLine("SYSTEM");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, FramesEndToEnd,
                         ::testing::Values(Desktop::Plain, Desktop::Managed, Desktop::SlowManager),
                         [](const auto& info) {
                             return info.param == Desktop::Plain     ? "NoWindowManager"
                                    : info.param == Desktop::Managed ? "WindowManager"
                                                                     : "SlowWindowManager";
                         });

} // namespace
} // namespace zq::testing
