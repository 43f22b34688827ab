// The remote-call payload, shared by the interpreter and the terminal.
//
// After the 8-byte frame header (all integers 32-bit big-endian):
//
//   argument count        4        0 .. MAX_REMOTE_ARGS
//   per argument: length  4        REMOTE_INTEGER (-1): a 32-bit integer follows
//                                  REMOTE_NULL_POINTER (-2): nothing follows
//                                  n > 0: n bytes follow
//   per argument: value   4/0/n
//   current line          4        program line when the packet was built
//
// A length of 0 is never sent. Parsing checks every count and length against
// the bytes actually present; a malformed payload is reported, never asserted.
#pragma once

#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"

#include <cstdint>
#include <initializer_list>

namespace zq {

constexpr int MAX_REMOTE_ARGS = 150;
constexpr std::int32_t REMOTE_INTEGER = -1;
constexpr std::int32_t REMOTE_NULL_POINTER = -2;

// Results of packing and parsing.
enum RemotePayloadResult : int {
    REMOTE_PAYLOAD_OK = 0,
    REMOTE_PAYLOAD_TOO_MANY_ARGS,  // count above MAX_REMOTE_ARGS
    REMOTE_PAYLOAD_ZERO_LENGTH,    // an argument of length 0
    REMOTE_PAYLOAD_BAD_LENGTH,     // a negative length other than -1 and -2
    REMOTE_PAYLOAD_TRUNCATED,      // the payload ends inside an argument or the line
    REMOTE_PAYLOAD_TRAILING_BYTES, // bytes after the line
};

// One argument of an outgoing call. A null data pointer makes a null marker
// whatever length was given.
struct RemoteArg {
    std::int32_t length;
    const void* data;
    std::int32_t value;
};

inline RemoteArg remoteInt(std::int32_t value) { return {REMOTE_INTEGER, nullptr, value}; }
inline RemoteArg remoteNull() { return {REMOTE_NULL_POINTER, nullptr, 0}; }
// No bytes (a null pointer or a length of 0) go as a null marker: a length
// of 0 is never sent.
inline RemoteArg remoteBytes(const void* data, std::int32_t length)
{
    return data && length != 0 ? RemoteArg{length, data, 0} : remoteNull();
}
// A text with its terminating zero; null gives a null marker.
RemoteArg remoteText(const char* text);

// The arguments of one call. When a received packet is parsed, the data
// pointers point into the packet's frame and are valid until it is deleted.
struct RemoteArgs {
    std::int32_t count = 0;
    std::int32_t lengths[MAX_REMOTE_ARGS] = {};
    const std::uint8_t* data[MAX_REMOTE_ARGS] = {};
    std::int32_t ints[MAX_REMOTE_ARGS] = {};
    std::int32_t line = 0;

    bool has(int i) const { return i >= 0 && i < count; }
    bool isInteger(int i) const { return has(i) && lengths[i] == REMOTE_INTEGER; }
    bool isNull(int i) const { return !has(i) || lengths[i] == REMOTE_NULL_POINTER || lengths[i] == 0; }
    // The integer of argument i, 0 when it is not an integer.
    std::int32_t intAt(int i) const { return isInteger(i) ? ints[i] : 0; }
    // The byte length of argument i, 0 when it carries no bytes.
    std::uint32_t bytesLength(int i) const { return has(i) && lengths[i] > 0 ? std::uint32_t(lengths[i]) : 0; }
    const std::uint8_t* bytesAt(int i) const { return bytesLength(i) ? data[i] : nullptr; }
    // Argument i as a text: null unless it carries bytes with a terminating
    // zero inside them.
    const char* textAt(int i) const;
};

// Called with a received reply's arguments while its packet still exists
// (the data pointers are valid only during the call).
using ReplyView = void (*)(const RemoteArgs& args, void* context);

// The two reply families both sides unpack alike: replies without a value
// and replies whose value is one integer (argument 0). Other replies have
// their own unpacking.
enum class ReplyShape : std::uint8_t { OTHER, EMPTY, ONE_INTEGER };
ReplyShape replyShape(std::int32_t code);

// Fills args from a list; REMOTE_PAYLOAD_OK or the reason it cannot be sent.
int fillRemoteArgs(RemoteArgs& args, std::initializer_list<RemoteArg> list);
int fillRemoteArgs(RemoteArgs& args, const RemoteArg* list, int count);

// Moves the argument part (without the line) by cursor mode: 2 measure,
// 6 write, 9 read in place. A malformed argument fails the cursor.
void walkRemoteArgs(RemoteArgs& args, SerializeCursor& c);

// The packet of one call; null when the arguments cannot be sent. The caller
// owns the packet.
SocketPacket* buildRemotePacket(std::int32_t action, RemoteArgs& args, std::int32_t line);

// Parses a received payload in place; REMOTE_PAYLOAD_OK or the fault.
int parseRemotePayload(const std::uint8_t* payload, std::uint32_t length, RemoteArgs& out);
int parseRemotePacket(const SocketPacket& packet, RemoteArgs& out);

} // namespace zq
