// Expression operators that are not part of the executor's inner switch:
// strings, comparisons, subscripts and ranges.
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/runtime/common.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/shortcopy.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace zq {

namespace {
// A long copy, out of line (0).
[[gnu::noinline]] int copyLong(char* dst, const char* src, std::size_t n)
{
    std::memmove(dst, src, n);
    return 0;
}

} // namespace

int storeString(CountedString* target, std::int32_t maxLen, const char* bytes, std::int32_t len)
{
    if (len < 0)
        len = 0;
    if (len > maxLen) {
        if (!isSoflowIgnored())
            return ERR_STRING_OVERFLOW;
        len = maxLen < 0 ? 0 : maxLen;
    }
    copyBytes(target->bytes(), bytes, static_cast<std::size_t>(len));
    target->length = len;
    return 0;
}

namespace {
// storeString with the short value that fits inline; the rest goes out
// of line, which keeps the callers free of register saves.
[[gnu::always_inline]] inline int storeStringInline(CountedString* target, std::int32_t maxLen, const char* bytes,
                                                    std::int32_t len)
{
    if (static_cast<std::uint32_t>(len) > SHORT_COPY || len > maxLen)
        return storeString(target, maxLen, bytes, len);
    copyShort(target->bytes(), bytes, static_cast<std::size_t>(len));
    target->length = len;
    return 0;
}
} // namespace

namespace execdetail {

namespace {
// The string result temporary on top of the current frame's work stack,
// which can grow in place; null for anything else.
inline CountedString* growableString(DictEntry* e)
{
    if (e->spare != STRING_RESULT_MARK || e->data != e + 1 || reinterpret_cast<char*>(e) < t.work.base)
        return nullptr;
    auto* cs = static_cast<CountedString*>(e->data);
    return cs->bytes() + cs->length == t.work.next ? cs : nullptr;
}

// An operand slot holds an entry; a small value there is malformed code.
inline bool isEntrySlot(RpnSlot s) { return !RpnStack::isSmall(s); }

bool hasStorage(DictEntry* e) { return !(e->isFunction() && !e->m_stackDict) && e->valuePointer(); }

// The counted string of a string scalar (the caller checked the type);
// null for a function between calls, which has none.
[[gnu::always_inline]] inline CountedString* stringOf(DictEntry* e)
{
    if ((e->type & TYPE_HEAP) || e->m_stackDict)
        return static_cast<CountedString*>(e->data);
    return e->inlineString();
}

// A string operand's value: a function between calls (only damaged code
// reads one) reads as "".
[[gnu::always_inline]] inline const CountedString* sourceString(DictEntry* e)
{
    static constexpr CountedString EMPTY{};
    const CountedString* s = stringOf(e);
    return s ? s : &EMPTY;
}

// The two top operands as entries: 0, 9005 (missing) or 9309 (a small
// value where an entry belongs).
[[gnu::always_inline]] inline int binaryOperands(RpnSlot* sp, DictEntry*& left, DictEntry*& right)
{
    if (sp - t.rpn.rpnBase < 2)
        return ERR_RPN_STACK_EMPTY;
    if (!topSlotsAreEntries(sp, 2))
        return ERR_CORRUPT_PROGRAM_FILE;
    left = slotEntry(sp[-2]);
    right = slotEntry(sp[-1]);
    return 0;
}
} // namespace

int opAssign()
{
    RpnSlot* sp = t.rpn.rpnNext;
    DictEntry *left, *right;
    if (const int err = binaryOperands(sp, left, right))
        return err;
    // Only damaged code makes a literal the target: literals keep their
    // values, which decoded lines rely on.
    if (left->isLiteral())
        return ERR_CORRUPT_PROGRAM_FILE;
    if (isResultValue(left))
        return ERR_RESERVED_NAME;
    t.rpn.rpnNext = sp - 1;
    void* target = left->valuePointer();
    if ((left->isFunction() && !left->m_stackDict) || !target)
        return ERR_FUNCTION_NOT_ACTIVE;
    if (left->isString()) {
        // Malformed code could pair a number with a string: its bytes are
        // no counted string.
        if (!right->isString())
            return ERR_CORRUPT_PROGRAM_FILE;
        const CountedString* src = sourceString(right);
        return storeStringInline(static_cast<CountedString*>(target), left->curMaxLen, src->bytes(), src->length);
    }
    storeNumberAt(target, numberOf(right));
    return 0;
}

int opSubstringAssign()
{
    if (t.rpn.depth() < 4)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* sp = t.rpn.rpnNext;
    if (!topSlotsAreEntries(sp, 4))
        return ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* target = slotEntry(sp[-4]);
    DictEntry* source = slotEntry(sp[-1]);
    if (!(target->type & source->type & TYPE_STRING) || target->isLiteral())
        return ERR_CORRUPT_PROGRAM_FILE;
    std::int64_t start = roundToInt32(numberOf(slotEntry(sp[-3])));
    std::int64_t end = roundToInt32(numberOf(slotEntry(sp[-2])));
    if (!hasStorage(target)) {
        t.rpn.rpnNext = sp - 3; // the error concerns the target
        return ERR_FUNCTION_NOT_ACTIVE;
    }
    CountedString* dst = target->stringValue();
    const CountedString* src = source->stringValue();
    const std::int64_t len = dst->length;
    const std::int64_t maxLen = target->curMaxLen;
    std::int64_t srcLen = src->length;
    if (start < 1)
        start = 1;
    // Characters of the target that the source replaces: [from, to).
    std::int64_t from, to;
    if (start > len) {
        from = to = len;
    } else if (end < start) {
        from = to = start - 1;
    } else {
        from = start - 1;
        to = std::min(end, len);
    }
    std::int64_t newLen = len - (to - from) + srcLen;
    if (newLen > maxLen) {
        if (!isSoflowIgnored()) {
            t.rpn.rpnNext = sp - 3;
            return ERR_STRING_OVERFLOW;
        }
        srcLen -= newLen - maxLen;
        if (srcLen < 0)
            srcLen = 0;
        newLen = len - (to - from) + srcLen;
        if (newLen > maxLen) { // the kept tail alone is too long: cut it
            newLen = maxLen;
        }
    }
    char* b = dst->bytes();
    // The source may live inside the target: keep a copy on the work stack.
    char* copy = t.work.reserve(srcLen);
    if (!copy && srcLen > 0)
        return ERR_WORK_STACK_FULL;
    if (srcLen > 0)
        std::memcpy(copy, src->bytes(), static_cast<std::size_t>(srcLen));
    std::int64_t tail = len - to;
    if (from + srcLen + tail > newLen)
        tail = newLen - from - srcLen;
    if (tail > 0)
        std::memmove(b + from + srcLen, b + to, static_cast<std::size_t>(tail));
    if (srcLen > 0)
        std::memcpy(b + from, copy, static_cast<std::size_t>(srcLen));
    dst->length = static_cast<std::int32_t>(newLen);
    // The source stays as the expression's value.
    sp[-4] = sp[-1];
    t.rpn.rpnNext = sp - 3;
    return 0;
}

namespace {
// The result of A & B (operands at sp[-2], sp[-1], lengths checked).
// Short copies inline the copying; the long form keeps the library call
// out of the common path's registers.
template <bool SHORT>
[[gnu::always_inline]] inline int concatenate(RpnSlot* sp, DictEntry* left, const CountedString* a, std::int32_t aLen,
                                              const CountedString* b, std::int32_t bLen)
{
    const auto copy = [](char* dst, const char* src, std::int32_t n) {
        if constexpr (SHORT)
            copyShort(dst, src, static_cast<std::size_t>(n));
        else
            copyBytes(dst, src, static_cast<std::size_t>(n));
    };
    const std::int32_t n = aLen + bLen;
    // A chain grouped from the left ((A & B) & C) appends to its result.
    if (CountedString* grow = growableString(left)) {
        if (t.work.end - t.work.next < bLen)
            return ERR_WORK_STACK_FULL;
        copy(grow->bytes() + aLen, b->bytes(), bLen);
        grow->length = n;
        left->declMaxLen = left->curMaxLen = n;
        t.work.next = grow->bytes() + n;
        t.rpn.rpnNext = sp - 1;
        return 0;
    }
    DictEntry* e = stringTemp(n);
    if (!e)
        return ERR_WORK_STACK_FULL;
    char* out = static_cast<CountedString*>(e->data)->bytes();
    copy(out, a->bytes(), aLen);
    copy(out + aLen, b->bytes(), bLen);
    sp[-2] = reinterpret_cast<RpnSlot>(e);
    t.rpn.rpnNext = sp - 1;
    return 0;
}

[[gnu::noinline]] int concatenateLong(RpnSlot* sp, DictEntry* left, const CountedString* a, std::int32_t aLen,
                                      const CountedString* b, std::int32_t bLen)
{
    return concatenate<false>(sp, left, a, aLen, b, bLen);
}
} // namespace

int opConcat()
{
    RpnSlot* sp = t.rpn.rpnNext;
    DictEntry *left, *right;
    if (const int err = binaryOperands(sp, left, right))
        return err;
    if (!(left->type & right->type & TYPE_STRING))
        return ERR_CORRUPT_PROGRAM_FILE;
    const CountedString* a = sourceString(left);
    const CountedString* b = sourceString(right);
    const std::int32_t aLen = a->length < 0 ? 0 : a->length;
    const std::int32_t bLen = b->length < 0 ? 0 : b->length;
    if (std::int64_t(aLen) + bLen > MAX_VARIABLE_BYTES)
        return ERR_STRING_OVERFLOW;
    if (aLen > SHORT_COPY || bLen > SHORT_COPY)
        return concatenateLong(sp, left, a, aLen, b, bLen);
    return concatenate<true>(sp, left, a, aLen, b, bLen);
}

namespace {
// Whether the bytes [p, p + n) lie outside [q, q + m).
inline bool apart(const char* p, std::int64_t n, const char* q, std::int64_t m) { return p + n <= q || q + m <= p; }
} // namespace

// A$ = B & C in one step: the operands go straight into the target
// (sp[-3]), which stays on the stack as opAssign leaves it; true when
// done. Anything but the plain case (an error to report, a target without
// storage, operands that overlap the target other than as the target
// itself, operands too long for the inline copy) returns false with the
// stack unchanged: opConcat and opAssign then run as usual.
bool opConcatAssign()
{
    RpnSlot* sp = t.rpn.rpnNext;
    if (sp - t.rpn.rpnBase < 3 || !topSlotsAreEntries(sp, 3))
        return false;
    DictEntry* target = slotEntry(sp[-3]);
    DictEntry* left = slotEntry(sp[-2]);
    DictEntry* right = slotEntry(sp[-1]);
    if (!(target->type & left->type & right->type & TYPE_STRING) || (target->isFunction() && !target->m_stackDict) ||
        target->isLiteral() || isResultValue(target))
        return false;
    CountedString* dst = stringOf(target);
    if (!dst)
        return false;
    const CountedString* a = sourceString(left);
    const CountedString* b = sourceString(right);
    const std::int32_t aLen = a->length;
    const std::int32_t bLen = b->length;
    const std::int32_t room = target->curMaxLen;
    // Unsigned: a negative length fails too. An overflow takes the usual
    // path, which applies the SOFLOW rules.
    if (!dst || static_cast<std::uint32_t>(aLen) > SHORT_COPY || static_cast<std::uint32_t>(bLen) > SHORT_COPY ||
        aLen + bLen > room)
        return false;
    char* out = dst->bytes();
    if ((a != dst && !apart(a->bytes(), aLen, out, room)) || (b != dst && !apart(b->bytes(), bLen, out, room)))
        return false;
    // B first: when C is the target its bytes move right before B lands.
    copyShort(out + aLen, b->bytes(), static_cast<std::size_t>(bLen));
    if (a != dst)
        copyShort(out, a->bytes(), static_cast<std::size_t>(aLen));
    dst->length = aLen + bLen;
    t.rpn.rpnNext = sp - 2;
    return true;
}

namespace {
// Compares l with r into c (-1, 0, 1): 0, or 9309 when only one of them
// is a string (malformed code; a number has no counted string to read).
int compareEntries(DictEntry* l, DictEntry* r, int& c)
{
    if ((l->type ^ r->type) & TYPE_STRING)
        return ERR_CORRUPT_PROGRAM_FILE;
    c = r->isString() ? compareStrings(sourceString(l), sourceString(r)) : compareNumbers(numberOf(l), numberOf(r));
    return 0;
}
} // namespace

namespace {
// The two top operands and how they compare (c < 0, 0, > 0).
[[gnu::always_inline]] inline int compareTop(RpnSlot* sp, DictEntry*& left, DictEntry*& right, int& c)
{
    if (const int err = binaryOperands(sp, left, right))
        return err;
    return compareEntries(left, right, c);
}
} // namespace

int opCompare(int op)
{
    RpnSlot* sp = t.rpn.rpnNext;
    DictEntry *left, *right;
    int c = 0;
    if (const int err = compareTop(sp, left, right, c))
        return err;
    bool v = false;
    switch (op) {
    case 17: v = c > 0; break;
    case 18: v = c < 0; break;
    case 19: v = c >= 0; break;
    case 20: v = c <= 0; break;
    case 21: v = c != 0; break;
    default: v = c == 0; break;
    }
    // An operand's own numeric result temporary takes the truth value.
    DictEntry* e = isResultTemp(left) ? left : isResultTemp(right) ? right : newNumberTemp(0.0);
    if (!e)
        return ERR_WORK_STACK_FULL;
    e->number = v ? 1.0 : 0.0;
    sp[-2] = reinterpret_cast<RpnSlot>(e);
    t.rpn.rpnNext = sp - 1;
    return 0;
}

int opListCompare(const std::uint8_t*& cursor, int count, DictEntry* const* cells, int dictLimit)
{
    RpnSlot* sp = t.rpn.rpnNext;
    DictEntry *left, *right;
    int c = 0;
    if (const int err = compareTop(sp, left, right, c))
        return err;
    int found = c == 0 ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        const unsigned d = readU16(cursor);
        cursor += 2;
        if (found)
            continue;
        if (d < 256 || static_cast<int>(d) > dictLimit || !cells[d - 256])
            return ERR_CORRUPT_PROGRAM_FILE;
        if (const int err = compareEntries(left, cells[d - 256], c))
            return err;
        if (c == 0)
            found = i + 2;
    }
    DictEntry* e = newNumberTemp(found);
    if (!e)
        return ERR_WORK_STACK_FULL;
    sp[-2] = reinterpret_cast<RpnSlot>(e);
    t.rpn.rpnNext = sp - 1;
    return 0;
}

namespace {
// Puts a view of the element at index into *slot: 0, or 9001 when the
// work stack is full.
[[gnu::always_inline]] inline int viewElement(DictEntry* array, std::int64_t index, RpnSlot* slot)
{
    char* p = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(t.work.next) + 7) & ~std::uintptr_t(7));
    if (t.work.end - p < static_cast<std::ptrdiff_t>(sizeof(DictEntry)))
        return ERR_WORK_STACK_FULL;
    t.work.next = p + sizeof(DictEntry);
    auto* e = reinterpret_cast<DictEntry*>(p);
    const std::uint8_t type = array->type;
    setViewHeader(e, static_cast<std::uint8_t>((type & TYPE_STRING) | TYPE_FIXED | TYPE_HEAP));
    e->declMaxLen = array->declMaxLen;
    e->curMaxLen = array->curMaxLen;
    // The usual numeric array owns a heap block of doubles.
    if ((type & (TYPE_STRING | TYPE_HEAP)) == TYPE_HEAP)
        e->data = static_cast<char*>(array->data) + index * 8;
    else
        e->data = static_cast<char*>(array->valuePointer()) + index * array->elementSize();
    *slot = reinterpret_cast<RpnSlot>(e);
    return 0;
}

