/*
 * Builds and takes apart the byte frames of the debugger link and decides what a request asks for.
 * Nothing here touches a socket or keeps state: decodeDebugRequest returns a decision that the
 * link code carries out. Both directions use the same big-endian layout, and
 * debugFrameLengthAcceptable bounds a received length before it is used.
 */
#include "zqs/server/debugframes.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/sock.h"

namespace zq {

// The bytes 00 00 07 D0 give 2000. Widening before the shift keeps a high first byte out of the
// sign bit of int. The caller must have four bytes at p.
std::uint32_t readBig32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

namespace {
void putBig32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
} // namespace

// Accepts 8 to 4008. The lower bound matters to callers that subtract the header length: a smaller
// total would wrap round to a huge payload.
bool debugFrameLengthAcceptable(std::uint32_t totalLength)
{
    return totalLength >= std::uint32_t(SOCKET_PACKET_HEADER_LENGTH) && totalLength <= DEBUG_FRAME_MAX;
}

std::vector<std::uint8_t> buildDebugFrame(int type, std::initializer_list<std::int32_t> numbers, std::string_view text)
{
    std::vector<std::uint8_t> out;
    // The length counts the header too: an answer with one number and no text is 8 + 4 = 12 bytes.
    const std::size_t total = SOCKET_PACKET_HEADER_LENGTH + 4 * numbers.size() + text.size();
    out.reserve(total);
    putBig32(out, std::uint32_t(total));
    putBig32(out, std::uint32_t(type));
    for (std::int32_t n : numbers)
        putBig32(out, std::uint32_t(n));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

DebugRequest decodeDebugRequest(int type, const std::uint8_t* payload, std::uint32_t length, bool inputMode)
{
    DebugRequest r;
    r.type = type;
    switch (type) {
    case DBG_FORCE_BREAK: r.action = DebugAction::FORCE_BREAK; break;
    case DBG_ISSUE_COMMAND:
        r.action = DebugAction::ANSWER_COMMAND;
        // The prompt is tested before the length, so an overlong command outside input mode is
        // refused for the mode. An empty one at a prompt is answered with result 0 and queues
        // nothing.
        if (!inputMode)
            r.result = ERR_NOT_INPUT_MODE;
        else if (length > std::uint32_t(DEBUG_COMMAND_MAX))
            r.result = ERR_LINE_TOO_LONG;
        else if (length > 0) {
            r.action = DebugAction::QUEUE_COMMAND;
            r.command.assign(reinterpret_cast<const char*>(payload), length);
        }
        break;
    case DBG_TERMINATE_CONNECTION: r.action = DebugAction::CLOSE_QUIETLY; break;
    default: r.action = DebugAction::CLOSE_UNKNOWN; break;
    }
    return r;
}

// False also stands for a frame that has not arrived whole; offset then stays where it was. On
// success offset moves to the next frame, and frame.payload points into data, so it lasts no
// longer than that buffer.
bool nextDebugFrame(const std::uint8_t* data, std::size_t size, std::size_t& offset, DebugFrameView& frame)
{
    if (offset + SOCKET_PACKET_HEADER_LENGTH > size)
        return false;
    const std::uint32_t total = readBig32(data + offset);
    if (!debugFrameLengthAcceptable(total) || size - offset < total)
        return false;
    frame.type = static_cast<std::int32_t>(readBig32(data + offset + 4));
    frame.payload = data + offset + SOCKET_PACKET_HEADER_LENGTH;
    frame.length = total - SOCKET_PACKET_HEADER_LENGTH;
    offset += total;
    return true;
}

} // namespace zq
