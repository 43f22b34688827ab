/*
 * Carries the interpreter's packets to and from the terminal over TLS, and restores the session
 * when the connection breaks. linkSend gathers packets in a batch; flushBatch writes the batch as
 * one block and keeps its packets as unacknowledged until acknowledgeOnReceive sees that the
 * terminal has handled them. Reading runs through checkClientData to linkTakePacket, which empties
 * the backlog before it asks the live connection. A failed write or wait goes to
 * dropConnectionAndReconnect, which gets a new socket through the listener and exchanges the
 * packets that were lost. startClientServerLink comes first, since it makes the TLS context and
 * installs the hooks; the state is shared in one Link object.
 */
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
#include "zqs/shared/fdpass.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sslconn.h"
#include "zqs/shared/zqassert.h"

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zq::server {
namespace {

using PacketList = std::deque<std::unique_ptr<SocketPacket>>;

// A sent packet is owned by one list at a time: by batch until it is written, then by
// unacknowledged until the terminal's traffic releases it. The two byte counts must change
// together with their lists, because flushBatch sizes its block from batchBytes and linkSend
// decides on a verification from unacknowledgedBytes.
struct Link {
    // Made once at the start, used again for each reconnect and handover, and freed in
    // cleanupClientServerLink.
    SSL_CTX* context = nullptr;
    std::unique_ptr<SslConnection> connection;
    PacketList batch;
    std::uint32_t batchBytes = 0;
    PacketList unacknowledged;
    std::uint32_t unacknowledgedBytes = 0;
    double lastWrite = 0;
    // Seconds as given by now(). Zero means that no arrival has been noted yet, which keeps the
    // silence check in checkClientData off.
    double lastArrival = 0;
    // Set while sendKeepAliveIfIdle runs, so that a send made there cannot start the upkeep a
    // second time.
    bool inUpkeep = false;
    PacketList backlog;            // resent by the terminal, not yet dispatched
    int listenerLine = -1;         // the line the listener handed us (reconnect requests)
    std::uint8_t reconnectId[RECONNECT_ID_LENGTH] = {};
    // Set once for a whole reconnect and not for each try, so all tries share one time limit.
    double reconnectStart = 0;
    std::string failureText;
    LinkStatistics statistics;
    // 0 is off, 1 writes binary frames with blanked arguments, 2 writes a text line for each
    // packet, and 3 does the same without the droppable ones.
    int trafficMode = 0;
    // In the order sent, received, combined; -1 marks a file that is not open.
    int trafficFiles[3] = {-1, -1, -1};
};

Link& link()
{
    static Link l;
    return l;
}

// Seconds with a fraction: 2 s and 500000000 ns give 2.5. sendKeepAliveIfIdle subtracts
// connectionFailureTime() from this value, so both must count from the same clock.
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

int dropConnectionAndReconnect();

bool debuggerAttached()
{
    const auto attached = stubHooks().debuggerAttached;
    return attached && attached();
}

// Takes droppable packets out of the resend list, so a reconnect does not repeat them. Their bytes
// must already be part of unacknowledgedBytes, or the unsigned count would wrap below zero;
// callers therefore add the batch's bytes first.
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

// Reports no result to its caller. By the time flushBatch calls it, the packets are in
// unacknowledged, so a failed write loses nothing: the reconnect sends them again from there.
void writeToClient(const std::uint8_t* block, std::uint32_t length)
{
    Link& l = link();
    // During a reconnect only the resynchronising steps may write, and they use the connection
    // directly. A block sent from here would land between their packets.
    if (connectionState() == CONNECTION_RECONNECTING) {
        assertionFailed("Attempt to send data during reconnect.", "zqs/cslink", __LINE__);
        return;
    }
    if (connectionState() == CONNECTION_FAILED || !l.connection) {
        logMessage(0, "Attempt to send data on failed connection.");
        dropConnectionAndReconnect();
        return;
    }
    l.lastWrite = now();
    l.statistics.writes++;
    if (l.connection->writeAll(block, length) != 0) {
        logMessage(0, "Connection failed while sending data - %s", l.connection->errorText().c_str());
        dropConnectionAndReconnect();
    }
}

void flushBatch()
{
    Link& l = link();
    if (l.batch.empty())
        return;
    // The frames are copied end to end so that one write carries them all. With packets of 40 and
    // 60 bytes the second starts at 40, and position ends at 100, which must equal batchBytes.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[l.batchBytes]);
    std::uint32_t position = 0;
    for (auto& p : l.batch) {
        std::memcpy(block.get() + position, p->frame(), p->getLength());
        position += p->getLength();
    }
    ZQ_ASSERT(position == l.batchBytes);
    // The packets change lists before the write, because a failing write reconnects inside
    // writeToClient and resends from unacknowledged. The block is a copy, so it stays valid even
    // if that list is emptied meanwhile.
    for (auto& p : l.batch)
        l.unacknowledged.push_back(std::move(p));
    l.batch.clear();
    l.unacknowledgedBytes += position;
    l.batchBytes = 0;
    removeDroppable();
    writeToClient(block.get(), position);
}

// Makes a round trip without arguments, so that the terminal's answer can release packets that
// have piled up unacknowledged.
void verifyMessages()
{
    FatalSuppressGuard guard(1);
    CallFunctionRemote(VERIFY_MESSAGES_CALL);
    ReceiveFunctionRemote(VERIFY_MESSAGES_RET);
}

// Takes ownership of raw. The packet may only wait in the batch when this returns; it is written
// at once when its code is not batchable or the batch has reached SEND_BATCH_LIMIT, and the
// packets batched before it then go out ahead of it in the same block.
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
    // The verification is a call with its own reply, so it is made only when no other call is
    // waiting for one and the link is up.
    if (l.unacknowledgedBytes >= VERIFY_THRESHOLD && pendingCallCount() == 0 && connectionState() == CONNECTION_UP)
        verifyMessages();
}

void acknowledgeOnReceive(std::int32_t code)
{
    Link& l = link();
    // A reply shows that the terminal has worked through what we sent, so the whole list can go.
    if (isReplyAction(code)) {
        l.unacknowledged.clear();
        l.unacknowledgedBytes = 0;
        return;
    }
    if (!isRequestAction(code))
        return;
    // The terminal has handled everything through the oldest reply we sent.
    std::size_t through = 0;
    // Finds the oldest reply in the list. For async, async, reply, async it stops at index 2; the
    // first three packets are released and the last one stays, since the terminal's request does
    // not prove that it was handled. Without a reply in the list nothing is released.
    while (through < l.unacknowledged.size() && !isReplyAction(l.unacknowledged[through]->getMessageId()))
        ++through;
    if (through == l.unacknowledged.size())
        return;
    for (std::size_t i = 0; i <= through; ++i) {
        l.unacknowledgedBytes -= l.unacknowledged.front()->getLength();
        l.unacknowledged.pop_front();
    }
}

// ---- reconnect through the listener -----------------------------------------------------

// Every wait of a reconnect looks here first: past RECONNECT_TIME the link
// has failed for good.
int checkReconnectDeadline()
{
    Link& l = link();
    if (waitServices().pollDebugSocket) {
        BackFromWait back;
        waitServices().pollDebugSocket();
    }
    // Both sides are in seconds, and an elapsed time equal to the limit still passes. Past it the
    // state becomes CONNECTION_FAILED, which callers must treat as final.
    if (now() - l.reconnectStart <= configSettings().reconnectTime)
        return 0;
    logMessage(2, "Timeout occurred while attempting to %s.",
               connectionState() == CONNECTION_RECONNECTING ? "reconnect" : "connect");
    setConnectionState(CONNECTION_FAILED);
    return ERR_RECONNECT_IMPOSSIBLE;
}

// The line to the listener, ready for a request: an answer that came
// after an earlier request's wait is dropped. ERR_RECONNECT_IMPOSSIBLE
// past RECONNECT_TIME.
int readyListenerLine()
{
    if (int r = checkReconnectDeadline())
        return r;
    std::unique_ptr<SocketPacket> late;
    int fd = -1;
    // The zero time-out takes only what is already there. A descriptor that came with a late
    // answer is ours and has to be closed. A closed line also ends the loop, and is then met by
    // the send in requestTerminalSocket.
    while (receiveLocalFrame(link().listenerLine, 0, late, fd) == 1)
        if (fd >= 0)
            ::close(fd);
    logMessage(8, "Connected to the zqlistener.");
    return 0;
}

// Message 9 or 23: our reconnect id and process id.
std::unique_ptr<SocketPacket> interpreterFrame(std::int32_t type)
{
    auto frame = std::make_unique<SocketPacket>(RECONNECT_ID_LENGTH + 4, type);
    std::memcpy(frame->payload(), link().reconnectId, RECONNECT_ID_LENGTH);
    // Written lowest byte first whatever the machine's own order: process id 4660 (0x1234) becomes
    // the bytes 34 12 00 00 in hexadecimal.
    const std::uint32_t pid = std::uint32_t(::getpid());
    for (int i = 0; i < 4; ++i)
        frame->payload()[RECONNECT_ID_LENGTH + i] = std::uint8_t(pid >> (8 * i));
    return frame;
}

// The listener that started us learns our reconnect id, so that a terminal
// coming back with it is held until we ask, and one naming any other id is
// turned away. Without it our terminal's reconnect would be refused: said
// at level 0, since this runs before the configuration names a log (the
// line then reaches standard error, the listener's).
constexpr int REGISTER_ANSWER_MS = 5000;
void tellListenerTheReconnectId()
{
    Link& l = link();
    if (l.listenerLine < 0)
        return;
    // A failure here is only logged: the session starts all the same, but cannot be resumed after
    // a cut.
    std::unique_ptr<SocketPacket> answer;
    int fd = -1;
    bool answered = false;
    if (sendLocalFrame(l.listenerLine, *interpreterFrame(RECONNECT_SERVER_REGISTER))) {
        ParkedWait waiting; // a listener slow to answer is waited for outside
        answered = receiveLocalFrame(l.listenerLine, REGISTER_ANSWER_MS, answer, fd) == 1;
    }
    if (!answered)
        logMessage(0, "The listener could not be told the reconnect id: a reconnect will fail.");
    else if (answer->getMessageId() != RECONNECT_SERVER_ACK)
        logMessage(0, "The listener refused the reconnect id: a reconnect will fail.");
    else
        logMessage(8, "The listener knows the reconnect id.");
    if (fd >= 0)
        ::close(fd);
}

// The line named in the environment, when it is a local socket we
// inherited; kept from the programs we start. -1 when there is none.
int inheritedListenerLine(const char* text)
{
    // Gives -1 when the option cannot be read, so a closed descriptor or one that is not a socket
    // fails both comparisons below.
    const auto option = [](int fd, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
    };
    int fd = -1;
    const char* end = text + std::strlen(text);
    // The tests run from left to right, and the descriptor is touched only once the text is a
    // whole number from zero up. "12x" fails because parsing stops at the x; an empty text or a
    // number too large for an int leaves fd at -1 and fails on that. The last test also sets the
    // close-on-exec flag.
    if (std::from_chars(text, end, fd).ptr != end || fd < 0 || option(fd, SO_TYPE) != SOCK_SEQPACKET ||
        option(fd, SO_DOMAIN) != AF_UNIX || setCloseOnExec(fd) != 0) {
        logMessage(0, "The listener's line %s is not usable: a reconnect will fail.", text);
        return -1;
    }
    return fd;
}

// The terminal's new socket from the listener: 0 with the descriptor, 635 to
// try again, 4618 when the reconnect cannot go on.
int requestTerminalSocket(int& socket)
{
    // Sends the request and then reads frames until one decides the outcome. On 0 the caller owns
    // the descriptor in socket; on the other results socket is left unchanged.
    Link& l = link();
    const int listener = l.listenerLine;
    // A listener that has gone is asked again a little later, until RECONNECT_TIME.
    if (!sendLocalFrame(listener, *interpreterFrame(RECONNECT_SERVER_REQUEST))) {
        logMessage(2, "Error sending reconnect message to zqlistener %s", std::strerror(errno));
        ::usleep(250000); // waits: parked (the whole reconnect is)
        return ERR_SSL_SOCKET;
    }
    logMessage(8, "Successfully sent reconnect message to zqlistener.");
    for (;;) {
        if (checkReconnectDeadline())
            return ERR_RECONNECT_IMPOSSIBLE;
        std::unique_ptr<SocketPacket> m;
        int fd = -1;
        // Waits at most a second at a time, so the deadline and the debugger's socket are looked
        // at between waits.
        const int r = receiveLocalFrame(listener, 1000, m, fd);
        if (r < 0) {
            logMessage(2, "Error while waiting for message %s", "the listener closed the connection");
            ::usleep(250000); // waits: parked (the whole reconnect is)
            return ERR_SSL_SOCKET;
        }
        if (r == 0)
            continue;
        switch (m->getMessageId()) {
        // The acknowledgement only says that the request has arrived; the loop goes on until the
        // socket itself comes.
        case RECONNECT_SERVER_ACK:
            logMessage(8, "Successfully received reconnect request acknowledgement from zqlistener.");
            break;
        case RECONNECT_CANCELLED:
            l.failureText = "Reconnect cancelled by zqlistener";
            logMessage(2, "%s", l.failureText.c_str());
            setConnectionState(CONNECTION_FAILED);
            return ERR_RECONNECT_IMPOSSIBLE;
        case RECONNECT_SOCKET:
            logMessage(8, "Receiving client reconnect socket from listener.");
            if (fd < 0) {
                logMessage(2, "failed duplicating socket %i", -1);
                setConnectionState(CONNECTION_FAILED);
                return ERR_RECONNECT_IMPOSSIBLE;
            }
            socket = fd;
            logMessage(8, "Server-listener connection has completed.");
            return 0;
        default:
            break;
        }
        // Reached by frames that did not end the wait. A descriptor they brought would stay open
        // for the rest of the process if it were not closed here.
        if (fd >= 0)
            ::close(fd);
    }
}

// Owns the socket from the call on: it is closed here until the connection exists, and by the
// connection after setCloseSocket(true). A failed handshake gives 635, so the listener is asked
// for another socket, while a connection object that cannot be made ends the reconnect.
int acceptTerminalTls(int socket)
{
    Link& l = link();
    logMessage(8, "Re-establishing ssl linkage with client.");
    // Switches off the delay that TCP puts on small writes, which would slow short requests and
    // replies. The result is not checked, as the link also works with the delay.
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (setNoBlock(socket) != 0) {
        ::close(socket);
        return ERR_SSL_SOCKET;
    }
    std::string why;
    l.connection = SslConnection::create(l.context, socket, why);
    if (!l.connection) {
        logMessage(2, "Failed setting up reconnect SSL socket %s", why.c_str());
        ::close(socket);
        setConnectionState(CONNECTION_FAILED);
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    l.connection->setCloseSocket(true);
    if (l.connection->accept() != 0) {
        logMessage(2, "SSL handshake with client failed %s", l.connection->errorText().c_str());
        l.connection.reset();
        return ERR_SSL_SOCKET;
    }
    logMessage(8, "SSL connection negotiated with client");
    l.connection->readAhead(true);
    l.connection->lookBeforeSleeping(true);
    return 0;
}

// One packet within the reconnect's time: 0, 635 or 4618.
int waitForResyncPacket(std::unique_ptr<SocketPacket>& out)
{
    Link& l = link();
    for (;;) {
        if (checkReconnectDeadline())
            return ERR_RECONNECT_IMPOSSIBLE;
        // One-second waits again, so that a terminal that stays silent cannot hold the reconnect
        // past its deadline.
        bool got = false;
        if (l.connection->waitForPacket(1000, got) != 0) {
            logMessage(2, "Error waiting for resynchronizing data %s", l.connection->errorText().c_str());
            return ERR_SSL_SOCKET;
        }
        if (got) {
            out.reset(l.connection->takePacket());
            return 0;
        }
    }
}

// Our unacknowledged packets again, after a RESYNC_CALL that counts them.
int resendUnacknowledged(std::uint32_t& resent)
{
    Link& l = link();
    // Counted now for the caller's log line, because the answer may empty the list.
    resent = std::uint32_t(l.unacknowledged.size());
    auto head = makeResyncCall(std::uint32_t(l.unacknowledged.size()), remoteStatistics().sentSequence);
    // The call and the packets it counts go out as one block, oldest packet first. The packets
    // stay in unacknowledged until the answer is in, so a break before that leaves the full list
    // for the next try.
    std::string block(reinterpret_cast<const char*>(head->frame()), head->getLength());
    for (auto& p : l.unacknowledged)
        block.append(reinterpret_cast<const char*>(p->frame()), p->getLength());
    if (l.connection->writeAll(block.data(), std::uint32_t(block.size())) != 0) {
        logMessage(2, "Error sending resynchronizing data %s", l.connection->errorText().c_str());
        return ERR_SSL_SOCKET;
    }
    std::unique_ptr<SocketPacket> answer;
    if (int r = waitForResyncPacket(answer))
        return r;
    acknowledgeOnReceive(answer->getMessageId());
    return 0;
}

// The terminal's resent packets: those that never reached us join the backlog.
int receiveTerminalResync(ResyncPlan& plan)
{
    Link& l = link();
    std::unique_ptr<SocketPacket> head;
    if (int r = waitForResyncPacket(head))
        return r;
    // Compares the terminal's counts with the number of packets we have received and fills the
    // plan: how many packets follow, and how many of them are new to us.
    if (!readResyncCall(*head, remoteStatistics().receivedSequence, plan)) {
        logMessage(2, "Error waiting for resynchronizing data %s", "(the terminal's counts do not match ours)");
        return ERR_SSL_SOCKET;
    }
    // Collected apart from the backlog. If the connection breaks halfway, the list is thrown away
    // and the backlog is unchanged, so the terminal's next resend does not leave duplicates.
    PacketList fresh;
    for (std::uint32_t i = 0; i < plan.resending; ++i) {
        std::unique_ptr<SocketPacket> p;
        if (int r = waitForResyncPacket(p))
            return r;
        // The packets we lack are the last ones sent. With resending 5 and missed 2 the test holds
        // for i = 3 and i = 4; the three before them are read, to get past them, and dropped.
        if (plan.resending - i <= plan.missed)
            fresh.push_back(std::move(p));
    }
    for (auto& p : fresh)
        l.backlog.push_back(std::move(p));
    countResyncBacklog(plan.missed);
    auto done = makeResyncReturn();
    if (l.connection->sendPacket(*done) != 0) {
        logMessage(2, "Error sending resynchronizing data %s", l.connection->errorText().c_str());
        return ERR_SSL_SOCKET;
    }
    return 0;
}

// Repeats the whole sequence of listener, TLS handshake, our resend and the terminal's resend
// until it succeeds or cannot go on. Each step runs only if those before it gave 0.
int reconnectToClient()
{
    Link& l = link();
    setConnectionState(CONNECTION_RECONNECTING);
    l.reconnectStart = now();
    for (;;) {
        if (readyListenerLine() != 0)
            return ERR_RECONNECT_IMPOSSIBLE;
        int socket = -1;
        int r = requestTerminalSocket(socket);
        if (r == 0)
            r = acceptTerminalTls(socket);
        std::uint32_t resent = 0;
        ResyncPlan plan;
        if (r == 0)
            r = resendUnacknowledged(resent);
        if (r == 0)
            r = receiveTerminalResync(plan);
        if (r == 0) {
            setConnectionState(CONNECTION_UP);
            // Both times start afresh, so the outage counts neither as silence of the terminal nor
            // towards the next keep-alive.
            l.lastWrite = l.lastArrival = now();
            logMessage(6, "Reconnected to the terminal.");
            logMessage(6, "Resynchronised with the terminal: %u packets resent, %u of its %u new.", resent,
                       plan.missed, plan.resending);
            return 0;
        }
        // A half-made connection is dropped before the next try, which gets a new socket from the
        // listener. Result 635 leads to that next try.
        l.connection.reset();
        if (r == ERR_RECONNECT_IMPOSSIBLE)
            return r;
    }
}

// After any failure of the link: everything written or waiting stays for
// the resend, and the listener hands us the terminal's new connection.
int dropConnectionAndReconnect()
{
    Link& l = link();
    // Read before anything below can change the state. CONNECTION_FAILED on entry means that no
    // reconnect is wanted.
    const bool terminalEnded = connectionState() == CONNECTION_FAILED;
    // The unwritten batch joins behind the packets already written, which keeps the order of
    // sending for the resend.
    for (auto& p : l.batch)
        l.unacknowledged.push_back(std::move(p));
    l.unacknowledgedBytes += l.batchBytes;
    l.batch.clear();
    l.batchBytes = 0;
    removeDroppable();
    l.connection.reset();
    // A terminal that announced its end, or a link that failed on garbage,
    // is not called back, nor one that no listener can bring back: the
    // clean-up time-out ends the process.
    if (terminalEnded || l.listenerLine < 0) {
        if (!terminalEnded)
            logMessage(2, "No listener to reconnect through.");
        setConnectionState(CONNECTION_FAILED);
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    int reconnected;
    {
        // Waiting for the terminal to come back (up to RECONNECT_TIME): a
        // signal's watcher writes out in the interpreter's place.
        ParkedWait waiting;
        reconnected = reconnectToClient();
    }
    // The process ends when the reconnect fails, so a caller sees either 0 with the link up again,
    // or 4618 from the branch above with the state set to CONNECTION_FAILED.
    if (reconnected != 0) {
        logMessage(2, "An error that prevents further reconnect attempts has occurred.");
        exitImmediately(-1);
    }
    return 0;
}

int linkWaitForData() { return waitForClientData(); }

// The caller owns the packet it gets; null means that there is none to take.
SocketPacket* linkTakePacket()
{
    Link& l = link();
    // Backlog packets were sent before anything that arrives on the new connection, so they must
    // be handed out first. They are logged here and not during the resynchronisation, so each
    // appears once.
    if (!l.backlog.empty()) {
        SocketPacket* p = l.backlog.front().release();
        l.backlog.pop_front();
        logTraffic(false, *p);
        return p;
    }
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
    // Called for each logged packet, but opens only files that are not open yet. The names are
    // relative, so the files appear in the current directory.
    Link& l = link();
    static const char* const names[3] = {"cs-send.dat", "cs-receive.dat", "cs-combined.dat"};
    for (int i = 0; i < 3; ++i) {
        if (l.trafficFiles[i] >= 0)
            continue;
        ::unlink(names[i]);
        // The old file is unlinked first because the mode 0600 applies only to a file that open
        // creates; an existing one would keep its wider permissions.
        l.trafficFiles[i] = ::open(names[i], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (l.trafficFiles[i] < 0) {
            logMessage(2, "The traffic log %s cannot be created; logging stops.", names[i]);
            // Also closes the files this loop has already opened, so a failure leaves none of the
            // three open.
            setTrafficLogMode(0);
            return false;
        }
    }
    return true;
}

void writeTraffic(int file, const void* data, std::size_t length, const char* what)
{
    // A short write counts as a failure too, since it would leave a broken record in the log.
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
    // Values outside 0 to 3 switch logging off. A change between 1, 2 and 3 leaves the files open,
    // and new records follow the old ones.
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
        // In the combined file one byte comes before each frame, 1 for sent and 0 for received, so
        // that a reader can tell the directions apart.
        std::uint8_t flag = sent ? 1 : 0;
        writeTraffic(l.trafficFiles[2], &flag, 1, "s_combinedFileHandle");
        writeTraffic(l.trafficFiles[2], frame.data(), frame.size(), "s_combinedFileHandle");
        return;
    }
    const RemoteStatistics& st = remoteStatistics();
    char label[32];
    // Droppable packets get a word in place of a number. A received packet is logged before it is
    // counted, hence the + 1: with receivedSequence at 7 the line says "# 8".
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
    // Has no work in stand-alone mode, where there is no connection to keep alive.
    if (l.inUpkeep || !clientServerMode())
        return;
    l.inUpkeep = true;
    double t = now();
    // A debugger attached keeps the process for its user.
    if (connectionState() == CONNECTION_FAILED && t - connectionFailureTime() > CLEANUP_TIMEOUT_SECONDS &&
        !debuggerAttached()) {
        logMessage(0, "A cleanup timeout has occurred after a connection failure.  Exiting.");
        exitImmediately(-1);
    }
    // Each block written renews lastWrite in writeToClient, so a keep-alive goes out only after
    // more than KEEP_ALIVE_SECONDS without a write.
    if (connectionState() == CONNECTION_UP && versionMatched() && t - l.lastWrite > KEEP_ALIVE_SECONDS)
        CallFunctionRemote(KEEP_ALIVE_ASYNC);
    l.inUpkeep = false;
}

// Looks for one packet and sees to keep-alive and silence on the way. A result of 0 with ready
// false means either that the time ran out or that the link was just restored; in both cases the
// caller has to ask again.
int checkClientData(int timeoutMs, bool& ready)
{
    Link& l = link();
    ready = false;
    if (connectionState() != CONNECTION_UP || !l.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    sendKeepAliveIfIdle();
    // Waiting packets count as an arrival, and the socket is not touched while there are some.
    if (!l.backlog.empty()) {
        ready = true;
        l.lastArrival = now();
        return 0;
    }
    // Tested a second time because the keep-alive above may have failed to write and dropped the
    // connection.
    if (!l.connection)
        return ERR_RECONNECT_IMPOSSIBLE;
    bool got = false;
    if (l.connection->waitForPacket(timeoutMs, got) != 0) {
        logMessage(0, "Connection failed while waiting for data - %s", l.connection->errorText().c_str());
        return dropConnectionAndReconnect();
    }
    double t = now();
    if (got) {
        ready = true;
        l.lastArrival = t;
        return 0;
    }
    int silence = configSettings().reconnectAfter;
    // With a limit of 60 the terminal is silent from just over 60 seconds after its last packet. A
    // limit of zero or less switches the check off.
    bool silent = l.lastArrival != 0 && silence > 0 && t - l.lastArrival > silence;
    // A long operation can keep the terminal from answering, so its silence then does not break
    // the link; the time is only restarted below, and the full limit must pass again before the
    // next look.
    if (silent && !terminalSession().longOperationActive) {
        logMessage(0, "No data from the terminal for %i seconds: the connection counts as failed.", silence);
        l.lastArrival = t;
        return dropConnectionAndReconnect();
    }
    if (silent)
        l.lastArrival = t;
    return 0;
}

int waitForClientData()
{
    // Returns only with a packet ready or with an error. After a successful reconnect
    // checkClientData gives 0 without a packet, and the loop simply waits on the new connection.
    for (;;) {
        bool ready = false;
        // An attached debugger is heard more often.
        endIfAsked();
        int r = checkClientData(debuggerAttached() ? 100 : 1000, ready);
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
    // Rounds up to whole milliseconds, so a short wait does not turn into none: 1 gives 1, 1500
    // gives 2, and 0 stays 0.
    if (checkClientData(int((microseconds + 999) / 1000), ready) != 0)
        return;
    // Handles packets until none is waiting. Only the first check uses the caller's time; the
    // later ones use zero, so the loop does not sleep between packets.
    while (ready) {
        {
            FatalSuppressGuard guard(1);
            ReceiveFunctionRemote(0);
        }
        // Handling a packet may itself end or lose the link, so the state is tested before
        // anything more is read.
        if (!l.connection || connectionState() != CONNECTION_UP)
            return;
        sendKeepAliveIfIdle();
        if (checkClientData(0, ready) != 0)
            return;
    }
}

void sendReconnectId()
{
    std::uint8_t* id = link().reconnectId;
    // Without random bytes no id is given to either side, and the session goes on without one.
    if (!platform::fillSecureRandom(id, RECONNECT_ID_LENGTH)) {
        assertionFailed("RAND_bytes(data, length)", "zqs/odbcrandom", __LINE__);
        return;
    }
    // The listener is told first, so the terminal does not hold an id that was never offered to
    // the listener.
    tellListenerTheReconnectId();
    CallFunctionRemote(SET_RECONNECT_ID_CALL, {remoteBytes(id, RECONNECT_ID_LENGTH)});
    if (ReceiveFunctionRemote(SET_RECONNECT_ID_RET) != 0)
        fatalExit(-1);
}

// Takes the inherited socket through the TLS handshake, installs the link's hooks and then makes
// the first exchange over them. Until the connection object exists a failure leaves the socket
// open and with the caller; from setCloseSocket(true) on the connection closes it.
int startClientServerLink(int socket, int listenerPort, const std::string& folder, std::string& error)
{
    Link& l = link();
    // The listener names our line to it (for reconnects) in our environment;
    // the port of the start argument has no use on this side.
    (void)listenerPort;
    // Said at level 0 like the other registration failures: this runs
    // before the configuration names a log, and a session without the line
    // would otherwise only learn it at its first cut.
    if (const char* line = std::getenv(LISTENER_LINE_VARIABLE)) {
        l.listenerLine = inheritedListenerLine(line);
        ::unsetenv(LISTENER_LINE_VARIABLE);
    } else {
        logMessage(0, "No listener's line was inherited: a reconnect will fail.");
    }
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
    l.connection->readAhead(true);
    l.connection->lookBeforeSleeping(true);
    logMessage(8, "Protocol %s, cipher %s", l.connection->protocolName(),
               SSL_get_cipher_name(l.connection->ssl()));
    l.lastWrite = now();
    // Installed only after the handshake, and before sendReconnectId, whose call and reply already
    // travel through these hooks.
    ClientServerLink hooks;
    hooks.send = linkSend;
    hooks.waitForData = linkWaitForData;
    hooks.takePacket = linkTakePacket;
    hooks.acknowledge = acknowledgeOnReceive;
    setClientServerLink(hooks);
    // The present services are copied and one member is changed, so that those set by others stay
    // in place.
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

namespace {

// The terminal's close of its TLS session, and ours: true when both went.
bool awaitTerminalShutdown(SslConnection& c)
{
    // Only a close by both sides leaves the socket without remains of the old TLS session, which a
    // new session on it needs.
    if (c.shutdown(HANDOVER_SHUTDOWN_MS) == 0)
        return true;
    logMessage(2, "The terminal's TLS shutdown failed: %s", c.errorText().c_str());
    return false;
}

// A new TLS session with the updated library on the same socket.
int acceptUpdatedTerminal(int socket)
{
    Link& l = link();
    std::string why;
    l.connection = SslConnection::create(l.context, socket, why);
    if (!l.connection) {
        logMessage(0, "%s", why.c_str());
        ::close(socket);
        return ERR_SSL_SOCKET;
    }
    l.connection->setCloseSocket(true);
    // The limit is in milliseconds and now() in seconds, hence the division; 1000.0 keeps the
    // fraction.
    const double end = now() + HANDOVER_ACCEPT_MS / 1000.0;
    // The handshake goes forward in steps, with a short wait for the socket between them, so the
    // debugger's socket is served while the updated library starts. In each failing case the
    // socket is closed, either directly or with the connection.
    for (;;) {
        if (waitServices().pollDebugSocket)
            waitServices().pollDebugSocket();
        bool done = false;
        if (l.connection->acceptStep(done) != 0) {
            logMessage(2, "SSL handshake with the updated terminal failed %s", l.connection->errorText().c_str());
            l.connection.reset();
            return ERR_SSL_SOCKET;
        }
        if (done) {
            l.connection->readAhead(true);
            l.connection->lookBeforeSleeping(true);
            return 0;
        }
        if (now() > end) {
            logMessage(2, "SSL handshake with the updated terminal did not finish in time.");
            l.connection.reset();
            return ERR_SSL_SOCKET;
        }
        l.connection->waitReady(HANDOVER_POLL_MS);
    }
}

} // namespace

// Moves the session from the old terminal library to its updated one, on the same socket where
// possible and through the listener otherwise. Packets still waiting are dropped on purpose and
// the packet numbering restarts, so callers must not expect replies from before.
void handOverTerminalSession()
{
    Link& l = link();
    // What went to the old library stays with it.
    l.batch.clear();
    l.batchBytes = 0;
    l.unacknowledged.clear();
    l.unacknowledgedBytes = 0;
    l.backlog.clear();
    restartPacketSequence();
    if (!l.connection) {
        dropConnectionAndReconnect();
        return;
    }
    // Noted before the connection is reset, since the descriptor is needed for the new session.
    const int socket = l.connection->socket();
    const bool closed = awaitTerminalShutdown(*l.connection);
    // After a clean close the socket must outlive the old connection object, so the object is told
    // not to close it. After a failed one the socket is of no more use and goes with the object.
    l.connection->setCloseSocket(!closed);
    l.connection.reset();
    if (closed && acceptUpdatedTerminal(socket) == 0) {
        logMessage(6, "SSL connection negotiated with the updated terminal (%s).", l.connection->protocolName());
        l.lastWrite = l.lastArrival = now();
        return;
    }
    dropConnectionAndReconnect();
}

int reconnectTerminalNow()
{
    Link& l = link();
    if (!clientServerMode() || !l.connection || connectionState() != CONNECTION_UP)
        return ERR_RECONNECT_IMPOSSIBLE;
    logMessage(6, "Dropping the terminal connection to reconnect through the listener.");
    ::shutdown(l.connection->socket(), SHUT_RDWR);
    // The shutdown above cuts both directions, so the terminal notices the break as well. The
    // state is still CONNECTION_UP here, which makes the function called take the reconnect path
    // and not the one for an ended terminal.
    return dropConnectionAndReconnect();
}

void cleanupClientServerLink()
{
    Link& l = link();
    if (l.connection && connectionState() == CONNECTION_UP) {
        // Sends what is still batched before the close. A failing write may drop the connection in
        // here, so the pointer is tested again before it is used.
        flushBatch();
        // Our close goes out; the terminal's, sent as it ends its session,
        // tells a clean end from a lost link.
        if (l.connection) {
            if (l.connection->closeBothWays(TERMINAL_CLOSE_WAIT_MS) == 0)
                logMessage(6, "The terminal closed its TLS session cleanly.");
            else
                logMessage(3, "The terminal's TLS session ended without its close: %s",
                           l.connection->errorText().c_str());
        }
    }
    l.batch.clear();
    l.unacknowledged.clear();
    l.backlog.clear();
    l.batchBytes = l.unacknowledgedBytes = 0;
    // The connection goes before the context it was made from. The lists and counts above are
    // emptied even when the link was already down.
    l.connection.reset();
    freeSslContext(l.context);
    setTrafficLogMode(0);
    l.statistics = LinkStatistics();
    l.lastArrival = l.lastWrite = 0;
}

LinkStatistics linkStatistics()
{
    Link& l = link();
    // Works on a copy: the running counters come from the stored statistics, and the three figures
    // for waiting data are filled in from the lists as they stand now.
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
