// Results of operators that reuse the temporaries of their operands, and
// operand lists taken straight from the clause code.
#include "program_fixture.h"

namespace zq {
namespace {

using FastPathTest = CompiledProgramTest;

TEST_F(FastPathTest, TemporariesOnEitherSideAreReused)
{
    EXPECT_EQ(run({"10 A = 2 : B = 3 : C = 4 : D = 5", "20 X = A * B + C * D", "30 Y = (A + B) * (C + D) - (A - D)",
                   "40 Z = A - B * C / D", "50 W = (B - 1) * A + (C * D) / (A + B + C + D)"}),
              RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 26);
    EXPECT_DOUBLE_EQ(num("Y"), 48);
    EXPECT_DOUBLE_EQ(num("Z"), 2 - 3.0 * 4 / 5);
    EXPECT_DOUBLE_EQ(num("W"), 4 + 20.0 / 14);
}

TEST_F(FastPathTest, TemporaryPassedToAFunctionKeepsItsValue)
{
    // The argument is a temporary on the right of its operator; the
    // function's result must not land in it.
    EXPECT_EQ(run({"10 Y = 1 + FNA(2 * 3) * 10", "20 Z = FNA(1 + 1) - FNA(3 * 3)", "30 END", "40 DEF FNA(&X)",
                   "50 FNA = X + 100", "60 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 1 + 106 * 10);
    EXPECT_DOUBLE_EQ(num("Z"), 102 - 109);
}

TEST_F(FastPathTest, StatementsWithOperandsOnly)
{
    EXPECT_EQ(run({"10 FOR I = 1 TO 3", "20 N = N + I", "30 NEXT I", "40 PAUSE"}), RUNSTAT_PAUSE);
    EXPECT_DOUBLE_EQ(num("N"), 6);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// An operator's own operands follow it in the code: a dictionary number
// whose low byte equals the assignment's code must not be taken for the
// assignment. G = 7 makes the literal 7 number 0x10D.
TEST_F(FastPathTest, OperandAfterAnOperatorIsNotAnAssignment)
{
    EXPECT_EQ(run({"10 A=1", "20 B=2", "30 C=3", "40 D=4", "50 E=5", "60 F=6", "65 G=7", "66 H=8",
                   "70 S = A * 2 + 7", "80 T$ = \"x\" & \"y\" & \"z\""}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("S"), 9);
    EXPECT_EQ(str("T$"), "xyz");
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// NEXT goes round without the operand stack while the loop continues; the
// last round and a loop that never ran go the general way. The control variable ends one step past the limit.
TEST_F(FastPathTest, NextLoopsKeepTheirCountsAndEnds)
{
    struct Case {
        std::vector<const char*> lines;
        double n, i;
    };
    const Case cases[] = {
        {{"10 FOR I = 1 TO 5", "20 N = N + I", "30 NEXT I"}, 15, 6},
        {{"10 FOR I = 5 TO 1 STEP -2", "20 N = N + I", "30 NEXT I"}, 9, -1},
        {{"10 FOR I = 1 TO 3 : N = N + I : NEXT I"}, 6, 4},
        {{"10 FOR I = 1 TO 0", "20 N = N + 1", "30 NEXT I"}, 0, 1},
        {{"10 FOR I = 1 TO 2", "20 FOR J = 1 TO 3", "30 N = N + 1", "40 NEXT J : N = N + 10", "50 NEXT I"}, 26, 3},
        {{"10 FOR I = 0 TO 1 STEP 0.1", "20 N = N + 1", "30 NEXT I"}, 11, 1.1},
    };
    for (const Case& c : cases) {
        restart();
        EXPECT_EQ(run(c.lines), RUNSTAT_READY) << c.lines[0] << " error " << pc->lastError;
        EXPECT_DOUBLE_EQ(num("N"), c.n) << c.lines[0];
        EXPECT_NEAR(num("I"), c.i, 1e-9) << c.lines[0];
    }
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// RETURN takes up the clause after its GOSUB, in the plain form and in
// ON ... GOSUB, with clauses following on the same line.
TEST_F(FastPathTest, ReturnResumesAfterTheGosubClause)
{
    EXPECT_EQ(run({"10 GOSUB 100 : N = N * 10", "20 ON K GOSUB 100, 200 : N = N + 1000 : K = K + 1",
                   "30 IF K < 3 THEN GOTO 20", "40 END", "100 N = N + 1 : RETURN", "200 N = N + 100",
                   "210 RETURN"}),
              RUNSTAT_READY)
        << pc->lastError;
    // 1, *10 = 10; K=0: none, +1000; K=1: +1, +1000; K=2: +100, +1000.
    EXPECT_DOUBLE_EQ(num("N"), 10 + 1000 + 1001 + 1100);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// Code naming a function between calls as a plain operand (only a damaged
// program file holds it) reads it as zero or "", never through its missing
// value block.
TEST_F(FastPathTest, InactiveFunctionReadAsAValue)
{
    ASSERT_TRUE(build({"10 Y = 5 : T$ = \"ab\"", "20 X = Y + Z", "30 S$ = T$ & U$", "40 W = Y * Z - 1",
                       "45 V = FND(Z) + FNE(Z)", "47 R$ = FNF$(U$)", "50 END", "60 DEF FNB = 2",
                       "70 DEF FNC$ = \"q\"", "80 DEF FND(P) = P + 1", "90 DEF FNE(Q)", "95 FNE = Q + 2",
                       "99 FNEND", "100 DEF FNF$(A$) = A$ & \"!\""}));
    const auto patch = [this](int lineNumber, const char* from, const char* to) {
        const int a = findDictName(*pc, from, int(std::strlen(from)));
        const int b = findDictName(*pc, to, int(std::strlen(to)));
        ASSERT_TRUE(a && b);
        std::uint8_t* code = pc->line(findLineIndex(*pc, lineNumber)).codePointer;
        for (int i = 0; i + 1 < code[-1]; ++i)
            if (code[i] == (a & 0xFF) && code[i + 1] == (a >> 8)) {
                code[i] = static_cast<std::uint8_t>(b & 0xFF);
                code[i + 1] = static_cast<std::uint8_t>(b >> 8);
            }
    };
    patch(20, "Z", "FNB");
    patch(30, "U$", "FNC$");
    patch(40, "Z", "FNB");
    patch(45, "Z", "FNB");
    patch(47, "U$", "FNC$");
    ASSERT_EQ(clearProgramState(*pc), 0);
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    makeCurrentProgram(pc);
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY) << pc->lastError;
    EXPECT_DOUBLE_EQ(num("X"), 5);
    EXPECT_EQ(str("S$"), "ab");
    EXPECT_DOUBLE_EQ(num("W"), -1);
    EXPECT_DOUBLE_EQ(num("V"), 3); // passed by value: 0 + 1, then 0 + 2
    EXPECT_EQ(str("R$"), "!");
}

} // namespace
} // namespace zq