// A subscript under the array base.
[[gnu::always_inline]] inline std::int64_t subscriptOf(RpnSlot slot, int base)
{
    return static_cast<std::int64_t>(roundFast(numberOf(slotEntry(slot)))) - base;
}
} // namespace

int opElement(DictEntry* array, int subscripts)
{
    RpnSlot* sp = t.rpn.rpnNext;
    if (sp - t.rpn.rpnBase < subscripts)
        return ERR_RPN_STACK_EMPTY;
    if (array->dimensions() != subscripts)
        return ERR_DIMENSION_CONFLICT;
    RpnSlot* first = sp - subscripts;
    const int base = t.arrayBase;
    std::int64_t index;
    if (subscripts == 2) { // the common table: one pass, no loop
        if (!isEntrySlot(first[0]) || !isEntrySlot(first[1]))
            return ERR_CORRUPT_PROGRAM_FILE;
        const std::int64_t i = subscriptOf(first[0], base);
        const std::int64_t j = subscriptOf(first[1], base);
        if (outside(i, array->curDims[0]) || outside(j, array->curDims[1]))
            return ERR_INVALID_ELEMENT;
        index = i * array->curDims[1] + j;
    } else {
        if (subscripts == 0 && sp >= t.rpn.end)
            return ERR_RPN_STACK_FULL;
        index = 0;
        for (int k = 0; k < subscripts; ++k) {
            if (!isEntrySlot(first[k]))
                return ERR_CORRUPT_PROGRAM_FILE;
            const std::int64_t s = subscriptOf(first[k], base);
            if (outside(s, array->curDims[k]))
                return ERR_INVALID_ELEMENT;
            index = index * array->curDims[k] + s;
        }
    }
    const int err = viewElement(array, index, first);
    if (err)
        return err;
    t.rpn.rpnNext = first + 1;
    return 0;
}

