/*
 * Carries packets between the terminal and the interpreter. CallFunctionRemote packs a call and
 * sendRemotePacket checks it against the version match, counts and logs it, and passes it to the
 * host's transfer function or to the server link, as host().remoteMode decides.
 * ReceiveFunctionRemote pulls packets in through nextPacket and gives them to the dispatcher until
 * the awaited reply has come. Both directions share one TransportState, whose counters and wait
 * modes a dispatcher may change while an outer wait is still on the stack.
 */
#include "zqs/client/remote.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/trafficlog.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"

#include <cstdio>
#include <memory>

namespace zq::client {
namespace {

// transport() hands out a reference to this object, so callers set the wait modes and the version
// flag directly in it.
TransportState g_transport;
RemoteDispatcher g_dispatcher = nullptr;
// The pointers start null, so each is tested before use: without send or next a remote session
// fails with ERR_RECONNECT_IMPOSSIBLE, without acknowledge the trimming is skipped.
ServerLink g_link;
constexpr const char* STAND_ALONE_LINK =
    "filled once connectToServer has reached the interpreter over TLS; a stand-alone terminal exchanges packets "
    "through the host's transfer function instead";
ZQ_HOOK_TABLE(ServerLink, g_link, ZQ_HOOK(send, STAND_ALONE_LINK), ZQ_HOOK(next, STAND_ALONE_LINK),
              ZQ_HOOK(acknowledge, STAND_ALONE_LINK));

void noDispatcher(const SocketPacket& packet, const RemoteArgs&, std::span<void* const>)
{
    logEvent(2, "No dispatcher for action %d", packet.getMessageId());
}

// Counts, then hands the packet to the dispatcher. In stand-alone mode there
// is no unacknowledged list to trim.
void handleReceivedPacket(const SocketPacket& packet, std::span<void* const> outputs)
{
    const std::int32_t code = packet.getMessageId();
    // This comes before parsing, so a packet that proves malformed has still been acknowledged and
    // counted.
    if (host().remoteMode != 0 && g_link.acknowledge)
        g_link.acknowledge(code);
    // With a skip count of 2, the next two countable packets bring it to 0 and the third is the
    // first to raise receivedCount. Droppable actions touch neither.
    if (!isDroppableAction(code)) {
        if (g_transport.skipCount > 0)
            --g_transport.skipCount;
        else
            ++g_transport.receivedCount;
    }
    logTraffic(packet, false);
    RemoteArgs args;
    const int parsed = parseRemotePacket(packet, args);
    if (parsed != REMOTE_PAYLOAD_OK) {
        // Outside input: a malformed packet is dropped and reported.
        char name[64];
        logEvent(0, "Malformed packet %s dropped (fault %d)", formatAction(code, name, sizeof name), parsed);
        return;
    }
    // Set before the dispatcher runs, so that a handler already sees the line of the packet it is
    // handling.
    g_transport.serverLine = args.line;
    // The test for a positive count keeps a reply nobody asked for from driving the count below
    // zero.
    if (isReplyAction(code) && g_transport.outstandingRequests > 0)
        --g_transport.outstandingRequests;
    (g_dispatcher ? g_dispatcher : noDispatcher)(packet, args, outputs);
}

// The caller owns the packet returned. In stand-alone mode an empty inbox is an error at once,
// because nothing here waits for the slot to fill.
SocketPacket* nextPacket(bool waitingForReply, int& error)
{
    error = 0;
    if (host().remoteMode == 0) {
        SocketPacket* packet = takeInboxPacket();
        if (!packet)
            error = ERR_RECONNECT_IMPOSSIBLE;
        return packet;
    }
    if (!g_link.next) {
        error = ERR_RECONNECT_IMPOSSIBLE;
        return nullptr;
    }
    return g_link.next(waitingForReply, error);
}

} // namespace

TransportState& transport()
{
    return g_transport;
}

// Returns the previous dispatcher so that the caller can put it back; null selects noDispatcher.
RemoteDispatcher setRemoteDispatcher(RemoteDispatcher dispatcher)
{
    RemoteDispatcher old = g_dispatcher;
    g_dispatcher = dispatcher;
    return old;
}

void setServerLink(const ServerLink& link)
{
    g_link = link;
}

int CallFunctionRemote(std::int32_t action, std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    const int filled = fillRemoteArgs(args, list);
    ZQ_ASSERT(filled == REMOTE_PAYLOAD_OK);
    // Tested again after the assertion, so that a list that did not fit is not packed even if the
    // assertion returns.
    if (filled != REMOTE_PAYLOAD_OK)
        return filled;
    // Counted before the send, because the stand-alone transfer function runs inside
    // sendRemotePacket and a reply handled there must find its request counted.
    if (isRequestAction(action))
        ++g_transport.outstandingRequests;
    // The shared payload form always ends with a line word; the terminal has
    // no program line and sends 0.
    SocketPacket* packet = buildRemotePacket(action, args, 0);
    if (!packet)
        return REMOTE_PAYLOAD_TRUNCATED;
    return sendRemotePacket(packet);
}

int sendRemotePacket(SocketPacket* raw)
{
    // Taken over at once, so that each refusal below deletes the packet; only the link's send gets
    // it, through release().
    std::unique_ptr<SocketPacket> packet(raw);
    if (!packet)
        return 0;
    const std::int32_t code = packet->getMessageId();
    if (!g_transport.versionMatched && !isAllowedBeforeVersionMatch(code)) {
        char text[160];
        std::snprintf(text, sizeof text, "Bad action %i %s before version match established.", code,
                      actionName(code) ? actionName(code) : "");
        std::fprintf(stderr, "%s\n", text);
        assertionFailed(text, __FILE__, __LINE__);
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    if (!isDroppableAction(code))
        ++g_transport.sentCount;
    logTraffic(*packet, true);
    if (host().remoteMode == 0) {
        // The host borrows the packet for the length of this call and must take what it needs from
        // it before returning.
        if (host().transfer)
            host().transfer(packet.get());
        return 0;
    }
    if (!g_link.send)
        return ERR_RECONNECT_IMPOSSIBLE;
    return g_link.send(packet.release());
}

int ReceiveFunctionRemote(std::int32_t expected, std::span<void* const> outputs)
{
    for (;;) {
        int error = 0;
        std::unique_ptr<SocketPacket> packet(nextPacket(expected != 0, error));
        // No packet and no error simply ends the call with the connection state, which is 0 while
        // connected.
        if (!packet)
            return error ? error : g_transport.connectionState;
        const std::int32_t code = packet->getMessageId();
        const bool isExpected = expected != 0 && code == expected;
        // The discarding wait mode belongs to a reply wait; a pass the host
        // asks for (expected 0) handles its packet.
        const bool discarding = expected != 0 && (g_transport.receiveMode >= RECEIVE_EXPECTED_ONLY ||
                                                  g_transport.clientWaitMode == WAIT_DISCARD);
        // KEYBOARD_RET is handled only when it is the awaited reply; in any other pass it is
        // dropped, whatever the wait mode.
        const bool dispatch = isExpected || (!discarding && code != KEYBOARD_RET);
        if (dispatch) {
            if (expected != 0 && !isExpected && isReplyAction(code) &&
                g_transport.clientWaitMode == WAIT_STRICT) {
                // An interpreter answering another request cannot be trusted
                // with this one: the wait ends without a result. Logged, not
                // asserted: the packet came from the peer.
                logEvent(0, "Reply actions do not match received %i, expected %i", code, expected);
                return ERR_RECONNECT_IMPOSSIBLE;
            } else {
                // The outputs belong to the awaited reply. Another packet gets an empty span, so
                // its handler cannot write through pointers meant for a different result.
                handleReceivedPacket(*packet, isExpected ? outputs : std::span<void* const>());
            }
        }
        if (expected == 0 || isExpected)
            return g_transport.connectionState;
    }
}

int getConnectionState()
{
    return g_transport.connectionState;
}

void sendLogEvent(int level, const char* text)
{
    // Lower levels pass: with a client log level of 2, level 2 goes out and level 5 does not.
    if (!g_transport.versionMatched || level > g_transport.clientLogLevel)
        return;
    // Without a link the event is dropped here, before a packet is built or counted as sent.
    if (host().remoteMode != 0 && !g_link.send)
        return;
    CallFunctionRemote(LOG_EVENT_ASYNC, {remoteInt(level), remoteText(text)});
}

void resetTransport()
{
    // The dispatcher and the server link are not part of TransportState and stay set.
    g_transport = TransportState{};
}

} // namespace zq::client
