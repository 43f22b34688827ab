// The shapes of the packets the terminal receives. For every code: the kind
// of each argument in order, the values some arguments must keep to, and
// the reply a refused request gets. The terminal's dispatcher and the
// scripted terminal of the language tests check every packet against this
// one table, so a request one of them refuses the other refuses too.
//
// Argument letters (one per argument, the count is exact):
//
//   i  an integer by value            t  a text: bytes holding a zero
//   T  a text or a null marker        b  bytes (at least one)
//   B  bytes or a null marker         p  a position pair (8 bytes)
//   w  a window block (63 bytes) or a null marker
//   a  an attribute entry (16 bytes)  A  an attribute entry or a null marker
//   s  an input state record (87 bytes)
//   c  a counted block: a 32-bit big-endian count, then at least that many bytes
//   8  eight bytes (a 64-bit number or a double, big-endian)
//   r  a reconnect id (16 bytes)
//   F  a fields configuration record (390 bytes)
//   L  a status-line record (325 bytes)
//
// Refusal letters (the arguments of the reply a refused request gets):
//
//   e  the error number    E  the error number negated
//   0  the integer 0       m  the integer -1
//   n  a null marker       f  a font reference of four zero bytes
#pragma once

#include "zqs/shared/remoteargs.h"

#include <cstdint>
#include <string>

namespace zq {

// The value of the KEYBOARD_CALL kinds that never wait (1, 3, 6, 7, 9, 10).
inline constexpr std::int32_t KEYBOARD_NO_WAIT = -1;

// The verdict on one packet: error 0 when it keeps to its shape; else the
// language error of the refusal and a line for the log.
struct PacketVerdict {
    int error = 0;
    std::string reason;
    // Whether a refused request may get its refusal reply (not before the
    // version match, when only the handshake's replies may be sent).
    bool answerable = true;
    explicit operator bool() const { return error == 0; }
};

// Whether the terminal receives code at all (requests and notifications
// from the interpreter, replies to the terminal's own requests).
bool terminalReceives(std::int32_t code);

// Checks a received packet's arguments against the shape of its code. A
// code the terminal does not receive is refused as well, and so is, before
// the version match, a request other than the handshake's.
PacketVerdict checkTerminalPacket(std::int32_t code, const RemoteArgs& args, bool versionMatched = true);

// The reply a refused request gets, carrying error where its reply has a
// result; false for a code that is not a request the terminal answers.
// Byte arguments point into static storage.
bool refusalReply(std::int32_t code, int error, RemoteArgs& out);

} // namespace zq
