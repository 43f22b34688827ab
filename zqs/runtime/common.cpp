/*
 * Copies strings, parses text, resizes arrays and packs screen data, reporting trouble through
 * return values rather than exceptions of its own. The most involved path is array resizing:
 * redimVector and redimensionArray check their bounds and pass an element count to
 * redimensionStorage, which looks through the operand stacks for views of the old block before
 * replacing it. Those two callers write the new dimensions after it succeeds, because it works out
 * the old size from the current ones. The operand and flow stacks are reached through t; the lock
 * offset mode and its bits are kept here between calls.
 */
#include "zqs/runtime/common.h"

#include "zqs/runtime/fatal.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq {

namespace {
constexpr int APPLICATION_NAME_MAX = 100;

// setLockOffsetMode changes these two together; both are 0 until it has accepted a mode.
int s_lockOffsetMode = 0;
std::uint32_t s_lockOffsetBits = 0;

// Narrower than std::isspace: a line end or other control character stops a scan instead of being
// skipped.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
} // namespace

// ---- Counted strings ----

CountedString* newCountedBytes(const char* bytes, std::int32_t n)
{
    // Refused before the casts below, which would turn a negative count into a huge size.
    if (n < 0)
        return nullptr;
    auto* s = static_cast<CountedString*>(std::malloc(sizeof(CountedString) + static_cast<std::size_t>(n)));
    if (!s)
        return nullptr;
    s->length = n;
    // With n 0 the source is not touched, so bytes may then be null. No NUL is added after the
    // copy; the length field alone marks the end.
    if (n)
        std::memcpy(s->bytes(), bytes, static_cast<std::size_t>(n));
    return s;
}

CountedString* newCountedString(const char* text)
{
    const std::size_t n = std::strlen(text);
    if (n > INT32_MAX)
        return nullptr;
    return newCountedBytes(text, static_cast<std::int32_t>(n));
}

char* countedToCString(const CountedString* s)
{
    // Embedded NULs are copied as they are, so strlen of the result can be less than s->length. A
    // negative length gives null.
    return copyBytesToText(s->bytes(), s->length);
}

std::int32_t copyToCountedString(const char* text, CountedString* dest, std::int32_t maximum)
{
    std::size_t n = std::strlen(text);
    if (maximum < 0)
        maximum = 0;
    // The cut is silent: "abcdef" with maximum 4 stores "abcd" and returns 4. dest must have room
    // for maximum bytes behind its length, and gets no NUL.
    if (n > static_cast<std::size_t>(maximum))
        n = static_cast<std::size_t>(maximum);
    std::memcpy(dest->bytes(), text, n);
    dest->length = static_cast<std::int32_t>(n);
    return dest->length;
}

char* copyBytesToText(const char* bytes, std::int32_t length)
{
    if (length < 0)
        return nullptr;
    auto* p = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (!p)
        return nullptr;
    if (length)
        std::memcpy(p, bytes, static_cast<std::size_t>(length));
    p[length] = 0;
    return p;
}

int copyTextLimited(const char* text, char* out, std::int32_t capacity, std::int32_t& length)
{
    const std::size_t n = std::strlen(text);
    // The >= keeps one byte for the NUL: capacity 6 takes at most 5 characters. On failure out and
    // length stay as they were.
    if (capacity <= 0 || n >= static_cast<std::size_t>(capacity))
        return ERR_ENV_VALUE_TOO_LONG;
    std::memcpy(out, text, n + 1);
    length = static_cast<std::int32_t>(n);
    return 0;
}

// Returns the text's length, which the loop has counted anyway. The cast to unsigned char is
// needed because std::tolower is undefined for negative char values.
std::int32_t toLowerInPlace(char* text)
{
    std::int32_t n = 0;
    for (; text[n]; ++n)
        text[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[n])));
    return n;
}

// ---- Parsing ----

int parseHexNumber(const char* text, std::uint32_t& result, int count)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::uint32_t v = 0;
    int i = 0;
    const int limit = count > 0 ? count : 4;
    for (; i < limit; ++i) {
        const char c = text[i];
        // The test of c comes first because strchr also finds the terminating NUL, which would
        // otherwise pass as a digit of value 16.
        const char* d = c ? std::strchr(DIGITS, c) : nullptr;
        if (!d)
            break;
        v = v * 16 + static_cast<std::uint32_t>(d - DIGITS);
    }
    if (count > 0) {
        // With a count, whatever follows the digits is ignored, so packed fields can be read one
        // after another: "1F2A" with count 2 gives 0x1F and returns 2.
        if (i != count)
            return 0;
    } else {
        // Without a count the digits must stand as a word: "1F " gives 0x1F and returns 2, while
        // "12345" stops after four digits, finds "5" next and returns 0. result is written on
        // success only.
        const unsigned char next = static_cast<unsigned char>(text[i]);
        if (i == 0 || !(next == 0 || next == ' ' || next < 0x20))
            return 0;
    }
    result = v;
    return i;
}

