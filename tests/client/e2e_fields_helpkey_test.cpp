// The help key (Ctrl+Y) at a field whose program has no handler of its own,
// with a help default configured, end to end on a virtual display under
// openbox: the real zqserver (or zqcombined, or zqclient logged in through
// zqlistener) with the real terminal library, keys from xdotool, the help
// file made with zqhelpc. The topic must show where the user looks (read
// from the screen's pixels where the console lies), take the keys typed
// while it is open, and give the field back its keys when it ends; every key
// typed reaches the viewer or the field once, typed at once or paced. In
// GUI mode and in text mode, at a field of the screen, of a bordered window
// and of the last row, and at a line typed on the console; after the viewer
// the console's cells are back, reached by the help key or by HELP$ in an
// ON HELP handler.
#include "e2e_fields_fixture.h"

#include "zqs/windows/initwx.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

// Lines of the help topics: what page 1 shows, what only page 2 shows.
constexpr const char* PAGE_ONE = "Receipts list each sale";
constexpr const char* PAGE_TWO = "Refunds need the number";
constexpr const char* CONSOLE_TITLE = "^Command Console$";

// The help source: RECEIPT of two pages (30 lines), zqhelpc's input.
std::string helpSource()
{
    std::string text = "@topic RECEIPT\n" + std::string(PAGE_ONE) + "\n";
    for (int i = 2; i < 30; ++i)
        text += "filler line " + std::to_string(i) + "\n";
    return text + PAGE_TWO + "\n";
}

// Whether the field sits in an opened bordered window (else on the screen).
using Param = std::tuple<bool /*gui*/, bool /*window*/>;

class HelpKeyEndToEnd : public SessionTest<Param> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zq::initGuiLibrary());
        SessionTest<Param>::SetUp();
    }
    bool gui() const { return std::get<0>(GetParam()); }
    bool inWindow() const { return std::get<1>(GetParam()); }
    std::string tag() const override
    {
        return std::string("e2e-helpkey-") + (gui() ? "gui" : "text") + (inWindow() ? "-window" : "");
    }

    // Makes the help file in the session's folder (where the interpreter
    // runs in every mode) and starts the program under the help default.
    void start(const std::string& topic, const std::string& program)
    {
        m_session->write("shophelp.txt", helpSource());
        const std::string made = run("'" + std::string(ZQ_BIN_DIR) + "/zqhelpc' '" +
                                     (m_session->dir() / "shophelp.txt").string() + "' '" +
                                     (m_session->dir() / "shophelp.qvh").string() + "' 2>&1");
        ASSERT_TRUE(m_session->exists("shophelp.qvh")) << made;
        const std::string open = inWindow() ? "5 OPEN #1: \"SROW=5,SCOL=10,ROWS=8,COLS=40,BORDER=S\", DISPLAY, OUTIN\n"
                                            : "";
        startProgram(gui() ? "GUI ON\n" : "",
                     "1 EXECUTE \"CONFIG HELPDFLT " + topic + ",shophelp\"\n" + open + "10 DIM A$*8\n" + program);
    }
    // The field's INPUT FIELDS: row 3 of the screen or of the window.
    std::string input() const
    {
        return inWindow() ? "INPUT #1, FIELDS \"3,20,C 8\": A$" : "INPUT FIELDS \"3,30,C 8\": A$";
    }

    // Blanks the field: INPUT FIELDS starts from what the screen shows.
    std::string blank() const
    {
        return inWindow() ? "#1, FIELDS \"3,20,C 8\": \"\"" : "FIELDS \"3,30,C 8\": \"\"";
    }

    // The keyboard to the session's front frame.
    void focusFrame() const
    {
        m_session->pointAtFrame();
        e2e::settled();
    }

    // What the user sees where the console lies (the frame's place when the
    // console is not mapped): the text drawn there, read from the screen.
    bool screenShows(const std::string& text) const
    {
        const std::vector<e2e::Geometry> consoles = e2e::visibleWindowsOf(m_session->server(), CONSOLE_TITLE);
        const e2e::Geometry where = consoles.empty() ? m_session->frame() : consoles.front();
        const wxImage shot = e2e::grabScreen(where);
        return shot.IsOk() && e2e::consoleShows(shot, text);
    }
    bool showsWithin(const std::string& text, std::chrono::milliseconds limit) const
    {
        return e2e::waitFor([&] { return screenShows(text); }, limit, 300ms);
    }
    void saveScreen(const std::string& name) const
    {
        const std::vector<e2e::Geometry> consoles = e2e::visibleWindowsOf(m_session->server(), CONSOLE_TITLE);
        const wxImage shot = e2e::grabScreen(consoles.empty() ? m_session->frame() : consoles.front());
        if (shot.IsOk())
            e2e::savePng(shot, tag() + "-" + name + ".png");
    }
};

