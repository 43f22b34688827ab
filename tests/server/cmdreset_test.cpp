// Resetting a program before a run: declared shapes, OPTION BASE, cleared
// values and the interpreter's stacks.
#include "zqs/server/cmdreset.h"

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/server/startup.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zq::DictEntry;
using zq::PCB;

// Accepts a status line message and drops it, so the tests need no terminal to send it to.
int quietSender(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }

// Builds one program, TEST, on new interpreter stacks for each test. Tests compile lines into it
// with lines(), look up variables with entry(), disturb values or shapes, and then call
// clearProgramState to see what the reset restores. The interpreter state is the shared zq::t, so
// TearDown has to take apart what SetUp put there.
class ResetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::setStatusLineSender(quietSender);
        ASSERT_EQ(zq::initInterpreterStacks(1000, 500000, 100, 100), 0);
        // The 1500 is the size of the line table, which a later test reads back as lineLimit
        // before the reset trims it.
        ASSERT_EQ(zq::createProgramControlBlock(1500, 200, "TEST", &pc_), 0);
        // TearDown frees the program through this list, so pc_ itself is never deleted.
        zq::t.pcbList = pc_;
        zq::makeCurrentProgram(pc_);
    }
    void TearDown() override
    {
        // The current program is forgotten before the list is destroyed, so zq::t never points at
        // a freed block.
        zq::t.curpcb = nullptr;
        zq::destroyProgramList();
        zq::t.pcbList = nullptr;
        zq::releaseInterpreterStacks();
        zq::setStatusLineSender(nullptr);
    }
    // Compiles the texts in order and then runs the check once for all of them. A failed ASSERT
    // here leaves only this helper, not the calling test, so a test that goes on may then find no
    // entry.
    void lines(std::initializer_list<const char*> texts)
    {
        for (const char* text : texts) {
            zq::LineResult result;
            ASSERT_EQ(zq::compileLine(*pc_, text, result), 0) << text;
        }
        // The declarations take effect in the check that precedes every run.
        zq::CheckOptions options;
        options.run = true;
        zq::CheckReport report;
        // Success is 1 for the check, while compileLine above reports it as 0.
        ASSERT_EQ(zq::checkProgramLines(*pc_, options, &report), 1) << report.error;
    }
    // The entry of a variable by name (as the compiler spells it).
    DictEntry* entry(const char* name)
    {
        const int n = static_cast<int>(std::strlen(name));
        for (int d = zq::DICTIONARY_OFFSET; d < zq::DICTIONARY_OFFSET + pc_->dictcnt; ++d) {
            // Names are stored with their length in the first byte and no terminator, so length
            // and bytes are both compared; "V" does not match a longer name that starts with V.
            // Slots without a name are skipped.
            const unsigned char* counted = pc_->dictNamePointer[d];
            if (counted && counted[0] == n && std::memcmp(counted + 1, name, n) == 0)
                return pc_->dictEntryPointer[d];
        }
        return nullptr;
    }
    PCB* pc_ = nullptr;
};

// Declares an array shape on an entry, as a declaration leaves it.
void declare(DictEntry& e, int dims0, int dims1, int maxLength)
{
    // The block is freed before the pointer is cleared, or it would be lost. A value held inside
    // the entry owns no block and is left alone.
    if (e.data && e.onHeap())
        e.freeHeapValue();
    e.data = nullptr;
    const int count = dims1 > 0 ? 2 : 1;
    // The number of dimensions sits in the TYPE_DIMS bits, so the old count is masked out first.
    // Only the declared fields change here; the current shape stays stale until clearProgramState
    // copies the declaration over.
    e.declType = static_cast<std::uint8_t>((e.declType & ~zq::TYPE_DIMS) | count | zq::TYPE_HEAP);
    e.declDims[0] = dims0;
    e.declDims[1] = dims1;
    e.declMaxLen = maxLength;
    e.declFlags = 0x02; // dimensioned explicitly
}

