// Small programs compiled line by line, checked and run: the compiled
// layouts must be what the executor reads.
#include "program_fixture.h"

namespace zq {
namespace {

class CompileRunTest : public CompiledProgramTest {
protected:
    // Index of the line with this number, -1 when missing.
    int lineIndex(int number)
    {
        // Walks the nextLine links, not the table order. The number sits in the low 20 bits and
        // the flags above it, so they are masked off before comparing.
        for (int i = firstLineIndex(*pc); i >= 0 && i < pc->m_lineCount; i = pc->line(i).nextLine)
            if (int(pc->line(i).numberAndFlags & 0xFFFFF) == number)
                return i;
        return -1;
    }
};

// FNA(3) gives 6, and FNA(6) + 1 gives 13.
TEST_F(CompileRunTest, SingleLineFunction)
{
    EXPECT_EQ(run({"10 DEF FNA(X) = X * 2", "20 Y = FNA(3)", "30 Z = FNA(Y) + 1", "40 END",
                   "50 DEF FNC(P, Q) = P - Q", "60 END"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 6);
    EXPECT_DOUBLE_EQ(num("Z"), 13);
}

// (10 - 4) * (2 * 2) is 24; exchanged parameters would give -24.
TEST_F(CompileRunTest, SingleLineFunctionDefinedAfterItsUse)
{
    EXPECT_EQ(run({"10 Y = FNC(10, 4) * FNA(2)", "20 END", "50 DEF FNC(P, Q) = P - Q", "60 DEF FNA(X)=X*2"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 24);
}

TEST_F(CompileRunTest, FunctionAssignsItsOwnValueWrittenWithBlanks)
{
    EXPECT_EQ(run({"10 X = 100", "20 Y = FNB(4) + FNB(1)", "50 DEF FNB(Q)", "60 FNB = Q + X", "65 X = 0",
                   "70 FNEND", "80 Z = FNB(1)", "90 DEF FNS$(A$)", "100 FNS$ \t= A$ & \"!\"", "110 FNEND",
                   "120 S$ = FNS$(\"AB\")"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 105);
    EXPECT_DOUBLE_EQ(num("Z"), 1);
    int n = findDictName(*pc, "S$", 2);
    // 0 means the name was not found, so it must be ruled out before it is used as an index.
    ASSERT_NE(n, 0);
    EXPECT_EQ(pc->dictEntryPointer[n]->stringValue()->view(), "AB!");
}

TEST_F(CompileRunTest, DimSetsTheUpperBound)
{
    EXPECT_EQ(run({"10 DIM A(3), B(2, 4)", "20 A(3) = 7 : B(2, 4) = 8"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_EQ(entry("A")->elementCount(), 3);
    // Subscripts start at 1 by default, so A(3) is stored at index 2, and B(2, 4), the last of 2 *
    // 4 elements, at index 7.
    EXPECT_EQ(static_cast<const double*>(entry("A")->valuePointer())[2], 7);
    EXPECT_EQ(entry("B")->dimensions(), 2);
    EXPECT_EQ(static_cast<const double*>(entry("B")->valuePointer())[7], 8);
    TearDown();
    SetUp();
    EXPECT_EQ(run({"10 DIM A(3)", "20 A(4) = 1"}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 122);
    TearDown();
    SetUp();
    EXPECT_EQ(run({"5 OPTION BASE 0", "10 DIM A(3)", "20 A(0) = 1 : A(3) = 2"}), RUNSTAT_READY) << pc->lastError;
    // With base 0 the bound stays 3 and the elements run from 0 to 3, which makes four.
    EXPECT_EQ(entry("A")->elementCount(), 4);
    TearDown();
    SetUp();
    // An array used before its DIM line takes the declared size too.
    EXPECT_EQ(run({"5 A(1) = 2", "10 DIM A(20)", "20 A(20) = 1"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_EQ(entry("A")->elementCount(), 20);
}

TEST_F(CompileRunTest, MultiLineDefJumpsPastItsFnend)
{
    ASSERT_TRUE(build({"10 DEF FNA(X)", "20 FNA = X + 1", "30 FNEND", "40 DEF FNB(Q)", "50 FNB = FNA(Q) * 2",
                       "60 END DEF", "70 Y = FNB(3)", "80 DEF FNC(Z)", "90 FNC = Z", "100 FNEND"}));
    // Reads the jump at the start of a DEF line: 0xAC in byte 1, then a line index, low byte
    // first. The int16 cast keeps the sign, so FF FF reads as -1.
    auto target = [&](int number) {
        const unsigned char* c = pc->line(lineIndex(number)).codePointer;
        EXPECT_EQ(c[1], 0xAC) << number;
        return int(std::int16_t(c[2] | (c[3] << 8)));
    };
    EXPECT_EQ(target(10), lineIndex(40));
    EXPECT_EQ(target(40), lineIndex(70));
    // Nothing follows the last FNEND: the jump names no line.
    EXPECT_EQ(target(80), -1);
    // This test calls build and not run, so it sets the start line itself before executing.
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY) << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 8);
    TearDown();
    SetUp();
    // Running into a definition at the end of the program ends the run.
    EXPECT_EQ(run({"10 X = 1", "20 DEF FNA(Q)", "30 FNA = Q", "40 X = 5", "50 FNEND"}), RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("X"), 1);
}

} // namespace
} // namespace zq
