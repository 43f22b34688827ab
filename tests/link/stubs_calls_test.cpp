// The stubs against a terminal that answers in the same process.
#include "zqs/files/filerequests.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/server/startup.h"

#include "zqs/runtime/drives.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zq;
using namespace zq::server;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the fake terminal saw: one entry per packet, with its arguments.
struct Seen {
    // The three vectors run in parallel: index i names the same argument in lengths, ints and
    // bytes, whatever kind of argument it is. An argument without bytes still has an empty entry
    // in bytes, so the indexes stay aligned.
    std::int32_t code;
    std::vector<std::int32_t> lengths;
    std::vector<std::int32_t> ints;
    std::vector<Bytes> bytes;
    // An argument recorded without bytes reads as "". Otherwise the string ends at the first NUL,
    // so the argument must have brought its terminator along.
    std::string text(int i) const { return bytes[i].empty() ? "" : std::string(reinterpret_cast<const char*>(bytes[i].data())); }
};

// Holds one frame in flight: termTransfer puts it into slot and termReceive takes it out. A
// request whose code has no entry in answers behaves like a lost link.
struct Terminal {
    std::vector<Seen> seen;
    std::unique_ptr<SocketPacket> slot;
    // Answers a request: the reply's arguments, or none to let the wait fail.
    std::map<std::int32_t, std::function<std::vector<RemoteArg>(const Seen&)>> answers;
};
// The two link callbacks are plain functions without a context argument, so they reach the current
// fixture's terminal through this pointer. It is set between SetUp and TearDown, and the callbacks
// don't check it.
Terminal* g_term = nullptr;
std::vector<std::string> g_asserts;

// Every frame the interpreter hands over is recorded; requests and
// notifications are then handled by termReceive, which answers requests that
// have an answer.
SocketPacket* termTransfer(SocketPacket* packet)
{
    RemoteArgs args;
    EXPECT_EQ(parseRemotePacket(*packet, args), REMOTE_PAYLOAD_OK);
    Seen s{packet->getMessageId(), {}, {}, {}};
    for (int i = 0; i < args.count; ++i) {
        s.lengths.push_back(args.lengths[i]);
        s.ints.push_back(args.intAt(i));
        const std::uint8_t* b = args.bytesAt(i);
        // Copied into the entry, because tests look at the arguments long after the packet is
        // gone.
        s.bytes.emplace_back(b, b + args.bytesLength(i));
    }
    g_term->seen.push_back(s);
    // The slot owns the copy and the returned pointer is borrowed. It stays valid until the next
    // transfer replaces the frame or termReceive takes it.
    g_term->slot.reset(SocketPacket::copyFrame(packet->frame()));
    return g_term->slot.get();
}

// Delivers a packet as if the terminal had sent it. That serves for the answer to a waiting
// request and equally for a request the terminal starts itself, as in the file data and print
// screen tests. The function returns void because ASSERT_EQ needs that, and a failed assertion
// leaves just this function.
void reply(std::int32_t code, const std::vector<RemoteArg>& list)
{
    RemoteArgs args;
    ASSERT_EQ(fillRemoteArgs(args, list.data(), int(list.size())), REMOTE_PAYLOAD_OK);
    // The packet remains owned here and is freed on return, after the delivery has run.
    std::unique_ptr<SocketPacket> p(buildRemotePacket(code, args, 0));
    deliverClientPacket(p.get());
}

int termReceive()
{
    // The slot is emptied before the reply is delivered, because handling that reply may send
    // another frame and fill it again. It also means that a second call without a new frame
    // returns 0 and doesn't answer the same request twice.
    std::unique_ptr<SocketPacket> p(std::move(g_term->slot));
    if (!p)
        return 0;
    // termTransfer appends the entry and fills the slot together, so the last entry describes the
    // frame just taken.
    const Seen s = g_term->seen.back();
    auto answer = g_term->answers.find(s.code);
    // Without an answer nothing is delivered. Notifications end here normally; for a request, the
    // caller's wait then finds no reply.
    if (answer != g_term->answers.end())
        reply(replyActionFor(s.code), answer->second(s));
    return 0;
}