TEST_F(ResetTest, StringArrayGetsItsDeclaredBlockWithEmptyValues)
{
    lines({"10 LET A$(1) = \"X\"", "20 LET B = 1"});
    DictEntry* a = entry("A$");
    ASSERT_NE(a, nullptr);
    declare(*a, 1000, 0, 20);
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    ASSERT_NE(a->data, nullptr);
    EXPECT_EQ(a->curDims[0], 1000);
    EXPECT_EQ(a->curMaxLen, 20);
    // Each string takes a 4-byte length and 20 characters, so 1000 elements of 24 bytes make
    // 24000.
    EXPECT_EQ(a->elementCount() * a->elementSize(), 24000);
    const auto* bytes = static_cast<const unsigned char*>(a->data);
    for (int i = 0; i < 1000; ++i) {
        // Starts at -1 so that a zero can only come from the block. The length is the first field
        // of each 24-byte element.
        std::int32_t length = -1;
        std::memcpy(&length, bytes + i * 24, 4);
        ASSERT_EQ(length, 0) << i;
    }
    EXPECT_EQ(pc_->startLine, zq::firstLineIndex(*pc_));
    EXPECT_EQ(pc_->errorLine, -1);
}

TEST_F(ResetTest, DefaultVectorFollowsOptionBase)
{
    lines({"10 LET V(3) = 1"});
    DictEntry* v = entry("V");
    ASSERT_NE(v, nullptr);
    // 0x01 in the flags marks a shape given by default and 0x02 one dimensioned explicitly. OPTION
    // BASE moves the size only for the default kind tested here.
    ASSERT_EQ(v->declFlags & 0x03, 0x01) << "dimensioned by default";
    pc_->arrayBase = 0;
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    // The default upper bound is 10: base 0 gives elements 0 to 10, which is 11, and base 1 gives
    // 1 to 10, which is 10. The size is worked out anew at each reset.
    EXPECT_EQ(v->curDims[0], 11);
    pc_->arrayBase = 1;
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    EXPECT_EQ(v->curDims[0], 10);
    EXPECT_EQ(v->elementCount(), 10);
}

TEST_F(ResetTest, ValuesGoBackToZeroAndStacksAreEmptied)
{
    lines({"10 LET X = 1", "20 LET V(1) = 1"});
    // A first reset gives V its block, which the test then writes to directly.
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    DictEntry* x = entry("X");
    DictEntry* v = entry("V");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(v, nullptr);
    x->setNumberValue(42);
    static_cast<double*>(v->data)[2] = 7;
    // Leaves the traces of an interrupted run: three entries on the RPN stack, then an item count
    // and an error channel.
    zq::t.rpn.rpnNext = zq::t.rpn.rpnBase + 3;
    zq::setItemCount(4);
    zq::setErrorChannel(7);
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    EXPECT_EQ(zq::itemCount(), 0);
    EXPECT_EQ(zq::errorChannel(), -1);
    EXPECT_EQ(x->numberValue(), 0.0);
    EXPECT_EQ(static_cast<double*>(v->data)[2], 0.0);
    EXPECT_EQ(zq::t.rpn.rpnNext, zq::t.rpn.rpnBase);
    EXPECT_EQ(zq::t.flow.flowStackNext, zq::t.flow.flowStackBase);
    EXPECT_EQ(zq::t.flow.lastFlowInterrupt, nullptr);
}

TEST_F(ResetTest, RedimensionedArrayReturnsToItsDeclaredShape)
{
    lines({"10 LET V(1) = 1"});
    DictEntry* v = entry("V");
    ASSERT_NE(v, nullptr);
    declare(*v, 5, 4, 0);
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    // As a MAT redimension leaves it.
    v->freeHeapValue();
    // Only the current shape becomes one dimension of 3. declType and declDims still say 5 by 4,
    // and the reset has to go back to them and their 20 elements.
    v->type = static_cast<std::uint8_t>((v->type & ~zq::TYPE_DIMS) | 1);
    v->curDims[0] = 3;
    v->curDims[1] = 0;
    ASSERT_TRUE(zq::allocateArrayStorage(*v));
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    EXPECT_EQ(v->dimensions(), 2);
    EXPECT_EQ(v->curDims[0], 5);
    EXPECT_EQ(v->curDims[1], 4);
    EXPECT_EQ(v->elementCount(), 20);
}

