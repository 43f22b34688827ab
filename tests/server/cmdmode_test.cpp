// Command mode in process: lines fed through the console reader hook, the
// main loop's run steps done by the test.
#include "zqs/server/cmdmode.h"

#include "zqs/compiler/lines.h"
#include "zqs/link/runstat.h"
#include "zqs/exec/exec.h"
#include "zqs/runtime/interp.h"
#include "zqs/link/statusline.h"
#include "zqs/server/cmdtable.h"
#include "zqs/server/configreader.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/server/startup.h"
#include "zqs/runtime/drives.h"
#include "zqs/files/share.h"
#include "zqs/runtime/common.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zq::PCB;

std::deque<std::string> g_input;
std::vector<std::string> g_errorsAtPrompt; // field 2 when each line was asked for
std::vector<std::string> g_statusAtPrompt;

std::string trimmed(const char* s)
{
    std::string t = s;
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    std::size_t lead = t.find_first_not_of(' ');
    return lead == std::string::npos ? std::string() : t.substr(lead);
}

int feed(std::string& line, int& terminator)
{
    g_errorsAtPrompt.push_back(trimmed(zq::statusLineRecord().texts[zq::SL_ERROR]));
    g_statusAtPrompt.push_back(trimmed(zq::statusLineRecord().texts[zq::SL_RUN_STATUS]));
    terminator = 0;
    if (g_input.empty())
        return zq::ERR_CONNECTION_FAILURE;
    line = g_input.front();
    g_input.pop_front();
    return 0;
}

int quietSender(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

class CommandModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::setStatusLineSender(quietSender);
        m_canClose = zq::setCanCloseSender(quietCanClose);
        zq::initStatusLine();
        ASSERT_EQ(zq::initInterpreterStacks(1000, 500000, 100, 100), 0);
        zq::PCB* pc = nullptr;
        ASSERT_EQ(zq::createProgramControlBlock(1500, 200, zq::versionText().c_str(), &pc), 0);
        zq::t.pcbList = pc;
        zq::makeCurrentProgram(pc);
        zq::resetCommandMode();
        zq::setConsoleLineReader(feed);
        g_input.clear();
        g_errorsAtPrompt.clear();
        g_statusAtPrompt.clear();
    }
    void TearDown() override
    {
        zq::setConsoleLineReader(nullptr);
        zq::resetCommandMode();
        zq::t.curpcb = nullptr;
        zq::destroyProgramList();
        zq::t.pcbList = nullptr;
        zq::releaseInterpreterStacks();
        zq::setStatusLineSender(nullptr);
        zq::setCanCloseSender(m_canClose);
        zq::exec.runStatus = zq::RUNSTAT_READY;
        zq::resetRunStatus();
    }

    zq::CanCloseSender m_canClose = nullptr;

    // Types the lines and runs the main loop's states until input ends.
    void session(std::initializer_list<const char*> lines)
    {
        for (const char* l : lines)
            g_input.emplace_back(l);
        zq::mainState = zq::MAIN_STATE_COMMAND;
        for (int guard = 0; guard < 100; ++guard) {
            if (zq::mainState == zq::MAIN_STATE_COMMAND) {
                zq::runCommandMode();
            } else if (zq::mainState == zq::MAIN_STATE_END) {
                break;
            } else {
                zq::setRunStatus(zq::RUNSTAT_RUNNING);
                zq::executeProgram();
                zq::mainState = zq::MAIN_STATE_COMMAND;
            }
        }
        zq::setSessionExitCode(0);
    }

    struct LineCase {
        const char* line;
        const char* error; // field 2 after the line
    };
    // Types the program (two lines), then each case's line, and checks the
    // error each line left.
    void expectErrors(std::initializer_list<const char*> program, std::initializer_list<LineCase> cases)
    {
        ASSERT_EQ(program.size(), 2u);
        std::vector<const char*> lines(program);
        for (const LineCase& k : cases)
            lines.push_back(k.line);
        for (const char* l : lines)
            g_input.emplace_back(l);
        session({});
        ASSERT_EQ(g_errorsAtPrompt.size(), lines.size() + 1);
        std::size_t i = 3;
        for (const LineCase& k : cases)
            EXPECT_EQ(g_errorsAtPrompt[i++], k.error) << k.line;
    }
};

