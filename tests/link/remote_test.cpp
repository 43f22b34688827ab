/*
 * Drives the interpreter's side of the remote link against a terminal living in the same process,
 * and checks frames, replies, statistics and link state. A request sent with CallFunctionRemote
 * lands in fakeTransferMessage, which stores it; when the link layer asks for input,
 * fakeReceiveMessage unpacks it and runs the test's handler, which answers through terminalSends.
 * ReceiveFunctionRemote then matches the reply and fills the caller's outputs. The hooks share
 * g_terminal, which the fixture sets before a test and clears after it, and the link layer's own
 * state is global, so it is reset on both sides of a test.
 */
#include "zqs/link/remote.h"

#include "zqs/runtime/fatal.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/requestshapes.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zq;
using namespace zq::server;
using Bytes = std::vector<std::uint8_t>;

// A terminal in the same process: records every frame it is handed and
// answers through the delivery function from a per-test handler.
struct FakeTerminal {
    // Whole frames in sending order: bytes 0-3 hold the big-endian length, bytes 4-7 the action
    // code, and the payload starts at byte 8.
    std::vector<Bytes> received;
    // One slot: a frame sent before the last one was taken replaces it.
    std::unique_ptr<SocketPacket> inbox;
    std::function<void(std::int32_t code, const RemoteArgs& args)> handler;
};
FakeTerminal* g_terminal = nullptr;

// Keeps the frame twice: as bytes for the test to check later, and as a packet for
// fakeReceiveMessage to consume. The returned pointer still belongs to the inbox.
SocketPacket* fakeTransferMessage(SocketPacket* packet)
{
    g_terminal->received.emplace_back(packet->frame(), packet->frame() + packet->getLength());
    g_terminal->inbox.reset(SocketPacket::copyFrame(packet->frame()));
    return g_terminal->inbox.get();
}

int fakeReceiveMessage()
{
    // Moved out first, because the handler can cause further sends that refill the inbox while
    // this packet is still being read.
    std::unique_ptr<SocketPacket> p(std::move(g_terminal->inbox));
    if (!p)
        return 0;
    RemoteArgs args;
    EXPECT_EQ(parseRemotePacket(*p, args), REMOTE_PAYLOAD_OK);
    if (g_terminal->handler)
        g_terminal->handler(p->getMessageId(), args);
    return 0;
}

// The terminal sends a packet to the interpreter.
int terminalSends(std::int32_t code, std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    EXPECT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
    std::unique_ptr<SocketPacket> p(buildRemotePacket(code, args, 0));
    return deliverClientPacket(p.get());
}

// Global because the assertion handler that fills it is a lambda without captures.
std::vector<std::string> g_assertions;

class RemoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRemoteLayer();
        g_terminal = &terminal;
        setInProcessTerminal({fakeTransferMessage, fakeReceiveMessage});
        // Before the version match ordinary requests such as FIELDS_CALL are refused, so the
        // fixture starts past that step.
        setVersionMatched(true);
        setFatalSuppressLevel(0);
        g_assertions.clear();
        previous = setAssertionHandler([](const char* text) { g_assertions.push_back(text); });
    }
    void TearDown() override
    {
        setAssertionHandler(previous);
        resetRemoteLayer();
        setVersionMatched(false);
        setFatalSuppressLevel(0);
        g_terminal = nullptr;
    }
    Bytes payloadOf(std::size_t i) const
    {
        const Bytes& f = terminal.received.at(i);
        return Bytes(f.begin() + 8, f.end());
    }

    FakeTerminal terminal;
    AssertionHandler previous = nullptr;
};

TEST_F(RemoteTest, CallWithoutArgumentsCarriesCountAndLine)
{
    RemoteRequestHooks hooks;
    hooks.currentLine = [] { return 1234; };
    setRemoteRequestHooks(hooks);
    CallFunctionRemote(TERM_INIT_ASYNC);
    ASSERT_EQ(terminal.received.size(), 1u);
    // An argument count of 0, then the interpreter's line from the hook: 1234 is 0x04D2.
    EXPECT_EQ(payloadOf(0), (Bytes{0, 0, 0, 0, 0, 0, 0x04, 0xD2}));
}

