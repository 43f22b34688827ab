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
// the console is as it was (its cells back, hidden again in GUI mode when
// it was hidden), reached by the help key or by HELP$ in an ON HELP
// handler; at a combo's open list, a list and a grid.
#include "e2e_fields_fixture.h"
#include "screen_grab.h"

#include "zqs/windows/initwx.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
// default or HELP$ in the program's own ON HELP handler, the console is as
// it was after it: hidden again in GUI mode (display mode 2, where the
// program showed nothing on it), its text back in text mode; and the field
// has every key typed after Esc, paced and typed at once. Counted: keys
// typed after Esc against keys the field got, rounds whose console was as
// it was.
TEST_P(HelpKeyEndToEnd, TheConsoleIsAsItWasAfterTheViewer)
{
    if (inWindow())
        GTEST_SKIP() << "the screen's field is enough";
    constexpr const char* LABEL = "Till 4 open";
    constexpr const char* TYPED = "abcd";
    constexpr const char* KEYS_AFTER = "a b c d Return";  // after Esc: TYPED, then Enter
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
    // At once the keys after Esc race the console's going in GUI mode.
    const int atOnce = gui() ? 6 : 2;
    const int total = 1 + atOnce + 1;
    int keysTyped = 0, keysGot = 0, asBefore = 0, looked = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        m_session.reset();
        m_session = std::make_unique<Session>(tag() + "-" + std::to_string(&way - ways));
        start("RECEIPT", std::string("20 PRINT FIELDS \"1,1,C 11\": \"") + LABEL + "\"\n30 DIM X$*40\n" + way.lines +
                             rounds(total, input(), blank()));
        if (HasFatalFailure())
            return;
        auto consoleMapped = [&] { return !e2e::visibleWindowsOf(m_session->server(), CONSOLE_TITLE).empty(); };
        // As it was: hidden in GUI mode, the program's text in text mode.
        auto asItWas = [&] {
            return gui() ? e2e::waitFor([&] { return !consoleMapped(); }, 20s, 300ms) : showsWithin(LABEL, 20s);
        };
        for (int k = 0; k < total; ++k) {
            const bool paced = k == 0;
            const bool last = k == total - 1;
            SCOPED_TRACE(paced ? "paced" : last ? "last, no help" : "at once " + std::to_string(k));
            ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
            std::filesystem::remove(m_session->dir() / "field");
            std::filesystem::remove(m_session->dir() / "result.txt");
            focusFrame();
            bool kept = true;
            if (paced) {
                if (gui()) {
                    EXPECT_FALSE(consoleMapped()) << "the console shows before the viewer";
                }
                m_session->keys("ctrl+y");
                EXPECT_TRUE(showsWithin(PAGE_ONE, 20s)) << "the topic is not on the screen";
                m_session->keys("Escape");
                EXPECT_TRUE(e2e::waitFor([&] { return !screenShows(PAGE_ONE); }, 20s, 300ms))
                    << "the viewer did not end";
                kept = asItWas();
                EXPECT_TRUE(kept) << "the console is not as it was after the viewer";
                if (HasFailure())
                    saveScreen("after-" + std::to_string(&way - ways));
                m_session->keys(KEYS_AFTER);
            } else {
                run("xdotool key --delay 0 " + std::string(last ? "" : "ctrl+y Next Escape ") + KEYS_AFTER);
            }
            ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
                << "the input did not end\n" << m_session->log();
            const std::string got = m_session->firstLineOf("result.txt");
            EXPECT_EQ(got, std::string(TYPED) + " 0");
            if (!paced && !last) {
                kept = asItWas();
                EXPECT_TRUE(kept) << "the console is not as it was after the keys typed at once";
            }
            if (!last) {
                keysTyped += int(std::strlen(TYPED));
                keysGot += int(std::min(got.find(' '), got.size()));
                asBefore += kept;
                ++looked;
            }
        }
        ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    }
    EXPECT_EQ(keysGot, keysTyped) << "keys the field got of keys typed after Esc";
    EXPECT_EQ(asBefore, looked) << "rounds whose console was as before the viewer";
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

