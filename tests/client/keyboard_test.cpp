// Keyboard translation decisions on toolkit key events, without a display.
#include "zqs/client/keyboard.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;

// Feeds hand-built key, character and mouse events to the translation functions and compares the
// codes that arrive in the key queue, together with the verdict telling the toolkit whether to go
// on with the event. The queue, its hooks and the accelerator check are global, so they are reset
// before each case runs. Events enter through press and modifier or by a direct call, and drain
// then takes out what was queued. A drain in the middle of a case also separates its steps,
// because codes left in the queue would show up in the next comparison.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetKeyLayer();
        keyQueueHooks() = KeyQueueHooks{};
        setAltAcceleratorCheck(nullptr);
    }
    void TearDown() override
    {
        resetKeyLayer();
        setAltAcceleratorCheck(nullptr);
    }
    // Reads until KEY_NONE, so the queue is empty afterwards. KEY_NONE cannot be 0: a row of the
    // mouse table expects a queued 0 to come back as a key.
    static std::vector<int> drain()
    {
        std::vector<int> keys;
        for (int k; (k = readKeyFromQueue(true)) != KEY_NONE;)
            keys.push_back(k);
        return keys;
    }
    // A keystroke as the toolkit reports it: key-down, then (when the
    // key-down was passed on) the character event.
    static void press(int key, int character, bool shift = false, bool ctrl = false, bool alt = false)
    {
        KeyEventInfo info;
        info.keyCode = key;
        info.shift = shift;
        info.ctrl = ctrl;
        info.alt = alt;
        // The character event follows only a key-down that was passed on. With character 0 it is
        // never sent, so whatever is queued then came from the key-down alone.
        if (translateKeyDownEvent(info) == KeyVerdict::SKIP && character) {
            info.keyCode = character;
            info.character = character;
            translateCharEvent(info);
        }
    }
    static void modifier(int key, bool down)
    {
        KeyEventInfo info;
        info.keyCode = key;
        // The Alt flag is set for the release of Alt as well as for its press.
        info.alt = key == WXK_ALT;
        if (down)
            translateKeyDownEvent(info);
        else
            translateKeyUpEvent(info);
    }
};

TEST_F(KeyboardTest, KeyDownTable)
{
    struct Case {
        int key;
        bool shift, ctrl, alt;
        int code;
    };
    // Function keys carry their number in the high byte, plus 10 with Shift or 20 with Ctrl:
    // Ctrl+F10 is 30, or 0x1E00. Shift wins over Ctrl, so F1 with both is 11, the same 0x0B00 as
    // plain F11. Ctrl with a letter gives its place in the alphabet, M being 13.
    const Case cases[] = {
        {WXK_TAB, true, false, false, 7},
        {WXK_TAB, false, true, false, 0xB900},
        {WXK_TAB, true, true, false, 0xB700},
        {WXK_TAB, false, false, false, 9},
        {WXK_END, true, true, false, 0xA600},
        {WXK_END, false, true, false, 0xC600},
        {WXK_NUMPAD_END, false, false, true, 0xE600},
        {WXK_HOME, false, false, false, 23},
        {WXK_RETURN, false, false, false, 13},
        {WXK_NUMPAD_ENTER, true, false, false, 0xA400},
        {WXK_RETURN, false, true, false, 0xC400},
        {WXK_PAGEUP, false, false, false, 2},
        {WXK_NUMPAD_PAGEDOWN, true, false, false, 0xA800},
        {WXK_DELETE, true, false, false, 24},
        {WXK_INSERT, false, true, false, 3},
        {WXK_INSERT, true, true, false, 22},
        {WXK_LEFT, false, false, false, 14},
        {WXK_UP, true, false, false, 0xA200},
        {WXK_RIGHT, false, false, true, 0xE100},
        {WXK_DOWN, false, true, false, 0xC300},
        {WXK_BACK, false, false, false, 8},
        {WXK_NUMPAD_ADD, false, false, false, 21},
        {WXK_NUMPAD_SUBTRACT, false, false, false, 15},
        {WXK_NUMPAD_DECIMAL, false, false, false, 46},
        {WXK_F1, true, false, false, 0x0B00},
        {WXK_F1, true, true, false, 0x0B00},
        {WXK_F11, false, false, false, 0x0B00},
        {WXK_F10, false, true, false, 0x1E00},
        {WXK_F12, false, false, false, 0x0C00},
        {'M', false, true, false, 13},
        {'A', false, true, false, 1},
        {'F', false, false, true, 0x2100},
        {'5', false, false, true, 0x7C00},
        {WXK_NUMPAD7, false, false, false, '7'},
    };
    for (const Case& c : cases) {
        press(c.key, 0, c.shift, c.ctrl, c.alt);
        EXPECT_EQ(drain(), (std::vector<int>{c.code})) << "key " << c.key;
    }
}

