/*
 * Runs a server and a client SslConnection against each other over loopback sockets in one
 * process. The fixture makes the certificates and the sockets; handshake then builds both contexts
 * and connections and runs accept on a second thread while connect runs on the test's own, since
 * neither end can finish alone. After that one side sends frames, and the other takes them with
 * takePacket once waitForPacket reports one. The tests on shutdown start a second session on the
 * same sockets, so they depend on which bytes have left the socket for the library.
 */
#include "zqs/shared/sslconn.h"

#include "tests/shared/tls_pair.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zq::SslConnection;

class TlsLink : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body but still run TearDown, so the members
    // start with values that can be released without having been set.
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        dir = fs::temp_directory_path() / ("zq-tls-" + std::to_string(::getpid()));
        own = zq::testing::makeCertificate(dir, "own");
        foreign = zq::testing::makeCertificate(dir, "foreign");
        // makeCertificate gives back an empty pair when the command fails, so an empty path stands
        // for a missing or failing tool.
        ASSERT_FALSE(own.cert.empty()) << "the openssl tool is needed";
        ASSERT_TRUE(zq::testing::socketPair(serverSocket, clientSocket));
    }
    // The connections are locals of the test bodies and are gone by now. The sockets are closed
    // here, as a connection leaves its descriptor open when it is destroyed.
    void TearDown() override
    {
        zq::freeSslContext(serverContext);
        zq::freeSslContext(clientContext);
        ::close(serverSocket);
        ::close(clientSocket);
        fs::remove_all(dir);
    }

    // Server and client handshake at once; the results of both.
    std::pair<int, int> handshake(const std::string& serverCert, const std::string& serverKey,
                                  const std::string& trust, std::unique_ptr<SslConnection>& server,
                                  std::unique_ptr<SslConnection>& client)
    {
        std::string error;
        EXPECT_EQ(zq::createServerSslContext(serverCert, serverKey, serverContext, error), 0) << error;
        EXPECT_EQ(zq::createClientSslContext(trust, clientContext, error), 0) << error;
        server = SslConnection::create(serverContext, serverSocket, error);
        client = SslConnection::create(clientContext, clientSocket, error);
        // accept needs the client's greeting and connect needs the server's answer, so one of them
        // must run on another thread. Without std::launch::async the call could be deferred until
        // get, and connect would then run out its 5000 ms.
        auto accepted = std::async(std::launch::async, [&] { return server->accept(5000); });
        int connected = client->connect(5000);
        // get waits for the server's side to end, so both connections are idle again when the
        // caller looks at them.
        return {accepted.get(), connected};
    }

    fs::path dir;
    zq::testing::CertificatePair own, foreign;
    int serverSocket = -1, clientSocket = -1;
    // Null until a test makes them; the test on the key's mode relies on that to see that a
    // refused context leaves the pointer alone.
    SSL_CTX* serverContext = nullptr;
    SSL_CTX* clientContext = nullptr;
};

TEST_F(TlsLink, TheInstallationsCertificateIsTrustedAndTheLinkIsModern)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted, 0) << server->errorText();
    ASSERT_EQ(connected, 0) << client->errorText();
    // Checked on the finished link, so this is the version both sides agreed on and not merely one
    // they offered.
    EXPECT_GE(SSL_version(client->ssl()), TLS1_2_VERSION);
    const std::string cipher = SSL_get_cipher_name(client->ssl());
    EXPECT_NE(cipher.find("GCM"), std::string::npos) << cipher;
}

// Both certificates carry the common name localhost, so a check of the name could not tell them
// apart: the client must refuse because it trusts own and is shown foreign. The server fails too,
// as the client ends the handshake before completing it.
TEST_F(TlsLink, AForeignCertificateIsRefusedByTheTerminal)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(foreign.cert, foreign.key, own.cert, server, client);
    EXPECT_EQ(connected, zq::ERR_SSL_SOCKET);
    EXPECT_NE(client->errorText().find("certificate"), std::string::npos) << client->errorText();
    EXPECT_NE(accepted, 0);
}

TEST_F(TlsLink, AnOldProtocolIsRefused)
{
    std::string error;
    ASSERT_EQ(zq::createServerSslContext(own.cert, own.key, serverContext, error), 0) << error;
    SSL_CTX* old = SSL_CTX_new(TLS_client_method());
    // Newer OpenSSL releases rule out TLS 1.0 and 1.1 at their default security level. Level 0
    // lets this client really offer them, so that the refusal comes from the server's context.
    SSL_CTX_set_security_level(old, 0);
    SSL_CTX_set_max_proto_version(old, TLS1_1_VERSION);
    SSL_CTX_set_min_proto_version(old, TLS1_VERSION);
    auto server = SslConnection::create(serverContext, serverSocket, error);
    auto client = SslConnection::create(old, clientSocket, error);
    auto accepted = std::async(std::launch::async, [&] { return server->accept(5000); });
    EXPECT_NE(client->connect(5000), 0);
    EXPECT_NE(accepted.get(), 0);
    // The fixture does not know this context, so the test frees it itself, after the connection
    // made from it.
    client.reset();
    SSL_CTX_free(old);
}

