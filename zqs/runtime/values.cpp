/*
 * Implements the value model: sizing and freeing dictionary entries, tolerant number comparison,
 * string ordering, subscript arithmetic and the operand stack. An operator takes its operands
 * through popOperands, which hands out value addresses and settles which entry remains on top as
 * the result. setRoundDigits stores the digits and the tolerance derived from them; comparisons,
 * signs and integer parts then all read that shared tolerance. Entry sizes depend on whether a
 * string's bytes sit behind the fixed part or in a heap block.
 */
#include "zqs/runtime/values.h"

#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zq {

namespace {

int roundUp4(std::int32_t n) { return (n + 3) & ~3; }
} // namespace

std::int64_t DictEntry::elementCount() const
{
    std::int64_t count = 1;
    const int n = dimensions();
    for (int i = 0; i < n; ++i) {
        std::int64_t d = curDims[i];
        if (d < 0)
            return -1;
        // Dividing first detects overflow before the multiplication could cause it. A zero
        // dimension skips the division and makes the product 0.
        if (d != 0 && count > INT64_MAX / d)
            return -1;
        count *= d;
    }
    return count;
}

Storage DictEntry::getStorage()
{
    Storage s;
    s.data = static_cast<char*>(valuePointer());
    s.elementSize = elementSize();
    s.elementCount = elementCount();
    return s;
}

void DictEntry::freeHeapValue()
{
    ZQ_ASSERT(!m_stackDict);
    if (m_stackDict)
        return;
    if (onHeap()) {
        std::free(data);
        // TYPE_HEAP stays set, so valuePointer gives null until a new block is attached; a
        // repeated call merely frees null.
        data = nullptr;
    }
}

void DictEntry::setStringType(bool isStr)
{
    if (isStr)
        type |= TYPE_STRING;
    else
        type &= static_cast<std::uint8_t>(~TYPE_STRING);
}

int dictEntrySize(std::uint8_t type, std::uint8_t declType, std::int32_t declMaxLen)
{
    const bool inlineString = (type & TYPE_STRING) && (type & TYPE_DIMS) == 0 &&
                              !(type & TYPE_HEAP) && !(declType & DECL_HEAP) &&
                              !(type & TYPE_FUNCTION);
    if (!inlineString)
        return DICT_ENTRY_SIZE;
    std::int32_t n = declMaxLen < 0 ? 0 : declMaxLen;
    if (n > MAX_VARIABLE_BYTES)
        n = static_cast<std::int32_t>(MAX_VARIABLE_BYTES);
    // A declared length of 18 gives 88 + 4 + 20 = 112.
    return DICT_ENTRY_SIZE + 4 + roundUp4(n);
}

int dictEntrySize(const DictEntry& e)
{
    return dictEntrySize(e.type, e.declType, e.declMaxLen);
}

// ---- Numbers ----

std::int32_t roundToCount(double v)
{
    // Written as a negation so that NaN also gives 0. 0.6 gives 0 here, though roundToInt32 makes
    // it 1.
    if (!(v >= 1.0))
        return 0;
    return roundToInt32(v);
}

std::int32_t roundToInt32(const DictEntry& e)
{
    return roundToInt32(const_cast<DictEntry&>(e).numberValue());
}

std::int32_t roundToCount(const DictEntry& e)
{
    return roundToCount(const_cast<DictEntry&>(e).numberValue());
}

double comparisonTolerance() { return t.tolerance; }
int roundDigits() { return t.roundDigits; }

bool setRoundDigits(int n)
{
    if (n < 0 || n > 15)
        return false;
    t.roundDigits = n;
    // Two digits give a tolerance of 0.005, so 1.004 and 1 compare equal.
    t.tolerance = 0.5 * std::pow(10.0, -n);
    return true;
}

int compareNumbers(double a, double b)
{
    const double d = a - b;
    if (d > t.tolerance)
        return 1;
    if (d < -t.tolerance)
        return -1;
    return 0;
}

// Adding the tolerance first lets a value just short of an integer count as that integer: with two
// digits, 2.999 becomes 3.004 and gives 3.
double integerPart(double v) { return std::floor(v + t.tolerance); }

int signOf(double v)
{
    if (v > t.tolerance)
        return 1;
    if (v < -t.tolerance)
        return -1;
    return 0;
}

// ---- Strings ----

