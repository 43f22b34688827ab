/*
 * Checks how the client library receives, answers and waits for packets, with no server process
 * behind it. Most tests run in stand-alone mode, where a packet goes through a one-place inbox on
 * the test's own thread and replies land in recordingHost().sent. The last two switch to remote
 * mode and serve prepared packets through a link object. Each test calls resetTerminal first,
 * because the transport, the inbox and the recording are shared by the whole program.
 */
#include "terminal_fixture.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/version.h"
#include "zqs/windows/basewindow.h"

namespace zq::testing {
namespace {

TEST(InProcessTransfer, VersionHandshakeRepliesOnTheCallersThread)
{
    // Starts with the version unmatched, so that the match checked below can come from this
    // handshake alone.
    resetTerminal(false);
    hostSends(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)});
    auto& sent = recordingHost().sent;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CHECK_VERSION_RET);
    EXPECT_EQ(sent[0].code, replyActionFor(CHECK_VERSION_CALL));
    EXPECT_EQ(sent[0].args.intAt(0), 1);
    EXPECT_TRUE(client::transport().versionMatched);
    EXPECT_TRUE(client::inboxEmpty());
    // The line number that makePacket gives a packet by default, carried over into the transport.
    EXPECT_EQ(client::transport().serverLine, 10);
}

TEST(InProcessTransfer, WrongVersionIsAnsweredWithZero)
{
    resetTerminal(false);
    hostSends(CHECK_VERSION_CALL, {remoteText("Release 9.99z")});
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].args.intAt(0), 0);
    EXPECT_FALSE(client::transport().versionMatched);
}

TEST(InProcessTransfer, PlatformRepliesCarryTheBuildIdentity)
{
    resetTerminal();
    hostSends(GET_PLATFORM_CONFIG_CALL, {});
    hostSends(GET_CLIENT_PLATFORM_CALL, {});
    auto& sent = recordingHost().sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, GET_PLATFORM_CONFIG_RET);
    EXPECT_EQ(sent[0].text(0), client::BUILD_PLATFORM);
    EXPECT_EQ(sent[0].text(1), "Release");
    EXPECT_EQ(sent[0].text(2), "Release 4.32g");
    EXPECT_EQ(sent[0].text(3), "gui");
    EXPECT_EQ(sent[1].code, GET_CLIENT_PLATFORM_RET);
    ASSERT_EQ(sent[1].args.count, 8);
    EXPECT_EQ(sent[1].text(0), client::CLIENT_IDENTIFICATION);
    EXPECT_FALSE(sent[1].text(1).empty());
    EXPECT_EQ(sent[1].text(4), "Release");
    EXPECT_EQ(sent[1].text(5), "32");
    EXPECT_EQ(sent[1].text(6), "2017-04-19");
    EXPECT_EQ(sent[1].text(7), "Release 4.32g");
    // Texts travel with their terminator.
    EXPECT_EQ(sent[1].args.lengths[4], 8);
}

TEST(InProcessTransfer, NotificationIsDispatchedAndNothingGoesBack)
{
    resetTerminal();
    hostSends(CONFIG_EXIT_ASYNC, {});
    // A notification has no reply code, so the empty list is the right outcome; the received count
    // below shows that the packet did arrive.
    EXPECT_TRUE(recordingHost().sent.empty());
    EXPECT_TRUE(client::inboxEmpty());
    EXPECT_EQ(client::transport().receivedCount, 1);
}

TEST(InProcessTransfer, TransferReplacesTheInboxAndCopiesTheFrame)
{
    resetTerminal();
    auto first = makePacket(CONFIG_EXIT_ASYNC, {});
    auto second = makePacket(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)});
    // Returns the library's copy, while the packet passed in still belongs to the test.
    SocketPacket* copy = client::transferMessage(first.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, first.get());
    // The inbox holds one packet, so this one takes the place of the first, which has not been
    // received yet.
    client::transferMessage(second.get());
    second.reset();  // the library keeps its own copy
    client::receiveMessage();
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, CHECK_VERSION_RET);
}

TEST(InProcessTransfer, MalformedPacketIsDroppedNotAsserted)
{
    resetTerminal();
    // A count of 3 arguments in a payload that holds none of them.
    SocketPacket bad(8, CHECK_VERSION_CALL);
    // Written by hand, because makePacket builds the count from the arguments it is given and so
    // cannot disagree with them.
    writeBigEndian32(bad.payload(), 3);
    client::transferMessage(&bad);
    client::receiveMessage();
    // Only the log line about it goes back.
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, LOG_EVENT_ASYNC);
    EXPECT_EQ(recordingHost().sent[0].args.intAt(0), 0);
    EXPECT_NE(recordingHost().sent[0].text(1).find("Malformed packet CHECK_VERSION_CALL"), std::string::npos);
    EXPECT_TRUE(recordingHost().exitCodes.empty());
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
}