TEST_F(TlsLink, AKeyOthersMayReadIsRefused)
{
    ::chmod(own.key.c_str(), 0644);
    // The key was made with mode 0600 and has just been widened to 0644. The certificate and key
    // still match, so the mode is the one thing left to refuse, and the message must name the mode
    // wanted.
    std::string error;
    EXPECT_EQ(zq::createServerSslContext(own.cert, own.key, serverContext, error), zq::ERR_SSL_SOCKET);
    EXPECT_NE(error.find("0600"), std::string::npos) << error;
    EXPECT_EQ(serverContext, nullptr);
}

TEST_F(TlsLink, FramesArriveWholeInOrderAndBadLengthsFailTheLink)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);

    // Starts as true so that a wait which forgets to write its answer is noticed. A wait that
    // finds nothing returns 0 with got false: no frame is not an error.
    bool got = true;
    EXPECT_EQ(server->waitForPacket(0, got), 0);
    EXPECT_FALSE(got) << "nothing was sent";

    // Two frames in one write, then one in two writes.
    zq::SocketPacket a(3, 10121), b(0, 10094), c(5000, 10031);
    std::memcpy(a.payload(), "abc", 3);
    // getLength counts from frame() on, so this many bytes are the whole frame. Joined in one
    // string, the end of the first frame and the start of the second reach the server together.
    std::string two(reinterpret_cast<const char*>(a.frame()), a.getLength());
    two.append(reinterpret_cast<const char*>(b.frame()), b.getLength());
    ASSERT_EQ(client->writeAll(two.data(), std::uint32_t(two.size())), 0);
    ASSERT_EQ(client->writeAll(c.frame(), 100), 0);
    // The server meets the first 100 bytes of c alone and must keep them until the rest comes 200
    // ms later, well inside the 5000 ms of its wait.
    auto rest = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return client->writeAll(c.frame() + 100, c.getLength() - 100);
    });
    for (std::int32_t expected : {10121, 10094, 10031}) {
        ASSERT_EQ(server->waitForPacket(5000, got), 0) << server->errorText();
        ASSERT_TRUE(got);
        // takePacket hands the frame over to the caller, who has to delete it.
        std::unique_ptr<zq::SocketPacket> p(server->takePacket());
        EXPECT_EQ(p->getMessageId(), expected);
        if (expected == 10121) {
            EXPECT_EQ(std::memcmp(p->payload(), "abc", 3), 0);
        }
        if (expected == 10031) {
            EXPECT_EQ(p->getLength(), c.getLength());
        }
    }
    EXPECT_EQ(rest.get(), 0);

    // A length no frame may have: the wait fails, nothing is allocated.
    std::uint8_t bad[8];
    // A frame starts with its length and then its message code, both big-endian. The code is one
    // used above, so only the length of 4294967280 bytes can be the cause of the failure.
    zq::writeBigEndian32(bad, 0xFFFFFFF0u);
    zq::writeBigEndian32(bad + 4, 10031);
    ASSERT_EQ(client->writeAll(bad, sizeof bad), 0);
    EXPECT_EQ(server->waitForPacket(5000, got), zq::ERR_SSL_SOCKET);
    EXPECT_NE(server->errorText().find("unacceptable length"), std::string::npos) << server->errorText();
}

// Reading ahead, the library takes several frames from the socket in one
// read: a wait finds those it holds though the socket is empty.
TEST_F(TlsLink, FramesTheLibraryReadAheadAreFoundWithoutTheSocket)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);
    server->readAhead(true);
    // Three records before the first read, which takes them all.
    for (std::int32_t code : {10121, 10094, 10031}) {
        zq::SocketPacket p(7, code);
        ASSERT_EQ(client->sendPacket(p), 0);
    }
    bool got = false;
    for (std::int32_t expected : {10121, 10094, 10031}) {
        const auto start = std::chrono::steady_clock::now();
        // The limit is far above the 30 seconds allowed below: a wait that slept on the empty
        // socket would last the full 60 and be caught, while a slow machine still passes.
        ASSERT_EQ(server->waitForPacket(60000, got), 0) << server->errorText();
        ASSERT_TRUE(got);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "waited on the socket";
        std::unique_ptr<zq::SocketPacket> p(server->takePacket());
        EXPECT_EQ(p->getMessageId(), expected);
    }
    EXPECT_EQ(server->waitForPacket(0, got), 0);
    EXPECT_FALSE(got);
}

