/*
 * Converts doubles to and from the fixed-width fields of records and reports. numberToField and
 * fieldToNumber choose a writer or reader by form type. The decimal, packed, zoned and picture
 * writers break a value into Digits with toDigits and round it with roundAt, while the matching
 * readers collect digit characters and let decimalValue build the double. A writer refuses a value
 * with 0; a reader returns the length it used, 0 for a refused field, or minus the 1-based
 * position of the offending byte. The settings come in with the call, and no state is kept between
 * calls.
 */
#include "zqs/shared/numfmt.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/shortcopy.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zq {

namespace {

using numtext::MAX_SIGNIFICANT;
// The largest power of ten that the first digit of a number in exponent notation may stand for:
// readDecimalText's own walk takes 1E307 and refuses 1E308.
constexpr int MAX_EXPONENT_SCALE = 307;
constexpr int DATE_TEXT_BUFFER = 1024;

// A value as decimal digits: value = 0.d[0]d[1]... x 10^point. After rounding
// d[0] is not '0' unless count is 0 (zero).
struct Digits {
    char d[48];
    int count = 0;
    // Where the decimal separator falls, counted from the first digit: 12.5 is the digits 125 with
    // point 2, and 0.05 is the digit 5 with point -1.
    int point = 0;
    bool negative = false;

    bool zero() const { return count == 0; }
    // Positions outside the stored digits read as '0', so callers can ask for padding decimals or
    // for zeros left of the first digit without a range check of their own.
    char at(int i) const { return i >= 0 && i < count ? d[i] : '0'; }
};

using numtext::DIGIT_PAIRS;
using numtext::MAX_FAST_DECIMALS;
using numtext::POWERS;

// The double nearest to the decimal digits (n of them) times 10^scale, as
// from_chars finds it. Up to 15 digits and a scale within 22 the digits
// and the power of ten are exact doubles, and one multiplication or division
// of exact values is rounded correctly: no text to read.
double decimalValue(const char* digits, int n, long scale)
{
    if (n <= 15 && scale >= -22 && scale <= 22) {
        std::uint64_t m = 0;
        for (int i = 0; i < n; ++i)
            m = m * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        const double v = static_cast<double>(m);
        // A negative scale divides, because 10^-2 is not an exact double while 100 is: 1234567
        // with scale -2 becomes 1234567 / 100 = 12345.67, rounded once.
        return scale < 0 ? v / POWERS[-scale] : v * POWERS[scale];
    }
    char text[MAX_NUMERIC_FIELD + 64];
    if (n > MAX_NUMERIC_FIELD + 32)
        n = MAX_NUMERIC_FIELD + 32;
    std::memcpy(text, digits, static_cast<std::size_t>(n));
    const int m = n + std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "e%ld", scale);
    double value = 0.0;
    auto r = std::from_chars(text, text + m, value);
    // A failed conversion comes back as infinity, which the callers test for: readDecimalText
    // refuses the field, readPacked and readZoned store 0.
    if (r.ec != std::errc())
        return std::numeric_limits<double>::infinity();
    return value;
}

// Splits a value into sign, digits and point. Zero gives no digits at all, but negative is still
// set for -0.0, so callers test zero() before they show a sign.
Digits toDigits(double value)
{
    Digits g;
    g.negative = std::signbit(value);
    double a = std::fabs(value);
    if (a == 0.0)
        return g;
    // A whole number of eighths below 10^17 (counts, amounts, halves) is an
    // exact decimal: its digits without the general conversion, padded as
    // that would pad them.
    static constexpr std::uint64_t POWERS_OF_FIVE[] = {1, 5, 25, 125};
    // Looks for the smallest j that makes a * 2^j whole. The value is then b / 2^j, which equals b
    // * 5^j / 10^j, so its decimal digits come from one integer product. For 2.375, j is 3, b is
    // 19 and 19 * 125 = 2375; with four digits and j = 3 the point is 1.
    for (int j = 0; j < 4; ++j) {
        const double b = a * static_cast<double>(1 << j); // exact
        if (b >= 9007199254740992.0) // 2^53: not every integer above is exact
            break;
        if (b != std::floor(b))
            continue;
        std::uint64_t whole = static_cast<std::uint64_t>(b) * POWERS_OF_FIVE[j];
        // The product fits 64 bits, as b is below 2^53 and the factor at most 125, but it may have
        // more than 17 digits; such a value goes to the general conversion.
        if (whole >= 100000000000000000ULL)
            break;
        char rev[20];
        int len = 0;
        for (; whole; whole /= 10)
            rev[len++] = static_cast<char>('0' + whole % 10);
        for (int i = 0; i < len; ++i)
            g.d[i] = rev[len - 1 - i];
        // The general path yields one digit and 16 decimals, 17 in total, so shorter results are
        // filled up to that count.
        g.count = len < 17 ? 17 : len;
        for (int i = len; i < g.count; ++i)
            g.d[i] = '0';
        g.point = len - j;
        return g;
    }
    char buf[64];
    // Asks for 17 significant digits. 0.1 comes out as 1.0000000000000001e-01; the stray last
    // digit disappears later, when roundAt cuts to MAX_SIGNIFICANT.
    auto r = std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, 16);
    *r.ptr = '\0';
    // d.dddddddddddddddde[+-]xx
    g.d[0] = buf[0];
    int n = 1;
    const char* p = buf + 2;
    while (*p >= '0' && *p <= '9')
        g.d[n++] = *p++;
    int exponent = std::atoi(p + 1);
    g.count = n;
    // Scientific text has one digit before its separator and Digits has none, so the point is one
    // more than the exponent.
    g.point = exponent + 1;
    return g;
}

// Shortens the digits from the right and leaves point alone, since it counts from the left. A
// number made of zeros ends with count 0.
void dropTrailingZeros(Digits& g)
{
    while (g.count > 0 && g.d[g.count - 1] == '0')
        --g.count;
}

// Rounds to the first k significant digits (at most MAX_SIGNIFICANT).
void roundAt(Digits& g, int k)
{
    if (g.zero())
        return;
    if (k > MAX_SIGNIFICANT)
        k = MAX_SIGNIFICANT;
    // A negative k means that the first digit lies more than one place below the last one kept, so
    // the value rounds to zero: 0.004 at one decimal has point -2 and k = -1.
    if (k < 0) {
        g.count = 0;
        g.point = 0;
        return;
    }
    if (k < g.count) {
        // Half up, judged by the first dropped digit alone. With k = 0 that is the leading digit:
        // 0.6 without decimals has no digit kept, and the carry below turns it into 1.
        bool up = g.d[k] >= '5';
        g.count = k;
        if (up) {
            int i = k - 1;
            while (i >= 0 && g.d[i] == '9') {
                g.d[i] = '0';
                --i;
            }
            if (i >= 0) {
                g.d[i]++;
            } else {
                // The carry ran through the whole number, so a new leading 1 is put in front and
                // the point moves. 999.6 cut to three digits becomes 000, then 1000 with point 4,
                // and the zeros are dropped again.
                std::memmove(g.d + 1, g.d, static_cast<std::size_t>(g.count));
                g.d[0] = '1';
                ++g.count;
                ++g.point;
            }
        }
    }
    dropTrailingZeros(g);
    if (g.count == 0)
        g.point = 0;
}

