/*
 * Tests the server's small helpers: clock and number conversion, work file names, font flags, key
 * remapping and function key values, text search and filters, and reading files into memory. Most
 * tests run a table of inputs through one function and print the failing input. Parsers report how
 * much text they used or move the caller's cursor, so the cases check that as well as the value.
 * The file tests go through TempFile, which opens a real file by the OS file layer.
 */
#include "zqs/runtime/utils.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/numfmt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace zq::server;

TEST(Utils, CurrentTimeSecondsIsNowWithFraction)
{
    const double now = currentTimeSeconds();
    const double wall = static_cast<double>(std::time(nullptr));
    // The clocks are read one after the other and std::time drops the fraction, so the two values
    // can differ slightly.
    EXPECT_NEAR(now, wall, 2.0);
}

TEST(Utils, ReadDecimalNumberWalksNulSeparatedList)
{
    // The literal is split because "\07" in one piece would be read as a single octal character
    // instead of a zero byte followed by 7.
    const char list[] = "12\0" "7\0" "x";
    const char* cursor = list;
    EXPECT_EQ(readDecimalNumber(cursor), 12);
    EXPECT_EQ(readDecimalNumber(cursor), 7);
    EXPECT_EQ(*cursor, 'x');
    // Without digits the result is 0 and the cursor stays put, so a loop over such a list must
    // watch the cursor and not the value.
    EXPECT_EQ(readDecimalNumber(cursor), 0);  // no digits
    EXPECT_EQ(*cursor, 'x');
}

TEST(Utils, WsidAndSessionTags)
{
    EXPECT_EQ(formatWsid(7), "07");
    // Two digits is a minimum, not a fixed width: 7 is padded to "07" and 123 stays whole. The
    // session number follows without a separator.
    EXPECT_EQ(formatWsid(123), "123");
    EXPECT_EQ(formatWsidSession(7, 1), "071");
    EXPECT_EQ(formatWsidSession(100, 3), "1003");
    EXPECT_EQ(formatSessionFileTag(7, 1, "jo smith", false), "071");
    EXPECT_EQ(formatSessionFileTag(7, 1, "jo smith", true), "071.jo_smith");
    // Nothing that could leave the work directory survives in the tag.
    EXPECT_EQ(formatSessionFileTag(7, 1, "../a\\b:c*d", true), "071..._a_b_c_d");
    EXPECT_EQ(makeWorkFileName("C:\\WORK\\", formatSessionFileTag(7, 1, nullptr, false), 3, ".wrk"),
              "C:\\WORK\\w071.3.wrk");
}

TEST(Utils, FontFlagsWireRoundTrip)
{
    std::uint8_t wire[SERIALIZE_FONT_FLAGS_LENGTH];
    // Both values go out high byte first, so the wire reads 12 34 A5 F0.
    writeFontFlags(0x1234, 0xA5F0, wire);
    EXPECT_EQ(wire[0], 0x12);
    EXPECT_EQ(wire[3], 0xF0);
    std::uint16_t face = 0;
    std::uint16_t flags = 0;
    ASSERT_TRUE(readFontFlags(face, flags, wire));
    EXPECT_EQ(face, 0x1234);
    EXPECT_EQ(flags, 0xA5F0);

    // Empty leaves the values; a wrong length from the peer is refused.
    face = 9;
    // Empty input counts as success and changes nothing, while 3 of the 4 bytes are an error. The
    // 9 shows that neither case touches the output.
    EXPECT_TRUE(readFontFlags(face, flags, {}));
    EXPECT_EQ(face, 9);
    EXPECT_FALSE(readFontFlags(face, flags, std::span<const std::uint8_t>(wire, 3)));
    EXPECT_EQ(face, 9);
}