int parseUnsignedLeading(const char* text, std::int64_t& result)
{
    int i = 0;
    while (isBlank(text[i]))
        ++i;
    std::int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Keeps v * 10 + 9 within 64 bits. Once v reaches the limit, further digits are still
        // consumed but no longer change the value, so the return value covers the whole number.
        if (v < INT64_MAX / 10)
            v = v * 10 + (text[i] - '0');
        ++i;
    }
    while (isBlank(text[i]))
        ++i;
    // Missing digits are not an error here: "  x" gives result 0 and returns 2, the blanks used.
    result = v;
    return i;
}

int parseUnsignedWord(const char* text, std::int64_t& result)
{
    std::int64_t v = 0;
    const int used = parseUnsignedLeading(text, v);
    const unsigned char next = static_cast<unsigned char>(text[used]);
    // Blanks after the digits are already skipped, so this looks at the next word: "12 , 5" passes
    // and "12 x" fails. Control characters and bytes from 0x7F up also pass.
    if (next > 0x20 && next < 0x7F && next != ',')
        return 0;
    result = v;
    return used;
}

int parseComparisonOperator(const char* text, const char* value, int& used, bool& truth)
{
    enum Op { EQ, NE, GE, LE, GT, LT };
    struct Spelling {
        const char* text;
        Op op;
    };
    // Two-character forms first so "<=" is not read as "<".
    static constexpr Spelling SPELLINGS[] = {
        {"==", EQ}, {"<>", NE}, {"~=", NE}, {">=", GE}, {"=>", GE},
        {"<=", LE}, {"=<", LE}, {"=", EQ},  {">", GT},  {"<", LT},
    };
    int i = 0;
    while (isBlank(text[i]))
        ++i;
    const Spelling* found = nullptr;
    for (const Spelling& s : SPELLINGS) {
        const std::size_t n = std::strlen(s.text);
        if (std::strncmp(text + i, s.text, n) == 0) {
            found = &s;
            i += static_cast<int>(n);
            break;
        }
    }
    if (!found)
        return ERR_BAD_RELEASE_FORMAT;
    while (isBlank(text[i]))
        ++i;
    const int wordStart = i;
    // The comma ends the word as a blank does, and used then points at it, so a caller can go on
    // with a list from there.
    while (text[i] && static_cast<unsigned char>(text[i]) > 0x20 && text[i] != ',')
        ++i;
    const int wordLen = i - wordStart;
    if (wordLen == 0)
        return ERR_BAD_RELEASE_FORMAT;
    const int valueLen = static_cast<int>(std::strlen(value));
    int cmp = 0;
    // Compares over the length of the word, so a longer value that starts with it counts as equal:
    // value "10.2.1" satisfies "= 10.2" but not "> 10.2". A value that runs out first is less.
    // Characters are compared, not numbers, so "10" is less than "9".
    for (int k = 0; k < wordLen && cmp == 0; ++k) {
        if (k >= valueLen) {
            cmp = -1;
            break;
        }
        const int a = std::toupper(static_cast<unsigned char>(value[k]));
        const int b = std::toupper(static_cast<unsigned char>(text[wordStart + k]));
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    }
    switch (found->op) {
    case EQ: truth = cmp == 0; break;
    case NE: truth = cmp != 0; break;
    case GE: truth = cmp >= 0; break;
    case LE: truth = cmp <= 0; break;
    case GT: truth = cmp > 0; break;
    case LT: truth = cmp < 0; break;
    }
    used = i;
    return 0;
}

// ---- Dictionary names ----

const unsigned char* getDictName(const PCB& pc, int dictNumber)
{
    // dictNamePointer is indexed by the dictionary number itself, not by its distance from
    // DICTIONARY_OFFSET.
    const bool inRange = dictNumber >= DICTIONARY_OFFSET && dictNumber - DICTIONARY_OFFSET < pc.dictcnt &&
                         pc.dictNamePointer.contains(dictNumber);
    ZQ_ASSERT(inRange);
    if (!inRange)
        return nullptr;
    return pc.dictNamePointer[dictNumber];
}

