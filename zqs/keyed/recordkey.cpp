/*
 * Builds the keys of data records and brings search values into the same form, so that the two can
 * be matched byte by byte. A record key is copied together, checked for bad year text, given its
 * record number and then normalised; a search value is normalised as far as it reaches. Both paths
 * end in one per-segment step, which folds case or windows the year and then applies the alternate
 * order. The work is done in place in the caller's buffers, and nothing is kept between calls.
 */
#include "zqs/keyed/recordkey.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"

#include <algorithm>
#include <cstring>

namespace zq::keyed {

namespace {

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool isDateByte(std::uint8_t c) { return isDigit(c) || c == '/' || c == ' '; }

// Counts a two-digit year from the base year's last two digits, which keeps the result within 0 to
// 99. With base 1930, 30 becomes 0, 99 becomes 69 and 29 becomes 99, so 29 sorts last.
int windowYear(int year, int baseYear)
{
    const int c = baseYear % 100;
    return year < c ? year + 100 - c : year - c;
}

void windowTextYear(std::uint8_t* f, int length, int baseYear)
{
    // Blanks become zeros before the tests below, so "  1231" is handled as "001231", with year 0.
    zeroFillBlankNumber(f, length);
    for (int i = 0; i < length; ++i)
        if (!isDateByte(f[i]))
            return;
    // An all-zero date stays as it is and sorts ahead of real dates; with base 1930 its year 00
    // would otherwise turn into 70.
    if (length > 5 && std::memcmp(f, "000000", 6) == 0)
        return;
    if (length > 7 && std::memcmp(f, "00/00/00", 8) == 0)
        return;
    if (f[0] == ' ' && (length == 1 || f[1] == ' '))
        return;
    int year;
    if (length == 1) {
        // A one-byte field holds just the tens digit: with base 1930, "2" counts as 20, is
        // windowed to 90 and stored as "9".
        year = isDigit(f[0]) ? (f[0] - '0') * 10 : 0;
    } else {
        // The first two characters as a number: leading blanks, then digits.
        int i = f[0] == ' ' ? 1 : 0;
        year = 0;
        for (; i < 2 && isDigit(f[i]); ++i)
            year = year * 10 + (f[i] - '0');
    }
    const int y = windowYear(year, baseYear);
    if (length == 1) {
        f[0] = static_cast<std::uint8_t>('0' + y / 10);
    } else {
        f[0] = static_cast<std::uint8_t>('0' + y / 10);
        f[1] = static_cast<std::uint8_t>('0' + y % 10);
    }
}

void windowNumericYear(std::uint8_t* f, int length, int type, int baseYear)
{
    const NumberSettings settings;
    double value = 0;
    char* field = reinterpret_cast<char*>(f);
    if (fieldToNumber(type, field, &value, 0, length, "", settings, BYTE_ORDER_BIG) <= 0)
        return;
    if (value == 0 || value < 0 || value > 9.0e15)
        return;
    const auto number = static_cast<std::int64_t>(value);
    // k is the number of digit pairs below the year, taken from the field's size. A 3-byte binary
    // or 4-byte packed field gives 2, so 291231 splits into year 29 and rest 1231; with base 1930
    // it becomes 991231.
    int k = type == YEAR_BINARY ? std::min(length - 1, 2) : length - 2;
    if (k < 0)
        k = 0;
    // Past 7 pairs the windowed year would not fit the exact range of a
    // double (nor, from 10 pairs, the divisor an int64): such fields stay.
    if (k > 7)
        return;
    std::int64_t divisor = 1;
    for (int i = 0; i < k; ++i)
        divisor *= 100;
    const std::int64_t year = number / divisor;
    const std::int64_t rest = number % divisor;
    if (year > 100)
        return; // not a date this windowing understands
    const std::int64_t windowed = windowYear(static_cast<int>(year), baseYear) * divisor + rest;
    char out[MAX_NUMERIC_FIELD + 1];
    if (length > MAX_NUMERIC_FIELD)
        return;
    // Converted into a separate buffer, so that a failed conversion leaves the field untouched.
    if (numberToField(type, out, static_cast<double>(windowed), 0, length, "", settings, BYTE_ORDER_BIG) != length)
        return;
    std::memcpy(f, out, static_cast<std::size_t>(length));
}

// The byte-wise steps of one segment over n of its bytes, and the year
// windowing when the whole field (or, for text, at least its year) is there.
void normaliseSegment(const Segment& s, std::uint8_t* p, int n, const KeySettings& settings, bool alternate)
{
    const bool numeric = (s.flags & (SEG_BINARY | SEG_PACKED)) != 0;
    // U is tested first: a segment flagged both U and Y is folded but not windowed.
    if (s.flags & SEG_UPPER) {
        for (int i = 0; i < n; ++i)
            if (p[i] >= 'a' && p[i] <= 'z')
                p[i] = static_cast<std::uint8_t>(p[i] - 'a' + 'A');
    } else if (s.flags & SEG_YEAR) {
        if (s.flags & SEG_BINARY) {
            if (n == s.length)
                windowYearField(p, n, YEAR_BINARY, settings.baseYear);
        } else if (s.flags & SEG_PACKED) {
            if (n == s.length)
                windowYearField(p, n, YEAR_PACKED, settings.baseYear);
        } else if (n == s.length || n >= 2) {
            windowYearField(p, n, YEAR_TEXT, settings.baseYear);
        }
    }
    // This has to come after the windowing, which recognises years by the ordinary digits that the
    // swap replaces.
    if (alternate && !numeric)
        for (int i = 0; i < n; ++i)
            p[i] = alternateCollate(p[i]);
}

} // namespace

int KeyLayout::segmentBytes() const
{
    int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += segments[i].length;
    return sum;
}

// Stops on the first other character, the terminating zero included, and leaves the cursor there.
// "by" gives 4 | 2 = 6.
std::uint8_t parseKeyLetters(const char*& cursor)
{
    std::uint8_t flags = 0;
    for (;; ++cursor) {
        switch (*cursor) {
        case 'B': case 'b': flags |= SEG_BINARY; break;
        case 'P': case 'p': flags |= SEG_PACKED; break;
        case 'U': case 'u': flags |= SEG_UPPER; break;
        case 'Y': case 'y': flags |= SEG_YEAR; break;
        default: return flags;
        }
    }
}

int copyKeySegments(std::uint8_t* dest, const std::uint8_t* record, const KeyLayout& layout)
{
    int n = 0;
    for (int i = 0; i < layout.count; ++i) {
        const Segment& s = layout.segments[i];
        std::memcpy(dest + n, record + s.position - 1, static_cast<std::size_t>(s.length));
        n += s.length;
    }
    return n;
}

int buildRecordKey(const KeyLayout& layout, std::uint32_t recno, std::uint8_t* dest, const std::uint8_t* record,
                   const KeySettings& settings)
{
    const int n = copyKeySegments(dest, record, layout);
    // The check reads the bytes as copied, before any digit is swapped. One bad year segment keeps
    // the whole key from being normalised, its other segments included.
    bool valid = true;
    int offset = 0;
    for (int i = 0; i < layout.count; ++i) {
        const Segment& s = layout.segments[i];
        if ((s.flags & SEG_YEAR) && !(s.flags & (SEG_BINARY | SEG_PACKED)))
            for (int j = 0; j < s.length; ++j)
                if (!isDateByte(dest[offset + j]))
                    valid = false;
        offset += s.length;
    }
    storeRecno(dest + n, recno, layout.bigEndian);
    if (valid)
        normaliseKey(layout, dest, settings);
    else if (!settings.acceptInvalidYear)
        return -ERR_YEAR_KEY;
    return n + RECNO_BYTES;
}

// Run this once per key: a second pass would window the year again (base 1930: 29, 99, then 69)
// and swap the digits back.
void normaliseKey(const KeyLayout& layout, std::uint8_t* key, const KeySettings& settings)
{
    int offset = 0;
    for (int i = 0; i < layout.count; ++i) {
        const Segment& s = layout.segments[i];
        normaliseSegment(s, key + offset, s.length, settings, layout.alternate);
        offset += s.length;
    }
}

void normaliseSearchValue(const KeyLayout& layout, std::uint8_t* value, int length, const KeySettings& settings)
{
    int offset = 0;
    for (int i = 0; i < layout.count && offset < length; ++i) {
        const Segment& s = layout.segments[i];
        // The last segment reached may be cut: 5 bytes over segments of 4 and 6 leave 1 byte for
        // the second, too few to window a text year.
        normaliseSegment(s, value + offset, std::min(s.length, length - offset), settings, layout.alternate);
        offset += s.length;
    }
}

void windowYearField(std::uint8_t* field, int length, int type, int baseYear)
{
    if (length < 1)
        return;
    if (type == YEAR_TEXT)
        windowTextYear(field, length, baseYear);
    else
        windowNumericYear(field, length, type, baseYear);
}

void zeroFillBlankNumber(std::uint8_t* field, int length)
{
    int i = 0;
    while (i < length && field[i] == ' ')
        ++i;
    // With no leading blank there is nothing to fill, and an all-blank field stays blank rather
    // than becoming zero.
    if (i == 0 || i == length)
        return;
    for (int j = i; j < length; ++j)
        if (!isDigit(field[j]))
            return;
    std::memset(field, '0', static_cast<std::size_t>(i));
}

int compareKeys(const std::uint8_t* a, const std::uint8_t* b, int length, bool byRecno, bool bigEndian)
{
    int c = std::memcmp(a, b, static_cast<std::size_t>(length));
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (!byRecno)
        return 0;
    // Compared as numbers because little-endian bytes do not sort by value: 256 is stored as 0, 1,
    // 0, 0 and would come before 1. With byRecno, both keys need their 4 number bytes after
    // length.
    const std::uint32_t ra = loadRecno(a + length, bigEndian);
    const std::uint32_t rb = loadRecno(b + length, bigEndian);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// The exchange is its own inverse: "0" becomes 176, and 176 becomes "0".
std::uint8_t alternateCollate(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0' + 176);
    if (c >= 176 && c <= 185)
        return static_cast<std::uint8_t>(c - 176 + '0');
    return c;
}

} // namespace zq::keyed
