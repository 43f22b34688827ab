#include "zqs/link/cslink.h"

#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/link/wait.h"
#include "zqs/platform/securerandom.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/sslconn.h"
#include "zqs/shared/zqassert.h"

#include <openssl/ssl.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zq::server {
namespace {

using PacketList = std::deque<std::unique_ptr<SocketPacket>>;

struct Link {
    SSL_CTX* context = nullptr;
    std::unique_ptr<SslConnection> connection;
    PacketList batch;
    std::uint32_t batchBytes = 0;
    PacketList unacknowledged;
    std::uint32_t unacknowledgedBytes = 0;
    double lastWrite = 0;
    double lastArrival = 0;
    bool inUpkeep = false;
    LinkStatistics statistics;
    int trafficMode = 0;
    int trafficFiles[3] = {-1, -1, -1};
};

Link& link()
{
    static Link l;
    return l;
}

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

const char* nameOf(std::int32_t code)
{
    const char* n = actionName(code);
    return n ? n : "";
}

// Reconnecting through the listener is not built: a failed link stays
// failed, and the upkeep ends the process after the clean-up time-out.
int dropConnection()
{
    Link& l = link();
    for (auto& p : l.batch)
        l.unacknowledged.push_back(std::move(p));
    l.batch.clear();
    l.batchBytes = 0;
    l.connection.reset();
    setConnectionState(CONNECTION_FAILED);
    return ERR_RECONNECT_IMPOSSIBLE;
}

void removeDroppable()
{
    Link& l = link();
    for (auto it = l.unacknowledged.begin(); it != l.unacknowledged.end();) {
        if (isDroppableAction((*it)->getMessageId())) {
            l.unacknowledgedBytes -= (*it)->getLength();
            it = l.unacknowledged.erase(it);
        } else {
            ++it;
        }
    }
}

void writeToClient(const std::uint8_t* block, std::uint32_t length)
{
    Link& l = link();
    if (connectionState() == CONNECTION_RECONNECTING) {
        assertionFailed("Attempt to send data during reconnect.", "zqs/cslink", __LINE__);
        return;
    }
    if (connectionState() == CONNECTION_FAILED || !l.connection) {
        logMessage(0, "Attempt to send data on failed connection.");
        dropConnection();
        return;
    }
    l.lastWrite = now();
    l.statistics.writes++;
    if (l.connection->writeAll(block, length) != 0) {
        logMessage(0, "Connection failed while sending data - %s", l.connection->errorText().c_str());
        dropConnection();
    }
}

void flushBatch()
{
    Link& l = link();
    if (l.batch.empty())
        return;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[l.batchBytes]);
    std::uint32_t position = 0;
    for (auto& p : l.batch) {
        std::memcpy(block.get() + position, p->frame(), p->getLength());
        position += p->getLength();
    }
    ZQ_ASSERT(position == l.batchBytes);
    for (auto& p : l.batch)
        l.unacknowledged.push_back(std::move(p));
    l.batch.clear();
    l.unacknowledgedBytes += position;
    l.batchBytes = 0;
    removeDroppable();
    writeToClient(block.get(), position);
}

void verifyMessages()
{
    FatalSuppressGuard guard(1);
    CallFunctionRemote(VERIFY_MESSAGES_CALL);
    ReceiveFunctionRemote(VERIFY_MESSAGES_RET);
}

void linkSend(SocketPacket* raw)
{
    Link& l = link();
    std::unique_ptr<SocketPacket> packet(raw);
    std::int32_t code = packet->getMessageId();
    logTraffic(true, *packet);
    if (code == KEEP_ALIVE_ASYNC)
        l.statistics.keepAlives++;
    l.batchBytes += packet->getLength();
    l.batch.push_back(std::move(packet));
    if (l.batchBytes >= SEND_BATCH_LIMIT || !isBatchableAction(code))
        flushBatch();
    if (l.unacknowledgedBytes >= VERIFY_THRESHOLD && pendingCallCount() == 0 && connectionState() == CONNECTION_UP)
        verifyMessages();
}

void acknowledgeOnReceive(std::int32_t code)
{
    Link& l = link();
    if (isReplyAction(code)) {
        l.unacknowledged.clear();
        l.unacknowledgedBytes = 0;
        return;
    }
    if (!isRequestAction(code))
        return;
    // The terminal has handled everything through the oldest reply we sent.
    std::size_t through = 0;
    while (through < l.unacknowledged.size() && !isReplyAction(l.unacknowledged[through]->getMessageId()))
        ++through;
    if (through == l.unacknowledged.size())
        return;
    for (std::size_t i = 0; i <= through; ++i) {
        l.unacknowledgedBytes -= l.unacknowledged.front()->getLength();
        l.unacknowledged.pop_front();
    }
}