// The ink alone, without the blank rows and columns around it (the status
// line's field borders lie closer to the letters than a label's margins).
e2e::LabelInk inkOnly(const e2e::LabelInk& ink)
{
    int left = ink.width, top = ink.height, right = -1, bottom = -1;
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x)
            if (ink.mask[std::size_t(y * ink.width + x)]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    e2e::LabelInk cut;
    if (right < 0)
        return cut;
    cut.width = right - left + 1;
    cut.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            cut.mask.push_back(ink.mask[std::size_t(y * ink.width + x)]);
    return cut;
}

// A program that asks for the blanked field round after round and writes
// what each input gave (the field's text and FKEY).
std::string rounds(int n, const std::string& input, const std::string& clear)
{
    return "100 FOR I = 1 TO " + std::to_string(n) + "\n"
           "110 PRINT " + clear + "\n" +
           marker(120, "field") + "130 " + input + "\n"
           "140 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "150 PRINT #8: RTRM$(A$) & \" \" & STR$(FKEY)\n"
           "160 CLOSE #8\n"
           "170 NEXT I\n" +
           marker(180, "done") + "190 SYSTEM\n";
}

// Paced: Ctrl+Y shows the topic in front, Page Down its second page, Esc
// ends it, and the field takes the keys typed after. Then the same keys at
// once, and sequences that count the keys: those typed while the viewer is
// open are its own (Enter there does not end the field), those after Esc
// the field's, none lost or doubled.
TEST_P(HelpKeyEndToEnd, TheTopicShowsInFrontAndTheFieldGetsTheKeysAfter)
{
    struct Round {
        const char* keys;
        const char* result;
    };
    const Round atOnce[] = {
        {"ctrl+y Escape a b Return", "ab 0"},
        {"ctrl+y Return Return Next Escape a b Return", "ab 0"},
        {"a ctrl+y Escape b Return", "ab 0"},
        {"ctrl+y Escape Escape", " 99"},
    };
    const int repeats = 2;
    const int paced = 2;
    start("RECEIPT", rounds(paced + repeats * int(std::size(atOnce)), input(), blank()));
    if (HasFatalFailure())
        return;
    auto nextRound = [&] {
        ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "field");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
    };
    auto result = [&] {
        EXPECT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
            << "the input did not end\n" << m_session->log();
        return m_session->firstLineOf("result.txt");
    };
    for (int k = 0; k < paced; ++k) {
        SCOPED_TRACE("paced round " + std::to_string(k + 1));
        nextRound();
        if (HasFatalFailure())
            return;
        m_session->keys("ctrl+y");
        EXPECT_TRUE(showsWithin(PAGE_ONE, 20s)) << "the topic is not on the screen";
        m_session->keys("Next");
        EXPECT_TRUE(showsWithin(PAGE_TWO, 20s)) << "Page Down did not reach the viewer";
        if (HasFailure())
            saveScreen("viewer");
        m_session->keys("Escape");
        EXPECT_TRUE(e2e::waitFor([&] { return !screenShows(PAGE_TWO); }, 20s, 300ms)) << "the viewer did not end";
        e2e::settled();
        m_session->keys("a b Return");
        EXPECT_EQ(result(), "ab 0");
    }
    for (int k = 0; k < repeats; ++k)
        for (const Round& r : atOnce) {
            SCOPED_TRACE(std::string(r.keys) + " at once");
            nextRound();
            if (HasFatalFailure())
                return;
            run("xdotool key --delay 0 " + std::string(r.keys));
            EXPECT_EQ(result(), r.result);
        }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
}

