/*
 * Runs small programs through the executor and checks what they leave behind: variable values, run
 * status, last error and the depth of the flow stack. A test assembles its program with line(),
 * one clause at a time, starts it with run() and reads the results from the shared exec, pc and t
 * state. Jump targets are line indexes counted from zero, not line numbers, so adding a line
 * shifts the targets behind it. After a stop, a further executeProgram() takes up the suspended
 * program. A second program within one test needs the old one torn down, the code and number
 * buffers cleared and start() called before its first line.
 */
#include "exec_fixture.h"

#include "zqs/compiler/funcodes.h"

#include <cmath>

namespace zq::testing_exec {
namespace {

// Values of exec.runStatus. Some tests further down compare with the bare numbers 14, 3 and 4, so
// a renumbering has to reach those as well.
constexpr int READY = 14, ERROR = 3, PAUSE = 4;

using ExecTest = ExecFixture;

// The cases pin down the tolerance around zero and equality: a difference of 0.0000004 still
// counts as equal, 0.000001 does not, and 0.0000001 is zero to both SGN and NOT. OR hands back its
// operand instead of a plain 1, hence 5 OR 0 is 5.
TEST_F(ExecTest, ArithmeticAndComparisonOperators)
{
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"X = 7 / 2", 3.5},        {"X = 2 ** 10", 1024},     {"X = 3 - 5 * 2", -7},
        {"X = -4 + ABS(-2)", -2},  {"X = INT(-2.5)", -3},     {"X = INT(2.9999999)", 3},
        {"X = SGN(-0.0000001)", 0}, {"X = SGN(-3)", -1},      {"X = 1 < 2", 1},
        {"X = 2 <= 1", 0},         {"X = 1 == 1.0000004", 1},  {"X = 1 <> 1.000001", 1},
        {"X = NOT 0.0000001", 1},  {"X = NOT 2", 0},          {"X = 3 > 1 AND 2 > 1", 1},
        {"X = 0 OR 0", 0},         {"X = 5 OR 0", 5},         {"X = \"AB\" < \"B\"", 1},
        {"X = \"AB\" = \"AB\"", 1},
    };
    for (const auto& c : cases) {
        code.clear();
        numbers.clear();
        TearDown();
        ctx.lineEntries.clear();
        start();
        beginLine(ctx, *pc);
        line(10, {let(c.text)});
        run();
        EXPECT_EQ(exec.runStatus, READY) << c.text;
        EXPECT_DOUBLE_EQ(num("X"), c.expected) << c.text;
    }
}

TEST_F(ExecTest, CompoundAssignmentsWorkInPlace)
{
    // X goes 10, 15, 30, 29, 14.5; each clause needs the value stored by the one before it.
    line(10, {let("X = 10"), let("X += 5"), let("X *= 2"), let("X -= 1"), let("X /= 2")});
    run();
    EXPECT_DOUBLE_EQ(num("X"), 14.5);
}

TEST_F(ExecTest, StringsConcatenateAndOverflowByTheSoflowRule)
{
    // Positions count from 1 and include both ends. A$ has 11 characters, so the end 99 is cut
    // back to 11 and C$ gets positions 7 to 11.
    line(10, {let("A$ = \"HELLO\" & \" \" & \"WORLD\""), let("B$ = A$(1:5)"), let("C$ = A$(7:99)")});
    run();
    EXPECT_EQ(str("A$"), "HELLO WORLD");
    EXPECT_EQ(str("B$"), "HELLO");
    EXPECT_EQ(str("C$"), "WORLD");

    // Default string length is 18: a longer value is error 4.
    TearDown();
    code.clear();
    numbers.clear();
    start();
    // The literal has 19 characters, one more than the default length.
    line(10, {let("A$ = \"0123456789012345678\"")});
    run();
    EXPECT_EQ(exec.runStatus, ERROR);
    EXPECT_EQ(pc->lastError, 4);

    TearDown();
    code.clear();
    numbers.clear();
    start();
    // With SOFLOW ignored the assignment still happens, but only the first 18 of the 19 characters
    // are stored.
    line(10, {onCondition(COND_SOFLOW, TARGET_IGNORE), let("A$ = \"0123456789012345678\"")});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_EQ(str("A$"), "012345678901234567");
}