TEST(InProcessTransfer, EmptyInboxEndsAPassWithoutWaiting)
{
    resetTerminal();
    // In stand-alone mode the reply would have to come from this same thread, so waiting on an
    // empty inbox could not end. A pass returns 0 and a wait for a reply returns an error at once.
    EXPECT_EQ(client::receiveMessage(), 0);
    EXPECT_EQ(client::ReceiveFunctionRemote(ZQCLIENTCLOSE_RET), ERR_RECONNECT_IMPOSSIBLE);
}

TEST(VersionGate, RefusesOrdinaryCodesBeforeTheMatch)
{
    resetTerminal(false);
    // The refusal shows in three places: nothing is sent, one error box appears and the exit hook
    // gets -1. The recording hook returns, so the test can go on.
    client::CallFunctionRemote(KEYBOARD_MOUSE_ASYNC, {});
    EXPECT_TRUE(recordingHost().sent.empty());
    ASSERT_EQ(recordingHost().errorBoxes.size(), 1u);
    EXPECT_NE(recordingHost().errorBoxes[0].find("Bad action 10099 KEYBOARD_MOUSE_ASYNC before version match"),
              std::string::npos);
    EXPECT_EQ(recordingHost().exitCodes, (std::vector<int>{-1}));

    // Handshake codes may go.
    recordingHost().exitCodes.clear();
    // The answer to the version request has to pass while the versions are still unmatched, or no
    // match could ever be reported to the peer.
    client::CallFunctionRemote(CHECK_VERSION_RET, {remoteInt(1)});
    EXPECT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_TRUE(recordingHost().exitCodes.empty());
}

TEST(CloseRequest, SendsOnceAndWaitsForItsReply)
{
    resetTerminal();
    int nestedResult = 0;
    // Called from within the send of the outer request, so the second close request below starts
    // while the first is still pending. It gets -1 and sends no packet.
    recordingHost().onSend = [&](const SentPacket& p) {
        if (p.code != ZQCLIENTCLOSE_CALL)
            return;
        // The user presses Alt+F4 again while the request waits.
        nestedResult = requestClientClose(CLOSE_CODE_USER);
        // A notification meanwhile is discarded, then the reply arrives.
        auto reply = makePacket(ZQCLIENTCLOSE_RET, {});
        // Puts the reply into the inbox before the outer request begins its wait, which would
        // otherwise find the inbox empty and fail.
        client::transferMessage(reply.get());
    };
    EXPECT_EQ(requestClientClose(CLOSE_CODE_USER), 0);
    EXPECT_EQ(nestedResult, -1);
    auto& sent = recordingHost().sent;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, ZQCLIENTCLOSE_CALL);
    EXPECT_EQ(sent[0].args.intAt(0), 20);
    EXPECT_FALSE(closeRequestPending());
    // The finished request leaves strict waiting and no outstanding count behind, so it does not
    // influence a later wait.
    EXPECT_EQ(client::transport().clientWaitMode, client::WAIT_STRICT);
    EXPECT_EQ(client::transport().outstandingRequests, 0);
}

TEST(ReplyWait, OneIntegerReplyReachesTheCaller)
{
    resetTerminal();
    // The reply is placed while the request is being sent, and ReceiveFunctionRemote then finds it
    // in the inbox.
    recordingHost().onSend = [](const SentPacket& p) {
        if (p.code == CTRLYHELP_CALL) {
            auto reply = makePacket(CTRLYHELP_RET, {remoteInt(77)});
            client::transferMessage(reply.get());
        }
    };
    client::CallFunctionRemote(CTRLYHELP_CALL, {});
    std::int32_t value = 0;
    client::ReceiveFunctionRemote(CTRLYHELP_RET, {&value});
    EXPECT_EQ(value, 77);
}

