// Line input: the input area, the end-code moves and the loop around the
// field editor (with a scripted editor).
#include "zqs/client/lineinput.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>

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
        char e;
        int type, p;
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
        {'m', 1, 3, A::FINISH, 3},
    };
    for (const Case& c : cases) {
        const A step = lineInputStep(c.e, c.type, c.p, 80, 240);
        EXPECT_EQ(step.action, c.action) << c.e << " type " << c.type;
        EXPECT_EQ(step.cursor, c.cursor) << c.e << " type " << c.type;
    }
    EXPECT_EQ(lineInputStep('q', 1, 0, 1, 5).cursor, 4);
}

// The editor's moves, one per call: text to type, end code.
std::deque<std::pair<std::string, char>> g_script;
std::vector<int> g_cursors;

int scriptedEditor(LineField& f, int cursor, int, char& end, int& finalCursor)
{
    g_cursors.push_back(cursor);
    auto [typed, code] = g_script.front();
    g_script.pop_front();
    f.text.replace(std::size_t(cursor), typed.size(), typed);
    end = code;
    finalCursor = cursor + int(typed.size());
    return 0;
}

TEST(LineInput, LoopCopiesTheFieldPaddedOrLeavesTheBuffer)
{
    setLineFieldEditor(scriptedEditor);
    setHelpRequester([] { return 0; });
    WindowBlock window;
    window.geometry[1] = {24, 80};
    window.options[WINDOW_OPTION_BORDER] = 3; // the end code must not touch the border bits
    InputState state;
    state.pair1[0] = 7;

    g_script = {{"ab", 'h'}, {"cd", 'm'}};
    g_cursors.clear();
    std::string text = "old";
    int length = -1;
    EXPECT_EQ(handleLineInput(window, state, 1, 200, 0, 300, text, 0, length), 0);
    EXPECT_EQ(g_cursors, (std::vector<int>{0, 82}));
    EXPECT_EQ(length, 200);
    ASSERT_EQ(text.size(), 200u);
    EXPECT_EQ(text.substr(0, 5), "abd  ");
    EXPECT_EQ(text.substr(80, 4), "  cd");
    EXPECT_EQ(window.options[WINDOW_OPTION_STATUS] & 0x7F, 'm');
    EXPECT_EQ(state.pair1[0], 0);

    g_script = {{"zz", 'e'}};
    text = "keep";
    EXPECT_EQ(handleLineInput(window, state, 2, 10, 0, 80, text, 0, length), 0);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(window.options[WINDOW_OPTION_STATUS] & 0x7F, 'e');
    EXPECT_EQ(window.options[WINDOW_OPTION_BORDER], 3);

    // Help that the server does not answer with 0 ends the input with 10000.
    setHelpRequester([] { return 1; });
    g_script = {{"", 'd'}};
    EXPECT_EQ(handleLineInput(window, state, 1, 10, 0, 80, text, 0, length), 10000);
    setHelpRequester(nullptr);
    setLineFieldEditor(nullptr);
}

} // namespace
} // namespace zq::testing
