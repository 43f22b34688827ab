// The value model of the interpreter: dictionary entries, counted strings,
// the operand (RPN) stack and the work stack of temporaries.
//
// DictEntry layout (88 bytes; a string scalar without a heap block carries
// its counted string right behind the fixed part):
//
//   offset width  field
//   0      1      declFlags     compiler's declaration flags
//   1      1      type          bits 0-2 current dimensions, TYPE_* flags
//   2      1      declType      bits 0-2 declared dimensions, DECL_HEAP,
//                               the line check's usage marks
//   3      1      m_stackDict   1 = data belongs to someone else
//   4      2      link          function link (line index, 0x4000+link, -2)
//   6      2      spare
//   8      8      data          heap block, or storage owned by another entry
//   16     4      declMaxLen    declared string length
//   20     4      curMaxLen     string length now in force (element = +4)
//   24     28     declDims[7]
//   52     28     curDims[7]
//   80     8      number        inline value of a numeric scalar
//   88     4+n    inline string (string scalars without heap storage only)
//
// The link sits in the header's padding so that the 64-bit data pointer
// keeps the record at the documented 88 bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zq {

constexpr int DICTIONARY_OFFSET = 256;
// Table size bound; the usable dictionary is one entry smaller.
constexpr int MAX_DICTIONARY_ELEMENTS = 32511;
// The one limit on the number of dictionary entries of a program.
constexpr int MAX_DICTIONARY_ENTRIES = MAX_DICTIONARY_ELEMENTS - 1;
constexpr int MAX_ARRAY_DIMENSIONS = 7;
constexpr std::int64_t MAX_ARRAY_ELEMENTS = 99999999;
constexpr std::int64_t MAX_VARIABLE_BYTES = 268435456; // 2^28
constexpr int DICT_ENTRY_SIZE = 88;

// DictEntry::type bits.
constexpr std::uint8_t TYPE_DIMS = 0x07;
constexpr std::uint8_t TYPE_HEAP = 0x08;
constexpr std::uint8_t TYPE_FIXED = 0x10;    // not redimensionable
constexpr std::uint8_t TYPE_LITERAL = 0x20;
constexpr std::uint8_t TYPE_STRING = 0x40;
constexpr std::uint8_t TYPE_FUNCTION = 0x80;
// DictEntry::declType bits.
constexpr std::uint8_t DECL_DIMS = 0x07;
constexpr std::uint8_t DECL_HEAP = 0x08;
// Usage marks of the line check (STATUS DIMS): named by a DIM item, by
// more than one, referenced by a line. Worked out again by each check that
// asks for them, never saved with a program.
constexpr std::uint8_t DECL_FIRST_DECLARATION = 0x10;
constexpr std::uint8_t DECL_REDECLARED = 0x20;
constexpr std::uint8_t DECL_REFERENCED = 0x40;
constexpr std::uint8_t DECL_USAGE_MARKS = DECL_FIRST_DECLARATION | DECL_REDECLARED | DECL_REFERENCED;
// DictEntry::declFlags bits named by the value model.
constexpr std::uint8_t DECLFLAG_DEFAULT_DIM = 0x01;
constexpr std::uint8_t DECLFLAG_DIMMED = 0x02;

// Function links.
constexpr std::int16_t LINK_UNRESOLVED = -2;
constexpr std::int16_t LINK_LIBRARY = 0x4000;

// A string value: 32-bit length, then the bytes, no terminator. Packed:
// the elements of a string array sit at a stride of length + 4, so most of
// them start at an address that is not a multiple of 4.
struct [[gnu::packed]] CountedString {
    std::int32_t length;

    char* bytes() { return reinterpret_cast<char*>(this) + sizeof(std::int32_t); }
    const char* bytes() const {
        return reinterpret_cast<const char*>(this) + sizeof(std::int32_t);
    }
    std::string_view view() const {
        return {bytes(), static_cast<std::size_t>(length < 0 ? 0 : length)};
    }
};
static_assert(sizeof(CountedString) == 4 && alignof(CountedString) == 1);

