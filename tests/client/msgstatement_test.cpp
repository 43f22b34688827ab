// The MSG statement's sub-commands on a stand-in desktop: arguments,
// results, the status word and the texts stored into arguments. The real
// desktop is exercised end to end in e2e_msg_test.cpp.
#include "terminal_fixture.h"

#include "zqs/client/desktop.h"
#include "zqs/client/msgstatement.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <map>

namespace zq::testing {
namespace {

using namespace zq::client;

struct FakeWindow {
    std::string title;
    DesktopWindowState state = DesktopWindowState::NORMAL;
};

// Carries nothing out: it answers from the fields the tests fill in and records what it was told
// to do. Actions are logged by window title, in call order.
class FakeDesktop : public Desktop {
public:
    std::map<DesktopWindow, FakeWindow> windows;
    std::vector<DesktopWindow> order;  // topmost first
    // 0 stands for no front window; handles from add() start at 100 and cannot collide with it.
    DesktopWindow active = 0;
    // Plain text as it came, special keys as their keysym name in angle brackets, in one list so
    // that the order between them can be checked.
    std::vector<std::string> typed;
    std::vector<std::string> actions;
    std::string clipboard;
    // When false, both reading and writing the clipboard fail.
    bool clipboardWorks = true;

    DesktopWindow add(const std::string& title)
    {
        // The size is taken before the next line inserts the entry, so the first window gets 100
        // and the second 101. Handles stay unique as long as no window is erased from the map.
        const DesktopWindow w = DesktopWindow(windows.size() + 100);
        windows[w].title = title;
        order.push_back(w);
        return w;
    }

    DesktopWindow activeWindow() override { return active; }
    // The count() test keeps the lookup from inserting an entry for an unknown handle; such a
    // handle, 0 included, has an empty title.
    std::string title(DesktopWindow w) override { return windows.count(w) ? windows[w].title : std::string(); }
    std::vector<DesktopWindow> topLevelWindows() override { return order; }
    void raise(DesktopWindow w) override { actions.push_back("raise " + title(w)); }
    void lower(DesktopWindow w) override { actions.push_back("lower " + title(w)); }
    void restore(DesktopWindow w) override { actions.push_back("restore " + title(w)); }
    void minimize(DesktopWindow w) override { actions.push_back("minimize " + title(w)); }
    void maximize(DesktopWindow w) override { actions.push_back("maximize " + title(w)); }
    DesktopWindowState state(DesktopWindow w) override { return windows[w].state; }
    // Typing succeeds every time here, so a failing send in these tests comes from the text it was
    // given.
    int typeText(const std::string& text) override
    {
        typed.push_back(text);
        return 0;
    }
    int typeKey(const SpecialKey& key) override
    {
        typed.push_back(std::string("<") + key.keysym + ">");
        return 0;
    }
    // The text is filled in even on failure, so the caller has to go by the result.
    bool readClipboard(std::string& text) override
    {
        text = clipboard;
        return clipboardWorks;
    }
    // Null means success; otherwise the result is the message for the user, and the old contents
    // stay.
    const char* writeClipboard(const std::string& text) override
    {
        if (!clipboardWorks)
            return "Cannot open clipboard.";
        clipboard = text;
        return nullptr;
    }
};

// One argument of the call: a string variable of a maximum length, a
// string array, or a number.
struct Arg {
    WireValue value;
    // max is the capacity of the program's variable, not the length of s. It decides whether a
    // result fits.
    static Arg str(const std::string& s, std::uint32_t max = 40)
    {
        Arg a;
        a.value.type = WireValue::STRING;
        a.value.maxStringLength = max;
        a.value.strings = {s};
        return a;
    }
    // An array of n empty strings, each with capacity max. A test that sets the strings itself
    // must supply n of them to match the dimension.
    static Arg array(std::size_t n, std::uint32_t max = 40)
    {
        Arg a;
        a.value.type = WireValue::STRING | 1 | WireValue::HEAP_DATA;
        a.value.maxStringLength = max;
        a.value.dimensions = {std::uint32_t(n)};
        a.value.strings.assign(n, "");
        return a;
    }
    // Leaves the type at WireValue's default and sets only the number.
    static Arg num(double v)
    {
        Arg a;
        a.value.numbers = {v};
        return a;
    }
};

// The desktop and the keystroke delay are set through global functions, so each test puts its own
// in place and TearDown undoes both.
class MsgStatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        setDesktop(&fake);
        // No pause between keystrokes, so the typing tests do not wait.
        setKeystrokeDelay(0);
    }
    void TearDown() override
    {
        // The fake is a member and dies with the fixture, so it must not stay registered after the
        // test.
        setDesktop(nullptr);
        setKeystrokeDelay(DEFAULT_KEYSTROKE_DELAY_US);
    }

