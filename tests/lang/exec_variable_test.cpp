// VARIABLE$ in an error handler names the variable of the failing clause,
// or "*CALCULATED" for a value the program computed.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(VariableOfError, NamesTheVariableThenCalculated)
{
    Console c;
    c.type({"10 ON ERROR GOTO 100", "20 DIM N$*2, A(3)", "30 N$ = \"ABCDE\"", "40 X = 1 / A(2)",
            "50 X = 1 / 0", "60 END", "100 PRINT \"V=\" & VARIABLE$", "110 CONTINUE"})
        .type("RUN");
    ConsoleRun r = c.run();
    std::vector<std::string> seen;
    for (const std::string& t : r.screenTexts())
        if (t.rfind("V=", 0) == 0)
            seen.push_back(t);
    const std::vector<std::string> expected{"V=N$", "V=A(2)", "V=*CALCULATED"};
    EXPECT_EQ(seen, expected) << r.dump();
    EXPECT_EQ(r.statusField(2), "") << r.dump();
}

TEST(VariableOfError, NamesTheReadTargetThatFailed)
{
    Console c;
    c.type({"10 ON ERROR GOTO 100", "20 DIM M(3)", "30 READ A, MAT M, C", "40 DATA 1, 2, X, 4, 5", "60 END",
            "100 PRINT \"V=\" & VARIABLE$", "110 STOP"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("V=M(2)")) << r.dump();
}

// MAT name(dims) alone re-dimensions the array, numeric or string, and the
// program goes on with the new size.
TEST(MatStatement, RedimensionAloneResizesTheArray)
{
    Console c;
    c.type({"10 DIM B(1), A$(2)*3", "20 MAT B(5)", "30 N = 4", "40 MAT A$(N)", "50 B(5) = 7",
            "60 A$(4) = \"XYZ\"", "70 PRINT \"SIZES\"; UDIM(B); UDIM(A$); B(5); A$(4)", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SIZES 5  4  7 XYZ")) << r.dump();
    EXPECT_EQ(r.statusField(2), "") << r.dump();
}

} // namespace