TEST_F(ResetTest, TooLargeArraysStopTheReset)
{
    lines({"10 LET V(1) = 1"});
    DictEntry* v = entry("V");
    ASSERT_NE(v, nullptr);
    struct Case {
        int dims0, dims1;
        int error;
    };
    // The element count is tested before the size in bytes. The first case, at 8 bytes a number,
    // would be 3.2 GB and too big as well, yet it reports too many elements.
    const Case cases[] = {
        {20000, 20000, -zq::ERR_TOO_MANY_ELEMENTS},  // 400 million elements
        {9000, 9000, -zq::ERR_VARIABLE_TOO_BIG},     // 81 million elements, 648 MB
    };
    for (const Case& k : cases) {
        v->freeHeapValue();
        v->declType = static_cast<std::uint8_t>((v->declType & ~zq::TYPE_DIMS) | 2);
        v->declDims[0] = k.dims0;
        v->declDims[1] = k.dims1;
        EXPECT_EQ(zq::clearProgramState(*pc_), k.error) << k.dims0;
    }
}

// A variable of another program as CHAIN passes it.
DictEntry numberVariable(double value)
{
    // A zeroed entry has type 0, a number held inside the entry, so only the value is left to set.
    DictEntry e{};
    e.number = value;
    return e;
}

TEST_F(ResetTest, ChainPassesValuesByNameAndDropsTheRest)
{
    lines({"10 LET X = 1", "20 LET S$ = \"A\"", "30 LET V(1) = 1", "40 LET Y = 2"});
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);

    // X: a number. S$: an inline string longer than the receiving entry's
    // room (18), so it moves to a heap block. V: an array whose block is
    // taken over. GONE: not in this program.
    ASSERT_EQ(zq::addChainArgument("X", numberVariable(5)), 0);
    // An inline string follows its entry directly, so the buffer has room for the entry, the
    // 4-byte length and 40 characters. The alignment suits the numbers and pointers inside the
    // entry.
    alignas(8) unsigned char text[sizeof(DictEntry) + 4 + 40] = {};
    auto* s = reinterpret_cast<DictEntry*>(text);
    s->type = zq::TYPE_STRING;
    s->declMaxLen = s->curMaxLen = 40;
    const std::string long30(30, 'q');
    s->inlineString()->length = 30;
    std::memcpy(s->inlineString()->bytes(), long30.data(), 30);
    ASSERT_EQ(zq::addChainArgument("S$", *s), 0);
    DictEntry v{};
    // The 1 is the dimension count in the low bits; without TYPE_STRING the elements are numbers.
    v.type = 1 | zq::TYPE_HEAP;
    v.curDims[0] = 3;
    double values[3] = {1.5, 2.5, 3.5};
    v.data = values; // copied by the hand-over
    ASSERT_EQ(zq::addChainArgument("V", v), 0);
    ASSERT_EQ(zq::addChainArgument("GONE", numberVariable(9)), 0);
    EXPECT_TRUE(zq::chainHandoverActive());
    // GONE is counted too, because names are matched against the program only at the reset.
    EXPECT_EQ(zq::chainArgumentCount(), 4);

    // Gives Y a value that only the reset can remove, to tell "reset" from "left alone".
    entry("Y")->setNumberValue(77);
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    EXPECT_FALSE(zq::chainHandoverActive());
    EXPECT_EQ(zq::chainArgumentCount(), 0);
    EXPECT_EQ(entry("X")->numberValue(), 5.0);
    EXPECT_EQ(entry("Y")->numberValue(), 0.0) << "not passed: reset";
    DictEntry* str = entry("S$");
    // The passed string brings its own maximum length along, replacing the 18 of the receiving
    // entry.
    EXPECT_EQ(str->curMaxLen, 40);
    EXPECT_EQ(std::string(str->stringValue()->bytes(), str->stringValue()->length), long30);
    DictEntry* arr = entry("V");
    ASSERT_EQ(arr->curDims[0], 3);
    ASSERT_NE(arr->data, static_cast<void*>(values));
    EXPECT_EQ(static_cast<double*>(arr->data)[2], 3.5);

    // The next run without a hand-over puts the declared shapes back.
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    EXPECT_EQ(entry("X")->numberValue(), 0.0);
    EXPECT_EQ(entry("S$")->curMaxLen, 18);
    EXPECT_EQ(entry("S$")->stringValue()->length, 0);
    EXPECT_EQ(entry("V")->curDims[0], 10);
}