// A default topic the help file lacks: nothing opens, the error's number
// shows on the frame's status line, and the field keeps its text and the keys typed
// after, at once and paced.
TEST_P(HelpKeyEndToEnd, AMissingTopicShowsItsErrorAndTheFieldKeepsTheKeys)
{
    const std::string error = "Help Error 4273";
    // The status line draws in the toolkit's face, as a label does (drawn
    // here before the session's frames can cover it).
    const e2e::LabelInk ink = inkOnly(e2e::labelInk(error));
    ASSERT_FALSE(ink.mask.empty());
    start("NOSUCH", rounds(2, input(), blank()));
    if (HasFatalFailure())
        return;
    auto frameShows = [&] { return e2e::showsInk(e2e::grabScreen(m_session->frame()), ink); };
    for (bool atOnce : {false, true}) {
        SCOPED_TRACE(atOnce ? "at once" : "paced");
        ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "field");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        if (atOnce) {
            run("xdotool key --delay 0 a ctrl+y b Return");
        } else {
            m_session->keys("a ctrl+y");
            EXPECT_TRUE(e2e::waitFor(frameShows, 20s, 300ms)) << "the error is not on the screen " << ink.width << "x" << ink.height;
            if (HasFailure())
                e2e::savePng(e2e::grabScreen(m_session->frame()), tag() + "-missing.png");
            m_session->keys("b Return");
        }
        ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
            << "the input did not end\n" << m_session->log();
        EXPECT_EQ(m_session->firstLineOf("result.txt"), "ab 0");
    }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
}

// The help key at a line input in a text box (LINPUT in the bordered window
// in GUI mode) goes the same way: the topic in front with the keys, the
// line's after it, its text kept. (A line typed on the console itself
// shares the console with the viewer: the test after it.)
TEST_P(HelpKeyEndToEnd, TheHelpKeyAtALineInputInABox)
{
    if (!inWindow())
        GTEST_SKIP() << "a line in a text box of a window only";
    const std::string linput = "LINPUT #1: A$";
    start("RECEIPT", "100 FOR I = 1 TO 3\n" + marker(110, "field") + "120 " + linput + "\n"
                     "130 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
                     "140 PRINT #8: RTRM$(A$)\n"
                     "150 CLOSE #8\n"
                     "160 NEXT I\n" + marker(170, "done") + "180 SYSTEM\n");
    if (HasFatalFailure())
        return;
    for (int k = 0; k < 3; ++k) {
        const bool atOnce = k > 0;
        SCOPED_TRACE(atOnce ? "at once" : "paced");
        ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "field");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        if (atOnce) {
            run("xdotool key --delay 0 a ctrl+y Return Next Escape b Return");
        } else {
            m_session->keys("a ctrl+y");
            EXPECT_TRUE(showsWithin(PAGE_ONE, 20s)) << "the topic is not on the screen";
            if (HasFailure())
                saveScreen("line-viewer");
            m_session->keys("Escape");
            e2e::settled();
            m_session->keys("b Return");
        }
        ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
            << "the input did not end\n" << m_session->log();
        EXPECT_EQ(m_session->firstLineOf("result.txt"), "ab");
    }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
}