class StubCalls : public ::testing::Test {
protected:
    // The remote layer, the session and the hooks are process-wide, so a test must not start with
    // what an earlier one left. g_term is set before the callbacks are installed, since the
    // callbacks use it at once.
    void SetUp() override
    {
        resetRemoteLayer();
        g_term = &term;
        setInProcessTerminal({termTransfer, termReceive});
        setVersionMatched(true);
        setFatalSuppressLevel(0);
        g_asserts.clear();
        // Failed assertions in the tested code are collected as text, so a test can check for one.
        // The earlier handler is kept for TearDown to put back.
        previous = setAssertionHandler([](const char* text) { g_asserts.push_back(text); });
        terminalSession() = TerminalSession();
        setStubHooks(StubHooks());
        // Both groups of handlers go into the same object before it is installed, so the
        // terminal's own requests find their handlers whichever group they belong to.
        RemoteRequestHooks hooks;
        addStubRequestHooks(hooks);
        addFileDataRequestHooks(hooks);
        setRemoteRequestHooks(hooks);
    }
    // Undoes the process-wide changes, including those made by single tests: defined attributes,
    // names of files noted for the terminal and the fields configuration. g_term is cleared last,
    // so a transfer during the resets would still find its terminal.
    void TearDown() override
    {
        setAssertionHandler(previous);
        setRemoteRequestHooks(RemoteRequestHooks());
        setStubHooks(StubHooks());
        resetRemoteLayer();
        setVersionMatched(false);
        clearAttributeList();
        forgetFilesNamedToTerminal();
        terminalSession() = TerminalSession();
        server::fieldsConfig() = FieldsConfig();
        g_term = nullptr;
    }
    // Lists the codes in the order of transfer, so one comparison checks which packets went out,
    // how many, and in what order.
    std::vector<std::int32_t> codes() const
    {
        std::vector<std::int32_t> out;
        for (const Seen& s : term.seen)
            out.push_back(s.code);
        return out;
    }
    // The framework builds a new fixture object for each test, so seen and answers start empty
    // without a reset.
    Terminal term;
    AssertionHandler previous = nullptr;
};

std::vector<RemoteArg> answerInt(std::int32_t v)
{
    return {remoteInt(v)};
}

} // namespace

TEST_F(StubCalls, KeyboardAsksOnlyWhenItShould)
{
    // Type 1 with no key announced: no traffic at all.
    EXPECT_EQ(requestKeyboard(1, 0), -1);
    // The second argument of -1 is the other case that gives -1 without sending anything.
    EXPECT_EQ(requestKeyboard(2, -1), -1);
    EXPECT_TRUE(term.seen.empty());

    term.answers[KEYBOARD_CALL] = [](const Seen&) { return answerInt(65); };
    // Type 3 asks although no key has been announced. The reply 65 is the key and is returned as
    // it is.
    EXPECT_EQ(requestKeyboard(3, 0), 65);
    ASSERT_EQ(term.seen.size(), 1u);
    EXPECT_EQ(term.seen[0].ints, (std::vector<std::int32_t>{3, 0}));
    EXPECT_TRUE(keyAvailable());  // a key came, more may follow

    // An announced key makes type 1 ask; the flag is consumed.
    term.answers[KEYBOARD_CALL] = [](const Seen&) { return answerInt(0); };
    // The reply 0 means that no key came. It is returned as 0, not as -1, which stands for not
    // asked or not answered.
    EXPECT_EQ(requestKeyboard(1, 0), 0);
    EXPECT_FALSE(keyAvailable());

    // No answer: -1.
    term.answers.clear();
    EXPECT_EQ(requestKeyboard(7, 0), -1);
}

TEST_F(StubCalls, KeyboardSkipsRefreshKeys)
{
    int answers = 0;
    // The terminal answers 1, 1, 13: the counter is 1 and 2 for the first two requests and 3 for
    // the last. A reply of 1 is skipped and the keyboard asked again, so three requests are needed
    // to get 13.
    term.answers[KEYBOARD_CALL] = [&](const Seen&) { return answerInt(++answers < 3 ? 1 : 13); };
    StubHooks hooks;
    hooks.pendingKey = [] { return std::int32_t(-3); };
    setStubHooks(hooks);
    EXPECT_EQ(waitKeyboardSkipRefresh(3, 0), 13);
    EXPECT_EQ(answers, 3);
}

