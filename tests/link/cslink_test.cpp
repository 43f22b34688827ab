/*
 * Runs the interpreter's side of the client link against a small terminal played by the test, over
 * a real TLS connection on a local socket pair. Start-up is a handshake followed by the exchange
 * of a reconnect id; after that the test's thread drives both ends in turn. The tests watch what
 * arrives at the terminal and the link's statistics to check batching, the list of unacknowledged
 * packets, keep-alives and failure. Nothing from the terminal is handled until the interpreter
 * polls or waits for a reply.
 */
#include "zqs/link/cslink.h"

#include "tests/shared/tls_pair.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sslconn.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <future>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zq;
using namespace zq::server;

// Counts the TLS records of application data the terminal receives.
void countRecords(int writeP, int, int contentType, const void* buf, size_t len, SSL*, void* arg)
{
    // The callback sees record headers in both directions; the first byte of a header is the
    // record type, 23 for application data. Under TLS 1.3 encrypted handshake records carry 23 as
    // well, so a test must compare with a count taken after start-up.
    if (!writeP && contentType == SSL3_RT_HEADER && len >= 1 && static_cast<const std::uint8_t*>(buf)[0] == 23)
        ++*static_cast<int*>(arg);
}

// The interpreter's link on one end of a loopback connection, a terminal of
// the test's own on the other.
class InterpreterLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's folder.
        dir = fs::temp_directory_path() / ("zq-cslink-" + std::to_string(::getpid()));
        auto pair = zq::testing::makeCertificate(dir, "zqserver");
        ASSERT_FALSE(pair.cert.empty()) << "the openssl tool is needed";
        ASSERT_TRUE(zq::testing::socketPair(interpreterSocket, terminalSocket));
        sessionState().clientServer = true;
        std::string error;
        ASSERT_EQ(createClientSslContext(pair.cert, terminalContext, error), 0) << error;
        terminal = SslConnection::create(terminalContext, terminalSocket, error);
        SSL_set_msg_callback(terminal->ssl(), countRecords);
        // Registered before the handshake; the counter is a member, so it lives as long as the
        // connection that writes to it.
        SSL_set_msg_callback_arg(terminal->ssl(), &records);
        // The terminal's side of start-up: the handshake and the reconnect id.
        auto side = std::async(std::launch::async, [&] {
            // The terminal needs a thread of its own here: both ends must take part in the
            // handshake, and one thread could not wait on both.
            if (terminal->connect(10000) != 0)
                return std::string("connect: ") + terminal->errorText();
            auto p = next();
            if (!p || p->getMessageId() != SET_RECONNECT_ID_CALL || p->payloadLength() < 16 + 8)
                return std::string("no reconnect id");
            send(SET_RECONNECT_ID_RET, {});
            return std::string();
        });
        int started = startClientServerLink(interpreterSocket, 8555, dir.string(), error);
        // Joining the other thread comes first: it reports the terminal's reason if start-up
        // failed, and from here on the terminal is used by the test's thread alone.
        ASSERT_EQ(side.get(), "");
        ASSERT_EQ(started, 0) << error;
        setVersionMatched(true);
    }
    void TearDown() override
    {
        cleanupClientServerLink();
        resetRemoteLayer();
        setVersionMatched(false);
        sessionState().clientServer = false;
        // The connection goes before the context it was created from and before its socket is
        // closed.
        terminal.reset();
        freeSslContext(terminalContext);
        ::close(terminalSocket);
        fs::remove_all(dir);
    }

    // Returns null on a timeout as well as on an error, so tests also use it with a short wait to
    // show that nothing was sent. The caller owns the packet.
    std::unique_ptr<SocketPacket> next(int waitMs = 5000)
    {
        bool got = false;
        if (terminal->waitForPacket(waitMs, got) != 0 || !got)
            return nullptr;
        return std::unique_ptr<SocketPacket>(terminal->takePacket());
    }
    // A failed ASSERT in here leaves only this helper; the calling test goes on and would fail
    // later for want of the packet.
    void send(std::int32_t code, std::initializer_list<RemoteArg> list)
    {
        RemoteArgs args;
        ASSERT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
        std::unique_ptr<SocketPacket> p(buildRemotePacket(code, args, 0));
        ASSERT_EQ(terminal->sendPacket(*p), 0);
    }
    // The interpreter dispatches what has arrived.
    void interpreterPolls() { pollClientConnection(200000); }

    fs::path dir;
    int interpreterSocket = -1, terminalSocket = -1;
    SSL_CTX* terminalContext = nullptr;
    std::unique_ptr<SslConnection> terminal;
    int records = 0;
};

