/*
 * Checks the remote-argument payload in both directions: argument lists are filled, built into a
 * packet and compared byte for byte, and raw payloads are parsed back or refused with a specific
 * result. A frame is an 8-byte header, a 4-byte argument count, the arguments and a 4-byte line,
 * all big-endian. The length word before an argument doubles as its kind: a positive value is a
 * byte count, -1 announces a 4-byte integer and -2 alone is a null.
 */
#include "zqs/shared/remoteargs.h"

#include "zqs/shared/actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frameOf(std::int32_t action, std::initializer_list<zq::RemoteArg> list, std::int32_t line)
{
    zq::RemoteArgs args;
    EXPECT_EQ(zq::fillRemoteArgs(args, list), zq::REMOTE_PAYLOAD_OK);
    std::unique_ptr<zq::SocketPacket> p(zq::buildRemotePacket(action, args, line));
    EXPECT_NE(p, nullptr);
    // The bytes are copied out because the packet is freed on return. A failed build yields an
    // empty vector, so the caller's comparison fails without touching null.
    return p ? Bytes(p->frame(), p->frame() + p->getLength()) : Bytes{};
}

TEST(RemoteArgs, GoldenPayloads)
{
    struct Case {
        const char* name;
        Bytes frame;
        Bytes expected;
    };
    const char hello[] = "hi";
    // The first word counts the whole frame, itself included. The text case is 8 header + 4 count
    // + 4 length + 3 bytes + 4 line = 23, since the terminator is part of the text's length. A
    // null takes only its marker, so null plus integer gives 8 + 4 + 4 + 8 + 4 = 28.
    Case cases[] = {
        {"no arguments", frameOf(10040, {}, 0x0102),
         {0, 0, 0, 16, 0, 0, 0x27, 0x38, 0, 0, 0, 0, 0, 0, 1, 2}},
        {"integer", frameOf(9997, {zq::remoteInt(-3)}, 10),
         {0, 0, 0, 24, 0, 0, 0x27, 0x0D, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 10}},
        {"text with terminator", frameOf(10003, {zq::remoteText(hello)}, 0),
         {0, 0, 0, 23, 0, 0, 0x27, 0x13, 0, 0, 0, 1, 0, 0, 0, 3, 'h', 'i', 0, 0, 0, 0, 0}},
        {"null data with a length gives -2", frameOf(10012, {zq::RemoteArg{5, nullptr, 0}, zq::remoteInt(1)}, 7),
         {0, 0, 0, 28, 0, 0, 0x27, 0x1C, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0,
          0, 7}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.frame, c.expected) << c.name;
    }
}

TEST(RemoteArgs, ParseReadsInPlace)
{
    const std::uint8_t bytes[] = {1, 2, 3};
    Bytes frame = frameOf(9981, {zq::remoteInt(0), zq::remoteBytes(bytes, 3), zq::remoteNull(), zq::remoteText("x")}, 99);
    zq::RemoteArgs a;
    ASSERT_EQ(zq::parseRemotePayload(frame.data() + 8, std::uint32_t(frame.size() - 8), a), zq::REMOTE_PAYLOAD_OK);
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.line, 99);
    EXPECT_TRUE(a.isInteger(0));
    EXPECT_EQ(a.intAt(0), 0);
    EXPECT_EQ(a.bytesLength(1), 3u);
    // Skips the header (8), the count (4), the integer (8) and this argument's length word (4).
    // The frame must therefore outlive the parsed arguments.
    EXPECT_EQ(a.bytesAt(1), frame.data() + 8 + 4 + 8 + 4); // points into the frame
    EXPECT_TRUE(a.isNull(2));
    EXPECT_EQ(a.bytesLength(2), 0u);
    EXPECT_STREQ(a.textAt(3), "x");
    EXPECT_EQ(a.textAt(1), nullptr); // no terminator inside
    EXPECT_EQ(a.intAt(1), 0);        // not an integer
    EXPECT_TRUE(a.isNull(17));       // beyond the count
}

