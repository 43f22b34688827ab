// Line input in the terminal library on a virtual display, keys put in the
// key queue: the input area and the end-code moves as tables, then the real
// field editor on the area in text and GUI mode: insert and overwrite, Home
// and End, a mark copied and pasted, an area of three rows ending on the
// last row with the cursor moved between its rows, the end codes of a
// type 2 line, the wait running out, and the help key of a type 1 line.
#include "terminal_fixture.h"

#include "zqs/client/lineinput.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;

TEST(LineInput, AreaEndsOnTheLastRowAndWrapsAboveIt)
{
    struct Case {
        int requested, rows, columns, capacity;
        int length, row;
    };
    const Case cases[] = {
        {200, 24, 80, 300, 200, 21},
        {10, 24, 80, 80, 80, 23},
        {10, 24, 80, 30, 30, 23},
        {5000, 3, 10, 5000, 30, 0},
        {81, 24, 80, 300, 81, 22},
    };
    for (const Case& c : cases) {
        const LineInputArea a = computeLineInputArea(c.requested, c.rows, c.columns, c.capacity);
        EXPECT_EQ(a.length, c.length) << c.requested;
        EXPECT_EQ(a.row, c.row) << c.requested;
    }
}

TEST(LineInput, EndCodesMoveBetweenRowsOrFinish)
{
    using A = LineInputStep;
    struct Case {
        int e, type, p;
        A::Action action;
        int cursor;
    };
    // 80 columns, three rows (n = 240).
    const Case cases[] = {
        {'d', 1, 5, A::ASK_HELP, 5},       {'d', 2, 5, A::FINISH, 5},
        {'e', 1, 5, A::END_UNCHANGED, 5},  {'f', 1, 85, A::EDIT_AGAIN, 5},
        {'f', 1, 5, A::EDIT_AGAIN, 5},     {'f', 2, 5, A::FINISH, 5},
        {'|', 2, 90, A::EDIT_AGAIN, 10},   {'h', 1, 5, A::EDIT_AGAIN, 85},
        {'h', 2, 165, A::FINISH, 165},     {'t', 1, 165, A::EDIT_AGAIN, 165},
        {'i', 1, 7, A::EDIT_AGAIN, 7},     {'i', 2, 7, A::FINISH, 7},
        {'j', 2, 7, A::EDIT_AGAIN, 7},     {'p', 1, 93, A::EDIT_AGAIN, 80},
        {'p', 1, 80, A::EDIT_AGAIN, 0},    {'q', 1, 0, A::EDIT_AGAIN, 79},
        {'q', 1, 12, A::EDIT_AGAIN, 12},   {'g', 2, 3, A::EDIT_AGAIN, 239},
        {0, 1, 3, A::FINISH, 3},           {99, 2, 3, A::FINISH, 3},
        {122, 2, 3, A::FINISH, 3},         {200, 1, 3, A::EDIT_AGAIN, 3},
    };
    for (const Case& c : cases) {
        const A step = lineInputStep(c.e, c.type, c.p, 80, 240);
        EXPECT_EQ(step.action, c.action) << c.e << " type " << c.type;
        EXPECT_EQ(step.cursor, c.cursor) << c.e << " type " << c.type;
    }
    EXPECT_EQ(lineInputStep('q', 1, 0, 1, 5).cursor, 4);
}

constexpr int F5 = 5 << 8;
const int SHIFT_HOME = navigationCode(KEY_SHIFT_BASE, NAV_HOME);

// What one line input gave.
struct LineResult {
    int result = 0;
    std::string text;  // blank-filled to length
    int length = 0;
    int endKey = 0;
    int status = 0;    // the window's end code
};