// The null pointer wins over the length of 12: the count is 1, the length field carries -2
// (0xFFFFFFFE), no data bytes follow, and the last four bytes are the line, 0 here.
TEST_F(RemoteTest, NullDataWithALengthIsSentAsNullMarker)
{
    CallFunctionRemote(SCREENTITLE_ASYNC, {RemoteArg{12, nullptr, 0}});
    ASSERT_EQ(terminal.received.size(), 1u);
    EXPECT_EQ(payloadOf(0), (Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}));
}

TEST_F(RemoteTest, RequestAndReplyRoundTrip)
{
    terminal.handler = [](std::int32_t code, const RemoteArgs& a) {
        EXPECT_EQ(code, CHECK_VERSION_CALL);
        EXPECT_STREQ(a.textAt(0), "Release 4.32g");
        terminalSends(CHECK_VERSION_RET, {remoteInt(1)});
    };
    CallFunctionRemote(CHECK_VERSION_CALL, {remoteText("Release 4.32g")});
    // The call stays pending until its reply is received, when the count returns to 0.
    EXPECT_EQ(pendingCallCount(), 1);
    std::int32_t answer = 0;
    EXPECT_EQ(ReceiveFunctionRemote(CHECK_VERSION_RET, {outInt(&answer)}), 0);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(pendingCallCount(), 0);
    EXPECT_EQ(remoteStatistics().sentCount[CHECK_VERSION_CALL - FIRST_ACTION_CODE], 1u);
    EXPECT_EQ(remoteStatistics().receivedCount[CHECK_VERSION_RET - FIRST_ACTION_CODE], 1u);
}

// Three notifications arrive ahead of the reply. One wait must process them in passing, keep their
// effects (key available, keystroke value, log line) and still return with the awaited FIELDS_RET.
TEST_F(RemoteTest, NotificationsBeforeTheReplyAreDispatchedAndTheWaitGoesOn)
{
    terminal.handler = [](std::int32_t code, const RemoteArgs&) {
        EXPECT_EQ(code, FIELDS_CALL);
        EXPECT_EQ(fatalSuppressLevel(), 0);
        terminalSends(KEYBOARD_MOUSE_ASYNC, {});
        terminalSends(LOG_EVENT_ASYNC, {remoteInt(0), remoteText("hello from the terminal")});
        terminalSends(KEYSTROKE_VALUE_ASYNC, {remoteInt(0x1B)});
        InputState s;
        s.values[3] = 77;
        auto record = encodeRecord(s);
        terminalSends(FIELDS_RET, {remoteInt(5), remoteBytes(record->data(), std::int32_t(record->length()))});
    };
    CallFunctionRemote(FIELDS_CALL, {remoteInt(1)});
    std::int32_t status = 0;
    InputState state;
    EXPECT_EQ(ReceiveFunctionRemote(FIELDS_RET, {outInt(&status), outRecord(&state)}), 0);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(state.values[3], 77);
    EXPECT_TRUE(keyAvailable());
    EXPECT_EQ(lastKeystrokeValue(), 0x1B);
    EXPECT_NE(std::string(lastLogMessage()).find("message hello from the terminal"), std::string::npos);
}

// The terminal asks something of its own before it answers. received[0] is then the message box
// request and received[1] the interpreter's answer to the nested question; the outer wait still
// ends with its own reply.
TEST_F(RemoteTest, RequestsOfTheTerminalAreAnsweredWhileItHandlesOurs)
{
    std::vector<std::int32_t> answers;
    terminal.handler = [&](std::int32_t code, const RemoteArgs& a) {
        if (code == MSGBOX_CALL) {
            // The terminal asks for today's day number; our answer arrives by
            // a nested transferMessage, which this fake records.
            terminalSends(GETCURRENTDAYS_CALL, {});
            ASSERT_FALSE(terminal.received.empty());
            terminalSends(MSGBOX_RET, {remoteInt(2)});
        }
    };
    CallFunctionRemote(MSGBOX_CALL, {remoteText("?")});
    std::int32_t answer = 0;
    EXPECT_EQ(ReceiveFunctionRemote(MSGBOX_RET, {outInt(&answer)}), 0);
    EXPECT_EQ(answer, 2);
    ASSERT_EQ(terminal.received.size(), 2u);
    const Bytes& reply = terminal.received[1];
    EXPECT_EQ(readBigEndian32(reply.data() + 4), std::uint32_t(GETCURRENTDAYS_RET));
    RemoteArgs a;
    ASSERT_EQ(parseRemotePayload(reply.data() + 8, std::uint32_t(reply.size() - 8), a), REMOTE_PAYLOAD_OK);
    EXPECT_GT(a.intAt(0), 40000); // a day number of this century
}

