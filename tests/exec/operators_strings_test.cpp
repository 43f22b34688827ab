// String operators and array elements through whole programs: results that
// grow in place, copies of every short length, subscript rounding.
#include "program_fixture.h"

namespace zq {
namespace {

using OperatorsTest = CompiledProgramTest;

TEST_F(OperatorsTest, ConcatenationChainsAndGroups)
{
    EXPECT_EQ(run({"10 DIM A$*40, B$*40, C$*40, D$*40, E$*40", "20 X$ = \"XY\"",
                   "30 A$ = \"ab\" & \"cd\" & X$ & \"e\" & \"\"", "40 B$ = (\"a\" & \"b\") & (\"c\" & \"d\")",
                   "50 C$ = X$ & X$ & X$", "60 D$ = \"\" & \"\" & \"q\"",
                   // The result of one chain is an operand of the next clause.
                   "70 E$ = A$ & (B$ & \"-\") & A$", "80 DIM F$*100, L$*40",
                   "90 L$ = \"0123456789012345678901234567890123456789\"", "100 F$ = (L$ & \"-\") & L$"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_EQ(str("A$"), "abcdXYe");
    EXPECT_EQ(str("B$"), "abcd");
    EXPECT_EQ(str("C$"), "XYXYXY");
    EXPECT_EQ(str("D$"), "q");
    EXPECT_EQ(str("E$"), "abcdXYeabcd-abcdXYe");
    const std::string l = "0123456789012345678901234567890123456789";
    EXPECT_EQ(str("F$"), l + "-" + l);
}

TEST_F(OperatorsTest, ComparisonsOfTwoConcatenations)
{
    EXPECT_EQ(run({"10 X$ = \"ab\"", "20 IF X$ & \"c\" = \"a\" & \"bc\" THEN R = 1",
                   "30 IF \"z\" & X$ > X$ & \"z\" THEN S = 1"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("R"), 1);
    EXPECT_DOUBLE_EQ(num("S"), 1);
}

TEST_F(OperatorsTest, ComparisonsOfCalculatedValues)
{
    // The truth value may land in an operand's temporary: each one must
    // still be read before it is overwritten.
    EXPECT_EQ(run({"10 A = 2", "20 X = A + 1 < A * 2", "30 Y = A * 2 > A + 1", "40 Z = (A + 1 > 9) + (A + 2 > 3)",
                   "50 W = A == A + 0", "60 V = A + 0 <> A"}),
              RUNSTAT_READY)
        << pc->lastError;
    // With A = 2 the comparisons are 3 < 4, 4 > 3, (3 > 9) + (4 > 3) = 0 + 1, 2 == 2 and 2 <> 2. X
    // and Y have the larger value on opposite sides.
    EXPECT_DOUBLE_EQ(num("X"), 1);
    EXPECT_DOUBLE_EQ(num("Y"), 1);
    EXPECT_DOUBLE_EQ(num("Z"), 1);
    EXPECT_DOUBLE_EQ(num("W"), 1);
    EXPECT_DOUBLE_EQ(num("V"), 0);
}

// The lengths around each way a short string is copied.
TEST_F(OperatorsTest, EveryCopyLengthSurvivesConcatAssignAndSubstring)
{
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 60}) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        const std::string text = alphabet.substr(0, static_cast<std::size_t>(n));
        const std::string lit = "20 S$ = \"" + text + "\"";
        // T$ holds 2n + 2 characters, so 2 to 2n + 1 drops just the angle brackets. For n = 0 this
        // is T$(2:1), which must be empty; for n = 60 it copies 120 characters.
        const std::string sub = "50 U$ = T$(2:" + std::to_string(2 * n + 1) + ")";
        ASSERT_EQ(run({"10 DIM S$*80, T$*200, U$*200", lit.c_str(), "30 T$ = \"<\" & S$ & S$ & \">\"",
                       "40 A$ = S$(1:3)", sub.c_str()}),
                  RUNSTAT_READY)
            << pc->lastError;
        EXPECT_EQ(str("S$"), text);
        EXPECT_EQ(str("T$"), "<" + text + text + ">");
        // Below three characters S$(1:3) ends early and gives all of S$, as substr does.
        EXPECT_EQ(str("A$"), text.substr(0, 3));
        EXPECT_EQ(str("U$"), text + text);
    }
}

TEST_F(OperatorsTest, ConcatenationTooLongForTheTarget)
{
    // Seven characters do not fit in five. Without a SOFLOW setting the line fails with error 4
    // and the target stays empty, with no cut value stored.
    EXPECT_EQ(run({"10 DIM A$*5", "20 A$ = \"abc\" & \"def\" & \"g\""}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 4);
    EXPECT_EQ(str("A$"), "");
    TearDown();
    SetUp();
    // SOFLOW ignored: the value is cut to the target's length.
    EXPECT_EQ(run({"5 ON SOFLOW IGNORE", "10 DIM A$*5", "20 A$ = \"abc\" & \"def\" & \"g\"", "30 B$ = A$ & \"!\""}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_EQ(str("A$"), "abcde");
    EXPECT_EQ(str("B$"), "abcde!");
}

// A concatenation handed to a function is the parameter's value: what the
// function concatenates afterwards must not grow it.
TEST_F(OperatorsTest, ConcatenationBoundToAParameterKeepsItsValue)
{
    EXPECT_EQ(run({"10 R$ = FNR$(\"ab\" & \"cd\")", "20 V$ = FNV$(\"x\" & \"y\")", "30 END",
                   "100 DEF FNR$(&P$)", "110 Q$ = P$ & \"1\" & \"2\"", "120 FNR$ = P$ & \"/\" & Q$", "130 FNEND",
                   "200 DEF FNV$(P$)", "210 Q$ = P$ & \"3\"", "220 FNV$ = P$ & \"/\" & Q$", "230 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_EQ(str("R$"), "abcd/abcd12");
    EXPECT_EQ(str("V$"), "xy/xy3");
}

TEST_F(OperatorsTest, SubstringBounds)
{
    // A start below 1 counts as 1 and an end past the string is cut to its length, so 5:99 gives
    // ef. An end before the start, or a start past the last character, gives an empty string.
    // Fractions are rounded: 1.5:2.4 becomes 2:2, the single character b.
    EXPECT_EQ(run({"10 X$ = \"abcdef\"", "20 A$ = X$(0:2)", "30 B$ = X$(5:99)", "40 C$ = X$(4:3)",
                   "50 D$ = X$(7:9)", "60 E$ = X$(1.5:2.4)", "70 F$ = X$(-5:-1)"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_EQ(str("A$"), "ab");
    EXPECT_EQ(str("B$"), "ef");
    EXPECT_EQ(str("C$"), "");
    EXPECT_EQ(str("D$"), "");
    EXPECT_EQ(str("E$"), "b");
    EXPECT_EQ(str("F$"), "");
}

TEST_F(OperatorsTest, TwoDimensionalElementsAreRowMajor)
{
    EXPECT_EQ(run({"10 DIM M(3, 4)", "20 FOR I = 1 TO 3", "30 FOR J = 1 TO 4", "40 M(I, J) = I * 10 + J",
                   "50 NEXT J", "60 NEXT I", "70 A = M(2, 3) : B = M(3, 2) : C = M(1.5, 4.4)"}),
              RUNSTAT_READY)
        << pc->lastError;
    // The last subscript varies fastest, so with four columns M(2, 3) lies at 1 * 4 + 2 = 6. Each
    // element holds its own subscripts as digits, which makes a wrong offset show in the value.
    const double* m = static_cast<const double*>(entry("M")->valuePointer());
    EXPECT_EQ(m[0], 11);
    EXPECT_EQ(m[1 * 4 + 2], 23);
    EXPECT_EQ(m[11], 34);
    EXPECT_DOUBLE_EQ(num("A"), 23);
    EXPECT_DOUBLE_EQ(num("B"), 32);
    // 1.5 rounds to 2 and 4.4 to 4, so this is M(2, 4).
    EXPECT_DOUBLE_EQ(num("C"), 24);
}

TEST_F(OperatorsTest, SubscriptErrors)
{
    struct Case {
        std::vector<const char*> lines;
        int error; // 0: runs
    };
    // Error 122 means a subscript out of range, 123 the wrong number of subscripts. The range
    // applies after rounding: 0.4 becomes 0 and fails under base 1, while 3.4 and 4.49 become 3
    // and 4 and pass. 3E9 does not fit a 32-bit integer and must give the error, not wrap round to
    // some valid element. OPTION BASE 0 lowers the first subscript but keeps the upper bounds, so
    // M(3, 4) is still the last element.
    const Case cases[] = {
        {{"10 DIM M(3, 4)", "20 X = M(0, 1)"}, 122},
        {{"10 DIM M(3, 4)", "20 X = M(1, 5)"}, 122},
        {{"10 DIM M(3, 4)", "20 X = M(4, 1)"}, 122},
        {{"10 DIM M(3, 4)", "20 X = M(0.4, 1)"}, 122},
        {{"10 DIM M(3, 4)", "20 X = M(3.4, 4.49)"}, 0},
        {{"10 DIM M(3, 4)", "20 X = M(3E9, 1)"}, 122},
        {{"10 DIM M(3, 4)", "20 X = M(1, -3E9)"}, 122},
        {{"10 DIM M(3, 4)", "20 X = M(2)"}, 123},
        {{"10 DIM M(3, 4)", "20 X = M(1, 1, 1)"}, 123},
        {{"10 DIM A(3)", "20 X = A(1, 1)"}, 123},
        // Under OPTION BASE 0 a small negative value rounds to element 0.
        {{"5 OPTION BASE 0", "10 DIM M(3, 4)", "20 M(-0.4, 0) = 5", "30 X = M(0, 0)"}, 0},
        {{"5 OPTION BASE 0", "10 DIM M(3, 4)", "20 X = M(-0.5, 0)"}, 122},
        {{"5 OPTION BASE 0", "10 DIM M(3, 4)", "20 X = M(3, 4)"}, 0},
        {{"5 OPTION BASE 0", "10 DIM M(3, 4)", "20 X = M(3, 5)"}, 122},
        {{"10 DIM C(2, 3, 4)", "20 C(2, 3, 4) = 9", "30 X = C(2, 3, 4)"}, 0},
        {{"10 DIM C(2, 3, 4)", "20 X = C(2, 4, 1)"}, 122},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        // Each case needs a fresh program, so that no DIM or OPTION BASE carries over from the one
        // before.
        TearDown();
        SetUp();
        const int status = run(c.lines);
        if (c.error) {
            EXPECT_EQ(status, RUNSTAT_ERROR);
            EXPECT_EQ(pc->lastError, c.error);
        } else {
            EXPECT_EQ(status, RUNSTAT_READY) << pc->lastError;
        }
    }
}

TEST_F(OperatorsTest, ElementsOfAThreeDimensionalArrayAndOfStrings)
{
    EXPECT_EQ(run({"10 DIM C(2, 3, 4), N$(3)*5", "20 C(2, 3, 4) = 9 : C(1, 2, 3) = 7", "30 N$(2) = \"ab\" & \"c\"",
                   "40 S$ = N$(2)", "45 N$(3) = N$(2) & S$(2:3)", "50 X = C(2, 3, 4) + C(1, 2, 3)"}),
              RUNSTAT_READY)
        << pc->lastError;
    const double* c = static_cast<const double*>(entry("C")->valuePointer());
    // C(2, 3, 4) is the last of the 24 elements: 1 * 12 + 2 * 4 + 3 = 23.
    EXPECT_EQ(c[23], 9);
    EXPECT_EQ(c[0 * 12 + 1 * 4 + 2], 7);
    EXPECT_DOUBLE_EQ(num("X"), 16);
    // Elements of N$ take 4 + 5 bytes each.
    const char* n = static_cast<const char*>(entry("N$")->valuePointer());
    EXPECT_EQ(reinterpret_cast<const CountedString*>(n + 9)->view(), "abc");
    // N$(3) joins abc and bc, which fills its five characters exactly.
    EXPECT_EQ(reinterpret_cast<const CountedString*>(n + 18)->view(), "abcbc");
}

} // namespace
} // namespace zq