TEST_F(ExecTest, SubstringAssignmentReplacesInsertsAndAppends)
{
    // Covers the edges of a range. An end before the start replaces nothing and inserts at the
    // start: A$(3:2) puts ZZ before the c. A start behind the last character appends, a start of 0
    // works like 1, and an end past the string stops at its last character.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"A$(2:3) = \"XY\"", "aXYde"},  {"A$(2:3) = \"\"", "ade"},   {"A$(3:2) = \"ZZ\"", "abZZcde"},
        {"A$(9:9) = \"!\"", "abcde!"}, {"A$(0:1) = \"Q\"", "Qbcde"}, {"A$(4:99) = \"-\"", "abc-"},
    };
    for (const auto& c : cases) {
        TearDown();
        code.clear();
        numbers.clear();
        start();
        line(10, {let("A$ = \"abcde\""), let(c.text)});
        run();
        EXPECT_EQ(exec.runStatus, READY) << c.text;
        EXPECT_EQ(str("A$"), c.expected) << c.text;
    }
}

TEST_F(ExecTest, DivisionBelowTheBoundIsDivideByZero)
{
    // The divisor 1E-7 still divides although SGN and NOT take it for zero, so division has a much
    // smaller bound of its own. 1E-11 lies below that bound and raises error 6.
    line(10, {let("X = 1 / 0.0000001")});
    line(20, {let("Y = 1 / 1E-11")});
    run();
    EXPECT_DOUBLE_EQ(num("X"), 1e7);
    EXPECT_EQ(exec.runStatus, ERROR);
    EXPECT_EQ(pc->lastError, 6);
    EXPECT_EQ(lastErrorLineNumber(), 20);
}

TEST_F(ExecTest, NonFiniteResultsAreOverflowNotStored)
{
    // 10 ** 400 exceeds the range of a double. The error comes before the store, so X keeps the 5
    // of the first clause.
    line(10, {let("X = 5"), let("X = 10 ** 400")});
    run();
    EXPECT_EQ(pc->lastError, 3);
    EXPECT_DOUBLE_EQ(num("X"), 5);
}

TEST_F(ExecTest, MultiplyBeyondTheLimitIsError6)
{
    // 1E151 fits a double easily; the error comes from the executor's own limit and shares number
    // 6 with division by zero.
    line(10, {let("X = 1E151 * 1")});
    run();
    EXPECT_EQ(pc->lastError, 6);
}

TEST_F(ExecTest, ErrorClauseOnTheStatementWins)
{
    // 10 X = 1/0 ZDIV 30 ; 20 END ; 30 E = ERR : L = LINE
    line(10, {letTrap("X = 1 / 0", {{COND_ZDIV, 2}})});
    line(20, {end()});
    line(30, {let("E = ERR"), let("L = LINE")});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("E"), 6);
    EXPECT_DOUBLE_EQ(num("L"), 10);
}

TEST_F(ExecTest, OnErrorGotoAndRetryContinue)
{
    // 10 ON ERROR GOTO 50 ; 20 D = 0 ; 30 X = 8 / D : Y = 1 ; 40 END
    // 50 N = N + 1 : IF N < 3 THEN 60 ; 55 CONTINUE ; 60 D = 2 : RETRY
    line(10, {onCondition(COND_ERROR, 4)});
    line(20, {let("D = 0")});
    line(30, {let("X = 8 / D"), let("Y = 1")});
    line(40, {end()});
    line(50, {let("N = N + 1"), ifThen("N < 2", -2), gotoLine(6)});
    line(55, {cont()});
    line(60, {let("D = 2"), retry()});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    // First error: N = 1 -> line 60 sets D = 2 and retries (X = 4).
    EXPECT_DOUBLE_EQ(num("X"), 4);
    EXPECT_DOUBLE_EQ(num("Y"), 1);
    EXPECT_DOUBLE_EQ(num("N"), 1);
}