// A reply for another request breaks the link when nothing is suppressed. The -5 put in beforehand
// shows that the 99 in the wrong reply does not reach the caller.
TEST_F(RemoteTest, MismatchedReplyIsALinkFailureAndNeverFillsTheOutputs)
{
    terminal.handler = [](std::int32_t, const RemoteArgs&) { terminalSends(KEYBOARD_RET, {remoteInt(99)}); };
    CallFunctionRemote(MSGBOX_CALL, {remoteText("?")});
    std::int32_t answer = -5;
    EXPECT_NE(ReceiveFunctionRemote(MSGBOX_RET, {outInt(&answer)}), 0);
    EXPECT_EQ(answer, -5);
    EXPECT_EQ(connectionState(), CONNECTION_FAILED);
    EXPECT_TRUE(g_assertions.empty());
}

// With the suppression level at 1 the wrong reply is counted as stray: the wait still fails and
// the output stays -5, but the connection remains up, unlike in the mismatch test above.
TEST_F(RemoteTest, StrayReplyWhileSuppressedIsCountedNotUnpacked)
{
    terminal.handler = [](std::int32_t, const RemoteArgs&) { terminalSends(CURTAB_RET, {remoteInt(99)}); };
    CallFunctionRemote(MSGBOX_CALL, {remoteText("?")});
    // This request replaces the message box request in the one-slot inbox, so the handler answers
    // once and a single stray reply is counted.
    CallFunctionRemote(CURTAB_CALL); // its reply never awaited by anyone
    EXPECT_EQ(pendingCallCount(), 2);
    FatalSuppressGuard guard(1);
    std::int32_t answer = -5;
    EXPECT_NE(ReceiveFunctionRemote(MSGBOX_RET, {outInt(&answer)}), 0); // the awaited reply never came
    EXPECT_EQ(answer, -5);
    EXPECT_EQ(remoteStatistics().strayReplies, 1u);
    EXPECT_EQ(pendingCallCount(), 1);
    EXPECT_EQ(connectionState(), CONNECTION_UP);
}

// A receive for code 0 awaits no particular reply. The keyboard reply that came in earlier does
// not make it fail, and the dropped packet leaves the received total at 0.
TEST_F(RemoteTest, KeyboardReplyInAOnePassReceiveIsDropped)
{
    terminal.handler = nullptr;
    EXPECT_EQ(terminalSends(KEYBOARD_RET, {remoteInt(13)}), KEYBOARD_RET - 9908);
    EXPECT_EQ(ReceiveFunctionRemote(0), 0);
    EXPECT_EQ(remoteStatistics().receivedTotal, 0u);
}

// The same request is sent at suppression level 2 and again at level 0, so the missing answer
// comes from the level alone.
TEST_F(RemoteTest, DuringExitRequestsOfTheTerminalAreDiscardedUnanswered)
{
    setFatalSuppressLevel(2);
    terminalSends(VERIFY_MESSAGES_CALL, {});
    EXPECT_TRUE(terminal.received.empty());
    setFatalSuppressLevel(0);
    terminalSends(VERIFY_MESSAGES_CALL, {});
    ASSERT_EQ(terminal.received.size(), 1u);
    EXPECT_EQ(readBigEndian32(terminal.received[0].data() + 4), std::uint32_t(VERIFY_MESSAGES_RET));
}