TEST(Utils, FontFlagsText)
{
    const auto names = [](int id) { return id == 3 ? std::string("Arial") : std::string(); };
    struct Case {
        std::uint16_t face, flags;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {0, 0x3000, "UNDER:SIZEGLYPH"},
        {3, 0, "Arial"},
        {3, 0x0401, "Arial:MAX:BOLD"},
        {0, 0x0070, "WIDTH+:WIDTH:WIDTH-"},
        {0, 0x4F8F, "MAX:LARGE:MEDIUM:SMALL:NOWIDTH:ITAL:SLANT:BOLD:LIGHT:PRINT_SIZING"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatFontFlags(c.face, c.flags, names), c.text) << c.flags;
    // Without a lookup function the face is left out, even though its number is 3.
    EXPECT_EQ(formatFontFlags(3, 0x0400, nullptr), "BOLD");
}

TEST(Utils, ParseHexKey)
{
    struct Case {
        const char* text;
        int used, code;
    } cases[] = {
        {"00FF", 4, 0x00FF}, {"1B", 2, 0x1B},   {"1B00", 4, 0x1B00}, {"1B 00", 2, 0x1B},
        {"ABCD", 2, 0xAB},   {"1b", 0, 0},      {"1", 0, 0},         {"G1", 0, 0},
        {"", 0, 0},          {"00F", 2, 0x00},
    };
    for (const Case& c : cases) {
        int code = 0;
        EXPECT_EQ(parseHexKey(c.text, code), c.used) << c.text;
        if (c.used != 0) {
            EXPECT_EQ(code, c.code) << c.text;
        }
    }
}

TEST(Utils, KeyRemapTable)
{
    // The table is shared by the process, so the test starts by emptying it.
    ASSERT_EQ(setKeyRemapTable("CLEAR"), 0);
    EXPECT_TRUE(keyRemapTable().empty());

    // The first code is the key and the rest are what it sends. Blanks and a comma separate codes,
    // and 0043 is the same as 43.
    ASSERT_EQ(setKeyRemapTable("1B 41, 42 0043"), 0);
    ASSERT_EQ(setKeyRemapTable("0D,0A"), 0);
    ASSERT_NE(findKeyRemap(0x1B), nullptr);
    EXPECT_EQ(*findKeyRemap(0x1B), (std::vector<std::uint16_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(*findKeyRemap(0x0D), (std::vector<std::uint16_t>{0x0A}));

    // Redefining keeps the other entries and replaces this one.
    ASSERT_EQ(setKeyRemapTable("1B 44"), 0);
    EXPECT_EQ(*findKeyRemap(0x1B), (std::vector<std::uint16_t>{0x44}));
    EXPECT_EQ(keyRemapTable().size(), 2u);

    // Malformed texts leave the table alone.
    EXPECT_EQ(setKeyRemapTable("1B 4G"), -1);
    EXPECT_EQ(setKeyRemapTable("1B 41,,42"), -1);
    EXPECT_EQ(setKeyRemapTable("ZZ 41"), -1);
    // CLEAR must end the text; anything after it makes the whole call fail without removing the
    // entry.
    EXPECT_EQ(setKeyRemapTable("1B CLEAR junk"), -1);
    EXPECT_EQ(*findKeyRemap(0x1B), (std::vector<std::uint16_t>{0x44}));

    // 200 codes is the most one key can send; one more is refused.
    std::string full = "20";
    for (int i = 0; i < 200; ++i)
        full += " 41";
    EXPECT_EQ(setKeyRemapTable(full), 0);
    EXPECT_EQ(findKeyRemap(0x20)->size(), 200u);
    EXPECT_EQ(setKeyRemapTable(full + " 41"), -1);

    // After a key, CLEAR removes that key alone; by itself, in either case, it empties the table.
    ASSERT_EQ(setKeyRemapTable("1B CLEAR"), 0);
    EXPECT_EQ(findKeyRemap(0x1B), nullptr);
    EXPECT_NE(findKeyRemap(0x0D), nullptr);
    ASSERT_EQ(setKeyRemapTable("clear"), 0);
    EXPECT_TRUE(keyRemapTable().empty());
}

TEST(Utils, ParseFkeyValue)
{
    struct Case {
        const char* text;
        int result, code, used;
    } cases[] = {
        {"F5", 0, 5 << 8, 2},          {"5", 0, 5 << 8, 1},        {"0", 0, 10000 << 8, 1},
        {"f512", 0, 512 << 8, 4},      {"1000", 0, 1000 << 8, 4},  {"10000", 0, 10000 << 8, 5},
        {"X1B", 0, 0x1B, 3},           {"x001b", 0, 0x1B, 5},      {"-1", 0, -1, 2},
        {"F5,xyz", 0, 5 << 8, 2},      {"513", zq::ERR_BAD_FKEY, 0, 0}, {"999", zq::ERR_BAD_FKEY, 0, 0},
        {"10001", zq::ERR_BAD_FKEY, 0, 0}, {"F", zq::ERR_BAD_FKEY, 0, 0},   {"X1", zq::ERR_BAD_FKEY, 0, 0},
        {"", zq::ERR_BAD_FKEY, 0, 0},      {"Q1", zq::ERR_BAD_FKEY, 0, 0},  {"-2", zq::ERR_BAD_FKEY, 0, 0},
        {"0000000001000", 0, 10000 << 8, 9},  // only 9 characters are looked at
    };
    for (const Case& c : cases) {
        int code = 0;
        int used = 0;
        EXPECT_EQ(parseFkeyValue(c.text, static_cast<int>(std::strlen(c.text)), code, used), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(code, c.code) << c.text;
            EXPECT_EQ(used, c.used) << c.text;
        }
    }
}

TEST(Utils, FindNoCaseAndFilters)
{
    EXPECT_EQ(findNoCase("Channel FILE.DAT", "file"), 8);
    EXPECT_EQ(findNoCase("abc", ""), 0);
    EXPECT_EQ(findNoCase("abc", "abcd"), NOT_FOUND);
    EXPECT_EQ(findNoCase("abc", "x"), NOT_FOUND);

    // A filter with no words lets each line pass. Otherwise all words must agree: "customer" has
    // to occur, and a negated word has to be absent.
    StatusQueryFilter filter;
    const std::string line = "C:\\DATA\\CUSTOMER.INT open";
    EXPECT_TRUE(matchesAllFilters(filter, line.data(), line.size()));
    filter.count = 2;
    filter.words[0].text = "customer";
    filter.words[1].text = "INDEX";
    filter.words[1].negate = true;
    EXPECT_TRUE(matchesAllFilters(filter, line.data(), line.size()));
    filter.words[1].negate = false;
    EXPECT_FALSE(matchesAllFilters(filter, line.data(), line.size()));
    // An empty word is found in any text, as findNoCase shows above, so it does not exclude the
    // line.
    filter.words[1].text = "";
    EXPECT_TRUE(matchesAllFilters(filter, line.data(), line.size()));
}

namespace {

// A file with the given contents, opened through the OS file layer.
struct TempFile {
    std::string path;
    int handle = -1;
    // Checks here are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. The descriptor is closed before the file is reopened, since the
    // code under test takes handles from openFile.
    explicit TempFile(const std::string& contents)
    {
        char name[] = "/tmp/zqutilsXXXXXX";
        const int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
        close(fd);
        handle = zq::openFile(path.c_str(), 2, zq::OFW_EXISTING);
        EXPECT_GT(handle, 0);
    }
    ~TempFile()
    {
        zq::closeFile(handle);
        unlink(path.c_str());
    }
};

} // namespace

TEST(Utils, SeekToTextEndSkipsPadding)
{
    struct Case {
        std::string contents;
        std::int64_t end;
    } cases[] = {
        {std::string("line\r\n\x1a\x1a\x1a", 9), 6},
        {std::string("ab\0\x1a\0", 5), 2},
        {std::string(1000, '\0'), 0},
        {"", 0},
        {"x" + std::string(1500, '\x1a'), 1},  // padding longer than one read block
        {"no padding", 10},
    };
    for (const Case& c : cases) {
        TempFile file(c.contents);
        EXPECT_EQ(seekToTextEnd(file.handle), c.end) << c.contents.size();
    }
    // Text appended lands just before the padding it replaces.
    TempFile file(std::string("abc\x1a\x1a\x1a", 6));
    ASSERT_EQ(seekToTextEnd(file.handle), 3);
    ASSERT_EQ(zq::writeFile(file.handle, "de", 2), 2);
    ByteBuffer all;
    // The write left the position at 5, so it is set back to the start for the load. The file is
    // still 6 bytes long: "de" covered two padding bytes and the third remains.
    zq::setFilePosition(file.handle, zq::SEEK_METHOD_START, 0);
    ASSERT_EQ(all.loadFile(file.handle), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.data()), all.length()), std::string("abcde\x1a", 6));
}

TEST(Utils, ByteBuffer)
{
    ByteBuffer buffer;
    buffer.append("abc", 3);
    buffer.append("de", 2);
    // Appending nothing must leave the length alone.
    buffer.append("x", 0);
    ASSERT_EQ(buffer.length(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 5), "abcde");
    buffer.release();
    EXPECT_EQ(buffer.length(), 0);

    TempFile file("file contents");
    ASSERT_EQ(buffer.loadFile(file.handle), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length()), "file contents");
}