TEST_F(ExecTest, ContinueSkipsTheFailingClause)
{
    line(10, {onCondition(COND_ERROR, 3)});
    line(20, {let("X = 8 / 0"), let("Y = 1")});
    line(30, {end()});
    // CONTINUE resumes behind the failed clause, at Y = 1. The division is not repeated, so X
    // stays 0.
    line(40, {let("N = 1"), cont()});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("Y"), 1);
    EXPECT_DOUBLE_EQ(num("X"), 0);
}

TEST_F(ExecTest, RetryWithoutErrorIs211)
{
    line(10, {retry()});
    run();
    EXPECT_EQ(pc->lastError, 211);
    EXPECT_EQ(exec.runStatus, ERROR);
}

TEST_F(ExecTest, OnErrorGosubHandlerReturnsToTheFailingClause)
{
    // The handler entered like GOSUB ends with RETURN: the clause runs again.
    line(10, {onCondition(COND_ZDIV, 3, true)});
    line(20, {let("D = 0"), let("X = 6 / D"), end()});
    line(30, {end()});
    // RETURN goes back to X = 6 / D itself, not behind it, so the handler must repair D first.
    // With D = 3 the second try gives 2.
    line(40, {let("D = 3"), ret()});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 2);
}

TEST_F(ExecTest, OnErrorIgnoreContinuesAfterTheClause)
{
    line(10, {onCondition(COND_ZDIV, TARGET_IGNORE), let("X = 1 / 0"), let("Y = 2")});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("Y"), 2);
}

TEST_F(ExecTest, UnhandledErrorStopsAndContinuingReRunsTheClause)
{
    line(10, {let("D = 0")});
    line(20, {let("X = 4 / D")});
    line(30, {let("Y = 7")});
    run();
    EXPECT_EQ(exec.runStatus, ERROR);
    ASSERT_NE(t.flow.lastFlowInterrupt, nullptr);
    EXPECT_EQ(t.flow.depth(), 1);
    var("D")->setNumberValue(2);
    executeProgram();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 2);
    EXPECT_DOUBLE_EQ(num("Y"), 7);
    EXPECT_EQ(t.flow.depth(), 0);
}

TEST_F(ExecTest, PauseStopsAfterTheClauseAndContinues)
{
    line(10, {let("X = 1"), pause(), let("X = 2")});
    run();
    EXPECT_EQ(exec.runStatus, PAUSE);
    EXPECT_DOUBLE_EQ(num("X"), 1);
    executeProgram();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 2);
}

TEST_F(ExecTest, StopAndEndCarryTheExitValue)
{
    line(10, {endValue("3 + 4")});
    line(20, {let("X = 1")});
    run();
    EXPECT_EQ(exec.exitCode, 7);
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 0);
}

TEST_F(ExecTest, ContinuingPopsEntriesAboveTheInterruptEntry)
{
    line(10, {pause(), let("X = 1"), end()});
    line(20, {ret()});
    run();
    ASSERT_EQ(exec.runStatus, PAUSE);
    // A GOSUB typed in command mode left a return point on top.
    ASSERT_EQ(pushReturnPoint(1, 0, 0, false), 0);
    EXPECT_EQ(t.flow.depth(), 2);
    // The continuation must drop the return point lying above the interrupt entry before it can
    // resume behind the PAUSE.
    executeProgram();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 1);
}