TEST_F(StubCalls, MessageBoxMarksTheLongOperation)
{
    // The checks inside the answer run while the box is waiting, which proves that the session
    // flag is set before the request goes out and not just around the notifications.
    term.answers[MSGBOX_CALL] = [](const Seen& s) {
        EXPECT_EQ(s.text(0), "title");
        EXPECT_TRUE(terminalSession().longOperationActive);
        return answerInt(-4152);
    };
    std::int32_t out = 0;
    // A negative reply is an error and comes back as a positive return value: -4152 gives 4152. A
    // positive reply is the user's choice; below, 2 goes into out and the function returns 0.
    EXPECT_EQ(showMessageBox("title", "text", "OK", "ERR", out), 4152);
    EXPECT_EQ(codes(), (std::vector<std::int32_t>{SET_COPY_SORT_INDEX_ACTIVE_ASYNC, MSGBOX_CALL,
                                                  SET_COPY_SORT_INDEX_ACTIVE_ASYNC}));
    // The same notification goes out twice, with 1 before the box and 0 after it.
    EXPECT_EQ(term.seen[0].ints[0], 1);
    EXPECT_EQ(term.seen[2].ints[0], 0);
    EXPECT_FALSE(terminalSession().longOperationActive);

    term.answers[MSGBOX_CALL] = [](const Seen&) { return answerInt(2); };
    EXPECT_EQ(showMessageBox("a", "b", "c", "d", out), 0);
    EXPECT_EQ(out, 2);

    // A lost link still restores the terminal's state.
    term.answers.clear();
    // Old entries are dropped so that the last code really comes from the failing call.
    term.seen.clear();
    EXPECT_EQ(showMessageBox("a", "b", "c", "d", out), ERR_CONNECTION_FAILURE);
    EXPECT_EQ(codes().back(), SET_COPY_SORT_INDEX_ACTIVE_ASYNC);
}

