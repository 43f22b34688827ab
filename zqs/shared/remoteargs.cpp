/*
 * Converts remote-call arguments between caller lists, the RemoteArgs arrays and packet payloads.
 * A payload holds the argument count, then a length word for each argument with its value or
 * bytes, and last the line number. One routine, walk, measures, writes and reads the argument
 * part, which keeps the three in step. Sending goes through fillRemoteArgs and then
 * buildRemotePacket; receiving goes through parseRemotePacket.
 */
#include "zqs/shared/remoteargs.h"

#include "zqs/shared/actions.h"
#include "zqs/shared/zqassert.h"

#include <cstring>

namespace zq {
namespace {

// Returns a REMOTE_PAYLOAD code. The cursor's mode decides whether args is the source or the
// target; when reading, args may be partly overwritten on failure, and parseRemotePayload then
// resets its count.
int walk(RemoteArgs& args, SerializeCursor& c)
{
    std::int32_t count = args.count;
    serializeInt32(c, count);
    if (c.failed())
        return REMOTE_PAYLOAD_TRUNCATED;
    // The count may come from the wire and bounds the loop over the fixed arrays, so it is checked
    // before any element is touched.
    if (count < 0 || count > MAX_REMOTE_ARGS) {
        c.fail();
        return REMOTE_PAYLOAD_TOO_MANY_ARGS;
    }
    if (c.reading())
        args.count = count;
    for (int i = 0; i < count; ++i) {
        std::int32_t length = args.lengths[i];
        serializeInt32(c, length);
        if (c.failed())
            return REMOTE_PAYLOAD_TRUNCATED;
        if (c.reading())
            args.lengths[i] = length;
        // The two special lengths are tested before the range checks, since they are markers and
        // not byte counts.
        if (length == REMOTE_INTEGER) {
            serializeInt32(c, args.ints[i]);
            if (c.reading())
                args.data[i] = nullptr;
        } else if (length == REMOTE_NULL_POINTER) {
            if (c.reading()) {
                // In memory a received null has length 0, unlike one prepared by fillRemoteArgs,
                // which keeps the marker. Walking received nulls again for sending would therefore
                // end in REMOTE_PAYLOAD_ZERO_LENGTH.
                args.lengths[i] = 0;
                args.data[i] = nullptr;
                args.ints[i] = 0;
            }
        } else if (length == 0) {
            c.fail();
            return REMOTE_PAYLOAD_ZERO_LENGTH;
        } else if (length < 0) {
            c.fail();
            return REMOTE_PAYLOAD_BAD_LENGTH;
        } else {
            std::uint8_t* p = c.take(std::uint32_t(length));
            if (c.reading()) {
                // Only the pointer is kept, so the payload must outlive the arguments read from
                // it.
                args.data[i] = p;
                args.ints[i] = 0;
            } else if (c.writing() && p) {
                std::memcpy(p, args.data[i], std::size_t(length));
            }
        }
        if (c.failed())
            return REMOTE_PAYLOAD_TRUNCATED;
    }
    return REMOTE_PAYLOAD_OK;
}

} // namespace

ReplyShape replyShape(std::int32_t code)
{
    switch (code) {
    case UNATTENDED_INPUT_RET:
    case PRINTSCREEN_RET:
    case KEYBOARDSHELL_RET:
    case ZQCLIENTCLOSE_RET:
    case VERIFY_MESSAGES_RET:
    case ZQMAINEXITTING_RET:
    case START_ALTERNATE_VERSION_RET:
    case SET_RECONNECT_ID_RET:
        return ReplyShape::EMPTY;
    case IS_MARKED_LINE_RET:
    case SAVE_SCREEN_RET:
    case MONITOR_COUNT_RET:
    case CURTAB_RET:
    case SELECT_CHOICE_RET:
    case SET_ICON_RET:
    case FONT_SIZE_POSN_RET:
    case MSGBOX_RET:
    case PRINTER_CLOSE_RET:
    case SET_DIRECTORY_RET:
    case CTRLYHELP_RET:
    case INIT_CONFIG_GUI_RET:
    case GETCURRENTDAYS_RET:
    case CLIENTSHELL_RET:
    case CONFIGWAIT_RET:
    case OPENDLLSCREEN_RET:
    case MENUGETOPTION_RET:
    case MENUCHANGE_RET:
    case MENUDISPLAY_RET:
    case REMAPKEY_RET:
    case KEYBOARD_RET:
    case FATALERROR_RET:
    case FINISH_PROGRAM_FILE_TRANSFER_RET:
    case TRANSFER_PROGRAM_FILE_DATA_RET:
    case INIT_PROGRAM_FILE_TRANSFER_RET:
    case LOAD_ALTERNATE_VERSION_RET:
    case CHECK_VERSION_RET:
        return ReplyShape::ONE_INTEGER;
    // Codes not listed above also end here, so OTHER promises nothing about the arguments.
    default:
        return ReplyShape::OTHER;
    }
}

RemoteArg remoteText(const char* text)
{
    if (!text)
        return remoteNull();
    // The zero is counted, so "AB" has length 3 and an empty text has length 1, never the refused
    // length 0.
    return RemoteArg{std::int32_t(std::strlen(text) + 1), text, 0};
}

const char* RemoteArgs::textAt(int i) const
{
    std::uint32_t n = bytesLength(i);
    // Requires a zero somewhere within the argument, not at its end; the text stops at the first
    // one.
    if (!n || !std::memchr(data[i], 0, n))
        return nullptr;
    return reinterpret_cast<const char*>(data[i]);
}

int fillRemoteArgs(RemoteArgs& args, const RemoteArg* list, int count)
{
    // The count stays 0 until every element is accepted, so a refused list leaves no arguments
    // visible.
    args.count = 0;
    if (count < 0 || count > MAX_REMOTE_ARGS)
        return REMOTE_PAYLOAD_TOO_MANY_ARGS;
    for (int i = 0; i < count; ++i) {
        const RemoteArg& a = list[i];
        if (a.length == REMOTE_INTEGER) {
            args.lengths[i] = REMOTE_INTEGER;
            args.ints[i] = a.value;
            // Null data makes the argument null whatever its length, so the length errors below
            // concern only non-null data.
            args.data[i] = nullptr;
        } else if (!a.data || a.length == REMOTE_NULL_POINTER) {
            args.lengths[i] = REMOTE_NULL_POINTER;
            args.data[i] = nullptr;
            args.ints[i] = 0;
        } else if (a.length == 0) {
            return REMOTE_PAYLOAD_ZERO_LENGTH;
        } else if (a.length < 0) {
            return REMOTE_PAYLOAD_BAD_LENGTH;
        } else {
            args.lengths[i] = a.length;
            args.data[i] = static_cast<const std::uint8_t*>(a.data);
            args.ints[i] = 0;
        }
    }
    args.count = count;
    return REMOTE_PAYLOAD_OK;
}

int fillRemoteArgs(RemoteArgs& args, std::initializer_list<RemoteArg> list)
{
    return fillRemoteArgs(args, list.begin(), int(list.size()));
}

void walkRemoteArgs(RemoteArgs& args, SerializeCursor& c) { walk(args, c); }

// The caller owns the returned packet. Null means that the arguments were refused or are too
// large.
SocketPacket* buildRemotePacket(std::int32_t action, RemoteArgs& args, std::int32_t line)
{
    ZQ_ASSERT(args.count <= MAX_REMOTE_ARGS);
    SerializeCursor m = SerializeCursor::measure();
    // Measuring first gives the exact payload size and finds bad arguments before anything is
    // allocated. The limit leaves room for the line and the header within a signed 32-bit length.
    if (walk(args, m) != REMOTE_PAYLOAD_OK || m.position() > 0x7FFFFFFFu - 4 - SOCKET_PACKET_HEADER_LENGTH)
        return nullptr;
    // The extra 4 bytes hold the line. One integer argument measures 4 + 4 + 4 = 12 bytes, which
    // makes a payload of 16.
    auto* packet = new SocketPacket(std::int32_t(m.position() + 4), action);
    SerializeCursor w = SerializeCursor::writer(packet->payload(), m.position());
    walk(args, w);
    writeBigEndian32(packet->payload() + m.position(), std::uint32_t(line));
    return packet;
}

int parseRemotePayload(const std::uint8_t* payload, std::uint32_t length, RemoteArgs& out)
{
    out.count = 0;
    // Without this test, length - 4 would wrap to a huge unsigned value.
    if (length < 4)
        return REMOTE_PAYLOAD_TRUNCATED;
    // The reader ends before the line, so an argument cannot claim those bytes. In a payload of
    // 20, a single integer argument uses 12 of the 16 readable bytes and gives
    // REMOTE_PAYLOAD_TRAILING_BYTES.
    SerializeCursor c = SerializeCursor::reader(payload, length - 4);
    int result = walk(out, c);
    if (result == REMOTE_PAYLOAD_OK && c.position() != length - 4) {
        // The line must follow the last argument directly.
        result = c.position() < length - 4 ? REMOTE_PAYLOAD_TRAILING_BYTES : REMOTE_PAYLOAD_TRUNCATED;
    }
    if (result != REMOTE_PAYLOAD_OK) {
        out.count = 0;
        return result;
    }
    // Set only on success; after an error out.line keeps its former value.
    out.line = std::int32_t(readBigEndian32(payload + length - 4));
    return REMOTE_PAYLOAD_OK;
}

int parseRemotePacket(const SocketPacket& packet, RemoteArgs& out)
{
    return parseRemotePayload(packet.payload(), packet.payloadLength(), out);
}

} // namespace zq