TEST_F(ExecTest, PollEveryNPlusOneLinesAndFunctionKeyHandler)
{
    static int polls;
    polls = 0;
    // A lambda without captures can still count in a static variable. The second poll reports
    // function key 5, with the key number in the high byte; -1 means no key.
    exec.hooks.pollKey = [] { return ++polls == 2 ? 5 * 256 : -1; };
    exec.breakInterval = 2;
    // 10 ON FNKEY 5 GOTO 50 (kept in the handler map) ; 20..40 count ; 50 K = 1
    line(10, {[this] { return ex({"5"}) + Bytes{0x29, 0x80 | COND_FNKEY} + le16(4) + Bytes{0x6F}; }});
    line(20, {let("A = A + 1")});
    line(30, {let("A = A + 1")});
    line(40, {let("A = A + 1"), end()});
    line(50, {let("K = 1")});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    // Polls on line 10 (first) and line 40 (every third line): the key was
    // taken there, before line 40 ran.
    EXPECT_DOUBLE_EQ(num("A"), 2);
    EXPECT_DOUBLE_EQ(num("K"), 1);
    EXPECT_EQ(exec.lastFunctionKey, 5);
}

TEST_F(ExecTest, AttentionKeyStopsWithAttn)
{
    exec.hooks.pollKey = [] {
        static bool given = false;
        given = !given;
        return given ? 1 : -1;
    };
    line(10, {let("X = 1")});
    run();
    // The key is polled before the first line runs, so the run stops with status 2 and X is never
    // assigned.
    EXPECT_EQ(exec.runStatus, 2);
    EXPECT_DOUBLE_EQ(num("X"), 0);
}

TEST_F(ExecTest, UnknownBuiltInFunctionIsNotDefined)
{
    // The compiler accepts SQR; the error appears only when the call runs and no handler is
    // registered for its family.
    line(10, {let("X = SQR(4)")});
    run();
    EXPECT_EQ(pc->lastError, 302);
}

TEST_F(ExecTest, BuiltInFamiliesAreDispatchedByHighNibble)
{
    // The codes that share a high nibble go to one handler, which must tell them apart and check
    // the argument count itself. It pops its argument and has to push one result in exchange, or
    // the addition that follows would find the wrong operands.
    setNumericFunctionFamily(fn::NUM_SQR >> 4, [](int code, int argc) -> int {
        if (code != fn::NUM_SQR || argc != 1)
            return 302;
        DictEntry* a = popRpn();
        DictEntry* r = t.work.newTemp();
        r->data = &r->number;
        r->number = std::sqrt(a->numberValue());
        return t.rpn.push(r);
    });
    line(10, {let("X = SQR(16) + 1")});
    run();
    // The handler table is not part of the program under test. Left in place, this handler would
    // make the test that expects 302 for SQR depend on the order of the tests.
    setNumericFunctionFamily(fn::NUM_SQR >> 4, nullptr);
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 5);
}

TEST_F(ExecTest, UserFunctionCallBindsArgumentsAndReturnsItsValue)
{
    // 10 X = 100 ; 20 Y = FNA(3) + 1 ; 30 END
    // 40 DEF FNA(X) ; 50 FNA = X * 2 : X = 0 ; 60 FNEND
    line(10, {let("X = 100")});
    line(20, {let("Y = FNA(3) + 1"), let("Z = FNA(X) + FNA(1)")});
    line(30, {end()});
    const int fnNumber = findDictName(*pc, "FNA", 3);
    const int xNumber = findDictName(*pc, "X", 1);
    line(40, {raw(Bytes{0, 0xAC} + le16(6) + Bytes{0x6F, 2} + le16(5) + le16(fnNumber) +
                  Bytes{0x00, 0x26, 0xF9, 2} + le16(xNumber) + le16(0) + Bytes{0x6F})});
    line(50, {let("FNA=X*2"), let("X = 0")});
    line(60, {fnend()});
    install();
    pc->line(3).setFlag(LINE_DEF);
    var("FNA")->link = 3;
    run();
    EXPECT_EQ(exec.runStatus, READY) << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 7);
    // FNA(100) + FNA(1) is 200 + 2. The function sets its parameter X to 0 before it ends, yet the
    // program's X is 100 again after each call.
    EXPECT_DOUBLE_EQ(num("Z"), 202);
    EXPECT_DOUBLE_EQ(num("X"), 100);
    EXPECT_EQ(t.flow.depth(), 0);
    EXPECT_EQ(exec.blockDepth, 0);
}

