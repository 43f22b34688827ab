// PRINT on the console, end to end through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Each test types lines into its own Console, runs the session and checks the screen, the status
// line or a written file.
TEST(Print, StoredProgramPrintsOnTheConsole)
{
    Console c;
    c.type("10 PRINT \"HELLO\"").type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("HELLO")) << r.dump();
    // Prompt 2 is the one after both typed lines, so this is the error field once RUN has
    // finished.
    EXPECT_EQ(r.statusAtPrompt(2, 2), "") << r.dump();
}

TEST(Print, ImmediatePrintOfAnExpression)
{
    Console c;
    c.type("PRINT 6 * 7");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("42")) << r.dump();
}

} // namespace

namespace {

// The substitution is defined as [BOLD] but used as [bold], so case must not matter; the RESET
// text ends the file, after the line's CR LF.
TEST(Print, PrinterSubstitutionsFromConfigDirectives)
{
    Console c;
    c.type({"CONFIG PRINTER LASER [BOLD],\"<b>\"", "CONFIG PRINTER LASER RESET \"R#\"",
            "10 OPEN #1: \"NAME=p.txt,NEW,RECL=80,PRINTER_TYPE=LASER\", DISPLAY, OUTPUT",
            "20 PRINT #1: \"x[bold]y\"", "30 CLOSE #1:", "40 END", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("p.txt"), "x<b>y\r\nR#") << r.dump();
}

} // namespace
