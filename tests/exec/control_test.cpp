/*
 * Runs small programs put together clause by clause and checks how control moves through loops,
 * GOSUB, ON lists, IF and DO. A test adds lines with line(), pairs any FOR with its NEXT through
 * pairFor, calls run() and then reads variables, run status or error number. Jump targets are line
 * indexes counted from 0 in the order of adding, not line numbers, so inserting a line shifts the
 * targets behind it. A second program in the same test needs TearDown, cleared code and numbers,
 * and start() first.
 */
#include "exec_fixture.h"

namespace zq::testing_exec {
namespace {

constexpr int READY = 14, ERROR = 3;

class ControlTest : public ExecFixture {
protected:
    // 10 FOR I = a TO b STEP c ; 20 N = N + 1 ; 30 NEXT I
    double loopCount(const char* assign, const char* limit, const char* step)
    {
        line(10, {forLoop(assign, limit, step)});
        line(20, {let("N = N + 1")});
        line(30, {next("I")});
        pairFor(0, 2);
        run();
        EXPECT_EQ(exec.runStatus, READY);
        return num("N");
    }
};

TEST_F(ControlTest, ForLoopSumsLikeTheBenchmark)
{
    line(10, {let("S = 0"), forLoop("I = 1", "1000", "1"), let("S = S + I * 2 - 1"), next("I")});
    // FOR and NEXT share line index 0, hence the pair (0, 0).
    pairFor(0, 0);
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("S"), 1000.0 * 1000.0);
    EXPECT_DOUBLE_EQ(num("I"), 1001);
}

struct ForCase {
    const char* assign;
    const char* limit;
    const char* step;
    double runs;
};
class ForTolerance : public ControlTest, public ::testing::WithParamInterface<ForCase> {};

TEST_P(ForTolerance, BodyRunsAsOftenAsTheToleranceSays)
{
    const ForCase& c = GetParam();
    EXPECT_DOUBLE_EQ(loopCount(c.assign, c.limit, c.step), c.runs) << c.assign << " TO " << c.limit;
}

INSTANTIATE_TEST_SUITE_P(Cases, ForTolerance,
                         ::testing::Values(ForCase{"I = 1", "0", "1", 0}, ForCase{"I = 1", "1.0000001", "1", 1},
                                           ForCase{"I = 1.0000004", "1", "1", 1},
                                           ForCase{"I = 1.000001", "1", "1", 0}, ForCase{"I = 5", "1", "-2", 3},
                                           ForCase{"I = 0", "1", "0.1", 11}));

TEST_F(ControlTest, NextWithoutForIs220AndReenteringReusesTheEntry)
{
    line(10, {next("J")});
    run();
    EXPECT_EQ(pc->lastError, 220);

    TearDown();
    code.clear();
    numbers.clear();
    start();
    // 10 FOR I = 1 TO 3 ; 20 IF I = 2 THEN 40 ; 30 NEXT I ; 40 K = K + 1 : IF K < 3 THEN 10 ; 50 END
    line(10, {forLoop("I = 1", "3", "1")});
    line(20, {ifThen("I = 2", -2), gotoLine(3)});
    line(30, {next("I")});
    line(40, {let("K = K + 1"), ifThen("K < 3", -2), gotoLine(0)});
    line(50, {end()});
    pairFor(0, 2);
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("K"), 3);
}

// RETURN goes on at the clause behind the GOSUB, even within a line: X becomes 1, then 10, then 11
// after the second call. Depth 0 shows that both entries were taken off the stack.
TEST_F(ControlTest, GosubAndReturn)
{
    // 10 GOSUB 40 : X = X * 10 ; 20 GOSUB 40 ; 30 END ; 40 X = X + 1 : RETURN
    line(10, {gosub(3), let("X = X * 10")});
    line(20, {gosub(3)});
    line(30, {end()});
    line(40, {let("X = X + 1"), ret()});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("X"), 11);
    EXPECT_EQ(t.flow.depth(), 0);
}

TEST_F(ControlTest, ReturnWithoutGosubIs201)
{
    line(10, {ret()});
    run();
    EXPECT_EQ(pc->lastError, 201);
}

