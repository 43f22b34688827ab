/*
 * Runs tiny programs that call the built-in numeric functions, then checks the numbers left in
 * variables or the error that stopped the run. Most tests use runLine or runLines, which build a
 * new program each time and return 0 or the last error. Two tests prepare more themselves: one
 * calls evaluateNumericFunction directly on its own stacks, the other links a hand-built channel
 * into the file chain.
 */
#include "numfuncs_fixture.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels.h"

#include <cmath>

namespace zq::testing_exec {
namespace {

using NumFuncsTest = BuiltinFixture;

struct NumCase {
    const char* text;
    double expected;
};

TEST_F(NumFuncsTest, OneArgumentFunctions)
{
    // IP and CEIL take a value very near a whole number as that number: 2.9999996 gives 3 and
    // 2.0000004 gives 2. At 1e307 the tolerance is far below the spacing of doubles, so INF must
    // match exactly.
    for (const NumCase& c : std::initializer_list<NumCase>{
             {"X = SQR(16)", 4},           {"X = LOG(EXP(2))", 2},     {"X = SIN(0)", 0},
             {"X = COS(0)", 1},            {"X = TAN(0)", 0},          {"X = ATN(1) * 4", 3.14159265358979},
             {"X = IP(2.9999996)", 3},     {"X = IP(-2.5)", -2},       {"X = FP(-2.5)", -0.5},
             {"X = CEIL(2.0000004)", 2},   {"X = CEIL(2.1)", 3},       {"X = LEN(\"\")", 0},
             {"X = LEN(\"abc\")", 3},      {"X = ORD(\"\")", 0},       {"X = ORD(\"A\")", 65},
             {"X = VAL(\"12.5\")", 12.5},  {"X = VAL(\"\")", 0},        {"X = PI", 3.14159265358979},
             {"X = INF", 1e307},
         }) {
        EXPECT_EQ(runLine(c.text), 0) << c.text;
        EXPECT_NEAR(num("X"), c.expected, 1e-9) << c.text;
    }
}

TEST_F(NumFuncsTest, SeveralArgumentFunctions)
{
    // REM(-7, 2) comes from -3 * 2 - 1 and MOD(-7, 2) from -4 * 2 + 1. A negative start makes POS
    // search backwards: -1 finds the BC at 5, -2 the one at 2. A leading ^ ignores case.
    for (const NumCase& c : std::initializer_list<NumCase>{
             {"X = ROUND(2.5, 0)", 3},          {"X = ROUND(-2.5, 0)", -3},
             {"X = ROUND(1234.5678, -2)", 1200}, {"X = ROUND(2.4999999, 0)", 3},
             {"X = ROUND(1.2345, 2)", 1.23},    {"X = REM(-7, 2)", -1},
             {"X = MOD(-7, 2)", 1},             {"X = REM(7, 0)", 0},
             {"X = MOD(7, 0)", 0},              {"X = MIN(3, -1, 2)", -1},
             {"X = MAX(3, -1, 2)", 3},          {"X = POS(\"ABCABC\", \"BC\")", 2},
             {"X = POS(\"ABCABC\", \"BC\", 3)", 5}, {"X = POS(\"ABCABC\", \"BC\", -1)", 5},
             {"X = POS(\"ABCABC\", \"BC\", -2)", 2}, {"X = POS(\"ABCABC\", \"^bc\")", 2},
             {"X = POS(\"ABCABC\", \"bc\")", 0}, {"X = POS(\"ABC\", \"\")", 0},
             {"X = POS(\"AB\", \"ABC\")", 0},    {"X = POS(\"ABC\", \"C\", 9)", 0},
             {"X = POS(\"ABC\", \"A\", -9)", 0},
         }) {
        EXPECT_EQ(runLine(c.text), 0) << c.text;
        EXPECT_NEAR(num("X"), c.expected, 1e-9) << c.text;
    }
}

TEST_F(NumFuncsTest, Errors)
{
    // TRUNC, DEG and RAD compile, but running them gives 302, as unknown function codes do.
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"X = LOG(0)", 402},  {"X = LOG(-1)", 402}, {"X = SQR(-1)", 403},
        {"X = VAL(\"1X\")", 2}, {"X = TRUNC(1)", 302}, {"X = DEG(1)", 302},
        {"X = RAD(1)", 302},  {"X = EXP(1000)", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runLine(c.text), c.error) << c.text;
}

TEST_F(NumFuncsTest, RandomNumbersFollowTheSeed)
{
    ASSERT_EQ(runLines({"X = RND(4)", "Y = RND", "Z = RND(-1)"}), 0);
    // The root of the argument 4 is 2, and 200.131313 leaves 0.131313. RND without an argument
    // continues from that value: 36.237 + 0.131 leaves about 0.368.
    const double first = std::fmod(100 * 2 + 0.131313, 1.0);
    EXPECT_NEAR(num("X"), first, 1e-12);
    const double second = 100 * std::sqrt(first) + 0.131313;
    EXPECT_NEAR(num("Y"), second - std::floor(second), 1e-12);
    EXPECT_EQ(num("Z"), 0);
    // RND(-1) returned 0 and left the seed at the value given to Y.
    EXPECT_NEAR(exec.randomSeed, num("Y"), 1e-12);
}

TEST_F(NumFuncsTest, FunctionKeysAboveOneHundredAreNotCommandKeys)
{
    // FKEY(120) sets the key that the later calls read. CMDKEY reports 0 for it, and reading does
    // not clear it, so FKEY still gives 120.
    ASSERT_EQ(runLines({"X = FKEY(120)", "Y = CMDKEY", "Z = FKEY"}), 0);
    EXPECT_EQ(num("X"), 120);
    EXPECT_EQ(num("Y"), 0);
    EXPECT_EQ(num("Z"), 120);
    ASSERT_EQ(runLine("X = CMDKEY(7)"), 0);
    EXPECT_EQ(num("X"), 7);
}

TEST_F(NumFuncsTest, ArrayFunctions)
{
    // A is never dimensioned, so it gets 10 elements, and the unset ones add nothing to the sum.
    // SRCH accepts a nearly equal number and gives 0 when nothing matches.
    ASSERT_EQ(runLines({"A(3) = 4", "A(7) = 2.5", "X = UDIM(A)", "Y = SUM(A)",
                        "Z = SRCH(A, 4.0000004)", "W = SRCH(A, 99)"}),
              0);
    EXPECT_EQ(num("X"), 10);
    EXPECT_EQ(num("Y"), 6.5);
    EXPECT_EQ(num("Z"), 3);
    EXPECT_EQ(num("W"), 0);
}

TEST_F(NumFuncsTest, StringArraySearchIgnoresCaseAfterThePrefix)
{
    ASSERT_EQ(runLines({"B$(2) = \"Abc\"", "X = SRCH(B$, \"^aBC\")", "Y = SRCH(B$, \"abc\")",
                        "Z = SRCH(B$, \"Abc\", 3)"}),
              0);
    EXPECT_EQ(num("X"), 2);
    EXPECT_EQ(num("Y"), 0);
    EXPECT_EQ(num("Z"), 0);
}

TEST_F(NumFuncsTest, DateFunctionsUseTheDefaultPicture)
{
    ASSERT_EQ(runLines({"X = DAYS(\"20260101\", \"CCYYMMDD\")", "Y = DATE(X, \"CCYYMMDD\")"}), 0);
    EXPECT_GT(num("X"), 40000);
    EXPECT_EQ(num("Y"), 20260101);
}

TEST_F(NumFuncsTest, ScreenFreezeAndThawAreZeroWithoutATerminal)
{
    // The added 1 and 2 tell a function result of 0 from a variable that was never assigned.
    ASSERT_EQ(runLines({"X = SCR_FREEZE + 1", "Y = SCR_THAW + 2"}), 0);
    EXPECT_EQ(num("X"), 1);
    EXPECT_EQ(num("Y"), 2);
}

TEST_F(NumFuncsTest, TimerIsSecondsSinceNineteenSeventy)
{
    ASSERT_EQ(runLine("X = TIMER"), 0);
    EXPECT_GT(num("X"), 1.7e9);
}

TEST(NumFuncsDispatch, UnknownCodesOfKnownFamiliesAreNotDefined)
{
    // This is a plain TEST without a fixture, so it must create the stacks before the first call
    // and release them itself.
    ASSERT_EQ(initInterpreterStacks(100, 10000, 10, 10), 0);
    for (int code : {0x0E, 0x0F, 0x31, 0x3B, 0x3C, 0x69, 0x79})
        EXPECT_EQ(evaluateNumericFunction(code, 0), 302) << code;
    EXPECT_EQ(evaluateNumericFunction(0x50, 0), 302);
    releaseInterpreterStacks();
}

} // namespace
} // namespace zq::testing_exec