int opElementConst(int subscript)
{
    if (t.rpn.depth() < 1)
        return ERR_RPN_STACK_EMPTY;
    if (!isEntrySlot(t.rpn.rpnNext[-1]))
        return ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* array = slotEntry(t.rpn.rpnNext[-1]);
    if (array->dimensions() != 1)
        return ERR_DIMENSION_CONFLICT;
    const std::int64_t index = std::int64_t(subscript) - t.arrayBase;
    if (index < 0 || index >= array->curDims[0])
        return ERR_INVALID_ELEMENT;
    return viewElement(array, index, t.rpn.rpnNext - 1);
}

int opRange(DictEntry* array, int argCount)
{
    if (t.rpn.depth() < argCount)
        return ERR_RPN_STACK_EMPTY;
    if (array->dimensions() != 1 || argCount != 2)
        return ERR_DIMENSION_CONFLICT;
    RpnSlot* first = t.rpn.rpnNext - 2;
    if (!isEntrySlot(first[0]) || !isEntrySlot(first[1]))
        return ERR_CORRUPT_PROGRAM_FILE;
    const std::int64_t i = std::int64_t(roundToInt32(numberOf(slotEntry(first[0])))) - t.arrayBase;
    const std::int64_t j = std::int64_t(roundToInt32(numberOf(slotEntry(first[1])))) - t.arrayBase;
    if (i < 0 || j < i || j >= array->curDims[0])
        return ERR_INVALID_ELEMENT;
    DictEntry* e = t.work.newTemp();
    if (!e)
        return ERR_WORK_STACK_FULL;
    e->type = static_cast<std::uint8_t>((array->type & TYPE_STRING) | TYPE_FIXED | TYPE_HEAP | 1);
    e->declType = 1;
    e->declMaxLen = array->declMaxLen;
    e->curMaxLen = array->curMaxLen;
    e->declDims[0] = e->curDims[0] = static_cast<std::int32_t>(j - i + 1);
    e->data = static_cast<char*>(array->valuePointer()) + i * array->elementSize();
    t.rpn.rpnNext = first;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(e);
    return 0;
}