// Looking at the socket before sleeping changes when a wait finds a frame,
// never which: frames there before the wait, sent while it looks and sent
// once it sleeps (looks failing, then skipped) all arrive, in order.
TEST_F(TlsLink, AWaitThatLooksFirstFindsEveryFrame)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);
    server->readAhead(true);
    server->lookBeforeSleeping(true);
    // The remainder of i by 3 picks the moment of sending: 0 before the wait, 1 about 5
    // microseconds after the thread starts, 2 after 3 milliseconds. Each round has its own code,
    // 10000 to 10059, so a lost or swapped frame shows.
    for (std::int32_t i = 0; i < 60; ++i) {
        const std::int32_t code = 10000 + i;
        const auto send = [&] {
            zq::SocketPacket p(7, code);
            return client->sendPacket(p);
        };
        std::future<int> sent;
        if (i % 3 == 0)
            ASSERT_EQ(send(), 0);
        else
            sent = std::async(std::launch::async, [&, i] {
                std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 1 ? 5 : 3000));
                return send();
            });
        bool got = false;
        // A wait may time out with 0 and got false, so it is repeated up to 60 times, about a
        // minute in all, before the frame counts as lost.
        for (int waits = 0; !got && waits < 60; ++waits)
            ASSERT_EQ(server->waitForPacket(1000, got), 0) << server->errorText();
        ASSERT_TRUE(got) << i;
        std::unique_ptr<zq::SocketPacket> p(server->takePacket());
        EXPECT_EQ(p->getMessageId(), code);
        // No future was made in the rounds that sent directly, and get on an empty one is not
        // allowed.
        if (sent.valid())
            EXPECT_EQ(sent.get(), 0);
    }
}

TEST_F(TlsLink, APeerThatJustClosesIsAnEof)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);
    ::shutdown(clientSocket, SHUT_RDWR);
    // The socket ends without a TLS close, which must come back as an error and not as a wait that
    // found nothing.
    bool got = false;
    EXPECT_EQ(server->waitForPacket(5000, got), zq::ERR_SSL_SOCKET);
    EXPECT_NE(server->errorText().find("SSL_read"), std::string::npos) << server->errorText();
}

TEST_F(TlsLink, AShutdownLeavesTheSocketForTheNextHandshake)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);
    // Reading ahead stops with the shutdown: the next handshake stays in
    // the socket.
    server->readAhead(true);
    client->readAhead(true);
    // Each shutdown waits for the other side's close, so the two must overlap.
    auto closed = std::async(std::launch::async, [&] { return server->shutdown(5000); });
    ASSERT_EQ(client->shutdown(5000), 0) << client->errorText();
    ASSERT_EQ(closed.get(), 0) << server->errorText();
    EXPECT_EQ(SSL_get_read_ahead(server->ssl()), 0);
    EXPECT_EQ(SSL_get_read_ahead(client->ssl()), 0);
    std::string error;
    // The contexts and the sockets are used again; only the connections are new. Any byte of the
    // old session left in the socket would be taken for the start of this handshake and break it.
    server = SslConnection::create(serverContext, serverSocket, error);
    client = SslConnection::create(clientContext, clientSocket, error);
    auto again = std::async(std::launch::async, [&] { return server->accept(5000); });
    EXPECT_EQ(client->connect(5000), 0) << client->errorText();
    EXPECT_EQ(again.get(), 0) << server->errorText();
}