TEST_F(ResetTest, ShortStringPassedStaysInline)
{
    lines({"10 LET S$ = \"A\""});
    alignas(8) unsigned char text[sizeof(DictEntry) + 4 + 8] = {};
    auto* s = reinterpret_cast<DictEntry*>(text);
    s->type = zq::TYPE_STRING;
    s->declMaxLen = s->curMaxLen = 8;
    s->inlineString()->length = 3;
    std::memcpy(s->inlineString()->bytes(), "abc", 3);
    ASSERT_EQ(zq::addChainArgument("S$", *s), 0);
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    DictEntry* str = entry("S$");
    // The sender's maximum of 8 fits in the entry's room of 18, so no heap block is needed, but
    // the current maximum still becomes 8.
    EXPECT_FALSE(str->onHeap());
    EXPECT_EQ(str->curMaxLen, 8);
    EXPECT_EQ(std::string(str->stringValue()->bytes(), str->stringValue()->length), "abc");
    zq::freeChainArguments();
}

TEST_F(ResetTest, LineTableShrinksToTwoHundredSpareEntries)
{
    lines({"10 LET X = 1", "20 LET Y = 2"});
    ASSERT_EQ(pc_->lineLimit, 1500);
    const int count = pc_->m_lineCount;
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    EXPECT_EQ(pc_->lineLimit, count + 200);
    EXPECT_EQ(pc_->line(zq::findLineIndex(*pc_, 20)).lineNumber(), 20);
    // Lines still go in and the program still runs through its table.
    zq::LineResult result;
    ASSERT_EQ(zq::compileLine(*pc_, "30 LET Z = 3", result), 0);
    EXPECT_EQ(zq::findLineIndex(*pc_, 30), result.lineIndex);
}

TEST_F(ResetTest, ReleasedValuesComeBackEmptyAndPreparedDataKeepsValues)
{
    lines({"10 LET V(1) = 1", "20 LET X = 1"});
    ASSERT_EQ(zq::clearProgramState(*pc_), 0);
    DictEntry* v = entry("V");
    static_cast<double*>(v->data)[0] = 4;
    entry("X")->setNumberValue(3);
    // An immediate statement at the prompt keeps what is there.
    ASSERT_EQ(zq::prepareProgramData(*pc_), 0);
    EXPECT_EQ(static_cast<double*>(v->data)[0], 4.0);
    zq::releaseProgramValues(*pc_);
    // Releasing frees the heap blocks and clears their pointers. The next prepare sees the empty
    // pointer and makes a new block filled with zeros.
    EXPECT_EQ(v->data, nullptr);
    EXPECT_EQ(entry("X")->numberValue(), 3.0) << "inline values own nothing";
    ASSERT_EQ(zq::prepareProgramData(*pc_), 0);
    ASSERT_NE(v->data, nullptr);
    EXPECT_EQ(static_cast<double*>(v->data)[0], 0.0);
}

TEST(ResetHelpers, SizesOfEntries)
{
    DictEntry e{};
    EXPECT_EQ(zq::valueElementLength(e), 8);
    EXPECT_EQ(zq::valueElementStride(e), 8);
    EXPECT_EQ(zq::entryStorageSize(e), 88);
    e.type = zq::TYPE_STRING;
    e.curMaxLen = 20;
    // Differs from curMaxLen by one to show which length each function uses: the element sizes
    // follow the current 20, the size of the whole entry follows the declared 21.
    e.declMaxLen = 21;
    EXPECT_EQ(zq::valueElementLength(e), 20);
    EXPECT_EQ(zq::valueElementStride(e), 24);
    EXPECT_EQ(zq::entryStorageSize(e), 116); // 92 + 21 rounded up to 4
    e.type |= zq::TYPE_HEAP;
    // A string on the heap leaves only the bare entry to count, whatever its lengths.
    EXPECT_EQ(zq::entryStorageSize(e), 88);
}

} // namespace