void copyDictName(const PCB& pc, int dictNumber, char* buffer)
{
    // Emptied first, so a failed lookup leaves an empty text rather than old contents.
    buffer[0] = 0;
    const unsigned char* dictName = getDictName(pc, dictNumber);
    if (!dictName) {
        ZQ_ASSERT(dictName);
        return;
    }
    // The length byte is at most 255, which with the NUL fills the 256 bytes the caller must
    // provide.
    std::memcpy(buffer, dictName + 1, dictName[0]);
    buffer[dictName[0]] = 0;
}

int findDictName(const PCB& pc, const char* name, int length)
{
    for (int i = 0; i < pc.dictcnt && i < pc.dictNamePointer.size(); ++i) {
        const unsigned char* rec = pc.dictNamePointer[DICTIONARY_OFFSET + i];
        // Entries without a name record are skipped, and comparing lengths first keeps a name from
        // matching a longer one that begins with it.
        if (!rec || rec[0] != length)
            continue;
        bool same = true;
        for (int k = 0; k < length && same; ++k)
            same = std::toupper(rec[1 + k]) == std::toupper(static_cast<unsigned char>(name[k]));
        if (same)
            return DICTIONARY_OFFSET + i;
    }
    return 0;
}

void setDefaultVector(DictEntry& e)
{
    // Replaces the declared dimension count by 1, with 10 as its bound. Clearing DECLFLAG_DIMMED
    // while setting DECLFLAG_DEFAULT_DIM keeps such an array distinguishable from one with a DIM.
    e.declType = static_cast<std::uint8_t>((e.declType & ~DECL_DIMS) | 1 | DECL_HEAP);
    e.declDims[0] = 10;
    e.declFlags = static_cast<std::uint8_t>((e.declFlags | DECLFLAG_DEFAULT_DIM) & ~DECLFLAG_DIMMED);
}

// ---- Variables ----

namespace {
// 317 when an operand in [from, to) views the array's storage.
int checkSegment(RpnSlot* from, RpnSlot* to, const DictEntry& array, const char* lo, const char* hi)
{
    ZQ_ASSERT(to >= from);
    for (RpnSlot* s = from; s < to; ++s) {
        // Must come before the cast: a small slot is not to be followed as a DictEntry pointer.
        if (RpnStack::isSmall(*s))
            continue;
        auto* test = reinterpret_cast<DictEntry*>(*s);
        if (test == &array)
            continue;
        // Resizing can move or shorten the block, so a fixed entry whose value lies inside [lo,
        // hi) would be left pointing at released memory. An entry pointing elsewhere is
        // unaffected.
        const char* d = static_cast<const char*>(test->valuePointer());
        if (d < lo || d >= hi)
            continue;
        if (test->type & TYPE_FIXED)
            return ERR_ON_RPN_STACK;
        ZQ_ASSERT(test == &array);
    }
    return 0;
}

// Operands of the current clause and of every calling function's clause.
int checkOperandStacks(const DictEntry& array, const char* lo, const char* hi)
{
    if (!t.rpn.area)
        return 0;
    if (int e = checkSegment(t.rpn.rpnBase, t.rpn.rpnNext, array, lo, hi))
        return e;
    // Goes from the newest flow entry to the oldest; a caller's half-evaluated clause can hold a
    // view just as the current one can.
    for (FlowStackEntry* f = t.flow.flowStackNext; f && f > t.flow.flowStackBase;) {
        --f;
        if (f->kind != FLOW_CALL)
            continue;
        // Each parameter takes two words below four further ones: with paramCount 2, savedWords is
        // 8 slots below callRpnNext and the numbers are in its slots 1 and 3. These words are not
        // operands, so the segment checked below ends where they start.
        RpnSlot* savedWords = f->callRpnNext - 4 - 2 * f->paramCount;
        for (int i = 0; i < f->paramCount; ++i) {
            const auto number = static_cast<std::int64_t>(savedWords[2 * i + 1]);
            PCB* owner = f->callee;
            if (!owner || number < DICTIONARY_OFFSET || number - DICTIONARY_OFFSET >= owner->dictcnt)
                return ERR_CORRUPT_PROGRAM_FILE;
        }
        if (int e = checkSegment(f->savedRpnBase, savedWords, array, lo, hi))
            return e;
    }
    return 0;
}
} // namespace