int opRedim(DictEntry* array, int bounds)
{
    if (t.rpn.depth() < bounds)
        return ERR_RPN_STACK_EMPTY;
    if (bounds < 1 || bounds > MAX_ARRAY_DIMENSIONS)
        return ERR_DIMENSION_CONFLICT;
    double b[MAX_ARRAY_DIMENSIONS];
    RpnSlot* first = t.rpn.rpnNext - bounds;
    for (int i = 0; i < bounds; ++i) {
        if (!isEntrySlot(first[i]))
            return ERR_CORRUPT_PROGRAM_FILE;
        b[i] = numberOf(slotEntry(first[i]));
    }
    int err = redimensionArray(*array, b, bounds, t.arrayBase);
    if (err)
        return err;
    t.rpn.rpnNext = first;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(array);
    return 0;
}

namespace {
// The characters a..b of the string operand at slot, as a range of its
// bytes [from, from + n); false for malformed operands.
[[gnu::always_inline]] inline bool substringRange(RpnSlot* first, const CountedString*& s, std::int64_t& from,
                                                  std::int64_t& n)
{
    if (!isEntrySlot(first[0]) || !isEntrySlot(first[1]) || !isEntrySlot(first[2]))
        return false;
    DictEntry* source = slotEntry(first[0]);
    if (!source->isString())
        return false;
    s = sourceString(source);
    from = roundFast(numberOf(slotEntry(first[1])));
    std::int64_t to = roundFast(numberOf(slotEntry(first[2])));
    if (from < 1)
        from = 1;
    if (to > s->length)
        to = s->length;
    n = to >= from ? to - from + 1 : 0;
    --from;
    return true;
}
} // namespace

