// Key codes, the key queue and the REMAPKEY table, without a display.
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace zq::client;

// Shared by the hook lambdas, which capture nothing and so can reach test state only through
// globals. A test changes g_linkUp to act out a lost connection; the counters tell how often the
// queue called out.
bool g_linkUp = true;
int g_notifications = 0;
int g_beeps = 0;

// Fixture around key layer state that outlives a single test: the queue, the remap table, the mode
// flags and the hooks are all reached through free functions. Each test therefore starts and ends
// with a reset, or keys and remaps of one test would show up in the next.
class KeyQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetKeyLayer();
        g_linkUp = true;
        g_notifications = g_beeps = 0;
        KeyQueueHooks& h = keyQueueHooks();
        // Assigning a default object first drops every hook an earlier user installed, so only the
        // five set below are in force.
        h = KeyQueueHooks{};
        h.connectionUp = [] { return g_linkUp; };
        h.notifyServer = [] { ++g_notifications; };
        h.beep = [] { ++g_beeps; };
        // The two waiting hooks do nothing, so no event loop is needed. The tests read with true,
        // where an empty queue answers KEY_NONE.
        h.waitAndPump = [] {};
        h.pollPending = [] {};
    }
    void TearDown() override
    {
        resetKeyLayer();
        // The hooks are put back to their defaults as well, so no lambda of this fixture stays
        // installed once the test is over.
        keyQueueHooks() = KeyQueueHooks{};
    }
    // Drains through readKeyboardInput, not readKeyFromQueue, so the result includes ungot keys,
    // expansions and remaps in the order a reader gets them. The closing KEY_NONE is read but not
    // returned.
    static std::vector<int> readAll()
    {
        std::vector<int> keys;
        for (int k; (k = readKeyboardInput(true)) != KEY_NONE;)
            keys.push_back(k);
        return keys;
    }
};

TEST_F(KeyQueueTest, HoldsTwoHundredKeysInOrderWithTheirSources)
{
    // Just the addresses of these elements matter: each serves as a distinct source, so a key
    // paired with another key's source would be noticed. The values are never read.
    int sources[KEY_QUEUE_SIZE];
    for (int i = 0; i < KEY_QUEUE_SIZE; ++i)
        ASSERT_EQ(enqueueKey(1000 + i, &sources[i]), 0);
    // One key more than the queue holds is refused with -1. The loop below then shows that it
    // neither displaced a queued key nor was added behind them.
    EXPECT_EQ(enqueueKey(5, nullptr), -1);
    for (int i = 0; i < KEY_QUEUE_SIZE; ++i) {
        ASSERT_EQ(readKeyFromQueue(true), 1000 + i);
        KeyExtraData extra;
        // The extra data belongs to the key read last, so it must be fetched before the next read.
        getLastKeyExtra(extra);
        EXPECT_EQ(extra.source, &sources[i]);
        EXPECT_EQ(extra.hasExtra, 1);
    }
    EXPECT_EQ(readKeyFromQueue(true), KEY_NONE);
    // The ring wraps: the queue takes keys again after it was drained.
    EXPECT_EQ(enqueueKeyWithPosition(KEY_LEFT_PRESS, 3.0f, 7.0f), 0);
    EXPECT_EQ(readKeyFromQueue(true), KEY_LEFT_PRESS);
    KeyExtraData extra;
    getLastKeyExtra(extra);
    EXPECT_EQ(extra.source, nullptr);
    // hasExtra is 1 although the source is null, so it does not tell whether a key has a source.
    EXPECT_EQ(extra.hasExtra, 1);
    EXPECT_FLOAT_EQ(extra.row, 3.0f);
    EXPECT_FLOAT_EQ(extra.column, 7.0f);
}

