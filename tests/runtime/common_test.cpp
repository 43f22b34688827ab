/*
 * Checks the runtime's common helpers: resizing of array storage, counted strings, number and
 * comparison parsers, byte order, numbered file names, process-wide settings and screen action
 * buffers. Most tests run a table of inputs through one call and compare the returned error number
 * or count of characters used. The Resizing tests share a fixture that sets up the interpreter
 * stacks and a small heap array, because a resize has to look for operands that still point into
 * the storage. The other tests need no interpreter stacks.
 */
#include "zqs/runtime/common.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zq {
namespace {

// Gives each test fresh stacks and a one-dimensional heap array holding 1, 2, 3, 4. The low part
// of type is the number of dimensions, so a matrix uses 2 in place of 1.
class Resizing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0);
        array.type = 1 | TYPE_HEAP;
        array.curDims[0] = 4;
        // The storage comes from the C allocator to match the std::free in TearDown.
        array.data = std::calloc(4, 8);
        for (int i = 0; i < 4; ++i)
            static_cast<double*>(array.data)[i] = i + 1;
    }
    void TearDown() override
    {
        // A nonzero m_stackDict marks storage the entry does not own. The pointer is read here,
        // after the test, because a resize may have replaced it.
        if (!array.m_stackDict)
            std::free(array.data);
        releaseInterpreterStacks();
    }
    // An element view the way the subscript operator makes one.
    DictEntry* elementView(int i)
    {
        // The view's data points into the middle of the array's storage. That address is the only
        // link to the array set here, so a resize has to find such views by address.
        DictEntry* v = t.work.newTemp();
        v->type = TYPE_FIXED | TYPE_HEAP;
        v->data = static_cast<double*>(array.data) + i;
        return v;
    }
    DictEntry array{};
};