// X$(a:b): the characters a..b of a string value, as a new temporary.
int opSubstring(int argCount)
{
    if (argCount != 3 || t.rpn.depth() < 3)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* first = t.rpn.rpnNext - 3;
    const CountedString* s;
    std::int64_t from, n;
    if (!substringRange(first, s, from, n))
        return ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* e = stringTemp(static_cast<std::int32_t>(n));
    if (!e)
        return ERR_WORK_STACK_FULL;
    first[0] = reinterpret_cast<RpnSlot>(e);
    t.rpn.rpnNext = first + 1;
    char* out = static_cast<CountedString*>(e->data)->bytes();
    if (n > SHORT_COPY)
        return copyLong(out, s->bytes() + from, static_cast<std::size_t>(n));
    copyShort(out, s->bytes() + from, static_cast<std::size_t>(n));
    return 0;
}

// A$ = X$(a:b) in one step: target at sp[-4], then the substring's three
// operands; the target stays on the stack as opAssign leaves it. False
// with nothing changed when the usual path must run (an error to report,
// a target without storage, a source that overlaps the target other than
// as the target itself, a value too long for the inline copy).
bool opSubstringAssignDirect()
{
    RpnSlot* sp = t.rpn.rpnNext;
    if (sp - t.rpn.rpnBase < 4 || !isEntrySlot(sp[-4]))
        return false;
    DictEntry* target = slotEntry(sp[-4]);
    if (!target->isString() || (target->isFunction() && !target->m_stackDict) || target->isLiteral())
        return false;
    const CountedString* s;
    std::int64_t from, n;
    if (!substringRange(sp - 3, s, from, n))
        return false;
    CountedString* dst = stringOf(target);
    if (!dst || n > target->curMaxLen || n > SHORT_COPY)
        return false;
    if (s != dst && !apart(s->bytes(), s->length < 0 ? 0 : s->length, dst->bytes(), target->curMaxLen))
        return false;
    copyShort(dst->bytes(), s->bytes() + from, static_cast<std::size_t>(n));
    dst->length = static_cast<std::int32_t>(n);
    t.rpn.rpnNext = sp - 3;
    return true;
}