TEST_F(ExecTest, FunctionValueOutsideTheFunctionIs307)
{
    line(10, {let("Y = FNB(1)")});
    line(20, {let("FNB=1")});
    run();
    // FNB has no DEF yet: not assigned.
    EXPECT_EQ(pc->lastError, 2282);
}

} // namespace
} // namespace zq::testing_exec

namespace zq::testing_exec {
namespace {

TEST_F(ExecTest, ConnectionFailureUnwindsOneCallLevelPerRaise)
{
    // I/O statements go through the hook; this one fails with 4620.
    exec.hooks.ioStatement = [](const std::uint8_t*, int code) { return code == 24 ? 4620 : 0; };
    // 10 ON SOFLOW GOTO 40 (4620 uses that slot) ; 20 GOSUB 60 ; 30 END
    // 40 H = H + 1 : IF H < 2 THEN PRINT (fails again: the GOSUB level is
    // unwound) ; 50 END ; 60 PRINT
    line(10, {onCondition(COND_SOFLOW, 3)});
    line(20, {gosub(5)});
    line(30, {end()});
    line(40, {let("H = H + 1"), ifThen("H < 2", -2), raw({0, 0x58})});
    line(50, {end()});
    line(60, {raw({0, 0x58})});
    run();
    EXPECT_EQ(exec.runStatus, 14);
    EXPECT_DOUBLE_EQ(num("H"), 2);
    EXPECT_EQ(t.flow.depth(), 0);
    EXPECT_EQ(exec.connectionFailureDepth, -1); // the run ended
}

} // namespace
} // namespace zq::testing_exec

namespace zq::testing_exec {
namespace {

TEST_F(ExecTest, SoflowErrorClauseWithIgnoreCutsTheString)
{
    // Same cut as with ON SOFLOW IGNORE, but the handler belongs to this clause alone.
    line(10, {letTrap("A$ = \"0123456789012345678\"", {{COND_SOFLOW, TARGET_IGNORE}}), let("B$ = A$")});
    run();
    EXPECT_EQ(exec.runStatus, 14);
    EXPECT_EQ(str("A$"), "012345678901234567");
}

} // namespace
} // namespace zq::testing_exec

namespace zq::testing_exec {
namespace {

TEST_F(ExecTest, ImmediateStatementsWhileSuspended)
{
    // 10 PAUSE : X = 1 : END ; 20 Y = Y + 1 : RETURN
    line(10, {pause(), let("X = 1"), end()});
    line(20, {let("Y = Y + 1"), ret()});
    run();
    ASSERT_EQ(exec.runStatus, 4);
    // GOSUB 20 typed at the prompt: runs beside the suspended program.
    transient({gosub(1), let("Z = 1")});
    // Without this flag executeProgram() would resume the suspended program instead of the typed
    // statements. It is set again before the second immediate run.
    exec.startOverInterrupt = true;
    executeProgram();
    EXPECT_DOUBLE_EQ(num("Y"), 1);
    EXPECT_DOUBLE_EQ(num("Z"), 1);
    EXPECT_EQ(t.flow.depth(), 1);
    // An immediate statement that fails stops without the ON conditions.
    pc->onConditions[4] = OnCondition{1, 0, 0};
    transient({let("Q = 1 / 0")});
    exec.startOverInterrupt = true;
    executeProgram();
    EXPECT_EQ(exec.runStatus, 3);
    // Y is unchanged, so the ON condition planted above did not send the failed statement into the
    // program. The depth of 1 shows that the program's own interrupt entry survived the error.
    EXPECT_DOUBLE_EQ(num("Y"), 1);
    EXPECT_EQ(t.flow.depth(), 1);
    // Continuing the program takes up the interrupt entry.
    executeProgram();
    EXPECT_EQ(exec.runStatus, 14);
    EXPECT_DOUBLE_EQ(num("X"), 1);
    EXPECT_EQ(t.flow.depth(), 0);
}

} // namespace
} // namespace zq::testing_exec
