#include "zqs/client/transport.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/connectdialogs.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/listenerlink.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/toolkitwait.h"

#include <openssl/ssl.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

namespace zq::client {
namespace {

using PacketList = std::deque<std::unique_ptr<SocketPacket>>;

struct ClientLink {
    std::unique_ptr<SslConnection> connection;
    PacketList queue;
    std::uint32_t queuedBytes = 0;
    PacketList unacknowledged;
    std::uint32_t unacknowledgedBytes = 0;
    PacketList backlog;            // resent by the interpreter, not yet dispatched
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

// The longest single wait of the reconnect: the windows are served and the
// deadline looked at in between.
constexpr int RECONNECT_STEP_MS = 100;

int screenTimeMs()
{
    const int s = dispatcherState().screenTimeSeconds;
    return s > 0 ? s * 1000 : SSL_SOCKET_WAIT_MS;
}

int dropConnectionAndReconnect();

// The link is gone: reconnect through the listener once the interpreter has
// given us its reconnect id; before that, or while the session ends, the
// loss ends the client with its reason.
int linkLost(const char* what)
{
    if (g_link.lost)
        return ERR_RECONNECT_IMPOSSIBLE;
    if (exitFlags() != 0) {
        // The session is ending already: the interpreter closing its end is
        // what we expect.
        g_link.lost = true;
        g_link.connection.reset();
        transport().connectionState = 1;
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    std::string text = what;
    if (g_link.connection)
        text += g_link.connection->errorText();
    logEvent(0, "%s", text.c_str());
    const auto& id = host().reconnectId;
    if (std::any_of(id.begin(), id.end(), [](std::uint8_t b) { return b != 0; }))
        return dropConnectionAndReconnect();
    g_link.lost = true;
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
    if (transport().connectionState == 1 && !g_link.lost) {
        // Sent while reconnecting (the dialog pumps events): it goes out with
        // the resend, like everything written before the failure.
        if (!isDroppableAction(packet->getMessageId())) {
            g_link.unacknowledgedBytes += packet->getLength();
            g_link.unacknowledged.push_back(std::move(packet));
        }
        return 0;
    }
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
    if (!g_link.backlog.empty()) {
        ready = true;
        g_link.lastReceive = now();
        return 0;
    }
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
    if (!g_link.backlog.empty()) {
        SocketPacket* p = g_link.backlog.front().release();
        g_link.backlog.pop_front();
        return p;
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

// ---- reconnect -----------------------------------------------------------------------

// One packet on the new connection before the deadline: 0, or nonzero.
int waitForResyncPacket(SslConnection& c, double deadline, std::unique_ptr<SocketPacket>& out)
{
    for (;;) {
        if (!reconnectAttemptGoesOn(deadline))
            return ERR_SSL_SOCKET;
        bool got = false;
        if (c.waitForPacket(RECONNECT_STEP_MS, got) != 0) {
            logEvent(2, "Error waiting for resynchronizing data %s", c.errorText().c_str());
            return ERR_SSL_SOCKET;
        }
        if (got) {
            out.reset(c.takePacket());
            return 0;
        }
    }
}

// The interpreter's resent packets: those that never reached us join the backlog.
int receiveResync(SslConnection& c, double deadline)
{
    std::unique_ptr<SocketPacket> head;
    if (int r = waitForResyncPacket(c, deadline, head))
        return r;
    ResyncPlan plan;
    if (!readResyncCall(*head, std::uint32_t(transport().receivedCount), plan)) {
        logEvent(2, "Error waiting for resynchronizing data %s", "(the interpreter's counts do not match ours)");
        return ERR_SSL_SOCKET;
    }
    PacketList fresh;
    for (std::uint32_t i = 0; i < plan.resending; ++i) {
        std::unique_ptr<SocketPacket> p;
        if (int r = waitForResyncPacket(c, deadline, p))
            return r;
        if (plan.resending - i <= plan.missed)
            fresh.push_back(std::move(p));
    }
    for (auto& p : fresh)
        g_link.backlog.push_back(std::move(p));
    transport().skipCount += int(plan.missed);
    transport().receivedCount += int(plan.missed);
    if (c.sendPacket(*makeResyncReturn()) != 0) {
        logEvent(2, "Error sending resynchronizing data %s", c.errorText().c_str());
        return ERR_SSL_SOCKET;
    }
    return 0;
}

// Our unacknowledged packets again, after a RESYNC_CALL that counts them.
int sendResync(SslConnection& c, double deadline)
{
    auto head = makeResyncCall(std::uint32_t(g_link.unacknowledged.size()), std::uint32_t(transport().sentCount));
    std::string block(reinterpret_cast<const char*>(head->frame()), head->getLength());
    for (auto& p : g_link.unacknowledged)
        block.append(reinterpret_cast<const char*>(p->frame()), p->getLength());
    if (c.writeAll(block.data(), std::uint32_t(block.size())) != 0) {
        logEvent(2, "Error sending resynchronizing data %s", c.errorText().c_str());
        return ERR_SSL_SOCKET;
    }
    std::unique_ptr<SocketPacket> answer;
    if (int r = waitForResyncPacket(c, deadline, answer))
        return r;
    trimAcknowledged(answer->getMessageId());
    return 0;
}

// Passes of the reconnect until one succeeds; the connect time-out bounds
// them all, each waiting step looking at it. 0, or 4618 with the reason.
int runReconnect(std::string& failure)
{
    openConnectionDialog(true);
    transport().connectionState = 1;
    const int limit = dispatcherState().connectSeconds > 0 ? dispatcherState().connectSeconds
                                                           : DEFAULT_CONNECT_SECONDS;
    const double deadline = reconnectClockNow() + limit;
    for (;;) {
        std::unique_ptr<SslConnection> c;
        const int r = reconnectThroughListener(deadline, c, failure);
        if (r == ERR_RECONNECT_IMPOSSIBLE)
            return r;
        if (r == 0 && receiveResync(*c, deadline) == 0 && sendResync(*c, deadline) == 0) {
            g_link.connection = std::move(c);
            g_link.connection->readAhead(true);
            g_link.connection->lookBeforeSleeping(true);
            transport().connectionState = 0;
            g_link.lastSend = g_link.lastReceive = now();
            closeConnectionDialog();
            logEvent(6, "Reconnected to the interpreter.");
            return 0;
        }
        c.reset();
        pauseBetweenReconnectPasses(deadline);
        if (reconnectClockNow() > deadline) {
            failure = "Timeout occurred while attempting to reconnect.";
            return ERR_RECONNECT_IMPOSSIBLE;
        }
    }
}

// After any failure of the link: what was queued joins what was written, and
// all of it is resent once the listener has given us back to the interpreter.
int dropConnectionAndReconnect()
{
    for (auto& p : g_link.queue)
        g_link.unacknowledged.push_back(std::move(p));
    g_link.unacknowledgedBytes += g_link.queuedBytes;
    g_link.queue.clear();
    g_link.queuedBytes = 0;
    removeDroppable();
    g_link.connection.reset();
    std::string failure;
    if (runReconnect(failure) != 0) {
        g_link.lost = true;
        logEvent(0, "%s", failure.c_str());
        const std::string text = failure + "\n" + "An error that prevents further reconnect attempts has occurred.";
        if (host().unattended || showConnectionError(text.c_str()) != 0)
            logEvent(0, "An error that prevents further reconnect attempts has occurred.");
        closeConnectionDialog();
        exitClient(-1);
        std::_Exit(255);
    }
    return 0;
}

// A box or dialog of the terminal's runs an event loop of its own, where
// the wait steps that send keep-alives do not run: while one is open a
// timer sends them, so that the interpreter does not take a box nobody has
// answered yet for a lost link.
class ModalUpkeep : public wxModalDialogHook {
    int Enter(wxDialog*) override
    {
        if (++m_open == 1 && wxTheApp) {
            m_timer = std::make_unique<Timer>();
            m_timer->Start(MODAL_KEEP_ALIVE_MS);
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override
    {
        if (m_open > 0 && --m_open == 0)
            m_timer.reset();
    }
    struct Timer : wxTimer {
        void Notify() override { sendKeepAliveIfIdle(); }
    };
    // Well inside the idle time after which a keep-alive goes out, so the
    // gaps stay near that time.
    static constexpr int MODAL_KEEP_ALIVE_MS = 500;
    int m_open = 0;
    std::unique_ptr<Timer> m_timer;
};

void installLink()
{
    static ModalUpkeep* upkeep = nullptr;
    if (!upkeep) {
        upkeep = new ModalUpkeep; // for the process: dialogs may open until its end
        upkeep->Register();
    }
    ServerLink link;
    link.send = linkSend;
    link.next = linkNext;
    link.acknowledge = trimAcknowledged;
    setServerLink(link);
    setServerDataWait([](int microseconds) { waitForServerData(microseconds); });
}

} // namespace

void adoptServerConnection(std::unique_ptr<SslConnection> connection)
{
    g_link.connection = std::move(connection);
    if (g_link.connection) {
        g_link.connection->readAhead(true);
        g_link.connection->lookBeforeSleeping(true);
    }
    g_link.lost = false;
    g_link.lastSend = now();
    g_link.lastReceive = 0;
    transport().connectionState = 0;
    installLink();
}

void reconnectWithoutConnection()
{
    g_link.connection.reset();
    g_link.lost = false;
    installLink();
    dropConnectionAndReconnect();
}

int releaseServerSocket(int limitMs)
{
    std::unique_ptr<SslConnection> c = std::move(g_link.connection);
    g_link.lost = true;
    transport().connectionState = 1;
    clearPacketQueues();
    if (!c)
        return -1;
    const int socket = c->socket();
    c->setCloseSocket(false);
    const int shutdown = c->shutdown(limitMs);
    if (shutdown != 0)
        logEvent(2, "SSL shutdown with the interpreter failed: %s", c->errorText().c_str());
    c.reset();
    if (shutdown != 0) {
        closeSocket(socket);
        return -1;
    }
    return socket;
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

// The interpreter's next request mostly follows our answer within
// microseconds: a short wait for it before the windows' pass keeps that
// pass out of every round trip. The windows are still served at least
// every FOLLOW_UP_LIMIT_SECONDS while requests keep coming.
constexpr int FOLLOW_UP_WAIT_MS = 1;
constexpr double FOLLOW_UP_LIMIT_SECONDS = 0.02;

namespace {

// The wait for the interpreter's next request, up to microseconds: it ends
// as well when the toolkit has work (a key, the next frame), so that a key
// typed meanwhile is taken and sent at once rather than at the end of the
// wait. Without the toolkit, a wait on the connection alone.
int waitForRequestOrToolkitWork(int microseconds, bool& ready)
{
    SslConnection* c = g_link.connection.get();
    // Data held already (resent, or read by the TLS library) leaves the
    // socket quiet.
    const bool held = !c || !g_link.backlog.empty() || c->hasPacket() || SSL_has_pending(c->ssl());
    if (microseconds <= 0 || held || transport().connectionState != 0)
        return checkServerConnection((microseconds + 999) / 1000, ready);
    if (!waitForReadableOrToolkitWork(c->socket(), microseconds))
        return checkServerConnection((microseconds + 999) / 1000, ready);
    return checkServerConnection(0, ready);
}

} // namespace

void waitForServerData(int microseconds)
{
    bool ready = false;
    if (waitForRequestOrToolkitWork(microseconds, ready) != 0)
        return;
    const double start = now();
    const double followUpLimit = std::min(FOLLOW_UP_LIMIT_SECONDS, microseconds / 1e6);
    while (ready) {
        const int saved = transport().receiveMode;
        transport().receiveMode = RECEIVE_DISPATCH_ALL;
        ReceiveFunctionRemote(0);
        transport().receiveMode = saved;
        if (!g_link.connection || exitFlags() != 0)
            return;
        const int followUpMs = now() - start < followUpLimit ? FOLLOW_UP_WAIT_MS : 0;
        if (checkServerConnection(followUpMs, ready) != 0)
            return;
    }
}

void clearPacketQueues()
{
    g_link.queue.clear();
    g_link.backlog.clear();
    g_link.unacknowledged.clear();
    g_link.queuedBytes = g_link.unacknowledgedBytes = 0;
}

void closeServerConnection(int waitForPeerMs)
{
    if (host().remoteMode == 0) {
        clearPacketQueues();
        return;
    }
    if (g_link.connection && !g_link.lost && transport().connectionState == 0)
        flushOutgoingQueue();
    std::unique_ptr<SslConnection> c = std::move(g_link.connection);
    // Nothing more goes out or is mended from here on.
    g_link.lost = true;
    transport().connectionState = 1;
    if (c && c->closeBothWays(waitForPeerMs) != 0)
        logEvent(2, "The TLS session with the interpreter did not end cleanly: %s", c->errorText().c_str());
    c.reset();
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
