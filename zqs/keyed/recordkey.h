// Record keys: the bytes a key file orders records by.
//
// A key is made of up to six segments of the data record, copied one after
// the other and normalised so that a plain unsigned byte comparison gives
// the order the segment flags ask for, followed by the record number:
//
//   [segment 1][segment 2]...[segment n][record number, 4 bytes]
//
// The record number is big-endian in a key file whose header is big-endian,
// little-endian otherwise. Key order is the segment part first (unsigned
// bytes, first difference wins), then the record number, smaller first.
//
// Segment flags: U folds a-z to upper case; Y windows the leading two-digit
// year of a date field by BASEYEAR so that centuries sort in order (text,
// binary high-order-first B, or packed P fields); text segments of a key
// file with the alternate collating order swap the digits with bytes
// 176-185 so that digits sort after letters.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace zq::keyed {

constexpr int MAX_SEGMENTS = 6;
constexpr int RECNO_BYTES = 4;
// The segments of a key take at most this many bytes together (OPEN, INDEX
// and SORT make no longer keys; a key file that says otherwise is refused).
constexpr int MAX_KEY_BYTES = 128;
// Room for a whole key: its segments and its record number.
constexpr int KEY_BUFFER = MAX_KEY_BYTES + RECNO_BYTES;

constexpr std::uint8_t SEG_UPPER = 1;  // U
constexpr std::uint8_t SEG_YEAR = 2;   // Y
constexpr std::uint8_t SEG_BINARY = 4; // B
constexpr std::uint8_t SEG_PACKED = 8; // P

// Field types of the year windowing (the FORM codes of the field formats).
constexpr int YEAR_TEXT = 0;
constexpr int YEAR_PACKED = 19;
constexpr int YEAR_BINARY = 23;

struct Segment {
    std::int32_t position = 0; // 1-based within the record
    std::int32_t length = 0;
    std::uint8_t flags = 0;
};

// What a key file says about its keys.
struct KeyLayout {
    Segment segments[MAX_SEGMENTS];
    int count = 0;
    bool bigEndian = false;  // record numbers stored high byte first
    bool alternate = false;  // alternate collating order for text segments
    int segmentBytes() const; // sum of the segment lengths
};

// The settings the year windowing follows (BASEYEAR, OPTION 27).
struct KeySettings {
    int baseYear = 1900;
    bool acceptInvalidYear = false;
};

// Reads a run of the letters B, P, U, Y (either case, any order) at *cursor,
// advancing it; returns the flags they stand for, ORed.
std::uint8_t parseKeyLetters(const char*& cursor);

// The segments' bytes one after the other, not normalised; returns the
// length. Segments must lie inside the record (callers check the layout).
int copyKeySegments(std::uint8_t* dest, const std::uint8_t* record, const KeyLayout& layout);

// The stored key of a record: segments, normalised, then the record number.
// dest holds at least segmentBytes() + 4. Returns that length, or -4120 when
// a Y text segment holds something other than digits, "/" and blanks (with
// OPTION 27 the key is kept as copied instead).
int buildRecordKey(const KeyLayout& layout, std::uint32_t recno, std::uint8_t* dest,
                   const std::uint8_t* record, const KeySettings& settings);

// Normalises the segment part of key in place (U, Y, alternate order).
void normaliseKey(const KeyLayout& layout, std::uint8_t* key, const KeySettings& settings);

// Normalises a search value of length bytes (a leading part of a key) the
// way the stored keys are normalised; segments cut short by the value get
// the byte-wise steps, and a cut text year is windowed over what is there.
void normaliseSearchValue(const KeyLayout& layout, std::uint8_t* value, int length, const KeySettings& settings);

// Windows the leading year of a date field by the base year; type is
// YEAR_TEXT, YEAR_BINARY or YEAR_PACKED. A field that does not hold a
// plausible date is left as it is.
void windowYearField(std::uint8_t* field, int length, int type, int baseYear);

// Leading blanks of a field that has only digits after them become "0".
void zeroFillBlankNumber(std::uint8_t* field, int length);

// -1, 0, 1: unsigned bytes over length; on a tie with byRecno, the record
// numbers stored after the keys (in the given order) decide.
int compareKeys(const std::uint8_t* a, const std::uint8_t* b, int length, bool byRecno, bool bigEndian);

// Unsigned byte comparison (memcmp's order, -1/0/1) without a library
// call: keys are short, and searches compare many of them.
inline int compareKeyBytes(const std::uint8_t* a, const std::uint8_t* b, int n)
{
    while (n >= 8) {
        std::uint64_t x, y;
        __builtin_memcpy(&x, a, 8);
        __builtin_memcpy(&y, b, 8);
        if (x != y) {
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
            return x < y ? -1 : 1;
        }
        a += 8;
        b += 8;
        n -= 8;
    }
    if (n >= 4) {
        // The first four bytes, then the last four (overlapping them).
        for (int at : {0, n - 4}) {
            std::uint32_t x, y;
            __builtin_memcpy(&x, a + at, 4);
            __builtin_memcpy(&y, b + at, 4);
            if (x != y) {
                x = __builtin_bswap32(x);
                y = __builtin_bswap32(y);
                return x < y ? -1 : 1;
            }
        }
        return 0;
    }
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

// The alternate collating table: digits exchanged with bytes 176-185.
std::uint8_t alternateCollate(std::uint8_t c);

// Record numbers in a key file's order.
inline std::uint32_t loadRecno(const std::uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}
inline void storeRecno(std::uint8_t* p, std::uint32_t v, bool bigEndian)
{
    if (bigEndian) {
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
    }
}

} // namespace zq::keyed