TEST_F(StubCalls, ReadScreen)
{
    term.answers[READ_SCREEN_CALL] = [](const Seen&) {
        // A four-byte length, high byte first, then the text: 0, 0, 0, 5 and "hello". The array is
        // static because the argument made from it is used after this lambda has returned.
        static const std::uint8_t counted[] = {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
        return std::vector<RemoteArg>{remoteBytes(counted, sizeof counted)};
    };
    std::string out = "old";
    // The fifth argument, 10, is the room for the text. The last one, 3, doesn't limit a received
    // answer, as the five characters of "hello" show; it counts when there is no answer.
    EXPECT_EQ(readScreen(2, 1, 1, 5, 10, out, 3), 0);
    EXPECT_EQ(out, "hello");
    EXPECT_EQ(readScreen(2, 1, 1, 5, 3, out, 3), 0);
    EXPECT_EQ(out, "hel");  // never more than the buffer holds

    term.answers.clear();
    // With the link lost the call still returns 0, and the result is blanks, as many as the last
    // argument says: 7.
    EXPECT_EQ(readScreen(2, 1, 1, 5, 10, out, 7), 0);
    EXPECT_EQ(out, "       ");
}

TEST_F(StubCalls, ScreenRequestUpdatesTheWindow)
{
    term.answers[SCREEN_CALL] = [](const Seen& s) {
        // The window block travels as argument 0 and takes 63 bytes when encoded.
        EXPECT_EQ(s.lengths[0], 63);
        static WindowBlock w;
        w.ufnbr = 9;
        w.ufreclen = 132;
        static std::unique_ptr<SerializeBuffer> b = encodeRecord(w);
        // Argument 0 is the status and argument 1 the window block as the terminal now has it.
        // screenRequest decodes that block into the caller's window, so ufreclen becomes 132.
        return std::vector<RemoteArg>{remoteInt(0), remoteBytes(b->data(), std::int32_t(b->length()))};
    };
    WindowBlock window;
    window.ufnbr = 9;
    ScreenArgs a;
    a.operation = 241;
    a.row = -1;
    a.column = 5;  // no position: not checked
    EXPECT_EQ(screenRequest(a, &window), 0);
    EXPECT_EQ(window.ufreclen, 132);

    a.row = 251;
    // The return value is 0 even for the refused position. The refusal shows only in the recorded
    // assertion and in the missing packet.
    EXPECT_EQ(screenRequest(a, &window), 0);
    ASSERT_EQ(g_asserts.size(), 1u);
    EXPECT_NE(g_asserts[0].find("Bad posn for screen."), std::string::npos);
    EXPECT_EQ(term.seen.size(), 1u);  // nothing sent for the bad position
}

TEST_F(StubCalls, DefineAttributeTakesTheResolvedFont)
{
    term.answers[GET_FONT_NAME_CALL] = [](const Seen& s) {
        EXPECT_EQ(s.ints[0], 3);
        return std::vector<RemoteArg>{remoteText("Arial")};
    };
    // The face number has to be turned into a name by the terminal, while the flags are spelled
    // out locally and joined with colons. Without a face the text starts directly with the first
    // flag.
    EXPECT_EQ(formatFontFlags(3, 0x0400), "Arial:BOLD");
    EXPECT_EQ(formatFontFlags(0, 0x3000), "UNDER:SIZEGLYPH");  // no face: not asked
    EXPECT_EQ(term.seen.size(), 1u);
    term.seen.clear();

    term.answers[CONFIG_ATTRIBUTE_CALL] = [](const Seen& s) {
        EXPECT_EQ(s.text(0), "warn");
        EXPECT_EQ(s.text(3), "Arial:BOLD");
        // Two 16-bit numbers, high byte first: the face 0, 3 is 3 and the flags 0x04, 0x00 are
        // 0x400. The terminal resolves the font text, and defineAttribute writes the result back
        // into the caller's entries.
        static const std::uint8_t font[] = {0, 3, 0x04, 0x00};
        return std::vector<RemoteArg>{remoteBytes(font, 4)};
    };
    AttributeEntry text;
    text.attribute = 0x07;
    AttributeEntry gui;
    gui.attribute = 0x80004;
    EXPECT_EQ(defineAttribute("warn", text, gui, "Arial:BOLD"), 0);
    EXPECT_EQ(text.fontFace, 3);
    EXPECT_EQ(gui.fontFlags, 0x400);
    AttributeEntry found;
    // The name was defined in lower case and is found in upper case. With false the lookup gives
    // the gui entry, recognizable by 0x80004 where the text entry has 0x07.
    ASSERT_EQ(lookupNamedAttribute("WARN", false, found), 0);
    EXPECT_EQ(found.attribute, 0x80004u);
    EXPECT_EQ(found.fontFace, 3);

    EXPECT_EQ(defineAttribute("bad name", text, gui, nullptr), ERR_BAD_ATTRIBUTE_NAME);

    // Clears both sides: the terminal gets a notification and the local list becomes empty.
    clearAttributes();
    EXPECT_EQ(codes().back(), ATTRIBUTE_CLEAR_ASYNC);
    EXPECT_EQ(firstAttributeList(), nullptr);
}

TEST_F(StubCalls, MenusCheckTheArgumentStack)
{
    // Two entries are too few for a menu display, while three pass the check further down. The
    // checks come before any traffic, so a bad call leaves the terminal untouched.
    EXPECT_EQ(displayMenu(0, 2, {}, {}, {}), ERR_INVALID_RPN_ENTRIES);
    EXPECT_EQ(changeMenu(0, 0, {}, 0), ERR_INVALID_RPN_ENTRIES);
    std::vector<std::string> texts;
    EXPECT_EQ(getMenuInputInfo(0, 34, 0, texts), ERR_INVALID_RPN_ENTRIES);
    EXPECT_TRUE(term.seen.empty());

    // "4620 once": reported until the run has handled a lost link.
    EXPECT_EQ(displayMenu(0, 3, {}, {}, {}), ERR_CONNECTION_FAILURE);
    terminalSession().terminalLossReported = true;
    // The same call on the same lost link now returns 0, because the session says that the loss
    // has already been reported.
    EXPECT_EQ(displayMenu(0, 3, {}, {}, {}), 0);

    term.answers[MENUGETDATA_CALL] = [](const Seen&) {
        return std::vector<RemoteArg>{remoteText("Open file")};
    };
    EXPECT_EQ(getMenuData(1, 50), "Open file");
    // "Open file" has nine characters and the limit is 5. The text is dropped as a whole, not cut
    // to fit as readScreen does.
    EXPECT_EQ(getMenuData(1, 5), "");  // does not fit: nothing

    term.answers[MENUINPUTINFO_CALL] = [](const Seen&) {
        // Three elements with three forms of text: "File" ends with its length and has no NUL,
        // "Edit" is cut at the NUL inside its six bytes, and element 2 is not set and comes out
        // empty.
        static SerializeArray array(3);
        static const std::uint8_t file[] = {'F', 'i', 'l', 'e'};
        array.setElementView(0, file, sizeof file);
        static const std::uint8_t withNul[] = {'E', 'd', 'i', 't', 0, 'x'};
        array.setElementView(1, withNul, sizeof withNul);
        static std::unique_ptr<SerializeBuffer> b = array.toBuffer();
        return std::vector<RemoteArg>{remoteBytes(b->data(), std::int32_t(b->length()))};
    };
    EXPECT_EQ(getMenuInputInfo(0, 34, 1, texts), 0);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "File");
    EXPECT_EQ(texts[1], "Edit");
    EXPECT_EQ(texts[2], "");

    // A count that promises more than the bytes hold is a broken reply.
    term.answers[MENUINPUTINFO_CALL] = [](const Seen&) {
        static const std::uint8_t bad[] = {0, 0, 0, 9, 0, 0, 0, 1, 'x'};
        return std::vector<RemoteArg>{remoteBytes(bad, sizeof bad)};
    };
    // texts still holds the three strings of the previous call, so the check for an empty vector
    // proves that a broken reply leaves no old data behind.
    EXPECT_EQ(getMenuInputInfo(0, 34, 1, texts), ERR_CONNECTION_FAILURE);
    EXPECT_TRUE(texts.empty());
}

