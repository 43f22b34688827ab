// Break positions: the program stops before the line or clause (status
// STEP, waiting), a one-time position goes at its first hit, and going on
// does not stop again at the same place.
#include "program_fixture.h"

#include "zqs/compiler/clause.h"
#include "zqs/link/wait.h"

namespace zq {
namespace {

class BreakLinesTest : public CompiledProgramTest {
protected:
    // Goes on from the stop as GO does (GO hands over the command's trace word).
    int go()
    {
        exec.traceWord = 0;
        executeProgram();
        return exec.runStatus;
    }
    int rerun()
    {
        EXPECT_EQ(clearProgramState(*pc), 0);
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        exec.traceWord = 0;
        executeProgram();
        return exec.runStatus;
    }
};

TEST_F(BreakLinesTest, OneTimeStopBeforeALine)
{
    ASSERT_TRUE(build({"10 X = 1", "20 X = 2", "30 X = 3", "40 X = 4"}));
    pc->breakLines.push_back(BreakLine{30, 1, true});
    EXPECT_EQ(rerun(), RUNSTAT_STEP);
    EXPECT_DOUBLE_EQ(num("X"), 2);
    EXPECT_TRUE(pc->breakLines.empty());
    EXPECT_TRUE(exec.traceWord & TRACE_BREAK_PENDING);
    ASSERT_NE(t.flow.lastFlowInterrupt, nullptr); // waiting for GO
    EXPECT_EQ(go(), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 4);
}

TEST_F(BreakLinesTest, StopBeforeASecondClause)
{
    ASSERT_TRUE(build({"10 X = 1", "20 X = 2 : Y = 5 : Z = 6", "30 END"}));
    pc->breakLines.push_back(BreakLine{20, 2, true});
    EXPECT_EQ(rerun(), RUNSTAT_STEP);
    EXPECT_DOUBLE_EQ(num("X"), 2);
    EXPECT_DOUBLE_EQ(num("Y"), 0);
    EXPECT_EQ(go(), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("Y"), 5);
    EXPECT_DOUBLE_EQ(num("Z"), 6);
}

TEST_F(BreakLinesTest, LastingPositionStopsOncePerPass)
{
    ASSERT_TRUE(build({"10 FOR I = 1 TO 3", "20 X = X + 1", "30 NEXT I", "40 END"}));
    pc->breakLines.push_back(BreakLine{20, 1, false});
    EXPECT_EQ(rerun(), RUNSTAT_STEP);
    EXPECT_DOUBLE_EQ(num("X"), 0);
    for (int pass = 1; pass <= 2; ++pass) {
        EXPECT_EQ(go(), RUNSTAT_STEP);
        EXPECT_DOUBLE_EQ(num("X"), pass);
    }
    EXPECT_EQ(go(), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 3);
    EXPECT_EQ(pc->breakLines.size(), 1u);
}

TEST_F(BreakLinesTest, FreshRunStopsAtOnceAtTheFirstLine)
{
    ASSERT_TRUE(build({"10 X = X + 1", "20 Y = 2", "30 END"}));
    pc->breakLines.push_back(BreakLine{20, 1, true});
    EXPECT_EQ(rerun(), RUNSTAT_STEP);
    // Run again from the start with a stop at the first line: the earlier
    // stop must not swallow it.
    pc->breakLines.push_back(BreakLine{10, 1, true});
    EXPECT_EQ(rerun(), RUNSTAT_STEP);
    EXPECT_DOUBLE_EQ(num("X"), 0);
    EXPECT_EQ(go(), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("X"), 1);
}

TEST_F(BreakLinesTest, PositionInAnotherLineNeverStops)
{
    ASSERT_TRUE(build({"10 X = 1", "20 X = 2", "30 END"}));
    pc->breakLines.push_back(BreakLine{25, 1, true});
    EXPECT_EQ(rerun(), RUNSTAT_READY);
    EXPECT_EQ(pc->breakLines.size(), 1u);
}

// A record statement that waits (a locked record) serves the debugger in
// its wait slices: a break set there is taken at the next line, with no
// poll between lines to find it.
PCB* g_program = nullptr;

void debuggerSetsBreak() { g_program->breakLines.push_back(BreakLine{30, 1, true}); }

int readThatWaits(const std::uint8_t*, int code)
{
    if (code == ST_READ)
        waitMicroseconds(0);
    return 0;
}

TEST_F(BreakLinesTest, BreakSetDuringARecordWaitIsTaken)
{
    ASSERT_TRUE(build({"10 READ X", "20 Y = 1", "30 Y = 2", "40 END"}));
    WaitServices services = waitServices();
    services.pollDebugSocket = debuggerSetsBreak;
    setWaitServices(services);
    exec.hooks.ioStatement = readThatWaits;
    exec.breakInterval = 1000;
    g_program = pc;
    EXPECT_EQ(rerun(), RUNSTAT_STEP);
    EXPECT_DOUBLE_EQ(num("Y"), 1);
    resetWaitServices();
    EXPECT_EQ(go(), RUNSTAT_READY);
    EXPECT_DOUBLE_EQ(num("Y"), 2);
}

} // namespace
} // namespace zq