    // Runs MSG with the arguments; the arguments afterwards in args.
    int msg(std::vector<Arg> list)
    {
        // Packs the list into one serialized block and unpacks it into args, so the statement sees
        // its arguments as a call would deliver them.
        SerializeArray array(std::uint32_t(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i)
            array.setElement(std::uint32_t(i), toSerializeBuffer(list[i].value));
        auto block = array.toBuffer();
        // Kept in a member so that the bytes outlive this call and result() can still read the
        // arguments.
        blockKept.assign(block->data(), block->data() + block->length());
        EXPECT_EQ(args.unpack(blockKept.data(), std::uint32_t(blockKept.size())), 0);
        state = DllCallState{};
        // A value no test expects: finding 0 or an error number afterwards proves that the
        // statement wrote the status word.
        state.error = 55;
        return dispatchMsgStatement(args, state);
    }
    // The element's counted text as the program's variable receives it.
    std::string result(int argument, int element = 0) { return args.countedText(argument, element); }

    // Keeps its state between msg() calls of one test, so recorded typing and actions add up until
    // cleared.
    FakeDesktop fake;
    CallArguments args;
    DllCallState state;
    std::vector<std::uint8_t> blockKept;
};

TEST_F(MsgStatementTest, UnknownNamesAndTheStatusWord)
{
    // An unknown name is reported through the return value alone; the status word is reset from 55
    // to 0.
    EXPECT_EQ(msg({Arg::str("nosuch")}), ERR_MSG_INVALID_ACTION);
    EXPECT_EQ(state.error, 0);
    // Names match whatever their case; a failing one leaves its result in
    // the status word.
    EXPECT_EQ(msg({Arg::str("SeNd")}), ERR_MSG_ARGUMENTS);
    EXPECT_EQ(state.error, ERR_MSG_ARGUMENTS);
}

TEST_F(MsgStatementTest, GetTextStoresTheFrontTitleWithItsNul)
{
    // With its terminating zero the title takes 12 bytes. A capacity of 13 accepts it and 12 does
    // not: the bytes must be fewer than the capacity. A refused text leaves the variable as it
    // was.
    fake.active = fake.add("Hello World");  // 11 characters
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::str("", 13)}), 0);
    EXPECT_EQ(result(1), std::string("Hello World\0", 12));
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::str("old", 12)}), ERR_MSG_STRING_TOO_LONG);
    EXPECT_EQ(result(1), "old");
    // Three arguments: the last one takes it, the second stays.
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::str("keep"), Arg::str("")}), 0);
    EXPECT_EQ(result(1), "keep");
    EXPECT_EQ(result(2), std::string("Hello World\0", 12));
    // Only the name: the name's own argument takes it.
    EXPECT_EQ(msg({Arg::str("gettext", 30)}), 0);
    EXPECT_EQ(result(0), std::string("Hello World\0", 12));
    // An array: its first element.
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::array(3)}), 0);
    EXPECT_EQ(result(1, 0), std::string("Hello World\0", 12));
    EXPECT_EQ(result(1, 1), "");

    // Without a front window the title is empty, and the message is stored in its place. It takes
    // 29 bytes with its zero, so capacity 30 holds it, while at 29 the error becomes the one for
    // length.
    fake.active = 0;
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::str("", 30)}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(1), std::string("Error: WindowText is empty.!\0", 29));
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::str("", 29)}), ERR_MSG_STRING_TOO_LONG);
    // A number cannot take a text.
    EXPECT_EQ(msg({Arg::str("gettext"), Arg::num(1)}), ERR_MSG_STRING_TOO_LONG);
}