int compareStrings(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const bool collate = t.curpcb && t.curpcb->collation == 1;
    for (std::size_t i = 0; i < n; ++i) {
        int x = static_cast<unsigned char>(a[i]);
        int y = static_cast<unsigned char>(b[i]);
        if (x == y)
            continue;
        if (collate) {
            x = t.collatingTable[x];
            y = t.collatingTable[y];
            // Different bytes with the same collating weight count as equal, so the scan goes on.
            if (x == y)
                continue;
        }
        return x - y;
    }
    return static_cast<int>(static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size()));
}

int compareStrings(const CountedString* a, const CountedString* b)
{
    return compareStrings(a->view(), b->view());
}

// ---- Subscripts ----

int elementIndex(const DictEntry& e, const double* subscripts, int count, int arrayBase,
                 std::int64_t& index)
{
    if (count != e.dimensions())
        return ERR_DIMENSION_CONFLICT;
    std::int64_t at = 0;
    for (int i = 0; i < count; ++i) {
        // Widened to 64 bits before the subtraction, since a subscript clamped to INT32_MIN would
        // overflow in 32.
        const std::int64_t s = static_cast<std::int64_t>(roundToInt32(subscripts[i])) - arrayBase;
        if (s < 0 || s >= e.curDims[i])
            return ERR_INVALID_ELEMENT;
        // For dimensions 3 by 4 with base 1, subscripts (2,3) give 1, then 1 * 4 + 2 = 6.
        at = at * e.curDims[i] + s;
    }
    index = at;
    return 0;
}

// ---- Stacks ----

int RpnStack::push(DictEntry* e)
{
    if (rpnNext >= end)
        return ERR_RPN_STACK_FULL;
    *rpnNext++ = reinterpret_cast<RpnSlot>(e);
    return 0;
}

int RpnStack::pushSmall(unsigned value)
{
    ZQ_ASSERT(value < 256);
    if (rpnNext >= end)
        return ERR_RPN_STACK_FULL;
    *rpnNext++ = value;
    return 0;
}

DictEntry* popRpn()
{
    // The limit is rpnBase, not area, so a function cannot pop operands lying below its own.
    if (t.rpn.rpnNext <= t.rpn.rpnBase)
        return nullptr;
    return reinterpret_cast<DictEntry*>(*--t.rpn.rpnNext);
}

int popOperands(int count, int kind, Operands& out)
{
    out = Operands{};
    if (count < 1 || count > 2 || t.rpn.depth() < count)
        return ERR_RPN_STACK_EMPTY;
    if (count == 2) {
        out.right = reinterpret_cast<DictEntry*>(t.rpn.rpnNext[-1]);
        out.left = reinterpret_cast<DictEntry*>(t.rpn.rpnNext[-2]);
        out.rightValue = out.right->valuePointer();
        out.strings = out.right->isString();
        // Dropping the right operand leaves the left one's slot on top, which is the slot kind 2
        // overwrites below.
        --t.rpn.rpnNext;
    } else {
        out.left = reinterpret_cast<DictEntry*>(t.rpn.rpnNext[-1]);
        out.strings = out.left->isString();
    }
    out.leftValue = out.left->valuePointer();
    out.result = out.left;
    if (kind == 2) {
        DictEntry* temp = t.work.newTemp();
        if (!temp)
            return ERR_WORK_STACK_FULL;
        temp->type = TYPE_FIXED;
        // A temporary has m_stackDict set, so valuePointer returns data; it must point at the
        // entry's own number or the result would have no storage.
        temp->data = &temp->number;
        t.rpn.rpnNext[-1] = reinterpret_cast<RpnSlot>(temp);
        out.result = temp;
    }
    return 0;
}

// ---- Binary fields ----

std::int16_t readInt16Ordered(const unsigned char* bytes, int byteOrder)
{
    // Bytes 1, 2 read as 258 in order 1 and as 513 in any other order.
    std::uint16_t v = byteOrder == 1 ? static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1])
                                     : static_cast<std::uint16_t>((bytes[1] << 8) | bytes[0]);
    return static_cast<std::int16_t>(v);
}

std::int32_t entryStorageSize(const DictEntry& e)
{
    if (!e.isString() || e.onHeap())
        return DICT_ENTRY_SIZE;
    return (DICT_ENTRY_SIZE + 4 + e.declMaxLen + 3) & ~3;
}

} // namespace zq