// A line typed on the console itself (LINPUT without a window of its own):
// the viewer takes the console, and after Esc the console is as it was,
// the program's earlier text, the line's prompt row and the characters
// typed so far, and the line goes on at its cursor: "kiw", the help key,
// Esc, "i" and Enter give "kiwi". Paced (the console read back from the
// screen before and after) and typed at once.
TEST_P(HelpKeyEndToEnd, TheHelpKeyAtALineOnTheConsole)
{
    if (inWindow())
        GTEST_SKIP() << "a line on the console only";
    constexpr const char* EARLIER = "Till 4 open";
    const int atOnce = 3;
    start("RECEIPT", "20 PRINT \"" + std::string(EARLIER) + "\"\n"
                     "30 DIM L$*20\n"
                     "100 FOR I = 1 TO " + std::to_string(1 + atOnce) + "\n" + marker(110, "field") +
                     "120 LINPUT L$\n"
                     "130 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
                     "140 PRINT #8: RTRM$(L$)\n"
                     "150 CLOSE #8\n"
                     "160 NEXT I\n" + marker(170, "done") + "180 SYSTEM\n");
    if (HasFatalFailure())
        return;
    int whole = 0;
    for (int k = 0; k < 1 + atOnce; ++k) {
        const bool paced = k == 0;
        SCOPED_TRACE(paced ? "paced" : "at once");
        ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "field");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        if (paced) {
            m_session->keys("k i w");
            EXPECT_TRUE(showsWithin("kiw", 20s)) << "the typed text is not on the console";
            m_session->keys("ctrl+y");
            EXPECT_TRUE(showsWithin(PAGE_ONE, 20s)) << "the topic is not on the console";
            m_session->keys("Escape");
            EXPECT_TRUE(e2e::waitFor([&] { return !screenShows(PAGE_ONE); }, 20s, 300ms)) << "the viewer did not end";
            EXPECT_TRUE(showsWithin(EARLIER, 20s)) << "the program's earlier text is gone";
            EXPECT_TRUE(showsWithin("kiw", 20s)) << "the characters typed so far are gone";
            if (HasFailure())
                saveScreen("console-after");
            m_session->keys("i Return");
        } else {
            run("xdotool key --delay 0 k i w ctrl+y Next Return Escape i Return");
        }
        ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
            << "the input did not end\n" << m_session->log();
        const std::string got = m_session->firstLineOf("result.txt");
        EXPECT_EQ(got, "kiwi");
        whole += got == "kiwi";
    }
    EXPECT_EQ(whole, 1 + atOnce) << "rounds whole of " << 1 + atOnce;
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
}