TEST_F(Resizing, RulesAndTheirErrors)
{
    // The byte limit is inclusive: 33554432 numbers of 8 bytes are exactly 2^28 and pass, one more
    // gives 2082. Strings count by their maximum length: 268436 * 1000 = 268436000 is above
    // 268435456. A count that is negative or far too large gives 2083 instead.
    struct Case {
        const char* what;
        std::uint8_t extraType;
        std::int32_t maxLen;
        std::int64_t count;
        int expected;
    } cases[] = {
        {"fixed array", TYPE_FIXED, 0, 10, 315},
        {"too many elements", 0, 0, 100000000, 2083},
        {"negative count", 0, 0, -1, 2083},
        {"numbers over 2^28 bytes", 0, 0, 33554433, 2082},
        {"numbers at 2^28 bytes", 0, 0, 33554432, 0},
        {"strings over 2^28 bytes", TYPE_STRING, 1000, 268436, 2082},
        {"shrink to nothing", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DictEntry e{};
        e.type = static_cast<std::uint8_t>(1 | TYPE_HEAP | c.extraType);
        e.curMaxLen = c.maxLen;
        e.curDims[0] = 1;
        // Room for one element of either sort: 8 bytes for a number, or the string's maximum
        // length on top.
        e.data = std::calloc(1, 8 + c.maxLen);
        EXPECT_EQ(redimensionStorage(e, c.count), c.expected) << c.what;
        std::free(e.data);
    }
}

TEST_F(Resizing, GrowingZeroesTheNewElements)
{
    ASSERT_EQ(redimVector(array, 10), 0);
    EXPECT_EQ(array.curDims[0], 10);
    // Fetched after the resize, since growing may move the storage and leave an earlier pointer
    // dangling.
    auto* d = static_cast<double*>(array.data);
    EXPECT_EQ(d[3], 4.0);
    for (int i = 4; i < 10; ++i)
        EXPECT_EQ(d[i], 0.0) << i;
}

TEST_F(Resizing, AnElementOnTheOperandStackBlocksIt)
{
    // Moving the storage would leave this operand pointing at freed memory, hence error 317.
    t.rpn.push(elementView(2));
    EXPECT_EQ(redimensionStorage(array, 8), 317);
    // The array itself on the stack does not block it.
    t.rpn.rpnNext = t.rpn.rpnBase;
    // This operand is the array's own entry, which receives the new data pointer, so it stays
    // valid when the storage moves.
    t.rpn.push(&array);
    EXPECT_EQ(redimensionStorage(array, 8), 0);
}

TEST_F(Resizing, AnElementOnACallersSavedStackBlocksIt)
{
    // A caller's clause has the element as an operand; a function call
    // above it moved the stack base.
    t.rpn.push(elementView(1));
    // Builds a call record by hand. The caller's operands lie from savedRpnBase up to callRpnNext,
    // with the element view lowest and four zeros above it.
    FlowStackEntry* f = nextFlowEntry();
    std::memset(f, 0, sizeof *f);
    f->kind = FLOW_CALL;
    f->savedRpnBase = t.rpn.rpnBase;
    for (int i = 0; i < 4; ++i)
        t.rpn.pushSmall(0);
    f->callRpnNext = t.rpn.rpnNext;
    f->paramCount = 0;
    ASSERT_EQ(pushFilledEntry(), 0);
    // Now the current stack is empty, so the view can be found only by following the call record
    // back to the caller's part of the stack.
    t.rpn.rpnBase = t.rpn.rpnNext;
    EXPECT_EQ(redimensionStorage(array, 8), 317);
}

TEST_F(Resizing, ViewsAreCopiedNotReallocated)
{
    // A by-value array parameter views storage it does not own.
    DictEntry view = array;
    // Marks the copy as a borrower of the array's storage. The resize must allocate new storage
    // for it and leave the old one alone, or the array would lose its data.
    view.m_stackDict = 1;
    view.type = 1 | TYPE_HEAP;
    ASSERT_EQ(redimVector(view, 6), 0);
    EXPECT_NE(view.data, array.data);
    // The view owns its new storage from here on, which is why the test frees it below.
    EXPECT_EQ(view.m_stackDict, 0);
    EXPECT_EQ(static_cast<double*>(view.data)[0], 1.0);
    EXPECT_EQ(static_cast<double*>(view.data)[5], 0.0);
    std::free(view.data);
}

TEST_F(Resizing, VectorAndArrayBounds)
{
    // The matrix shares the array's pointer, but redimVector refuses two dimensions with 130, so
    // the storage is not touched through it.
    DictEntry matrix = array;
    matrix.type = 2 | TYPE_HEAP;
    EXPECT_EQ(redimVector(matrix, 3), 130);
    EXPECT_EQ(redimVector(array, 100000000), 120);

    // Bounds become element counts: with base 0 a bound of 5 gives 6 elements, and 2.5 rounds to
    // 3. One bad bound gives 120, while bounds that pass singly but multiply to too much give
    // 2083, as 10000 * 10000 = 100000000 does. 5000 * 5000 numbers take 200000000 bytes, below
    // 2^28.
    struct Case {
        double bounds[3];
        int count, base, expected;
        std::int32_t dims[3];
    } cases[] = {
        {{5, 0, 0}, 1, 1, 0, {5, 0, 0}},
        {{5, 0, 0}, 1, 0, 0, {6, 0, 0}},
        {{2.5, 3, 0}, 2, 1, 0, {3, 3, 0}},
        {{100000000, 0, 0}, 1, 1, 120, {}},
        {{3e10, 0, 0}, 1, 1, 120, {}},
        {{-1, 0, 0}, 1, 1, 120, {}},
        // The product is tested before any size limit, without overflow.
        {{99999999, 99999999, 99999999}, 3, 1, 2083, {}},
        {{10000, 10000, 0}, 2, 1, 2083, {}},
        {{5000, 5000, 0}, 2, 1, 0, {5000, 5000, 0}},
    };
    for (const Case& c : cases) {
        // The same array goes through all the cases, so each resize starts from what the last
        // successful one left.
        const int err = redimensionArray(array, c.bounds, c.count, c.base);
        EXPECT_EQ(err, c.expected) << c.bounds[0] << " x" << c.count;
        if (err == 0) {
            EXPECT_EQ(array.dimensions(), c.count);
            for (int i = 0; i < c.count; ++i)
                EXPECT_EQ(array.curDims[i], c.dims[i]);
        }
    }
}

TEST(CountedStrings, CopiesAndLimits)
{
    CountedString* s = newCountedString("abc");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->view(), "abc");
    char* c = countedToCString(s);
    EXPECT_STREQ(c, "abc");
    std::free(c);
    std::free(s);

    // Four bytes for the length and eight for the text. There is no room for a terminating zero,
    // so the copy must not write one.
    alignas(4) char space[4 + 8];
    auto* dest = reinterpret_cast<CountedString*>(space);
    EXPECT_EQ(copyToCountedString("truncated text", dest, 8), 8);
    EXPECT_EQ(dest->view(), "truncate");

    char out[6];
    std::int32_t len = 0;
    // The size includes the terminating zero: five characters fit in 6 bytes, six give 10006.
    EXPECT_EQ(copyTextLimited("12345", out, 6, len), 0);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(copyTextLimited("123456", out, 6, len), 10006);

    char text[] = "MiXeD";
    EXPECT_EQ(toLowerInPlace(text), 5);
    EXPECT_STREQ(text, "mixed");
    char* range = copyBytesToText("hello", 3);
    EXPECT_STREQ(range, "hel");
    std::free(range);
}

