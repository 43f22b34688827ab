#include "zqs/keyed/recordkey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace zq::keyed;

KeyLayout layoutOf(std::initializer_list<Segment> segs, bool alternate = false, bool big = false)
{
    KeyLayout l;
    for (const Segment& s : segs)
        l.segments[l.count++] = s;
    l.alternate = alternate;
    l.bigEndian = big;
    return l;
}

std::string keyText(const KeyLayout& l, const std::string& record, const KeySettings& s, int* result = nullptr)
{
    std::uint8_t out[64] = {};
    int r = buildRecordKey(l, 7, out, reinterpret_cast<const std::uint8_t*>(record.data()), s);
    if (result)
        *result = r;
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(l.segmentBytes()));
}

TEST(RecordKey, ParseKeyLettersReadsAnyRunInEitherCase)
{
    struct Case {
        const char* text;
        std::uint8_t flags;
        int consumed;
    } cases[] = {
        {"U", SEG_UPPER, 1},          {"yb,", SEG_YEAR | SEG_BINARY, 2},
        {"PuY", SEG_PACKED | SEG_UPPER | SEG_YEAR, 3}, {"", 0, 0},
        {"X", 0, 0},                  {"bbb", SEG_BINARY, 3},
    };
    for (const Case& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(parseKeyLetters(p), c.flags) << c.text;
        EXPECT_EQ(p - c.text, c.consumed) << c.text;
    }
}

TEST(RecordKey, SegmentsAreCopiedFoldedAndFollowedByTheRecordNumber)
{
    KeyLayout l = layoutOf({{5, 3, SEG_UPPER}, {1, 2, 0}});
    std::uint8_t out[16];
    const std::string rec = "ab12cdefgh";
    ASSERT_EQ(buildRecordKey(l, 0x01020304, out, reinterpret_cast<const std::uint8_t*>(rec.data()), {}), 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "CDEab");
    EXPECT_EQ(out[5], 4);
    EXPECT_EQ(out[8], 1);
    l.bigEndian = true;
    ASSERT_EQ(buildRecordKey(l, 0x01020304, out, reinterpret_cast<const std::uint8_t*>(rec.data()), {}), 9);
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out[8], 4);
}

TEST(RecordKey, TextYearsWindowByBaseYear)
{
    const KeyLayout l = layoutOf({{1, 6, SEG_YEAR}});
    KeySettings s;
    s.baseYear = 1950;
    struct Case {
        const char* field;
        const char* key;
    } cases[] = {
        {"500101", "000101"}, // 1950 sorts first
        {"491231", "991231"}, // 2049 sorts last
        {"991231", "491231"},
        {"000000", "000000"}, // six zeros: an empty date stays
        {" 50101", "550101"}, // leading blank zero-filled (05), then windowed
        {"  0101", "500101"}, // zero-filled too (only digits after the blanks)
        {"      ", "      "},
        {"05/01/", "55/01/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyText(l, c.field, s), c.key) << c.field;
    EXPECT_LT(keyText(l, "500101", s), keyText(l, "491231", s));
}

TEST(RecordKey, YearFieldsWithLettersMakeTheKeyInvalidUnlessAccepted)
{
    const KeyLayout l = layoutOf({{1, 6, SEG_YEAR}});
    KeySettings s;
    s.baseYear = 1950;
    int r = 0;
    keyText(l, "5A0101", s, &r);
    EXPECT_EQ(r, -4120);
    s.acceptInvalidYear = true;
    EXPECT_EQ(keyText(l, "5A0101", s, &r), "5A0101");
    EXPECT_EQ(r, 10);
}

TEST(RecordKey, ShortAndSlashedYearFieldsFollowTheTextRules)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"5", "0"},               // one character counts as tens: 50 -> 00
        {"4", "9"},               // 40 -> 90
        {"00/00/00", "00/00/00"}, // a zero date with slashes stays
        {"51/02/03", "01/02/03"},
        {"  ", "  "},
    };
    for (const Case& c : cases) {
        std::string f = c.in;
        windowYearField(reinterpret_cast<std::uint8_t*>(f.data()), static_cast<int>(f.size()), YEAR_TEXT, 1950);
        EXPECT_EQ(f, c.out) << c.in;
    }
}

