// What a run tells the terminal and the debugger, function breaks, stops
// at the start line, keys reported by waiting statements and failed
// EXECUTE commands.
#include "program_fixture.h"

#include "zqs/link/stubs.h"

#include <string>
#include <utility>
#include <vector>

namespace zq {
namespace {

struct Seen {
    int fieldsConfigs = 0;
    int menus = 0;
    int alerts = 0;
    std::vector<std::pair<int, int>> restored;
    std::vector<std::pair<int, std::string>> debugger;
    int ioCalls = 0;
};
Seen g_seen;

class RunMessagesTest : public CompiledProgramTest {
protected:
    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        install();
    }
    void install()
    {
        g_seen = Seen{};
        exec.hooks.sendFieldsConfig = [] { ++g_seen.fieldsConfigs; };
        exec.hooks.menuNonRetained = [] { ++g_seen.menus; };
        exec.hooks.consoleAlert = [] { ++g_seen.alerts; };
        exec.hooks.restoreScreen = [](int window, int handle) { g_seen.restored.emplace_back(window, handle); };
        exec.hooks.debuggerConnected = [] { return true; };
        exec.hooks.debuggerNotify = [](int type, const char* name) {
            g_seen.debugger.emplace_back(type, name ? name : "");
        };
    }
    void fresh()
    {
        restart();
        install();
    }
    int dictNumber(const char* name) { return findDictName(*pc, name, int(std::strlen(name))); }
};

class BreakOn : public WatchedVariable {
public:
    explicit BreakOn(int d) { dictNumber = d; }
    void refresh(PCB&) override {}
};

TEST_F(RunMessagesTest, FieldsConfigurationFollowsSeparatorsAndArrayBase)
{
    FieldsConfig& fc = server::fieldsConfig();
    fc.separator1 = 0;
    ASSERT_EQ(run({"10 X = 1"}), RUNSTAT_READY);
    EXPECT_EQ(g_seen.fieldsConfigs, 1);
    EXPECT_EQ(fc.separator1, ',');
    EXPECT_EQ(fc.separator2, '.');
    // Nothing changed: nothing is sent again.
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(g_seen.fieldsConfigs, 1);

    // The decimal comma swaps the roles of the two characters.
    pc->decimalComma = 1;
    executeProgram();
    EXPECT_EQ(g_seen.fieldsConfigs, 2);
    EXPECT_EQ(exec.decimalPoint, ',');
    EXPECT_EQ(exec.thousandsSeparator, '.');
    EXPECT_EQ(fc.separator2, ',');

    fresh();
    ASSERT_EQ(run({"10 OPTION BASE 0", "20 X = 1"}), RUNSTAT_READY);
    EXPECT_EQ(g_seen.fieldsConfigs, 1); // separators and base in one record
    EXPECT_EQ(fc.executorSetting, 0);
    EXPECT_EQ(exec.decimalPoint, '.');
    pc->arrayBase = 1;
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(g_seen.fieldsConfigs, 2);
    EXPECT_EQ(fc.executorSetting, 1);
}

TEST_F(RunMessagesTest, EndOfRunAndUnhandledErrors)
{
    ASSERT_EQ(run({"10 X = 1", "20 END"}), RUNSTAT_READY);
    EXPECT_EQ(g_seen.menus, 1);
    EXPECT_EQ(g_seen.alerts, 0);

    // An unhandled error sounds the console's alert; the run did not end.
    fresh();
    ASSERT_EQ(run({"10 X = 1 / 0", "20 END"}), RUNSTAT_ERROR);
    EXPECT_EQ(g_seen.alerts, 1);
    EXPECT_EQ(g_seen.menus, 0);

    // A handled one does not.
    fresh();
    ASSERT_EQ(run({"10 ON ERROR GOTO 100", "20 X = 1 / 0", "30 END", "100 Y = ERR"}), RUNSTAT_READY);
    EXPECT_EQ(g_seen.alerts, 0);
    EXPECT_EQ(g_seen.menus, 1);
    EXPECT_DOUBLE_EQ(num("Y"), 6);
}

TEST_F(RunMessagesTest, ContinuingPutsTheSavedConsoleScreenBack)
{
    static int deleted;
    deleted = 0;
    t.hooks.deleteSavedScreen = [](std::int32_t) { ++deleted; };
    ASSERT_EQ(run({"10 PAUSE", "20 X = 1"}), RUNSTAT_PAUSE);
    ASSERT_NE(t.flow.lastFlowInterrupt, nullptr);
    t.flow.lastFlowInterrupt->savedScreen = 77;
    executeProgram();
    t.hooks.deleteSavedScreen = nullptr;
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY);
    ASSERT_EQ(g_seen.restored.size(), 1u);
    EXPECT_EQ(g_seen.restored[0].second, 77);
    // Restored, so not deleted as well.
    EXPECT_EQ(deleted, 0);
    EXPECT_DOUBLE_EQ(num("X"), 1);
}