TEST_F(CommandModeTest, ProgramErrorStops)
{
    session({"10 LET X = 0", "20 LET Y = 5 / X", "RUN"});
    ASSERT_EQ(g_errorsAtPrompt.size(), 4u);
    EXPECT_EQ(g_errorsAtPrompt[3], "6");
    EXPECT_EQ(g_statusAtPrompt[3], "ERROR");
    EXPECT_EQ(trimmed(zq::statusLineRecord().texts[zq::SL_LINE]), "00020:01");
}

TEST_F(CommandModeTest, RunOptionsAndLineReferences)
{
    expectErrors({"10 LET X = 1 / 0", "20 LET Y = 1"},
                 {
                     {"RUN 20", ""},          // starts after the failing line 10
                     {"RUN,,20", ""},         // commas after the word are blanks
                     {"RUN 20 TRACE", "1000"}, // the trace output is not built
                     {"RUN 25", "2101"},      // no such line
                     {"RUN 20 30", "1006"},   // one line reference only
                     {"RUN 20 BOGUS", "1006"},
                     {"RUN PROC", "2103"},    // no procedure is active
                     {"RUN 10", "6"},         // the division by zero of line 10
                     {"RUN", "2108"},         // a program is suspended
                     {"GO", "6"},             // the stopped program goes on at its failing line
                     {"GO END", ""},          // and is ended
                     {"GO", "2102"},          // now nothing is suspended
                     {"LINK LET Z = 1/0", ""}, // LINK drops everything from the "/"
                     {"FRE", "1000"},
                     {"HELP", "1000"},
                     {"PROC", "2220"},
                 });
}

TEST_F(CommandModeTest, NumbersAloneAndOutOfRangeAreNotStored)
{
    // A number alone is printed rather than deleting a line; a six-digit
    // number is no line number. Either way RUN then finds line 10 only.
    session({"10 LET X = 1", "10", "100000 LET Y = 1 / 0", "RUN"});
    PCB* pc = zq::t.curpcb;
    ASSERT_NE(pc, nullptr);
    EXPECT_GE(zq::findLineIndex(*pc, 10), 0);
    ASSERT_EQ(g_errorsAtPrompt.size(), 5u);
    EXPECT_EQ(g_errorsAtPrompt[4], "");
}

TEST_F(CommandModeTest, TimeAndDateBecomeFunctionLines)
{
    zq::CommandLine line;
    int state = zq::RUNSTAT_READY;
    int matched = 0;
    line.text = "TIME";
    int number = zq::lookupCommand(line.text, matched);
    ASSERT_NE(number, 0);
    zq::dispatchCommand(line, number, matched, state);
    EXPECT_EQ(zq::commandResult, zq::CMD_NEW_LINE);
    EXPECT_EQ(line.replacement, "TIME$");
    line = zq::CommandLine{};
    line.text = "  DAT";
    number = zq::lookupCommand(line.text, matched);
    zq::dispatchCommand(line, number, matched, state);
    EXPECT_EQ(zq::commandResult, zq::CMD_NEW_LINE);
    EXPECT_EQ(line.replacement, "DATE$('y/m/d')");
}