TEST_F(StubCalls, StatusFonts)
{
    // The reply is awaited with fatal errors suppressed: a lost terminal
    // ends the report, not the process.
    int levelWhileWaiting = -1;
    term.answers[STATUSFONTS_CALL] = [&levelWhileWaiting](const Seen&) {
        levelWhileWaiting = fatalSuppressLevel();
        // Entries have a fixed width of 32 bytes. 70 bytes make two entries and 6 bytes over; the
        // first ends at its NUL and the second fills its width, so reading it must stop at 32.
        static std::uint8_t list[70] = {};
        std::memcpy(list, "Arial", 5);
        std::memset(list + 32, 'W', 32);  // a full entry without terminator
        return std::vector<RemoteArg>{remoteInt(0), remoteBytes(list, sizeof list)};
    };
    std::vector<std::string> fonts;
    EXPECT_EQ(getStatusFonts(fonts), 0);
    ASSERT_EQ(fonts.size(), 2u);  // the 6 bytes left over are no entry
    EXPECT_EQ(fonts[0], "Arial");
    EXPECT_EQ(fonts[1], std::string(32, 'W'));
    EXPECT_EQ(levelWhileWaiting, 1);
    EXPECT_EQ(fatalSuppressLevel(), 0);
}

TEST_F(StubCalls, CurrentTabAndMonitorCountOnLostLink)
{
    // Starts at 7 so that the 0 after the failed call is known to be written by it.
    std::int32_t tab = 7;
    EXPECT_EQ(getCurrentTab(1, 0, tab), ERR_CONNECTION_FAILURE);
    EXPECT_EQ(tab, 0);
    // Without an answer the count falls back to 1, so callers get a usable number instead of an
    // error.
    EXPECT_EQ(getMonitorCount(), 1);
    term.answers[CURTAB_CALL] = [](const Seen&) { return answerInt(3); };
    EXPECT_EQ(getCurrentTab(1, 0, tab), 0);
    EXPECT_EQ(tab, 3);
    // The argument 0 gives success without an answer from the terminal; 1 and 2 report the lost
    // link.
    EXPECT_EQ(checkClientAvailable(0), 0);
    EXPECT_EQ(checkClientAvailable(1), ERR_CONNECTION_FAILURE);
    EXPECT_EQ(checkClientAvailable(2), ERR_CONNECTION_FAILURE);
    terminalSession().terminalLossReported = true;
    EXPECT_EQ(checkClientAvailable(1), 0);
}

