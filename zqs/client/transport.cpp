#include "zqs/client/transport.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"

#include <cstring>
#include <ctime>
#include <deque>

namespace zq::client {
namespace {

using PacketList = std::deque<std::unique_ptr<SocketPacket>>;

struct ClientLink {
    std::unique_ptr<SslConnection> connection;
    PacketList queue;
    std::uint32_t queuedBytes = 0;
    PacketList unacknowledged;
    std::uint32_t unacknowledgedBytes = 0;
    double lastSend = 0;
    double lastReceive = 0;
    bool inUpkeep = false;
    bool lost = false;
    ClientLinkStatistics statistics;
};

ClientLink g_link;

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int screenTimeMs()
{
    const int s = dispatcherState().screenTimeSeconds;
    return s > 0 ? s * 1000 : SSL_SOCKET_WAIT_MS;
}

// Reconnecting is not built: the loss ends the client with its reason.
int linkLost(const char* what)
{
    if (g_link.lost)
        return ERR_RECONNECT_IMPOSSIBLE;
    g_link.lost = true;
    if (exitFlags() != 0) {
        // The session is ending already: the interpreter closing its end is
        // what we expect.
        g_link.connection.reset();
        transport().connectionState = 1;
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    std::string text = what;
    if (g_link.connection)
        text += g_link.connection->errorText();
    logEvent(0, "%s", text.c_str());
    g_link.connection.reset();
    transport().connectionState = 1;
    reportClientFatal(("The connection to the server has been lost: " + text).c_str());
    return ERR_RECONNECT_IMPOSSIBLE;
}

int writeToServer(const std::uint8_t* block, std::uint32_t length)
{
    if (transport().connectionState != 0) {
        assertionFailed("Attempt to send data during reconnect.", __FILE__, __LINE__);
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    if (!g_link.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    g_link.lastSend = now();
    g_link.statistics.writes++;
    g_link.connection->setWaitTimeout(screenTimeMs());
    if (g_link.connection->writeAll(block, length) != 0)
        return linkLost("Connection failed while sending data - ");
    return 0;
}

void removeDroppable()
{
    for (auto it = g_link.unacknowledged.begin(); it != g_link.unacknowledged.end();) {
        if (isDroppableAction((*it)->getMessageId())) {
            g_link.unacknowledgedBytes -= (*it)->getLength();
            it = g_link.unacknowledged.erase(it);
        } else {
            ++it;
        }
    }
}

int flushOutgoingQueue()
{
    if (g_link.queue.empty())
        return 0;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[g_link.queuedBytes]);
    std::uint32_t position = 0;
    for (auto& p : g_link.queue) {
        std::memcpy(block.get() + position, p->frame(), p->getLength());
        position += p->getLength();
    }
    ZQ_ASSERT(position == g_link.queuedBytes);
    for (auto& p : g_link.queue)
        g_link.unacknowledged.push_back(std::move(p));
    g_link.queue.clear();
    g_link.unacknowledgedBytes += position;
    g_link.queuedBytes = 0;
    removeDroppable();
    return writeToServer(block.get(), position);
}

int linkSend(SocketPacket* raw)
{
    std::unique_ptr<SocketPacket> packet(raw);
    if (!g_link.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    const std::int32_t code = packet->getMessageId();
    if (code == KEEP_ALIVE_ASYNC)
        g_link.statistics.keepAlives++;
    g_link.queuedBytes += packet->getLength();
    g_link.queue.push_back(std::move(packet));
    int r = 0;
    if (g_link.queuedBytes >= CLIENT_BATCH_LIMIT || !isBatchableAction(code))
        r = flushOutgoingQueue();
    if (r == 0 && g_link.unacknowledgedBytes >= CLIENT_VERIFY_THRESHOLD && transport().outstandingRequests == 0) {
        CallFunctionRemote(VERIFY_MESSAGES_CALL, {});
        const int saved = transport().receiveMode;
        transport().receiveMode = RECEIVE_DISPATCH_ALL;
        ReceiveFunctionRemote(VERIFY_MESSAGES_RET);
        transport().receiveMode = saved == RECEIVE_IDLE ? RECEIVE_IDLE : saved;
    }
    return r;
}

void trimAcknowledged(std::int32_t code)
{
    if (isReplyAction(code)) {
        g_link.unacknowledged.clear();
        g_link.unacknowledgedBytes = 0;
        return;
    }
    if (!isRequestAction(code))
        return;
    std::size_t through = 0;
    while (through < g_link.unacknowledged.size() && !isReplyAction(g_link.unacknowledged[through]->getMessageId()))
        ++through;
    if (through == g_link.unacknowledged.size())
        return;
    for (std::size_t i = 0; i <= through; ++i) {
        g_link.unacknowledgedBytes -= g_link.unacknowledged.front()->getLength();
        g_link.unacknowledged.pop_front();
    }
}

// One check for data within waitMs: 0 with ready, or the loss.
int checkServerConnection(int waitMs, bool& ready)
{
    ready = false;
    if (transport().connectionState != 0 || !g_link.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    sendKeepAliveIfIdle();
    if (!g_link.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    bool got = false;
    g_link.connection->setWaitTimeout(screenTimeMs());
    if (g_link.connection->waitForPacket(waitMs, got) != 0)
        return linkLost("Connection failed while waiting for data - ");
    const double t = now();
    if (got) {
        ready = true;
        g_link.lastReceive = t;
        return 0;
    }
    const int silence = dispatcherState().silenceSeconds > 0 ? dispatcherState().silenceSeconds
                                                             : DEFAULT_SILENCE_SECONDS;
    const bool silent = g_link.lastReceive != 0 && t - g_link.lastReceive > silence;
    if (silent && !dispatcherState().copyActive) {
        g_link.lastReceive = t;
        return linkLost("No data from the server within the silence time-out. ");
    }
    if (silent)
        g_link.lastReceive = t;
    return 0;
}

SocketPacket* linkNext(bool waitingForReply, int& error)
{
    error = 0;
    if (waitingForReply) {
        for (;;) {
            bool ready = false;
            error = checkServerConnection(100, ready);
            if (error != 0)
                return nullptr;
            if (ready)
                break;
            pumpPendingEvents();
            if (host().pendingEventsPump)
                host().pendingEventsPump();
        }
    }
    if (!g_link.connection) {
        error = ERR_RECONNECT_IMPOSSIBLE;
        return nullptr;
    }
    SocketPacket* p = g_link.connection->takePacket();
    if (!p)
        error = ERR_RECONNECT_IMPOSSIBLE;
    return p;
}

} // namespace

void adoptServerConnection(std::unique_ptr<SslConnection> connection)
{
    g_link.connection = std::move(connection);
    g_link.lost = false;
    g_link.lastSend = now();
    g_link.lastReceive = 0;
    transport().connectionState = 0;
    ServerLink link;
    link.send = linkSend;
    link.next = linkNext;
    link.acknowledge = trimAcknowledged;
    setServerLink(link);
    setServerDataWait([](int microseconds) { waitForServerData(microseconds); });
}

SslConnection* serverConnection() { return g_link.connection.get(); }

void sendKeepAliveIfIdle()
{
    if (g_link.inUpkeep || host().remoteMode == 0)
        return;
    g_link.inUpkeep = true;
    if (transport().connectionState == 0 && transport().versionMatched && g_link.connection &&
        now() - g_link.lastSend > 2.0)
        CallFunctionRemote(KEEP_ALIVE_ASYNC, {});
    g_link.inUpkeep = false;
}

void waitForServerData(int microseconds)
{
    bool ready = false;
    if (checkServerConnection((microseconds + 999) / 1000, ready) != 0)
        return;
    while (ready) {
        const int saved = transport().receiveMode;
        transport().receiveMode = RECEIVE_DISPATCH_ALL;
        ReceiveFunctionRemote(0);
        transport().receiveMode = saved;
        if (!g_link.connection || exitFlags() != 0)
            return;
        if (checkServerConnection(0, ready) != 0)
            return;
    }
}

void clearPacketQueues()
{
    g_link.queue.clear();
    g_link.unacknowledged.clear();
    g_link.queuedBytes = g_link.unacknowledgedBytes = 0;
}

void closeServerConnection()
{
    if (g_link.connection && !g_link.lost) {
        flushOutgoingQueue();
        bool done = false;
        if (g_link.connection)
            g_link.connection->shutdownStep(done);
    }
    g_link.connection.reset();
    clearPacketQueues();
}

ClientLinkStatistics clientLinkStatistics()
{
    ClientLinkStatistics s = g_link.statistics;
    s.unacknowledgedPackets = std::uint32_t(g_link.unacknowledged.size());
    s.queuedBytes = g_link.queuedBytes;
    return s;
}

} // namespace zq::client