TEST(RemoteArgs, MalformedPayloadsAreReportedNotAsserted)
{
    struct Case {
        const char* name;
        Bytes payload;
        int result;
    };
    // The last four bytes are reserved for the line. In the missing-argument case the four zeros
    // after the null marker are that line, so the result is truncated and not a zero length.
    Case cases[] = {
        {"shorter than the line", {0, 0, 0}, zq::REMOTE_PAYLOAD_TRUNCATED},
        {"count above the maximum", {0, 0, 0, 151, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_TOO_MANY_ARGS},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_TOO_MANY_ARGS},
        {"zero length", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_ZERO_LENGTH},
        {"length -3", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_BAD_LENGTH},
        {"bytes past the end", {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_TRUNCATED},
        {"integer cut short", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_TRUNCATED},
        {"missing argument", {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}, zq::REMOTE_PAYLOAD_TRUNCATED},
        {"bytes after the line", {0, 0, 0, 0, 0, 0, 0, 0, 9}, zq::REMOTE_PAYLOAD_TRAILING_BYTES},
    };
    for (auto& c : cases) {
        zq::RemoteArgs a;
        // A stale count makes it visible that a failed parse resets it to 0.
        a.count = 5;
        EXPECT_EQ(zq::parseRemotePayload(c.payload.data(), std::uint32_t(c.payload.size()), a), c.result) << c.name;
        EXPECT_EQ(a.count, 0) << c.name;
    }
}

TEST(RemoteArgs, BuildingRejectsWhatCannotBeSent)
{
    zq::RemoteArgs a;
    const char x = 'x';
    // A zero length set by hand beside a non-null pointer is refused, whereas remoteBytes turns
    // the same input into a null.
    EXPECT_EQ(zq::fillRemoteArgs(a, {zq::RemoteArg{0, &x, 0}}), zq::REMOTE_PAYLOAD_ZERO_LENGTH);
    EXPECT_EQ(zq::fillRemoteArgs(a, {zq::remoteBytes(&x, -5)}), zq::REMOTE_PAYLOAD_BAD_LENGTH);
    // No bytes are sent as a null marker, whoever asks for them.
    ASSERT_EQ(zq::fillRemoteArgs(a, {zq::remoteBytes(&x, 0), zq::remoteBytes(nullptr, 4)}), zq::REMOTE_PAYLOAD_OK);
    EXPECT_TRUE(a.isNull(0));
    EXPECT_TRUE(a.isNull(1));
    std::vector<zq::RemoteArg> many(151, zq::remoteInt(1));
    EXPECT_EQ(zq::fillRemoteArgs(a, many.data(), 151), zq::REMOTE_PAYLOAD_TOO_MANY_ARGS);
    EXPECT_EQ(zq::fillRemoteArgs(a, many.data(), 150), zq::REMOTE_PAYLOAD_OK);
    std::unique_ptr<zq::SocketPacket> p(zq::buildRemotePacket(10016, a, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getLength(), 8u + 4 + 150 * 8 + 4);
    zq::RemoteArgs back;
    EXPECT_EQ(zq::parseRemotePacket(*p, back), zq::REMOTE_PAYLOAD_OK);
    EXPECT_EQ(back.count, 150);
}

TEST(RemoteArgs, WalkMeasuresWhatItWrites)
{
    zq::RemoteArgs a;
    ASSERT_EQ(zq::fillRemoteArgs(a, {zq::remoteInt(1), zq::remoteText("abc"), zq::remoteNull()}), 0);
    zq::SerializeCursor m = zq::SerializeCursor::measure();
    zq::walkRemoteArgs(a, m);
    // 4 for the count, 8 for the integer, 4 + 4 for the text with its terminator and 4 for the
    // null marker; the line is not part of the walk.
    EXPECT_EQ(m.position(), 4u + 8 + 8 + 4);
}

} // namespace

namespace {

TEST(RemoteArgs, ReplyShapesOnlyForReplies)
{
    EXPECT_EQ(zq::replyShape(zq::CHECK_VERSION_RET), zq::ReplyShape::ONE_INTEGER);
    EXPECT_EQ(zq::replyShape(zq::KEYBOARD_RET), zq::ReplyShape::ONE_INTEGER);
    EXPECT_EQ(zq::replyShape(zq::VERIFY_MESSAGES_RET), zq::ReplyShape::EMPTY);
    EXPECT_EQ(zq::replyShape(zq::FIELDS_RET), zq::ReplyShape::OTHER);
    // KEYBOARD_CALL (10018) lies in this range, so a request reports OTHER just as a reply without
    // a common shape does.
    for (std::int32_t c = 10001; c <= 10143; ++c)
        EXPECT_EQ(zq::replyShape(c), zq::ReplyShape::OTHER) << c;
}

} // namespace