DictEntry* elementView(DictEntry* array, std::int64_t index)
{
    RpnSlot slot = 0;
    if (viewElement(array, index, &slot) != 0)
        return nullptr;
    return slotEntry(slot);
}

DictEntry* concatEntries(DictEntry* left, DictEntry* right)
{
    if (!(left->type & right->type & TYPE_STRING))
        return nullptr;
    const CountedString* a = sourceString(left);
    const CountedString* b = sourceString(right);
    const std::int32_t aLen = a->length < 0 ? 0 : a->length;
    const std::int32_t bLen = b->length < 0 ? 0 : b->length;
    if (std::int64_t(aLen) + bLen > MAX_VARIABLE_BYTES)
        return nullptr;
    // A chain grouped from the left appends to its own result.
    if (CountedString* grow = growableString(left)) {
        if (t.work.end - t.work.next < bLen)
            return nullptr;
        copyBytes(grow->bytes() + aLen, b->bytes(), static_cast<std::size_t>(bLen));
        grow->length = aLen + bLen;
        left->declMaxLen = left->curMaxLen = aLen + bLen;
        t.work.next = grow->bytes() + aLen + bLen;
        return left;
    }
    DictEntry* e = stringTemp(aLen + bLen);
    if (!e)
        return nullptr;
    char* out = static_cast<CountedString*>(e->data)->bytes();
    copyBytes(out, a->bytes(), static_cast<std::size_t>(aLen));
    copyBytes(out + aLen, b->bytes(), static_cast<std::size_t>(bLen));
    return e;
}