// Waits until socket holds more than bytes unread (the peer's records all
// arrived); false when they never came.
bool socketHoldsMoreThan(int socket, int bytes)
{
    // FIONREAD counts the unread bytes without taking them, so the later read still finds them
    // all. With 1 ms a round this gives up after a minute or more.
    for (int i = 0; i < 60000; ++i) {
        int unread = 0;
        if (::ioctl(socket, FIONREAD, &unread) != 0)
            return false;
        if (unread > bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What a frame of length bytes takes on the wire in TLS 1.3, sealed.
int recordBytes(std::uint32_t length) { return 5 + int(length) + 1 + 16; }

// A library update's hand-over: the interpreter's last request and its close
// arrive together, and the terminal's read takes both into the library. Its
// shutdown must find that close there, not wait for it on the socket.
TEST_F(TlsLink, AShutdownFindsThePeersCloseTheLibraryReadAhead)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);
    client->readAhead(true);
    zq::SocketPacket request(7, 10031);
    ASSERT_EQ(server->sendPacket(request), 0);
    bool done = false;
    // One step sends the server's close and returns without waiting for the client's, so done
    // stays false.
    ASSERT_EQ(server->shutdownStep(done), 0) << server->errorText();
    ASSERT_FALSE(done) << "the terminal's close is still to come";
    // recordBytes holds for TLS 1.3 alone, so the version is checked before its result is used.
    ASSERT_EQ(std::string(client->protocolName()), "TLSv1.3");
    ASSERT_TRUE(socketHoldsMoreThan(clientSocket, recordBytes(request.getLength()))) << "the close arrived";
    bool got = false;
    ASSERT_EQ(client->waitForPacket(60000, got), 0) << client->errorText();
    ASSERT_TRUE(got);
    // Makes sure the case under test was really reached: the library still holds bytes after the
    // request was taken.
    ASSERT_TRUE(SSL_has_pending(client->ssl())) << "the close came in the same read";
    auto closed = std::async(std::launch::async, [&] { return server->shutdown(60000); });
    EXPECT_EQ(client->shutdown(60000), 0) << client->errorText();
    EXPECT_EQ(closed.get(), 0) << server->errorText();
    std::string error;
    server = SslConnection::create(serverContext, serverSocket, error);
    client = SslConnection::create(clientContext, clientSocket, error);
    auto again = std::async(std::launch::async, [&] { return server->accept(5000); });
    EXPECT_EQ(client->connect(5000), 0) << client->errorText();
    EXPECT_EQ(again.get(), 0) << server->errorText();
}

// Bytes of the next session that a read took ahead past the peer's close
// would go with the old session: the shutdown fails instead, and the caller
// starts again on a new connection.
TEST_F(TlsLink, BytesReadAheadPastThePeersCloseFailTheShutdown)
{
    std::unique_ptr<SslConnection> server, client;
    auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
    ASSERT_EQ(accepted + connected, 0);
    server->readAhead(true);
    zq::SocketPacket answer(7, 10031);
    ASSERT_EQ(client->sendPacket(answer), 0);
    bool done = false;
    ASSERT_EQ(client->shutdownStep(done), 0) << client->errorText();
    std::string error;
    auto next = SslConnection::create(clientContext, clientSocket, error);
    // The old client has sent its close, and this step puts the new greeting behind it on the same
    // socket. No server answers it, so only the first step is made.
    ASSERT_EQ(next->connectStep(done), 0) << next->errorText();
    ASSERT_EQ(std::string(server->protocolName()), "TLSv1.3");
    // The close takes a record of two bytes; the new greeting far more.
    ASSERT_TRUE(socketHoldsMoreThan(serverSocket, recordBytes(answer.getLength()) + recordBytes(2) + 100));
    bool got = false;
    ASSERT_EQ(server->waitForPacket(60000, got), 0) << server->errorText();
    ASSERT_TRUE(got);
    EXPECT_EQ(server->shutdown(60000), zq::ERR_SSL_SOCKET);
    EXPECT_NE(server->errorText().find("after its TLS close"), std::string::npos) << server->errorText();
}

// Closing both ways: the peer's close is waited for and whatever it still
// sends before it is dropped; a peer that ends without its close, or stays
// silent, is a failure within the limit.
TEST_F(TlsLink, ClosingBothWaysWaitsForThePeersClose)
{
    // peer is what the other side does, on its own thread, while the client closes; clean says
    // whether the client's closeBothWays must return 0.
    struct Case {
        const char* name;
        std::function<void(SslConnection&, int socket)> peer;
        bool clean;
    };
    const std::vector<Case> cases = {
        {"the peer closes too", [](SslConnection& c, int) { c.closeBothWays(5000); }, true},
        {"the peer sends a frame first",
         [](SslConnection& c, int) {
             zq::SocketPacket p(100, 10031);
             c.sendPacket(p);
             c.closeBothWays(5000);
         },
         true},
        {"the peer drops the socket", [](SslConnection&, int socket) { ::shutdown(socket, SHUT_RDWR); }, false},
        {"the peer stays silent", [](SslConnection&, int) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest prepares the fixture once for the whole test, but a case leaves its sockets closed
        // or in mid-session. Each case therefore gets new ones, and gtest's own TearDown clears up
        // after the last.
        TearDown();
        SetUp();
        std::unique_ptr<SslConnection> server, client;
        auto [accepted, connected] = handshake(own.cert, own.key, own.cert, server, client);
        ASSERT_EQ(accepted + connected, 0);
        auto peer = std::async(std::launch::async, [&] { c.peer(*server, serverSocket); });
        const auto start = std::chrono::steady_clock::now();
        const int closed = client->closeBothWays(1500);
        // Taken before peer.get, so that a peer still busy with its own limit of 5000 ms is not
        // counted. The silent peer uses up the client's 1500 ms, half of what is allowed below.
        const auto took = std::chrono::steady_clock::now() - start;
        peer.get();
        EXPECT_EQ(closed == 0, c.clean) << client->errorText();
        EXPECT_LT(took, std::chrono::seconds(3)) << "never beyond its limit";
    }
}

} // namespace