// Only the keypad's decimal key marks its '.'; the main keyboard's does not.
TEST_F(KeyboardTest, KeypadDecimalIsMarked)
{
    press(WXK_NUMPAD_DECIMAL, 0);
    press('.', '.');
    // Both keys read back as the same '.', so only the flag tells them apart. It describes the key
    // read last and has to be checked before the next read.
    EXPECT_EQ(readKeyboardInput(true), '.');
    EXPECT_TRUE(keyReadFromKeypadDecimal());
    EXPECT_EQ(readKeyboardInput(true), '.');
    EXPECT_FALSE(keyReadFromKeypadDecimal());
}

TEST_F(KeyboardTest, PrintableKeysAndEscGoThroughTheCharacterEvent)
{
    press('a', 'a');
    press(WXK_ESCAPE, 27);
    press('1', '!', true);
    press(0, 200);     // a letter the terminal's code page lacks
    press(0, 0x00E9);  // a letter it has: 0x82
    press(0, 0x2500);  // a line character: 196
    // Six presses leave five codes: the 200 is dropped without a substitute. Shift+1 arrives as
    // '!' because the code comes from the character event, not from the key.
    EXPECT_EQ(drain(), (std::vector<int>{'a', 27, '!', 0x82, 196}));
    // A character event for a key-down already translated is ignored.
    press(WXK_BACK, 0);
    KeyEventInfo info;
    info.keyCode = info.character = 8;
    translateCharEvent(info);
    EXPECT_EQ(drain(), (std::vector<int>{8}));
}

TEST_F(KeyboardTest, SwallowedKeysQueueNothing)
{
    for (int key : {WXK_SHIFT, WXK_CONTROL, WXK_CLEAR, WXK_NUMPAD_BEGIN, WXK_MENU, WXK_NUMPAD_SPACE,
                    WXK_NUMPAD_TAB, WXK_NUMPAD_F1, WXK_NUMPAD_SEPARATOR}) {
        KeyEventInfo info;
        info.keyCode = key;
        EXPECT_EQ(translateKeyDownEvent(info), KeyVerdict::SWALLOW) << key;
    }
    // An Alt combination that has no code is swallowed too, and puts nothing in the queue.
    KeyEventInfo alt;
    alt.keyCode = '!';
    alt.alt = true;
    EXPECT_EQ(translateKeyDownEvent(alt), KeyVerdict::SWALLOW);
    EXPECT_TRUE(drain().empty());
}

// Digits typed while Alt is down queue nothing by themselves; the number they form is queued when
// Alt goes up.
TEST_F(KeyboardTest, AltWithKeypadDigitsQueuesTheValueOnRelease)
{
    modifier(WXK_ALT, true);
    for (int d : {1, 9, 6})
        press(WXK_NUMPAD0 + d, 0, false, false, true);
    EXPECT_TRUE(drain().empty());
    modifier(WXK_ALT, false);
    EXPECT_EQ(drain(), (std::vector<int>{196}));

    modifier(WXK_ALT, true);
    for (int d : {1, 2, 3, 4})
        press(WXK_NUMPAD0 + d, 0, false, false, true);
    modifier(WXK_ALT, false);
    // Of 1234 the last three digits count. Wrapping at 256 would give 210 instead.
    EXPECT_EQ(drain(), (std::vector<int>{234}));

    // Alt pressed and released without digits queues neither a 0 nor the 234 of the round before,
    // so the collected value must not outlive its release.
    modifier(WXK_ALT, true);
    modifier(WXK_ALT, false);
    EXPECT_TRUE(drain().empty());
}

