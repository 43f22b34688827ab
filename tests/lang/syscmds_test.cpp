// Ending the session from the console and dropping the program in memory.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2, FIELD_LINE = 3;

TEST(SystemCommand, EndsTheSessionWithItsExitCode)
{
    struct Case {
        const char* command;
        int exitCode;
    };
    for (const Case& c : {Case{"SYSTEM", 0}, Case{"SYSTEM 3", 3}, Case{"system 17", 17}, Case{"SYSTEM LOGOFF", 0},
                          Case{"SYSTEM logoff", 0}}) {
        Console con;
        con.type({"10 LET X = 1"}).type(c.command).type("PRINT 99");
        ConsoleRun r = con.run();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.command << "\n" << r.dump();
        // The session ends right away: the line after it is never asked for.
        EXPECT_EQ(r.prompts(), 2) << c.command << "\n" << r.dump();
    }
}

TEST(SystemCommand, LogoffTellsTheTerminal)
{
    Console con;
    con.type("SYSTEM LOGOFF");
    ConsoleRun r = con.run();
    EXPECT_NE(r.dump().find("LOGOFF"), std::string::npos) << r.dump();

    Console plain;
    plain.type("SYSTEM 0");
    ConsoleRun p = plain.run();
    EXPECT_EQ(p.dump().find("LOGOFF"), std::string::npos) << p.dump();
}

TEST(SystemCommand, BadShellOptionsAreRefused)
{
    Console con;
    con.type("SYSTEM -R -C ls").type("SYSTEM -Q ls").type("SYSTEM 99999999999").type("SYSTEM 5");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "2222") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4501") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "1006") << r.dump();
    EXPECT_EQ(r.exitCode, 5) << r.dump();
}

TEST(SystemCommand, RunsAnOsCommandAndKeepsTheDirectory)
{
    Console con;
    con.type("SYSTEM -S cd .. && true").type("SYSTEM touch second.txt").type("SYSTEM 4");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_TRUE(con.exists("second.txt")) << r.dump();
    EXPECT_EQ(r.exitCode, 4) << r.dump();
}

TEST(ClearCommand, DropsTheProgram)
{
    Console con;
    con.type({"10 LET X = 1", "20 LET Y = 5 / X"}).type("RUN").type("CLEAR").type("RUN").type("LIST");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 4), "00000:00") << r.dump();
    // Nothing left to run.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "2104") << r.dump();
}

TEST(ClearCommand, PausedProgramEndsFirst)
{
    Console con;
    con.type({"10 LET X = 0", "20 LET Y = 5 / X"})
        .type("RUN")
        .type("CLEAR PROC ONLY")
        .type("GO")
        .type("CLEAR PROC")
        .type("GO")
        .type("RUN")
        .type("CLEAR")
        .type("RUN");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "6") << r.dump();
    // ONLY leaves the program waiting: GO goes on and stops again.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "6") << r.dump();
    // CLEAR PROC ends the run but keeps the program.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "2102") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "6") << r.dump();
    // CLEAR ends the run, then drops the program.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 9), "00000:00") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "2104") << r.dump();
}

TEST(ClearCommand, ClearAllClosesEveryChannelOfAWaitingProgram)
{
    Console con;
    con.type({"10 OPEN #1: \"NAME=out.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 LET X = 1/0"})
        .type("RUN")
        .type("CLEAR ALL")
        .type({"10 OPEN #1: \"NAME=out.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 LET X = 1/0"})
        .type("RUN")
        .type("CLEAR ALL")
        .type("RUN");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    // Channel 1 was closed with the run: opening it again works.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 7), "00020:01") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "2104") << r.dump();
}

TEST(ClearCommand, OptionWords)
{
    Console con;
    con.type({"10 LET X = 1", "20 LET Y = 5 / X"})
        .type("CLEAR ONLY")
        .type("CLEAR PROC NAME")
        .type("CLEAR ALL RESIDENT")
        .type("CLEAR NOSUCH")
        .type("CLEAR RESIDENT")
        .type("RUN");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "1006") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "1006") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "2290") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "2270") << r.dump();
    // Only library programs go; the main program still runs.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "") << r.dump();
}

} // namespace

namespace {

// CODE gives the completion code of the last OS command, typed or run from a
// program through EXECUTE.
TEST(SystemCommand, OsCommandLeavesItsCompletionCodeForCode)
{
    Console con;
    con.type({"SYSTEM exit 3", "PRINT \"A=\"&STR$(CODE)", "SYSTEM true", "PRINT \"B=\"&STR$(CODE)",
              "SYSTEM -E exit 5", "PRINT \"C=\"&STR$(CODE)", "10 EXECUTE \"SYSTEM exit 7\"",
              "20 PRINT \"D=\"&STR$(CODE)", "RUN", "SYSTEM -W zq-no-such-program", "PRINT \"E=\"&STR$(CODE)",
              // In one process the terminal's machine is this one.
              "SYSTEM -@ exit 4", "PRINT \"F=\"&STR$(CODE)"});
    ConsoleRun r = con.run();
    // A command that could not run leaves its error, negated.
    const std::string refused = r.statusAtPrompt(FIELD_ERROR, 10);
    ASSERT_FALSE(refused.empty()) << r.dump();
    bool negated = false;
    for (const std::string& text : r.screenTexts())
        negated = negated || text.rfind("E=-" + refused, 0) == 0;
    EXPECT_TRUE(negated) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "4300") << r.dump();
    for (const char* expected : {"A=3", "B=0", "C=5", "D=7", "F=4"}) {
        bool shown = false;
        for (const std::string& text : r.screenTexts())
            shown = shown || text.rfind(expected, 0) == 0;
        EXPECT_TRUE(shown) << expected << r.dump();
    }
}

} // namespace

namespace {

// SYSTEM handed over by a program's EXECUTE is not typed: it ends the
// session although the program waits at its EXECUTE; typed at a waiting
// program it is refused.
TEST(SystemCommand, FromAProgramEndsTheSessionTypedAtAWaitingProgramIsRefused)
{
    Console c;
    c.type({"10 EXECUTE \"SYSTEM 7\"", "20 PRINT \"N\"&\"O\"", "RUN", "PRINT 1"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.exitCode, 7) << r.dump();
    EXPECT_FALSE(r.shows("NO")) << r.dump();
    EXPECT_EQ(r.prompts(), 3) << r.dump();

    Console d;
    d.type({"10 PAUSE", "20 PRINT 1", "RUN", "SYSTEM 7", "PRINT 1"});
    ConsoleRun w = d.run();
    EXPECT_EQ(w.statusAtPrompt(FIELD_ERROR, 4), "2108") << w.dump();
    EXPECT_NE(w.exitCode, 7) << w.dump();
}

} // namespace