// Marks a field whose value does not fit: a blank followed by the fill character, so width 5 with
// '*' gives " ****" and counts as a written field. Without a fill character nothing is written and
// the 0 tells the caller to refuse the value.
int overflow(char* out, int width, char fill)
{
    if (fill == 0 || width <= 0)
        return 0;
    std::memset(out, fill, static_cast<std::size_t>(width));
    out[0] = ' ';
    return width;
}


} // namespace

namespace {

// Fixed decimals of a whole number of eighths (counts, amounts, halves),
// the common case of a report's columns: its exact decimal value rounded
// half up at the last decimal in integer arithmetic, the text the digit
// path below composes. -1 when that path is needed: other values, more
// than MAX_FAST_DECIMALS decimals, or more than MAX_SIGNIFICANT digits.

int writeEighthsFixed(int type, char* out, double value, int decimals, int width, const NumberSettings& s)
{
    // The table ends at 10^12, so MAX_FAST_DECIMALS may not exceed 12 unless it grows too.
    // decimals must not be negative here; writeDecimalText passes 0 in that case.
    static constexpr std::uint64_t POWERS_OF_TEN[] = {1,         10,         100,         1000,       10000,
                                                      100000,    1000000,    10000000,    100000000,  1000000000,
                                                      10000000000, 100000000000, 1000000000000};
    constexpr std::uint64_t SIGNIFICANT_LIMIT = 1000000000000000ULL; // 10^MAX_SIGNIFICANT
    if (decimals > MAX_FAST_DECIMALS)
        return -1;
    const bool negative = std::signbit(value);
    const double a = std::fabs(value);
    // The least j with a * 2^j whole; its exact decimal is whole / 10^j.
    int j = 0;
    double b = a;
    // Doubling changes just the exponent of the double, so no precision is lost. A value that is
    // still not whole after three doublings, such as 0.1, is left to the digit path.
    while (b != std::floor(b)) {
        if (++j > 3)
            return -1;
        b *= 2; // exact
    }
    if (b >= 1e15)
        return -1;
    static constexpr std::uint64_t POWERS_OF_FIVE[] = {1, 5, 25, 125};
    const std::uint64_t whole = static_cast<std::uint64_t>(b) * POWERS_OF_FIVE[j];
    std::uint64_t q = 0;
    if (decimals >= j) {
        const std::uint64_t scale = POWERS_OF_TEN[decimals - j];
        // Compared before multiplying, so the product can neither overflow nor pass 15 digits.
        // 12.5 with two decimals has j = 1 and whole = 125; the scale is 10 and q = 1250, shown as
        // 12.50.
        if (whole >= SIGNIFICANT_LIMIT / scale)
            return -1;
        q = whole * scale;
    } else {
        const std::uint64_t p = POWERS_OF_TEN[j - decimals];
        q = whole / p;
        if (q >= SIGNIFICANT_LIMIT)
            return -1;
        // The remainder is exact, so a half is a true half: 0.125 with two decimals gives 125 / 10
        // = 12 with 5 left over, which rounds up to 0.13.
        if (whole % p >= p / 2)
            ++q;
    }
    if (q == 0 && (type == FORM_GZ || type == FORM_NZ)) {
        std::memset(out, ' ', static_cast<std::size_t>(width));
        return width;
    }
    // The sign is decided after rounding, so -0.125 without decimals shows as 0 and not as -0.
    const bool minus = negative && q != 0;
    char text[48];
    const int end = static_cast<int>(sizeof text);
    int pos = end;
    std::uint64_t rest = q;
    // Writes the full number of decimals even when the digits run out, so q = 5 with two decimals
    // still gives 05 after the separator.
    for (int i = 0; i < decimals; ++i, rest /= 10)
        text[--pos] = static_cast<char>('0' + rest % 10);
    if (decimals > 0)
        text[--pos] = s.decimalSeparator;
    if (rest > 0) {
        for (; rest; rest /= 10)
            text[--pos] = static_cast<char>('0' + rest % 10);
    } else {
        // A lone "0" before the separator when there is room for it; a
        // value without decimals always shows it.
        const int need = (end - pos) + (minus ? 1 : 0);
        // 0.5 with two decimals shows as 0.50 in four bytes and as .50 in three. A negative value
        // goes without the zero and shows as -.50 whatever the width.
        if (decimals == 0 || (!minus && need < width))
            text[--pos] = '0';
    }
    if (minus)
        text[--pos] = '-';
    const int length = end - pos;
    if (length > width)
        return overflow(out, width, s.overflowFill);
    std::memset(out, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(out + (width - length), text + pos, static_cast<std::size_t>(length));
    return width;
}

// Decimal text of types 14-18 and 32, right-justified in width bytes.
int writeDecimalText(int type, char* out, double value, int decimals, int width,
                     const NumberSettings& s)
{
    if (width <= 0 || width > MAX_NUMERIC_FIELD)
        return 0;
    // The attempts run from cheapest to most general: whole numbers, then eighths, then decimal
    // digits. A negative result means that the attempt does not apply and the next one must run.
    if (const int n = wholeNumberToText(type, out, value, decimals, width, s.decimalSeparator); n >= 0)
        return n;
    if (!std::isfinite(value))
        return overflow(out, width, s.overflowFill);
    // These forms take their number of decimals from the value and from roundDecimals, not from
    // the decimals argument, so writeEighthsFixed cannot serve them.
    bool freeDecimals = type == FORM_GF || type == FORM_FIXED || (type == FORM_N && decimals < 0);
    if (!freeDecimals) {
        const int n = writeEighthsFixed(type, out, value, decimals < 0 ? 0 : decimals, width, s);
        if (n >= 0)
            return n;
    }
    Digits g = toDigits(value);
    bool exponentForm = false;
    int shownDecimals = 0;
    if (!freeDecimals) {
        if (decimals < 0)
            decimals = 0;
        // The integer digits plus the decimals is the number of digits to keep: 123.456 with two
        // decimals has point 3, keeps 5 digits and becomes 123.46.
        roundAt(g, g.point + decimals);
        shownDecimals = decimals;
    } else {
        roundAt(g, MAX_SIGNIFICANT);
        if (!g.zero()) {
            int integerDigits = g.point > 0 ? g.point : 0;
            int rd = s.roundDecimals < 0 ? 0 : s.roundDecimals;
            // Apart from FORM_FIXED, the plain form needs at most 10 integer digits and a value
            // not smaller than the last shown decimal. With roundDecimals 2, 0.004 lies below 0.01
            // and is shown as 4E-3 instead of being rounded away to zero.
            if (type == FORM_FIXED ||
                (integerDigits <= 10 && std::fabs(value) >= std::pow(10.0, -rd))) {
                roundAt(g, g.point + rd);
                // roundAt has dropped the trailing zeros, so just the decimals that carry
                // something are counted: 12.50 leaves 125 with point 2, hence one decimal. For
                // 1200 the difference is 2 - 4, which becomes 0.
                shownDecimals = g.count - g.point;
                if (shownDecimals < 0)
                    shownDecimals = 0;
            } else {
                exponentForm = true;
                shownDecimals = g.count - 1;
            }
        }
    }
    // Tested after rounding, so a small value that rounds to nothing is treated as zero: blank for
    // the two forms named here, and without a minus sign for the others.
    if (g.zero()) {
        if (type == FORM_GZ || type == FORM_NZ) {
            std::memset(out, ' ', static_cast<std::size_t>(width));
            return width;
        }
        g.negative = false;
    }

    // Refuse what cannot fit before composing (a fixed 1e300 has 301 digits).
    int least = (exponentForm ? 1 : (g.point > 0 ? g.point : 0)) +
                (shownDecimals > 0 ? shownDecimals + 1 : 0) + (g.negative ? 1 : 0);
    if (least > width)
        return overflow(out, width, s.overflowFill);

    // The text is composed from its right end, as in writeEighthsFixed. The test above has limited
    // the digits, separator and sign to width, so this buffer also has room for the exponent and a
    // lone zero.
    char text[2 * MAX_NUMERIC_FIELD + 32];
    int end = static_cast<int>(sizeof text);
    int pos = end;
    if (exponentForm) {
        int e = g.point - 1;
        char expText[16];
        int n = std::snprintf(expText, sizeof expText, e >= 0 ? "E+%d" : "E-%d", e >= 0 ? e : -e);
        pos -= n;
        std::memcpy(text + pos, expText, static_cast<std::size_t>(n));
        for (int i = shownDecimals; i >= 1; --i)
            text[--pos] = g.at(i);
        if (shownDecimals > 0)
            text[--pos] = s.decimalSeparator;
        text[--pos] = g.at(0);
    } else {
        // Digits::at supplies the zeros between separator and number: 0.05 has point -1, so the
        // first decimal reads index -1 as '0' and the second reads index 0 as '5'.
        for (int i = shownDecimals - 1; i >= 0; --i)
            text[--pos] = g.at(g.point + i);
        if (shownDecimals > 0)
            text[--pos] = s.decimalSeparator;
        for (int i = g.point - 1; i >= 0; --i)
            text[--pos] = g.at(i);
        bool integerDigits = g.point > 0 && !g.zero();
        if (!integerDigits) {
            // A lone "0" before the separator when there is room for it; a
            // value without decimals always shows it.
            int need = (end - pos) + (g.negative ? 1 : 0);
            if (shownDecimals == 0 || (!g.negative && need < width))
                text[--pos] = '0';
        }
    }
    if (g.negative)
        text[--pos] = '-';
    int length = end - pos;
    // The earlier test did not count the exponent's characters, so the finished length has to be
    // checked again.
    if (length > width)
        return overflow(out, width, s.overflowFill);
    std::memset(out, ' ', static_cast<std::size_t>(width - length));
    std::memcpy(out + (width - length), text + pos, static_cast<std::size_t>(length));
    return width;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text in (types 6 and 14-18). Returns the length, 0 or -position.
int readDecimalText(const char* f, int length, double* result, int decimals, bool picField,
                    std::string_view picture, const NumberSettings& s)
{
    // At most 40 digits are kept. An integer digit beyond that is counted in dropped so that the
    // scale stays right, while a further decimal can simply be left out.
    constexpr int KEEP = 40;
    char mantissa[KEEP + 1];
    int kept = 0;
    int dropped = 0;           // integer digits not kept (scale)
    int integerDigits = 0;     // significant integer digits
    int fractionDigits = 0;    // kept decimal digits
    bool anyDigit = false;
    bool separator = false;
    int sign = 0;
    bool signAfterDigits = false;
    bool inExponent = false;
    bool exponentSign = false;
    bool exponentNegative = false;
    int exponentDigits = 0;
    long exponent = 0;
    bool endsInExponentDigit = false;
    bool pictureNegative = false;
    // Whichever of '.' and ',' is not the decimal separator is taken for a grouping mark and
    // skipped, so 1,234.5 reads as 1234.5 when '.' is the separator.
    char other = s.decimalSeparator == '.' ? ',' : '.';

    if (!picField)
        if (const int n = plainTextToNumber(f, length, result, decimals, s.decimalRequired); n >= 0)
            return n;

    int plen = static_cast<int>(picture.size());
    bool crdb = false;
    // A picture that ends in a credit or debit mark shows the mark just for a negative value; a
    // positive one has blanks or stars there. The walk below therefore takes any other non-digit
    // character it skips in the last two positions as a minus.
    if (picField && plen >= 2) {
        char a = picture[plen - 2], b = picture[plen - 1];
        crdb = (a == 'C' || a == 'c' || a == 'D' || a == 'd') &&
               (b == 'R' || b == 'r' || b == 'B' || b == 'b');
    }

    for (int i = 0; i < length; ++i) {
        char c = f[i];
        // Blanks are skipped wherever they stand, also between digits.
        if (c == ' ')
            continue;
        int position = i + 1;
        if (c == s.decimalSeparator) {
            if (separator || inExponent)
                return -position;
            separator = true;
            endsInExponentDigit = false;
        } else if (c == other) {
            continue;
        } else if (c == '+' || c == '-') {
            // placePicture writes a 'D' of the picture as '-', so a dash at that position is
            // decoration and not a sign.
            if (picField && c == '-' && i < plen && (picture[i] == 'D' || picture[i] == 'd'))
                continue;
            // The first sign after the E and before its digits belongs to the exponent; elsewhere
            // a sign belongs to the number.
            if (inExponent && exponentDigits == 0 && !exponentSign) {
                exponentSign = true;
                exponentNegative = c == '-';
                continue;
            }
            if (sign != 0)
                return -position;
            sign = c == '-' ? -1 : 1;
            // A sign may lead or follow the digits, but no digit may come after a following one:
            // 12- reads as -12, while 12-3 fails at the 3 and returns -4.
            signAfterDigits = anyDigit;
            endsInExponentDigit = false;
        } else if (c == 'E' || c == 'e') {
            if (!anyDigit || inExponent)
                return -position;
            inExponent = true;
            endsInExponentDigit = false;
        } else if (isDigit(c)) {
            if (sign != 0 && signAfterDigits)
                return -position;
            if (inExponent) {
                // Stops adding digits once the exponent is large enough to be refused anyway, so
                // that a long run of them cannot overflow.
                if (exponent < 100000)
                    exponent = exponent * 10 + (c - '0');
                ++exponentDigits;
                endsInExponentDigit = true;
                continue;
            }
            anyDigit = true;
            if (!separator) {
                // Leading zeros are neither kept nor counted as integer digits. Zeros after the
                // separator are kept, because they set the scale: 0.05 keeps the digits 05 and
                // counts two decimals.
                if (kept == 0 && c == '0')
                    continue;
                if (kept < KEEP)
                    mantissa[kept++] = c;
                else
                    ++dropped;
                ++integerDigits;
            } else if (kept < KEEP) {
                mantissa[kept++] = c;
                ++fractionDigits;
            }
        } else if (picField) {
            // Edit characters of a picture are skipped; a negative amount
            // shows as CR/DB at the end or in parentheses.
            if (c == '(' || c == ')')
                pictureNegative = true;
            else if (crdb && i >= plen - 2 && i < plen && c != '*')
                pictureNegative = true;
        } else {
            return -position;
        }
    }
    if (inExponent) {
        if (!endsInExponentDigit)
            return 0;
        // Integer digits after the first raise the magnitude as the exponent does: 123E306 stands
        // for 1.23E308, and 306 + 2 is over the limit of 307.
        long beyondFirst = integerDigits > 1 ? integerDigits - 1 : 0;
        if (exponent + beyondFirst > MAX_EXPONENT_SCALE)
            return 0;
    }
    long scale = dropped - fractionDigits;
    if (inExponent)
        scale += exponentNegative ? -exponent : exponent;
    // Text without a separator has implied decimals unless the settings demand a written one: 1234
    // with decimals 2 reads as 12.34.
    if (!separator && !s.decimalRequired && decimals > 0)
        scale -= decimals;
    double value = 0.0;
    // A field without a significant digit, a blank one included, leaves the value at 0 and is
    // accepted with its full length.
    if (kept > 0) {
        value = decimalValue(mantissa, kept, scale);
        if (!std::isfinite(value))
            return 0;
    }
    if (sign < 0 || pictureNegative)
        value = -value;
    if (value == 0.0)
        value = 0.0;   // no negative zero
    *result = value;
    return length;
}

// Packed decimal.
int writePacked(char* out, double value, int decimals, int length)
{
    if (length < 1 || length > MAX_NUMERIC_FIELD || !std::isfinite(value))
        return 0;
    Digits g = toDigits(value);
    roundAt(g, g.point + decimals);
    int digits = g.zero() ? 0 : g.point + decimals;
    // Two digits fit in a byte, less the half byte that holds the sign. 123.45 with two decimals
    // fills three bytes exactly, as 12 34 5F.
    int capacity = 2 * length - 1;
    if (digits > capacity)
        return 0;
    // The bytes must start as zero because the digits and the sign are combined into them with OR;
    // the same zeros pad a short number on the left.
    std::memset(out, 0, static_cast<std::size_t>(length));
    // Nibble k counts from the left over the capacity digits; the sign follows.
    for (int j = 0; j < digits; ++j) {
        int nibble = capacity - digits + j;
        int v = g.at(j) - '0';
        unsigned char& b = reinterpret_cast<unsigned char&>(out[nibble / 2]);
        b = static_cast<unsigned char>(nibble % 2 == 0 ? (b | (v << 4)) : (b | v));
    }
    unsigned char& last = reinterpret_cast<unsigned char&>(out[length - 1]);
    // The low half of the last byte is D for a negative number and F otherwise. A value that
    // rounded to zero gets F even when it came in negative.
    last = static_cast<unsigned char>(last | ((g.negative && !g.zero()) ? 0x0D : 0x0F));
    return length;
}

int readPacked(const char* f, double* result, int decimals, int length, const NumberSettings& s)
{
    if (length < 1)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(f);
    int first = 0;
    // Leading zero bytes hold no digits and are passed over. A field made up of them entirely has
    // no sign and is refused with 0.
    while (first < length && b[first] == 0)
        ++first;
    if (first == length)
        return 0;
    if (length > MAX_NUMERIC_FIELD)
        return 0;
    char digits[2 * MAX_NUMERIC_FIELD + 24];
    int n = 0;
    for (int i = first; i < length; ++i) {
        int hi = b[i] >> 4, lo = b[i] & 0x0F;
        if (hi > 9)
            return -(i + 1);
        if (n > 0 || hi != 0)
            digits[n++] = static_cast<char>('0' + hi);
        // The low half of the last byte is the sign, so it must not go through the digit test
        // below.
        if (i == length - 1)
            break;
        if (lo > 9)
            return -(i + 1);
        if (n > 0 || lo != 0)
            digits[n++] = static_cast<char>('0' + lo);
    }
    int signNibble = b[length - 1] & 0x0F;
    bool negative;
    // D is negative, C and F are positive. A zero half byte counts as negative outside s36Mode; in
    // that mode, like any other sign value, it makes the last byte the error position. 12 34 5D
    // with two decimals reads as -123.45.
    if (signNibble == 0x0D)
        negative = true;
    else if (signNibble == 0x0C || signNibble == 0x0F)
        negative = false;
    else if (signNibble == 0 && !s.s36Mode)
        negative = true;
    else
        return -length;
    double value = 0.0;
    if (n > 0) {
        value = decimalValue(digits, n, -(decimals > 0 ? decimals : 0));
        if (!std::isfinite(value))
            value = 0.0;
    }
    *result = negative && value != 0.0 ? -value : value;
    return length;
}

// Zoned decimal.
int writeZoned(char* out, double value, int decimals, int length)
{
    if (length < 1 || length > MAX_NUMERIC_FIELD || !std::isfinite(value))
        return 0;
    Digits g = toDigits(value);
    roundAt(g, g.point + decimals);
    int digits = g.zero() ? 0 : g.point + decimals;
    // The sign shares a byte with the last digit, so the digits may use the whole length.
    if (digits > length)
        return 0;
    std::memset(out, '0', static_cast<std::size_t>(length));
    for (int j = 0; j < digits; ++j)
        out[length - digits + j] = g.at(j);
    if (g.negative && !g.zero()) {
        int last = out[length - 1] - '0';
        // The last digit of a negative number becomes a letter: 0 turns into '}' and 1 to 9 into
        // 'J' to 'R', so -123 in four bytes is 012L.
        out[length - 1] = last == 0 ? '}' : static_cast<char>('J' + last - 1);
    }
    return length;
}

int readZoned(const char* f, double* result, int decimals, int length)
{
    if (length < 1 || length > MAX_NUMERIC_FIELD)
        return 0;
    char digits[MAX_NUMERIC_FIELD + 24];
    int n = 0;
    bool nonZero = false;
    bool negative = false;
    for (int i = 0; i < length && i < MAX_NUMERIC_FIELD; ++i) {
        char c = f[i];
        int v;
        // A blank stands for zero up to the first nonzero digit and is an error after it, so a
        // wholly blank field reads as 0.
        if (c == ' ' && !nonZero) {
            v = 0;
        } else if (isDigit(c)) {
            // The last byte may carry a sign in its letter: '{' and 'A' to 'I' are 0 to 9
            // positive, '}' and 'J' to 'R' are 0 to 9 negative. 12L therefore reads as -123; the
            // same characters earlier in the field are errors.
            v = c - '0';
        } else if (i == length - 1 && c == '{') {
            v = 0;
        } else if (i == length - 1 && c >= 'A' && c <= 'I') {
            v = c - 'A' + 1;
        } else if (i == length - 1 && c == '}') {
            v = 0;
            negative = true;
        } else if (i == length - 1 && c >= 'J' && c <= 'R') {
            v = c - 'J' + 1;
            negative = true;
        } else {
            return -(i + 1);
        }
        if (v != 0)
            nonZero = true;
        if (n > 0 || v != 0)
            digits[n++] = static_cast<char>('0' + v);
    }
    double value = 0.0;
    if (n > 0) {
        value = decimalValue(digits, n, -(decimals > 0 ? decimals : 0));
        if (!std::isfinite(value))
            value = 0.0;
    }
    *result = negative && value != 0.0 ? -value : value;
    return length;
}

// The L and H variants fix their byte order whatever the caller asks for; the other types follow
// byteOrder, where BYTE_ORDER_NATIVE puts the least significant byte first.
bool mostSignificantFirst(int type, int byteOrder)
{
    if (type == FORM_BL || type == FORM_DL)
        return false;
    if (type == FORM_BH || type == FORM_DH)
        return true;
    return byteOrder != BYTE_ORDER_NATIVE;
}

double scaleByDecimals(double value, int decimals)
{
    // Scales in steps of at most nine places because the table ends there: 12 decimals multiply by
    // 1e9 and then by 1e3. Negative decimals leave the value as it is.
    while (decimals > 9) {
        value *= 1e9;
        decimals -= 9;
    }
    static constexpr double SMALL[10] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    return value * SMALL[decimals < 0 ? 0 : decimals];
}

void storeInteger(char* out, std::int64_t v, int length, bool msbFirst)
{
    // Works on the low 32 bits of the two's complement value, so length must stay within 4, which
    // writeBinary ensures. -2 in two bytes, most significant first, is FF FE.
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < length; ++i) {
        auto byte = static_cast<char>((u >> (8 * i)) & 0xFF);
        out[msbFirst ? length - 1 - i : i] = byte;
    }
}

std::int64_t loadInteger(const char* f, int length, bool msbFirst)
{
    std::uint32_t u = 0;
    for (int i = 0; i < length; ++i) {
        auto byte = static_cast<unsigned char>(f[msbFirst ? length - 1 - i : i]);
        u |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    std::int64_t v = u;
    // Restores the sign of a shorter integer: in two bytes half is 32768, so FF FE loads as 65534
    // and becomes 65534 - 65536 = -2.
    std::int64_t half = std::int64_t{1} << (8 * length - 1);
    if (v >= half)
        v -= half * 2;
    return v;
}

int writeBinary(int type, char* out, double value, int decimals, int length, int byteOrder)
{
    if (length < 1 || length > 4 || !std::isfinite(value))
        return 0;
    double scaled = scaleByDecimals(value, decimals);
    double rounded = std::round(scaled);   // half away from zero
    double limit = std::ldexp(1.0, 8 * length - 1);
    // The upper bound is tested after rounding, since rounding may reach it: 32767.5 becomes
    // 32768, which two bytes cannot hold. The test also stops an infinity that arose from scaling.
    if (!(scaled > -limit) || !(rounded < limit))
        return 0;
    storeInteger(out, static_cast<std::int64_t>(rounded), length, mostSignificantFirst(type, byteOrder));
    return length;
}

int readBinary(int type, const char* f, double* result, int decimals, int length, int byteOrder)
{
    if (length < 1 || length > 4)
        return 0;
    std::int64_t v = loadInteger(f, length, mostSignificantFirst(type, byteOrder));
    double value = static_cast<double>(v);
    int d = decimals < 0 ? 0 : decimals;
    while (d > 9) {
        value /= 1e9;
        d -= 9;
    }
    static constexpr double SMALL[10] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    *result = value / SMALL[d];
    return length;
}

const DateSettings& dateSettingsOf(const NumberSettings& s)
{
    // One constant default lives as long as the program, so the returned reference stays valid
    // when the settings bring no dates of their own.
    static const DateSettings DEFAULTS;
    return s.dates != nullptr ? *s.dates : DEFAULTS;
}

std::string_view defaultPictureOf(const NumberSettings& s)
{
    return s.defaultDatePicture != nullptr ? s.defaultDatePicture : INITIAL_DATE_PICTURE;
}

int writeDateBinary(int type, char* out, double value, int length, const NumberSettings& s,
                    int byteOrder)
{
    if (!std::isfinite(value))
        return 0;
    DayNumber day = 0.0;
    // The value is a date written as a number in the order of the default picture. One that is not
    // a valid date is stored as day 0 instead of failing the write.
    if (numberDateToDays(dateSettingsOf(s), defaultPictureOf(s), std::round(value), &day) != 0)
        day = 0.0;
    // The same range check as B: a day that does not fit is refused, never wrapped.
    return writeBinary(type, out, std::floor(day), 0, length, byteOrder);
}

int readDateBinary(int type, const char* f, double* result, int length, const NumberSettings& s,
                   int byteOrder)
{
    double day = 0.0;
    int n = readBinary(type, f, &day, 0, length, byteOrder);
    if (n <= 0)
        return n;
    double packed = 0.0;
    int err = daysToNumberDate(dateSettingsOf(s), defaultPictureOf(s), day, &packed);
    // Error 945 refuses the field; any other conversion error gives 0 as the date and still counts
    // the field as read.
    if (err == 945)
        return 0;
    *result = err == 0 ? packed : 0.0;
    return n;
}

int writeFloat(int type, char* out, double value, int length, const NumberSettings& s,
               int byteOrder)
{
    if (!std::isfinite(value) || length < formFieldSize(type, length, s))
        return 0;
    bool msbFirst = byteOrder != BYTE_ORDER_NATIVE;
    unsigned char bytes[8];
    int size;
    if (type == FORM_S) {
        float f = static_cast<float>(value);
        // A finite double can be too large for a float; the narrowing then gives infinity, which
        // is refused.
        if (!std::isfinite(f))
            return 0;
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(u >> (8 * i));
        size = 4;
    } else {
        std::uint64_t u;
        std::memcpy(&u, &value, 8);
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(u >> (8 * i));
        size = 8;
    }
    // bytes holds the value least significant first, taken out by shifts whatever the machine's
    // own order, and is reversed here when the other order is wanted.
    for (int i = 0; i < size; ++i)
        out[msbFirst ? size - 1 - i : i] = static_cast<char>(bytes[i]);
    // These two formats are one byte longer than the number they hold. The extra byte is written
    // as zero, and readFloat skips it without looking at its value.
    if (type == FORM_L || (type == FORM_S && s.s36Mode)) {
        out[size] = 0;
        return size + 1;
    }
    return size;
}

int readFloat(int type, const char* f, double* result, int length, const NumberSettings& s,
              int byteOrder)
{
    if (length < formFieldSize(type, length, s))
        return 0;
    bool msbFirst = byteOrder != BYTE_ORDER_NATIVE;
    int size = type == FORM_S ? 4 : 8;
    std::uint64_t u = 0;
    for (int i = 0; i < size; ++i)
        u |= static_cast<std::uint64_t>(static_cast<unsigned char>(f[msbFirst ? size - 1 - i : i]))
             << (8 * i);
    double value;
    if (type == FORM_S) {
        auto u32 = static_cast<std::uint32_t>(u);
        float fl;
        std::memcpy(&fl, &u32, 4);
        value = fl;
    } else {
        std::memcpy(&value, &u, 8);
    }
    // Bit patterns that are infinite or not a number are refused, so such a value never leaves
    // here as a result.
    if (!std::isfinite(value))
        return 0;
    *result = value;
    if (type == FORM_L || (type == FORM_S && s.s36Mode))
        return size + 1;
    return size;
}

int writeDateText(char* out, double value, int length, std::string_view picture,
                  const NumberSettings& s)
{
    if (length < 1)
        return 0;
    if (!std::isfinite(value))
        return overflow(out, length, s.overflowFill);
    char text[DATE_TEXT_BUFFER];
    DateFormatTarget target;
    target.cursor = text;
    target.end = text + sizeof text;
    formatDateString(dateSettingsOf(s), target, std::floor(value), picture);
    int n = static_cast<int>(target.cursor - text);
    // A date longer than the field is cut at the right. The return value is the length before the
    // blank padding, not the field length.
    if (n > length)
        n = length;
    std::memcpy(out, text, static_cast<std::size_t>(n));
    std::memset(out + n, ' ', static_cast<std::size_t>(length - n));
    return n;
}

int readDateText(const char* f, double* result, int length, std::string_view picture,
                 const NumberSettings& s)
{
    DayNumber day = 0.0;
    // Text that does not fit the picture gives day 0 and still counts as read, so the caller gets
    // the length and no error.
    if (textDateToDays(dateSettingsOf(s), picture, std::string_view(f, static_cast<std::size_t>(length)),
                       &day) != 0)
        day = 0.0;
    *result = day;
    return length;
}

bool isPictureDigit(char c) { return c == '#' || c == 'Z' || c == 'z' || c == '*'; }

// Why a value does not fit a picture: it has more digits than positions, a minus with no place to
// go, or an exponent wider than its carets. numberToPicture can cure the first two by giving up a
// thousands separator, but not the last.
enum class Overflow { None, Digits, Sign, Exponent };

struct Placement {
    Overflow overflow = Overflow::None;
    int leftmostComma = -1;   // output index of the leftmost thousands separator
};

// One pass of the picture walk, right to left.
Placement placePicture(const char* pic, int L, char* out, double value, const NumberSettings& s)
{
    Placement r;
    PictureShape shape = pictureShape(std::string_view(pic, static_cast<std::size_t>(L)));
    Digits g = toDigits(value);
    int exponentValue = 0;
    int digitCount = 0;
    // With carets the value is scaled to fill the picture's digit positions and the exponent takes
    // up the difference. For 1234 in #.##^^^^, three digits are kept as 123, the point drops from
    // 4 to 1 and the exponent is 3: 1.23E+03.
    if (shape.exponentCarets > 0) {
        roundAt(g, shape.integerDigits + shape.decimals);
        if (!g.zero()) {
            exponentValue = g.point - shape.integerDigits;
            g.point = shape.integerDigits;
        }
    } else {
        roundAt(g, g.point + shape.decimals);
    }
    if (!g.zero())
        digitCount = g.point + shape.decimals;
    bool zero = g.zero() || digitCount <= 0;
    bool negative = g.negative && !zero;
    if (zero)
        digitCount = 0;
    // Counts from the right because the picture is walked that way. 12.5 with two decimals has
    // digitCount 4, so k = 0 reads index 3, past the stored digits, and gets '0'.
    auto digit = [&](int k) { return g.at(digitCount - 1 - k); };   // k-th digit from the right

    bool signPlaced = false;
    int end = L;
    if (L >= 2) {
        char a = pic[L - 2], b = pic[L - 1];
        if ((a == 'C' || a == 'c' || a == 'D' || a == 'd') &&
            (b == 'R' || b == 'r' || b == 'B' || b == 'b')) {
            // The two letters appear for a negative value only. Otherwise their place is blank, or
            // starred when one of the first two picture characters is a star, and the walk stays
            // to the left of it either way.
            if (negative) {
                out[L - 2] = a;
                out[L - 1] = b;
                signPlaced = true;
            } else {
                char f = (pic[0] == '*' || pic[1] == '*') ? '*' : ' ';
                out[L - 2] = out[L - 1] = f;
            }
            end = L - 2;
        }
    }

    if (zero) {
        // Zero blanks the whole field unless a '#' or '*' is met between the right end and the
        // last '.'. ZZZ.ZZ turns blank, while ZZZ.## shows the zero as .00.
        bool blank = true;
        for (int i = L - 1; i >= 0; --i) {
            if (pic[i] == '#' || pic[i] == '*') {
                blank = false;
                break;
            }
            if (pic[i] == '.')
                break;
        }
        if (blank) {
            std::memset(out, ' ', static_cast<std::size_t>(L));
            return r;
        }
    }

    // True while the walk is still to the right of the decimal separator. There an unused position
    // is filled with '0' and not with a blank, so 0.05 keeps its first decimal.
    bool inDecimal = std::memchr(pic, '.', static_cast<std::size_t>(end)) != nullptr;
    int placed = 0;
    bool leading = digitCount == 0;
    bool starFill = false;
    bool currencyWritten = false;
    bool signTaken = false;
    int s36SignAt = -1;
    auto fill = [&]() { return starFill ? '*' : (inDecimal ? '0' : ' '); };
    auto noteComma = [&](int i) { r.leftmostComma = i; };

    for (int i = end - 1; i >= 0; --i) {
        char c = pic[i];
        char left = i > 0 ? pic[i - 1] : '\0';
        if (c == '^') {
            int run = 1;
            while (i - run >= 0 && pic[i - run] == '^')
                ++run;
            if (run < 3 || run > 5) {
                for (int k = 0; k < run; ++k)
                    out[i - k] = '^';
            } else {
                char text[16];
                int e = exponentValue < 0 ? -exponentValue : exponentValue;
                char sign = exponentValue < 0 ? '-' : '+';
                const char* f = run == 3 ? "E%c%d" : run == 4 ? "E%c%02d" : "E%c%03d";
                int n = std::snprintf(text, sizeof text, f, sign, e);
                // Three carets leave one digit for the exponent, four leave two and five leave
                // three; 10^123 in a picture with four carets needs E+123, one character too many.
                if (n > run) {
                    r.overflow = Overflow::Exponent;
                    return r;
                }
                for (int k = 0; k < run; ++k)
                    out[i - run + 1 + k] = k < run - n ? ' ' : text[k - (run - n)];
            }
            // The loop's own step accounts for one caret, so just the others are skipped here.
            i -= run - 1;
            continue;
        }
        if (!leading) {
            bool digitPosition = isPictureDigit(c) || c == '$' || c == '(';
            if (c == '+' || c == '-') {
                // A sign reached before any digit is placed is a trailing sign, unless it is
                // doubled or follows the '.'. Otherwise it is part of a floating run, whose
                // positions can take digits.
                if (placed == 0 && left != c && left != '.') {
                    if (negative) {
                        out[i] = '-';
                        signPlaced = true;
                    } else {
                        out[i] = c == '+' ? '+' : ' ';
                    }
                    continue;
                }
                digitPosition = true;
            }
            if (digitPosition) {
                out[i] = digit(placed++);
                // Once the last significant digit is out, the rest of the picture is leading area,
                // where floating signs, currency and fill characters apply.
                if (placed == digitCount)
                    leading = true;
                continue;
            }
            switch (c) {
            case '.':
                out[i] = s.decimalSeparator;
                inDecimal = false;
                break;
            case ',':
                out[i] = s.thousandsSeparator;
                noteComma(i);
                break;
            case 'B':
            case 'b': out[i] = ' '; break;
            case 'D':
            case 'd': out[i] = '-'; break;
            case ')': out[i] = negative ? ')' : ' '; break;
            default: out[i] = c; break;
            }
            continue;
        }
        // Leading area: everything left of the last placed digit.
        switch (c) {
        // A '#' is the one digit position that forces a zero: 5 in ### gives 005, and in ZZZ two
        // blanks and 5.
        case '#': out[i] = '0'; break;
        case 'Z':
        case 'z':
            // Remembers the rightmost unused integer position; in s36Mode a minus that found no
            // other place is put there.
            if (s36SignAt < 0 && !inDecimal)
                s36SignAt = i;
            out[i] = fill();
            break;
        case '*':
            if (s36SignAt < 0 && !inDecimal)
                s36SignAt = i;
            out[i] = '*';
            // From here to the left the filled positions become stars, as fill() looks at this
            // flag.
            starFill = true;
            break;
        case '$':
            if (s36SignAt < 0 && !inDecimal)
                s36SignAt = i;
            // The symbol goes to the first free '$' left of the digits, and later ones are filled.
            // 5.25 in $$$.## gives a blank and then $5.25.
            if (!inDecimal && !currencyWritten) {
                out[i] = s.currencySymbol;
                currencyWritten = true;
            } else {
                out[i] = fill();
            }
            break;
        case '+':
        case '-':
        case '(':
            // The sign floats in the same way: the first free sign position left of the digits
            // takes it, so -5.25 in ---.## gives a blank and then -5.25.
            if (!zero && !signTaken && !inDecimal) {
                signTaken = true;
                if (negative) {
                    out[i] = c == '(' ? '(' : '-';
                    signPlaced = true;
                } else {
                    out[i] = c == '+' ? '+' : ' ';
                }
            } else {
                out[i] = fill();
            }
            break;
        case ',':
            // A separator in the leading area stays only when a '#' to its left will show a digit.
            // Beside a '$' it takes the currency symbol if that is still due, and beside a star it
            // becomes a star.
            if (left == '#') {
                out[i] = s.thousandsSeparator;
                noteComma(i);
            } else if (left == '$' && !currencyWritten) {
                out[i] = s.currencySymbol;
                currencyWritten = true;
            } else if (left == '*') {
                out[i] = '*';
            } else {
                out[i] = fill();
            }
            break;
        case 'B':
        case 'b':
        case ')': out[i] = left == '#' ? ' ' : fill(); break;
        case 'D':
        case 'd': out[i] = left == '#' ? '-' : fill(); break;
        case '.':
            out[i] = s.decimalSeparator;
            inDecimal = false;
            break;
        default: out[i] = left == '#' ? c : fill(); break;
        }
    }
    // The picture ended before the digits did. leftmostComma is set by now, so the caller can gain
    // a position from it.
    if (placed < digitCount) {
        r.overflow = Overflow::Digits;
        return r;
    }
    // In s36Mode a picture that starts with '#' has its first character overwritten by the minus;
    // otherwise the remembered position takes it. Without either the value does not fit.
    if (negative && !signPlaced) {
        if (s.s36Mode && pic[0] == '#') {
            out[0] = '-';
        } else if (s.s36Mode && s36SignAt >= 0) {
            out[s36SignAt] = '-';
        } else {
            r.overflow = Overflow::Sign;
        }
    }
    return r;
}

} // namespace

int formFieldSize(int type, int length, const NumberSettings& s)
{
    // Float forms have fixed sizes whatever length says, including the extra byte of FORM_L and of
    // FORM_S in s36Mode; writeFloat and readFloat refuse a shorter field.
    switch (type) {
    case FORM_L: return 9;
    case FORM_D: return 8;
    case FORM_S: return s.s36Mode ? 5 : 4;
    default: return length;
    }
}

PictureShape pictureShape(std::string_view pic)
{
    PictureShape shape;
    int L = static_cast<int>(pic.size());
    for (int i = 0; i < L;) {
        if (pic[static_cast<std::size_t>(i)] == '^') {
            int run = 0;
            while (i + run < L && pic[static_cast<std::size_t>(i + run)] == '^')
                ++run;
            // Only a run of three to five carets is an exponent, and the last such run decides.
            // placePicture prints other runs as plain carets.
            if (run >= 3 && run <= 5)
                shape.exponentCarets = run;
            i += run;
        } else {
            ++i;
        }
    }
    std::size_t dot = pic.rfind('.');
    for (int i = 0; i < L; ++i) {
        char c = pic[static_cast<std::size_t>(i)];
        // Floating '$', sign and parenthesis positions are not counted, although placePicture may
        // put digits there: $$$.## counts no integer digits and two decimals.
        if (!isPictureDigit(c))
            continue;
        if (dot != std::string_view::npos && static_cast<std::size_t>(i) > dot)
            ++shape.decimals;
        else
            ++shape.integerDigits;
    }
    return shape;
}

int numberToPicture(char* out, double value, int /*decimals*/, std::string_view picture,
                    const NumberSettings& s)
{
    int L = static_cast<int>(picture.size());
    if (L < 1 || L > MAX_NUMERIC_FIELD)
        return 0;
    char pic[MAX_NUMERIC_FIELD];
    std::memcpy(pic, picture.data(), static_cast<std::size_t>(L));
    if (std::isfinite(value)) {
        // Retries with one thousands separator fewer until the value fits. The loop ends because a
        // retry takes a separator out of pic, and without one it gives up.
        for (;;) {
            Placement r = placePicture(pic, L, out, value, s);
            if (r.overflow == Overflow::None)
                return L;
            if (s.overflowFill == 0)
                return 0;
            if (r.overflow == Overflow::Exponent || r.leftmostComma < 0)
                break;
            // The leftmost thousands separator gives way to one more digit.
            int c = r.leftmostComma;
            // Shifts what stands left of the separator over it and puts a '#' in front, so the
            // length stays the same. 12345 does not fit #,###; the picture becomes ##### and the
            // value shows without a separator.
            std::memmove(pic + 1, pic, static_cast<std::size_t>(c));
            pic[0] = '#';
        }
    } else if (s.overflowFill == 0) {
        return 0;
    }
    overflow(out, L, s.overflowFill);
    // The trailing sign positions stay blank.
    const char* p = picture.data();
    // Looks at the caller's picture and not at pic, which the retries may have changed.
    if (L >= 2 && (p[L - 2] == 'C' || p[L - 2] == 'c' || p[L - 2] == 'D' || p[L - 2] == 'd') &&
        (p[L - 1] == 'R' || p[L - 1] == 'r' || p[L - 1] == 'B' || p[L - 1] == 'b')) {
        out[L - 2] = out[L - 1] = ' ';
    } else if (p[L - 1] == ')' ||
               ((p[L - 1] == '+' || p[L - 1] == '-') &&
                !(L >= 2 && (p[L - 2] == p[L - 1] || p[L - 2] == '.')))) {
        out[L - 1] = ' ';
    }
    return L;
}

int numberToField(int type, char* out, double value, int decimals, int length,
                  std::string_view picture, const NumberSettings& s, int byteOrder)
{
    switch (type) {
    case FORM_PIC: return numberToPicture(out, value, decimals, picture, s);
    case FORM_GF:
    case FORM_GZ:
    // The decimal forms get decimals unchanged, as a negative count means free decimals for
    // FORM_N. The packed and zoned writers have no such meaning and get 0.
    case FORM_NZ:
    case FORM_N:
    case FORM_G:
    case FORM_FIXED: return writeDecimalText(type, out, value, decimals, length, s);
    case FORM_PD: return writePacked(out, value, decimals < 0 ? 0 : decimals, length);
    case FORM_ZD: return writeZoned(out, value, decimals < 0 ? 0 : decimals, length);
    case FORM_B:
    case FORM_BL:
    case FORM_BH: return writeBinary(type, out, value, decimals, length, byteOrder);
    case FORM_L:
    case FORM_D:
    case FORM_S: return writeFloat(type, out, value, length, s, byteOrder);
    case FORM_DT:
    case FORM_DH:
    case FORM_DL: return writeDateBinary(type, out, value, length, s, byteOrder);
    case FORM_DATE: return writeDateText(out, value, length, picture, s);
    default: return 0;
    }
}

int fieldToNumber(int type, const char* field, double* result, int decimals, int length,
                  std::string_view picture, const NumberSettings& s, int byteOrder)
{
    switch (type) {
    case FORM_PIC: {
        // The decimals shown in a picture outrank the argument, which counts only when the picture
        // is empty.
        int d = picture.empty() ? decimals : pictureShape(picture).decimals;
        return readDecimalText(field, length, result, d, true, picture, s);
    }
    case FORM_GF:
    case FORM_GZ:
    case FORM_NZ:
    case FORM_N:
    case FORM_G:
    case FORM_FIXED:
        if (length < 0)
            return 0;
        // FORM_GF passes 0, so text without a separator is read as a whole number and no decimals
        // are implied.
        return readDecimalText(field, length, result, type == FORM_GF ? 0 : decimals, false, {}, s);
    case FORM_PD: return readPacked(field, result, decimals, length, s);
    case FORM_ZD: return readZoned(field, result, decimals, length);
    case FORM_B:
    case FORM_BL:
    case FORM_BH: return readBinary(type, field, result, decimals, length, byteOrder);
    case FORM_L:
    case FORM_D:
    case FORM_S: return readFloat(type, field, result, length, s, byteOrder);
    case FORM_DT:
    case FORM_DH:
    case FORM_DL: return readDateBinary(type, field, result, length, s, byteOrder);
    case FORM_DATE: return readDateText(field, result, length, picture, s);
    default: return 0;
    }
}

int justifyIntoField(int type, char* out, int width, std::string_view text, bool soflowIgnored)
{
    if (width < 1)
        width = 1;
    std::size_t first = 0, last = text.size();
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    int n = static_cast<int>(last - first);
    if (n > width) {
        // Returns before out is touched, so a text that is too long leaves the field as it was.
        // With soflowIgnored the text loses its right end instead.
        if (!soflowIgnored)
            return ERR_STRING_OVERFLOW_58;
        n = width;
    }
    std::memset(out, ' ', static_cast<std::size_t>(width));
    int at = 0;
    // An odd remainder goes to the right: 3 characters centred in 8 get two blanks before and
    // three after. Types other than the centred and right-justified ones start at the left edge.
    if (type == FORM_CC)
        at = (width - n) / 2;
    else if (type == FORM_CR)
        at = width - n;
    std::memcpy(out + at, text.data() + first, static_cast<std::size_t>(n));
    return 0;
}

namespace {
// The common whole number below 10^10 (fewer digits than the ten free
// format shows before it takes the exponent form): its digits, and a minus
// sign; -1 for any other value.
int formatSmallWholeNumber(double value, char* out)
{
    const double a = std::fabs(value);
    // Written as a negated comparison so that a value that is not a number is turned away too,
    // before the cast to an integer.
    if (!(a < 1e10))
        return -1;
    auto u = static_cast<std::uint64_t>(a);
    if (static_cast<double>(u) != a)
        return -1;
    // Right to left, two digits at a time.
    char digits[16];
    int pos = static_cast<int>(sizeof digits);
    while (u >= 10) {
        const auto pair = static_cast<std::size_t>(u % 100) * 2;
        u /= 100;
        pos -= 2;
        digits[pos] = DIGIT_PAIRS[pair];
        digits[pos + 1] = DIGIT_PAIRS[pair + 1];
    }
    // Writes the single digit that is left when the count is odd, or the lone 0 of a zero value:
    // 305 gives the pair 05 and then 3, while 1234 is complete after two pairs.
    if (u > 0 || pos == static_cast<int>(sizeof digits))
        digits[--pos] = static_cast<char>('0' + u);
    int length = 0;
    if (value < 0)
        out[length++] = '-';
    const int count = static_cast<int>(sizeof digits) - pos;
    std::memcpy(out + length, digits + pos, static_cast<std::size_t>(count));
    length += count;
    out[length] = 0;
    return length;
}
} // namespace

// Formats into a 30-byte field and strips it, so out needs room for 31 characters with the
// terminator. A refused value returns -1 with out empty.
int formatTrimmedNumber(double value, char* out, const NumberSettings& settings)
{
    if (const int n = formatSmallWholeNumber(value, out); n >= 0)
        return n;
    constexpr int WIDTH = 30;
    char field[WIDTH + 1] = {};
    out[0] = 0;
    if (numberToField(FORM_N, field, value, settings.roundDecimals, WIDTH, {}, settings, BYTE_ORDER_NATIVE) <= 0)
        return -1;
    std::string_view view(field, WIDTH);
    const std::size_t first = view.find_first_not_of(' ');
    view = first == std::string_view::npos ? std::string_view() : view.substr(first);
    // Zeros are cut only behind a decimal separator, so 100 keeps its own. With two decimals 2.50
    // becomes 2.5, and if nothing is left behind the separator it goes as well.
    if (view.find(settings.decimalSeparator) != std::string_view::npos) {
        while (!view.empty() && view.back() == '0')
            view.remove_suffix(1);
        if (!view.empty() && view.back() == settings.decimalSeparator)
            view.remove_suffix(1);
    }
    view.copy(out, view.size());
    out[view.size()] = 0;
    return static_cast<int>(view.size());
}

} // namespace zq