// A key put first is read before those queued, with no keystroke of its
// own, also where the ring wraps and when the queue was empty; a full
// queue refuses it. Keys wait while any is queued, given back or left of
// an expansion.
TEST_F(KeyQueueTest, AKeyPutFirstIsReadBeforeThoseQueued)
{
    // Each round first moves the read position by this many keys, so the same steps run from
    // different places in the ring, among them the last slot and a full turn.
    for (const int drained : {0, 1, KEY_QUEUE_SIZE - 1, KEY_QUEUE_SIZE}) {
        SCOPED_TRACE(drained);
        resetKeyLayer();
        for (int i = 0; i < drained; ++i) {
            // Queueing and reading one key at a time moves the position without ever holding more
            // than one key.
            enqueueKeyCode('x');
            readKeyFromQueue(true);
        }
        EXPECT_FALSE(keysWaiting());
        int source = 0;
        TypedKey typed;
        typed.code = 'e';
        typed.keyCode = 'E';
        typed.character = 'e';
        ASSERT_EQ(enqueueTypedKey(&source, typed), 0);
        enqueueKeyCode('f');
        EXPECT_TRUE(keysWaiting());
        ASSERT_EQ(enqueueKeyFirst(KEY_TAB, nullptr), 0);
        // Keys put first stack up: the later one comes out earlier. With 'e' and 'f' queued, the
        // order becomes KEY_SHIFT_TAB, KEY_TAB, 'e', 'f'.
        ASSERT_EQ(enqueueKeyFirst(KEY_SHIFT_TAB, nullptr), 0);
        EXPECT_EQ(readKeyFromQueue(true), KEY_SHIFT_TAB);
        KeyExtraData extra;
        getLastKeyExtra(extra);
        // A zero keyCode shows that the key put first carries no typed data, neither that of the
        // 'e' behind it nor that left in a slot used before.
        EXPECT_EQ(extra.typed.keyCode, 0);
        EXPECT_EQ(readKeyFromQueue(true), KEY_TAB);
        EXPECT_EQ(readKeyFromQueue(true), 'e');
        getLastKeyExtra(extra);
        // The typed key keeps its own source and keystroke although two keys were put in front of
        // it.
        EXPECT_EQ(extra.source, &source);
        EXPECT_EQ(extra.typed.code, 'e');
        EXPECT_EQ(extra.typed.character, 'e');
        EXPECT_EQ(readKeyFromQueue(true), 'f');
        EXPECT_FALSE(keysWaiting());
        // The queue is empty here, so the key put first is also the only one; a key queued
        // normally must still line up behind it.
        ASSERT_EQ(enqueueKeyFirst(KEY_ENTER, nullptr), 0);
        enqueueKeyCode('g');
        EXPECT_EQ(readAll(), (std::vector<int>{KEY_ENTER, 'g'}));
    }
    // The last round left the queue empty, so this many keys fill it exactly and the next one has
    // no room, even at the front.
    for (int i = 0; i < KEY_QUEUE_SIZE; ++i)
        enqueueKeyCode('k');
    EXPECT_EQ(enqueueKeyFirst(KEY_TAB, nullptr), -1);
    EXPECT_EQ(readKeyFromQueue(true), 'k');

    resetKeyLayer();
    // Nothing is queued after the reset, so keysWaiting can be true only because of the key given
    // back.
    ungetKey(99);
    EXPECT_TRUE(keysWaiting());
    EXPECT_EQ(readKeyboardInput(true), 99);
    // The text splits into 0041, 41 and 42: key 0x41 becomes 0x41 followed by 0x42. The expansion
    // starts with the remapped key itself, and since it is not looked up again it ends after two
    // reads.
    ASSERT_EQ(defineKeyRemap("00414142"), 0);
    enqueueKeyCode('A');
    EXPECT_EQ(readKeyboardInput(true), 0x41);
    EXPECT_TRUE(keysWaiting()) << "the rest of the expansion";
    EXPECT_EQ(readKeyboardInput(true), 0x42);
    EXPECT_FALSE(keysWaiting());
}