TEST(CommandTable, LookupAndClasses)
{
    struct Case {
        const char* word;
        int number;
    };
    const Case cases[] = {
        {"LIS", 21}, {"list", 21}, {"L", 0}, {"Z", 0}, {"RUN", 32}, {"RU", 32},
        {"CONFIG x", 6}, {"GO,10", 17}, {"ALERT", 1}, {"VERIFY", 41}, {"NOTACOMMAND", 0},
    };
    for (const Case& k : cases) {
        int matched = 0;
        EXPECT_EQ(zq::lookupCommand(k.word, matched), k.number) << k.word;
    }
    EXPECT_EQ(zq::commandClass(32), zq::CLASS_RUN);
    EXPECT_EQ(zq::commandClass(17), zq::CLASS_GO);
    EXPECT_EQ(zq::commandClass(42), zq::CLASS_CONTINUE);
    EXPECT_EQ(zq::commandClass(0), 0);
    EXPECT_EQ(zq::commandClass(44), 0);
    EXPECT_EQ(zq::commandOptionCode(1), 63);  // ALL
    EXPECT_EQ(zq::commandOptionCode(34), 81); // XREF
}

TEST(CommandText, CommentsAndPrefixes)
{
    EXPECT_EQ(zq::findCommentStart("LIST 10  ! the start", false), 7);
    EXPECT_EQ(zq::findCommentStart("CONFIG X \"a!b\" 'c!'", false), 19);
    EXPECT_EQ(zq::findCommentStart("RUN !: x", true), -1100);
    EXPECT_EQ(zq::findCommentStart("RUN !: x", false), 3);
    EXPECT_EQ(zq::matchPrefixIgnoreCase("proc=x", "PROC"), 4);
    EXPECT_EQ(zq::matchPrefixIgnoreCase("pro", "PROC"), 0);
    EXPECT_EQ(zq::compareText("a", "b"), -1);
    EXPECT_EQ(zq::compareText("b", "b"), 0);
}

TEST(CommandText, PasswordsAreMasked)
{
    struct Case {
        const char* line;
        const char* masked;
    };
    const Case cases[] = {
        {"CONFIG DATABASE D, PASSWORD=secret, USER=u", "CONFIG DATABASE D, PASSWORD=****, USER=u"},
        {"config database d,pwd=\"a b\" x", "config database d,pwd=**** x"},
        // A value runs to a blank or a comma, as the DATABASE parser reads it.
        {"CONFIG DATABASE D PASSWORDD=xy;", "CONFIG DATABASE D PASSWORDD=****"},
        {"CONFIG DATABASE D PASSWORD=ab;TAIL USER=u", "CONFIG DATABASE D PASSWORD=**** USER=u"},
        {"CONFIG DATABASE D PASSWORD=ab\"cd,USER=u", "CONFIG DATABASE D PASSWORD=****,USER=u"},
        {"CONFIG DATABASE D PASSWORD=\"open", "CONFIG DATABASE D PASSWORD=****"},
        {"X PWD='q' PASSWORD=z", "X PWD=**** PASSWORD=****"},
        // Inside a quoted connect string the text's end ends the value.
        {"CONFIG DATABASE D CONNECTSTRING=\"DSN=a;PWD=x y;UID=b\" USER=u",
         "CONFIG DATABASE D CONNECTSTRING=\"DSN=a;PWD=****\" USER=u"},
        {"CONFIG OPTION 66 the key", "CONFIG OPTION 66 ****"},
        {"CON OPT 66 k", "CON OPT 66 ****"},
        {"LIST 10", "LIST 10"},
        {"PRINT \"no secret\"", "PRINT \"no secret\""},
    };
    for (const Case& k : cases) {
        bool had = false;
        EXPECT_EQ(zq::maskSecrets(k.line, &had), k.masked) << k.line;
        EXPECT_EQ(had, std::string(k.line) != k.masked) << k.line;
    }
}

TEST_F(CommandModeTest, LinesWithPasswordsStayOutOfTheHistory)
{
    session({"CONFIG DATABASE D, PWD=secret", "LET X = 1", "FRE"});
    const auto& history = zq::commandHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], "LET X = 1");
    EXPECT_EQ(history[1], "FRE");
}

