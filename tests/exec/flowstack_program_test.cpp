// Calls and GOSUBs of whole programs: every level gets its own parameters
// and the caller's names come back when a level returns.
#include "program_fixture.h"

namespace zq {
namespace {

using FlowProgramTest = CompiledProgramTest;

TEST_F(FlowProgramTest, RecursiveFunctionKeepsEachLevelsParameter)
{
    ASSERT_EQ(run({"10 X = 7", "20 Y = FNF(5)", "30 Z = FNF(3) + X", "40 END", "100 DEF FNF(X)",
                   "110 IF X <= 1 THEN FNF = 1 ELSE FNF = X * FNF(X - 1)", "120 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 120);
    EXPECT_DOUBLE_EQ(num("Z"), 13);
    EXPECT_DOUBLE_EQ(num("X"), 7);
    EXPECT_EQ(t.flow.depth(), 0);
}

TEST_F(FlowProgramTest, GosubInsideAFunctionAndAFunctionInsideAGosub)
{
    ASSERT_EQ(run({"10 GOSUB 100", "20 Y = FNA(2)", "30 END", "100 W = FNA(1)", "110 RETURN", "200 DEF FNA(X)",
                   "210 GOSUB 300", "220 FNA = X + V", "230 FNEND", "300 V = X * 10", "310 RETURN"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("W"), 11);
    EXPECT_DOUBLE_EQ(num("Y"), 22);
    EXPECT_DOUBLE_EQ(num("V"), 20);
}

// RETURN finds the function's call entry on top, not a return point.
TEST_F(FlowProgramTest, ReturnInsideAFunctionWithoutItsOwnGosub)
{
    EXPECT_EQ(run({"10 GOSUB 100", "20 END", "100 Y = FNA(1)", "110 RETURN", "200 DEF FNA(X)", "210 RETURN",
                   "220 FNEND"}),
              RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 201);
}

TEST_F(FlowProgramTest, EndlessRecursionFillsTheFlowStack)
{
    flowEntries = 10;
    restart();
    EXPECT_EQ(run({"10 Y = FNA(1)", "20 END", "100 DEF FNA(X)", "110 FNA = FNA(X + 1)", "120 FNEND"}),
              RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 9003);
}

} // namespace
} // namespace zq