// Notifications stay in a buffer until something needs an answer. The request then joins the
// buffer behind them and the whole goes out with a single write.
TEST_F(InterpreterLink, NotificationsWaitForARequestAndGoInOneRecordInOrder)
{
    const int before = records;
    for (const char* title : {"one", "two", "three"})
        CallFunctionRemote(SCREENTITLE_ASYNC, {remoteText(title)});
    EXPECT_EQ(next(300), nullptr) << "small notifications wait in the batch";
    EXPECT_GT(linkStatistics().batchedBytes, 0u);
    CallFunctionRemote(MONITOR_COUNT_CALL);
    std::vector<std::int32_t> codes;
    while (auto p = next(1000))
        codes.push_back(p->getMessageId());
    EXPECT_EQ(codes, (std::vector<std::int32_t>{SCREENTITLE_ASYNC, SCREENTITLE_ASYNC, SCREENTITLE_ASYNC,
                                                MONITOR_COUNT_CALL}));
    // Four packets in one record: the request did not cause a write of its own.
    EXPECT_EQ(records - before, 1);
    EXPECT_EQ(linkStatistics().unacknowledgedPackets, 4u);

    // The terminal's reply shows it has everything: the list empties.
    send(MONITOR_COUNT_RET, {remoteInt(1)});
    std::int32_t monitors = 0;
    EXPECT_EQ(ReceiveFunctionRemote(MONITOR_COUNT_RET, {outInt(&monitors)}), 0);
    EXPECT_EQ(monitors, 1);
    EXPECT_EQ(linkStatistics().unacknowledgedPackets, 0u);
}

// 4096 bytes is the point at which a batch is written without waiting for a request.
TEST_F(InterpreterLink, ABatchGoesOutAt4096Bytes)
{
    const std::string text(1000, 'x');
    int sent = 0;
    const auto writes = linkStatistics().writes;
    // The loop ends when the write counter moves; the limit of 10 stops it if no write ever comes.
    while (linkStatistics().writes == writes && sent < 10) {
        CallFunctionRemote(SCREENTITLE_ASYNC, {remoteText(text.c_str())});
        ++sent;
    }
    // Four texts take 4000 bytes, leaving 96 for their packet overhead; the fifth takes the batch
    // past the limit and goes out with the others.
    EXPECT_EQ(sent, 5) << "four notifications of about 1 KB stay below 4096 bytes";
    int arrived = 0;
    while (next(500))
        ++arrived;
    EXPECT_EQ(arrived, 5);
}

// A request from the terminal shows that it has received the oldest reply and what was sent before
// it, but says nothing about later packets. Those must stay listed.
TEST_F(InterpreterLink, ARequestFromTheTerminalTrimsThroughTheOldestReply)
{
    // [notification, reply, notification] on the unacknowledged list.
    CallFunctionRemote(SCREENTITLE_ASYNC, {remoteText("a")});
    CallFunctionRemote(VERIFY_MESSAGES_RET);
    CallFunctionRemote(SCREENTITLE_ASYNC, {remoteText("b")});
    CallFunctionRemote(KEEP_ALIVE_ASYNC); // written at once, never kept
    EXPECT_EQ(linkStatistics().unacknowledgedPackets, 3u);
    // Empties the terminal's queue so that the packet read at the end is the answer. Reading alone
    // acknowledges nothing; the list shrinks only once the interpreter handles the request.
    while (next(300)) {
    }
    send(GETCURRENTDAYS_CALL, {});
    interpreterPolls();
    // The last notification stays, joined by the answer to the request.
    EXPECT_EQ(linkStatistics().unacknowledgedPackets, 2u);
    auto answer = next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->getMessageId(), GETCURRENTDAYS_RET);
}

TEST_F(InterpreterLink, AKeepAliveFollowsTwoIdleSecondsAndIsNeverKept)
{
    // Start-up has just written to the link, so the idle time is too short and the call does
    // nothing.
    sendKeepAliveIfIdle();
    EXPECT_EQ(next(200), nullptr) << "no keep-alive right after a write";
    // 200 ms over the two seconds, so that timer rounding cannot make the link look busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    sendKeepAliveIfIdle();
    auto p = next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getMessageId(), KEEP_ALIVE_ASYNC);
    EXPECT_EQ(linkStatistics().unacknowledgedPackets, 0u);
    // Exactly one, so the early call was not counted either.
    EXPECT_EQ(linkStatistics().keepAlives, 1u);
}

TEST_F(InterpreterLink, GarbageFromTheTerminalFailsTheLinkWithoutAnAssertion)
{
    std::uint8_t bad[8];
    // A packet starts with its length and then its code, both big-endian. The bytes are written
    // raw because the packet builder would fill in a correct length.
    writeBigEndian32(bad, 3); // shorter than a header
    writeBigEndian32(bad + 4, GETCURRENTDAYS_CALL);
    ASSERT_EQ(terminal->writeAll(bad, sizeof bad), 0);
    interpreterPolls();
    EXPECT_EQ(connectionState(), CONNECTION_FAILED);
    // Starts as true so that the false below must have come from the call.
    bool ready = true;
    EXPECT_EQ(checkClientData(0, ready), ERR_RECONNECT_IMPOSSIBLE);
    EXPECT_FALSE(ready);
}

// A terminal that announces its end is treated like a broken connection: the state changes as soon
// as the message is handled, without waiting for the socket to close, and the time of the failure
// is noted.
TEST_F(InterpreterLink, TheClientTerminatingMarksTheLinkFailed)
{
    send(CLIENT_TERMINATING_ASYNC, {});
    interpreterPolls();
    EXPECT_EQ(connectionState(), CONNECTION_FAILED);
    EXPECT_GT(connectionFailureTime(), 0);
}

} // namespace
