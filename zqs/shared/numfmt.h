// Numbers to and from the fields of the FORM data types.
//
// Field layouts by type code:
//   6  PIC(...)   edit picture text, one picture character per byte
//   14 GF         decimal text, free number of decimals (exponent form when long)
//   15 GZ, 16 NZ  decimal text, all blank when the value rounds to zero
//   17 N, 18 G    decimal text, right-justified, "-" before the digits
//   19 PD         packed decimal: two digits a byte, last low nibble the sign
//                 (0xD negative, 0xF positive on output)
//   20 ZD         zoned decimal: digits, the last one "}" / "J".."R" when negative
//   21 B, 22 BL, 23 BH   two's-complement integer of 1-4 bytes (B in the file's order)
//   24 L          IEEE double + one zero byte (9 bytes)
//   25 D          IEEE double (8 bytes)
//   26 S          IEEE single (4 bytes; 5, the last zero, in S36 mode)
//   28 DT, 29 DH, 30 DL  day number in a binary integer, the value a packed date
//   32            decimal text, always fixed notation
//   33 DATE(...)  date text by a canonical date picture
// Floating point and B/DT are most significant byte first unless the byte
// order is BYTE_ORDER_NATIVE (little-endian).
//
// The converters are pure functions: the interpreter passes its separators,
// RD, DECIMAL, S/36 mode, currency symbol and the channel's overflow fill in
// a NumberSettings. They allocate nothing.
#pragma once

#include "zqs/shared/dates.h"
#include "zqs/shared/shortcopy.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <string_view>