DictEntry* substringEntry(DictEntry* source, double from, double to)
{
    if (!source->isString())
        return nullptr;
    const CountedString* s = sourceString(source);
    std::int64_t a = roundFast(from);
    std::int64_t b = roundFast(to);
    if (a < 1)
        a = 1;
    if (b > s->length)
        b = s->length;
    const std::int64_t n = b >= a ? b - a + 1 : 0;
    DictEntry* e = stringTemp(static_cast<std::int32_t>(n));
    if (!e)
        return nullptr;
    copyBytes(static_cast<CountedString*>(e->data)->bytes(), s->bytes() + a - 1, static_cast<std::size_t>(n));
    return e;
}

const CountedString* entryString(DictEntry* e) { return sourceString(e); }

CountedString* entryStringTarget(DictEntry* e) { return stringOf(e); }

} // namespace execdetail

// ---- Built-in function dispatch ----

namespace {
BuiltinFamily numericFamilies[16] = {};
BuiltinFamily stringFamilies[16] = {};

int pushNumberResult(int argCount, double v)
{
    if (t.rpn.depth() < argCount)
        return ERR_RPN_STACK_EMPTY;
    t.rpn.rpnNext -= argCount;
    DictEntry* e = execdetail::newNumberTemp(v);
    if (!e)
        return ERR_WORK_STACK_FULL;
    return t.rpn.push(e);
}
} // namespace

void setNumericFunctionFamily(int highNibble, BuiltinFamily handler)
{
    if (highNibble >= 0 && highNibble < 16)
        numericFamilies[highNibble] = handler;
}

void setStringFunctionFamily(int highNibble, BuiltinFamily handler)
{
    if (highNibble >= 0 && highNibble < 16)
        stringFamilies[highNibble] = handler;
}

int callNumericFunction(int code, int argCount)
{
    // ERR and LINE read the executor's own state.
    if (code == fn::NUM_ERR && argCount == 0)
        return pushNumberResult(0, lastErrorNumber());
    if (code == fn::NUM_LINE && argCount == 0)
        return pushNumberResult(0, lastErrorLineNumber());
    BuiltinFamily f = (code >= 0 && code <= 0x8F) ? numericFamilies[code >> 4] : nullptr;
    if (!f)
        return ERR_FUNCTION_NOT_DEFINED;
    // A failing function leaves its arguments on the stack: the error
    // names the value it worked on.
    RpnSlot* const before = t.rpn.rpnNext;
    int err = f(code, argCount);
    if (err) {
        t.rpn.rpnNext = before;
        return err;
    }
    // A result that is not a finite number is an overflow.
    if (t.rpn.depth() > 0) {
        DictEntry* top = execdetail::slotEntry(t.rpn.rpnNext[-1]);
        if (!top->isString() && top->dimensions() == 0 && !std::isfinite(execdetail::numberOf(top)))
            return ERR_OVERFLOW;
    }
    return 0;
}

int callStringFunction(int code, int argCount)
{
    if (code == fn::STR_SUBSTRING)
        return execdetail::opSubstring(argCount);
    BuiltinFamily f = (code >= 0 && code < 256) ? stringFamilies[code >> 4] : nullptr;
    if (!f)
        return ERR_FUNCTION_NOT_DEFINED;
    RpnSlot* const before = t.rpn.rpnNext;
    const int err = f(code, argCount);
    if (err)
        t.rpn.rpnNext = before;
    return err;
}

} // namespace zq