int redimensionStorage(DictEntry& e, std::int64_t elementCount)
{
    if (e.type & TYPE_FIXED)
        return ERR_NOT_REDIMENSIONABLE;
    if (elementCount < 0 || elementCount > MAX_ARRAY_ELEMENTS)
        return ERR_TOO_MANY_ELEMENTS;
    const std::int64_t size = e.elementSize();
    const std::int64_t newBytes = size * elementCount;
    if (newBytes > MAX_VARIABLE_BYTES)
        return ERR_VARIABLE_TOO_BIG;
    // Depends on the current dimensions, so callers must not change them before this function
    // returns 0.
    std::int64_t oldCount = e.elementCount();
    if (oldCount < 0)
        oldCount = 0;
    std::int64_t oldBytes = e.data ? oldCount * size : 0;
    char* old = static_cast<char*>(e.data);
    if (old) {
        if (int err = checkOperandStacks(e, old, old + oldBytes))
            return err;
    }
    const std::size_t allocBytes = static_cast<std::size_t>(valueBlockBytes(e, newBytes));
    char* block;
    if (e.m_stackDict || !(e.type & TYPE_HEAP)) {
        // Storage owned elsewhere (or inline) is copied, never reallocated.
        block = static_cast<char*>(std::malloc(allocBytes));
        if (!block)
            return ERR_OUT_OF_MEMORY;
        if (old && oldBytes)
            std::memcpy(block, old, static_cast<std::size_t>(oldBytes < newBytes ? oldBytes : newBytes));
    } else {
        // realloc leaves the old block valid when it fails, and e.data is not yet changed, so the
        // array survives an out-of-memory error.
        block = static_cast<char*>(std::realloc(old, allocBytes));
        if (!block)
            return ERR_OUT_OF_MEMORY;
    }
    // With 8-byte elements, growing from 10 to 20 keeps bytes 0 to 79 and zeroes from byte 80 to
    // the end of the block.
    if (static_cast<std::int64_t>(allocBytes) > oldBytes)
        std::memset(block + oldBytes, 0, allocBytes - static_cast<std::size_t>(oldBytes));
    e.data = block;
    // From now on the entry owns a heap block, so the next resize takes the realloc branch.
    e.type |= TYPE_HEAP;
    e.m_stackDict = 0;
    return 0;
}

int redimVector(DictEntry& e, std::int64_t n)
{
    if (e.dimensions() != 1)
        return ERR_SINGLE_DIMENSION;
    // Checked here so that a bad n is reported as a subscript error, not as the
    // ERR_TOO_MANY_ELEMENTS of redimensionStorage.
    if (n < 0 || n > MAX_ARRAY_ELEMENTS)
        return ERR_INVALID_SUBSCRIPT;
    if (int err = redimensionStorage(e, n))
        return err;
    e.curDims[0] = static_cast<std::int32_t>(n);
    return 0;
}

int redimensionArray(DictEntry& e, const double* bounds, int count, int arrayBase)
{
    if (count < 1 || count > MAX_ARRAY_DIMENSIONS)
        return ERR_DIMENSION_CONFLICT;
    std::int32_t sizes[MAX_ARRAY_DIMENSIONS] = {};
    std::int64_t product = 1;
    for (int i = 0; i < count; ++i) {
        const double b = bounds[i];
        // Written as a negated range test so that NaN is refused too, before the conversion to 32
        // bits.
        if (!(b > -2147483648.5 && b < 2147483647.5))
            return ERR_INVALID_SUBSCRIPT;
        const std::int64_t bound = roundToInt32(b);
        if (bound > MAX_ARRAY_ELEMENTS)
            return ERR_INVALID_SUBSCRIPT;
        // Bounds 3 and 4 make 4 x 5 = 20 elements under base 0, and 3 x 4 = 12 otherwise. A size
        // of 0 is allowed, as from bound -1 under base 0.
        const std::int64_t size = arrayBase == 0 ? bound + 1 : bound;
        if (size < 0)
            return ERR_INVALID_SUBSCRIPT;
        sizes[i] = static_cast<std::int32_t>(size);
        // Each size is at most 10^8, so checking after every step keeps the
        // product far from overflow.
        product *= size;
        // Held at one above the limit, so redimensionStorage refuses it unless a later size of 0
        // brings the product to 0.
        if (product > MAX_ARRAY_ELEMENTS)
            product = MAX_ARRAY_ELEMENTS + 1;
    }
    if (int err = redimensionStorage(e, product))
        return err;
    // The number of dimensions may change as well. Old values stay in storage order and are not
    // moved to match the new shape, so a value can end up under different subscripts.
    e.type = static_cast<std::uint8_t>((e.type & ~TYPE_DIMS) | count);
    for (int i = 0; i < MAX_ARRAY_DIMENSIONS; ++i)
        e.curDims[i] = i < count ? sizes[i] : 0;
    return 0;
}