namespace zq {

// Item codes of a compiled FORM; 6 and 14..33 are the numeric data types.
enum FormCode : int {
    FORM_POS = 1,
    FORM_X = 2,
    FORM_SKIP = 3,
    FORM_GROUP_OPEN = 4,
    FORM_GROUP_CLOSE = 5,
    FORM_PIC = 6,
    FORM_LITERAL = 7,
    FORM_V = 8,
    FORM_C = 9,
    FORM_CC = 10,
    FORM_CR = 11,
    FORM_GF = 14,
    FORM_GZ = 15,
    FORM_NZ = 16,
    FORM_N = 17,
    FORM_G = 18,
    FORM_PD = 19,
    FORM_ZD = 20,
    FORM_B = 21,
    FORM_BL = 22,
    FORM_BH = 23,
    FORM_L = 24,
    FORM_D = 25,
    FORM_S = 26,
    FORM_DT = 28,
    FORM_DH = 29,
    FORM_DL = 30,
    FORM_FIXED = 32,
    FORM_DATE = 33,
};

constexpr int BYTE_ORDER_BIG = 1;      // fields most significant byte first
constexpr int BYTE_ORDER_NATIVE = 2;   // the machine's little-endian order

// Widest decimal text, packed and zoned field the converters take.
constexpr int MAX_NUMERIC_FIELD = 255;

struct NumberSettings {
    char decimalSeparator = '.';
    char thousandsSeparator = ',';
    int roundDecimals = 6;          // RD: decimals that free-format text keeps
    bool decimalRequired = false;   // DECIMAL REQUIRED: no implied decimals on input
    bool s36Mode = false;           // S/36-MODE
    char currencySymbol = '$';
    char overflowFill = 0;          // the channel's overflow character; 0: overflow fails
    const DateSettings* dates = nullptr;          // DT/DH/DL and DATE(; null: defaults
    const char* defaultDatePicture = INITIAL_DATE_PICTURE;   // canonical, for DT/DH/DL
};

// Bytes a field of the type takes: 9 for L, 8 for D, 4 for S (5 in S36
// mode), the given length for every other type. Callers pass at least this
// as the length of L, D and S fields.
int formFieldSize(int type, int length, const NumberSettings& settings);

// Writes value as a field of the type. picture is the PIC text for FORM_PIC
// and the canonical date picture for FORM_DATE. decimals -1 with FORM_N gives
// free decimals. Returns the bytes written (the field length as a rule: L 9,
// D 8, S 4 or 5, DATE( the length of the date text with blanks after it), or
// 0 when the value does not fit and there is no overflow fill.
int numberToField(int type, char* out, double value, int decimals, int length,
                  std::string_view picture, const NumberSettings& settings, int byteOrder);

// Constants of the decimal text converters (the two below are defined in
// this header so that record fields, which call them for every value, take
// them inline).
namespace numtext {

// Significant digits kept from a value; later digit positions print as "0".
inline constexpr int MAX_SIGNIFICANT = 15;
inline constexpr int MAX_FAST_DECIMALS = 9;

// The powers of ten a double holds exactly.
inline constexpr double POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Two decimal digits of every number below 100.
inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The value of eight digits given as byte values 0-9 in text order (the
// most significant in the lowest byte): neighbours summed in pairs, pairs
// in quads, quads in one.
[[gnu::always_inline]] inline std::uint32_t eightDigitsValue(std::uint64_t d)
{
    d = d * 10 + (d >> 8);
    constexpr std::uint64_t MASK = 0x000000FF000000FFULL;
    constexpr std::uint64_t QUADS = 100 + (1000000ULL << 32);
    constexpr std::uint64_t PAIRS = 1 + (10000ULL << 32);
    return static_cast<std::uint32_t>((((d & MASK) * QUADS) + (((d >> 16) & MASK) * PAIRS)) >> 32);
}

inline constexpr std::uint64_t EIGHT_BLANKS = 0x2020202020202020ULL;
inline constexpr std::uint64_t EIGHT_ZEROS = 0x3030303030303030ULL;

} // namespace numtext

// The common cases of the two converters above in integer arithmetic,
// with the same results: a whole value as N, G, GZ or NZ text with 0 to 9
// decimals (returns width), and a decimal text field of blanks, a sign
// and at most 15 digits (returns length). -1 for anything else, which the
// general converter takes; nothing is written then.
//
// wholeFieldText is the first for a field already known to be one it
// takes (N, G, GZ or NZ, 0 to 9 decimals, 1 to MAX_NUMERIC_FIELD bytes),
// for callers that settle that once per field; blankZero for GZ and NZ.
[[gnu::always_inline]] inline int wholeFieldText(bool blankZero, char* out, double value, int decimals, int width,
                                                 char decimalSeparator)
{
    // Whole values below these give at most MAX_SIGNIFICANT digits with
    // their decimals, all of them exact.
    static constexpr double LIMITS[] = {1e15, 1e14, 1e13, 1e12, 1e11, 1e10, 1e9, 1e8, 1e7, 1e6};
    const double a = std::fabs(value);
    if (!(a < LIMITS[decimals]))
        return -1;
    // Below 10^15 the signed conversion holds it (and costs less).
    const auto whole = static_cast<std::uint64_t>(static_cast<std::int64_t>(a));
    if (static_cast<double>(static_cast<std::int64_t>(whole)) != a)
        return -1;
    if (whole == 0 && blankZero) {
        std::memset(out, ' ', static_cast<std::size_t>(width));
        return width;
    }
    // No decimals and at most eight digits in a field of nine bytes or
    // more, which always holds them and a sign: the field blanked, then
    // the digits written into it from the right.
    if (decimals == 0 && width >= 9 && whole < 100000000) {
        if (width <= 16) {
            std::memcpy(out, &numtext::EIGHT_BLANKS, 8);
            std::memcpy(out + width - 8, &numtext::EIGHT_BLANKS, 8);
        } else {
            fillBytes(out, ' ', static_cast<std::size_t>(width));
        }
        char* at = out + width;
        auto rest = static_cast<std::uint32_t>(whole);
        while (rest >= 100) {
            at -= 2;
            std::memcpy(at, numtext::DIGIT_PAIRS + (rest % 100) * 2, 2);
            rest /= 100;
        }
        if (rest >= 10) {
            at -= 2;
            std::memcpy(at, numtext::DIGIT_PAIRS + rest * 2, 2);
        } else {
            *--at = static_cast<char>('0' + rest);
        }
        if (whole != 0 && std::signbit(value))
            *--at = '-';
        return width;
    }
    // Right to left: the decimals (all zero), the separator, the digits,
    // in a blank area as wide as the widest text, so that a field no
    // wider is one copy.
    constexpr int AREA = SHORT_COPY;
    char text[AREA];
    std::memset(text, ' ', sizeof text);
    int pos = AREA;
    if (decimals > 0) {
        pos -= decimals;
        std::memset(text + pos, '0', static_cast<std::size_t>(decimals));
        text[--pos] = decimalSeparator;
    }
    std::uint64_t rest = whole;
    while (rest >= 10) {
        const auto pair = static_cast<std::size_t>(rest % 100) * 2;
        rest /= 100;
        pos -= 2;
        text[pos] = numtext::DIGIT_PAIRS[pair];
        text[pos + 1] = numtext::DIGIT_PAIRS[pair + 1];
    }
    // The last digit; a zero before a separator only where there is room
    // for it.
    if (rest > 0 || whole == 0) {
        if (whole != 0 || decimals == 0 || decimals + 1 < width)
            text[--pos] = static_cast<char>('0' + rest);
    }
    if (whole != 0 && std::signbit(value))
        text[--pos] = '-';
    const int length = AREA - pos;
    if (length > width)
        return -1;
    if (width <= AREA) {
        copyShort(out, text + (AREA - width), static_cast<std::size_t>(width));
        return width;
    }
    std::memset(out, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(out + (width - length), text + pos, static_cast<std::size_t>(length));
    return width;
}

// The first of them for any field, declining what it does not take.
[[gnu::always_inline]] inline int wholeNumberToText(int type, char* out, double value, int decimals, int width, char decimalSeparator)
{
    if (type != FORM_N && type != FORM_G && type != FORM_GZ && type != FORM_NZ)
        return -1;
    if (decimals < 0 || decimals > numtext::MAX_FAST_DECIMALS || width <= 0 || width > MAX_NUMERIC_FIELD)
        return -1;
    return wholeFieldText(type == FORM_GZ || type == FORM_NZ, out, value, decimals, width, decimalSeparator);
}

namespace numtext {

// The rule of a number field: blanks, perhaps a sign, then one to eight
// digits that end the field. With eight bytes or more its last word is
// taken whole: the digits at its end found and their value summed side by
// side, the bytes before them checked for blanks a word at a time. False
// for any other field (nothing is set then).
[[gnu::always_inline]] inline bool endingDigits(const char* f, int length, std::uint64_t& m, bool& negative)
{
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    if (length < 8)
        return false;
    std::uint64_t word;
    std::memcpy(&word, f + length - 8, sizeof word);
    // A byte's high bit in digit: set when it is '0' to '9'.
    const std::uint64_t low7 = word | HIGH;
    const std::uint64_t digit = (low7 - EIGHT_ZEROS) & ~(low7 - 0x3A3A3A3A3A3A3A3AULL) & ~word & HIGH;
    const int n = std::countl_zero(~digit & HIGH) / 8;
    if (n == 0)
        return false;
    int before = length - n; // the bytes before the digits
    if (n == 8 && before > 0 && static_cast<unsigned>(static_cast<unsigned char>(f[before - 1]) - '0') <= 9)
        return false; // a longer run
    const bool sign = before > 0 && (f[before - 1] == '-' || f[before - 1] == '+');
    const bool minus = sign && f[before - 1] == '-';
    before -= sign ? 1 : 0;
    // Blanks before: whole words, the last one ending where they end; fewer
    // than eight are the first word masked to them.
    std::uint64_t w;
    if (before >= 8) {
        for (int at = 0; at < before - 8; at += 8) {
            std::memcpy(&w, f + at, sizeof w);
            if (w != EIGHT_BLANKS)
                return false;
        }
        std::memcpy(&w, f + before - 8, sizeof w);
        if (w != EIGHT_BLANKS)
            return false;
    } else if (before > 0) {
        std::memcpy(&w, f, sizeof w);
        if (((w ^ EIGHT_BLANKS) & ((std::uint64_t{1} << (8 * before)) - 1)) != 0)
            return false;
    }
    // The digits' values, the bytes before them taken as zeros.
    const std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - n));
    m = eightDigitsValue((word & keep) - (EIGHT_ZEROS & keep));
    negative = minus;
    return true;
}

} // namespace numtext

[[gnu::always_inline]] inline int plainTextToNumber(const char* f, int length, double* result, int decimals, bool decimalRequired)
{
    std::uint64_t m = 0;
    bool negative = false;
    if (!numtext::endingDigits(f, length, m, negative)) {
        // Leading blanks eight at a time: the first byte that is not one
        // is the lowest nonzero byte of the word xor blanks.
        int i = 0;
        for (; i + 8 <= length; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, f + i, sizeof word);
            if (const std::uint64_t other = word ^ numtext::EIGHT_BLANKS; other != 0) {
                static_assert(std::endian::native == std::endian::little);
                i += std::countr_zero(other) / 8;
                break;
            }
        }
        while (i < length && f[i] == ' ')
            ++i;
        negative = i < length && f[i] == '-';
        if (i < length && (f[i] == '-' || f[i] == '+'))
            ++i;
        const int first = i;
        // One digit more than is kept tells a longer run.
        const int stop = length - first > numtext::MAX_SIGNIFICANT + 1 ? first + numtext::MAX_SIGNIFICANT + 1 : length;
        for (unsigned d; i < stop && (d = static_cast<unsigned char>(f[i]) - unsigned{'0'}) <= 9; ++i)
            m = m * 10 + d;
        const int digits = i - first;
        while (i < length && f[i] == ' ')
            ++i;
        if (digits == 0 || digits > numtext::MAX_SIGNIFICANT || i != length)
            return -1;
    }
    const int scale = !decimalRequired && decimals > 0 ? decimals : 0;
    if (scale > 22)
        return -1;
    double value = static_cast<double>(m);
    if (scale > 0)
        value /= numtext::POWERS[scale];
    // Only no digits but zeros give zero, which is never negative.
    if (negative && m != 0)
        value = -value;
    *result = value;
    return length;
}

