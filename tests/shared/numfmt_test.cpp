#include "zqs/shared/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zq;

constexpr const char* FAIL = "<fail>";

std::string put(int type, double value, int decimals, int length, const NumberSettings& s = {},
                const char* picture = "", int byteOrder = BYTE_ORDER_BIG)
{
    char out[300];
    std::memset(out, '?', sizeof out);
    int n = numberToField(type, out, value, decimals, length, picture, s, byteOrder);
    if (n <= 0)
        return FAIL;
    return std::string(out, static_cast<std::size_t>(n));
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

struct ReadResult {
    int ret;
    double value;
};

ReadResult get(int type, const std::string& field, int decimals, const NumberSettings& s = {},
               const char* picture = "", int byteOrder = BYTE_ORDER_BIG)
{
    double v = -99999;
    int r = fieldToNumber(type, field.data(), &v, decimals, static_cast<int>(field.size()), picture,
                          s, byteOrder);
    return {r, v};
}

// The trimmed text of STR$: N with RD decimals in 30, blanks and trailing zeros gone.
std::string trimmed(double value)
{
    NumberSettings s;
    std::string t = put(FORM_N, value, s.roundDecimals, 30, s);
    t.erase(0, t.find_first_not_of(' '));
    if (t.find('.') != std::string::npos) {
        t.erase(t.find_last_not_of('0') + 1);
        if (!t.empty() && t.back() == '.')
            t.pop_back();
    }
    return t;
}

// A number written to a field of a type, decimals and length, and the text
// it must give (FAIL: refused).
struct OutputCase {
    int type;
    double value;
    int decimals, length;
    const NumberSettings* settings;
    const char* text;
};

template <std::size_t N> void expectOutputs(const OutputCase (&cases)[N])
{
    for (const OutputCase& c : cases)
        EXPECT_EQ(put(c.type, c.value, c.decimals, c.length, *c.settings), c.text)
            << c.type << " " << c.value << " " << c.length << "." << c.decimals;
}

TEST(DecimalText, Output)
{
    NumberSettings s;
    NumberSettings fill;
    fill.overflowFill = '*';
    const OutputCase cases[] = {
        {FORM_N, 123.456, 2, 8, &s, "  123.46"},
        {FORM_N, -0.004, 2, 6, &s, "  0.00"},
        {FORM_NZ, -0.004, 2, 6, &s, "      "},
        {FORM_GZ, 0.004, 2, 6, &s, "      "},
        {FORM_NZ, 0.005, 2, 6, &s, "  0.01"},
        {FORM_N, 0.5, 2, 6, &s, "  0.50"},
        {FORM_N, 0.5, 2, 3, &s, ".50"},
        {FORM_N, -0.5, 2, 6, &s, "  -.50"},
        {FORM_N, -0.5, 2, 4, &s, "-.50"},
        {FORM_N, 0, 0, 5, &s, "    0"},
        {FORM_N, -0.4, 0, 5, &s, "    0"},
        {FORM_N, 2.5, 0, 5, &s, "    3"},
        {FORM_N, -2.5, 0, 5, &s, "   -3"},
        {FORM_G, -3, 0, 5, &s, "   -3"},
        {FORM_N, 99.996, 2, 6, &s, "100.00"},
        {FORM_N, 1234567890123456789.0, 0, 20, &s, " 1234567890123460000"},
        {FORM_GF, 1.0 / 3, 0, 10, &s, "  0.333333"},
        {FORM_GF, 1.5e20, 0, 10, &s, "   1.5E+20"},
        {FORM_GF, 0.0000001, 0, 10, &s, "      1E-7"},
        {FORM_GF, 0.000001, 0, 10, &s, "  0.000001"},
        {FORM_GF, -2.5e-12, 0, 10, &s, "  -2.5E-12"},
        {FORM_GF, 123456789012.0, 0, 20, &s, "   1.23456789012E+11"},
        {FORM_GF, 1234567890, 0, 12, &s, "  1234567890"},
        {FORM_GF, 12, 0, 4, &s, "  12"},
        {FORM_GF, 0, 0, 4, &s, "   0"},
        {FORM_N, 1.5, -1, 6, &s, "   1.5"},
        {FORM_FIXED, 1.5e20, 0, 22, &s, " 150000000000000000000"},
        {FORM_FIXED, 1e-9, 0, 5, &s, "    0"},
        {FORM_N, 123, 0, 2, &s, FAIL},
        {FORM_N, 123, 0, 2, &fill, " *"},
        {FORM_N, 1.5, 1, 3, &fill, "1.5"},
        {FORM_N, -1.5, 1, 3, &fill, " **"},
        {FORM_GF, 1.5e20, 0, 6, &fill, " *****"},
        {FORM_FIXED, 1e300, 0, 20, &s, FAIL},
        {FORM_N, NAN, 2, 5, &s, FAIL},
        {FORM_N, INFINITY, 2, 5, &fill, " ****"},
        {FORM_N, 1, 0, 0, &s, FAIL},
        // Whole numbers without decimals, at the edges of their short way.
        {FORM_N, -0.0, 0, 3, &s, "  0"},
        {FORM_NZ, 0, 0, 3, &s, "   "},
        {FORM_GZ, -0.0, 0, 3, &s, "   "},
        {FORM_N, -12, 0, 3, &s, "-12"},
        {FORM_N, -12, 0, 2, &s, FAIL},
        {FORM_N, -12, 0, 2, &fill, " *"},
        {FORM_N, 999999999999999, 0, 15, &s, "999999999999999"},
        {FORM_G, 1e15, 0, 17, &s, " 1000000000000000"},
    };
    expectOutputs(cases);
}

TEST(DecimalText, DecimalCommaSettings)
{
    NumberSettings s;
    s.decimalSeparator = ',';
    s.thousandsSeparator = '.';
    EXPECT_EQ(put(FORM_N, 1234.5, 2, 8, s), " 1234,50");
    auto r = get(FORM_N, "1.234,5", 2, s);
    EXPECT_EQ(r.ret, 7);
    EXPECT_EQ(r.value, 1234.5);
}

TEST(DecimalText, TrimmedText)
{
    EXPECT_EQ(trimmed(1.5), "1.5");
    EXPECT_EQ(trimmed(2.0), "2");
    EXPECT_EQ(trimmed(0.5), "0.5");
    EXPECT_EQ(trimmed(-0.5), "-.5");
    EXPECT_EQ(trimmed(1.0 / 3), "0.333333");
    EXPECT_EQ(trimmed(-1234567.25), "-1234567.25");
    // STR$'s own text: whole numbers take a short way to the same digits.
    for (double v : {0.0, -0.0, 7.0, -7.0, 10.0, 99.0, 100.0, 12345.0, -40960.0, 9999999999.0, -9999999999.0,
                     1e10, 1.5, -0.5, 1.0 / 3}) {
        char out[40];
        const int n = formatTrimmedNumber(v, out, NumberSettings{});
        EXPECT_EQ(std::string(out), trimmed(v)) << v;
        EXPECT_EQ(n, static_cast<int>(std::strlen(out))) << v;
    }
}

TEST(DecimalText, Input)
{
    NumberSettings assumed;
    NumberSettings required;
    required.decimalRequired = true;
    struct Case {
        const char* text;
        int decimals;
        const NumberSettings* settings;
        int ret;   // 1: the field length
        double value;
    } cases[] = {
        {"  123.45", 2, &assumed, 1, 123.45},
        {"12345", 2, &assumed, 1, 123.45},
        {"12345", 2, &required, 1, 12345},
        {"123.4", 2, &assumed, 1, 123.4},
        {"1,234.5", 0, &assumed, 1, 1234.5},
        {"1 2 3", 0, &assumed, 1, 123},
        {"     ", 2, &assumed, 1, 0},
        {"-.5", 0, &assumed, 1, -0.5},
        {"+7", 0, &assumed, 1, 7},
        {"5-", 0, &assumed, 1, -5},
        {"- 5", 0, &assumed, 1, -5},
        {"1.5E+20", 0, &assumed, 1, 1.5e20},
        {"2.5e-3", 0, &assumed, 1, 0.0025},
        {"-1E2", 0, &assumed, 1, -100},
        {"12345678901234567", 0, &assumed, 1, 12345678901234567.0},
        {"0.1", 0, &assumed, 1, 0.1},
        {"1.2.3", 0, &assumed, -4, 0},
        {"--5", 0, &assumed, -2, 0},
        {"5-1", 0, &assumed, -3, 0},
        {"5--", 0, &assumed, -3, 0},
        {"12A4", 0, &assumed, -3, 0},
        {"E5", 0, &assumed, -1, 0},
        {"-E5", 0, &assumed, -2, 0},
        {"1E5E", 0, &assumed, -4, 0},
        {"1E", 0, &assumed, 0, 0},
        {"1E+", 0, &assumed, 0, 0},
        {"1E5-", 0, &assumed, 0, 0},
        {"1E308", 0, &assumed, 0, 0},
        {"10E307", 0, &assumed, 0, 0},
        {"9.9E307", 0, &assumed, 1, 9.9e307},
        // Plain fields (blanks, a sign, digits) at the edges of their short way.
        {"   42   ", 0, &assumed, 1, 42},
        {"-123", 2, &assumed, 1, -1.23},
        {"-123", 2, &required, 1, -123},
        {"000000000000000042", 0, &assumed, 1, 42},
        {"999999999999999", 3, &assumed, 1, 999999999999.999},
        {"1234567890123456", 0, &assumed, 1, 1234567890123456.0},
        {"42 -", 0, &assumed, 1, -42},
        {"4 2", 0, &assumed, 1, 42},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        auto r = get(FORM_N, text, c.decimals, *c.settings);
        int expectRet = c.ret == 1 ? static_cast<int>(text.size()) : c.ret;
        EXPECT_EQ(r.ret, expectRet) << c.text;
        if (c.ret == 1) {
            EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
        }
    }
    for (const char* zero : {"-0", " - 0", "-00000"})
        EXPECT_FALSE(std::signbit(get(FORM_N, zero, 0).value)) << zero;
}

TEST(DecimalText, RoundTripsThroughText)
{
    NumberSettings s;
    const double values[] = {0, 1, -1, 0.01, -0.01, 123456.78, -99999.99, 0.5, 1e8, 7.25};
    for (double v : values) {
        std::string t = put(FORM_N, v, 2, 12, s);
        auto r = get(FORM_N, t, 2, s);
        EXPECT_EQ(r.ret, 12);
        EXPECT_DOUBLE_EQ(r.value, v) << t;
    }
}

// Whole numbers and eighths are exact decimals and take a shorter way to
// their digits: the text must be the one the general way gives, across
// magnitudes, signs and the edges where that way takes over again.
TEST(DecimalText, ExactEighthsAsTheGeneralWayPrintsThem)
{
    NumberSettings s;
    for (double base : {1.0, 7.0, 12345.0, 98765432.0, 123456789012.0}) {
        for (int eighths = 0; eighths < 8; ++eighths) {
            for (double sign : {1.0, -1.0}) {
                const double v = sign * (base + eighths / 8.0);
                char expect[64];
                std::snprintf(expect, sizeof expect, "%20.3f", v);
                EXPECT_EQ(put(FORM_N, v, 3, 20, s), expect) << v;
            }
        }
    }
    // Beyond 15 significant digits the digits are rounded the same way,
    // whether they are exact (below 2^53) or not.
    EXPECT_EQ(put(FORM_N, 9007199254740991.0, 0, 18, s), "  9007199254740990");
    EXPECT_EQ(put(FORM_N, 9007199254740994.0, 0, 18, s), "  9007199254740990");
    EXPECT_EQ(put(FORM_N, 99999999999999.875, 3, 20, s), "  99999999999999.900"); // 17 exact digits
    EXPECT_EQ(put(FORM_N, 0.1, 2, 6, s), "  0.10");
    EXPECT_EQ(put(FORM_N, 2.675, 2, 6, s), put(FORM_N, 2.67499999999999982236431605997495353221893310546875, 2, 6, s));
}

// The integer ways of the decimal text types give what the general
// converters give, and decline (writing nothing) whatever they do not take.
TEST(DecimalText, IntegerWaysMatchTheGeneralOnesOrDecline)
{
    // Whole values across magnitudes, signs and decimals, against printf.
    for (double base : {1.0, 9.0, 10.0, 99.0, 100.0, 4096.0, 123456789.0, 99999999999999.0}) {
        for (int decimals = 0; decimals <= 9; ++decimals) {
            for (double sign : {1.0, -1.0}) {
                const double v = sign * base;
                char out[32];
                char expect[32];
                std::snprintf(expect, sizeof expect, "%26.*f", decimals, v);
                if (std::fabs(v) * std::pow(10.0, decimals) >= 1e15) {
                    EXPECT_EQ(wholeNumberToText(FORM_N, out, v, decimals, 26, '.'), -1) << v << "." << decimals;
                    continue;
                }
                ASSERT_EQ(wholeNumberToText(FORM_N, out, v, decimals, 26, '.'), 26) << v << "." << decimals;
                EXPECT_EQ(std::string(out, 26), expect) << v << "." << decimals;
            }
        }
    }
    struct Declined {
        int type;
        double value;
        int decimals, width;
    } declined[] = {
        {FORM_N, 1.5, 0, 10},  {FORM_N, 1e15, 0, 20},    {FORM_N, 1e6, 9, 20},  {FORM_N, 1, 10, 20},
        {FORM_N, 1, -1, 10},   {FORM_GF, 1, 0, 10},      {FORM_PD, 1, 0, 10},   {FORM_N, NAN, 0, 10},
        {FORM_N, INFINITY, 0, 10}, {FORM_N, -12, 0, 2},  {FORM_N, 5, 2, 3},     {FORM_N, 1, 0, 0},
    };
    for (const Declined& c : declined) {
        char out[32];
        std::memset(out, '?', sizeof out);
        EXPECT_EQ(wholeNumberToText(c.type, out, c.value, c.decimals, c.width, '.'), -1)
            << c.type << " " << c.value << " " << c.width << "." << c.decimals;
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '?'));
    }
    // Fields the plain reader takes give the general reader's value; the
    // others it leaves to it.
    struct Plain {
        const char* text;
        bool taken;
    } plains[] = {
        {"      5000", true}, {"-42", true},  {"+7  ", true},        {"                -0", true},
        {"       0.5", false}, {"1E3", false}, {"12-", false},        {"", false},
        {"     ", false},      {"1 2", false}, {"1234567890123456", false},
    };
    for (const Plain& c : plains) {
        const int length = static_cast<int>(std::strlen(c.text));
        double plain = -1;
        const int n = plainTextToNumber(c.text, length, &plain, 2, false);
        EXPECT_EQ(n >= 0, c.taken) << c.text;
        if (n < 0) {
            EXPECT_EQ(plain, -1) << c.text;
            continue;
        }
        const ReadResult general = get(FORM_N, c.text, 2);
        EXPECT_EQ(n, general.ret) << c.text;
        EXPECT_EQ(plain, general.value) << c.text;
        if (plain == 0) {
            EXPECT_FALSE(std::signbit(plain)) << c.text; // no negative zero
        }
    }
}

