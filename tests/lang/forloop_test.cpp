// FOR loops whose body never runs, end to end through the real zqserver:
// the statements after the skipped loop see nothing of it but the control
// variable's value.
#include "harness.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

struct ZeroTripCase {
    const char* name;
    std::vector<std::string> program;
    std::vector<std::string> shown; // the screen texts, in order
};

void PrintTo(const ZeroTripCase& c, std::ostream* os) { *os << c.name; }

class ZeroTrip : public ::testing::TestWithParam<ZeroTripCase> {};

TEST_P(ZeroTrip, LaterStatementsSeeOnlyTheControlVariable)
{
    const ZeroTripCase& c = GetParam();
    Console console;
    console.type(c.program).type("RUN");
    ConsoleRun r = console.run();
    EXPECT_EQ(r.shownTexts(), c.shown) << r.dump();
}

const ZeroTripCase ZERO_TRIP_CASES[] = {
    {"PrintAfter", {"10 FOR J=5 TO 1", "20 NEXT J", "30 PRINT \"hello\""}, {"hello"}},
    {"NegativeStep", {"10 FOR J=1 TO 5 STEP -1", "20 NEXT J", "30 PRINT \"a\";J"}, {"a 1"}},
    {"ExplicitStep", {"10 FOR J=9 TO 1 STEP 2", "20 PRINT \"never\"", "30 NEXT J", "40 PRINT J*2"}, {"18"}},
    {"AssignmentsAfter",
     {"10 FOR J=5 TO 1", "20 NEXT J", "30 X=7 : Y$=\"zz\" : Z=X+J", "40 PRINT X;Y$;Z"},
     {"7 zz 12"}},
    {"InnerOfARunningLoop",
     {"10 FOR I=1 TO 2", "20 FOR J=5 TO 1", "30 NEXT J", "40 PRINT \"b\";I;J", "50 NEXT I"},
     {"b 1  5", "b 2  5"}},
    {"OuterSkippedWithInner",
     {"10 FOR I=3 TO 1", "20 FOR J=1 TO 2", "30 PRINT \"never\"", "40 NEXT J", "50 NEXT I", "60 PRINT \"c\""},
     {"c"}},
    // The outer loop's body is a few assignments around the skipped loop, a
    // shape the executor may run from plans.
    {"BetweenAssignments",
     {"10 FOR I=1 TO 3", "20 A=A+I", "30 FOR J=I+5 TO I", "40 B=B+1", "50 NEXT J", "60 C=C+A", "70 NEXT I",
      "80 PRINT A;B;C"},
     {"6  0  10"}},
    {"OneLine", {"10 FOR J=5 TO 1 : X=1 : NEXT J : PRINT \"d\";X", "20 PRINT \"e\""}, {"d 0", "e"}},
    {"InsideAFunction",
     {"10 DEF FNA(N)", "20 FOR K=5 TO N", "30 NEXT K", "40 FNA=K*10", "50 FNEND", "60 PRINT FNA(1);FNA(7)"},
     {"50  80"}},
    {"ManyTimesOver",
     {"10 FOR I=1 TO 500", "20 FOR J=2 TO 1", "30 NEXT J", "40 NEXT I", "50 PRINT \"f\";I"},
     {"f 501"}},
};

INSTANTIATE_TEST_SUITE_P(ForLoop, ZeroTrip, ::testing::ValuesIn(ZERO_TRIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForLoop, ZeroTripBeforeFileOutputAndInput)
{
    Console c;
    c.file("in.txt", "41\r\n");
    c.type({"10 OPEN #1: \"NAME=report.txt,NEW,RECL=80\", DISPLAY, OUTPUT",
            "20 OPEN #2: \"NAME=in.txt,RECL=80\", DISPLAY, INPUT", "30 FOR J=5 TO 1", "40 NEXT J",
            "50 PRINT #1: \"line\"", "60 FOR J=5 TO 1", "70 NEXT J", "80 INPUT #2: N",
            "90 PRINT #1: N+1", "100 CLOSE #1:", "110 CLOSE #2:", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("report.txt"), "line\r\n 42\r\n") << r.dump();
}

} // namespace