TEST_F(KeyQueueTest, FirstKeyAfterARequestNotifiesOnceAndALostLinkBeeps)
{
    enqueueKey('a', nullptr);
    enqueueKey('b', nullptr);
    EXPECT_EQ(g_notifications, 1);
    // Clearing the flag arms the next notification. While it is set, further keys queue silently,
    // as 'b' did after 'a'.
    keyQueue().keyboardNotified = 0;  // the next KEYBOARD_CALL
    enqueueKey('c', nullptr);
    EXPECT_EQ(g_notifications, 2);
    keyQueue().keyboardNotified = 0;
    // With the link down, no notification goes out and each key beeps: two keys, two beeps.
    g_linkUp = false;
    enqueueKey('d', nullptr);
    enqueueKey('e', nullptr);
    EXPECT_EQ(g_notifications, 2);
    EXPECT_EQ(g_beeps, 2);
}

TEST_F(KeyQueueTest, EscapeLineDrawModeAndRemapTable)
{
    enqueueKeyCode(KEY_ESC_TYPED);
    EXPECT_EQ(readKeyboardInput(true), KEY_ESCAPE);

    // A remap of the code as delivered applies; one of the typed code never does.
    ASSERT_EQ(defineKeyRemap("6300 0D"), 0);
    ASSERT_EQ(defineKeyRemap("1B41"), 0);
    enqueueKeyCode(KEY_ESC_TYPED);
    EXPECT_EQ(readKeyboardInput(true), KEY_ENTER);

    // Line draw conversion also comes before the remap. '7' becomes 218, which is 0xDA, and the
    // entry for 00DA turns that into 0x5A, 'Z'. '.' and '0' become 196 and 179 and have no entry;
    // 'x' is no line draw key and passes unchanged.
    keyLayerState().lineDrawDigitMode = 1;
    ASSERT_EQ(defineKeyRemap("00DA 5A"), 0);
    for (int c : {'7', '.', '0', 'x'})
        enqueueKeyCode(c);
    EXPECT_EQ(readAll(), (std::vector<int>{'Z', 196, 179, 'x'}));
}

TEST_F(KeyQueueTest, ExpansionIsDeliveredOverSeveralReadsAfterAnUngotKey)
{
    ASSERT_EQ(defineKeyRemap("00414142"), 0);
    enqueueKeyCode('A');
    enqueueKeyCode('q');
    EXPECT_EQ(readKeyboardInput(true), 0x41);
    // The key is given back in the middle of an expansion. It comes out before the remaining 0x42,
    // which in turn precedes the queued 'q'.
    ungetKey(99);
    EXPECT_EQ(readAll(), (std::vector<int>{99, 0x42, 'q'}));
}

// The keypad's decimal key reaches every reader as '.'; its mark goes only
// with that key, and not with what the REMAPKEY table makes of it.
TEST_F(KeyQueueTest, KeypadDecimalIsAMarkedDotUnlessRemapped)
{
    ASSERT_EQ(enqueueKeypadDecimal(nullptr), 0);
    enqueueKeyCode('.');
    EXPECT_EQ(readKeyboardInput(true), '.');
    EXPECT_TRUE(keyReadFromKeypadDecimal());
    EXPECT_EQ(readKeyboardInput(true), '.');
    EXPECT_FALSE(keyReadFromKeypadDecimal());
    ASSERT_EQ(enqueueKeypadDecimal(nullptr), 0);
    EXPECT_EQ(readKeyboardInput(true), '.');
    // The empty read matters: it clears the mark, so keyReadFromKeypadDecimal speaks of the latest
    // read and not of the latest key.
    EXPECT_EQ(readKeyboardInput(true), KEY_NONE);
    EXPECT_FALSE(keyReadFromKeypadDecimal());

    ASSERT_EQ(defineKeyRemap("2E2C"), 0);
    enqueueKeypadDecimal(nullptr);
    EXPECT_EQ(readKeyboardInput(true), ',');
    EXPECT_FALSE(keyReadFromKeypadDecimal());
    // This replaces the entry for 0x2E with '.' followed by 'A'. The reader gets the same '.' as
    // without a remap, but it comes from the table and so has no mark.
    ASSERT_EQ(defineKeyRemap("002E2E41"), 0);
    enqueueKeypadDecimal(nullptr);
    EXPECT_EQ(readAll(), (std::vector<int>{'.', 'A'}));
    EXPECT_FALSE(keyReadFromKeypadDecimal());
}