// The help key at a combo whose list is open (Alt+Down), at a list and at
// a grid, by Ctrl+Y and by a right-click: the topic shows in front (the
// open list closes for it), and after Esc the input goes on at the control,
// where Enter ends it with FKEY 0. Paced, and with Ctrl+Y typed at once
// after the Alt+Down that opens the list; a closed combo takes it too. A
// function key at the open list ends the input as at the closed combo.
// Counted: help keys given against topics shown, inputs ended as the key
// says.
TEST_P(HelpKeyEndToEnd, TheHelpKeyAtAnOpenComboListAListAndAGrid)
{
    if (!gui() || inWindow())
        GTEST_SKIP() << "controls of the screen, GUI mode";
    enum How { CTRL_Y, RIGHT_CLICK, F5 };
    struct Round {
        char control;  // C combo, L list, G grid
        bool open;     // the combo's list is opened first
        How how;
        bool atOnce;   // the key typed at once after Alt+Down
    };
    const Round rounds[] = {
        {'C', true, CTRL_Y, false},  {'C', true, CTRL_Y, true},       {'C', true, RIGHT_CLICK, false},
        {'C', true, CTRL_Y, true},   {'C', false, CTRL_Y, false},     {'L', false, CTRL_Y, false},
        {'L', false, RIGHT_CLICK, false}, {'G', false, CTRL_Y, false}, {'G', false, RIGHT_CLICK, false},
        {'C', true, F5, false},      {'C', true, F5, true},
    };
    const int n = int(std::size(rounds));
    std::string data;
    for (const Round& r : rounds)
        data += std::string(data.empty() ? "" : ",") + "\"" + r.control + "\"";
    start("RECEIPT",
          "20 DIM N$(12)*20, R(1), C$*60, H$(1)*10, W(1), S$(1)*10, K$*1\n"
          "30 FOR J = 1 TO 12 : N$(J) = \"Item \" & STR$(J) : NEXT J\n"
          "40 LET H$(1) = \"Name\" : W(1) = 30 : S$(1) = \"C 20\"\n"
          "50 DATA " + data + "\n"
          "100 FOR I = 1 TO " + std::to_string(n) + "\n"
          "110 READ K$\n"
          "120 PRINT NEWPAGE\n"
          "130 IF K$ = \"C\" THEN PRINT FIELDS \"2,3,COMBO 60,=\": MAT N$\n"
          "140 IF K$ = \"L\" THEN PRINT FIELDS \"3,3,LIST 18/70,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "150 IF K$ = \"L\" THEN PRINT FIELDS \"3,3,LIST 18/70,=\": MAT N$\n"
          "160 IF K$ = \"G\" THEN PRINT FIELDS \"3,3,GRID 18/70,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "170 IF K$ = \"G\" THEN PRINT FIELDS \"3,3,GRID 18/70,=\": MAT N$\n" +
          marker(180, "field") +
          "190 IF K$ = \"C\" THEN INPUT FIELDS \"2,3,COMBO 60\": C$\n"
          "200 IF K$ = \"L\" THEN INPUT FIELDS \"3,3,LIST 18/70,ROWSUB,SELONE\": MAT R\n"
          "210 IF K$ = \"G\" THEN INPUT FIELDS \"3,3,GRID 18/70,ROWSUB,CUR\": MAT R\n"
          "220 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "230 PRINT #8: K$ & \" \" & STR$(FKEY)\n"
          "240 CLOSE #8\n"
          "250 NEXT I\n" +
          marker(260, "done") + "270 SYSTEM\n");
    if (HasFatalFailure())
        return;
    const auto rgbOf = [](const Geometry& g) { return grabScreenRgb(g.x, g.y, g.width, g.height); };
    // The list opens and grows over a few frames: the frame is read until
    // it differs from before and holds still; the box of what changed.
    const auto openList = [&] {
        const Geometry frame = m_session->frame();
        const std::vector<std::uint8_t> closed = rgbOf(frame);
        m_session->keys("alt+Down");
        std::vector<std::uint8_t> last = rgbOf(frame);
        int still = 0;
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end && still < 4;) {
            std::this_thread::sleep_for(100ms);
            std::vector<std::uint8_t> now = rgbOf(frame);
            still = now != closed && now == last ? still + 1 : 0;
            last = std::move(now);
        }
        return changedBox(frame, closed, last);
    };
    const char* const names[] = {"Ctrl+Y", "right-click", "F5"};
    const char* const keyNames[] = {"ctrl+y", "", "F5"};
    int given = 0, shown = 0, ended = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(1, r.control) + (r.open ? " open, " : " ") + names[r.how] +
                     (r.atOnce ? " at once" : ""));
        ASSERT_TRUE(m_session->reached("field", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "field");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        const Geometry frame = m_session->frame();
        if (r.atOnce) {
            run(std::string("xdotool key --delay 0 alt+Down ") + keyNames[r.how]);
        } else {
            Geometry list{frame.x + frame.width / 4, frame.y + frame.height / 4, frame.width / 2, frame.height / 2};
            if (r.open) {
                list = openList();
                ASSERT_GT(list.height, 40) << "the list did not open";
            }
            if (r.how == RIGHT_CLICK)
                run("xdotool mousemove " + std::to_string(list.x + list.width / 2) + " " +
                    std::to_string(list.y + list.height / 2) + " click 3");
            else
                m_session->keys(keyNames[r.how]);
        }
        std::string expected = std::string(1, r.control) + (r.how == F5 ? " 5" : " 0");
        if (r.how != F5) {
            ++given;
            const bool topic = showsWithin(PAGE_ONE, 15s);
            EXPECT_TRUE(topic) << "the topic is not on the screen";
            if (!topic)
                saveScreen(std::string("control-") + r.control);
            shown += topic;
            m_session->keys("Escape");
            EXPECT_TRUE(e2e::waitFor([&] { return !screenShows(PAGE_ONE); }, 20s, 300ms)) << "the viewer did not end";
            m_session->pointAtFrame();
            m_session->keys("Return");
        }
        // An input still waiting (the list still open, Enter chose an
        // item) is ended by more keys so that the next round runs.
        bool done = waitFor([&] { return m_session->exists("result.txt"); }, 8s);
        if (!done)
            e2e::savePng(e2e::grabScreen(frame), tag() + "-stuck-" + r.control + ".png");
        for (int k = 0; k < 3 && !done; ++k) {
            m_session->keys("Escape Return");
            done = waitFor([&] { return m_session->exists("result.txt"); }, 4s);
        }
        ASSERT_TRUE(done) << "the input did not end\n" << m_session->log();
        const std::string got = m_session->firstLineOf("result.txt");
        EXPECT_EQ(got, expected);
        ended += got == expected;
    }
    EXPECT_EQ(shown, given) << "topics shown of help keys given";
    EXPECT_EQ(ended, n) << "inputs ended as their key says";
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
