// CHAIN leaves the values it names on the operand stack for the end of the
// run; the target text is not among them.
#include "program_fixture.h"

#include <vector>

namespace zq {
namespace {

std::vector<RpnSlot> g_seen;
int g_closeMode = -1;

int recordStack(int closeMode, int, int)
{
    g_closeMode = closeMode;
    g_seen.assign(t.rpn.rpnBase, t.rpn.rpnNext);
    t.rpn.rpnNext = t.rpn.rpnBase;
    return 0;
}

class ChainValuesTest : public CompiledProgramTest {
protected:
    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        exec.hooks.endProgramRun = recordStack;
        g_seen.clear();
        g_closeMode = -1;
    }
};

TEST_F(ChainValuesTest, NamedValuesFollowTheTarget)
{
    EXPECT_EQ(run({"10 X = 5", "20 N$ = \"AB\"", "30 P$ = \"NEXT\"", "40 CHAIN P$, X, N$"}), RUNSTAT_CHAIN);
    EXPECT_EQ(exec.commandText, "NEXT");
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0], reinterpret_cast<RpnSlot>(entry("X")));
    EXPECT_EQ(g_seen[1], reinterpret_cast<RpnSlot>(entry("N$")));
    EXPECT_EQ(g_closeMode, 1);
    EXPECT_TRUE(t.rpn.empty());
}

TEST_F(ChainValuesTest, FilesKeepsChannelsAndPassesNoTarget)
{
    EXPECT_EQ(run({"10 X = 5", "20 CHAIN \"NEXT\", FILES, X"}), RUNSTAT_CHAIN);
    EXPECT_EQ(g_closeMode, 0);
    // Only the value and the keyword's marker remain.
    std::vector<RpnSlot> values;
    for (RpnSlot s : g_seen)
        if (!RpnStack::isSmall(s))
            values.push_back(s);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], reinterpret_cast<RpnSlot>(entry("X")));
}

TEST_F(ChainValuesTest, ExecuteLeavesAnEmptyStack)
{
    EXPECT_EQ(run({"10 X = 5", "20 EXECUTE \"LIST\"", "30 END"}), RUNSTAT_EXEC);
    EXPECT_TRUE(t.rpn.empty());
    EXPECT_TRUE(g_seen.empty());
}

} // namespace
} // namespace zq
