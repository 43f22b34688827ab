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

// STYLE INDENT 2 40: blocks indent their lines by two, and a remark after a
// statement starts in column 40 (a remark on a line of its own stays put);
// without the style the stored layout stands.
TEST(List, StyleIndentIndentsBlocksAndPlacesRemarks)
{
    Console c;
    c.type({"10 FOR I = 1 TO 2 ! count", "20 IF I = 1 THEN", "30 PRINT I", "40 ELSE", "50 PRINT -I", "60 END IF",
            "70 NEXT I", "80 ! alone", "90 DEF FNA(X) = X * 2", "100 DO", "110 LOOP",
            "120 IF I = 1 THEN PRINT 1 ELSE PRINT 2", "130 IF I = 2 THEN PRINT 3", "140 PRINT 4"})
        .type("LIST >plain.txt")
        .type("CONFIG STYLE INDENT 2 40")
        .type("LIST >styled.txt")
        .type("LIST 30 >part.txt");
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("plain.txt").substr(0, 30), "00010 FOR I = 1 TO 2 ! count\r\n") << r.dump();
    const std::string expected = "00010 FOR I = 1 TO 2                   ! count\r\n"
                                 "00020   IF I = 1 THEN\r\n"
                                 "00030     PRINT I\r\n"
                                 "00040   ELSE\r\n"
                                 "00050     PRINT -I\r\n"
                                 "00060   END IF\r\n"
                                 "00070 NEXT I\r\n"
                                 "00080 ! alone\r\n"
                                 "00090 DEF FNA(X) = X * 2\r\n"
                                 "00100 DO\r\n"
                                 "00110 LOOP\r\n"
                                 "00120 IF I = 1 THEN PRINT 1 ELSE PRINT 2\r\n"
                                 "00130 IF I = 2 THEN PRINT 3\r\n"
                                 "00140 PRINT 4\r\n";
    EXPECT_EQ(c.read("styled.txt"), expected) << r.dump();
    // A part of the program keeps the indentation of its place.
    EXPECT_EQ(c.read("part.txt"), "00030     PRINT I\r\n") << r.dump();
}

// The comment column holds for a remark after any statement, an
// assignment without LET too, on the console as in a file.
TEST(List, StyleIndentPlacesRemarksAfterEveryStatement)
{
    Console c;
    c.type({"10 A = 1 ! set", "20 PRINT A ! show", "30 ! alone"})
        .type("CONFIG STYLE INDENT 2 40")
        .type("LIST")
        .type("LIST >f.txt");
    ConsoleRun r = c.run();
    const std::string expected = "00010 A = 1                            ! set\r\n"
                                 "00020 PRINT A                          ! show\r\n"
                                 "00030 ! alone\r\n";
    EXPECT_EQ(c.read("f.txt"), expected) << r.dump();
    EXPECT_TRUE(r.shows("00010 A = 1                            ! set")) << r.dump();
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
