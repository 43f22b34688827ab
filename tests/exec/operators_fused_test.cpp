// A$ = B & C in one step: the result lands in the target, or the step
// declines and leaves everything as it was.
#include "program_fixture.h"

#include "zqs/exec/exec_internal.h"

namespace zq {
namespace {

class OperatorsFusedTest : public CompiledProgramTest {
protected:
    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        ASSERT_EQ(run({"10 DIM A$*8, B$*8, F$*3, N$(2)*6", "20 A$ = \"abc\" : B$ = \"xy\"",
                       "30 N$(1) = \"n1\" : N$(2) = \"n2\"", "40 X = 1"}),
                  RUNSTAT_READY)
            << pc->lastError;
        t.rpn.rpnNext = t.rpn.rpnBase;
    }
    // Pushes target, left and right, runs the step; true when it was done.
    bool fuse(DictEntry* target, DictEntry* left, DictEntry* right)
    {
        t.rpn.rpnNext = t.rpn.rpnBase;
        t.rpn.push(target);
        t.rpn.push(left);
        t.rpn.push(right);
        const bool done = execdetail::opConcatAssign();
        EXPECT_EQ(t.rpn.depth(), done ? 1 : 3);
        EXPECT_EQ(t.rpn.rpnBase[0], reinterpret_cast<RpnSlot>(target));
        return done;
    }
};

TEST_F(OperatorsFusedTest, OperandsThatAreTheTargetItself)
{
    struct Case {
        const char* left;
        const char* right;
        const char* expected;
    } cases[] = {
        {"A$", "B$", "abcxy"}, {"B$", "A$", "xyabc"}, {"A$", "A$", "abcabc"}, {"B$", "B$", "xyxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " & " + c.right);
        DictEntry* a = entry("A$");
        storeString(a->stringValue(), a->curMaxLen, "abc", 3);
        EXPECT_TRUE(fuse(a, entry(c.left), entry(c.right)));
        EXPECT_EQ(str("A$"), c.expected);
    }
}

TEST_F(OperatorsFusedTest, DeclinesAndChangesNothing)
{
    // Too long for F$ (the SOFLOW rules belong to the usual path), a
    // number among the operands, a short stack.
    EXPECT_FALSE(fuse(entry("F$"), entry("A$"), entry("B$")));
    EXPECT_FALSE(fuse(entry("A$"), entry("X"), entry("B$")));
    EXPECT_FALSE(fuse(entry("X"), entry("A$"), entry("B$")));
    t.rpn.rpnNext = t.rpn.rpnBase;
    t.rpn.push(entry("A$"));
    t.rpn.push(entry("B$"));
    EXPECT_FALSE(execdetail::opConcatAssign());
    EXPECT_EQ(str("F$"), "");
    EXPECT_EQ(str("A$"), "abc");
}

TEST_F(OperatorsFusedTest, ElementTargetAndElementOperands)
{
    // N$(2) = N$(1) & N$(2) through element views.
    DictEntry* n = entry("N$");
    t.rpn.rpnNext = t.rpn.rpnBase;
    auto element = [&](int i) {
        t.rpn.push(n);
        EXPECT_EQ(execdetail::opElementConst(i), 0);
        return execdetail::slotEntry(*--t.rpn.rpnNext);
    };
    DictEntry* target = element(2);
    DictEntry* left = element(1);
    DictEntry* right = element(2);
    EXPECT_TRUE(fuse(target, left, right));
    const char* bytes = static_cast<const char*>(n->valuePointer());
    EXPECT_EQ(reinterpret_cast<const CountedString*>(bytes + 10)->view(), "n1n2");
    EXPECT_EQ(reinterpret_cast<const CountedString*>(bytes)->view(), "n1");
}

// A$ = X$(a:b): target, source, a, b on the stack.
TEST_F(OperatorsFusedTest, SubstringIntoTheTarget)
{
    auto number = [](double v) { return execdetail::newNumberTemp(v); };
    auto substring = [&](const char* target, const char* source, double a, double b) {
        t.rpn.rpnNext = t.rpn.rpnBase;
        t.rpn.push(entry(target));
        t.rpn.push(entry(source));
        t.rpn.push(number(a));
        t.rpn.push(number(b));
        const bool done = execdetail::opSubstringAssignDirect();
        EXPECT_EQ(t.rpn.depth(), done ? 1 : 4);
        return done;
    };
    EXPECT_TRUE(substring("B$", "A$", 2, 3));
    EXPECT_EQ(str("B$"), "bc");
    // The source is the target: the kept characters move to the front.
    EXPECT_TRUE(substring("A$", "A$", 2, 99));
    EXPECT_EQ(str("A$"), "bc");
    EXPECT_TRUE(substring("A$", "A$", 0, 0));
    EXPECT_EQ(str("A$"), "");
    EXPECT_TRUE(substring("B$", "B$", 2, 1));
    EXPECT_EQ(str("B$"), "");
    // Too long for F$, a number as the source or the target.
    DictEntry* a = entry("A$");
    storeString(a->stringValue(), a->curMaxLen, "abcdefgh", 8);
    EXPECT_FALSE(substring("F$", "A$", 1, 4));
    EXPECT_TRUE(substring("F$", "A$", 1, 3));
    EXPECT_EQ(str("F$"), "abc");
    EXPECT_FALSE(substring("A$", "X", 1, 2));
    EXPECT_FALSE(substring("X", "A$", 1, 2));
    EXPECT_EQ(str("A$"), "abcdefgh");
}

} // namespace
} // namespace zq