TEST(Utils, NumbersAsText)
{
    zq::NumberSettings settings;
    struct Case {
        double value;
        const char* text;
    } cases[] = {{1.5, "1.5"}, {2.0, "2"}, {-2.25, "-2.25"}, {0, "0"}, {1234567, "1234567"}};
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(numberToTrimmedText(c.value, text, settings), 0) << c.value;
        EXPECT_EQ(text, c.text) << c.value;
    }
    std::string text;
    EXPECT_EQ(numberToTrimmedText(1e40, text, settings), zq::ERR_CONVERSION);

    // The value starts at -1 so that the 0 stored for empty text can be told from an untouched
    // variable.
    double value = -1;
    EXPECT_EQ(textToNumber("", value, settings), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(textToNumber("  12.5", value, settings), 0);
    EXPECT_EQ(value, 12.5);
    EXPECT_EQ(textToNumber("12x", value, settings), zq::ERR_CONVERSION);
    // 300 ones would still fit the range of a double, so the refusal comes from the length of the
    // text and not from overflow.
    EXPECT_EQ(textToNumber(std::string(300, '1'), value, settings), zq::ERR_CONVERSION);
}

TEST(Utils, OsDescriptionAndVersionRecord)
{
    const OsDescription os = getOsDescription();
    EXPECT_FALSE(os.name.empty());
    EXPECT_NE(os.version.find('.'), std::string::npos);
    EXPECT_TRUE(os.wordSize == "64" || os.wordSize == "32");
    const VersionInfo& info = getVersionInfo();
    // Equal addresses show that one record is kept and handed out by reference on each call.
    EXPECT_EQ(&info, &getVersionInfo());
    // The build details are fixed text, so changing them in the record means changing them here
    // too.
    EXPECT_EQ(info.buildKind, "Release");
    EXPECT_EQ(info.buildDate, "2017-04-19");
}
