// The keyboard routine: wait modes, type-ahead, the terminal's own keys and
// the printed text screen, on the key queue without a display.
#include "zqs/client/termcore.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/keyqueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;

// The hooks below are lambdas without captures, so the clock and counters they share with the
// tests live at namespace scope.
std::int64_t g_now = 0;
int g_waits = 0;
int g_beeps = 0;

class TermCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetKeyLayer();
        resetTerminalCore();
        g_now = 1000;
        g_waits = g_beeps = 0;
        KeyQueueHooks& h = keyQueueHooks();
        h = KeyQueueHooks{};
        h.connectionUp = [] { return true; };
        h.notifyServer = [] {};
        h.beep = [] { ++g_beeps; };
        // Each wait step lets a tenth of a second pass.
        h.waitAndPump = [] {
            // Ten wait steps make one second of the fake clock, so timed waits run their full
            // course without real time passing.
            ++g_waits;
            if (g_waits % 10 == 0)
                ++g_now;
        };
        setSecondsClock([] { return g_now; });
    }
    void TearDown() override
    {
        resetKeyLayer();
        resetTerminalCore();
        keyQueueHooks() = KeyQueueHooks{};
    }
    static void type(std::initializer_list<int> keys)
    {
        for (int k : keys)
            enqueueKeyCode(k);
    }
};

TEST_F(TermCoreTest, RequestsFromTheInterpreterNeverReachAnAssertion)
{
    // Being static, the counter can be used in a handler that captures nothing; it is zeroed on
    // the next line because its value would survive a repeated run.
    static int assertions = 0;
    assertions = 0;
    const AssertionHandler old = setAssertionHandler([](const char*) { ++assertions; });
    // Actions that cannot wait but name a wait are answered as polls;
    // actions nobody knows get 0.
    for (int action : {1, 3, 6, 7, 9, 10}) {
        const int answer = keyboardRoutine(action, 5);
        EXPECT_TRUE(answer == 0 || answer == KEY_NONE) << action << ": " << answer;
    }
    for (int action : {0, 5, 8, 12, -1, 1 << 30})
        EXPECT_EQ(keyboardRoutine(action, KEYBOARD_NO_WAIT), 0) << action;
    // The old handler goes back before the count is checked; the checks above are all EXPECT, so a
    // failed one still reaches this line.
    setAssertionHandler(old);
    EXPECT_EQ(assertions, 0);
    // The keyboard still works for a well-formed request.
    type({'k'});
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'k');
}

TEST_F(TermCoreTest, TimedWaitEndsWithTheTimeOutCodeOrTheKey)
{
    EXPECT_EQ(keyboardRoutine(2, 1), KEY_TIMEOUT);
    // The clock moves in whole seconds, every tenth step. A one-second wait thus needs at least 10
    // steps, and 20 leaves room for one more tick.
    EXPECT_GE(g_waits, 10);
    EXPECT_LE(g_waits, 20);
    g_waits = 0;
    type({'k'});
    EXPECT_EQ(keyboardRoutine(2, 1), 'k');
    // A key already queued is returned at once, without a single call of waitAndPump.
    EXPECT_EQ(g_waits, 0);
    EXPECT_EQ(keyboardRoutine(4, -1), KEY_TIMEOUT);
    // With the abort flag set, both a waiting read and a poll answer KEY_ABORTED, where the poll
    // would otherwise give KEY_NONE for the empty queue.
    keyLayerState().inputAborted = 1;
    EXPECT_EQ(keyboardRoutine(2, 0), KEY_ABORTED);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), KEY_ABORTED);
}

TEST_F(TermCoreTest, BreakPollKeepsOtherKeysForTheNextReads)
{
    type({'a', 'b'});
    // Action 9 looks for a break and moves the other keys from the queue to the type-ahead buffer.
    // Reads empty that buffer before the queue, so 'c', typed later, still comes last.
    EXPECT_EQ(keyboardRoutine(9, KEYBOARD_NO_WAIT), KEY_NONE);
    type({'c'});
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'a');
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'b');
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'c');
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), KEY_NONE);

    type({'x', 'y', KEY_ATTENTION_BREAK, 'z'});
    // A break that is found discards what was typed before it: 'x' and 'y' are gone, while 'z',
    // typed after it, is still read.
    EXPECT_EQ(keyboardRoutine(9, KEYBOARD_NO_WAIT), KEY_ATTENTION_BREAK);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'z');
}