// Replies whose values are checked against the caller's room.
TEST_F(RemoteTest, ReplyOutputsRespectCapacity)
{
    // expectedState is what the receive returns, status and result are the two integers the caller
    // gets, and copied is the expected buffer text, empty where none is checked.
    struct Case {
        const char* name;
        std::function<void()> reply;
        int expectedState;
        std::int32_t status, result;
        std::string copied;
    };
    // 300 characters against room for 32: the terminal reported success, yet the caller gets
    // ERR_FILE_NAME_TOO_LONG and a result of -1, while the receive itself still returns 0.
    std::string longPath(300, 'p');
    Case cases[] = {
        {"full path fits", [] { terminalSends(FIND_FULL_PATH_RET, {remoteInt(0), remoteText("C:\\X")}); }, 0, 0, 0,
         "C:\\X"},
        {"full path too long", [&] { terminalSends(FIND_FULL_PATH_RET, {remoteInt(0), remoteText(longPath.c_str())}); },
         0, ERR_FILE_NAME_TOO_LONG, -1, ""},
        {"full path failed", [] { terminalSends(FIND_FULL_PATH_RET, {remoteInt(4152), remoteNull()}); }, 0, 4152, -1,
         ""},
    };
    for (auto& c : cases) {
        resetRemoteLayer();
        setInProcessTerminal({fakeTransferMessage, fakeReceiveMessage});
        auto reply = c.reply;
        terminal.handler = [reply](std::int32_t, const RemoteArgs&) { reply(); };
        CallFunctionRemote(FIND_FULL_PATH_CALL, {remoteText("X")});
        char buffer[32 + 4];
        // The four bytes beyond the stated capacity of 32 act as a guard: a write just past the
        // room would change buffer[32].
        std::memset(buffer, 0x5A, sizeof buffer);
        std::int32_t result = 7, error = 7, used = 0;
        // The reply carries status and path, but the outputs are ordered result, path, unused,
        // error, so the reply's first value comes out last.
        EXPECT_EQ(ReceiveFunctionRemote(FIND_FULL_PATH_RET,
                                        {outInt(&result), outBytes(buffer, 32, &used), outNone(), outInt(&error)}),
                  c.expectedState)
            << c.name;
        EXPECT_EQ(error, c.status) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        if (!c.copied.empty()) {
            EXPECT_STREQ(buffer, c.copied.c_str()) << c.name;
        }
        EXPECT_EQ(buffer[32], 0x5A) << c.name; // nothing beyond the capacity
    }
}

// Here a reply with the right code has the wrong contents. The receive must fail the link without
// writing past the buffer or touching the record, whereas an over-long path above is an ordinary
// error.
TEST_F(RemoteTest, MalformedRepliesAreLinkFailures)
{
    struct Case {
        const char* name;
        std::int32_t request, reply;
        std::function<void()> send;
    };
    Case cases[] = {
        {"read more than the buffer", READ_FILE_CALL, READ_FILE_RET,
         [] {
             char data[64] = {};
             terminalSends(READ_FILE_RET, {remoteInt(0), remoteInt(64), remoteBytes(data, 64)});
         }},
        {"bytes where an integer belongs", CHECK_VERSION_CALL, CHECK_VERSION_RET,
         [] { terminalSends(CHECK_VERSION_RET, {remoteText("1")}); }},
        {"fields configuration of the wrong size", GETFIELDSCONFIG_CALL, GETFIELDSCONFIG_RET,
         [] {
             char data[389] = {};
             terminalSends(GETFIELDSCONFIG_RET, {remoteBytes(data, 389)});
         }},
        {"empty fields configuration", GETFIELDSCONFIG_CALL, GETFIELDSCONFIG_RET,
         [] { terminalSends(GETFIELDSCONFIG_RET, {remoteNull()}); }},
    };
    for (auto& c : cases) {
        // A case leaves the link failed, so the next one needs a fresh layer, or it would fail for
        // the old reason.
        resetRemoteLayer();
        setInProcessTerminal({fakeTransferMessage, fakeReceiveMessage});
        auto send = c.send;
        terminal.handler = [send](std::int32_t, const RemoteArgs&) { send(); };
        CallFunctionRemote(c.request);
        char buffer[16 + 4];
        std::memset(buffer, 0x5A, sizeof buffer);
        std::int32_t a = 0, b = 0;
        FieldsConfig config;
        config.wsid = 42;
        if (c.reply == READ_FILE_RET)
            EXPECT_EQ(ReceiveFunctionRemote(c.reply, {outInt(&a), outBytes(buffer, 16), outInt(&b)}), CONNECTION_FAILED)
                << c.name;
        else if (c.reply == GETFIELDSCONFIG_RET)
            EXPECT_EQ(ReceiveFunctionRemote(c.reply, {outRecord(&config)}), CONNECTION_FAILED) << c.name;
        else
            EXPECT_EQ(ReceiveFunctionRemote(c.reply, {outInt(&a)}), CONNECTION_FAILED) << c.name;
        EXPECT_EQ(buffer[16], 0x5A) << c.name;
        EXPECT_EQ(config.wsid, 42) << c.name;
        EXPECT_EQ(connectionState(), CONNECTION_FAILED) << c.name;
    }
}

