// What both ends of the terminal link and the listener share for a
// reconnect: the listener's message types, the reconnect id, and the
// resynchronisation frames with their arithmetic.
//
// After a reconnect each side sends RESYNC_CALL (packets it is about to
// resend, its sent count) followed by every packet the other side has not
// evidently received; the other side keeps only the last "missed" of them
// (its own received count tells how many never arrived) and answers with a
// bare RESYNC_RET.
#pragma once

#include "zqs/shared/sock.h"

#include <cstdint>
#include <memory>

namespace zq {

constexpr int RECONNECT_ID_LENGTH = 16;
// The number of the interpreter's line to the listener (a local socket it
// inherits), handed down in the environment.
constexpr const char* LISTENER_LINE_VARIABLE = "ZQ_LISTENER_LINE";

enum ReconnectMessage : std::int32_t {
    RECONNECT_TERMINAL_REQUEST = 7,   // terminal: the reconnect id
    RECONNECT_TERMINAL_ACK = 8,
    RECONNECT_SERVER_REQUEST = 9,     // interpreter, on its line: id, process id (little-endian)
    RECONNECT_SERVER_ACK = 10,
    RECONNECT_SOCKET = 11,            // the terminal's socket beside the frame
    RECONNECT_CANCELLED = 12,
    RECONNECT_HANDED_OVER = 13,       // the connection now belongs to the interpreter
    RECONNECT_SERVER_REGISTER = 23,   // interpreter, at its start: id, process id (as message 9);
                                      // answered 10, or 12 when refused
};
constexpr std::uint32_t RECONNECT_TERMINAL_FRAME = SOCKET_PACKET_HEADER_LENGTH + RECONNECT_ID_LENGTH;
constexpr std::uint32_t RECONNECT_SERVER_FRAME = SOCKET_PACKET_HEADER_LENGTH + RECONNECT_ID_LENGTH + 4;

// More than this many resent packets in one resynchronisation is not believed.
constexpr std::uint32_t MAX_RESYNC_PACKETS = 1u << 20;

std::unique_ptr<SocketPacket> makeResyncCall(std::uint32_t resending, std::uint32_t sentCount);
std::unique_ptr<SocketPacket> makeResyncReturn();

struct ResyncPlan {
    std::uint32_t resending = 0;  // packets that follow the RESYNC_CALL
    std::uint32_t missed = 0;     // the last `missed` of them are new to us
};
// Reads a peer's RESYNC_CALL against our received count. false when the
// frame is not one, or its numbers cannot be right (more missed than resent,
// fewer sent than we received, absurd counts).
bool readResyncCall(const SocketPacket& frame, std::uint32_t receivedCount, ResyncPlan& plan);

} // namespace zq
