/*
 * Takes the scripted terminal through the listener and then carries packets on the single link
 * held in g_link. connectLink opens one TCP socket and runs three TLS sessions on it in turn: the
 * initiation, the login and the interpreter's, of which only the last is kept. linkWrite and
 * linkNext use that session and drop it when a send or a wait fails; linkUp is then false until
 * connectLink succeeds again. Nothing here locks g_link, so the calls belong on one thread.
 */
#include "scripted_link.h"

#include "zqs/client/listenerlink.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sslconn.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <netinet/in.h>

namespace scripted {
namespace {

using namespace zq;
using namespace zq::client;

// Limits each single wait, not the whole login, which may take several.
constexpr int LISTENER_WAIT_MS = 15000;
// The interpreter process starts after the login.
constexpr int SERVER_HANDSHAKE_MS = 60000;
// Seconds since the last send; packets that arrive do not count.
constexpr double KEEP_ALIVE_AFTER = 2.0;

struct Link {
    SSL_CTX* context = nullptr;
    std::unique_ptr<SslConnection> connection;
    double lastWrite = 0;
};

Link g_link;

// Seconds on the monotonic clock, so setting the system time can neither stretch a time-out nor
// trigger a keep-alive.
double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::unique_ptr<SocketPacket> frameOf(std::int32_t type, const void* payload, std::uint32_t length)
{
    auto p = std::make_unique<SocketPacket>(std::int32_t(length), type);
    if (length)
        std::memcpy(p->payload(), payload, length);
    return p;
}

// Null stands for a failed wait as well as for a time-out; the caller owns the packet.
std::unique_ptr<SocketPacket> receive(SslConnection& c, int limitMs)
{
    bool got = false;
    if (c.waitForPacket(limitMs, got) != 0 || !got)
        return nullptr;
    return std::unique_ptr<SocketPacket>(c.takePacket());
}

// The socket is only borrowed, since the next session has to run on it. On null, failure holds the
// reason.
std::unique_ptr<SslConnection> tls(int socket, int limitMs, std::string& failure)
{
    auto c = SslConnection::create(g_link.context, socket, failure);
    if (c && c->connect(limitMs) != 0) {
        failure = "TLS handshake: " + c->errorText();
        return nullptr;
    }
    return c;
}

int openTcp(const std::string& hostText)
{
    // The default port applies unless hostText names one, as in "host:port".
    int port = DEFAULT_LISTENER_PORT;
    const std::uint32_t address = resolveHostAddress(hostText.c_str(), port);
    if (address == INADDR_NONE)
        return -1;
    const int s = connectSocket(address, port);
    int writable = 0;
    if (s >= 0 && (waitSocketWritable(s, LISTENER_WAIT_MS, writable) != 0 || !writable)) {
        closeSocket(s);
        return -1;
    }
    return s;
}

bool initiate(int socket, const std::string& label, std::string& failure)
{
    auto c = tls(socket, LISTENER_WAIT_MS, failure);
    if (!c)
        return false;
    // Version, a session id of zeros (none stored), the label.
    std::string init(20 + label.size(), '\0');
    writeBigEndian32(reinterpret_cast<std::uint8_t*>(init.data()), std::uint32_t(LISTENER_VERSION_NUMBER));
    // The label starts after 4 bytes of version and 16 of session id and has no terminator, so a
    // 4-letter label makes a 24-byte payload.
    std::memcpy(init.data() + 20, label.data(), label.size());
    if (c->sendPacket(*frameOf(LISTENER_INIT, init.data(), std::uint32_t(init.size()))) != 0) {
        failure = "initiation not sent: " + c->errorText();
        return false;
    }
    auto answer = receive(*c, LISTENER_WAIT_MS);
    // The length is tested before the first byte is read; 0 in that byte means accepted.
    if (!answer || answer->getMessageId() != LISTENER_INIT_ANSWER || answer->payloadLength() < 1 ||
        answer->payload()[0] != 0) {
        failure = "the listener refused the initiation";
        return false;
    }
    // This ends the TLS session but not the TCP connection, on which logIn then starts its own
    // handshake.
    if (c->shutdown() != 0) {
        failure = c->errorText();
        return false;
    }
    return true;
}

bool sendCredentials(SslConnection& c, const LinkLogin& login, bool confirmed)
{
    std::array<std::uint8_t, PLAIN_ANSWER_SIZE> answer{};
    answer[0] = confirmed ? 1 : 0;
    // Each name is cut to CREDENTIAL_FIELD_SIZE - 1 bytes, so the zeroed array always leaves a
    // terminator in its field.
    std::memcpy(answer.data() + 1, login.user.data(),
                std::min<std::size_t>(login.user.size(), CREDENTIAL_FIELD_SIZE - 1));
    std::memcpy(answer.data() + 1 + CREDENTIAL_FIELD_SIZE, login.password.data(),
                std::min<std::size_t>(login.password.size(), CREDENTIAL_FIELD_SIZE - 1));
    auto frame = frameOf(SECURITY_ANSWER_PLAIN, answer.data(), std::uint32_t(answer.size()));
    // frameOf copied the password, so the array and the frame are both wiped. OPENSSL_cleanse is
    // used because the compiler may drop a memset on memory that is not read again.
    OPENSSL_cleanse(answer.data(), answer.size());
    const bool sent = c.sendPacket(*frame) == 0;
    OPENSSL_cleanse(frame->payload(), frame->payloadLength());
    return sent;
}

// The security process's questions; one login attempt (a second question
// is a refusal, answered with a cancel).
bool logIn(int socket, const LinkLogin& login, std::string& failure)
{
    auto c = tls(socket, LISTENER_WAIT_MS, failure);
    if (!c)
        return false;
    bool asked = false;
    for (;;) {
        auto m = receive(*c, LISTENER_WAIT_MS);
        if (!m) {
            failure = "no answer from the security process";
            return false;
        }
        switch (m->getMessageId()) {
        case SECURITY_ASK_PLAIN:
            if (!sendCredentials(*c, login, !asked)) {
                failure = "credentials not sent: " + c->errorText();
                return false;
            }
            // Tested after sending, so that the cancel for a second question goes out before the
            // login is given up.
            if (asked) {
                failure = "the login was refused";
                return false;
            }
            asked = true;
            break;
        case SECURITY_ACCEPTED:
            if (c->shutdown() != 0) {
                failure = c->errorText();
                return false;
            }
            return true;
        // These need no answer; the loop waits for the next packet with a fresh time limit.
        case SECURITY_USER_NAME:
        case SECURITY_VALUE:
        case SECURITY_TITLE:
        case SECURITY_MESSAGE:
            break;
        default:
            failure = "an unknown authentication request " + std::to_string(m->getMessageId());
            return false;
        }
    }
}

} // namespace

bool connectLink(const LinkLogin& login, std::string& failure)
{
    // An earlier link and its context are released first, because g_link.context is filled anew
    // below.
    closeLink();
    initSslLibrary();
    if (createClientSslContext(tlsTrustFile(login.trustFolder), g_link.context, failure) != 0)
        return false;
    const int socket = openTcp(login.host);
    if (socket < 0) {
        failure = "the listener at " + login.host + " cannot be reached";
        return false;
    }
    if (!initiate(socket, login.label, failure) || !logIn(socket, login, failure)) {
        // Until setCloseSocket(true) hands the socket to the kept connection, each failure has to
        // close it here.
        closeSocket(socket);
        return false;
    }
    auto c = tls(socket, SERVER_HANDSHAKE_MS, failure);
    if (!c) {
        closeSocket(socket);
        return false;
    }
    c->setCloseSocket(true);
    g_link.connection = std::move(c);
    g_link.lastWrite = now();
    return true;
}

bool linkUp() { return g_link.connection != nullptr; }

bool linkWrite(const SocketPacket& packet)
{
    if (!g_link.connection)
        return false;
    // Any packet sent, not just a keep-alive, restarts the idle time.
    g_link.lastWrite = now();
    if (g_link.connection->sendPacket(packet) != 0) {
        g_link.connection.reset();
        return false;
    }
    return true;
}

// Waits in slices of at most half a second so that a due keep-alive goes out even during a long
// wait. Without a connection it reports closed at once.
std::unique_ptr<SocketPacket> linkNext(int timeoutMs, bool& closed)
{
    closed = false;
    const double end = now() + timeoutMs / 1000.0;
    while (g_link.connection) {
        if (now() - g_link.lastWrite > KEEP_ALIVE_AFTER) {
            RemoteArgs none;
            std::unique_ptr<SocketPacket> keepAlive(buildRemotePacket(KEEP_ALIVE_ASYNC, none, 0));
            if (!keepAlive || !linkWrite(*keepAlive))
                break;
        }
        // Past the deadline the slice is 0, which still polls once: a timeoutMs of 0 picks up a
        // packet that is already there.
        const int slice = int(std::max(0.0, std::min(end - now(), 0.5)) * 1000);
        bool got = false;
        if (g_link.connection->waitForPacket(slice, got) != 0)
            break;
        if (got) {
            std::unique_ptr<SocketPacket> p(g_link.connection->takePacket());
            if (p && p->getMessageId() == KEEP_ALIVE_ASYNC)
                continue;
            return p;
        }
        if (now() >= end)
            return nullptr;
    }
    // Reached when there is no connection or when a send or wait failed; a time-out returns above
    // and keeps the link.
    g_link.connection.reset();
    closed = true;
    return nullptr;
}

void closeLink()
{
    if (g_link.connection)
        g_link.connection->shutdown(2000);
    // The connection goes before the context it was created from.
    g_link.connection.reset();
    freeSslContext(g_link.context);
}

} // namespace scripted
