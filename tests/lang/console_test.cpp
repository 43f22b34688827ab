// The console end to end: lines typed at READY, through the real zqserver
// and the scripted terminal, each session twice: the terminal in process,
// and over the client/server link (TLS through zqlistener and zqclient).
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Skips while the main loop still runs its stand-in for command mode.
#define SKIP_WITHOUT_CONSOLE(run)                                                          \
    if ((run).err.find("Command mode is not available in this build") != std::string::npos) \
    GTEST_SKIP() << "the main loop does not call command mode yet"

constexpr int FIELD_STATUS = 0, FIELD_ERROR = 2, FIELD_LINE = 3;

class ConsoleSessions : public ::testing::TestWithParam<zqlang::Link> {
};

INSTANTIATE_TEST_SUITE_P(Links, ConsoleSessions,
                         ::testing::Values(zqlang::Link::IN_PROCESS, zqlang::Link::TLS),
                         [](const ::testing::TestParamInfo<zqlang::Link>& info) {
                             return zqlang::linkName(info.param);
                         });

TEST_P(ConsoleSessions, StoredLinesRunAndReturnToReady)
{
    Console c(GetParam());
    // The last line divides by the value the program gave Y: no error shows
    // that the stored lines ran.
    c.type("10 LET X = 1").type("20 LET Y = X + 1").type("RUN").type("RUN").type("LET Z = 1 / Y");
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    ASSERT_EQ(r.prompts(), 6) << r.dump();
    for (int prompt = 1; prompt <= 5; ++prompt) {
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, prompt), "READY") << prompt << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt), "") << prompt << r.dump();
    }
    EXPECT_EQ(r.exitCode, 0) << r.dump();
}

// While a program runs field 0 says RUN; ERROR is shown only once a program
// stopped in error.
TEST_P(ConsoleSessions, RunStatusWhileAProgramRuns)
{
    Console c(GetParam());
    c.type({"10 LET X = 1", "RUN", "20 LET Y = 1 / 0", "RUN"});
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    const auto field0 = r.statusHistory(FIELD_STATUS);
    // The first run: the line check, then RUN until the program ends.
    const auto run = std::find(field0.begin(), field0.end(), "RUN");
    ASSERT_NE(run, field0.end()) << r.dump();
    ASSERT_NE(run + 1, field0.end()) << r.dump();
    EXPECT_EQ(*(run - 1), "PR-EDIT") << r.dump();
    EXPECT_EQ(*(run + 1), "READY") << r.dump();
    EXPECT_EQ(std::count(field0.begin(), field0.end(), "RUN"), 2) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 2), "READY") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 4), "ERROR") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 4), "00020:01") << r.dump();
}

// The line field holds the error position while the program waits there;
// once the program ends cleanly no stale position stays.
TEST_P(ConsoleSessions, ACleanRunClearsTheErrorPosition)
{
    Console c(GetParam());
    c.type({"10 LET Y = 1", "20 LET Z = Y / W", "RUN", "LET W = 2", "GO", "PRINT 1"});
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 3), "00020:01") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "READY") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 5), "00000:00") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 6), "00000:00") << r.dump();
}

TEST_P(ConsoleSessions, RunWithoutLinesAndGoWithoutProgramFail)
{
    Console c(GetParam());
    c.type("RUN").type("GO").type("LET X = 1");
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    ASSERT_EQ(r.prompts(), 4) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "2104") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 1), "ERROR") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "2102") << r.dump();
    // A good line clears the error and shows READY again.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 3), "READY") << r.dump();
}

TEST_P(ConsoleSessions, ImmediateStatementRuns)
{
    Console c(GetParam());
    // The division shows that the statement really ran.
    c.type("LET X = 0").type("LET Y = 1 / X").type("LET Y = 2");
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    ASSERT_EQ(r.prompts(), 4) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 1), "READY") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 2), "ERROR") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 3), "READY") << r.dump();
}

// Statement words may be abbreviated at READY as on a program line; a word
// that abbreviates no single statement is an expression to print.
TEST_P(ConsoleSessions, AbbreviatedStatementWordsAtReady)
{
    Console c(GetParam());
    c.type({"PRI 2*3", "PR \"p\";7", "RAN", "LI", "X=4", "PRIN \"x\";X", "10 PRI 4*5", "LIST"});
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    for (int prompt = 1; prompt <= 8; ++prompt)
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt), "") << prompt << r.dump();
    auto texts = r.screenTexts();
    for (const char* shown : {"6", "p 7", "0", "x 4", "00010 PRINT 4*5"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), shown), texts.end()) << shown << r.dump();
}

TEST_P(ConsoleSessions, UnknownCommandsAndBadLinesShowTheirErrors)
{
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"FROB 1 2", "1000"},       // not a command: printed as an expression, which it is not
        {"10 LET X = (1", "1020"},  // a stored line that does not compile
        {"GOTO 10", "1011"},        // not allowed without a line number
        {"CONFIG NOSUCHTHING 1", "1006"},
    };
    for (const Case& k : cases) {
        Console c(GetParam());
        c.type(k.line);
        ConsoleRun r = c.run();
        SKIP_WITHOUT_CONSOLE(r);
        ASSERT_EQ(r.prompts(), 2) << k.line << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), k.error) << k.line << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 1), "ERROR") << k.line << r.dump();
    }
}

