// RUN as the console gives it (its printer target, what its line check and
// its reset clear) and what the directory commands leave for FILE$.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

TEST(RunCommand, PrinterTargetIsReleasedWhenTheRunEnds)
{
    Console c;
    // The first run's target is closed, its share lock with it, so the second
    // run can take the same file.
    c.type({"10 LET X = 1", "RUN >out.txt", "RUN >out.txt", "RUN >>out.txt"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 5) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_TRUE(c.exists("out.txt")) << r.dump();
}

// An array whose DIM line is gone is cleared by RUN's check and comes back
// with its default size; OPTION 11 keeps what it had.
TEST(RunCommand, CheckClearsUnreferencedVariablesUnlessOption11)
{
    struct Case {
        const char* option;
        const char* shown;
    };
    const Case cases[] = {{"", "10"}, {"CONFIG OPTION 11", "100"}};
    for (const Case& k : cases) {
        Console c;
        if (*k.option)
            c.type(k.option);
        c.type({"10 DIM A(100)", "20 LET X = 1", "RUN", "10 LET Y = 2", "RUN", "PRINT \"U=\"&STR$(UDIM(A))"});
        ConsoleRun r = c.run();
        bool found = false;
        for (const std::string& text : r.screenTexts())
            found = found || text.rfind(std::string("U=") + k.shown + " ", 0) == 0 ||
                    text == std::string("U=") + k.shown;
        EXPECT_TRUE(found) << k.option << r.dump();
    }
}

// FILENUM names the channel of a failed I/O statement until the next RUN
// resets it.
TEST(RunCommand, RunStartsWithoutAnErrorChannel)
{
    Console c;
    c.type({"5 PRINT \"B=\"&STR$(FILENUM)", "10 OPEN #3: \"NAME=f.dat,REPLACE,RECL=20\", INTERNAL, OUTIN",
            "20 WRITE #3, USING 100: \"X\" IOERR 40", "30 END", "40 PRINT \"A=\"&STR$(FILENUM)", "50 END",
            "100 FORM N 4", "RUN", "RUN"});
    ConsoleRun r = c.run();
    int fresh = 0, failed = 0;
    for (const std::string& text : r.screenTexts()) {
        fresh += text.rfind("B=-1", 0) == 0;
        failed += text.rfind("A=3", 0) == 0;
    }
    EXPECT_EQ(fresh, 2) << r.dump();
    EXPECT_EQ(failed, 2) << r.dump();
}

} // namespace

namespace {

// FILE$ without arguments names the folder of the last MKDIR or RMDIR.
TEST(FileCommands, MakeAndRemoveDirectoryRecordTheName)
{
    Console c;
    c.type({"MKDIR made", "PRINT \"A=\"&FILE$", "RMDIR made", "RMDIR gone", "PRINT \"B=\"&FILE$"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_FALSE(c.exists("made")) << r.dump();
    bool made = false, gone = false;
    for (const std::string& text : r.screenTexts()) {
        made = made || text.rfind("A=made", 0) == 0;
        gone = gone || text.rfind("B=gone", 0) == 0;
    }
    EXPECT_TRUE(made) << r.dump();
    EXPECT_TRUE(gone) << r.dump();
}

} // namespace