TEST_F(ControlTest, EleventhNestedGosubOverflowsTheFlowStack)
{
    TearDown();
    // The size has to be set before start() to count for the new program.
    flowEntries = 10;
    start();
    // 10 N = N + 1 : GOSUB 10
    line(10, {let("N = N + 1"), gosub(0)});
    run();
    EXPECT_EQ(exec.runStatus, ERROR);
    EXPECT_EQ(pc->lastError, 9003);
    // The eleventh pass still adds to N before its GOSUB fails, and the failed call leaves the
    // depth at 10.
    EXPECT_DOUBLE_EQ(num("N"), 11);
    EXPECT_EQ(t.flow.depth(), 10);
    EXPECT_EQ(t.flow.lastFlowInterrupt, nullptr);
}

struct OnCase {
    const char* value;
    double chosen;
};
class OnList : public ControlTest, public ::testing::WithParamInterface<OnCase> {};

TEST_P(OnList, SelectsByRoundedValueOrNone)
{
    // 10 ON v GOTO 20, 30 NONE 40 ; 15 C = 9 : END ; 20 C = 1 : END ; 30 C = 2 : END ; 40 C = 3
    const char* v = GetParam().value;
    line(10, {onList(v, {2, 3}, 4)});
    line(15, {let("C = 9"), end()});
    line(20, {let("C = 1"), end()});
    line(30, {let("C = 2"), end()});
    line(40, {let("C = 3")});
    run();
    EXPECT_DOUBLE_EQ(num("C"), GetParam().chosen) << v;
}

INSTANTIATE_TEST_SUITE_P(Cases, OnList,
                         ::testing::Values(OnCase{"1", 1}, OnCase{"2.4999", 2}, OnCase{"2.5", 3},
                                           OnCase{"0", 3}, OnCase{"0.5", 1}));

TEST_F(ControlTest, OnListWithoutNoneFallsThroughAndGosubFormReturnsAfterTheList)
{
    line(10, {onList("7", {2}), let("A = 1")});
    line(20, {onList("1", {3}, -100, true), let("B = B + 1")});
    line(30, {end()});
    line(40, {let("B = 10"), ret()});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("A"), 1);
    EXPECT_DOUBLE_EQ(num("B"), 11);
}

TEST_F(ControlTest, IfFalseGoesToTheNextLineOrOverTheThenPart)
{
    // 10 IF 1 = 2 THEN X = 1 ; 20 IF 2 = 2 THEN Y = 1
    line(10, {ifThen("1 = 2", -2), let("X = 1")});
    line(20, {ifThen("2 = 2", -2), let("Y = 1")});
    run();
    EXPECT_DOUBLE_EQ(num("X"), 0);
    EXPECT_DOUBLE_EQ(num("Y"), 1);
}

TEST_F(ControlTest, IfElseOnOneLineSkipsToTheElsePart)
{
    // IF c THEN A = 1 ELSE B = 1 : the false target leads behind the 7F.
    for (const char* cond : {"1 = 1", "1 = 2"}) {
        TearDown();
        code.clear();
        numbers.clear();
        start();
        line(10, {[&, cond] {
                      Bytes c = ex({cond}, true);
                      Bytes thenPart = ex({"A = 1"}) + Bytes{0x41};
                      Bytes elsePart = ex({"B = 1"}) + Bytes{0x41};
                      // A negative target is a distance in bytes, counted from behind the two
                      // target bytes. The then part has at least its 0x41, so the distance is 3 or
                      // more and cannot be mistaken for -2, the next line.
                      const int dist = 1 + int(thenPart.size()) + 1; // final byte, then part, 7F
                      return c + Bytes{0xA8} + le16(-dist) + Bytes{0x6F} + thenPart + Bytes{0x7F} + elsePart;
                  }});
        run();
        const bool taken = std::string(cond) == "1 = 1";
        EXPECT_DOUBLE_EQ(num("A"), taken ? 1 : 0) << cond;
        EXPECT_DOUBLE_EQ(num("B"), taken ? 0 : 1) << cond;
    }
}

