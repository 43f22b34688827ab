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
// A failed write or wait, or RECONNECT_AFTER seconds of silence, starts a
// reconnect: the listener hands over the terminal's new connection and both
// sides resend what the other has not acknowledged; past RECONNECT_TIME the
// process ends. CLIENT_TERMINATING_ASYNC, or garbage from the terminal,
// marks the link failed without a reconnect: waits answer 4618 and the
// process ends 60 s later at the next upkeep step.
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
// Frees the connection and the context (exit clean-up): our TLS close goes
// out and the terminal's is waited for, TERMINAL_CLOSE_WAIT_MS at most.
void cleanupClientServerLink();
constexpr int TERMINAL_CLOSE_WAIT_MS = 5000;

// The hand-over to the terminal's updated library, right after
// START_ALTERNATE_VERSION_CALL went out: nothing before it is kept for a
// resend and the packet counts start again at 0; the terminal's TLS
// shutdown is waited for (10 s), then TLS is accepted again on the same
// socket (1000 s). When either fails, the link is dropped and mended
// through the listener (a reconnect that gives up ends the process).
void handOverTerminalSession();
constexpr int HANDOVER_SHUTDOWN_MS = 10000;
constexpr int HANDOVER_ACCEPT_MS = 1000000;
constexpr int HANDOVER_POLL_MS = 250;

// DEBUG INTERNAL RECONNECT: drops the terminal's connection and meets the
// terminal again through the listener. 0, or 4618 without a working link.
int reconnectTerminalNow();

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