// ---- Byte order and files ----

void reverseBytes(void* field, int length)
{
    ZQ_ASSERT(length <= 16);
    if (length > 16)
        return;
    auto* p = static_cast<unsigned char*>(field);
    // The indexes meet in the middle, so an odd length leaves its central byte in place.
    for (int i = 0, j = length - 1; i < j; ++i, --j) {
        const unsigned char c = p[i];
        p[i] = p[j];
        p[j] = c;
    }
}

void swapBigEndian32(void* field)
{
    // On a big-endian machine the field already has the right order and nothing is done.
    if constexpr (std::endian::native == std::endian::little)
        reverseBytes(field, 4);
}

void swapBigEndian64(void* field)
{
    if constexpr (std::endian::native == std::endian::little)
        reverseBytes(field, 8);
}

int findFreeNumberedName(const char* base, bool pdf, char* out, int outSize)
{
    int lastError = 0;
    for (int n = 0; n < 100; ++n) {
        const int len = pdf ? std::snprintf(out, static_cast<std::size_t>(outSize), "%s.%02d.pdf", base, n)
                            : std::snprintf(out, static_cast<std::size_t>(outSize), "%s.%d", base, n);
        // Checked on every round because the name can grow: "base.9" may fit where "base.10" does
        // not.
        if (len < 0 || len >= outSize)
            return ERR_FILE_NAME_TOO_LONG;
        // Creating the file claims the name, so two sessions never pick the
        // same one.
        const int fd = ::open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        // A taken name just moves on to the next number. Other errors are remembered but do not
        // stop the search, and they are returned only if no later name could be created.
        if (errno == EEXIST)
            continue;
        setOsError(errno);
        lastError = getLastZqError();
    }
    return lastError ? lastError : ERR_PRINTER_QUEUE_FULL;
}

// ---- Settings ----

int configureApplicationName(const char* text)
{
    // Exactly 100 characters are still accepted.
    if (std::strlen(text) > APPLICATION_NAME_MAX)
        return ERR_FILE_NAME_TOO_LONG;
    setApplicationName(text);
    return 0;
}

int setLockOffsetMode(int mode)
{
    switch (mode) {
    case 1: s_lockOffsetBits = 0x3E000000; break;
    case 2:
    case 4: s_lockOffsetBits = 0x7E000000; break;
    case 3: s_lockOffsetBits = 0xFE000000; break;
    // An unknown mode returns before either variable is changed, so the earlier setting stays in
    // force.
    default: return -1;
    }
    s_lockOffsetMode = mode;
    return 0;
}

// Needed beside the bits because modes 2 and 4 share the same ones.
int lockOffsetMode() { return s_lockOffsetMode; }
std::uint32_t lockOffsetBits() { return s_lockOffsetBits; }

// ---- Screen actions ----

bool screenActionHasCountedData(int action)
{
    // Must name the same actions as the counted cases of makeSerializeBuffer, which reads their
    // data as a CountedString.
    return action == 225 || action == 305;
}

std::unique_ptr<SerializeBuffer> makeSerializeBuffer(int action, const void* data)
{
    auto buffer = std::make_unique<SerializeBuffer>();
    switch (action) {
    case 225:
    case 305: {
        // Missing data still yields a buffer, with nothing copied into it, so callers can tell it
        // from the null of an unknown action.
        if (!data)
            return buffer;
        const auto* s = static_cast<const CountedString*>(data);
        // The 4 is the length field, copied along with the bytes: a 5-byte string takes 9 bytes,
        // its length in machine byte order.
        const std::uint32_t n = static_cast<std::uint32_t>(s->length < 0 ? 0 : s->length) + 4;
        buffer->reserve(n);
        std::memcpy(buffer->bytes(), s, n);
        return buffer;
    }
    case 144:
    case 241:
    case 321:
    case 353:
    case 1536:
    case 1568:
    case 4096: {
        if (!data)
            return buffer;
        const auto* text = static_cast<const char*>(data);
        // The NUL travels with the text, so "abc" takes 4 bytes.
        const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text)) + 1;
        buffer->reserve(n);
        std::memcpy(buffer->bytes(), text, n);
        return buffer;
    }
    case 257:
        assertionFailed("READ_SCR is no longer passed use readScreen", __FILE__, __LINE__);
        return nullptr;
    default:
        assertionFailed("Unknown screen action for data buffer.", __FILE__, __LINE__);
        return nullptr;
    }
}

} // namespace zq