TEST_F(ControlTest, MultiLineIfLandsAfterTheElseJumpClause)
{
    // 10 IF X = 1 THEN ; 20 A = 1 ; 30 ELSE B = 1 ; 40 END IF ; 50 C = 1
    line(10, {ifThen("X = 1", 2)});
    line(20, {let("A = 1")});
    // The first clause is the jump to END IF for a then part that runs into ELSE. A false IF also
    // targets this line but must start behind that clause, or B = 1 would be skipped.
    line(30, {raw(Bytes{0, 0xA4} + le16(3) + Bytes{0x6D}), let("B = 1")});
    line(40, {raw({0, 0x2F, 0x68})});
    line(50, {let("C = 1")});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("A"), 0);
    EXPECT_DOUBLE_EQ(num("B"), 1);
    EXPECT_DOUBLE_EQ(num("C"), 1);

    TearDown();
    code.clear();
    numbers.clear();
    start();
    line(10, {let("X = 1"), ifThen("X = 1", 2)});
    line(20, {let("A = 1")});
    line(30, {raw(Bytes{0, 0xA4} + le16(3) + Bytes{0x6D}), let("B = 1")});
    line(40, {raw({0, 0x2F, 0x68})});
    line(50, {let("C = 1")});
    run();
    EXPECT_DOUBLE_EQ(num("A"), 1);
    EXPECT_DOUBLE_EQ(num("B"), 0);
    EXPECT_DOUBLE_EQ(num("C"), 1);
}

TEST_F(ControlTest, DoLoopForms)
{
    // 10 DO ; 20 N = N + 1 : IF N >= 4 THEN EXIT DO ; 30 LOOP ; 40 M = 1
    line(10, {raw({0, 0x7B})});
    // EXIT DO names the line of the LOOP, index 2, and goes on behind it; running the LOOP itself
    // would start another pass.
    line(20, {let("N = N + 1"), ifThen("N >= 4", -2), raw(Bytes{0, 0xAD} + le16(2) + Bytes{0x7B})});
    line(30, {raw(Bytes{0, 0xFE, 2} + le16(0) + le16(0) + Bytes{0x6F})});
    line(40, {let("M = 1")});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("N"), 4);
    EXPECT_DOUBLE_EQ(num("M"), 1);

    // 10 DO WHILE N < 3 ; 20 N = N + 1 ; 30 LOOP
    TearDown();
    code.clear();
    numbers.clear();
    start();
    // A false condition names the LOOP line, index 2, and leaves the loop there, so N stops at 3.
    line(10, {[this] { return ex({"N < 3"}, true) + Bytes{0xBB} + le16(2) + Bytes{0x6F}; }});
    line(20, {let("N = N + 1")});
    line(30, {raw(Bytes{0, 0xFE, 2} + le16(0) + le16(0) + Bytes{0x6F})});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("N"), 3);

    // 10 DO ; 20 N = N + 1 ; 30 LOOP WHILE N < 5
    TearDown();
    code.clear();
    numbers.clear();
    start();
    line(10, {raw({0, 0x7B})});
    line(20, {let("N = N + 1")});
    line(30, {[this] {
        // While the condition holds, the 0xAC clause jumps back to line index 0; when it fails, -2
        // leaves for the next line.
        return ex({"N < 5"}, true) + Bytes{0xFE, 4} + le16(-2) + Bytes{0x00, 0xAC} + le16(0) + le16(0) + Bytes{0x6F};
    }});
    run();
    EXPECT_DOUBLE_EQ(num("N"), 5);

    // 10 DO ; 20 N = N + 1 ; 30 LOOP UNTIL N = 6
    TearDown();
    code.clear();
    numbers.clear();
    start();
    line(10, {raw({0, 0x7B})});
    line(20, {let("N = N + 1")});
    line(30, {[this] {
        // The -4 skips the bytes 6F 00 40 7F, so a false UNTIL lands on the 0xAC jump back to the
        // DO. A true one runs into the 7F, which ends the line.
        return ex({"N = 6"}, true) + Bytes{0xBE} + le16(-4) + Bytes{0x6F, 0x00, 0x40, 0x7F, 0x00, 0xAC} + le16(0) +
               Bytes{0x80} + le16(0) + Bytes{0x6F};
    }});
    run();
    EXPECT_EQ(exec.runStatus, READY);
    EXPECT_DOUBLE_EQ(num("N"), 6);
}

TEST_F(ControlTest, ShortCircuitSkipsTheRestOfTheGroup)
{
    // The division by zero on the right is never evaluated.
    line(10, {let("D = 0"), let("X = D <> 0 AND 1 / D > 1"), let("Y = 1 == 1 OR 1 / D > 1")});
    run();
    EXPECT_EQ(exec.runStatus, READY) << pc->lastError;
    // 0 is also what an unset X holds, so the READY status and Y = 1 are needed to show that the
    // run got past this clause.
    EXPECT_DOUBLE_EQ(num("X"), 0);
    EXPECT_DOUBLE_EQ(num("Y"), 1);
}

} // namespace
} // namespace zq::testing_exec
