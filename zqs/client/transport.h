// The terminal's end of the client/server link: the TLS connection to the
// interpreter process, batching, the unacknowledged list, keep-alives, the
// silence rule and the waits for server data.
//
// Notifications 10108-10144 wait in the outgoing queue until 4096 bytes have
// gathered; anything else writes the queue in order in one TLS record.
// Written packets stay on the unacknowledged list (keep-alives never do)
// until a reply from the interpreter clears it or a request trims it through
// the oldest reply we sent; 512 KiB outstanding forces VERIFY_MESSAGES_CALL.
//
// A failed write or wait, or silence longer than the silence time-out (while
// no copy, sort or index runs), loses the link: once the interpreter has
// given us its reconnect id we reconnect through the listener and both sides
// resend what the other missed; before that, the loss ends the client
// through its fatal path with the reason.
#pragma once

#include "zqs/shared/sslconn.h"

#include <cstdint>
#include <memory>

namespace zq::client {

constexpr std::uint32_t CLIENT_BATCH_LIMIT = 4096;
constexpr std::uint32_t CLIENT_VERIFY_THRESHOLD = 0x80000;
constexpr int DEFAULT_SILENCE_SECONDS = 20;
constexpr int DEFAULT_CONNECT_SECONDS = 120;

// Makes connection the link to the interpreter: the transport's send and
// receive paths and the main loop's wait run over it from now on.
void adoptServerConnection(std::unique_ptr<SslConnection> connection);
SslConnection* serverConnection();

// The hand-over to an updated library: TLS with the interpreter ended
// cleanly within limitMs and the socket given up without closing it; -1
// (the socket closed) when there was no link or the shutdown did not finish.
// The link is gone afterwards: nothing more is sent or received on it.
int releaseServerSocket(int limitMs);
// An updated library that inherited no working socket: the link is set up
// and mended through the listener with the inherited reconnect id (the
// client ends when that fails).
void reconnectWithoutConnection();

// Upkeep: a keep-alive after more than 2 s without sending (re-entry
// returns at once).
void sendKeepAliveIfIdle();
// Waits up to microseconds for data and dispatches everything that arrived.
void waitForServerData(int microseconds);

// Deletes every packet of the outgoing queue, the unacknowledged list and
// the backlog.
void clearPacketQueues();
// The end of the session's link: what is queued is written, our TLS close
// goes out and the interpreter's is waited for (waitForPeerMs at most), the
// connection and the queues are freed. Nothing is sent or mended after it.
constexpr int SERVER_CLOSE_WAIT_MS = 2000;
void closeServerConnection(int waitForPeerMs = SERVER_CLOSE_WAIT_MS);

struct ClientLinkStatistics {
    std::uint64_t writes = 0;
    std::uint64_t keepAlives = 0;
    std::uint32_t unacknowledgedPackets = 0;
    std::uint32_t queuedBytes = 0;
};
ClientLinkStatistics clientLinkStatistics();

} // namespace zq::client