// The status line shows an error's number; PRINT ZQERR$ at the prompt gives
// the last error's text (what the README tells the user).
TEST_P(ConsoleSessions, ZqerrGivesTheTextOfTheErrorTheStatusLineNumbers)
{
    Console c(GetParam());
    c.type({"10 LET X = 1 / 0", "RUN", "PRINT ZQERR$"});
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_TRUE(r.shows("divide by zero")) << r.dump();
}

TEST_P(ConsoleSessions, ProgramErrorStopsWithStatusFields)
{
    Console c(GetParam());
    c.type({"10 LET X = 0", "20 LET Y = 5 / X", "30 LET Z = 1"}).type("RUN");
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    ASSERT_EQ(r.prompts(), 5) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 4), "00020:01") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 4), "ERROR") << r.dump();
}

// FRE has no handler (1000); HELP opens the command help file, and where
// none can be found it says so with the error's text.
TEST_P(ConsoleSessions, CommandsWithoutTheirHandlersAnswerWithAnError)
{
    Console c(GetParam());
    c.type("FRE").type("HELP");
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    ASSERT_EQ(r.prompts(), 3) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "1000") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4152") << r.dump();
    EXPECT_TRUE(r.shows("Help Error 4152   file not found   HELP")) << r.dump();
}

TEST_P(ConsoleSessions, RunOutputTargetIsCreated)
{
    Console c(GetParam());
    c.file("old.txt", "kept\x1a");
    c.type("10 LET X = 1").type("RUN >new.txt").type("RUN >>old.txt").type("RUN >nosuchdir/x.txt");
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 5) << r.dump();
    EXPECT_TRUE(c.exists("new.txt"));
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    // The appended file loses its end-of-text mark.
    EXPECT_EQ(c.read("old.txt"), "kept");
    EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 4), "ERROR") << r.dump();
}

TEST_P(ConsoleSessions, Option54MakesThePromptFatal)
{
    Console c(GetParam());
    c.rule("on FATALERROR_CALL reply int 0");
    c.type({"10 LET X = 1", "CONFIG OPTION 54", "LET Y = 2"});
    ConsoleRun r = c.run();
    // The prompt after the CONFIG line is never shown to the user.
    EXPECT_EQ(r.prompts(), 2) << r.dump();
    auto fatal = r.lines("IN 10012 FATALERROR_CALL");
    ASSERT_EQ(fatal.size(), 1u) << r.dump();
    EXPECT_NE(fatal[0].find("Attempt\\sto\\senter\\scommand\\smode\\snot\\sallowed\\sfrom\\sprogram"),
              std::string::npos)
        << fatal[0];
    EXPECT_EQ(r.exitCode, 0) << r.dump();
}

TEST_P(ConsoleSessions, ChainShowsItsStatusAndAsksForTheProgram)
{
    Console c(GetParam());
    c.type({"10 CHAIN \"OTHER\"", "RUN"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 3) << r.dump();
    auto field0 = r.statusHistory(FIELD_STATUS);
    EXPECT_NE(std::find(field0.begin(), field0.end(), "CHAIN"), field0.end()) << r.dump();
    // No program file OTHER exists.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4152") << r.dump();
}

TEST_P(ConsoleSessions, LongConfigTextIsRefused)
{
    Console c(GetParam());
    c.type("CONFIG " + std::string(801, 'X')).type("CONFIG " + std::string(800, 'X'));
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    ASSERT_EQ(r.prompts(), 3) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "1060");
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "1006");
}

TEST_P(ConsoleSessions, PasswordsNeverReachTheLog)
{
    Console c(GetParam());
    c.type("CONFIG LOGGING 8, session.log").type("CONFIG DATABASE X, PASSWORD=hunter2, PWD='se cret'");
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    const std::string log = c.read("session.log") + r.err;
    EXPECT_NE(log.find("Command entered CONFIG DATABASE X"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_EQ(log.find("se cret"), std::string::npos) << log;
}

// A password value runs to a blank or a comma, as the DATABASE parser reads
// it: no part of it reaches the log, the configuration's messages, the
// procedure echo or the history.
TEST_P(ConsoleSessions, PasswordValuesAreMaskedWhole)
{
    Console c(GetParam());
    c.file("zqconfig.sys", "LOGGING 8, session.log\nBADWORD PASSWORD=st;UV1\nDATABASE W PASSWORD=wx\"YZ2\n");
    c.file("pw.prc", "CONFIG DATABASE X PASSWORD=kl;MN3\nLET A$ = \"PASSWORD=op;QR4\"\n");
    c.type({"CONFIG DATABASE Y PASSWORD=ab;TAIL5,USER=u", "CONFIG DATABASE Z PWD=cd\"EF6", "PROC pw.prc"});
    ConsoleRun r = c.run();
    SKIP_WITHOUT_CONSOLE(r);
    // What the interpreter wrote and showed (the terminal's own replies
    // carry the typed text).
    std::string seen = c.read("session.log") + r.err;
    for (const auto& text : r.screenTexts())
        seen += text + "\n";
    EXPECT_NE(seen.find("Command entered CONFIG DATABASE Y PASSWORD=****,USER=u"), std::string::npos) << seen;
    EXPECT_TRUE(r.shows("CONFIG DATABASE X PASSWORD=****")) << r.dump();
    for (const char* tail : {"UV1", "YZ2", "MN3", "QR4", "TAIL5", "EF6"})
        EXPECT_EQ(seen.find(tail), std::string::npos) << tail << "\n" << seen;
}

} // namespace
