// ENV$ and SETENV in compiled programs against a terminal that answers in
// the same process: what the interpreter makes of the terminal's answers,
// and of no answer at all.
#include "fake_terminal.h"
#include "program_fixture.h"

#include "zqs/exec/envfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/exec/strfuncs.h"
#include "zqs/link/remote.h"
#include "zqs/link/runstat.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/procstate.h"
#include "zqs/server/cmdreset.h"
#include "zqs/shared/errnums.h"

#include <string>

namespace zq {
namespace {

using namespace server;
using fake::Bytes;
using fake::Seen;

// Runs small compiled programs that call ENV$ and SETENV and checks both what reaches the program
// and what was asked of the terminal. A test scripts replies per call code with answer(), runs
// lines through runProgram(), then reads the program's variables and the requests kept in
// term.seen. The fake terminal, the session, the environment values and the function families are
// state shared by the whole process, so SetUp() and TearDown() both put them back.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

class EnvFuncsTest : public CompiledProgramTest {
protected:
    fake::Terminal term;

    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        // The console is a window channel, as start-up makes it.
        currentFileChain().head->uftype = FILETYPE_WINDOW_DISPLAY;
        registerBuiltinFunctions();
        resetRemoteLayer();
        term.records = [](std::int32_t code) {
            return code == GET_ENV_VALUE_CALL || code == GET_ENV_OPEN_CALL || code == MONITOR_INFO_CALL ||
                   code == FONT_SIZE_POSN_CALL || code == SET_ENV_VALUE_ASYNC;
        };
        fake::install(&term);
        setVersionMatched(true);
        terminalSession() = TerminalSession();
        clearEnvValues();
    }
    void TearDown() override
    {
        resetRemoteLayer();
        // The fake is a member of this fixture, so its pointer is withdrawn here, before the
        // object goes away.
        fake::install(nullptr);
        setVersionMatched(false);
        terminalSession() = TerminalSession();
        clearEnvValues();
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
        CompiledProgramTest::TearDown();
    }
    // 0, or the error the program stopped with.
    int runProgram(std::vector<const char*> lines)
    {
        restart();
        registerBuiltinFunctions();
        // -1 means the program never ran: either its lines did not compile or its state could not
        // be cleared. It cannot be mistaken for an error number of the program.
        if (!build(std::move(lines)) || clearProgramState(*pc) != 0)
            return -1;
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        makeCurrentProgram(pc);
        executeProgram();
        // lastError counts only when the run did not end ready, so an error that the program
        // trapped and survived still gives 0.
        return exec.runStatus == RUNSTAT_READY ? 0 : pc->lastError;
    }
    // Scripts the reply to one call code and replaces an earlier one. The reply is the result
    // number followed by the value, and an empty value travels as a null argument instead of a
    // buffer of length zero. The result and value are captured by copy because the reply is built
    // later, during the run.
    void answer(std::int32_t code, std::int32_t result, const std::string& value)
    {
        term.answers[code] = [this, result, value](const Seen&) {
            return std::vector<RemoteArg>{remoteInt(result),
                                          value.empty() ? remoteNull() : fake::keptBytes(bytesOf(value))};
        };
    }
};

TEST_F(EnvFuncsTest, WindowFontOfTheConsoleWindow)
{
    // The name is written in mixed case on purpose: it must still be recognised as a window font
    // request.
    answer(GET_ENV_OPEN_CALL, 0, "COURIER NEW:BOLD");
    ASSERT_EQ(runProgram({"10 X$ = ENV$(\"Open#0.Font.Buttons\")"}), 0);
    EXPECT_EQ(str("X$"), "COURIER NEW:BOLD");
    ASSERT_EQ(term.seen.size(), 1u);
    EXPECT_EQ(term.seen[0].code, GET_ENV_OPEN_CALL);
    EXPECT_EQ(term.seen[0].ints[0], 0);
    EXPECT_EQ(term.seen[0].ints[1], 3);
    EXPECT_GT(term.seen[0].ints[2], 1000);  // the free work stack

    // Other forms are names like any other.
    for (const char* name : {"OPEN#0.FONT.TEXTS", "OPEN#.FONT.TEXT", "OPEN#0.FONTS.TEXT", "OPEN#0.FONT."}) {
        // Emptied for each name, so that the check below speaks of this run alone. A plural, a
        // missing window number or an empty last part must cause no terminal request and no error,
        // just an empty value.
        term.seen.clear();
        const std::string line = std::string("10 X$ = ENV$(\"") + name + "\")";
        ASSERT_EQ(runProgram({line.c_str()}), 0) << name;
        EXPECT_TRUE(term.seen.empty()) << name;
        EXPECT_EQ(str("X$"), "") << name;
    }
}

TEST_F(EnvFuncsTest, TerminalErrorsReachTheProgram)
{
    answer(GET_ENV_VALUE_CALL, 10006, "");
    // Result 10006 comes out as error 9001, while 4152 and 61 below reach the program unchanged.
    EXPECT_EQ(runProgram({"10 X$ = ENV$(\"COLOR.EDIT\")"}), 9001);
    ASSERT_FALSE(term.seen.empty());
    EXPECT_EQ(term.seen.back().ints[0], 8);
    answer(GET_ENV_VALUE_CALL, 4152, "");
    EXPECT_EQ(runProgram({"10 X$ = ENV$(\"FONT.GUIOFF\")"}), 4152);
    answer(FONT_SIZE_POSN_CALL, 61, "");
    // This call is answered with the result number alone, without a value argument.
    term.answers[FONT_SIZE_POSN_CALL] = [](const Seen&) { return std::vector<RemoteArg>{remoteInt(61)}; };
    EXPECT_EQ(runProgram({"10 X = SETENV(\"SCRN_SIZE_POSN\")"}), 61);
}

TEST_F(EnvFuncsTest, NoAnswerIsALostLinkOnceThenNotFound)
{
    // Nothing answers.
    EXPECT_EQ(runProgram({"10 X$ = ENV$(\"CLIPBOARD\")"}), ERR_CONNECTION_FAILURE);
    // The same error again: one failed run does not silence the next. That takes the
    // terminalLossReported flag, which the test sets by hand further down.
    EXPECT_EQ(runProgram({"10 X$ = ENV$(\"MONITOR1\")"}), ERR_CONNECTION_FAILURE);
    EXPECT_EQ(runProgram({"10 X$ = ENV$(\"OPEN#0.FONT.TEXT\")"}), ERR_CONNECTION_FAILURE);
    EXPECT_EQ(runProgram({"10 X = SETENV(\"SCRN_SIZE_POSN\")"}), ERR_CONNECTION_FAILURE);
    // Once the run has had its lost link reported, the values are not found
    // (the process environment answers) or empty.
    terminalSession().terminalLossReported = true;
    ASSERT_EQ(runProgram({"10 X$ = ENV$(\"CLIPBOARD\")", "20 Y$ = ENV$(\"OPEN#0.FONT.TEXT\")",
                          "30 Z = SETENV(\"SCRN_SIZE_POSN\")", "40 M$ = ENV$(\"MONITOR1\")"}),
              0);
    EXPECT_EQ(str("X$"), "");
    EXPECT_EQ(str("Y$"), "");
    EXPECT_EQ(str("M$"), "");
}

TEST_F(EnvFuncsTest, ProgramValuesAndTheConfiguration)
{
    EXPECT_EQ(setEnvValue("Region", "north"), 0);
    // Names ignore case, so this replaces "north". The program's " region " finds "south", which
    // shows that blanks around the name are dropped as well.
    EXPECT_EQ(setEnvValue("REGION", "south"), 0);
    EXPECT_EQ(setEnvValue("COLOR.EDIT", "x"), ERR_ENV_SYSTEM_NAME);
    EXPECT_EQ(setEnvValue("zq_model", "x"), ERR_ENV_SYSTEM_NAME);
    // Refused are the empty name, blanks, periods, equals signs, number signs and bytes outside
    // ASCII. The underscore is allowed, as Printer_Room shows below.
    for (const char* bad : {"", "A B", "A.B", "A=B", "A#1", "\xE9T\xE9"})
        EXPECT_EQ(setEnvValue(bad, "x"), ERR_BAD_ENV_NAME) << bad;
    // SETENV takes a number too and keeps it as text: 12.5 is read back as the string "12.5".
    ASSERT_EQ(runProgram({"10 X$ = ENV$(\" region \")", "20 N = SETENV(\"Count\", 12.5)", "30 C$ = ENV$(\"COUNT\")"}),
              0);
    EXPECT_EQ(str("X$"), "south");
    EXPECT_EQ(str("C$"), "12.5");

    // The configuration's SETENV directive sets program values too.
    ASSERT_NE(configDataHooks().setEnvValue, nullptr);
    EXPECT_EQ(configDataHooks().setEnvValue("Printer_Room", "B2"), 0);
    EXPECT_EQ(configDataHooks().setEnvValue("GUIMODE", "ON"), ERR_ENV_SYSTEM_NAME);
    ASSERT_EQ(runProgram({"10 X$ = ENV$(\"printer_room\")"}), 0);
    EXPECT_EQ(str("X$"), "B2");
}

TEST_F(EnvFuncsTest, ValuesTooLongForTheWorkStack)
{
    // Storing 4 MiB succeeds; the limit shows when the program reads the value.
    ASSERT_EQ(setEnvValue("HUGE", std::string(4 * 1024 * 1024, 'x')), 0);
    EXPECT_EQ(runProgram({"10 X$ = ENV$(\"HUGE\")"}), 9001);
    // Here the name is too long, not the value: 1001 characters give error 2 instead of a name
    // that is merely not found.
    EXPECT_EQ(runProgram({"10 X$ = ENV$(RPT$(\"N\", 1001))"}), 2);
}

} // namespace
} // namespace zq
