// A program that stopped on an error still waits in command mode: LOAD ends
// it and loads; SAVE and REPLACE refuse (2108) until it is ended.
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0, FIELD_ERROR = 2, FIELD_LINE = 3;

std::string programFile(const Console& c, const std::string& stem)
{
    for (const auto& entry : std::filesystem::directory_iterator(c.dir())) {
        std::string n = entry.path().filename().string();
        std::string low = n;
        for (char& ch : low)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (low == stem + ".zq")
            return n;
    }
    return "";
}

TEST(EndRun, LoadAfterAnErrorStopEndsTheRunWhileSaveWaits)
{
    Console first;
    first.type("10 LET X = 1/0").type("SAVE P").type("RUN").type("REPLACE P");
    ConsoleRun saved = first.run();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 2), "") << saved.dump();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 3), "6") << saved.dump();
    // A program still waiting after its error is not saved over.
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 4), "2108") << saved.dump();
    const std::string name = programFile(first, "p");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type({"10 LET Y = 2", "20 LET Z = Y/0"}).type("RUN").type("LOAD P").type("RUN");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "6") << r.dump();
    // LOAD after the error stop ends the run and replaces the program.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 4), "READY") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 5), "00010:01") << r.dump();
}

TEST(EndRun, EndTypedAfterAnErrorLetsTheProgramBeSaved)
{
    Console con;
    con.type("10 LET X = 1/0").type("RUN").type("END").type("SAVE P");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_FALSE(programFile(con, "p").empty()) << r.dump();
}

TEST(EndRun, BadNameLeavesTheStoppedProgramWaiting)
{
    Console con;
    con.type("10 LET X = 1/0").type("RUN").type("LOAD").type("RUN");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "2108") << r.dump();
}

TEST(EndRun, EndingTheRunClosesItsChannels)
{
    Console con;
    con.type({"10 OPEN #1: \"NAME=out.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "20 LET X = 1/0"})
        .type("SAVE P")
        .type("RUN")
        .type("LOAD P")
        .type("RUN");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();
    // Channel 1 was closed with the run, so the second OPEN succeeds.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 6), "00020:01") << r.dump();
}

} // namespace

namespace {

// The end of a run is part of the session from its start, not only after
// the first command: an immediate OPEN ended by an immediate END is closed.
TEST(EndRun, EndBeforeAnyCommandClosesTheChannels)
{
    Console con;
    con.type({"OPEN #1: \"NAME=first.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "END",
              "OPEN #1: \"NAME=second.dat,REPLACE,RECL=20\", INTERNAL, OUTPUT", "PRINT FILE$(1)"});
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    bool shown = false;
    for (const std::string& text : r.screenTexts())
        shown = shown || text.find("second.dat") != std::string::npos || text.find("SECOND.DAT") != std::string::npos;
    EXPECT_TRUE(shown) << r.dump();
}

} // namespace
