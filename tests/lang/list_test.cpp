// LIST at the console, end to end through the real zqserver.
#include "harness.h"
#include "../spool/private_cups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(List, WholeProgramOnTheConsole)
{
    Console c;
    c.type({"10 LET X = 1", "20 print   X"}).type("LIST");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("00010 LET X = 1")) << r.dump();
    EXPECT_TRUE(r.shows("00020 PRINT X")) << r.dump();
}

TEST(List, RangesSelectLines)
{
    Console c;
    c.type({"10 LET X = 1", "20 LET Y = 2", "30 LET Z = 3"}).type("LIST 15-25").type("LIST 30");
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("00010 LET")) << r.dump();
    EXPECT_TRUE(r.shows("00020 LET Y = 2")) << r.dump();
    EXPECT_TRUE(r.shows("00030 LET Z = 3")) << r.dump();
}

TEST(List, ToAFile)
{
    Console c;
    c.type({"10 LET X = 1", "20 PRINT X"}).type("LIST >out.txt");
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("out.txt"), "00010 LET X = 1\r\n00020 PRINT X\r\n") << r.dump();
    EXPECT_FALSE(r.shows("00010 LET")) << r.dump();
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

namespace {

TEST(List, AnotherProgramFile)
{
    zqlang::Console first;
    first.type({"10 LET X = 1", "20 PRINT X", "30 END"}).type("SAVE OTHER").type("CONFIG OPTION 60").type("SAVE OLD");
    zqlang::ConsoleRun saved = first.run();
    std::string zq, qv;
    for (const auto& entry : std::filesystem::directory_iterator(first.dir())) {
        std::string n = entry.path().filename().string();
        for (char& ch : n)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (n == "other.zq")
            zq = entry.path().filename().string();
        if (n == "old.zq")
            qv = entry.path().filename().string();
    }
    ASSERT_FALSE(zq.empty()) << saved.dump();
    ASSERT_FALSE(qv.empty()) << saved.dump();

    zqlang::Console c;
    c.file(zq, first.read(zq)).file(qv, first.read(qv)).file("notes.txt", "just some text here");
    c.type("LIST <OTHER 20-30").type("LIST <OLD").type("LIST <NOSUCH").type("LIST <notes.txt").type("LIST 10 <OTHER").type("LIST");
    zqlang::ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("00020 PRINT X")) << r.dump();
    EXPECT_TRUE(r.shows("00030 END")) << r.dump();
    // The legacy file lists too; the current program stays empty.
    EXPECT_TRUE(r.shows("00010 LET X = 1")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 3), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 4), "4122") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 5), "1006") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 6), "2005") << r.dump();
}

} // namespace

namespace {

// PRINT and a printer name as the target reach the CUPS queue as printer
// jobs, one a LIST; a listing to the end of the program ends with a form
// feed, unless SKIP or NOEJECT is given or it is a search or a part.
TEST(ListPrinter, ListingsArriveAtTheQueue)
{
    zq::testing::PrivateCups cups({"zqlist"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    Console c;
    c.type({"10 LET X = 1", "20 PRINT X"});
    c.type({"LIST PRINT", "LIST PRINT NOEJECT", "LIST 10 PRINT", "LIST 'print' PRINT", "LIST >PRN:/zqlist",
            "LIST SKIP >PRN:/zqlist", "LIST PRINT PRINT", "LIST >listed.txt PRINT"});
    ConsoleRun r = c.run();
    const std::string all = "00010 LET X = 1\r\n00020 PRINT X\r\n";
    const std::vector<std::string> expected = {all + "\f", all, "00010 LET X = 1\r\n", "00020 PRINT X\r\n",
                                               all + "\f", all};
    const auto jobs = cups.jobs("zqlist", expected.size());
    EXPECT_EQ(jobs, expected) << r.dump();
    EXPECT_FALSE(r.shows("00010 LET")) << "a printed listing is not on the console\n" << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 9), "610") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 10), "610") << r.dump();
    EXPECT_FALSE(c.exists("listed.txt"));
}

} // namespace