// Whole numbers of one to nine digits, either sign, in fields around the
// eight-byte word the integer ways work in: the text printf gives, the
// value strtod gives, and the fields they do not take declined.
TEST(DecimalText, IntegerWaysAroundAWordOfDigits)
{
    for (int width = 1; width <= 20; ++width) {
        for (double magnitude = 0; magnitude < 1e9; magnitude = magnitude * 10 + 7) {
            for (double sign : {1.0, -1.0}) {
                const double v = sign * magnitude;
                char expect[40];
                const int length = std::snprintf(expect, sizeof expect, "%*.0f", width, v == 0 ? 0.0 : v);
                char out[40];
                std::memset(out, '?', sizeof out);
                const int n = wholeNumberToText(FORM_N, out, v, 0, width, '.');
                if (length > width) {
                    EXPECT_EQ(n, -1) << v << " in " << width;
                    EXPECT_EQ(out[0], '?');
                    continue;
                }
                ASSERT_EQ(n, width) << v << " in " << width;
                EXPECT_EQ(std::string(out, static_cast<std::size_t>(width)), expect);
                EXPECT_EQ(out[width], '?') << "past the field";
                double back = 0.5;
                ASSERT_EQ(plainTextToNumber(expect, width, &back, 0, false), width) << expect;
                EXPECT_EQ(back, v) << expect;
            }
        }
    }
    // Fields of a word or more: what a blank-padded signed run of digits is,
    // and what it is not.
    struct Field {
        const char* text;
        double value; // NAN: declined
    } fields[] = {
        {"        12345678", 12345678},  {"       -12345678", -12345678}, {"       +00000001", 1},
        {"123456789", 123456789},        {"-12345678", -12345678},        {"00000000", 0},
        {"       -0", 0},                {"123456789012345", 123456789012345},
        {"1234567890123456", NAN},       {"    - 1234", NAN},               {"   12 3456", NAN},
        {"  1234  ", 1234},              {"    1234 ", 1234},               {"       -", NAN},
        {"  --1234", NAN},               {"  +-1234", NAN},                 {"x  12345", NAN},
        {"        ", NAN},               {"1234567/", NAN},                 {"12345:78", NAN},
        {"\xb1" "1234567", NAN},         {"   \xb5" "4567", NAN},             {"   1.5678", NAN},
        {"\t 1234567", NAN},
    };
    for (const Field& c : fields) {
        const int length = static_cast<int>(std::strlen(c.text));
        double got = 0.5;
        const int n = plainTextToNumber(c.text, length, &got, 0, false);
        if (std::isnan(c.value)) {
            EXPECT_EQ(n, -1) << c.text;
            EXPECT_EQ(got, 0.5) << c.text;
            continue;
        }
        EXPECT_EQ(n, length) << c.text;
        EXPECT_EQ(got, c.value) << c.text;
        if (got == 0) {
            EXPECT_FALSE(std::signbit(got)) << c.text;
        }
    }
}

