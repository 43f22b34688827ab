// Frames of the debugger link. Every message either way is a length
// (32-bit big-endian, the 8-byte header included), a type (32-bit
// big-endian) and a payload of 32-bit big-endian integers and texts that
// run to the end of the frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

// Requests of the debugger.
inline constexpr int DBG_FORCE_BREAK = 1;
inline constexpr int DBG_ISSUE_COMMAND = 2;
// Notifications and answers of the interpreter (105-108 are the executor's
// DEBUG_*_BREAK numbers).
inline constexpr int DBG_FORCE_BREAK_RESPONSE = 101;
inline constexpr int DBG_ENTER_INPUT_MODE = 102;
inline constexpr int DBG_ISSUE_COMMAND_RESPONSE = 103;
inline constexpr int DBG_FILE_DATA = 104;
inline constexpr int DBG_SYNTAX_ERROR_INDENT = 109;
inline constexpr int DBG_MESSAGE_LOG = 110;
inline constexpr int DBG_TERMINATE_CONNECTION = 200;

inline constexpr int DEBUG_PORT_DEFAULT = 8556;
inline constexpr int DEBUG_COMMAND_MAX = 2000;   // longest command accepted
inline constexpr int DEBUG_FILE_DATA_MAX = 2000; // buffered channel data
// The longest frame read from a debugger: a command somewhat over the limit
// is still read so that it can be answered 1060; anything longer ends the
// link before a byte of it is kept.
inline constexpr std::uint32_t DEBUG_FRAME_MAX = 8 + 2 * DEBUG_COMMAND_MAX;

bool debugFrameLengthAcceptable(std::uint32_t totalLength);

// One frame: header and payload.
std::vector<std::uint8_t> buildDebugFrame(int type, std::initializer_list<std::int32_t> numbers,
                                          std::string_view text = {});

// What the interpreter does with a request.
enum class DebugAction {
    FORCE_BREAK,       // interrupt the program, answer 101
    QUEUE_COMMAND,     // keep the command, answer 103 with 0
    ANSWER_COMMAND,    // answer 103 with result only (empty, refused)
    CLOSE_QUIETLY,     // TERMINATE_CONNECTION received
    CLOSE_UNKNOWN,     // log, send 200, close
};
struct DebugRequest {
    DebugAction action = DebugAction::CLOSE_UNKNOWN;
    int type = 0;
    int result = 0;       // of ANSWER_COMMAND
    std::string command;  // of QUEUE_COMMAND
};
// Decides a request from its type and payload; inputMode says whether
// command mode waits for a line.
DebugRequest decodeDebugRequest(int type, const std::uint8_t* payload, std::uint32_t length, bool inputMode);

// Splits a byte stream into whole frames (for a reader that buffers);
// false when a length is not acceptable: the link then ends.
struct DebugFrameView {
    int type = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
};
bool nextDebugFrame(const std::uint8_t* data, std::size_t size, std::size_t& offset, DebugFrameView& frame);

std::uint32_t readBig32(const std::uint8_t* p);

} // namespace zq