// Another reply than the awaited one ends the wait without a result and is
// logged; a packet of the peer never takes the assertion path.
TEST(ReplyWait, StrictModeEndsTheWaitOnAnotherReply)
{
    resetTerminal();
    recordingHost().onSend = [](const SentPacket& p) {
        if (p.code == CTRLYHELP_CALL) {
            auto reply = makePacket(MSGBOX_RET, {remoteInt(1)});
            client::transferMessage(reply.get());
        }
    };
    client::CallFunctionRemote(CTRLYHELP_CALL, {});
    // A value that the stray reply does not carry (it holds 1), so the check below shows that the
    // caller's variable was left alone.
    std::int32_t value = -5;
    EXPECT_NE(client::ReceiveFunctionRemote(CTRLYHELP_RET, {&value}), 0);
    EXPECT_EQ(value, -5);
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
    EXPECT_TRUE(recordingHost().exitCodes.empty());
    bool logged = false;
    // Searches the whole list, because the request itself was recorded too. In the text 9941 is
    // the MSGBOX_RET that came and 9956 the CTRLYHELP_RET that was awaited.
    for (const SentPacket& p : recordingHost().sent)
        logged |= p.code == LOG_EVENT_ASYNC &&
                  p.text(1).find("Reply actions do not match received 9941, expected 9956") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(SessionQuery, AnswersFromTheSavedSessions)
{
    resetTerminal();
    hostSends(SESSIONID_CALL, {});
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent[0].code, SESSIONID_RET);
    // Checks the number of arguments and not their values, so the result does not depend on which
    // sessions are saved.
    EXPECT_EQ(recordingHost().sent[0].args.count, 3);
}

} // namespace
} // namespace zq::testing

namespace zq::testing {
namespace {

// Global, because the link's callbacks capture nothing. Both lists outlive a test, so each test
// that uses them clears them first.
std::vector<std::unique_ptr<SocketPacket>> g_queue;
std::vector<std::int32_t> g_linkSent;

// A client/server link that records what is sent and serves g_queue.
void installQueueLink()
{
    client::ServerLink link;
    // The link owns the packet it is given: it keeps the code, deletes the packet and reports
    // success with 0.
    link.send = [](SocketPacket* p) {
        g_linkSent.push_back(p->getMessageId());
        delete p;
        return 0;
    };
    link.next = [](bool, int& error) -> SocketPacket* {
        // An empty queue gives an error instead of blocking, so a wait whose reply is missing ends
        // and the test fails rather than hangs.
        if (g_queue.empty()) {
            error = ERR_RECONNECT_IMPOSSIBLE;
            return nullptr;
        }
        // release() hands the packet to the library and leaves an empty pointer in the queue,
        // which the next line removes.
        SocketPacket* p = g_queue.front().release();
        g_queue.erase(g_queue.begin());
        return p;
    };
    client::setServerLink(link);
}

TEST(ReplyWait, DiscardingWaitDropsEverythingButTheReply)
{
    resetTerminal();
    // Remote mode makes the library use the link, so what it sends is found in g_linkSent and not
    // in recordingHost().sent.
    client::host().remoteMode = 1;
    g_linkSent.clear();
    g_queue.clear();
    g_queue.push_back(makePacket(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)}));
    g_queue.push_back(makePacket(CONFIG_EXIT_ASYNC, {}));
    g_queue.push_back(makePacket(ZQCLIENTCLOSE_RET, {}));
    installQueueLink();
    EXPECT_EQ(requestClientClose(CLOSE_CODE_USER), 0);
    // Only the close request went out: the version request was not answered.
    EXPECT_EQ(g_linkSent, (std::vector<std::int32_t>{ZQCLIENTCLOSE_CALL}));
    EXPECT_TRUE(g_queue.empty());
    // Three packets were served, but the two dropped ahead of the reply do not count as received.
    EXPECT_EQ(client::transport().receivedCount, 1);
    // An empty link and mode 0 bring back stand-alone working for the tests that follow.
    client::setServerLink({});
    client::host().remoteMode = 0;
}

TEST(ReplyWait, TolerantWaitServesOtherPacketsMeanwhile)
{
    resetTerminal();
    client::host().remoteMode = 1;
    g_linkSent.clear();
    g_queue.clear();
    g_queue.push_back(makePacket(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)}));
    g_queue.push_back(makePacket(MSGBOX_RET, {remoteInt(4)}));
    g_queue.push_back(makePacket(CTRLYHELP_RET, {remoteInt(9)}));
    installQueueLink();
    // In strict mode the MSGBOX_RET in the queue would end the wait without a value. Here the
    // version request is answered, the stray reply is passed over and the third packet delivers 9.
    client::transport().clientWaitMode = client::WAIT_TOLERANT;
    std::int32_t value = 0;
    client::ReceiveFunctionRemote(CTRLYHELP_RET, {&value});
    client::transport().clientWaitMode = client::WAIT_STRICT;
    EXPECT_EQ(value, 9);
    // The version answer is the single packet sent, so the stray reply causes no log line here,
    // unlike in strict mode.
    EXPECT_EQ(g_linkSent, (std::vector<std::int32_t>{CHECK_VERSION_RET}));
    EXPECT_TRUE(recordingHost().errorBoxes.empty());
    client::setServerLink({});
    client::host().remoteMode = 0;
}

} // namespace
} // namespace zq::testing
