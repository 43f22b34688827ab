// The interpreter's end of the client/server link: TLS on the socket the
// listener handed over, batching of small notifications, the list of packets
// the terminal has not yet evidently received, keep-alives, silence and
// failure handling, and the traffic log.
//
// Sending: every packet goes on the send batch; notifications 10108-10144
// wait there until 4096 bytes have gathered, anything else writes the whole
// batch in order in one TLS record. Written packets stay on the
// unacknowledged list (keep-alives never do) until a reply from the terminal
// clears it, or a request from it trims it through the last reply we sent;
// beyond 512 KiB outstanding a VERIFY_MESSAGES_CALL forces an answer.
//
// A failed write or wait, or RECONNECT_AFTER seconds of silence, marks the
// link failed (the reconnect through the listener is not built: waits then
// answer 4618 and the process ends 60 s after the failure at the next upkeep
// step). CLIENT_TERMINATING_ASYNC marks it failed the same way.
#pragma once

#include "zqs/shared/sock.h"

#include <cstdint>
#include <string>

namespace zq::server {

constexpr std::uint32_t SEND_BATCH_LIMIT = 4096;
constexpr std::uint32_t VERIFY_THRESHOLD = 0x80000;
constexpr double KEEP_ALIVE_SECONDS = 2.0;
constexpr double CLEANUP_TIMEOUT_SECONDS = 60.0;

// Start-up steps 4-8: the context from the installation's files (folder:
// the executable's), TLS accepted on the inherited socket, the link made the
// send path, the reconnect id sent, the socket set up. 0, or the reason in
// error (the caller raises the fatal error).
int startClientServerLink(int socket, int listenerPort, const std::string& folder, std::string& error);
// Step 7 alone (after TLS): 16 random bytes, SET_RECONNECT_ID_CALL and its
// reply; a failed wait ends the process with -1.
void sendReconnectId();
// Frees the connection and the context (exit clean-up).
void cleanupClientServerLink();

// Upkeep: the clean-up time-out after a failure, then a keep-alive after 2 s
// without writing. Re-entry returns at once.
void sendKeepAliveIfIdle();
// ready when a packet waits; 0, or 4618 when the link is down.
int checkClientData(int timeoutMs, bool& ready);
// Until a packet is ready (1 s slices): 0, or the failure.
int waitForClientData();
// Dispatches every packet that has arrived (first waiting up to the time).
void pollClientConnection(std::int64_t microseconds);


// Traffic log: 0 off, 1 frames, 2 lines, 3 lines without keep-alives. The
// files are created with mode 0600; frames carry their lengths and codes,
// never their arguments (field input and passwords stay out of the files).
void setTrafficLogMode(int mode);
void logTraffic(bool sent, const SocketPacket& packet);

// What the link has done, for tests and the benchmark.
struct LinkStatistics {
    std::uint64_t writes = 0;          // TLS writes of batches
    std::uint64_t keepAlives = 0;
    std::uint32_t unacknowledgedPackets = 0;
    std::uint32_t unacknowledgedBytes = 0;
    std::uint32_t batchedBytes = 0;
};
LinkStatistics linkStatistics();
// The negotiated protocol ("TLSv1.3"); "" without a link.
const char* linkProtocol();

} // namespace zq::server