TEST_F(MsgStatementTest, SendTypesEachTextUntilOneFails)
{
    // Names between bars are special keys, matched whatever their case; the rest is typed as text.
    EXPECT_EQ(msg({Arg::str("send"), Arg::str("ab|TAB|"), Arg::str("|ret|")}), 0);
    EXPECT_EQ(fake.typed, (std::vector<std::string>{"ab", "<Tab>", "<Return>"}));
    fake.typed.clear();
    // The bar is never closed. The x before it has already been typed, and the next argument is
    // not reached.
    EXPECT_EQ(msg({Arg::str("send"), Arg::str("x|oops"), Arg::str("never")}), ERR_MSG_SPECIAL_KEY);
    EXPECT_EQ(fake.typed, std::vector<std::string>{"x"});
    fake.typed.clear();
    // A closed name of 17 letters fails with -1 instead, before anything is typed, and the status
    // word carries the same value.
    EXPECT_EQ(msg({Arg::str("send"), Arg::str("|abcdefghijklmnopq|")}), -1);
    EXPECT_EQ(state.error, -1);
    EXPECT_TRUE(fake.typed.empty());
}

TEST_F(MsgStatementTest, KbTypesOnlyIntoThisTerminal)
{
    // A foreign window in front: kb refuses and types nothing.
    fake.active = fake.add("Some Editor");
    EXPECT_EQ(msg({Arg::str("kb"), Arg::str("abc")}), ERR_MSG_NOT_ON_TOP);
    EXPECT_TRUE(fake.typed.empty());
    // The editor is still in front, yet the error is the one for arguments, so their number is
    // checked before the window.
    EXPECT_EQ(msg({Arg::str("kb")}), ERR_MSG_ARGUMENTS);
    fake.active = fake.add("command console");
    EXPECT_EQ(msg({Arg::str("kb"), Arg::str("abc")}), 0);
    EXPECT_EQ(fake.typed, std::vector<std::string>{"abc"});
}

TEST_F(MsgStatementTest, LoopCopiesElementByElement)
{
    // Arg::array(2) sets the dimension, and the two strings fill exactly its elements.
    Arg source = Arg::array(2);
    source.value.strings = {"one", "two"};
    EXPECT_EQ(msg({Arg::str("loop"), source, Arg::array(2)}), 0);
    EXPECT_EQ(result(2, 1), std::string("two\0", 4));
    // Two elements into an array of one: the first is still copied, and the call returns 1.
    EXPECT_EQ(msg({Arg::str("loop"), source, Arg::array(1)}), 1);
    EXPECT_EQ(result(2, 0), std::string("one\0", 4));
    EXPECT_EQ(msg({Arg::str("loop"), source}), ERR_MSG_ARGUMENTS);
    // With a fourth argument the call returns 0, but the third is left untouched.
    EXPECT_EQ(msg({Arg::str("loop"), source, Arg::array(2), Arg::array(2)}), 0);
    EXPECT_EQ(result(2, 0), "");
}