TEST_F(KeyQueueTest, RemapTextsRebuildTheTableOrLeaveIt)
{
    struct Case {
        const char* text;
        int result;
    };
    ASSERT_EQ(defineKeyRemap("41 4243"), 0);
    // A comma separates key and codes just as a blank does.
    ASSERT_EQ(defineKeyRemap("44,45"), 0);
    // Faults in the key and in the codes are both refused, and so is the lower case digit in "4a".
    // Each text must leave the two entries above in place.
    const Case bad[] = {{"4g 41", -1}, {"41 4x", -1}, {"zz", -1}, {"41 4a", -1}};
    for (const Case& c : bad)
        EXPECT_EQ(defineKeyRemap(c.text), c.result) << c.text;
    ASSERT_EQ(keyRemapTable().count(), 2);
    std::string tooMany = "41 ";
    // One code above the limit is refused and the table still has two entries; exactly
    // MAX_REMAP_CODES codes are accepted below.
    for (int i = 0; i < MAX_REMAP_CODES + 1; ++i)
        tooMany += "42";
    EXPECT_EQ(defineKeyRemap(tooMany.c_str()), -1);
    EXPECT_EQ(keyRemapTable().count(), 2);
    std::string most = "41 ";
    for (int i = 0; i < MAX_REMAP_CODES; ++i)
        most += "42";
    EXPECT_EQ(defineKeyRemap(most.c_str()), 0);

    // A redefined key moves to the end; CLEAR of one key removes its entry.
    ASSERT_EQ(defineKeyRemap("41 46"), 0);
    ASSERT_EQ(keyRemapTable().count(), 2);
    // Key 0x41 was defined first, yet it now stands behind 0x44, because a redefinition removes
    // the old entry and appends the new one.
    EXPECT_EQ(keyRemapTable().entries[0].key, 0x44);
    EXPECT_EQ(keyRemapTable().entries[1].key, 0x41);
    ASSERT_EQ(defineKeyRemap("44 CLEAR"), 0);
    ASSERT_EQ(keyRemapTable().count(), 1);
    // 0x44 has lost its entry and arrives as 'D'; 0x41 gives 0x46, 'F'.
    enqueueKeyCode('D');
    enqueueKeyCode('A');
    EXPECT_EQ(readAll(), (std::vector<int>{'D', 'F'}));
    // Removing the last key empties the table.
    ASSERT_EQ(defineKeyRemap("41 CLEAR"), 0);
    EXPECT_EQ(keyRemapTable().count(), 0);
    ASSERT_EQ(defineKeyRemap("41 42"), 0);
    // CLEAR without a key in front empties the whole table.
    ASSERT_EQ(defineKeyRemap("CLEAR"), 0);
    EXPECT_EQ(keyRemapTable().count(), 0);
}