TEST_F(RunMessagesTest, FunctionBreakStopsAtTheFunctionsFirstLine)
{
    ASSERT_TRUE(build({"10 Y = FNB(4) + 1", "20 END", "30 DEF FNB(Q)", "40 FNB = Q * 2", "50 FNEND"}));
    pc->breakVariables.push_back(std::make_unique<BreakOn>(dictNumber("FNB")));
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_STEP);
    ASSERT_NE(t.flow.lastFlowInterrupt, nullptr);
    EXPECT_EQ(pc->line(t.flow.lastFlowInterrupt->lineIndex).lineNumber(), 30);
    ASSERT_EQ(g_seen.debugger.size(), 1u);
    EXPECT_EQ(g_seen.debugger[0].first, DEBUG_FUNCTION_BREAK);
    EXPECT_EQ(g_seen.debugger[0].second, "FNB");
    EXPECT_DOUBLE_EQ(num("Y"), 0);

    // Continuing runs the function and the rest of the line.
    pc->breakVariables.clear();
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("Y"), 9);
}

TEST_F(RunMessagesTest, FunctionBreakNamesCompareWithoutCase)
{
    ASSERT_TRUE(build({"10 Y = FNB(4)", "20 END", "30 DEF FNB(Q) = Q + 1"}));
    // A BREAK on another name of the same length does not stop.
    pc->breakVariables.push_back(std::make_unique<BreakOn>(dictNumber("Y")));
    EXPECT_FALSE(checkFunctionBreak(*pc, reinterpret_cast<const unsigned char*>("\3FNC")));
    pc->breakVariables.push_back(std::make_unique<BreakOn>(dictNumber("FNB")));
    EXPECT_TRUE(checkFunctionBreak(*pc, reinterpret_cast<const unsigned char*>("\3fnb")));
    EXPECT_FALSE(checkFunctionBreak(*pc, reinterpret_cast<const unsigned char*>("\2FN")));
    // A watched variable naming no entry is passed over.
    pc->breakVariables.push_back(std::make_unique<BreakOn>(30000));
    EXPECT_FALSE(checkFunctionBreak(*pc, reinterpret_cast<const unsigned char*>("\3FNX")));
}

TEST_F(RunMessagesTest, StopAtStartStopsBeforeTheFirstLine)
{
    ASSERT_TRUE(build({"10 X = 1", "20 Y = 2"}));
    pc->stopAtStart = true;
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_STEP);
    EXPECT_TRUE(exec.traceWord & TRACE_BREAK_PENDING);
    ASSERT_EQ(g_seen.debugger.size(), 1u);
    EXPECT_EQ(g_seen.debugger[0].first, DEBUG_BEGIN_BREAK);
    EXPECT_DOUBLE_EQ(num("X"), 0);
    // The continuation starts at the interrupt entry and runs the program.
    exec.traceWord = 0;
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("Y"), 2);
}

// A PRINT that reports the key it noticed: code 10003 or 10002 on its
// first call, then 0.
int g_keyError = 0;
int reportKeyOnce(const std::uint8_t*, int)
{
    if (g_seen.ioCalls++ == 0) {
        exec.pendingKey = 5 * 256;
        return g_keyError;
    }
    return 0;
}

TEST_F(RunMessagesTest, KeysNoticedByWaitingStatements)
{
    struct Case {
        int error;
        const char* handlerLine;
        int prints;   // calls of the statement
        double k;     // the handler ran
    };
    const Case cases[] = {
        {10003, nullptr, 2, 0},                  // field input runs again
        {10002, nullptr, 1, 0},                  // a wait is stepped over
        {10003, "5 ON FKEY 5 GOTO 100", 1, 1},   // the handler takes over
        {10002, "5 ON FKEY 5 IGNORE", 1, 0},
    };
    for (const Case& c : cases) {
        fresh();
        g_keyError = c.error;
        exec.hooks.ioStatement = reportKeyOnce;
        std::vector<const char*> lines = {"10 PRINT 1", "20 X = 1", "30 END", "100 K = 1"};
        if (c.handlerLine)
            lines.insert(lines.begin(), c.handlerLine);
        EXPECT_EQ(run(lines), RUNSTAT_READY) << c.error;
        EXPECT_EQ(g_seen.ioCalls, c.prints) << c.error;
        EXPECT_DOUBLE_EQ(num("K"), c.k) << c.error;
        EXPECT_DOUBLE_EQ(num("X"), c.k ? 0 : 1) << c.error;
    }
}

