// CHAIN from a running program: the next program is loaded and run, or a
// procedure named with PROC= takes over the console.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0, FIELD_ERROR = 2, FIELD_LINE = 3;

TEST(Chain, LoadsAndRunsTheNextProgram)
{
    Console c;
    c.type({"10 PRINT \"I\"&\"NB\"", "20 LET Z = 1 / 0"})
        .type("SAVE NEXTPROG")
        .type("CLEAR")
        .type({"10 PRINT \"I\"&\"NA\"", "20 CHAIN \"NEXTPROG\"", "30 PRINT \"N\"&\"O\""})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("INA")) << r.dump();
    EXPECT_TRUE(r.shows("INB")) << r.dump();
    EXPECT_FALSE(r.shows("NO")) << r.dump();
    auto field0 = r.statusHistory(FIELD_STATUS);
    EXPECT_NE(std::find(field0.begin(), field0.end(), "CHAIN"), field0.end()) << r.dump();
    // The chained program stopped at its own line 20.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 8), "00020:01") << r.dump();
}

TEST(Chain, MissingProgramLeavesTheConsoleReady)
{
    Console c;
    c.type({"10 CHAIN \"OTHER\"", "RUN", "LIST"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 4) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4152") << r.dump();
    // The program that chained is still there.
    EXPECT_TRUE(r.shows("00010 CHAIN")) << r.dump();
}

TEST(Chain, ProcTargetRunsTheProcedure)
{
    Console c;
    c.file("after.prc", "PRINT \"P\"&\"R\"\n");
    c.type({"10 CHAIN \"PROC=after.prc\"", "RUN", "PRINT \"K\"&\"B\""});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("PR")) << r.dump();
    EXPECT_TRUE(r.shows("KB")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
}

TEST(Chain, ChannelsCloseUnlessFilesStayOpen)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=c.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 LET Z = 1 / 0"})
        .type("SAVE OPENER")
        .type("CLEAR")
        .type({"10 OPEN #1: \"NAME=c.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 CHAIN \"OPENER\""})
        .type("RUN");
    ConsoleRun r = c.run();
    // Channel 1 closed with the first program, so the next one opens it.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 7), "00020:01") << r.dump();
}

TEST(Chain, FilesKeepsTheChannelsOpen)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=c.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 LET Z = 1 / 0"})
        .type("SAVE OPENER")
        .type("CLEAR")
        .type({"10 OPEN #1: \"NAME=c.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 CHAIN \"OPENER\", FILES"})
        .type("RUN");
    ConsoleRun r = c.run();
    // Channel 1 is still open when the next program opens it.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "610") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 7), "00010:01") << r.dump();
}

} // namespace

namespace {

TEST(Execute, FailedCommandReachesTheProgramsOnError)
{
    Console c;
    c.type({"10 ON ERROR GOTO 100", "20 EXECUTE \"LOAD NOSUCH\"", "30 PRINT \"N\"&\"O\"", "40 END",
            "100 PRINT \"C\"&\"AUGHT\"; ERR", "RUN", "PRINT \"A\"&\"FTER\""});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CAUGHT 4152")) << r.dump();
    EXPECT_FALSE(r.shows("NO")) << r.dump();
    // The program ended normally: no error is left at the next prompt.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "") << r.dump();
    EXPECT_TRUE(r.shows("AFTER")) << r.dump();
}

TEST(Execute, FailedCommandWithoutOnErrorStopsTheProgramAtItsExecute)
{
    Console c;
    c.type({"10 EXECUTE \"LOAD NOSUCH\"", "20 PRINT \"N\"&\"O\"", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("NO")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 3), "00010:01") << r.dump();
}

} // namespace