TEST_F(StubCalls, LineInputAndFieldsUpdateTheInputState)
{
    term.answers[LINPUT_CALL] = [](const Seen& s) {
        // The input state is argument 1, after the window block, and takes 87 bytes.
        EXPECT_EQ(s.lengths[1], 87);
        static InputState st;
        st.values[2] = 99;
        static std::unique_ptr<SerializeBuffer> b = encodeRecord(st);
        // The reply carries the status, the window block, the input state, the counted text and an
        // extra integer. A null in place of the window block keeps the later arguments at their
        // indexes.
        static const std::uint8_t counted[] = {0, 0, 0, 2, 'o', 'k'};
        return std::vector<RemoteArg>{remoteInt(0), remoteNull(), remoteBytes(b->data(), 87),
                                      remoteBytes(counted, 6), remoteInt(42)};
    };
    LineInputArgs a;
    a.value = 1;
    a.maxLength = 10;
    std::string text;
    std::int32_t extra = 0;
    WindowBlock window;
    window.ufnbr = 4;
    EXPECT_EQ(lineInput(a, &window, text, extra), 0);
    EXPECT_EQ(text, "ok");
    EXPECT_EQ(extra, 42);
    EXPECT_EQ(window.ufnbr, 4);  // no window block in the reply: unchanged
    // The received input state is stored in the session, not handed to the caller.
    EXPECT_EQ(terminalSession().inputState.values[2], 99);

    term.answers[FIELDS_CALL] = [](const Seen& s) {
        EXPECT_EQ(s.ints[0], 3);
        // Here the input state is argument 3, after three integers. The offsets 16 to 18 below are
        // counted from the start of its encoded bytes.
        EXPECT_EQ(s.lengths[3], 87);
        EXPECT_EQ(s.bytes[3][16], 0);    // overflow is an error
        EXPECT_EQ(s.bytes[3][17], 1);    // hot key reported
        EXPECT_EQ(s.bytes[3][18], '$');  // currency sign
        static InputState st;
        st.values[3] = 5;
        static std::unique_ptr<SerializeBuffer> b = encodeRecord(st);
        static const std::uint8_t values[] = {0, 0, 0, 0};
        return std::vector<RemoteArg>{remoteInt(0), remoteBytes(b->data(), 87), remoteBytes(values, 4)};
    };
    FieldsRequest request;
    request.windowNumber = 3;
    request.mode = 2;
    static const std::uint8_t specs[] = {0x40, 0, 0, 0, 0, 0, 0, 0, 1, 'x'};
    request.specs = specs;
    std::uint32_t assigned = 0;
    // The callback captures nothing, so its result travels through the context pointer. assigned
    // must therefore live until inputFields returns.
    request.context = &assigned;
    // Argument 2 of the reply holds the values, after the status and the input state. Its four
    // bytes give the 4 checked below.
    request.assignValues = [](const RemoteArgs& args, void* context) {
        *static_cast<std::uint32_t*>(context) = args.bytesLength(2);
    };
    EXPECT_EQ(inputFields(request), 0);
    EXPECT_EQ(assigned, 4u);
    EXPECT_EQ(terminalSession().inputState.values[3], 5);

    term.answers.clear();
    EXPECT_EQ(inputFields(request), ERR_CONNECTION_FAILURE);
    // Two things change before the last call, the mode and the reported loss, and with both the
    // missing answer no longer counts as an error.
    request.mode = 1;
    terminalSession().terminalLossReported = true;
    EXPECT_EQ(inputFields(request), 0);
}

TEST_F(StubCalls, ConfigMessagesAndProgramControl)
{
    // The code 5 passed in comes back as the return value, whether or not the message is shown.
    EXPECT_EQ(sendConfigMessage("bad line 3", 5, 0), 5);
    ASSERT_EQ(codes(), (std::vector<std::int32_t>{CONFIG_MSG_ASYNC}));
    EXPECT_EQ(term.seen[0].text(0), "bad line 3");

    StubHooks hooks;
    hooks.programLoaded = [] { return true; };
    hooks.debuggerStepping = [] { return true; };
    setStubHooks(hooks);
    // With these hooks nothing goes to the terminal, so the number of packets stays at 1, but the
    // code is still returned.
    EXPECT_EQ(sendConfigMessage("quiet", 5, 0), 5);
    EXPECT_EQ(term.seen.size(), 1u);
    setProgramControl(0);
    EXPECT_EQ(term.seen.back().ints[0], 1);  // stepping forces 1

    hooks.messagesToLogFile = [] { return true; };
    setStubHooks(hooks);
    // Once messages go to the log file the result is 0 instead of the code, whether the last
    // argument is 3 or 0.
    EXPECT_EQ(sendConfigMessage("logged", 5, 3), 0);
    EXPECT_EQ(sendConfigMessage("logged", 5, 0), 0);

    // The setting is stored locally first and then sent. The complete fields configuration of 390
    // bytes goes out ahead of the picture cache notification, which has no arguments of its own.
    sendPictureCacheConfig(1);
    EXPECT_EQ(server::fieldsConfig().pictureCache, 1);
    const auto c = codes();
    EXPECT_EQ(std::vector<std::int32_t>(c.end() - 2, c.end()),
              (std::vector<std::int32_t>{SETFIELDSCONFIG_ASYNC, CONFIGPICTCACHE_ASYNC}));
    EXPECT_EQ(term.seen[term.seen.size() - 2].lengths[0], 390);
}

TEST_F(StubCalls, PauseForKeyShowsAndRemovesThePrompt)
{
    int keys = 0;
    term.answers[SCREEN_CALL] = [](const Seen&) { return answerInt(0); };
    // The first key answer is 1 and the second 32. The 1 doesn't end the pause, so the keyboard is
    // asked twice and 32 is returned.
    term.answers[KEYBOARD_CALL] = [&](const Seen&) { return answerInt(++keys == 1 ? 1 : 32); };
    StubHooks hooks;
    hooks.ignoresAttention = [] { return true; };
    setStubHooks(hooks);
    EXPECT_EQ(pauseForKey(23, 0), 32);
    ASSERT_EQ(codes(), (std::vector<std::int32_t>{SCREEN_CALL, SCREEN_CALL, KEYBOARD_CALL, KEYBOARD_CALL, SCREEN_CALL}));
    // ints[1] is the operation of the screen request, since argument 0 is the window block. Two
    // screen requests come before the first keyboard request, and one follows the last.
    EXPECT_EQ(term.seen[0].ints[1], 512);
    EXPECT_EQ(term.seen[1].ints[1], 129);
    EXPECT_EQ(term.seen[4].ints[1], 528);
    EXPECT_EQ(term.seen[2].ints, (std::vector<std::int32_t>{2, 0}));
}