TEST_F(RemoteTest, PacketsFromTheTerminalThatCannotBeTrusted)
{
    // A frame whose header claims far more than the maximum: nothing is allocated.
    std::uint8_t frame[12] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0x27, 0x63};
    // The packet has room for a header alone, while the copied header claims 0x7FFFFFFF bytes, so
    // the length has to be rejected before any payload is read.
    SocketPacket* fake = SocketPacket::allocateFrame(8);
    std::memcpy(fake->frame(), frame, 8); // header now lies about the length
    EXPECT_EQ(deliverClientPacket(fake), CONNECTION_FAILED);
    // The true length is put back before delete, so the packet is destroyed with a header that
    // matches its allocation.
    writeBigEndian32(fake->frame(), 8);
    delete fake;
    EXPECT_EQ(connectionState(), CONNECTION_FAILED);

    resetRemoteLayer();
    setInProcessTerminal({fakeTransferMessage, fakeReceiveMessage});
    // A code without a handler.
    EXPECT_EQ(terminalSends(10015, {}), CONNECTION_FAILED);
    resetRemoteLayer();
    setInProcessTerminal({fakeTransferMessage, fakeReceiveMessage});
    // A payload with a bad length.
    SocketPacket bad(12, KEYBOARD_MOUSE_ASYNC);
    // One argument is announced with length 0. The codec marks integers with -1 and nulls with -2,
    // so 0 is no valid length here; the last four bytes are the line.
    const std::uint8_t payload[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(bad.payload(), payload, sizeof payload);
    EXPECT_EQ(deliverClientPacket(&bad), CONNECTION_FAILED);
    EXPECT_TRUE(g_assertions.empty());
}

TEST_F(RemoteTest, TextAndRecordReplies)
{
    terminal.handler = [](std::int32_t code, const RemoteArgs&) {
        if (code == GET_PLATFORM_CONFIG_CALL)
            terminalSends(GET_PLATFORM_CONFIG_RET,
                          {remoteText("Linux"), remoteText("Release"), remoteText("Release 4.31a"), remoteText("gui")});
        if (code == GETFIELDSCONFIG_CALL) {
            FieldsConfig f;
            f.wsid = 17;
            std::snprintf(f.loginName, sizeof f.loginName, "ann");
            auto record = encodeRecord(f);
            terminalSends(GETFIELDSCONFIG_RET, {remoteBytes(record->data(), std::int32_t(record->length()))});
        }
        if (code == GET_CLIENT_PLATFORM_CALL)
            terminalSends(GET_CLIENT_PLATFORM_RET, {remoteText("Linux"), remoteText("a"), remoteText("b"),
                                                    remoteText("c"), remoteText("d"), remoteText("e"), remoteText("f")});
    };
    std::string platform, configuration, version;
    char kind[2];
    CallFunctionRemote(GET_PLATFORM_CONFIG_CALL);
    EXPECT_EQ(ReceiveFunctionRemote(GET_PLATFORM_CONFIG_RET, {outString(&platform), outString(&configuration),
                                                              outString(&version), outText(kind, sizeof kind)}),
              0);
    EXPECT_EQ(platform, "Linux");
    EXPECT_EQ(version, "Release 4.31a");
    EXPECT_STREQ(kind, "g"); // cut to the room given, terminated

    FieldsConfig config;
    CallFunctionRemote(GETFIELDSCONFIG_CALL);
    EXPECT_EQ(ReceiveFunctionRemote(GETFIELDSCONFIG_RET, {outRecord(&config)}), 0);
    EXPECT_EQ(config.wsid, 17);
    EXPECT_STREQ(config.loginName, "ann");

    CallFunctionRemote(GET_CLIENT_PLATFORM_CALL);
    // No outputs are passed: this reply is kept by the link layer itself. Its first text becomes
    // the platform, the next six fill info[0] to info[5], and with seven texts there is no extra
    // one.
    EXPECT_EQ(ReceiveFunctionRemote(GET_CLIENT_PLATFORM_RET), 0);
    EXPECT_EQ(clientPlatform().platform, "Linux");
    EXPECT_EQ(clientPlatform().info[5], "f");
    EXPECT_FALSE(clientPlatform().hasExtra);
}

