// Single-line functions, numeric and string, end to end through the real
// zqserver: called in loops (where the executor runs them within the
// calling clause) and in the cases that must go the general way, each with
// what the program shows and the error the status line ends with.
#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Runs small programs built around user-defined functions and compares the outcome with fixed
// expectations. Each table entry becomes one parameterized test, which types its program into a
// fresh Console, adds RUN, then checks the screen texts and the final error with its line. Entries
// share only the TRAP handler text, so a new behaviour needs just another entry.
struct OneLineCase {
    const char* name;
    std::vector<std::string> program;
    std::vector<std::string> shown; // the screen texts, in order
    std::string error;               // the status line's error and line at the end
};

// Indexes into the status line: field 2 is the error number, empty when there is none, and field 3
// is line:clause, such as 00020:01.
constexpr int FIELD_ERROR = 2, FIELD_LINE = 3;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in OneLineCase's
// namespace; without it a failure would print the parameter as raw bytes.
void PrintTo(const OneLineCase& c, std::ostream* os) { *os << c.name; }

class OneLineFunctions : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLineFunctions, ShowWhatTheGeneralWayShows)
{
    const OneLineCase& c = GetParam();
    Console console;
    console.type(c.program).type("RUN");
    ConsoleRun r = console.run();
    // Whole lists are compared, so an extra, missing or reordered text fails; a program stopped
    // before its PRINT expects an empty list.
    EXPECT_EQ(r.shownTexts(), c.shown) << r.dump();
    EXPECT_EQ(r.statusField(FIELD_ERROR) + "@" + r.statusField(FIELD_LINE), c.error) << r.dump();
}

// An error handler that shows the error and the line it came from.
const std::string TRAP = "900 PRINT \"E\";ERR;LINE;T : STOP";