// A number at a value address, read and written bytewise: a value address
// may be a string element's, at any offset (only damaged code gives one a
// numeric view, but it must not fault).
inline double loadNumber(const void* p)
{
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeNumberAt(void* p, double v) { std::memcpy(p, &v, sizeof v); }

// Where an entry's values live.
struct Storage {
    char* data;
    std::int64_t elementSize;
    std::int64_t elementCount;
};

struct DictEntry {
    std::uint8_t declFlags;
    std::uint8_t type;
    std::uint8_t declType;
    std::uint8_t m_stackDict;
    std::int16_t link;
    std::uint16_t spare;
    void* data;
    std::int32_t declMaxLen;
    std::int32_t curMaxLen;
    std::int32_t declDims[MAX_ARRAY_DIMENSIONS];
    std::int32_t curDims[MAX_ARRAY_DIMENSIONS];
    double number;

    int dimensions() const { return type & TYPE_DIMS; }
    bool isString() const { return (type & TYPE_STRING) != 0; }
    bool onHeap() const { return (type & TYPE_HEAP) != 0; }
    bool isFunction() const { return (type & TYPE_FUNCTION) != 0; }
    bool isLiteral() const { return (type & TYPE_LITERAL) != 0; }

    // The counted string that follows the fixed part (string scalars
    // without heap storage).
    CountedString* inlineString() { return reinterpret_cast<CountedString*>(this + 1); }

    // Address of a scalar's value: the heap block, or the inline slot.
    void* valuePointer()
    {
        if (onHeap() || m_stackDict)
            return data;
        if (isString())
            return inlineString();
        return &number;
    }
    // The numeric value of a scalar (heap or inline).
    double numberValue() { return loadNumber(valuePointer()); }
    void setNumberValue(double v) { storeNumberAt(valuePointer(), v); }
    CountedString* stringValue() { return static_cast<CountedString*>(valuePointer()); }

    // Product of the current dimensions (1 for a scalar); -1 on overflow
    // of the 64-bit product, which no valid entry reaches.
    std::int64_t elementCount() const;
    std::int64_t elementSize() const { return isString() ? std::int64_t(curMaxLen) + 4 : 8; }
    Storage getStorage();

    // Frees the heap block of a TYPE_HEAP entry that owns its data.
    void freeHeapValue();
    void setStringType(bool isStr);
};

// Bytes to allocate for an entry's value block: never less than one
// element or one number, so that reading the first value of an array with
// no elements, or a string's as a number (only malformed code does either),
// stays inside the block.
inline std::int64_t valueBlockBytes(const DictEntry& e, std::int64_t bytes)
{
    std::int64_t least = e.elementSize();
    if (least < static_cast<std::int64_t>(sizeof(double)))
        least = sizeof(double);
    return bytes < least ? least : bytes;
}
static_assert(sizeof(DictEntry) == DICT_ENTRY_SIZE, "DictEntry must stay 88 bytes");
static_assert(offsetof(DictEntry, number) == 80);

// Size of an entry in a program's entry block: 88, or for a string scalar
// without heap storage 92 + declared length rounded up to 4.
int dictEntrySize(const DictEntry& e);
// The same from the few fields that decide it (before an entry exists). A
// length beyond the largest variable (2^28 bytes) counts as that.
int dictEntrySize(std::uint8_t type, std::uint8_t declType, std::int32_t declMaxLen);

// ---- Numbers ----

// Round half away from zero, clamped to the 32-bit range.
inline std::int32_t roundToInt32(double v)
{
    if (v != v)
        return 0;
    const double r = v < 0 ? v - 0.5 : v + 0.5;
    if (r <= -2147483648.0)
        return INT32_MIN;
    if (r >= 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(r); // truncates toward zero
}
// As roundToInt32 but anything below 1 gives 0.
std::int32_t roundToCount(double v);
std::int32_t roundToInt32(const DictEntry& e);
std::int32_t roundToCount(const DictEntry& e);

// The comparison tolerance 0.5 * 10^-n of the RD setting (n 0..15).
double comparisonTolerance();
// Sets RD; returns false (and changes nothing) outside 0..15.
bool setRoundDigits(int n);
int roundDigits();
// -1, 0 or 1; equal when |a - b| lies within the tolerance.
int compareNumbers(double a, double b);
inline bool numbersEqual(double a, double b) { return compareNumbers(a, b) == 0; }
// The fixed truth bound of the logical operators.
constexpr double TRUTH_BOUND = 5e-7;
inline bool isTrue(double v) { return v >= TRUTH_BOUND || v <= -TRUTH_BOUND; }
// Integer part: floor of v plus the tolerance.
double integerPart(double v);
// Sign with the tolerance: 1, 0 or -1.
int signOf(double v);

// ---- Strings ----

// Byte comparison over the shorter length (through the collating table
// when the current program uses alternate collation), then the length
// difference.
int compareStrings(const CountedString* a, const CountedString* b);
int compareStrings(std::string_view a, std::string_view b);

// ---- Subscripts ----

// Row-major element index of the subscripts (already numbers) under the
// given array base; 0, 122 (element out of range) or 123 (wrong count).
int elementIndex(const DictEntry& e, const double* subscripts, int count, int arrayBase,
                 std::int64_t& index);

// ---- Operand stack ----

// A slot holds a DictEntry pointer or a small value below 256. Slots are
// pointer-wide on this build; the configured size still counts slots.
using RpnSlot = std::uintptr_t;

constexpr int RPNSTACK_DEFAULT = 1000;
constexpr int RPNSTACK_MINIMUM = 50;
constexpr int WORKSTACK_DEFAULT = 500000;
constexpr int WORKSTACK_MINIMUM = 500;

struct RpnStack {
    RpnSlot* area = nullptr;     // allocation
    RpnSlot* rpnBase = nullptr;  // bottom of the current function's operands
    RpnSlot* rpnNext = nullptr;  // first free slot
    RpnSlot* end = nullptr;      // one past the last slot
    std::int32_t slots = 0;

    static bool isSmall(RpnSlot s) { return s < 256; }
    int push(DictEntry* e);          // 0 or 9002
    int pushSmall(unsigned value);   // 0 or 9002
    bool empty() const { return rpnNext <= rpnBase; }
    std::int64_t room() const { return end - rpnNext; }
    std::int64_t depth() const { return rpnNext - rpnBase; }
};

struct WorkStack {
    char* area = nullptr;        // allocation
    char* base = nullptr;        // start of the current temporaries
    char* next = nullptr;        // first free byte
    char* end = nullptr;         // one byte before the area's end
    std::int32_t size = 0;

    // Carves bytes (8-aligned) or returns null when they do not fit.
    // Inline: every call, operator result and parameter takes some.
    char* reserve(std::int64_t bytes)
    {
        if (bytes < 0)
            return nullptr;
        std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(next) + 7) & ~std::uintptr_t(7);
        char* start = reinterpret_cast<char*>(p);
        if (start > end || end - start < bytes)
            return nullptr;
        next = start + bytes;
        return start;
    }
    // A zeroed temporary entry with m_stackDict 1; null when full (9001).
    DictEntry* newTemp()
    {
        char* p = reserve(sizeof(DictEntry));
        if (!p)
            return nullptr;
        std::memset(p, 0, sizeof(DictEntry));
        auto* e = reinterpret_cast<DictEntry*>(p);
        e->m_stackDict = 1;
        e->type = TYPE_FIXED;
        e->link = LINK_UNRESOLVED;
        return e;
    }
    void resetClause() { next = base; }
};

// Bytes a variable takes in a CHAIN of all variables: the entry, and an
// inline string's declared room rounded up to 4.
std::int32_t entryStorageSize(const DictEntry& e);

// The top entry of the operand stack, removed; null when empty.
DictEntry* popRpn();

// Operands popped by popOperands.
struct Operands {
    DictEntry* left = nullptr;
    DictEntry* right = nullptr;     // null for one operand
    void* leftValue = nullptr;
    void* rightValue = nullptr;
    DictEntry* result = nullptr;    // the entry now on top of the stack
    bool strings = false;           // the (right) operand is a string
};
// Pops count (1 or 2) operands. Kind 1 leaves the left operand on the
// stack as the result; kind 2 replaces it by a new numeric temporary
// (9001 when the work stack has no room). 9005 when operands are missing.
int popOperands(int count, int kind, Operands& out);

// ---- Binary fields ----

// A 16-bit integer stored in byte order 0 (little) or 1 (big).
std::int16_t readInt16Ordered(const unsigned char* bytes, int byteOrder);

// ---- Hot-path helpers ----

// DictEntry::valuePointer for a numeric entry, inline for the hot path:
// the heap flag and the stack flag are tested with one load of the
// entry's first four bytes.
inline double* numberPointer(DictEntry* e)
{
    static_assert(offsetof(DictEntry, type) == 1 && offsetof(DictEntry, m_stackDict) == 3);
    constexpr std::uint32_t MASK = std::endian::native == std::endian::little
                                       ? (std::uint32_t(TYPE_HEAP) << 8) | 0xFF000000u
                                       : (std::uint32_t(TYPE_HEAP) << 16) | 0x000000FFu;
    std::uint32_t head;
    std::memcpy(&head, e, sizeof head);
    // A function between calls has no value block; only damaged code reads
    // one as a value, and gets the entry's own zero.
    if (head & MASK) {
        if (void* p = e->data) [[likely]]
            return static_cast<double*>(p);
    }
    return &e->number;
}
// The number at an entry's value address.
inline double numberOf(DictEntry* e) { return loadNumber(numberPointer(e)); }
inline void storeNumber(DictEntry* e, double v) { storeNumberAt(numberPointer(e), v); }

// Equal n bytes (n >= 8) at a and b: whole words, the last one overlapping
// the one before, no library call.
inline bool sameWords(const std::uint8_t* a, const std::uint8_t* b, int n)
{
    std::uint64_t x, y;
    for (int i = 0; i < n - 8; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

} // namespace zq