// However the viewer comes up at a field, the help key with the system's
// default or HELP$ in the program's own ON HELP handler, the console's
// text is back after it (text mode), and the field has the keys.
TEST_P(HelpKeyEndToEnd, TheConsoleIsAsItWasAfterTheViewer)
{
    if (inWindow())
        GTEST_SKIP() << "the screen's field is enough";
    constexpr const char* LABEL = "Till 4 open";
    struct Way {
        const char* name;
        const char* lines; // set-up before the rounds, handler after them
    };
    const Way ways[] = {
        {"help key", ""},
        {"HELP$ in an ON HELP handler",
         "50 ON HELP GOTO 900\n"
         "900 X$ = HELP$(\"RECEIPT,shophelp\")\n"
         "910 RETRY\n"},
    };
    // Paced, then at once; a last round without help keeps the program
    // at a field while the console is looked at after the one before.
    const int atOnce = 2;
    const int total = 1 + atOnce + 1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        m_session.reset();
        m_session = std::make_unique<Session>(tag() + "-" + std::to_string(&way - ways));
        start("RECEIPT", std::string("20 PRINT FIELDS \"1,1,C 11\": \"") + LABEL + "\"\n30 DIM X$*40\n" + way.lines +
                             rounds(total, input(), blank()));
        if (HasFatalFailure())
            return;
        // As it was: the program's text back in text mode. (In GUI mode the
        // console the viewer showed stays up behind the program's window:
        // there the rounds count the keys alone.)
        auto asItWas = [&] { return gui() || showsWithin(LABEL, 20s); };
        int whole = 0;
        for (int k = 0; k < total; ++k) {
            const bool paced = k == 0;
            const bool last = k == total - 1;
            SCOPED_TRACE(paced ? "paced" : last ? "last, no help" : "at once");
            ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
            std::filesystem::remove(m_session->dir() / "field");
            std::filesystem::remove(m_session->dir() / "result.txt");
            focusFrame();
            bool kept = true;
            if (paced) {
                m_session->keys("ctrl+y");
                EXPECT_TRUE(showsWithin(PAGE_ONE, 20s)) << "the topic is not on the screen";
                m_session->keys("Escape");
                EXPECT_TRUE(e2e::waitFor([&] { return !screenShows(PAGE_ONE); }, 20s, 300ms))
                    << "the viewer did not end";
                kept = asItWas();
                EXPECT_TRUE(kept) << "the console is not as it was after the viewer";
                if (HasFailure())
                    saveScreen("after-" + std::to_string(&way - ways));
                e2e::settled();
                m_session->keys("a b Return");
            } else {
                run("xdotool key --delay 0 " + std::string(last ? "" : "ctrl+y Next Escape ") + "a b Return");
            }
            ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
                << "the input did not end\n" << m_session->log();
            const std::string got = m_session->firstLineOf("result.txt");
            EXPECT_EQ(got, "ab 0");
            if (!paced && !last) {
                kept = asItWas();
                EXPECT_TRUE(kept) << "the console is not as it was after the keys typed at once";
            }
            whole += got == "ab 0" && kept;
        }
        EXPECT_EQ(whole, total) << "rounds whole of " << total;
        ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    }
}

// A field on the screen's last row, where the viewer reads its own lines:
// after Esc the field is there with its text and takes the keys at its
// cursor ("a", the help key, Esc, "b" and Enter give "ab"), paced and at
// once. In text mode the field lies on the console's cells.
TEST_P(HelpKeyEndToEnd, TheHelpKeyAtAFieldOnTheLastRow)
{
    if (inWindow())
        GTEST_SKIP() << "the screen's last row only";
    const std::string field = "24,30,C 8";
    start("RECEIPT", rounds(3, "INPUT FIELDS \"" + field + "\": A$", "FIELDS \"" + field + "\": \"\""));
    if (HasFatalFailure())
        return;
    int whole = 0;
    for (int k = 0; k < 3; ++k) {
        const bool paced = k == 0;
        SCOPED_TRACE(paced ? "paced" : "at once");
        ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "field");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        if (paced) {
            m_session->keys("a ctrl+y");
            EXPECT_TRUE(showsWithin(PAGE_ONE, 20s)) << "the topic is not on the screen";
            m_session->keys("Escape");
            EXPECT_TRUE(e2e::waitFor([&] { return !screenShows(PAGE_ONE); }, 20s, 300ms)) << "the viewer did not end";
            e2e::settled();
            m_session->keys("b Return");
        } else {
            run("xdotool key --delay 0 a ctrl+y Next Escape b Return");
        }
        ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
            << "the input did not end\n" << m_session->log();
        const std::string got = m_session->firstLineOf("result.txt");
        EXPECT_EQ(got, "ab 0");
        whole += got == "ab 0";
    }
    EXPECT_EQ(whole, 3) << "rounds whole of 3";
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
}

INSTANTIATE_TEST_SUITE_P(Modes, HelpKeyEndToEnd,
                         ::testing::Values(Param{true, false}, Param{true, true}, Param{false, false}),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(std::get<0>(info.param) ? "Gui" : "Text") +
                                    (std::get<1>(info.param) ? "InWindow" : "");
                         });

} // namespace
} // namespace zq::testing
