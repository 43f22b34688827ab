/*
 * Checks the layout of internal channel files on disk and the parsing of border texts. The header
 * length and the 15 fixed header bytes are first tested as plain functions; after that, files are
 * opened, read, appended to and closed through the channel calls, with contents written by hand or
 * compared byte for byte. Where bytes are compared, the channel is closed first, since the
 * header's record count has to be up to date. The border test needs no files and depends on
 * configuration option 62.
 */
#include "zqs/files/channels.h"
#include "zqs/files/channels_border.h"
#include "zqs/runtime/config.h"

#include "zqs/files/closech.h"
#include "zqs/files/handles.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"

#include "channel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace zq;

namespace {

class InternalHeaderTest : public zq::testing::ChannelFileTest {
protected:
    // Gives 0 or the error of openChannel, so refused files can be tested as well as good ones.
    int open(int channel, const std::string& text, int access, int disposition = 0)
    {
        OpenDescriptor d;
        d.channel = channel;
        d.kind = FILETYPE_INTERNAL;
        d.access = access;
        d.disposition = disposition;
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    }
    // The channel must be open, as the result of findChannel is used unchecked. The record is
    // filled with blanks first, so short data is padded; longer data is cut at the record length.
    // With ufrec at 0 the write goes behind the last record, as the tests that compare whole files
    // show.
    int append(int channel, const std::string& data)
    {
        ufcb* u = findChannel(channel);
        std::memset(recordData(*u), ' ', static_cast<std::size_t>(u->ufreclen));
        std::memcpy(recordData(*u), data.data(), std::min<std::size_t>(data.size(), u->ufreclen));
        u->ufrec = 0;
        return performFileAction(*u, ACTION_WRITE_INTERNAL, 0);
    }
};

TEST(HeaderLength, FollowsTheRecordSlotRule)
{
    // A slot is the record length plus one. The header needs 15 bytes, 4 more when linked and,
    // with segments, 4 for each plus 2; this is rounded up to whole slots, with 256 as the
    // ceiling. For length 3, six segments and linked, that is 15 + 4 + 26 = 45, and twelve slots
    // of 4 bytes make 48.
    struct Case {
        int recLen, segments;
        bool linked;
        int expected;
    } cases[] = {
        {10, 0, false, 22},  // two 11-byte slots hold the 15 bytes
        {14, 0, false, 15},  // one slot of exactly 15
        {20, 0, false, 21},  // one slot is enough
        {300, 0, false, 256}, // slots over 256 bytes give 256
        {255, 0, false, 256},
        {10, 0, true, 22},   // 19 bytes needed
        {10, 2, false, 33},  // 15 + 8 + 2 = 25 -> three slots
        {3, 6, true, 48},    // 15 + 4 + 26 = 45 -> twelve 4-byte slots
    };
    for (const auto& c : cases) {
        EXPECT_EQ(newHeaderLength(c.recLen, c.segments, c.linked), c.expected) << c.recLen << "/" << c.segments;
    }
}

TEST(HeaderSerialization, BothByteOrders)
{
    fcb b;
    // The bytes of the count, and those of the record length, all differ, so a swapped or shifted
    // byte shows in the comparison.
    b.recordCount = 0x01020304;
    b.fileVersion = 7;
    b.fileKind = FILETYPE_INTERNAL;
    b.recLen = 0x0102;
    b.headerLen = 22;
    b.segCount = 1;
    b.headerFlags = 0x24;
    std::uint8_t little[15], big[15];
    // The native order is expected to equal wantLittle, so this check holds on a little-endian
    // machine.
    EXPECT_EQ(serializeInternalHeader(little, b, SERIALIZE_WRITE, BYTE_ORDER_NATIVE), 15);
    EXPECT_EQ(serializeInternalHeader(big, b, SERIALIZE_WRITE, BYTE_ORDER_BIG), 15);
    const std::uint8_t wantLittle[15] = {4, 3, 2, 1, 7, 0, 0, 0, 4, 2, 1, 22, 0, 1, 0x24};
    const std::uint8_t wantBig[15] = {1, 2, 3, 4, 0, 0, 0, 7, 4, 1, 2, 0, 22, 1, 0x24};
    EXPECT_EQ(0, std::memcmp(little, wantLittle, 15));
    EXPECT_EQ(0, std::memcmp(big, wantBig, 15));
    fcb back;
    serializeInternalHeader(big, back, SERIALIZE_READ, BYTE_ORDER_BIG);
    EXPECT_EQ(back.recordCount, b.recordCount);
    EXPECT_EQ(back.recLen, b.recLen);
    EXPECT_EQ(back.headerLen, 22);
}

TEST_F(InternalHeaderTest, ThreeRecordsOfTenAreFiftyFiveBytes)
{
    ASSERT_EQ(open(1, "NAME=gold.dat,RECL=10", ACCESS_OUTPUT, DISP_NEW), 0);
    ASSERT_EQ(append(1, "AAAAAAAAAA"), 0);
    ASSERT_EQ(append(1, "BBBBBBBBBB"), 0);
    ASSERT_EQ(append(1, "CCCCCCCCCC"), 0);
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    // The count 3 comes first, the kind 4 at offset 8, the record length 10 at offset 9 and the
    // header length 22 at offset 11. The rest up to 22 is zero; three slots of 11 bytes follow,
    // and 22 + 33 is 55.
    std::vector<std::uint8_t> want = {3, 0, 0, 0, 0, 0, 0, 0, 4, 10, 0, 22, 0, 0, 0};
    want.resize(22, 0);
    for (char c : {'A', 'B', 'C'}) {
        want.push_back(' ');
        want.insert(want.end(), 10, static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(bytes("gold.dat"), want);
}

TEST_F(InternalHeaderTest, BigEndianFileKeepsItsOrderAfterAppend)
{
    // A file of another byte order: one record of length 4, header of 15.
    std::vector<std::uint8_t> file = {0, 0, 0, 1, 0, 0, 0, 0, 4, 0, 4, 0, 15, 0, 0, ' ', 'O', 'L', 'D', '1'};
    writeBytes("big.dat", file);
    ASSERT_EQ(open(2, "NAME=big.dat", ACCESS_OUTIN), 0);
    ufcb* u = findChannel(2);
    EXPECT_EQ(u->uffcb->byteOrder, BYTE_ORDER_BIG);
    EXPECT_EQ(u->ufreclen, 4);
    // Record numbers start at 1; 0 is what append uses to add a record.
    u->ufrec = 1;
    ASSERT_EQ(performFileAction(*u, ACTION_READ_REC, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recordData(*u)), 4), "OLD1");
    ASSERT_EQ(append(2, "NEW2"), 0);
    ASSERT_EQ(closeChannel(u, CloseOptions{}, currentFileChain()), 0);
    // The new count 2 must stand in the fourth byte, in the order the file came with, and not in
    // that of the machine.
    std::vector<std::uint8_t> want = {0, 0, 0, 2, 0, 0, 0, 0, 4, 0, 4, 0, 15, 0, 0,
                                      ' ', 'O', 'L', 'D', '1', ' ', 'N', 'E', 'W', '2'};
    EXPECT_EQ(bytes("big.dat"), want);
}

TEST_F(InternalHeaderTest, ImplausibleHeadersAreRefused)
{
    // Each row breaks one thing: a file shorter than the header, a header length of 0x2020, which
    // is 8224 in either byte order, a kind of 5 in place of 4, and a record length of 0.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int error;
    } cases[] = {
        {"short.dat", {1, 0, 0}, 4122},
        {"badlen.dat", {0, 0, 0, 0, 0, 0, 0, 0, 4, 10, 0, 0x20, 0x20, 0, 0}, 4122},
        {"kind.dat", {0, 0, 0, 0, 0, 0, 0, 0, 5, 10, 0, 22, 0, 0, 0}, 4122},
        {"reclen0.dat", {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 22, 0, 0, 0}, 4122},
    };
    int channel = 10;
    for (const auto& c : cases) {
        writeBytes(c.name, c.bytes);
        EXPECT_EQ(open(channel++, std::string("NAME=") + c.name, ACCESS_INPUT), c.error) << c.name;
    }
    // A refused open must not leave its file block behind.
    EXPECT_EQ(countFileBlocks(), 0);
}

// The header's count is written at create, open for output and close only;
// after a crash the whole records the file holds decide.
TEST_F(InternalHeaderTest, WholeRecordsDecideTheCount)
{
    const std::vector<std::uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 0, 4, 2, 0, 15, 0, 0, 0};
    // Changes only the lowest byte of the count, so it serves counts below 256.
    auto file = [&](std::int32_t count, const std::string& records) {
        std::vector<std::uint8_t> bytes = header;
        bytes[0] = static_cast<std::uint8_t>(count);
        bytes.insert(bytes.end(), records.begin(), records.end());
        return bytes;
    };
    // With a record length of 2 a slot is 3 bytes. "midway.dat" holds 8 bytes after its header,
    // two whole slots and a rest of 2, so the count is 2 although the header says 3.
    struct Case {
        const char* name;
        std::int32_t headerCount;
        std::string records;
        std::int32_t count;
    } cases[] = {
        {"behind.dat", 0, " AA BB CC", 3},  // a writer died before its close
        {"ahead.dat", 3, "", 0},            // cut after the header
        {"midway.dat", 3, " AA BB C", 2},   // cut inside the third record
        {"agrees.dat", 2, " AA BB", 2},
    };
    int channel = 20;
    for (const auto& c : cases) {
        writeBytes(c.name, file(c.headerCount, c.records));
        ASSERT_EQ(open(channel, std::string("NAME=") + c.name, ACCESS_INPUT), 0) << c.name;
        EXPECT_EQ(findChannel(channel)->uffcb->recordCount, c.count) << c.name;
        ASSERT_EQ(closeChannel(findChannel(channel), CloseOptions{}, currentFileChain()), 0);
        ++channel;
    }
    // An append lands after the whole records, over a cut one.
    ASSERT_EQ(open(channel, "NAME=midway.dat", ACCESS_OUTIN), 0);
    ASSERT_EQ(append(channel, "DD"), 0);
    ASSERT_EQ(closeChannel(findChannel(channel), CloseOptions{}, currentFileChain()), 0);
    // The new record starts at the third slot and replaces the rest " C". Closing writes the count
    // 3, this time matching the file.
    EXPECT_EQ(bytes("midway.dat"), file(3, " AA BB DD"));
}