// The real editor on window #0 (24 x 80) of a session in text mode
// (parameter false) or GUI mode.
class LineInputEditing : public TerminalLibraryTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TerminalLibraryTest::SetUp();
        term::insertModeState() = term::InsertModeState{};
        MainWindowCall window;
        window.sessionFlags = GetParam() ? 1 : 0;
        sendMainWindow(window);
        if (wxFrame* frame = mainTerminalWindow())
            frame->Show();
        pumpFor(200);
        setInsert(true);
    }
    void TearDown() override
    {
        term::insertModeState() = term::InsertModeState{};
        setHelpRequester(nullptr);
        TerminalLibraryTest::TearDown();
    }

    static void setInsert(bool on)
    {
        clientFieldsConfig().insertState = on ? term::INSERT_SETTING_ON : term::INSERT_SETTING_OFF;
        term::resetLongFieldInsertMode(clientFieldsConfig());
    }

    // Keys as the keyboard queues them; a string's characters one by one.
    static void queue(const std::vector<int>& keys)
    {
        resetKeyLayer();
        for (int key : keys)
            enqueueKeyCode(key);
    }
    static std::vector<int> typed(const std::string& text)
    {
        return std::vector<int>(text.begin(), text.end());
    }
    static std::vector<int> joined(std::vector<int> a, const std::vector<int>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    LineResult input(int lineType, int requested, const std::string& defaultText, int capacity, int option = 5)
    {
        WindowBlock window;
        window.geometry[1] = {24, 80};
        InputState state;
        LineResult r;
        r.text = defaultText;
        r.result = handleLineInput(window, state, lineType, requested, 0, capacity, r.text, option, r.length,
                                   r.endKey);
        r.status = window.options[WINDOW_OPTION_STATUS] & 0x7F;
        return r;
    }
};

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST_P(LineInputEditing, EditsAsAFieldDoesInInsertAndOverwriteMode)
{
    queue(joined(typed("abc"), {KEY_HOME, 'X', KEY_ENTER}));
    LineResult r = input(1, 80, "", 80);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(trimmed(r.text), "Xabc");
    EXPECT_EQ(r.length, 80);
    EXPECT_EQ(r.endKey, 0);

    // The Insert key turns to overwriting, the same as in a field.
    queue(joined(typed("abc"), {KEY_HOME, KEY_INSERT, 'X', KEY_END, 'd', KEY_ENTER}));
    r = input(1, 80, "", 80);
    EXPECT_EQ(trimmed(r.text), "Xbcd");

    // What the line holds is on the window's last row.
    queue(joined(typed("hi"), {KEY_BACKSPACE, 'e', 'y', KEY_ENTER}));
    r = input(1, 80, "", 80);
    EXPECT_EQ(trimmed(r.text), "hey");
    EXPECT_EQ(trimmed(canvasRow(23)), "hey");

    // INSERT OFF: overwrite from the start; a default text is edited.
    setInsert(false);
    queue({KEY_HOME, 'Y', KEY_ENTER});
    r = input(1, 80, "old", 80);
    EXPECT_EQ(trimmed(r.text), "Yld");
    queue(joined(typed("hi"), {KEY_BACKSPACE, 'e', 'y', KEY_ENTER}));
    r = input(1, 80, "", 80);
    EXPECT_EQ(trimmed(r.text), "hey");
    EXPECT_EQ(trimmed(canvasRow(23)), "hey");
}

TEST_P(LineInputEditing, AMarkedTextIsCopiedAndPasted)
{
    queue(joined(typed("abc"), {SHIFT_HOME, KEY_CTRL_INSERT, KEY_END, KEY_SHIFT_INSERT, KEY_ENTER}));
    const LineResult r = input(1, 80, "", 80);
    EXPECT_EQ(trimmed(r.text), "abcabc");
}

TEST_P(LineInputEditing, ALongLineEditsThreeRowsEndingOnTheLastRow)
{
    // Down moves a row down inside the area; typing past the data end
    // leaves blanks before the character.
    queue(joined(typed("abc"), {KEY_DOWN, 'Z', KEY_UP, KEY_END, KEY_ENTER}));
    const LineResult r = input(1, 200, std::string(300, ' '), 300);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.length, 200);
    ASSERT_EQ(r.text.size(), 200u);
    EXPECT_EQ(r.text.substr(0, 4), "abc ");
    EXPECT_EQ(r.text[83], 'Z');
    EXPECT_EQ(trimmed(canvasRow(21)), "abc");
    EXPECT_EQ(trimmed(canvasRow(22)), "   Z");
    EXPECT_EQ(trimmed(canvasRow(23)), "");
}

TEST_P(LineInputEditing, ALineOfTypeTwoEndsOnTheKeysItDoesNotEdit)
{
    struct Case {
        const char* what;
        std::vector<int> keys;
        int endKey;
    } const cases[] = {
        {"Enter", {KEY_ENTER}, 0},
        {"Up on the first row", {KEY_UP}, 102},
        {"Down on the last row", {KEY_DOWN}, 104},
        {"Home", {KEY_HOME}, 122},
        {"End", {KEY_END}, 123},
        {"a function key", {F5}, 5},
        {"Page Up", {KEY_PAGE_UP}, 90},
        {"Esc", {KEY_ESCAPE}, 99},
        {"help", {KEY_ATTENTION}, 100},
    };
    for (const Case& c : cases) {
        queue(joined(typed("ab"), c.keys));
        const LineResult r = input(2, 80, "", 80);
        EXPECT_EQ(r.result, 0) << c.what;
        EXPECT_EQ(r.endKey, c.endKey) << c.what;
        EXPECT_EQ(r.status, c.endKey) << c.what;
        EXPECT_EQ(trimmed(r.text), "ab") << c.what;
    }
    // On a line of type 1 Up on the first row stays in the line.
    queue(joined(typed("ab"), {KEY_UP, 'c', KEY_ENTER}));
    const LineResult r = input(1, 80, "", 80);
    EXPECT_EQ(r.endKey, 0);
    EXPECT_EQ(trimmed(r.text), "abc");
}

TEST_P(LineInputEditing, TheWaitRunsOutAndHelpIsAskedFor)
{
    queue({});
    LineResult r = input(1, 80, "kept", 80, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.status, 'e');
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.text, "kept");

    // Help on a line of type 1: an answer other than 0 ends the input.
    setHelpRequester([] { return 1; });
    queue({KEY_ATTENTION});
    r = input(1, 80, "", 80);
    EXPECT_EQ(r.result, ERR_TRIGGER_HELP);
    // 0 goes on editing.
    setHelpRequester([] { return 0; });
    queue({KEY_ATTENTION, 'h', KEY_ENTER});
    r = input(1, 80, "", 80);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(trimmed(r.text), "h");
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, LineInputEditing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gui" : "Text"; });

} // namespace
} // namespace zq::testing