TEST_F(RunMessagesTest, KeyWithGosubHandlerReturnsToTheClause)
{
    g_keyError = 10003;
    exec.hooks.ioStatement = reportKeyOnce;
    EXPECT_EQ(run({"5 ON FKEY 5 GOSUB 100", "10 PRINT 1", "20 X = 1", "30 END", "100 K = K + 1", "110 RETURN"}),
              RUNSTAT_READY);
    // After the handler the field input runs again.
    EXPECT_EQ(g_seen.ioCalls, 2);
    EXPECT_DOUBLE_EQ(num("K"), 1);
    EXPECT_DOUBLE_EQ(num("X"), 1);
}

TEST_F(RunMessagesTest, FailedExecuteIsTheExecuteClausesError)
{
    struct Case {
        std::vector<const char*> lines;
        int status;
        double x, h;
    };
    const Case cases[] = {
        // No handler: the program stops with the error at the EXECUTE.
        {{"10 EXECUTE \"LOAD NOWHERE\"", "20 X = 1"}, RUNSTAT_ERROR, 0, 0},
        // ON ERROR takes it like any error of the statement.
        {{"5 ON ERROR GOTO 100", "10 EXECUTE \"LOAD NOWHERE\"", "20 X = 1", "30 END", "100 H = ERR"},
         RUNSTAT_READY, 0, 4152},
        // Ignored: the program goes on after the EXECUTE.
        {{"5 ON ERROR IGNORE", "10 EXECUTE \"LOAD NOWHERE\"", "20 X = 1"}, RUNSTAT_READY, 1, 0},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_EQ(run(c.lines), RUNSTAT_EXEC);
        EXPECT_TRUE(markFailedExecute(4152));
        g_seen.alerts = 0;
        executeProgram();
        EXPECT_EQ(exec.runStatus, c.status) << c.lines[0];
        EXPECT_EQ(pc->lastError, 4152) << c.lines[0];
        if (c.x == 0) { // an ignored error records no position
            EXPECT_EQ(lastErrorLineNumber(), 10) << c.lines[0];
        }
        EXPECT_DOUBLE_EQ(num("X"), c.x) << c.lines[0];
        if (c.h) {
            EXPECT_DOUBLE_EQ(num("H"), c.h) << c.lines[0];
        }
        EXPECT_EQ(pc->pendingClause, 0);
    }
    // Nothing waits at an EXECUTE: nothing to mark.
    fresh();
    ASSERT_EQ(run({"10 PAUSE"}), RUNSTAT_PAUSE);
    EXPECT_FALSE(markFailedExecute(4152));
}

TEST_F(RunMessagesTest, StoppingOnTheLastLineLeavesNoPendingError)
{
    // A stop on the last line records its end code apart from the pending
    // clause, so continuing does not raise an old error.
    ASSERT_EQ(run({"10 X = 1", "20 PAUSE"}), RUNSTAT_PAUSE);
    EXPECT_EQ(pc->pendingNextLine, NEXT_END);
    EXPECT_EQ(pc->pendingClause, 0);
    executeProgram();
    EXPECT_EQ(exec.runStatus, RUNSTAT_READY);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(RunMessagesTest, TerminalPollWithoutATerminalFindsNoKey)
{
    // Before the terminal's version is matched nothing may be asked.
    EXPECT_EQ(pollTerminalForKey(), -1);
    exec.hooks.pollKey = pollTerminalForKey;
    EXPECT_EQ(run({"10 ON FKEY 5 GOTO 30", "20 X = 1", "30 Y = 1"}), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 1);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

int g_endCalls = 0;
int failFirstEnd(int, int, int) { return g_endCalls++ == 0 ? 4148 : 0; }

TEST_F(RunMessagesTest, FailedEndOfRunGoesThroughErrorHandling)
{
    // The first end fails; ON ERROR takes it and the run goes on from the
    // handler, whose own end succeeds.
    g_endCalls = 0;
    exec.hooks.endProgramRun = failFirstEnd;
    EXPECT_EQ(run({"10 ON ERROR GOTO 100", "20 END", "100 H = ERR"}), RUNSTAT_READY);
    EXPECT_EQ(g_endCalls, 2);
    EXPECT_DOUBLE_EQ(num("H"), 4148);
    EXPECT_EQ(g_seen.menus, 1);

    // Without a handler the run stops with the error; menus stay.
    fresh();
    g_endCalls = 0;
    exec.hooks.endProgramRun = failFirstEnd;
    EXPECT_EQ(run({"10 X = 1", "20 END"}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 4148);
    EXPECT_EQ(g_seen.menus, 0);
    EXPECT_EQ(g_seen.alerts, 1);
}

} // namespace
} // namespace zq
