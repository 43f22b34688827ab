// Expression operators that are not part of the executor's inner switch:
// strings, comparisons, subscripts and ranges.
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/common.h"
#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zq {

int storeString(CountedString* target, std::int32_t maxLen, const char* bytes, std::int32_t len)
{
    if (len < 0)
        len = 0;
    if (len > maxLen) {
        if (!isSoflowIgnored())
            return execdetail::E_STRING_OVERFLOW;
        len = maxLen < 0 ? 0 : maxLen;
    }
    std::memmove(target->bytes(), bytes, static_cast<std::size_t>(len));
    target->length = len;
    return 0;
}

namespace execdetail {

DictEntry* newStringTemp(std::int32_t len)
{
    DictEntry* e = t.work.newTemp();
    if (!e)
        return nullptr;
    char* space = t.work.reserve(static_cast<std::int64_t>(len) + 4);
    if (!space)
        return nullptr;
    auto* cs = reinterpret_cast<CountedString*>(space);
    cs->length = len;
    e->type = TYPE_STRING | TYPE_FIXED | TYPE_HEAP;
    e->data = cs;
    e->declMaxLen = e->curMaxLen = len;
    return e;
}

namespace {
bool hasStorage(DictEntry* e) { return !(e->isFunction() && !e->m_stackDict) && e->valuePointer(); }
} // namespace

int opAssign()
{
    if (t.rpn.depth() < 2)
        return ERR_RPN_STACK_EMPTY;
    DictEntry* right = slotEntry(*--t.rpn.rpnNext);
    DictEntry* left = slotEntry(t.rpn.rpnNext[-1]);
    if (!hasStorage(left))
        return E_FUNCTION_NOT_ACTIVE;
    if (left->isString()) {
        const CountedString* src = right->stringValue();
        return storeString(left->stringValue(), left->curMaxLen, src->bytes(), src->length);
    }
    *numberPointer(left) = numberOf(right);
    return 0;
}

int opSubstringAssign()
{
    if (t.rpn.depth() < 4)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* sp = t.rpn.rpnNext;
    DictEntry* target = slotEntry(sp[-4]);
    DictEntry* source = slotEntry(sp[-1]);
    std::int64_t start = roundToInt32(numberOf(slotEntry(sp[-3])));
    std::int64_t end = roundToInt32(numberOf(slotEntry(sp[-2])));
    if (!hasStorage(target)) {
        t.rpn.rpnNext = sp - 3; // the error concerns the target
        return E_FUNCTION_NOT_ACTIVE;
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
            return E_STRING_OVERFLOW;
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

int opConcat()
{
    if (t.rpn.depth() < 2)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* sp = t.rpn.rpnNext;
    const CountedString* a = slotEntry(sp[-2])->stringValue();
    const CountedString* b = slotEntry(sp[-1])->stringValue();
    const std::int64_t n = std::int64_t(a->length) + b->length;
    if (n > MAX_VARIABLE_BYTES)
        return E_STRING_OVERFLOW;
    DictEntry* e = newStringTemp(static_cast<std::int32_t>(n));
    if (!e)
        return ERR_WORK_STACK_FULL;
    char* out = e->stringValue()->bytes();
    std::memcpy(out, a->bytes(), static_cast<std::size_t>(a->length));
    std::memcpy(out + a->length, b->bytes(), static_cast<std::size_t>(b->length));
    sp[-2] = reinterpret_cast<RpnSlot>(e);
    t.rpn.rpnNext = sp - 1;
    return 0;
}

namespace {
int compareEntries(DictEntry* l, DictEntry* r)
{
    if (r->isString())
        return compareStrings(l->stringValue(), r->stringValue());
    return compareNumbers(numberOf(l), numberOf(r));
}
} // namespace

int opCompare(int op)
{
    if (t.rpn.depth() < 2)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* sp = t.rpn.rpnNext;
    const int c = compareEntries(slotEntry(sp[-2]), slotEntry(sp[-1]));
    bool v = false;
    switch (op) {
    case 17: v = c > 0; break;
    case 18: v = c < 0; break;
    case 19: v = c >= 0; break;
    case 20: v = c <= 0; break;
    case 21: v = c != 0; break;
    default: v = c == 0; break;
    }
    DictEntry* e = newNumberTemp(v ? 1.0 : 0.0);
    if (!e)
        return ERR_WORK_STACK_FULL;
    sp[-2] = reinterpret_cast<RpnSlot>(e);
    t.rpn.rpnNext = sp - 1;
    return 0;
}

int opListCompare(const std::uint8_t*& cursor, int count, DictEntry* const* cells, int dictLimit)
{
    if (t.rpn.depth() < 2)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* sp = t.rpn.rpnNext;
    DictEntry* left = slotEntry(sp[-2]);
    int found = compareEntries(left, slotEntry(sp[-1])) == 0 ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        const unsigned d = readU16(cursor);
        cursor += 2;
        if (found)
            continue;
        if (d < 256 || static_cast<int>(d) > dictLimit || !cells[d - 256])
            return ERR_CORRUPT_PROGRAM_FILE;
        if (compareEntries(left, cells[d - 256]) == 0)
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
DictEntry* elementView(DictEntry* array, std::int64_t index)
{
    // Only the header fields of a scalar view are set: no 88-byte clear.
    char* p = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(t.work.next) + 7) & ~std::uintptr_t(7));
    if (p > t.work.end || t.work.end - p < static_cast<std::ptrdiff_t>(sizeof(DictEntry)))
        return nullptr;
    t.work.next = p + sizeof(DictEntry);
    auto* e = reinterpret_cast<DictEntry*>(p);
    std::memset(p, 0, 8);
    e->m_stackDict = 1;
    e->link = LINK_UNRESOLVED;
    e->type = static_cast<std::uint8_t>((array->type & TYPE_STRING) | TYPE_FIXED | TYPE_HEAP);
    e->declMaxLen = array->declMaxLen;
    e->curMaxLen = array->curMaxLen;
    e->data = static_cast<char*>(array->valuePointer()) + index * array->elementSize();
    return e;
}
} // namespace

int opElement(DictEntry* array, int subscripts)
{
    if (t.rpn.depth() < subscripts)
        return ERR_RPN_STACK_EMPTY;
    if (array->dimensions() != subscripts || subscripts > MAX_ARRAY_DIMENSIONS)
        return E_DIMENSION_CONFLICT;
    RpnSlot* first = t.rpn.rpnNext - subscripts;
    std::int64_t index = 0;
    const int base = t.arrayBase;
    for (int i = 0; i < subscripts; ++i) {
        const double v = numberOf(slotEntry(first[i]));
        const std::int64_t s = static_cast<std::int64_t>(roundToInt32(v)) - base;
        if (s < 0 || s >= array->curDims[i])
            return E_INVALID_ELEMENT;
        index = index * array->curDims[i] + s;
    }
    DictEntry* e = elementView(array, index);
    if (!e)
        return ERR_WORK_STACK_FULL;
    t.rpn.rpnNext = first;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(e);
    return 0;
}

int opElementConst(int subscript)
{
    if (t.rpn.depth() < 1)
        return ERR_RPN_STACK_EMPTY;
    DictEntry* array = slotEntry(t.rpn.rpnNext[-1]);
    if (array->dimensions() != 1)
        return E_DIMENSION_CONFLICT;
    const std::int64_t index = std::int64_t(subscript) - t.arrayBase;
    if (index < 0 || index >= array->curDims[0])
        return E_INVALID_ELEMENT;
    DictEntry* e = elementView(array, index);
    if (!e)
        return ERR_WORK_STACK_FULL;
    t.rpn.rpnNext[-1] = reinterpret_cast<RpnSlot>(e);
    return 0;
}

int opRange(DictEntry* array, int argCount)
{
    if (t.rpn.depth() < argCount)
        return ERR_RPN_STACK_EMPTY;
    if (array->dimensions() != 1 || argCount != 2)
        return E_DIMENSION_CONFLICT;
    RpnSlot* first = t.rpn.rpnNext - 2;
    const std::int64_t i = std::int64_t(roundToInt32(numberOf(slotEntry(first[0])))) - t.arrayBase;
    const std::int64_t j = std::int64_t(roundToInt32(numberOf(slotEntry(first[1])))) - t.arrayBase;
    if (i < 0 || j < i || j >= array->curDims[0])
        return E_INVALID_ELEMENT;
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
        return E_DIMENSION_CONFLICT;
    double b[MAX_ARRAY_DIMENSIONS];
    RpnSlot* first = t.rpn.rpnNext - bounds;
    for (int i = 0; i < bounds; ++i)
        b[i] = numberOf(slotEntry(first[i]));
    int err = redimensionArray(*array, b, bounds, t.arrayBase);
    if (err)
        return err;
    t.rpn.rpnNext = first;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(array);
    return 0;
}

// X$(a:b): the characters a..b of a string value, as a new temporary.
int opSubstring(int argCount)
{
    if (argCount != 3 || t.rpn.depth() < 3)
        return ERR_RPN_STACK_EMPTY;
    RpnSlot* first = t.rpn.rpnNext - 3;
    const CountedString* s = slotEntry(first[0])->stringValue();
    std::int64_t from = roundToInt32(numberOf(slotEntry(first[1])));
    std::int64_t to = roundToInt32(numberOf(slotEntry(first[2])));
    if (from < 1)
        from = 1;
    if (to > s->length)
        to = s->length;
    const std::int64_t n = to >= from ? to - from + 1 : 0;
    DictEntry* e = newStringTemp(static_cast<std::int32_t>(n));
    if (!e)
        return ERR_WORK_STACK_FULL;
    if (n > 0)
        std::memcpy(e->stringValue()->bytes(), s->bytes() + from - 1, static_cast<std::size_t>(n));
    t.rpn.rpnNext = first;
    *t.rpn.rpnNext++ = reinterpret_cast<RpnSlot>(e);
    return 0;
}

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
        return execdetail::E_FUNCTION_NOT_DEFINED;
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
            return execdetail::E_OVERFLOW;
    }
    return 0;
}

int callStringFunction(int code, int argCount)
{
    if (code == fn::STR_SUBSTRING)
        return execdetail::opSubstring(argCount);
    BuiltinFamily f = (code >= 0 && code < 256) ? stringFamilies[code >> 4] : nullptr;
    if (!f)
        return execdetail::E_FUNCTION_NOT_DEFINED;
    RpnSlot* const before = t.rpn.rpnNext;
    const int err = f(code, argCount);
    if (err)
        t.rpn.rpnNext = before;
    return err;
}

} // namespace zq
