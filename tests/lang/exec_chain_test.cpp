// Values named in a CHAIN statement reach the next program under the same
// names; other variables start empty there.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Looks for the text inside one screen text at a time, so output split over several texts would
// not match. The programs therefore join their values with & into a single PRINT string.
bool shows(const ConsoleRun& r, const std::string& text)
{
    auto texts = r.screenTexts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

TEST(ChainValues, NamedVariablesReachTheNextProgram)
{
    Console c;
    // The target is typed and saved first, then CLEAR empties the work area so that its lines do
    // not mix with those of the calling program.
    c.type({"10 PRINT \"GOT\" & STR$(X) & N$ & STR$(Y)"})
        .type("SAVE NEXTB")
        .type("CLEAR")
        .type({"10 X = 417", "20 N$ = \"Q\" & \"Z\"", "25 Y = 9", "30 CHAIN \"NEXTB\", X, N$"})
        .type("RUN");
    ConsoleRun r = c.run();
    // Y was not named: the next program's Y starts at 0.
    EXPECT_TRUE(shows(r, "GOT417QZ0")) << r.dump();
}

TEST(ChainValues, TargetHeldInAVariableIsNotPassed)
{
    Console c;
    c.type({"10 PRINT \"GOT\" & STR$(X) & \"[\" & P$ & \"]\""})
        .type("SAVE NEXTC")
        .type("CLEAR")
        .type({"10 X = 5", "20 P$ = \"NEXTC\"", "30 CHAIN P$, X"})
        .type("RUN");
    ConsoleRun r = c.run();
    // The brackets make an empty P$ visible: had the variable holding the target's name been
    // passed too, the text would be GOT5[NEXTC].
    EXPECT_TRUE(shows(r, "GOT5[]")) << r.dump();
}

TEST(ChainValues, NameTheNextProgramLacksIsDropped)
{
    Console c;
    // The target never mentions Z, which the caller lists ahead of X; X must still arrive, giving
    // 320 + 1 = 321.
    c.type({"10 PRINT \"SUM\" & STR$(X + 1)"})
        .type("SAVE NEXTD")
        .type("CLEAR")
        .type({"10 X = 320", "20 Z = 7", "30 CHAIN \"NEXTD\", Z, X"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(shows(r, "SUM321")) << r.dump();
    // Field 2 is the error field: the name without a match must not leave an error behind.
    EXPECT_EQ(r.statusField(2), "") << r.dump();
}

TEST(ChainValues, WholeArraysReachTheNextProgram)
{
    Console c;
    // The target dimensions both arrays itself, with the caller's sizes.
    c.type({"10 DIM A(3), S$(2)*4",
            "20 PRINT \"ARR\" & STR$(A(1)) & \",\" & STR$(A(3)) & S$(1) & S$(2) & STR$(X) & \"/\" & STR$(UDIM(A))"})
        .type("SAVE NEXTE")
        .type("CLEAR")
        .type({"10 DIM A(3), S$(2)*4", "20 A(1) = 11", "30 A(3) = 33", "40 S$(1) = \"PQ\"", "50 S$(2) = \"RS\"",
               "60 X = 2", "70 CHAIN \"NEXTE\", MAT A, X, MAT S$"})
        .type("RUN");
    ConsoleRun r = c.run();
    // In order: A(1), A(3), both strings, X, then UDIM(A) as 3.
    EXPECT_TRUE(shows(r, "ARR11,33PQRS2/3")) << r.dump();
    EXPECT_EQ(r.statusField(2), "") << r.dump();
}

} // namespace