namespace {

// Owns a new directory and removes it with its contents when the test leaves its scope, including
// an early return from a failed ASSERT.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a string literal.
        char name[] = "/tmp/zqstubsXXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& contents) const
    {
        // The temporary stream is closed at the end of the statement, so the contents are on file
        // before the next line of a test asks for them.
        std::ofstream(path / name, std::ios::binary) << contents;
    }
};

// The terminal asks for a file; returns the reply frame's two arguments.
Seen terminalAsks(Terminal& term, std::int32_t code, const char* name)
{
    // Cleared first, so that entry 0 is the interpreter's answer to this very request. It is sent
    // during the delivery, before reply returns.
    term.seen.clear();
    reply(code, {remoteText(name)});
    EXPECT_EQ(term.seen.size(), 1u);
    return term.seen.empty() ? Seen{} : term.seen[0];
}

} // namespace

TEST_F(StubCalls, FileDataOnlyForNamedFiles)
{
    TempDir dir;
    dir.write("logo.bmp", "BMPDATA");
    dir.write("secret.txt", "password");
    resetDriveTable();
    // Drive 2 is C, so "C:\logo.bmp" leads into the temporary directory. As the default drive it
    // also completes names given without a drive.
    ASSERT_EQ(assignDrive(2, (dir.path.string() + "/").c_str(), nullptr), 0);
    setDefaultDrive(2);

    // The file exists and can be read, but it has not been named to the terminal yet, so the
    // answer is 4152 and no data.
    Seen r = terminalAsks(term, GETPICTUREDATA_CALL, "C:\\logo.bmp");
    EXPECT_EQ(r.code, GETPICTUREDATA_RET);
    EXPECT_TRUE(r.bytes[0].empty());  // a null argument
    EXPECT_EQ(r.ints[1], 4152);

    noteFileNamedToTerminal("logo.bmp");  // named relative; asked for qualified
    // The two names differ in case and in form. They match because both stand for the same
    // qualified file.
    r = terminalAsks(term, GETPICTUREDATA_CALL, "C:\\LOGO.BMP");
    EXPECT_EQ(std::string(r.bytes[0].begin(), r.bytes[0].end()), "BMPDATA");
    EXPECT_EQ(r.ints[1], 0);

    // A picture named among the values INPUT FIELDS showed is served too.
    WireValue picture;
    picture.type = WireValue::STRING;
    picture.maxStringLength = 40;
    // The trailing blanks are padding and must not keep the name from matching "logo.bmp".
    picture.strings = {"logo.bmp   "};
    SerializeArray values(2);
    values.setElement(0, toSerializeBuffer(picture));
    // A single byte that is not made by toSerializeBuffer. It sits beside the picture and must not
    // stop the picture from being noted.
    static const std::uint8_t marker[] = {7};
    values.setElementView(1, marker, 1);
    auto valueBuffer = values.toBuffer();
    FieldsRequest request;
    request.values = ByteView(valueBuffer->data(), valueBuffer->length());
    // Drops the earlier note, so the success below can come only from the values given to
    // inputFields.
    forgetFilesNamedToTerminal();
    inputFields(request);  // no answer: only the noting matters here
    r = terminalAsks(term, GETPICTUREDATA_CALL, "logo.bmp");
    EXPECT_EQ(r.ints[1], 0);
    EXPECT_EQ(r.bytes[0].size(), 7u);

    // Lies in the same directory as the picture, but was not named, so being next to a named file
    // gives no access.
    r = terminalAsks(term, GET_PDF_DATA_CALL, "C:\\secret.txt");
    EXPECT_EQ(r.code, GET_PDF_DATA_RET);
    EXPECT_EQ(r.ints[1], 4152);

    // System pictures: bare names under the program directory only.
    const std::string savedExe = processPaths().exeDirectory;
    processPaths().exeDirectory = dir.path.string() + "/";
    r = terminalAsks(term, GET_SYSTEM_PICTURE_CALL, "logo.bmp");
    EXPECT_EQ(r.code, GET_SYSTEM_PICTURE_RET);
    EXPECT_EQ(r.ints[1], 0);
    EXPECT_EQ(r.bytes[0].size(), 7u);
    // These names climb to the parent, enter a subdirectory, name a drive or use a backslash. None
    // is a bare file name, so each gets 4152, before it matters whether the file exists.
    for (const char* bad : {"../secret.txt", "sub/x.bmp", "..", "C:x", "a\\b"}) {
        r = terminalAsks(term, GET_SYSTEM_PICTURE_CALL, bad);
        EXPECT_EQ(r.ints[1], 4152) << bad;
    }
    // A name of 600 characters is too long and gets its own code, 4129, so it can be told apart
    // from a refused name.
    r = terminalAsks(term, GET_SYSTEM_PICTURE_CALL, std::string(600, 'a').c_str());
    EXPECT_EQ(r.ints[1], 4129);
    r = terminalAsks(term, GET_SYSTEM_PICTURE_CALL, "missing.bmp");
    EXPECT_NE(r.ints[1], 0);
    EXPECT_TRUE(r.bytes[0].empty());  // a null argument
    processPaths().exeDirectory = savedExe;
    resetDriveTable();
}