// Reads a field of the type. Returns the bytes the field occupies, 0 when the
// field is not valid for the type, or minus the 1-based position of the first
// bad character of a decimal text or packed field.
int fieldToNumber(int type, const char* field, double* result, int decimals, int length,
                  std::string_view picture, const NumberSettings& settings, int byteOrder);

// The PIC engine: writes the value by the picture (one byte per picture
// character) into out; returns the picture's length or 0 on a failed overflow.
int numberToPicture(char* out, double value, int decimals, std::string_view picture,
                    const NumberSettings& settings);

// Decimals of a picture (digit positions after its "."), and for a picture
// with an exponent its integer and fraction digit positions.
struct PictureShape {
    int decimals = 0;
    int integerDigits = 0;
    int exponentCarets = 0;   // 3..5 when the picture has an exponent, else 0
};
PictureShape pictureShape(std::string_view picture);

// CC (type 10) centres, CR (11) right-justifies, other types left-justify the
// text without its surrounding blanks in a blank field of width bytes (at
// least 1). A longer text is 58, or is cut when string overflow is ignored.
int justifyIntoField(int type, char* out, int width, std::string_view text, bool soflowIgnored);

// The number as N text with the settings' RD decimals in a width of 30,
// without leading blanks and, when it has a decimal separator, without
// trailing zeros and a separator left last. The text is written to out
// (at least 31 bytes, NUL-terminated); returns its length, or -1 when the
// number does not fit.
int formatTrimmedNumber(double value, char* out, const NumberSettings& settings);

} // namespace zq