namespace zq::testing_exec {
namespace {

TEST_F(NumFuncsTest, ChannelRecordAndKeyParts)
{
    ufcb* u = newUfcb();
    ASSERT_NE(u, nullptr);
    u->ufnbr = 5;
    u->ufrec = 12;
    u->ufreclen = 80;
    u->ufpagelen = 60;
    KeySegment segments[2] = {{3, 4, 0}, {20, 6, 0}};
    fcb keys;
    keys.segmentTable = segments;
    keys.segCount = 2;
    u->ufkbfcb = &keys;
    appendChannel(currentFileChain(), u);
    u->uffcb = newFileBlock("C:\\DATA\\F.TXT");
    const int err = runLines({"X = LEN(FILE$(5))", "Y = LEN(FILE$(6))", "A = REC(5)", "B = RLN(5)", "C = LINESPP(5)", "D = KLN(5)", "E = KLN(5, 2)",
                              "F = KPS(5)", "G = KPS(5, 2)", "H = KPS(5, 3)", "I = REC(6)"});
    // The channel is taken apart before err is asserted, because a failed ASSERT returns at once
    // and would leave the chain pointing at it. The pointers to the local keys and segments are
    // cleared before anything is freed.
    unlinkChannel(u, currentFileChain());
    u->ufkbfcb = nullptr;
    keys.segmentTable = nullptr;
    freeFileBlock(u->uffcb);
    u->uffcb = nullptr;
    freeUfcb(u);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(num("X"), 13);
    EXPECT_EQ(num("Y"), 0);
    EXPECT_EQ(num("A"), 12);
    EXPECT_EQ(num("B"), 80);
    EXPECT_EQ(num("C"), 60);
    // Without a segment number KLN adds up the whole key, 4 + 6, while KPS gives the first
    // segment's position. Segment 3 does not exist, hence -1.
    EXPECT_EQ(num("D"), 10);
    EXPECT_EQ(num("E"), 6);
    EXPECT_EQ(num("F"), 3);
    EXPECT_EQ(num("G"), 20);
    EXPECT_EQ(num("H"), -1);
    EXPECT_EQ(num("I"), -1);
}

} // namespace
} // namespace zq::testing_exec