TEST_F(MsgStatementTest, ClipboardAsText)
{
    EXPECT_EQ(msg({Arg::str("putcb"), Arg::str("copied")}), 0);
    EXPECT_EQ(fake.clipboard, "copied");
    EXPECT_EQ(msg({Arg::str("getcb"), Arg::str("")}), 0);
    EXPECT_EQ(result(1), std::string("copied\0", 7));
    // "copied" needs 7 bytes with its zero, which must be fewer than the capacity, as for gettext.
    EXPECT_EQ(msg({Arg::str("getcb"), Arg::str("", 7)}), ERR_MSG_STRING_TOO_LONG);
    EXPECT_EQ(msg({Arg::str("getcb")}), ERR_MSG_ARGUMENTS);

    // An empty clipboard counts as a failure for getcb, although the desktop read it successfully.
    fake.clipboard.clear();
    EXPECT_EQ(msg({Arg::str("getcb"), Arg::str("")}), ERR_MSG_WITH_TEXT);
    fake.clipboardWorks = false;
    // The desktop's own message goes into the third argument.
    EXPECT_EQ(msg({Arg::str("putcb"), Arg::str("x"), Arg::str("")}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(2), std::string("Cannot open clipboard.\0", 23));
    // With four arguments the last one receives a different text, "string?".
    EXPECT_EQ(msg({Arg::str("putcb"), Arg::str("x"), Arg::str(""), Arg::str("")}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(3), std::string("string?\0", 8));
}

TEST_F(MsgStatementTest, WindowListFillsWhatFitsAndSaysWhatDidNot)
{
    for (const char* t : {"One", "", "Two", "Three", "Four", "Five"})
        fake.add(t);
    // The untitled window is left out, so One, Two and Three fill the array. Four and Five do not
    // fit: the call still returns 0, and only the status word tells.
    EXPECT_EQ(msg({Arg::str("wlist"), Arg::array(3)}), 0);
    EXPECT_EQ(state.error, ERR_MSG_ARRAY_TOO_SMALL);
    EXPECT_EQ(result(1, 0), std::string("One\0", 4));
    EXPECT_EQ(result(1, 2), std::string("Three\0", 6));

    // A title too long for its element is skipped.
    fake.windows[fake.order[3]].title = "A much longer title";
    // Three now has 19 characters against a capacity of 10. No gap is left for it: Four moves up
    // into element 2.
    EXPECT_EQ(msg({Arg::str("wlist"), Arg::array(6, 10)}), 0);
    EXPECT_EQ(state.error, ERR_MSG_STRING_TOO_LONG);
    EXPECT_EQ(result(1, 2), std::string("Four\0", 5));

    // -exact asks whether a window with this title exists, whatever its case. When none does, the
    // message overwrites the title argument itself.
    EXPECT_EQ(msg({Arg::str("wlist"), Arg::str("-exact"), Arg::str("tWo")}), 0);
    EXPECT_EQ(msg({Arg::str("wlist"), Arg::str("-exact"), Arg::str("Nine")}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(2), std::string("No such window exists.\0", 23));
    // The option, unlike the title, must be in lower case.
    EXPECT_EQ(msg({Arg::str("wlist"), Arg::str("-EXACT"), Arg::str("Two")}), ERR_MSG_ARGUMENTS);
}

TEST_F(MsgStatementTest, SleepTimeSetsTheKeystrokeDelay)
{
    // The argument is in milliseconds and the delay in microseconds: 0.5 becomes 500.
    EXPECT_EQ(msg({Arg::str("sleeptime"), Arg::num(0.5)}), 0);
    EXPECT_EQ(keystrokeDelay(), 500);
    // A text is not converted, even when it holds digits.
    EXPECT_EQ(msg({Arg::str("sleeptime"), Arg::str("5")}), ERR_MSG_STRING_TOO_LONG);
    EXPECT_EQ(msg({Arg::str("sleeptime")}), ERR_MSG_ARGUMENTS);
    // A negative time is accepted and becomes no delay.
    EXPECT_EQ(msg({Arg::str("sleeptime"), Arg::num(-3)}), 0);
    EXPECT_EQ(keystrokeDelay(), 0);
}

TEST_F(MsgStatementTest, FrontWindowSizes)
{
    fake.active = fake.add("Front");
    // These act on the front window; the further argument is accepted and does not select another
    // one.
    for (const char* name : {"restore", "minimize", "maximize"})
        EXPECT_EQ(msg({Arg::str(name), Arg::str("ignored")}), 0);
    EXPECT_EQ(fake.actions, (std::vector<std::string>{"restore Front", "minimize Front", "maximize Front"}));
}

TEST_F(MsgStatementTest, StateAndStackingByTitle)
{
    const DesktopWindow w = fake.add("Editor");
    fake.windows[w].state = DesktopWindowState::MINIMIZED;
    // The title matches without regard to case, and the last argument takes the state.
    EXPECT_EQ(msg({Arg::str("state"), Arg::str("EDITOR"), Arg::str("")}), 0);
    EXPECT_EQ(result(2), std::string("Minimized\0", 10));
    fake.windows[w].state = DesktopWindowState::MAXIMIZED;
    EXPECT_EQ(msg({Arg::str("state"), Arg::str("-exact"), Arg::str("Editor"), Arg::str("")}), 0);
    EXPECT_EQ(result(3), std::string("Maximized\0", 10));
    // The message needs 23 bytes. At capacity 21 it is dropped and the old text stays, but the
    // error is still ERR_MSG_WITH_TEXT, unlike gettext; capacity 24 holds it.
    EXPECT_EQ(msg({Arg::str("state"), Arg::str("Nine"), Arg::str("old", 21)}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(2), "old");
    EXPECT_EQ(msg({Arg::str("state"), Arg::str("Nine"), Arg::str("", 24)}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(2), std::string("No such window exists.\0", 23));
    EXPECT_EQ(msg({Arg::str("state"), Arg::str("Editor")}), ERR_MSG_ARGUMENTS);
    // Without its dash the word is no option. Here that gives ERR_MSG_UNKNOWN, while top answers
    // ERR_MSG_ARGUMENTS below.
    EXPECT_EQ(msg({Arg::str("state"), Arg::str("exact"), Arg::str("Editor"), Arg::str("")}), ERR_MSG_UNKNOWN);

    EXPECT_EQ(msg({Arg::str("top"), Arg::str("editor")}), 0);
    EXPECT_EQ(msg({Arg::str("bottom"), Arg::str("-exact"), Arg::str("Editor")}), 0);
    EXPECT_EQ(fake.actions, (std::vector<std::string>{"raise Editor", "lower Editor"}));

    // A missing window is reported differently by form: the plain one returns ERR_MSG_UNKNOWN,
    // while -exact stores a message in the title argument. That message takes 31 bytes, too many
    // for capacity 28.
    EXPECT_EQ(msg({Arg::str("bottom"), Arg::str("Nine")}), ERR_MSG_UNKNOWN);
    EXPECT_EQ(msg({Arg::str("bottom"), Arg::str("-exact"), Arg::str("Nine", 28)}), ERR_MSG_STRING_TOO_LONG);
    EXPECT_EQ(msg({Arg::str("bottom"), Arg::str("-exact"), Arg::str("Nine", 40)}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(2), std::string("ERROR: No such window exists.!\0", 31));
    // The plain form of top returns ERR_MSG_WITH_TEXT but leaves the title as it was; only -exact
    // writes the message over it.
    EXPECT_EQ(msg({Arg::str("top"), Arg::str("Nine")}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(1), "Nine");
    EXPECT_EQ(msg({Arg::str("top"), Arg::str("-exact"), Arg::str("Nine")}), ERR_MSG_WITH_TEXT);
    EXPECT_EQ(result(2), std::string("No such window exists.\0", 23));
    EXPECT_EQ(msg({Arg::str("top"), Arg::str("exact"), Arg::str("Editor")}), ERR_MSG_ARGUMENTS);
    EXPECT_EQ(msg({Arg::str("top")}), ERR_MSG_ARGUMENTS);
}

} // namespace
} // namespace zq::testing
