// INPUT and LINPUT on the console window, end to end through the real
// zqserver: the program's lines are typed at the terminal.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(Input, TypedFieldsReachTheProgram)
{
    Console c;
    c.type({"10 INPUT A, B$", "20 LINPUT L$", "30 PRINT A * 2; B$; \"<\"; L$; \">\"", "RUN", "21, \"x,y\"",
            "  a line, as typed  "});
    ConsoleRun r = c.run();
    // The blank before the quote belongs to the field.
    EXPECT_TRUE(r.shows("42  x,y<  a line, as typed>")) << r.dump();
}

TEST(Input, TooFewFieldsIs501)
{
    Console c;
    c.type({"10 INPUT A, B", "20 PRINT \"done\"", "RUN", "1"});
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("done")) << r.dump();
    EXPECT_TRUE(r.statusField(2).find("501") != std::string::npos || r.shows("501")) << r.dump();
}

} // namespace