TEST_F(StubCalls, PrintScreen)
{
    // Static, so that the hook can reach the strings without a capture.
    static std::string written;
    static std::string writtenTarget;
    StubHooks hooks;
    hooks.writePrintChannel = [](const char* target, bool, const std::string& bytes) {
        writtenTarget = target;
        written = bytes;
        return 0;
    };
    setStubHooks(hooks);

    // A reference to the live session, so each change below takes effect at the next call.
    TerminalSession& s = terminalSession();
    // Without a default printer the text asks for a selection, and with one it uses 10. The GUI
    // flag changes the device from PRN: to win:.
    EXPECT_EQ(printScreenTargetText(), "NAME=PRN:/SELECT");
    s.defaultPrinterText = "HP";
    EXPECT_EQ(printScreenTargetText(), "NAME=PRN:/10");
    s.printScreenGui = true;
    EXPECT_EQ(printScreenTargetText(), "name=win:/10");
    s.defaultPrinterText.clear();
    EXPECT_EQ(printScreenTargetText(), "name=win:/select");

    // GUI with a window or preview device: the terminal prints its own screen.
    s.printScreenTarget = "name=preview:/select";
    term.seen.clear();
    reply(PRINTSCREEN_CALL, {remoteInt(2), remoteInt(3), remoteBytes("abcdef", 6)});
    // The notification comes before the reply. Its text has lost the "name=" prefix of the target,
    // as the next check shows.
    EXPECT_EQ(codes(), (std::vector<std::int32_t>{GUIPRINTSCREEN_ASYNC, PRINTSCREEN_RET}));
    EXPECT_EQ(term.seen[0].text(0), "preview:/select");

    s.printScreenGui = false;
    s.printScreenTarget = "NAME=PRN:/1";
    s.printScreenNewPage = true;
    term.seen.clear();
    reply(PRINTSCREEN_CALL, {remoteInt(2), remoteInt(3), remoteBytes("abcdef", 6)});
    EXPECT_EQ(writtenTarget, "NAME=PRN:/1");
    // The six bytes are split into 2 rows of 3 columns, each row ending in a carriage return and
    // line feed. The form feed at the end comes from printScreenNewPage.
    EXPECT_EQ(written, "abc\r\ndef\r\n\f");
    EXPECT_EQ(codes(), (std::vector<std::int32_t>{PRINTSCREEN_RET}));

    // Counts beyond the bytes received are refused.
    written.clear();
    // 3 times 3 needs nine bytes and only six are there.
    reply(PRINTSCREEN_CALL, {remoteInt(3), remoteInt(3), remoteBytes("abcdef", 6)});
    EXPECT_TRUE(written.empty());
    // The product is 2 to the power of 32, which becomes 0 in 32 bits and would seem to fit into
    // six bytes. The case fails if the counts are multiplied without care for overflow.
    reply(PRINTSCREEN_CALL, {remoteInt(0x10000), remoteInt(0x10000), remoteBytes("abcdef", 6)});
    EXPECT_TRUE(written.empty());
    // A negative count gives the product -3, which a plain comparison with the upper limit would
    // let through.
    reply(PRINTSCREEN_CALL, {remoteInt(-1), remoteInt(3), remoteBytes("abcdef", 6)});
    EXPECT_TRUE(written.empty());
}