// TRAP must stay defined above, since both are initialized in order of definition. An argument too
// long for its parameter is reported at the calling line (30), a failure in the body or result at
// the function's line (20). ReassignsThenTheClauseFails shows that the failing clause adds to T
// once: at I = 16 T becomes 136, and its 3 digits plus 16 letters no longer fit B$, where 18
// characters still did; adding twice would give 152.
const OneLineCase ONE_LINE_CASES[] = {
    {"StringOfThreeArguments",
     {"10 DEF FNF$(A$, N, W) = A$ & LPAD$(STR$(N), W)",
      "20 FOR I = 1 TO 300 : X$ = FNF$(\"ITEM\", I * 7, 5) : T = T + POS(X$, \"7\") : NEXT I",
      "30 PRINT X$; \"|\"; T; \"|\"; FNF$(\"A\", 12, 4) & FNF$(\"B\", 3, 2)"},
     {"ITEM 2100| 643 |A  12B 3"}, "@00000:00"},
    {"NumericInALoop",
     {"10 DEF FNC(X, Y) = X * 3 + MOD(Y, 7)", "20 FOR I = 1 TO 200 : S = S + FNC(I, I + 1) : NEXT I",
      "30 PRINT S"},
     {"60902"}, "@00000:00"},
    {"DefinedAfterTheLoop",
     {"20 FOR I = 1 TO 100 : B$ = FNU$(STR$(I)) : NEXT I", "30 PRINT B$; LEN(B$)", "40 END",
      "100 DEF FNU$(A$) = UPRC$(\"n\") & A$"},
     {"N100 4"}, "@00000:00"},
    {"ParametersByValue",
     {"10 N = 5 : A$ = \"keep\"", "20 DEF FNV$(A$, N) = A$ & STR$(N + 1)",
      "30 FOR I = 1 TO 50 : B$ = FNV$(\"x\", I) : NEXT I", "40 PRINT B$; N; A$"},
     {"x51 5 keep"}, "@00000:00"},
    {"StringParameterLongerThanItsLength",
     {"10 ON ERROR GOTO 900", "20 DEF FNP$(A$*3) = A$ & \"!\"", "30 FOR I = 1 TO 80 : B$ = FNP$(\"ABCDEF\") : NEXT I",
      "40 PRINT B$", "50 STOP", TRAP},
     {"E 4  30  0"}, "@00000:00"},
    {"ResultLongerThanTheFunction",
     {"10 ON ERROR GOTO 900", "20 DEF FNL$(A$) = A$ & A$", "30 FOR I = 1 TO 80 : B$ = FNL$(\"ABCDEFGHIJK\") : NEXT I",
      "40 PRINT B$; LEN(B$)", "50 STOP", TRAP},
     {"E 4  20  0"}, "@00000:00"},
    {"ErrorInsideAtTheCallersLine",
     {"10 ON ERROR GOTO 900", "20 DEF FND(X) = 10 / X", "30 FOR I = 3 TO 0 STEP -1 : S = S + FND(I) : NEXT I",
      "40 PRINT S", "50 STOP", TRAP},
     {"E 6  20  0"}, "@00000:00"},
    {"ErrorInsideWithoutAHandler",
     {"20 DEF FND$(X) = STR$(10 / X)", "30 FOR I = 3 TO 0 STEP -1 : B$ = FND$(I) : NEXT I", "40 PRINT B$"},
     {}, "6@00020:01"},
    {"OneCallingAnother",
     {"10 DEF FNA(X) = X + 1", "20 DEF FNB$(X) = STR$(FNA(X) * 2) & \"/\" & STR$(FNA(FNA(X)))",
      "30 FOR I = 1 TO 60 : B$ = FNB$(I) : NEXT I", "40 PRINT B$"},
     {"122/62"}, "@00000:00"},
    {"CallingItselfFillsTheFlowStack",
     {"10 ON ERROR GOTO 900", "20 DEF FNR(X) = FNR(X - 1) + 1", "30 PRINT FNR(3)", "40 STOP", TRAP},
     {"E 9003  20  0"}, "@00000:00"},
    {"ReassignsAProgramVariable",
     {"10 DEF FNG(X)", "20 T = T + X", "30 FNG = T", "40 FNEND", "50 DEF FNH$(X) = STR$(FNG(X)) & \"-\"",
      "60 FOR I = 1 TO 40 : B$ = FNH$(I) & B$(1:3) : NEXT I", "70 PRINT T; B$"},
     {"820 820-780"}, "@00000:00"},
    {"ReassignsThenTheClauseFails",
     {"10 ON ERROR GOTO 900", "20 DEF FNG(X)", "30 T = T + X", "40 FNG = T", "50 FNEND",
      "60 DEF FNH$(X) = STR$(FNG(X))", "70 FOR I = 1 TO 40 : B$ = FNH$(I) & RPT$(\"x\", I) : NEXT I", "80 PRINT T",
      "90 STOP", TRAP},
     {"E 4  70  136"}, "@00000:00"},
    {"ErrorTrappedInTheCallingFunction",
     {"10 DEF FNW(X)", "20 ON ERROR GOTO 50", "30 FNW = FNQ(X)", "40 GOTO 60", "50 C = C + 1 : FNW = -1",
      "60 FNEND", "70 DEF FNQ(X) = 12 / (X - 5)", "80 FOR I = 1 TO 9 : S = S + FNW(I) : NEXT I", "90 PRINT S; C"},
     {"0  1"}, "@00000:00"},
    // A string function of several lines takes the same way.
    {"StringFunctionOfSeveralLines",
     {"5 DIM B$*40", "10 DEF FNM$(A$, N)", "20 IF N > 2 THEN FNM$ = A$(1:N) ELSE FNM$ = \"-\"", "30 FNEND",
      "40 FOR I = 1 TO 6 : B$ = B$ & FNM$(\"ABCDEFGH\", I) : NEXT I", "50 PRINT B$; \"|\"; FNM$(\"XY\", 1); \"|\""},
     {"--ABCABCDABCDEABCDEF|-|"}, "@00000:00"},
    {"InConditionsAndComparisons",
     {"10 DEF FNT$(A$, N) = A$(N:N)", "20 FOR I = 1 TO 5 : IF FNT$(\"ABCDE\", I) = \"C\" THEN K = I", "30 NEXT I",
      "40 PRINT K; FNT$(\"XYZ\", 2) < \"Z\""},
     {"3  1"}, "@00000:00"},
};

// The case name replaces the default index in the test's name, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Lang, OneLineFunctions, ::testing::ValuesIn(ONE_LINE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