TEST(RecordKey, PackedAndBinaryYearsWindowTheLeadingYear)
{
    // Packed 4 bytes YYMMDD: 0x0500101F is 500101 -> 000101.
    std::uint8_t packed[4] = {0x05, 0x00, 0x10, 0x1F};
    windowYearField(packed, 4, YEAR_PACKED, 1950);
    EXPECT_EQ(packed[0], 0x00);
    EXPECT_EQ(packed[1], 0x00);
    EXPECT_EQ(packed[2], 0x10);
    EXPECT_EQ(packed[3] & 0xF0, 0x10);
    // A packed zero stays zero.
    std::uint8_t zero[4] = {0x00, 0x00, 0x00, 0x0F};
    windowYearField(zero, 4, YEAR_PACKED, 1950);
    EXPECT_EQ(zero[3], 0x0F);
    EXPECT_EQ(zero[0] | zero[1] | zero[2], 0);
    // Binary high-order-first 4 bytes: 491231 -> 991231.
    std::uint8_t bin[4] = {0x00, 0x07, 0x7E, 0xDF}; // 491231
    windowYearField(bin, 4, YEAR_BINARY, 1950);
    const int v = bin[0] << 24 | bin[1] << 16 | bin[2] << 8 | bin[3];
    EXPECT_EQ(v, 991231);
    // A packed field too long for its year to be windowed exactly is left
    // as it is (its year pairs once overflowed the divisor).
    std::uint8_t wide[12] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x3F};
    std::uint8_t before[12];
    std::memcpy(before, wide, sizeof wide);
    windowYearField(wide, 12, YEAR_PACKED, 1950);
    EXPECT_EQ(std::memcmp(wide, before, sizeof wide), 0);
}

TEST(RecordKey, AlternateOrderPutsDigitsAfterLetters)
{
    const KeyLayout l = layoutOf({{1, 2, 0}}, true);
    const std::string a1 = keyText(l, "A1", {});
    const std::string az = keyText(l, "AZ", {});
    EXPECT_GT(a1, az);
    EXPECT_EQ(static_cast<std::uint8_t>(a1[1]), 177);
    // Binary segments are not translated.
    const KeyLayout b = layoutOf({{1, 2, SEG_BINARY}}, true);
    EXPECT_EQ(keyText(b, "A1", {}), "A1");
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(alternateCollate(alternateCollate(static_cast<std::uint8_t>(c))), c);
}

TEST(RecordKey, EqualKeysCompareByRecordNumber)
{
    std::uint8_t a[8] = {'K', 'E', 'Y', 'X'}, b[8] = {'K', 'E', 'Y', 'X'};
    storeRecno(a + 4, 9, false);
    storeRecno(b + 4, 5, false);
    EXPECT_EQ(compareKeys(a, b, 4, false, false), 0);
    EXPECT_EQ(compareKeys(a, b, 4, true, false), 1);
    EXPECT_EQ(compareKeys(b, a, 4, true, false), -1);
    b[3] = 0xFF; // unsigned bytes
    EXPECT_EQ(compareKeys(a, b, 4, true, false), -1);
}

TEST(RecordKey, SearchValuesAreNormalisedOverWhatIsGiven)
{
    const KeyLayout l = layoutOf({{1, 3, SEG_UPPER}, {4, 6, SEG_YEAR}});
    KeySettings s;
    s.baseYear = 1950;
    struct Case {
        const char* value;
        const char* out;
    } cases[] = {{"ab", "AB"}, {"abc49", "ABC99"}, {"abc491231", "ABC991231"}, {"abc4", "ABC4"}};
    for (const Case& c : cases) {
        std::string v = c.value;
        normaliseSearchValue(l, reinterpret_cast<std::uint8_t*>(v.data()), static_cast<int>(v.size()), s);
        EXPECT_EQ(v, c.out) << c.value;
    }
}

TEST(RecordKey, ZeroFillOnlyTouchesBlankLedNumbers)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"  12", "0012"}, {"    ", "    "}, {" 1/2", " 1/2"}, {"12  ", "12  "}, {" a1", " a1"}};
    for (const Case& c : cases) {
        std::string f = c.in;
        zeroFillBlankNumber(reinterpret_cast<std::uint8_t*>(f.data()), static_cast<int>(f.size()));
        EXPECT_EQ(f, c.out) << c.in;
    }
}

} // namespace

// Key comparisons take the bytes in words: every length and every place of
// the first difference (bytes on both sides of 0x80 too) orders as memcmp.
TEST(RecordKey, ByteComparisonOrdersAsMemcmp)
{
    for (int n = 0; n <= 20; ++n) {
        for (int at = 0; at < n; ++at) {
            for (auto [x, y] : {std::pair<int, int>{0x41, 0x42}, {0x7F, 0x80}, {0x00, 0xFF}}) {
                std::uint8_t a[20], b[20];
                std::memset(a, 0x20, sizeof a);
                std::memset(b, 0x20, sizeof b);
                a[at] = static_cast<std::uint8_t>(x);
                b[at] = static_cast<std::uint8_t>(y);
                // Later bytes that disagree the other way must not count.
                if (at + 1 < n) {
                    a[n - 1] = 0xFF;
                    b[n - 1] = 0x00;
                }
                EXPECT_EQ(zq::keyed::compareKeyBytes(a, b, n), -1) << n << " " << at;
                EXPECT_EQ(zq::keyed::compareKeyBytes(b, a, n), 1) << n << " " << at;
            }
        }
        std::uint8_t same[20];
        std::memset(same, 0x99, sizeof same);
        EXPECT_EQ(zq::keyed::compareKeyBytes(same, same, n), 0) << n;
    }
}
