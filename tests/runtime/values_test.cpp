/*
 * Pins down exact results of the interpreter's value primitives: rounding, tolerant comparison,
 * entry sizes and storage, string order, subscripts, operand stacks and 16-bit fields. Plain tests
 * call the functions on local data, while the ValueModel tests also need the interpreter areas
 * reached through the global t, which the fixture builds and releases around each test. The
 * round-digits setting is shared state that outlives a test, so tests that change it put it back
 * to 6.
 */
#include "zqs/runtime/interp.h"
#include "zqs/runtime/values.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zq {
namespace {

class ValueModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(initInterpreterStacks(50, 500, 10, 5), 0);
        setRoundDigits(6);
    }
    void TearDown() override
    {
        destroyProgramList();
        releaseInterpreterStacks();
        setRoundDigits(6);
    }
};

TEST(Rounding, HalfAwayFromZeroAndClamped)
{
    struct Case {
        double in;
        std::int32_t toInt;
        std::int32_t toCount;
    } cases[] = {
        {2.5, 3, 3},           {-2.5, -3, 0},        {2.4999, 2, 2},
        {-2.4999, -2, 0},      {0.5, 1, 0},          {1.0, 1, 1},
        {2147483648.0, 2147483647, 2147483647},     {-2147483649.0, INT32_MIN, 0},
        {1e300, INT32_MAX, INT32_MAX},              {-7, -7, 0},
        {0.0, 0, 0},
    };
    // Both round halves away from zero and saturate at INT32_MAX, but a count is never negative
    // and anything below 1 counts as 0: 0.5 gives integer 1 and count 0, -2.5 gives -3 and 0.
    for (const Case& c : cases) {
        EXPECT_EQ(roundToInt32(c.in), c.toInt) << c.in;
        EXPECT_EQ(roundToCount(c.in), c.toCount) << c.in;
    }
}

TEST(Tolerance, DefaultAndRoundDigits)
{
    struct Case {
        int rd;
        double a, b;
        int expected;
    } cases[] = {
        {6, 1.0000004, 1.0, 0}, {6, 1.000001, 1.0, 1}, {6, 1.0, 1.000001, -1},
        {6, 0.9999996, 1.0, 0}, {2, 1.004, 1.0, 0},    {2, 1.006, 1.0, 1},
        {0, 1.4, 1.0, 0},       {15, 1.0 + 1e-14, 1.0, 1},
    };
    // The tolerance is half a unit of the last round digit, so 2 digits give 0.005: 1.004 equals
    // 1.0 and 1.006 is greater.
    for (const Case& c : cases) {
        ASSERT_TRUE(setRoundDigits(c.rd));
        EXPECT_EQ(compareNumbers(c.a, c.b), c.expected) << c.rd << " " << c.a << " " << c.b;
    }
    EXPECT_FALSE(setRoundDigits(16));
    EXPECT_FALSE(setRoundDigits(-1));
    setRoundDigits(6);
    EXPECT_DOUBLE_EQ(comparisonTolerance(), 5e-7);
}

TEST(Tolerance, IntegerPartSignAndTruth)
{
    setRoundDigits(6);
    EXPECT_EQ(integerPart(2.9999999), 3.0);   // floors x + tolerance
    EXPECT_EQ(integerPart(2.99), 2.0);
    EXPECT_EQ(integerPart(-1.5), -2.0);
    EXPECT_EQ(signOf(1e-7), 0);
    EXPECT_EQ(signOf(-1e-6), -1);
    EXPECT_FALSE(isTrue(4e-7));
    EXPECT_TRUE(isTrue(-5e-7));
    // The truth bound stays fixed whatever RD says.
    setRoundDigits(1);
    // One round digit makes the comparison tolerance 0.05, which would turn 1e-6 into false if
    // isTrue followed it.
    EXPECT_TRUE(isTrue(1e-6));
    setRoundDigits(6);
}

TEST(DictEntrySize, StringScalarsCarryTheirText)
{
    struct Case {
        std::uint8_t type, declType;
        std::int32_t maxLen;
        int size;
    } cases[] = {
        {TYPE_STRING, 0, 1, 96},         {TYPE_STRING, 0, 4, 96},
        {TYPE_STRING, 0, 5, 100},        {TYPE_STRING, 0, 0, 92},
        {TYPE_STRING | 1, 0, 20, 88},    {TYPE_STRING, DECL_HEAP, 20, 88},
        {TYPE_STRING | TYPE_HEAP, 0, 20, 88}, {0, 0, 0, 88},
        {2, 0, 0, 88},
    };
    // An inline string adds 4 bytes plus its maximum length rounded up to a multiple of 4: length
    // 5 gives 88 + 4 + 8 = 100. String arrays and heap strings stay at 88 whatever the length.
    for (const Case& c : cases)
        EXPECT_EQ(dictEntrySize(c.type, c.declType, c.maxLen), c.size)
            << int(c.type) << " " << c.maxLen;
}

TEST(DictEntryValue, InlineAndHeapStorage)
{
    alignas(8) unsigned char block[DICT_ENTRY_SIZE + 16] = {};
    auto* e = reinterpret_cast<DictEntry*>(block);
    e->number = 4.25;
    EXPECT_EQ(e->numberValue(), 4.25);
    e->setStringType(true);
    e->curMaxLen = e->declMaxLen = 8;
    EXPECT_EQ(static_cast<void*>(e->stringValue()), static_cast<void*>(block + DICT_ENTRY_SIZE));
    Storage s = e->getStorage();
    EXPECT_EQ(s.elementSize, 12);
    EXPECT_EQ(s.elementCount, 1);
    e->setStringType(false);
    EXPECT_FALSE(e->isString());

    DictEntry arr{};
    arr.type = 2 | TYPE_HEAP;
    arr.curDims[0] = 3;
    arr.curDims[1] = 4;
    EXPECT_EQ(arr.elementCount(), 12);
    EXPECT_EQ(arr.elementSize(), 8);
}

