// Whole programs through the statement compiler, the program check and
// the executor.
#include "program_fixture.h"

namespace zq {
namespace {

using ProgramTest = CompiledProgramTest;

// Runs whole source programs and checks the final run status, the error number and the variables
// they leave behind. run() compiles numbered lines and executes them; tests that need a second,
// fresh program call TearDown() and start() in between. Some tests also look at the executor's
// shared state: exit code, trace word, command text and flow stack.
TEST_F(ProgramTest, ForNextSums)
{
    EXPECT_EQ(run({"10 S = 0", "20 FOR I = 1 TO 100", "30 S = S + I * 2 - 1", "40 NEXT I", "50 END"}),
              RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("S"), 10000);
}

TEST_F(ProgramTest, GosubReturnAndStopValue)
{
    EXPECT_EQ(run({"10 GOSUB 100", "20 GOSUB 100", "30 STOP 7", "100 X = X + 1", "110 RETURN"}), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 2);
    // The value after STOP becomes the exit code, and the run still counts as ready.
    EXPECT_EQ(exec.exitCode, 7);
}

TEST_F(ProgramTest, FlowStackFullAtTheEleventhGosub)
{
    // The stack size is fixed when the stacks are made, so the fixture is taken down and started
    // again with 10 entries.
    TearDown();
    flowEntries = 10;
    start();
    EXPECT_EQ(run({"10 N = N + 1", "20 GOSUB 10"}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 9003);
    // N is raised before each GOSUB: ten of them fill the stack, and the eleventh fails with N at
    // 11.
    EXPECT_DOUBLE_EQ(num("N"), 11);
}

TEST_F(ProgramTest, IfElseBlocksAndSingleLineElse)
{
    EXPECT_EQ(run({"10 X = 2", "20 IF X = 1 THEN", "30 A = 1", "40 ELSE", "50 A = 2", "60 END IF",
                   "70 IF X = 2 THEN B = 1 ELSE B = 2", "80 IF X > 5 THEN C = 1 ELSE C = 3"}),
              RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("A"), 2);
    EXPECT_DOUBLE_EQ(num("B"), 1);
    EXPECT_DOUBLE_EQ(num("C"), 3);
}

TEST_F(ProgramTest, DoLoopWhileUntilAndExitDo)
{
    // Covers a test at the top, one at the bottom and a loop without any that is left by EXIT DO.
    // A loop tested at the bottom runs its body before the first test.
    EXPECT_EQ(run({"10 DO WHILE A < 3", "20 A = A + 1", "30 LOOP", "40 DO", "50 B = B + 1", "60 LOOP UNTIL B = 4",
                   "70 DO", "80 C = C + 1", "90 IF C = 5 THEN EXIT DO", "100 LOOP", "110 DO UNTIL D = 2",
                   "120 D = D + 1", "130 LOOP", "140 DO", "150 E = E + 1", "160 LOOP WHILE E < 6"}),
              RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("A"), 3);
    EXPECT_DOUBLE_EQ(num("B"), 4);
    EXPECT_DOUBLE_EQ(num("C"), 5);
    EXPECT_DOUBLE_EQ(num("D"), 2);
    EXPECT_DOUBLE_EQ(num("E"), 6);
}

TEST_F(ProgramTest, OnGotoWithNone)
{
    EXPECT_EQ(run({"10 V = 2.5", "20 ON V GOTO 100, 200 NONE 300", "100 R = 1", "110 END", "200 R = 2",
                   "210 END", "300 R = 3"}),
                  RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("R"), 3);
}

TEST_F(ProgramTest, ErrorTrappingWithErrAndLine)
{
    EXPECT_EQ(run({"10 ON ERROR GOTO 100", "20 D = 0", "30 X = 1 / D", "40 Y = 5", "50 END", "100 E = ERR",
                   "110 L = LINE", "120 D = 4", "130 RETRY"}),
              RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("E"), 6);
    // LINE gives the line that failed, 30, and not the line of the handler that asks.
    EXPECT_DOUBLE_EQ(num("L"), 30);
    // RETRY runs the failed clause again with D now 4, so X is 1 / 4.
    EXPECT_DOUBLE_EQ(num("X"), 0.25);
    EXPECT_DOUBLE_EQ(num("Y"), 5);
}

TEST_F(ProgramTest, MultiLineUserFunction)
{
    // Running into the definition skips the body.
    EXPECT_EQ(run({"10 X = 100", "20 Y = FNB(4) + FNB(1)", "50 DEF FNB(Q)", "60 FNB=Q+X", "65 X = 0",
                   "70 FNEND", "80 Z = 1"}),
              RUNSTAT_READY)
        << pc->lastError;
    // The left call runs first: 4 + 100 = 104. Its body goes on after FNB is set and clears X, so
    // the second call gives 1 + 0 = 1, and the sum is 105.
    EXPECT_DOUBLE_EQ(num("Y"), 105);
    EXPECT_DOUBLE_EQ(num("X"), 0);
    EXPECT_DOUBLE_EQ(num("Z"), 1);
}

TEST_F(ProgramTest, MatFormsAndIndexSort)
{
    // Vectors used without DIM have 10 elements.
    EXPECT_EQ(run({"10 A(1) = 0 : C(1) = 0", "20 B(1) = 3 : B(2) = 1 : B(3) = 2", "30 MAT C = (10) - B",
                   "40 MAT A = AIDX(B)"}),
              RUNSTAT_READY)
        << pc->lastError;
    int a = findDictName(*pc, "A", 1);
    int c = findDictName(*pc, "C", 1);
    ASSERT_NE(a, 0);
    ASSERT_NE(c, 0);
    const double* av = static_cast<const double*>(pc->dictEntryPointer[a]->valuePointer());
    const double* cv = static_cast<const double*>(pc->dictEntryPointer[c]->valuePointer());
    // Stable: the zeros keep their order ahead of 1, 2 and 3.
    EXPECT_EQ(std::vector<double>(av, av + 10), (std::vector<double>{4, 5, 6, 7, 8, 9, 10, 2, 3, 1}));
    // MAT C = (s) - B gives B(i) - s.
    EXPECT_EQ(std::vector<double>(cv, cv + 4), (std::vector<double>{-7, -9, -8, -10}));
}

TEST_F(ProgramTest, StringOperators)
{
    // The substring assignment may change the length: five characters give way to three, and the
    // eleven of "HELLO WORLD" become nine.
    EXPECT_EQ(run({"10 A$ = \"HELLO\" & \" WORLD\"", "20 A$(1:5) = \"BYE\"", "30 IF A$ = \"BYE WORLD\" THEN OK = 1"}),
              RUNSTAT_READY);
    EXPECT_EQ(str("A$"), "BYE WORLD");
    EXPECT_DOUBLE_EQ(num("OK"), 1);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(ProgramTest, TraceStatementSetsAndClearsTheTraceWord)
{
    // TRACE ON needs a trace output to be present; this one does nothing.
    exec.hooks.traceLine = [](int) { return false; };
    EXPECT_EQ(run({"10 TRACE ON", "20 TRACE PRINT"}), RUNSTAT_READY);
    // TRACE PRINT adds its flag and leaves the one set by TRACE ON.
    EXPECT_EQ(exec.traceWord & (TRACE_NUMBERS | TRACE_PRINTER), TRACE_NUMBERS | TRACE_PRINTER);
    TearDown();
    start();
    exec.traceWord = TRACE_NUMBERS | TRACE_PRINTER;
    EXPECT_EQ(run({"10 TRACE OFF"}), RUNSTAT_READY);
    EXPECT_EQ(exec.traceWord, 0);
    // Removed again because the next test requires that no trace output is set.
    exec.hooks.traceLine = nullptr;
}

// Without the trace output a TRACE that asks for it fails; OFF still runs.
TEST_F(ProgramTest, TraceStatementFailsWithoutTheTraceOutput)
{
    ASSERT_EQ(exec.hooks.traceLine, nullptr);
    EXPECT_EQ(run({"10 TRACE ON"}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 1000);
    // The failed statement must not leave the trace flag behind.
    EXPECT_EQ(exec.traceWord & TRACE_NUMBERS, 0);
    TearDown();
    start();
    EXPECT_EQ(run({"10 TRACE OFF"}), RUNSTAT_READY);
}

TEST_F(ProgramTest, ExecuteAndChainHandOverTheirText)
{
    EXPECT_EQ(run({"10 EXECUTE \"LIST 20\"", "20 X = 1"}), RUNSTAT_EXEC);
    EXPECT_EQ(exec.commandText, "LIST 20");
    EXPECT_DOUBLE_EQ(num("X"), 0);
    // Command mode runs the text, then the program goes on after the clause.
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 1);

    TearDown();
    start();
    EXPECT_EQ(run({"10 CHAIN \"NEXTPROG\"", "20 X = 1"}), RUNSTAT_CHAIN);
    EXPECT_EQ(exec.commandText, "NEXTPROG");
    // Nothing of the old program's flow may remain for the program chained to.
    EXPECT_EQ(t.flow.depth(), 0);
}

TEST_F(ProgramTest, OnConditionErrors)
{
    EXPECT_EQ(run({"10 ON FKEY 600 GOTO 20", "20 END"}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 205);
    TearDown();
    start();
    EXPECT_EQ(run({"10 ON FKEY 5 GOTO 20", "20 END"}), RUNSTAT_READY);
    // The handler is recorded when the ON statement runs, without the key being pressed.
    EXPECT_EQ(pc->fkeyHandlers.count(5), 1u);
}

TEST_F(ProgramTest, EndIfAndExitForAreNoOps)
{
    EXPECT_EQ(run({"10 FOR I = 1 TO 3", "20 IF I = 2 THEN", "30 N = N + 10", "40 END IF", "50 N = N + 1",
                   "60 NEXT I"}),
              RUNSTAT_READY);
    // Three rounds add 1 each and the round with I = 2 adds 10. END IF is passed both when the
    // block runs and when it is skipped.
    EXPECT_DOUBLE_EQ(num("N"), 13);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(ProgramTest, TemporaryPassedByReferenceKeepsItsValue)
{
    EXPECT_EQ(run({"10 Y = FNA(2 + 3)", "20 END", "30 DEF FNA(&X)", "40 Z = X + 1 + 0", "50 FNA=X*10", "60 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    // The argument 2 + 3 is a temporary that X refers to. The body's own calculation, 5 + 1 + 0,
    // must not be built in that place, or X * 10 below would no longer give 50.
    EXPECT_DOUBLE_EQ(num("Z"), 6);
    EXPECT_DOUBLE_EQ(num("Y"), 50);
}

} // namespace
} // namespace zq