// The version check goes out, whereas FIELDS_CALL returns -1, raises one assertion naming the
// action and sends nothing, which is why a single frame is received.
TEST_F(RemoteTest, OnlyHandshakeCodesBeforeTheVersionMatch)
{
    setVersionMatched(false);
    EXPECT_EQ(CallFunctionRemote(CHECK_VERSION_CALL, {remoteText("x")}), 0);
    EXPECT_EQ(CallFunctionRemote(FIELDS_CALL), -1);
    ASSERT_EQ(g_assertions.size(), 1u);
    EXPECT_NE(g_assertions[0].find("Bad action 10019 FIELDS_CALL before version match established."), std::string::npos);
    EXPECT_EQ(terminal.received.size(), 1u);
}

TEST_F(RemoteTest, EmptyInboxIsAFailedWaitNotACrash)
{
    terminal.handler = nullptr; // the terminal never answers
    CallFunctionRemote(MSGBOX_CALL, {remoteText("?")});
    std::int32_t answer = 3;
    EXPECT_EQ(ReceiveFunctionRemote(MSGBOX_RET, {outInt(&answer)}), CONNECTION_FAILED);
    EXPECT_EQ(answer, 3);
}

TEST_F(RemoteTest, FatalErrorReachesTheTerminalWithMessageAndRetryFlag)
{
    terminal.handler = [](std::int32_t code, const RemoteArgs& a) {
        EXPECT_EQ(code, FATALERROR_CALL);
        EXPECT_STREQ(a.textAt(0), "boom");
        EXPECT_EQ(a.intAt(1), 1);
        terminalSends(FATALERROR_RET, {remoteInt(1)});
    };
    EXPECT_EQ(sendFatalErrorToClient("boom", true), 1);
    terminal.handler = nullptr;
    EXPECT_EQ(sendFatalErrorToClient(nullptr, false), 0); // no answer: 0
    const Bytes& second = terminal.received.back();
    // Byte 12 follows the 8-byte header and the 4-byte argument count, so this is the first
    // argument's length field: a null message travels as the null marker.
    EXPECT_EQ(readBigEndian32(second.data() + 12), std::uint32_t(REMOTE_NULL_POINTER));
    sendConfigExitAsync();
    EXPECT_EQ(readBigEndian32(terminal.received.back().data() + 4), std::uint32_t(CONFIG_EXIT_ASYNC));
}

// A request the terminal refuses is answered with its refusal reply: the
// interpreter reads it like any reply of that request, so the caller gets the
// error and the link stays up.
TEST_F(RemoteTest, RefusalRepliesOfTheTerminalAreOrdinaryReplies)
{
    // Walks the whole code range and keeps just the requests for which a refusal can be built, so
    // a request added within the range is covered without touching this test.
    for (std::int32_t code = FIRST_ACTION_CODE; code <= LAST_ACTION_CODE; ++code) {
        RemoteArgs refusal;
        if (actionKind(code) != ActionKind::REQUEST || !refusalReply(code, ERR_ILLEGAL_PARAMETER, refusal))
            continue;
        // Its reply is the terminal's whole configuration: there is no
        // neutral one, and a request without arguments is refused only for
        // extra ones.
        if (code == GETFIELDSCONFIG_CALL)
            continue;
        resetRemoteLayer();
        setInProcessTerminal({fakeTransferMessage, fakeReceiveMessage});
        terminal.handler = [&refusal](std::int32_t request, const RemoteArgs&) {
            std::unique_ptr<SocketPacket> p(buildRemotePacket(replyActionFor(request), refusal, 0));
            deliverClientPacket(p.get());
        };
        CallFunctionRemote(code);
        // With no outputs to fill, success means that the refusal's own argument kinds fit what
        // this reply must look like.
        EXPECT_EQ(ReceiveFunctionRemote(replyActionFor(code)), CONNECTION_UP) << actionName(code);
    }
    EXPECT_TRUE(g_assertions.empty());
}

} // namespace