TEST_F(KeyQueueTest, KeyTokensAreTwoOrFourUpperCaseDigits)
{
    struct Case {
        const char* text;
        int used;
        int code;
    };
    // The return value is the number of digits taken, 0 for a refused token. "0041" is one code of
    // four digits, while "4142" gives up only its first two and leaves "42" for the next call.
    const Case cases[] = {
        {"0041", 4, 0x41}, {"6300", 4, 0x6300}, {"1B", 2, 0x1B}, {"4142", 2, 0x41},
        {"00", 2, 0}, {"0d", 0, 0}, {"G1", 0, 0}, {"A", 0, 0},
    };
    for (const Case& c : cases) {
        int code = -5;
        EXPECT_EQ(parseRemapKeyToken(c.text, &code), c.used) << c.text;
        // The code is compared only for accepted tokens; nothing is required of it after a
        // refusal.
        if (c.used) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

TEST_F(KeyQueueTest, AbortedInputAndDebuggerKeys)
{
    keyLayerState().inputAborted = 1;
    // Reads with false while the queue is empty: the abort must end the read, since no key will
    // come.
    EXPECT_EQ(readKeyFromQueue(false), KEY_ABORTED);
    keyLayerState().inputAborted = 0;

    keyLayerState().debuggerAttached = true;
    // The debugger's key is read ahead of the queue and only once. From the queue the same code
    // would arrive as KEY_ESCAPE.
    setDebuggerKey(KEY_ESC_TYPED);
    enqueueKeyCode('x');
    EXPECT_EQ(readKeyboardInput(true), KEY_ESC_TYPED);  // debugger keys are not remapped
    EXPECT_EQ(readKeyboardInput(true), 'x');
    EXPECT_EQ(readKeyboardInput(true), KEY_NONE);

    keyLayerState().debuggerAttached = false;
    // In unattended mode the read answers KEY_NONE although 'y' is queued.
    keyLayerState().unattendedMode = true;
    enqueueKeyCode('y');
    EXPECT_EQ(readKeyboardInput(true), KEY_NONE);
}

TEST_F(KeyQueueTest, WheelCodes)
{
    EXPECT_EQ(mouseWheelKeyCode(120), KEY_WHEEL_FORWARD);
    EXPECT_EQ(mouseWheelKeyCode(-120), KEY_WHEEL_BACKWARD);
    keyLayerState().wheelAsArrows = true;
    EXPECT_EQ(mouseWheelKeyCode(120), KEY_UP);
    EXPECT_EQ(mouseWheelKeyCode(-120), KEY_DOWN);
}

TEST(KeyCodes, NamesAndFunctionKeys)
{
    struct Case {
        int code;
        const char* name;
    };
    // A zero low byte with a high byte up to 0x20 gives an F name: 0x0C00 is 12, so F12. 0x2100
    // lies beyond and is written in hex. Values above 16 bits lose their upper part, as 0x12345
    // shows, and 0 still gets two digits.
    const Case cases[] = {
        {0x0C00, "F12"}, {0x2000, "F32"}, {0x2100, "X2100"}, {65, "X41"}, {0x6300, "X6300"}, {0, "X00"}, {0x0B00, "F11"}, {0x12345, "X2345"},
    };
    for (const Case& c : cases) {
        char text[16];
        formatKeyCodeName(text, sizeof text, c.code);
        EXPECT_STREQ(text, c.name) << c.code;
    }
    // Room for two characters and the terminator: the name is cut, not written past the end.
    char small[3];
    formatKeyCodeName(small, sizeof small, 0x6300);
    EXPECT_STREQ(small, "X6");
    int n = -1;
    EXPECT_EQ(isFunctionKeyCode(0x1E00, &n), 1);
    EXPECT_EQ(n, 0x1E);
    // 2560000 is 10000 times 256 and counts as a function key, but its number is 0. As n still
    // held 0x1E, the 0 shows that it was written.
    EXPECT_EQ(isFunctionKeyCode(2560000, &n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(isFunctionKeyCode(0, &n), 0);
    EXPECT_EQ(isFunctionKeyCode(0x41, &n), 0);
}

TEST(KeyCodes, AltAndLineDrawTables)
{
    EXPECT_EQ(altKeyCode('a'), 0x1E00);
    EXPECT_EQ(altKeyCode('A'), 0x1E00);
    EXPECT_EQ(altKeyCode('9'), 0x8000);
    EXPECT_EQ(altKeyCode('~'), 0x8300);
    EXPECT_EQ(altKeyCode('!'), 0);
    // Indexed by digit, so '7' gives 218.
    const int digits[] = {179, 192, 193, 217, 195, 197, 180, 218, 194, 191};
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(lineDrawDigitCode('0' + d), digits[d]);
    EXPECT_EQ(lineDrawDigitCode('.'), 196);
    EXPECT_EQ(lineDrawDigitCode('a'), 'a');
}

TEST(KeyCodes, CodePageRoundTripsEveryByte)
{
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(unicodeToCodePage(codePageToUnicode(std::uint8_t(b))), b) << b;
    EXPECT_EQ(codePageToUnicode(179), U'\u2502');
    EXPECT_EQ(codePageToUnicode(0xFE), U'\u25A0');
    EXPECT_EQ(unicodeToCodePage(U'\u00C8'), -1);
    EXPECT_EQ(codePageToWide("a\xC4"), std::wstring(L"a\u2500"));
}

} // namespace
} // namespace zq::testing