TEST_F(ValueModel, StringComparisonWithAndWithoutCollation)
{
    EXPECT_LT(compareStrings("AB", "ABC"), 0);
    EXPECT_GT(compareStrings("B", "ABC"), 0);
    EXPECT_EQ(compareStrings("", ""), 0);
    EXPECT_EQ(compareStrings(std::string_view("a\0b", 3), std::string_view("a\0b", 3)), 0);

    PCB* pc = nullptr;
    ASSERT_EQ(createProgramControlBlock(10, 10, "MAIN", &pc), 0);
    for (int i = 0; i < 256; ++i)
        t.collatingTable[i] = static_cast<std::uint8_t>(i);
    // Alternate sequence: lower case sorts with upper case.
    for (int c = 'a'; c <= 'z'; ++c)
        t.collatingTable[c] = static_cast<std::uint8_t>(c - 32);
    // The table is filled but collation is still off, so raw bytes decide: 97 against 66. Once it
    // is on, 'a' maps to 65 and sorts first.
    EXPECT_GT(compareStrings("a", "B"), 0);
    pc->collation = 1;
    EXPECT_LT(compareStrings("a", "B"), 0);
    EXPECT_LT(compareStrings("ab", "ABC"), 0);   // equal bytes after mapping: length decides
}

TEST(Subscripts, BaseRangeAndCount)
{
    DictEntry arr{};
    arr.type = 2 | TYPE_HEAP;
    arr.curDims[0] = 3;
    arr.curDims[1] = 4;
    struct Case {
        double s[2];
        int count, base, err;
        std::int64_t index;
    } cases[] = {
        {{1, 1}, 2, 1, 0, 0},   {{3, 4}, 2, 1, 0, 11},  {{0, 0}, 2, 0, 0, 0},
        {{2, 3}, 2, 0, 0, 11},  {{0, 1}, 2, 1, 122, 0}, {{4, 1}, 2, 1, 122, 0},
        {{3, 4}, 2, 0, 122, 0}, {{1.5, 1}, 2, 1, 0, 4}, {{1, 1}, 1, 1, 123, 0},
    };
    // Subscripts are rounded, then counted row by row: (3,4) with base 1 is 2 * 4 + 3 = 11, and
    // 1.5 becomes 2, giving index 4. Error 122 means a subscript outside its dimension, 123 a
    // wrong number of subscripts.
    for (const Case& c : cases) {
        std::int64_t index = -1;
        EXPECT_EQ(elementIndex(arr, c.s, c.count, c.base, index), c.err) << c.s[0] << "," << c.s[1];
        if (c.err == 0) {
            EXPECT_EQ(index, c.index);
        }
    }
}

TEST_F(ValueModel, StacksReportTheirLimits)
{
    // The areas are filled so that the stack report can measure use.
    EXPECT_EQ(static_cast<unsigned char>(t.work.area[10]), 0xCC);
    DictEntry e{};
    int pushed = 0;
    while (t.rpn.push(&e) == 0)
        ++pushed;
    EXPECT_EQ(pushed, RPNSTACK_MINIMUM);
    EXPECT_EQ(t.rpn.push(&e), 9002);
    EXPECT_EQ(popRpn(), &e);
    t.rpn.rpnNext = t.rpn.rpnBase;
    EXPECT_EQ(popRpn(), nullptr);

    int temps = 0;
    while (t.work.newTemp())
        ++temps;
    EXPECT_EQ(temps, 499 / 88);  // the last byte of the area is never used
    Operands ops;
    t.rpn.push(&e);
    e.number = 3;
    // The loop above used up the work area, so there is no room for a result entry. The failure
    // leaves the operand on the stack, which is why the same call works after resetClause without
    // another push.
    EXPECT_EQ(popOperands(1, 2, ops), 9001);
    t.work.resetClause();
    EXPECT_EQ(popOperands(1, 2, ops), 0);
    EXPECT_NE(ops.result, &e);
    EXPECT_EQ(*static_cast<double*>(ops.leftValue), 3.0);
    EXPECT_EQ(ops.result->m_stackDict, 1);
}

TEST_F(ValueModel, PopOperandsKindOneKeepsLeftAsResult)
{
    DictEntry a{}, b{};
    a.number = 1;
    b.number = 2;
    t.rpn.push(&a);
    t.rpn.push(&b);
    Operands ops;
    // b is on top and becomes the right operand, while a's own entry serves as the result and is
    // what remains on the stack. With one entry left, a second two-operand call fails with 9005.
    ASSERT_EQ(popOperands(2, 1, ops), 0);
    EXPECT_EQ(ops.result, &a);
    EXPECT_EQ(*static_cast<double*>(ops.rightValue), 2.0);
    EXPECT_EQ(t.rpn.depth(), 1);
    EXPECT_EQ(popOperands(2, 1, ops), 9005);
}

TEST(BinaryFields, Int16ByteOrder)
{
    const unsigned char bytes[] = {0x12, 0x34};
    EXPECT_EQ(readInt16Ordered(bytes, 1), 0x1234);
    EXPECT_EQ(readInt16Ordered(bytes, 0), 0x3412);
    const unsigned char neg[] = {0xFF, 0xFE};
    EXPECT_EQ(readInt16Ordered(neg, 1), -2);
}

} // namespace
} // namespace zq