TEST(Parsing, HexNumbers)
{
    // With count 0 the number runs to white space or the end, which is not counted, and five
    // digits are refused. With a count, exactly that many digits are read whatever follows, so
    // "00FFx" gives 0xFF. Lower-case digits are refused, and 0 used means no number.
    struct Case {
        const char* text;
        int count;
        int used;
        std::uint32_t value;
    } cases[] = {
        {"1A2B ", 0, 4, 0x1A2B}, {"1A2B", 0, 4, 0x1A2B}, {"1a2b", 0, 0, 0},
        {"12345", 0, 0, 0},      {"FF\t", 0, 2, 0xFF},   {"", 0, 0, 0},
        {"00FFx", 4, 4, 0x00FF}, {"0F", 4, 0, 0},        {"0g", 2, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t v = 0;
        EXPECT_EQ(parseHexNumber(c.text, v, c.count), c.used) << c.text;
        if (c.used) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Parsing, UnsignedNumbers)
{
    // White space around the digits counts as used. The word form also wants a comma or the end
    // after the number, so "12x" uses 2 characters in the leading form and 0 in the word form.
    struct Case {
        const char* text;
        int leadingUsed;
        int wordUsed;
        std::int64_t value;
    } cases[] = {
        {"12,", 2, 2, 12}, {"12x", 2, 0, 12}, {"  7  ", 5, 5, 7},
        {"\t42\t;", 4, 0, 42}, {"abc", 0, 0, 0}, {"99", 2, 2, 99},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the value is set to 0 even where no digit was found, as with
        // "abc".
        std::int64_t v = -1;
        EXPECT_EQ(parseUnsignedLeading(c.text, v), c.leadingUsed) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        v = -1;
        EXPECT_EQ(parseUnsignedWord(c.text, v), c.wordUsed) << c.text;
    }
}

TEST(Parsing, ComparisonOperators)
{
    // The comparison covers only as many characters as the operand has, so "2017" == "20" holds,
    // and it ignores case. A missing operand or an unknown operator gives 10008.
    struct Case {
        const char* value;
        const char* text;
        int err;
        bool truth;
    } cases[] = {
        {"2017", ">= 2016", 0, true}, {"2017", "== 20", 0, true},   {"2017", "<2016", 0, false},
        {"2017", "<> 2017", 0, false}, {"2017", "~=2018", 0, true}, {"abc", "= ABC", 0, true},
        {"2", "< 20", 0, true},        {"2017", "=> 2017", 0, true}, {"2017", "=< 2016", 0, false},
        {"2017", "! 2016", 10008, false}, {"2017", ">=  ", 10008, false},
    };
    for (const Case& c : cases) {
        int used = 0;
        // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
        // test.
        bool truth = !c.truth;
        EXPECT_EQ(parseComparisonOperator(c.text, c.value, used, truth), c.err) << c.text;
        if (c.err == 0) {
            EXPECT_EQ(truth, c.truth) << c.value << " " << c.text;
        }
    }
    int used = 0;
    bool truth = false;
    ASSERT_EQ(parseComparisonOperator(" >= 4.32,rest", "4.32", used, truth), 0);
    // One blank, the two-character operator, another blank and "4.32" make 1 + 2 + 1 + 4 = 8; the
    // comma is left for the caller.
    EXPECT_EQ(used, 8);
}

TEST(ByteOrder, SwapsAndReverses)
{
    unsigned char four[] = {1, 2, 3, 4};
    // The bytes are taken as big-endian and put in the machine's own order, so reading them back
    // gives 0x01020304.
    swapBigEndian32(four);
    std::uint32_t v;
    std::memcpy(&v, four, 4);
    EXPECT_EQ(v, 0x01020304u);
    unsigned char sixteen[16];
    for (int i = 0; i < 16; ++i)
        sixteen[i] = static_cast<unsigned char>(i);
    reverseBytes(sixteen, 16);
    EXPECT_EQ(sixteen[0], 15);
    EXPECT_EQ(sixteen[15], 0);
}

TEST(FreeNames, EachCallClaimsANewName)
{
    char dir[] = "/tmp/zqfreeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = std::string(dir) + "/out";
    char name[300];
    ASSERT_EQ(findFreeNumberedName(base.c_str(), true, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), base + ".00.pdf");
    struct stat st;
    EXPECT_EQ(stat(name, &st), 0);   // the name is taken at once
    ASSERT_EQ(findFreeNumberedName(base.c_str(), true, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), base + ".01.pdf");
    ASSERT_EQ(findFreeNumberedName(base.c_str(), false, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), base + ".0");
    char tiny[8];
    EXPECT_EQ(findFreeNumberedName(base.c_str(), false, tiny, sizeof tiny), 4129);
    // One name was claimed above and 99 more are here, so all 100 numbers are in use and the next
    // call gives 4261.
    for (int i = 1; i < 100; ++i)
        ASSERT_EQ(findFreeNumberedName(base.c_str(), false, name, sizeof name), 0);
    EXPECT_EQ(findFreeNumberedName(base.c_str(), false, name, sizeof name), 4261);
    const std::string missing = std::string(dir) + "/no/such/dir";
    // A folder that does not exist is reported as 4152 at once, not taken for a run of used names.
    EXPECT_EQ(findFreeNumberedName(missing.c_str(), false, name, sizeof name), 4152);
    std::string cleanup = std::string("rm -rf ") + dir;
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

TEST(Settings, ApplicationNameAndLockOffsets)
{
    // Both settings belong to the whole process: the tests after this one
    // (the fatal path's title among them) see them as they were.
    struct Restore {
        std::string name = applicationName();
        int mode = lockOffsetMode();
        ~Restore()
        {
            setApplicationName(name.c_str());
            setLockOffsetMode(mode);
        }
    } restore;
    EXPECT_EQ(configureApplicationName("Orders"), 0);
    EXPECT_STREQ(applicationName(), "Orders");
    // The limit is 100 characters. A longer name is refused as a whole, leaving the previous one
    // in force.
    EXPECT_EQ(configureApplicationName(std::string(101, 'x').c_str()), 4129);
    EXPECT_STREQ(applicationName(), "Orders");
    EXPECT_EQ(configureApplicationName(std::string(100, 'x').c_str()), 0);

    struct Case {
        int mode;
        int result;
        std::uint32_t bits;
    } cases[] = {{1, 0, 0x3E000000}, {2, 0, 0x7E000000}, {3, 0, 0xFE000000}, {4, 0, 0x7E000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(setLockOffsetMode(c.mode), c.result);
        EXPECT_EQ(lockOffsetBits(), c.bits);
    }
    // An unknown mode returns -1 and keeps the mode set by the last case, 4.
    EXPECT_EQ(setLockOffsetMode(5), -1);
    EXPECT_EQ(lockOffsetMode(), 4);
}

TEST(ScreenActions, DataBuffers)
{
    EXPECT_TRUE(screenActionHasCountedData(225));
    EXPECT_FALSE(screenActionHasCountedData(144));
    CountedString* s = newCountedString("abc");
    auto counted = makeSerializeBuffer(305, s);
    ASSERT_NE(counted, nullptr);
    // A counted string is sent with its length field: 4 + 3 bytes. Plain text, below, is sent with
    // its terminating zero: 2 + 1. An action without data gets an empty buffer rather than a null
    // pointer.
    EXPECT_EQ(counted->length(), 7u);
    std::free(s);
    auto text = makeSerializeBuffer(1536, "hi");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->length(), 3u);
    EXPECT_EQ(text->bytes()[2], 0);
    auto none = makeSerializeBuffer(144, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->length(), 0u);
}

} // namespace
} // namespace zq