TEST_F(TermCoreTest, AttentionScanFindsFunctionKeysInTypeAhead)
{
    type({'a', functionKeyCode(3), 'b', KEY_ATTENTION});
    // Action 10 reports each attention or function key once, in typing order, and passes over 'a'
    // and 'b'. Its scan position is separate from the reading position, so the reads below still
    // get all four keys.
    EXPECT_EQ(keyboardRoutine(10, KEYBOARD_NO_WAIT), functionKeyCode(3));
    EXPECT_EQ(keyboardRoutine(10, KEYBOARD_NO_WAIT), KEY_ATTENTION);
    EXPECT_EQ(keyboardRoutine(10, KEYBOARD_NO_WAIT), KEY_NONE);
    // The keys found stay buffered for the program's reads.
    std::vector<int> read;
    for (int k; (k = keyboardRoutine(1, KEYBOARD_NO_WAIT)) != KEY_NONE;)
        read.push_back(k);
    EXPECT_EQ(read, (std::vector<int>{'a', functionKeyCode(3), 'b', KEY_ATTENTION}));
}

// A keypad decimal key typed while the program runs keeps its mark through
// the type-ahead buffer until a field reads it.
TEST_F(TermCoreTest, KeypadDecimalKeepsItsMarkInTypeAhead)
{
    enqueueKeypadDecimal(nullptr);
    type({'.'});
    enqueueKeypadDecimal(nullptr);
    // The poll finds no break, but it moves all three keys into the type-ahead buffer, which is
    // the path under test.
    EXPECT_EQ(keyboardRoutine(9, KEYBOARD_NO_WAIT), KEY_NONE);
    for (bool mark : {true, false, true}) {
        EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), '.');
        EXPECT_EQ(terminalKeyFromKeypadDecimal(), mark);
    }
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), KEY_NONE);
    // The last key read had the mark, so this shows that a read which finds nothing clears it.
    EXPECT_FALSE(terminalKeyFromKeypadDecimal());
}

// Keys the interpreter's poll moved to the type-ahead buffer keep the key
// typed and its window, for a dialog that applies them (the date picker)
// and for a field that reads them; the oldest comes first, then the queue.
TEST_F(TermCoreTest, TypeAheadKeepsTheKeyTypedAndItsWindow)
{
    // The variable merely lends its address as a window identity; its value is not used.
    int window = 0;
    // Code, key code and character differ within the entries where possible, so a mix-up of fields
    // would show: the last has code 'b', key code 'B' and character 'b'.
    const TypedKey keys[] = {{13, 13, 0, 0}, {12, 316, 0, TypedKey::SHIFT}, {'b', 'B', 'b', 0}};
    for (const TypedKey& k : keys)
        enqueueTypedKey(&window, k);
    EXPECT_EQ(keyboardRoutine(9, KEYBOARD_NO_WAIT), KEY_NONE);
    const TypedKey later{'x', 'X', 'x', 0};
    enqueueTypedKey(nullptr, later);
    for (const TypedKey& k : keys) {
        // ASSERT rather than EXPECT, since after a wrong key the extra data below would belong to
        // some other key.
        ASSERT_EQ(takeTypeAheadKey(), k.code);
        KeyExtraData extra;
        getLastKeyExtra(extra);
        EXPECT_EQ(extra.source, &window);
        EXPECT_EQ(extra.typed.keyCode, k.keyCode);
        EXPECT_EQ(extra.typed.character, k.character);
        EXPECT_EQ(extra.typed.modifiers, k.modifiers);
    }
    // takeTypeAheadKey() looks at the buffer alone: it answers KEY_NONE although 'x' is still in
    // the queue, where keyboardRoutine() then finds it.
    EXPECT_EQ(takeTypeAheadKey(), KEY_NONE);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'x');
    enqueueTypedKey(&window, keys[2]);
    EXPECT_EQ(keyboardRoutine(9, KEYBOARD_NO_WAIT), KEY_NONE);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'b');
    KeyExtraData extra;
    getLastKeyExtra(extra);
    EXPECT_EQ(extra.typed.keyCode, 'B');
}

