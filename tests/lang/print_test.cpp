// PRINT on the console, end to end through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

bool shows(const ConsoleRun& r, const std::string& text)
{
    auto texts = r.screenTexts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

TEST(Print, StoredProgramPrintsOnTheConsole)
{
    Console c;
    c.type("10 PRINT \"HELLO\"").type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(shows(r, "HELLO")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 2), "") << r.dump();
}

TEST(Print, ImmediatePrintOfAnExpression)
{
    Console c;
    c.type("PRINT 6 * 7");
    ConsoleRun r = c.run();
    EXPECT_TRUE(shows(r, "42")) << r.dump();
}

} // namespace

namespace {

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