int linkWaitForData() { return waitForClientData(); }

SocketPacket* linkTakePacket()
{
    Link& l = link();
    if (!l.connection)
        return nullptr;
    SocketPacket* p = l.connection->takePacket();
    if (p)
        logTraffic(false, *p);
    return p;
}

void linkPoll(std::int64_t microseconds) { pollClientConnection(microseconds); }

// ---- traffic log ----------------------------------------------------------------------

bool openTrafficFiles()
{
    Link& l = link();
    static const char* const names[3] = {"cs-send.dat", "cs-receive.dat", "cs-combined.dat"};
    for (int i = 0; i < 3; ++i) {
        if (l.trafficFiles[i] >= 0)
            continue;
        ::unlink(names[i]);
        l.trafficFiles[i] = ::open(names[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (l.trafficFiles[i] < 0) {
            logMessage(2, "The traffic log %s cannot be created; logging stops.", names[i]);
            setTrafficLogMode(0);
            return false;
        }
    }
    return true;
}

void writeTraffic(int file, const void* data, std::size_t length, const char* what)
{
    if (::write(file, data, length) != ssize_t(length)) {
        char text[120];
        std::snprintf(text, sizeof text, "writeFile(%s, writeData, writeLength) == writeLength", what);
        assertionFailed(text, "zqs/cslink", __LINE__);
    }
}

} // namespace

void setTrafficLogMode(int mode)
{
    Link& l = link();
    l.trafficMode = mode >= 0 && mode <= 3 ? mode : 0;
    if (l.trafficMode == 0)
        for (int& f : l.trafficFiles)
            if (f >= 0) {
                ::close(f);
                f = -1;
            }
}

void logTraffic(bool sent, const SocketPacket& packet)
{
    Link& l = link();
    if (l.trafficMode == 0)
        return;
    std::int32_t code = packet.getMessageId();
    bool droppable = isDroppableAction(code);
    if (l.trafficMode == 3 && droppable)
        return;
    if (!openTrafficFiles())
        return;
    int file = l.trafficFiles[sent ? 0 : 1];
    const char* fileName = sent ? "s_sendFileHandle" : "s_receiveFileHandle";
    if (l.trafficMode == 1) {
        // The frame's length and code; the arguments (field input, texts) are
        // left out as zeros of the same length.
        std::string frame(packet.getLength(), '\0');
        std::memcpy(frame.data(), packet.frame(), SOCKET_PACKET_HEADER_LENGTH);
        writeTraffic(file, frame.data(), frame.size(), fileName);
        std::uint8_t flag = sent ? 1 : 0;
        writeTraffic(l.trafficFiles[2], &flag, 1, "s_combinedFileHandle");
        writeTraffic(l.trafficFiles[2], frame.data(), frame.size(), "s_combinedFileHandle");
        return;
    }
    const RemoteStatistics& st = remoteStatistics();
    char label[32];
    if (droppable)
        std::snprintf(label, sizeof label, "DROPPABLE");
    else
        std::snprintf(label, sizeof label, "# %u", sent ? st.sentSequence : st.receivedSequence + 1);
    char line[200];
    int n = std::snprintf(line, sizeof line, "%s\t%s[%i]\t%u bytes\n", label, nameOf(code), int(code),
                          packet.getLength());
    writeTraffic(file, line, std::size_t(n), fileName);
    const char* direction = sent ? "sent\n" : "received\n";
    writeTraffic(l.trafficFiles[2], direction, std::strlen(direction), "s_combinedFileHandle");
    writeTraffic(l.trafficFiles[2], line, std::size_t(n), "s_combinedFileHandle");
}

void sendKeepAliveIfIdle()
{
    Link& l = link();
    if (l.inUpkeep || !clientServerMode())
        return;
    l.inUpkeep = true;
    double t = now();
    if (connectionState() == CONNECTION_FAILED && t - connectionFailureTime() > CLEANUP_TIMEOUT_SECONDS) {
        logMessage(0, "A cleanup timeout has occurred after a connection failure.  Exiting.");
        exitImmediately(-1);
    }
    if (connectionState() == CONNECTION_UP && versionMatched() && t - l.lastWrite > KEEP_ALIVE_SECONDS)
        CallFunctionRemote(KEEP_ALIVE_ASYNC);
    l.inUpkeep = false;
}

int checkClientData(int timeoutMs, bool& ready)
{
    Link& l = link();
    ready = false;
    if (connectionState() != CONNECTION_UP || !l.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    sendKeepAliveIfIdle();
    if (!l.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    bool got = false;
    if (l.connection->waitForPacket(timeoutMs, got) != 0) {
        logMessage(0, "Connection failed while waiting for data - %s", l.connection->errorText().c_str());
        return dropConnection();
    }
    double t = now();
    if (got) {
        ready = true;
        l.lastArrival = t;
        return 0;
    }
    int silence = configSettings().reconnectAfter;
    bool silent = l.lastArrival != 0 && silence > 0 && t - l.lastArrival > silence;
    if (silent && !terminalSession().longOperationActive) {
        logMessage(0, "No data from the terminal for %i seconds: the connection counts as failed.", silence);
        l.lastArrival = t;
        return dropConnection();
    }
    if (silent)
        l.lastArrival = t;
    return 0;
}

int waitForClientData()
{
    for (;;) {
        bool ready = false;
        int r = checkClientData(1000, ready);
        if (r != 0 || ready)
            return r;
        if (waitServices().pollDebugSocket)
            waitServices().pollDebugSocket();
    }
}

void pollClientConnection(std::int64_t microseconds)
{
    Link& l = link();
    if (!l.connection)
        return;
    bool ready = false;
    if (checkClientData(int((microseconds + 999) / 1000), ready) != 0)
        return;
    while (ready) {
        {
            FatalSuppressGuard guard(1);
            ReceiveFunctionRemote(0);
        }
        if (!l.connection || connectionState() != CONNECTION_UP)
            return;
        sendKeepAliveIfIdle();
        if (checkClientData(0, ready) != 0)
            return;
    }
}

void sendReconnectId()
{
    std::uint8_t id[16];
    if (!platform::fillSecureRandom(id, sizeof id)) {
        assertionFailed("RAND_bytes(data, length)", "zqs/odbcrandom", __LINE__);
        return;
    }
    CallFunctionRemote(SET_RECONNECT_ID_CALL, {remoteBytes(id, sizeof id)});
    if (ReceiveFunctionRemote(SET_RECONNECT_ID_RET) != 0)
        fatalExit(-1);
}

int startClientServerLink(int socket, int listenerPort, const std::string& folder, std::string& error)
{
    Link& l = link();
    (void)listenerPort; // kept by start-up for the reconnect, which is not built
    initSslLibrary();
    std::string why;
    if (createServerSslContext(tlsServerCertFile(folder), tlsServerKeyFile(folder), l.context, why) != 0) {
        logMessage(0, "failed initializing SSL_CTX");
        error = why;
        return ERR_SSL_SOCKET;
    }
    // Non-blocking before the handshake, so that its waits have a limit.
    if (setNoBlock(socket) != 0) {
        error = "the inherited socket cannot be made non-blocking";
        return ERR_SSL_SOCKET;
    }
    l.connection = SslConnection::create(l.context, socket, why);
    if (!l.connection) {
        error = why;
        return ERR_SSL_SOCKET;
    }
    l.connection->setCloseSocket(true);
    if (l.connection->accept() != 0) {
        logMessage(0, "%s", l.connection->errorText().c_str());
        error = "The TLS handshake with the terminal failed: " + l.connection->errorText();
        l.connection.reset();
        return ERR_SSL_SOCKET;
    }
    logMessage(6, "SSL connection established");
    logMessage(8, "Protocol %s, cipher %s", l.connection->protocolName(),
               SSL_get_cipher_name(l.connection->ssl()));
    l.lastWrite = now();
    ClientServerLink hooks;
    hooks.send = linkSend;
    hooks.waitForData = linkWaitForData;
    hooks.takePacket = linkTakePacket;
    hooks.acknowledge = acknowledgeOnReceive;
    setClientServerLink(hooks);
    WaitServices w = waitServices();
    w.pollClientConnection = linkPoll;
    setWaitServices(w);

    sendReconnectId();
    logMessage(6, "Reconnect id set.");
    ZQ_ASSERT(setNoDelay(socket) == 0);
    if (setCloseOnExec(socket) != 0)
        setSocketError(errno);
    return 0;
}

void cleanupClientServerLink()
{
    Link& l = link();
    if (l.connection && connectionState() == CONNECTION_UP) {
        flushBatch();
        bool done = false;
        if (l.connection)
            l.connection->shutdownStep(done); // our close goes out; no wait for the peer's
    }
    l.batch.clear();
    l.unacknowledged.clear();
    l.batchBytes = l.unacknowledgedBytes = 0;
    l.connection.reset();
    freeSslContext(l.context);
    setTrafficLogMode(0);
    l.statistics = LinkStatistics();
    l.lastArrival = l.lastWrite = 0;
}

LinkStatistics linkStatistics()
{
    Link& l = link();
    LinkStatistics s = l.statistics;
    s.unacknowledgedPackets = std::uint32_t(l.unacknowledged.size());
    s.unacknowledgedBytes = l.unacknowledgedBytes;
    s.batchedBytes = l.batchBytes;
    return s;
}

const char* linkProtocol()
{
    Link& l = link();
    return l.connection ? l.connection->protocolName() : "";
}

} // namespace zq::server