TEST_F(TermCoreTest, TypeAheadHoldsOneHundredTwentyEightKeys)
{
    // 129 keys are typed, one more than the buffer takes; the key that doesn't fit costs one beep,
    // and 128 can be read back.
    for (int i = 0; i < 129; ++i)
        enqueueKeyCode(i < 128 ? 'A' + i % 26 : '!');
    EXPECT_EQ(keyboardRoutine(9, KEYBOARD_NO_WAIT), KEY_NONE);
    EXPECT_EQ(g_beeps, 1);
    int count = 0;
    while (keyboardRoutine(1, KEYBOARD_NO_WAIT) != KEY_NONE)
        ++count;
    EXPECT_EQ(count, 128);
}

TEST_F(TermCoreTest, FlushAndDiscardUpToAKey)
{
    type({'a', 'b', 'c', 'd'});
    keyboardRoutine(9, KEYBOARD_NO_WAIT);
    // For action 11 the second argument is a key, not a wait. Keys are dropped up to and including
    // it: 'a' and 'b' go and 'c' is next. A key that isn't there, such as 'q', empties the buffer.
    EXPECT_EQ(keyboardRoutine(11, 'b'), 0);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'c');
    EXPECT_EQ(keyboardRoutine(11, 'q'), 0);
    EXPECT_TRUE(typeAheadBuffer().empty());

    type({'a', 'b'});
    keyboardRoutine(9, KEYBOARD_NO_WAIT);
    // Now 'a' and 'b' are in the type-ahead buffer and the two new keys in the queue, so action 3
    // has to clear both places.
    type({'c', KEY_PRINT_SCREEN});
    EXPECT_EQ(keyboardRoutine(3, KEYBOARD_NO_WAIT), 0);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), KEY_NONE);
    EXPECT_EQ(keyboardRoutine(6, KEYBOARD_NO_WAIT), 0);
    EXPECT_EQ(keyboardRoutine(7, KEYBOARD_NO_WAIT), 0);
}

TEST_F(TermCoreTest, TerminalKeysNeverReachTheProgram)
{
    // The first toggle turns digits into line characters, so '7' reads as 218; the second ends
    // that and '7' stays itself. The swallowed key and the last toggle pair are skipped on the way
    // to 'x', leaving the mode off.
    type({KEY_LINE_DRAW_TOGGLE, '7', KEY_LINE_DRAW_TOGGLE, '7', KEY_SWALLOWED, KEY_LINE_DRAW_TOGGLE, KEY_LINE_DRAW_TOGGLE, 'x'});
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 218);
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), '7');
    EXPECT_EQ(keyboardRoutine(1, KEYBOARD_NO_WAIT), 'x');
    EXPECT_EQ(keyLayerState().lineDrawDigitMode, 0);
}

TEST(PrintScreen, InvisibleCellsAndDoubleLinesPrintAsBlanks)
{
    TextScreenImage image;
    image.rows = 2;
    image.columns = 4;
    image.characters = {'A', 'B', 196, 179, 'x', 200, 218, 'y'};
    // Equal halves in an attribute (0xFF, 0x77) mean text in its own background colour, so 'B' and
    // 'y' print as blanks, while 'x' with 0x17 stays visible.
    image.attributes = {0x07, 0xFF, 0x07, 0x07, 0x17, 0x07, 0x07, 0x77};
    const std::string text = buildPrintScreenText(image, "STATUS LINE");
    // Codes 196 and 200 become blanks, while 179 (\xB3) and 218 (\xDA) pass unchanged. The rows
    // follow each other without a line break, and the status line is cut to the 4 columns of the
    // image, giving STAT.
    EXPECT_EQ(text, std::string("A  \xB3x \xDA STAT"));
}

} // namespace
} // namespace zq::testing
