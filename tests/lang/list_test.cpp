// LIST at the console, end to end through the real zqserver.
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

TEST(List, WholeProgramOnTheConsole)
{
    Console c;
    c.type({"10 LET X = 1", "20 print   X"}).type("LIST");
    ConsoleRun r = c.run();
    EXPECT_TRUE(shows(r, "00010 LET X = 1")) << r.dump();
    EXPECT_TRUE(shows(r, "00020 PRINT X")) << r.dump();
}

TEST(List, RangesSelectLines)
{
    Console c;
    c.type({"10 LET X = 1", "20 LET Y = 2", "30 LET Z = 3"}).type("LIST 15-25").type("LIST 30");
    ConsoleRun r = c.run();
    EXPECT_FALSE(shows(r, "00010 LET")) << r.dump();
    EXPECT_TRUE(shows(r, "00020 LET Y = 2")) << r.dump();
    EXPECT_TRUE(shows(r, "00030 LET Z = 3")) << r.dump();
}

TEST(List, ToAFile)
{
    Console c;
    c.type({"10 LET X = 1", "20 PRINT X"}).type("LIST >out.txt");
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("out.txt"), "00010 LET X = 1\n00020 PRINT X\n") << r.dump();
    EXPECT_FALSE(shows(r, "00010 LET")) << r.dump();
}

TEST(List, ReversedRangeAndEmptyProgramFail)
{
    Console c;
    c.type("LIST").type({"10 LET X = 1", "20 LET Y = 2"}).type("LIST 20,10");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(2, 1), "2005") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 4), "2003") << r.dump();
}

} // namespace