// Eighths at fewer decimals than their exact digits round half up on the
// exact value (sign, carry into a new digit, rounding to zero); the
// general way takes over past nine decimals and past 15 digits.
TEST(DecimalText, EighthsRoundedToTheFieldsDecimals)
{
    NumberSettings s;
    NumberSettings fill;
    fill.overflowFill = '*';
    NumberSettings comma;
    comma.decimalSeparator = ',';
    const OutputCase cases[] = {
        {FORM_N, 0.125, 2, 6, &s, "  0.13"},
        {FORM_N, -0.125, 2, 6, &s, "  -.13"},
        {FORM_N, 0.375, 1, 5, &s, "  0.4"},
        {FORM_N, 2.625, 2, 6, &s, "  2.63"},
        {FORM_N, 9.875, 0, 3, &s, " 10"},
        {FORM_N, 99.875, 1, 5, &s, " 99.9"},
        {FORM_N, 999.5, 0, 3, &s, FAIL},
        {FORM_N, 999.5, 0, 3, &fill, " **"},
        {FORM_NZ, 0.125, 0, 4, &s, "    "},
        {FORM_GZ, -0.375, 0, 4, &s, "    "},
        {FORM_N, -0.125, 0, 4, &s, "   0"},
        {FORM_N, -0.0, 2, 5, &s, " 0.00"},
        {FORM_G, 1234.5, -1, 6, &s, "  1235"},
        {FORM_N, 1234.5, 2, 8, &comma, " 1234,50"},
        {FORM_N, 0.125, 10, 14, &s, "  0.1250000000"},
        {FORM_N, 12345678901234.5, 1, 18, &s, "  12345678901234.5"},
        {FORM_N, 12345678901234.5, 2, 18, &s, " 12345678901234.50"},
        {FORM_N, 123456789012345.5, 0, 18, &s, "   123456789012346"},
        {FORM_N, 123456789012345.5, 1, 18, &s, " 123456789012346.0"},
    };
    expectOutputs(cases);
}