TEST_F(CommandModeTest, ExecuteHandsALineToTheConsoleAndTheProgramGoesOn)
{
    // Y is set only by the executed line; line 30 divides by it.
    session({"10 LET Y = 0", "20 EXECUTE \"LET Y = 5\"", "30 LET Z = 1 / Y", "40 LET W = 1 / 0", "RUN"});
    ASSERT_EQ(g_errorsAtPrompt.size(), 6u);
    // The run ended at line 40, not 30.
    EXPECT_EQ(g_errorsAtPrompt[5], "6");
    EXPECT_EQ(trimmed(zq::statusLineRecord().texts[zq::SL_LINE]), "00040:01");
}

TEST_F(CommandModeTest, ExecutedCommandThatFailsStopsAtThePrompt)
{
    session({"10 EXECUTE \"FRE\"", "20 LET Z = 1", "RUN"});
    ASSERT_EQ(g_errorsAtPrompt.size(), 4u);
    EXPECT_EQ(g_errorsAtPrompt[3], "1000");
    // Raised by the program at its EXECUTE.
    EXPECT_EQ(trimmed(zq::statusLineRecord().texts[zq::SL_LINE]), "00010:01");
}

TEST_F(CommandModeTest, ExecutedCommandErrorIsTrappedByTheProgram)
{
    // The failed command's error reaches ON ERROR at the EXECUTE.
    session({"10 ON ERROR GOTO 100", "20 EXECUTE \"FRE\"", "30 STOP", "100 LET Z = ERR", "110 STOP", "RUN"});
    ASSERT_EQ(g_errorsAtPrompt.size(), 7u);
    EXPECT_EQ(g_errorsAtPrompt[6], "");
    PCB* pc = zq::t.curpcb;
    ASSERT_NE(pc, nullptr);
    double z = -1;
    for (int n = zq::DICTIONARY_OFFSET; n < zq::DICTIONARY_OFFSET + pc->dictcnt; ++n) {
        const unsigned char* name = pc->dictNamePointer[n];
        if (name && name[0] == 1 && name[1] == 'Z')
            z = pc->dictEntryPointer[n]->numberValue();
    }
    EXPECT_EQ(z, 1000.0);
}

TEST_F(CommandModeTest, ImmediateLineStopsInsideAFunction)
{
    // The immediate line is the function's return point while it is stopped.
    session({"10 DEF FNA(X) = 1 / X", "LET Y = FNA(0)", "LET Z = 1", "GO END", "LET W = FNA(2)"});
    ASSERT_EQ(g_errorsAtPrompt.size(), 6u);
    EXPECT_EQ(g_errorsAtPrompt[2], "6");
    EXPECT_EQ(g_errorsAtPrompt[3], "");
    EXPECT_EQ(g_errorsAtPrompt[5], "");
}

} // namespace