TEST_F(KeyboardTest, AltAcceleratorOfAMenuIsLeftToTheToolkit)
{
    setAltAcceleratorCheck([](const KeyEventInfo&, int upper) { return upper == 'F'; });
    KeyEventInfo info;
    info.keyCode = 'F';
    info.alt = true;
    EXPECT_EQ(translateKeyDownEvent(info), KeyVerdict::SKIP);
    EXPECT_EQ(keyQueue().keyDownConsumed, 0);
    info.keyCode = 'G';
    EXPECT_EQ(translateKeyDownEvent(info), KeyVerdict::SWALLOW);
    // Only the code for G is there: the claimed F was passed on without being queued, although
    // Alt+F gives 0x2100 when no check is installed.
    EXPECT_EQ(drain(), (std::vector<int>{0x2200}));
}

TEST_F(KeyboardTest, WheelAndControlMouseEvents)
{
    EXPECT_EQ(translateMouseWheel(0), KeyVerdict::SKIP);
    EXPECT_EQ(translateMouseWheel(120), KeyVerdict::SWALLOW);
    keyLayerState().wheelAsArrows = true;
    EXPECT_EQ(translateMouseWheel(120), KeyVerdict::SWALLOW);
    // The queue was not drained between the two turns, so it holds the code without wheelAsArrows
    // first and the one with it second.
    EXPECT_EQ(drain(), (std::vector<int>{0x7C00, 11}));

    // Only the address matters; it identifies the control an event came from.
    int control = 0;
    struct Case {
        ControlMouseInfo::Kind kind;
        int controlType, fieldKey;
        bool noClick, hand, highlight;
        std::vector<int> keys;
        KeyVerdict verdict;
    };
    // For a left press, noClick suppresses the key, and a hand cursor queues the field's own key
    // code in place of 0xB000, even when that code is 0. Without highlight the press is swallowed
    // instead of passed on. A left release queues a key for control type 6 but not for type 5.
    const Case cases[] = {
        {ControlMouseInfo::RIGHT_DOWN, 3, 0, false, false, true, {0xB400}, KeyVerdict::SWALLOW},
        {ControlMouseInfo::RIGHT_DOUBLE, 3, 0, false, false, true, {0xB500}, KeyVerdict::SWALLOW},
        {ControlMouseInfo::LEFT_UP, 6, 0, false, false, true, {0xB600}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_UP, 5, 0, false, false, true, {}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_DOUBLE, 5, 0, false, false, true, {0xB100}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_DOWN, 5, 0x0500, false, false, true, {0xB000}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_DOWN, 5, 0x0500, true, false, true, {}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_DOWN, 5, 0x0500, false, true, true, {0x0500}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_DOWN, 5, 0, false, true, true, {0}, KeyVerdict::SKIP},
        {ControlMouseInfo::LEFT_DOWN, 5, 0, false, false, false, {0xB000}, KeyVerdict::SWALLOW},
    };
    for (const Case& c : cases) {
        ControlMouseInfo m;
        m.kind = c.kind;
        m.controlType = c.controlType;
        m.fieldKeyCode = c.fieldKey;
        m.noClick = c.noClick;
        m.handCursor = c.hand;
        m.highlight = c.highlight;
        m.source = &control;
        // Cleared for each row, since a left press sets it and the next row may expect 0.
        fieldMouseClickFlag = 0;
        EXPECT_EQ(queueMouseEventKey(m), c.verdict) << int(c.kind);
        EXPECT_EQ(drain(), c.keys) << int(c.kind);
        KeyExtraData extra;
        // The source travels with the key and is looked up after drain has read it. Rows that
        // queue nothing have no key of their own to compare.
        getLastKeyExtra(extra);
        if (!c.keys.empty()) {
            EXPECT_EQ(extra.source, &control);
        }
        // A left press sets the flag even in the noClick row, where no key is queued.
        EXPECT_EQ(fieldMouseClickFlag, c.kind == ControlMouseInfo::LEFT_DOWN ? 1 : 0);
    }
}

} // namespace
} // namespace zq::testing