TEST(Packed, GoldenBytes)
{
    struct Case {
        double value;
        int decimals, length;
        std::string field;
    } cases[] = {
        {-12.5, 1, 3, bytes({0x00, 0x12, 0x5D})},
        {12.5, 1, 2, bytes({0x12, 0x5F})},
        {0, 0, 2, bytes({0x00, 0x0F})},
        {-0.001, 2, 2, bytes({0x00, 0x0F})},
        {999, 0, 2, bytes({0x99, 0x9F})},
        {-1234567, 0, 4, bytes({0x12, 0x34, 0x56, 0x7D})},
        {0.125, 2, 2, bytes({0x01, 0x3F})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(put(FORM_PD, c.value, c.decimals, c.length), c.field) << c.value;
        auto r = get(FORM_PD, c.field, c.decimals);
        EXPECT_EQ(r.ret, c.length);
        double expect = std::round(c.value * std::pow(10, c.decimals)) / std::pow(10, c.decimals);
        EXPECT_DOUBLE_EQ(r.value, expect == 0 ? 0 : expect) << c.value;
    }
    EXPECT_EQ(put(FORM_PD, 12345, 0, 2), FAIL);
    EXPECT_EQ(put(FORM_PD, 1000, 0, 2), FAIL);
    EXPECT_EQ(put(FORM_PD, NAN, 0, 4), FAIL);
}

TEST(Packed, Input)
{
    NumberSettings s36;
    s36.s36Mode = true;
    EXPECT_EQ(get(FORM_PD, bytes({0, 0, 0}), 0).ret, 0);
    EXPECT_EQ(get(FORM_PD, bytes({0x12, 0x5C}), 0).value, 125);
    EXPECT_EQ(get(FORM_PD, bytes({0x12, 0x50}), 0).value, -125);
    EXPECT_EQ(get(FORM_PD, bytes({0x12, 0x50}), 0, s36).ret, -2);
    EXPECT_EQ(get(FORM_PD, bytes({0x1A, 0x5F}), 0).ret, -1);
    EXPECT_EQ(get(FORM_PD, bytes({0x12, 0xA5, 0x5F}), 0).ret, -2);
    EXPECT_EQ(get(FORM_PD, bytes({0x12, 0x5E}), 0).ret, -2);
    EXPECT_EQ(get(FORM_PD, bytes({0x00, 0x00, 0x0C}), 0).value, 0);
}

TEST(Zoned, BothWays)
{
    EXPECT_EQ(put(FORM_ZD, -123, 0, 4), "012L");
    EXPECT_EQ(put(FORM_ZD, 123, 0, 4), "0123");
    EXPECT_EQ(put(FORM_ZD, -120, 0, 3), "12}");
    EXPECT_EQ(put(FORM_ZD, 0.5, 1, 3), "005");
    EXPECT_EQ(put(FORM_ZD, -0.04, 1, 3), "000");
    EXPECT_EQ(put(FORM_ZD, 123, 0, 2), FAIL);
    EXPECT_EQ(put(FORM_ZD, INFINITY, 0, 4), FAIL);

    struct Case {
        const char* text;
        int decimals;
        int ret;   // 1: the field length
        double value;
    } cases[] = {
        {"012L", 0, 1, -123}, {"  12", 0, 1, 12},  {"12{", 0, 1, 120}, {"12A", 0, 1, 121},
        {"12}", 0, 1, -120},  {"12R", 1, 1, -12.9}, {"1 2", 0, -2, 0},  {"1A2", 0, -2, 0},
        {"12S", 0, -3, 0},    {"    ", 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        auto r = get(FORM_ZD, text, c.decimals);
        EXPECT_EQ(r.ret, c.ret == 1 ? static_cast<int>(text.size()) : c.ret) << c.text;
        if (c.ret == 1) {
            EXPECT_DOUBLE_EQ(r.value, c.value) << c.text;
        }
    }
}

TEST(Binary, GoldenBytesAndRange)
{
    struct Case {
        int type;
        double value;
        int decimals, length, order;
        std::string field;   // empty: fails
    } cases[] = {
        {FORM_B, 127.4, 0, 1, 1, bytes({0x7F})},
        {FORM_B, 127.6, 0, 1, 1, ""},
        {FORM_B, -127.6, 0, 1, 1, bytes({0x80})},
        {FORM_B, -128, 0, 1, 1, ""},
        {FORM_BH, 258, 0, 2, 1, bytes({0x01, 0x02})},
        {FORM_BL, 258, 0, 2, 1, bytes({0x02, 0x01})},
        {FORM_B, 258, 0, 2, BYTE_ORDER_BIG, bytes({0x01, 0x02})},
        {FORM_B, 258, 0, 2, BYTE_ORDER_NATIVE, bytes({0x02, 0x01})},
        {FORM_BH, 1.23, 2, 2, 1, bytes({0x00, 0x7B})},
        {FORM_BH, -1, 0, 4, 1, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {FORM_BL, 2147483647, 0, 4, 1, bytes({0xFF, 0xFF, 0xFF, 0x7F})},
        {FORM_BL, 2147483648.0, 0, 4, 1, ""},
        {FORM_BH, 70000, 0, 3, 1, bytes({0x01, 0x11, 0x70})},
        {FORM_BH, 32767.5, 0, 2, 1, ""},
        {FORM_BH, 1, 10, 4, 1, ""},
        {FORM_BH, 1e-10, 10, 4, 1, bytes({0, 0, 0, 1})},
        {FORM_B, 1, 0, 5, 1, ""},
        {FORM_B, 1, 0, 0, 1, ""},
        {FORM_B, NAN, 0, 4, 1, ""},
    };
    NumberSettings s;
    for (const Case& c : cases) {
        std::string got = put(c.type, c.value, c.decimals, c.length, s, "", c.order);
        EXPECT_EQ(got, c.field.empty() ? FAIL : c.field) << c.type << " " << c.value;
        if (c.field.empty())
            continue;
        auto r = get(c.type, c.field, c.decimals, s, "", c.order);
        EXPECT_EQ(r.ret, c.length);
        EXPECT_NEAR(r.value, std::round(c.value * std::pow(10, c.decimals)) / std::pow(10, c.decimals),
                    1e-12);
    }
}

TEST(DateBinary, DayNumberStoredAndPackedBack)
{
    NumberSettings s;   // default picture Y/M/D
    const std::string big = bytes({0x00, 0x00, 0x8E, 0xAC});
    const std::string little = bytes({0xAC, 0x8E, 0x00, 0x00});
    EXPECT_EQ(put(FORM_DT, 991231, 0, 4, s, "", BYTE_ORDER_BIG), big);
    EXPECT_EQ(put(FORM_DT, 991231, 0, 4, s, "", BYTE_ORDER_NATIVE), little);
    EXPECT_EQ(put(FORM_DH, 991231, 0, 4, s, "", BYTE_ORDER_NATIVE), big);
    EXPECT_EQ(put(FORM_DL, 991231, 0, 4, s, "", BYTE_ORDER_BIG), little);
    EXPECT_EQ(put(FORM_DT, 991231, 0, 3, s, "", BYTE_ORDER_BIG), bytes({0x00, 0x8E, 0xAC}));
    EXPECT_EQ(get(FORM_DT, big, 0, s, "", BYTE_ORDER_BIG).value, 991231);
    EXPECT_EQ(get(FORM_DT, little, 0, s, "", BYTE_ORDER_NATIVE).value, 991231);
    EXPECT_EQ(get(FORM_DH, big, 0, s, "", BYTE_ORDER_NATIVE).value, 991231);

    // An invalid packed date stores day 0, which reads back as 0.
    std::string zero = put(FORM_DT, 991331, 0, 4, s);
    EXPECT_EQ(zero, bytes({0, 0, 0, 0}));
    EXPECT_EQ(get(FORM_DT, zero, 0, s).value, 0);
    // A day that does not fit the field is refused, not wrapped.
    EXPECT_EQ(put(FORM_DH, 991231, 0, 2, s), FAIL);
    EXPECT_EQ(put(FORM_DH, INFINITY, 0, 4, s), FAIL);

    NumberSettings cymd;
    cymd.defaultDatePicture = "CYMD";
    EXPECT_EQ(put(FORM_DH, 19991231, 0, 4, cymd), big);
    EXPECT_EQ(get(FORM_DH, big, 0, cymd).value, 19991231);
    NumberSettings tooLong;
    tooLong.defaultDatePicture = "CYMDH#M#S#.#";
    EXPECT_EQ(get(FORM_DH, big, 0, tooLong).ret, 0);
}

TEST(Floating, GoldenBytes)
{
    NumberSettings s;
    NumberSettings s36;
    s36.s36Mode = true;
    const std::string d15 = bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(put(FORM_D, 1.5, 0, 8, s), d15);
    EXPECT_EQ(put(FORM_D, 1.5, 0, 8, s, "", BYTE_ORDER_NATIVE), bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(put(FORM_L, 1.5, 0, 9, s), d15 + std::string(1, '\0'));
    EXPECT_EQ(put(FORM_S, 1.5, 0, 4, s), bytes({0x3F, 0xC0, 0, 0}));
    EXPECT_EQ(put(FORM_S, 1.5, 0, 5, s36), bytes({0x3F, 0xC0, 0, 0, 0}));
    EXPECT_EQ(put(FORM_S, 1e300, 0, 4, s), FAIL);
    EXPECT_EQ(put(FORM_D, NAN, 0, 8, s), FAIL);

    EXPECT_EQ(get(FORM_D, d15, 0, s).value, 1.5);
    EXPECT_EQ(get(FORM_L, d15 + std::string(1, '\0'), 0, s).ret, 9);
    EXPECT_EQ(get(FORM_S, bytes({0x3F, 0xC0, 0, 0}), 0, s).value, 1.5);
    EXPECT_EQ(get(FORM_S, bytes({0x3F, 0xC0, 0, 0, 0}), 0, s36).ret, 5);
    EXPECT_EQ(get(FORM_D, bytes({0x7F, 0xF8, 0, 0, 0, 0, 0, 0}), 0, s).ret, 0);   // NaN
    // A field shorter than the type's size is refused both ways.
    EXPECT_EQ(get(FORM_D, bytes({0x3F, 0xF8}), 0, s).ret, 0);
    EXPECT_EQ(get(FORM_S, bytes({0x3F, 0xC0, 0, 0}), 0, s36).ret, 0);
    EXPECT_EQ(put(FORM_L, 1.5, 0, 8, s), FAIL);
    EXPECT_EQ(formFieldSize(FORM_S, 0, s36), 5);
    EXPECT_EQ(formFieldSize(FORM_N, 7, s), 7);
    EXPECT_FLOAT_EQ(static_cast<float>(get(FORM_S, put(FORM_S, 0.1, 0, 4, s), 0, s).value), 0.1f);
}

TEST(DateText, BothWays)
{
    NumberSettings s;
    EXPECT_EQ(put(FORM_DATE, 36524.7, 0, 12, s, "M/D/CY"), "12/31/1999");
    char out[12];
    EXPECT_EQ(numberToField(FORM_DATE, out, 36524.7, 0, 12, "M/D/CY", s, 1), 10);
    EXPECT_EQ(std::string(out, 12), "12/31/1999  ");
    EXPECT_EQ(put(FORM_DATE, 36524, 0, 5, s, "M/D/CY"), "12/31");
    EXPECT_EQ(put(FORM_DATE, 0, 0, 8, s, "M/D/Y"), "00/00/00");

    auto r = get(FORM_DATE, "12/31/1999  ", 0, s, "M/D/CY");
    EXPECT_EQ(r.ret, 12);
    EXPECT_EQ(r.value, 36524);
    r = get(FORM_DATE, "garbage!", 0, s, "M/D/CY");
    EXPECT_EQ(r.ret, 8);
    EXPECT_EQ(r.value, 0);
}

TEST(Pictures, Output)
{
    NumberSettings s;
    NumberSettings fill;
    fill.overflowFill = '*';
    NumberSettings s36;
    s36.s36Mode = true;
    NumberSettings pound;
    pound.currencySymbol = 'L';
    struct Case {
        const char* picture;
        double value;
        const NumberSettings* settings;
        const char* text;
    } cases[] = {
        {"###.##", 12.345, &s, "012.35"},
        {"ZZZ.ZZ", 12.345, &s, " 12.35"},
        {"ZZZ.ZZ", 0, &s, "      "},
        {"ZZZ.##", 0, &s, "   .00"},
        {"ZZZ.##", 0.05, &s, "   .05"},
        {"Z.ZZ", 0.05, &s, " .05"},
        {"###.##", -0.001, &s, "000.00"},
        {"$$$,$$#.##", 1234.5, &s, " $1,234.50"},
        {"$$$,$$#.##", 12.5, &s, "    $12.50"},
        {"$$$,$$#.##", 12.5, &pound, "    L12.50"},
        {"$$,$$#", 123, &s, "  $123"},
        {"-###", -5, &s, "-005"},
        {"-###", 5, &s, " 005"},
        {"+###", 5, &s, "+005"},
        {"###-", -5, &s, "005-"},
        {"###-", 5, &s, "005 "},
        {"###+", 5, &s, "005+"},
        {"---#", -5, &s, "  -5"},
        {"---#", -123, &s, "-123"},
        {"##.##CR", -1.5, &s, "01.50CR"},
        {"##.##CR", 1.5, &s, "01.50  "},
        {"##.##db", -1.5, &s, "01.50db"},
        {"**,***.**", 12.5, &s, "****12.50"},
        {"**,***.**", 1234.5, &s, "*1,234.50"},
        {"*##.##CR", 1.5, &s, "*01.50**"},
        {"(###.##)", -12.5, &s, "(012.50)"},
        {"(###.##)", 12.5, &s, " 012.50 "},
        {"#,###", 1234, &s, "1,234"},
        {"#,###", 12345, &s, FAIL},
        {"#,###", 12345, &fill, "12345"},
        {"##,###,###", 123456789, &fill, "123456,789"},
        {"##B##", 1234, &s, "12 34"},
        {"##/##/##", 123199, &s, "12/31/99"},
        {"ZZ,ZZ#", -5, &s, FAIL},
        {"ZZ,ZZ#", -5, &fill, " *****"},
        {"ZZ,ZZ#", -5, &s36, "    -5"},
        {"#####", -5, &s36, "-0005"},
        {"#.##^^^^", 12345, &s, "1.23E+04"},
        {"#.##^^^^", 0.00012345, &s, "1.23E-04"},
        {"##.#^^^", 12345, &s, "12.3E+3"},
        {"#.##^^^^", 0, &s, "0.00E+00"},
        {"-#.##^^^^", -12345, &s, "-1.23E+04"},
        {"#.##^^^^", -12345, &s, FAIL},
        {"#.##^^^", 1e15, &s, FAIL},
        {"#.##^^^", 1e15, &fill, " ******"},
        {"####################", 1234567890123456789.0, &s, "01234567890123460000"},
        {"#", 0.5, &s, "1"},
        {"##.##-", -123, &fill, " **** "},
        {"##.##CR", -123, &fill, " ****  "},
        {"(##.##)", -123, &fill, " ***** "},
        {"##", NAN, &s, FAIL},
        {"##", NAN, &fill, " *"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(put(FORM_PIC, c.value, 0, 0, *c.settings, c.picture), c.text)
            << c.picture << " " << c.value;
}

TEST(Pictures, Input)
{
    NumberSettings s;
    struct Case {
        const char* picture;
        const char* text;
        double value;
    } cases[] = {
        {"$$$,$$#.##", " $1,234.50", 1234.5},
        {"##.##CR", "01.50CR", -1.5},
        {"##.##CR", "01.50  ", 1.5},
        {"(###.##)", "(012.50)", -12.5},
        {"##D##", "12-34", 1234},
        {"###-", "005-", -5},
        {"**,***.**", "****12.50", 12.5},
        {"#.##^^^^", "1.23E+04", 12300},
        {"ZZZ.##", "      ", 0},
        {"###.##", "012345", 123.45},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        auto r = get(FORM_PIC, text, 0, s, c.picture);
        EXPECT_EQ(r.ret, static_cast<int>(text.size())) << c.picture << " " << c.text;
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.picture << " " << c.text;
    }
}

TEST(Pictures, RoundTripOverRange)
{
    NumberSettings s;
    const char* pictures[] = {"ZZZ,ZZ#.##-", "$$$,$$#.##CR", "---,--#.##", "(ZZZ,ZZ#.##)"};
    for (const char* pic : pictures) {
        for (int cents = -9999999; cents <= 9999999; cents += 123457) {
            double v = cents / 100.0;
            std::string t = put(FORM_PIC, v, 0, 0, s, pic);
            ASSERT_NE(t, FAIL) << pic << " " << v;
            auto r = get(FORM_PIC, t, 0, s, pic);
            EXPECT_DOUBLE_EQ(r.value, v) << pic << " " << t;
        }
    }
}

TEST(Strings, JustifyIntoField)
{
    char out[8];
    ASSERT_EQ(justifyIntoField(FORM_CC, out, 6, "  ab ", false), 0);
    EXPECT_EQ(std::string(out, 6), "  ab  ");
    ASSERT_EQ(justifyIntoField(FORM_CC, out, 5, "ab", false), 0);
    EXPECT_EQ(std::string(out, 5), " ab  ");
    ASSERT_EQ(justifyIntoField(FORM_CR, out, 6, "ab", false), 0);
    EXPECT_EQ(std::string(out, 6), "    ab");
    ASSERT_EQ(justifyIntoField(FORM_C, out, 6, " ab", false), 0);
    EXPECT_EQ(std::string(out, 6), "ab    ");
    EXPECT_EQ(justifyIntoField(FORM_CR, out, 3, "abcd", false), 58);
    ASSERT_EQ(justifyIntoField(FORM_CR, out, 3, "abcd", true), 0);
    EXPECT_EQ(std::string(out, 3), "abc");
    ASSERT_EQ(justifyIntoField(FORM_CC, out, 0, "", false), 0);
    EXPECT_EQ(out[0], ' ');
}

TEST(Pictures, DecimalCommaSwapsTheSeparators)
{
    NumberSettings s;
    s.decimalSeparator = ',';
    s.thousandsSeparator = '.';
    EXPECT_EQ(put(FORM_PIC, 1234.5, 0, 0, s, "#,###.##"), "1.234,50");
    auto r = get(FORM_PIC, "1.234,50", 0, s, "#,###.##");
    EXPECT_EQ(r.value, 1234.5);
    // On overflow the thousands separator gives way, never the decimal one.
    s.overflowFill = '*';
    EXPECT_EQ(put(FORM_PIC, 12345.5, 0, 0, s, "#,###.##"), "12345,50");
}

TEST(Conversions, PackedZonedAndTextAgreeOnRounding)
{
    NumberSettings s;
    std::uint64_t seed = 12345;
    auto next = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 11;
    };
    for (int i = 0; i < 2000; ++i) {
        int decimals = static_cast<int>(next() % 5);
        double value = (static_cast<double>(next() % 20000000) - 10000000) / std::pow(10, next() % 7);
        auto viaText = get(FORM_N, put(FORM_N, value, decimals, 20, s), decimals, s);
        auto viaPacked = get(FORM_PD, put(FORM_PD, value, decimals, 8, s), decimals, s);
        auto viaZoned = get(FORM_ZD, put(FORM_ZD, value, decimals, 15, s), decimals, s);
        ASSERT_EQ(viaText.ret, 20);
        ASSERT_EQ(viaPacked.ret, 8);
        ASSERT_EQ(viaZoned.ret, 15);
        EXPECT_EQ(viaPacked.value, viaText.value) << value << " " << decimals;
        EXPECT_EQ(viaZoned.value, viaText.value) << value << " " << decimals;
        EXPECT_NEAR(viaText.value, value, 0.5 * std::pow(10, -decimals) + 1e-9);
    }
}

} // namespace