TEST_F(InternalHeaderTest, ByteOrderIsTakenFromTheHeaderLength)
{
    // Offset 11 holds 0x00 0x10: 16 big-endian, 4096 little-endian (out of range).
    std::vector<std::uint8_t> file = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 15, 0, 16, 0, 0, 0};
    writeBytes("both.dat", file);
    ASSERT_EQ(open(3, "NAME=both.dat", ACCESS_INPUT), 0);
    EXPECT_EQ(findChannel(3)->uffcb->byteOrder, BYTE_ORDER_BIG);
    // A record length of 15 makes slots of 16, so a header of 16 is exactly one slot.
    EXPECT_EQ(findChannel(3)->uffcb->headerLen, 16);
}

} // namespace

TEST(BorderSpec, LettersStylePairsAndCharacters)
{
    auto& options = configSettings().options;
    // Each row sets this option for itself, so the value from before the test is kept and put back
    // after the loop.
    const auto saved = options[62];
    // The eight characters run clockwise from the top left corner: corner, top, corner, right
    // side, corner, bottom, corner, left side. The last field is the number of characters used:
    // "S:R" uses the letter and the colon, 2, and leaves the "R". Eight characters of one's own
    // need the closing colon, which makes 9; without it the text is refused.
    struct Case {
        const char* text;
        bool lineDraw;
        int error;
        const char* chars; // eight bytes
        int consumed;
    } cases[] = {
        {"B", false, 0, "        ", 1},
        {"S:R", false, 0, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3", 2},
        {"d", false, 0, "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA", 1},
        {"H", false, 807, nullptr, 0},
        {"H", true, 0, "\xDA\xC4\xBF\xDE\xDB\xDC\xC0\xB3", 1},
        {"\xD5\xBC", true, 0, "\xD5\xCD\xBB\xBA\xBC\xCD\xD4\xB3", 2}, // style 2 across, style 3 down
        {"DX", true, 868, nullptr, 0},                                   // not a letter alone, too short
        {"12345678:", true, 0, "12345678", 9},
        {"12345678", false, 807, nullptr, 0},
    };
    for (const auto& c : cases) {
        options[62] = c.lineDraw ? 1 : 0;
        std::uint8_t out[BORDER_CHARACTERS] = {};
        // Starts at -1, which no row expects, so a parse that forgets to set it is noticed.
        int used = -1;
        EXPECT_EQ(parseBorderSpec(c.text, out, used), c.error) << c.text;
        // Rows that expect an error have no characters, and for them the output and the count are
        // not looked at.
        if (c.chars) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string(c.chars, 8)) << c.text;
            EXPECT_EQ(used, c.consumed) << c.text;
        }
    }
    options[62] = saved;
}