namespace {

TEST(CommandHelp, TopicOfTheTypedLine)
{
    struct Case {
        const char* line;
        int lastError;
        bool stepping;
        const char* topic;
    };
    const Case cases[] = {
        {"LIS 10", 0, false, "*LIST,qvcmd.qvh"},          // abbreviation: the whole keyword
        {"  run trace", 0, false, "*RUN,qvcmd.qvh"},
        {"GO", 0, true, "CMDMENU,qvcmd.qvh"},              // stepping
        {"GO", 0, false, "*GO,qvcmd.qvh"},
        {"PRINT X", 0, false, "*PRINT,qvcmd.qvh"},
        {"00100 IF X THEN 20", 0, false, "*IF,qvcmd.qvh"}, // a program line's statement
        {"ERR4152", 0, false, "ERR4152,qvcmd.qvh"},
        {"ERR41", 0, false, "ERR0041,qvcmd.qvh"},          // the number in any width
        {"ERR00726", 0, false, "ERR0726,qvcmd.qvh"},
        {"ERR12345", 0, false, "UNRECOGNIZED,qvcmd.qvh"},  // no error number
        {"ERRX", 0, false, "UNRECOGNIZED,qvcmd.qvh"},
        {"X = 1", 0, false, "UNRECOGNIZED,qvcmd.qvh"},
        {"", 0, false, "CMDMENU,qvcmd.qvh"},
        {"   ", 4152, false, "ERR4152,qvcmd.qvh"},          // help on the last error
        {"", 61, false, "ERR0061,qvcmd.qvh"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(zq::helpTopicFor(k.line, k.lastError, k.stepping), k.topic) << k.line;
}

} // namespace

namespace {

TEST_F(CommandModeTest, RunToPositionStopsThereOnce)
{
    expectErrors({"10 LET X = 1", "20 START: LET Y = 1 : LET Z = 2"},
                 {
                     {"RUN .25", "2101"},  // no such line
                     {"RUN .20:7", "432"}, // no such clause
                     {"GO .20", "2102"},   // nothing is suspended
                     {"RUN .START:2", ""}, // a label, second clause
                 });
    // The run stopped before the second clause of line 20; the one-time
    // position is gone once hit.
    EXPECT_EQ(g_statusAtPrompt.back(), "STEP");
    EXPECT_EQ(trimmed(zq::statusLineRecord().texts[zq::SL_LINE]), "00020:02");
    PCB* pc = zq::t.curpcb;
    ASSERT_NE(pc, nullptr);
    EXPECT_TRUE(pc->breakLines.empty());
}

} // namespace

namespace {

// The printer target of RUN is let go, share lock and all, when the run ends.
TEST_F(CommandModeTest, RunOutputTargetIsReleasedAtTheEndOfTheRun)
{
    char tmpl[] = "/tmp/zqruntargetXXXXXX";
    const std::string root = mkdtemp(tmpl);
    ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
    zq::resetDriveTable();
    ASSERT_EQ(zq::applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA"), 0);
    zq::setLockOffsetMode(2);
    session({"10 LET X = 1", "RUN >out.txt"});
    EXPECT_EQ(zq::runOutputHandle(), -1);
    const int other = zq::openSharedFile("C:\\data\\out.txt", nullptr, 2, zq::SHAREMODE_NOSHR, zq::OFW_EXISTING);
    EXPECT_GT(other, 0) << zq::getLastZqError();
    if (other > 0)
        zq::closeSharedFile(other);
    zq::resetDriveTable();
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

} // namespace

namespace {

TEST_F(CommandModeTest, SystemLinesAndStarredExecuteStayOutOfTheHistory)
{
    // Internal continuation words, paging and starred hand-overs are the
    // system's own lines; the ordinary ones around them are kept.
    session({"LET A = 1", "Z\x01 Lx", "Z+01", "LIST * 10", "list *", "MERGE <x", "SUBPROC *x",
             "EXECUTE \"*LET A = 2\"", "IF A = 1 THEN EXECUTE '*LET A = 3'", "EXECUTE \"LET A = 4\"",
             "ZETA = 5", "LET B = 1"});
    const std::vector<std::string> expected = {"LET A = 1", "EXECUTE \"LET A = 4\"", "ZETA = 5", "LET B = 1"};
    EXPECT_EQ(zq::commandHistory(), expected);
}

TEST_F(CommandModeTest, LinesOfAStarredProcedureStayOutOfTheHistory)
{
    char tmpl[] = "/tmp/zqhistXXXXXX";
    const std::string root = mkdtemp(tmpl);
    ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
    for (const char* name : {"/data/star.prc", "/data/plain.prc"}) {
        FILE* f = std::fopen((root + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("LET P = 1\nLET Q = 2\n", f);
        std::fclose(f);
    }
    zq::resetDriveTable();
    ASSERT_EQ(zq::applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA"), 0);
    session({"PROC *star.prc", "LET R = 3", "PROC plain.prc"});
    for (const std::string& e : g_errorsAtPrompt)
        EXPECT_EQ(e, "");
    // The PROC * line is kept, none of its lines (the last one closed the
    // level before it ran); a plain procedure's lines are kept.
    const std::vector<std::string> expected = {"PROC *star.prc", "LET R = 3", "PROC plain.prc", "LET P = 1",
                                               "LET Q = 2"};
    EXPECT_EQ(zq::commandHistory(), expected);
    zq::resetProcedures();
    zq::resetDriveTable();
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

} // namespace
