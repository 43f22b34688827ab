// The executor records the value a failing clause worked on, so that
// VARIABLE$ names the variable (or element), or "*CALCULATED".
#include "program_fixture.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/procstate.h"

namespace zq {
namespace {

// Checks which variable is named after a clause fails. Programs run with ON ERROR GOTO pointing at
// a STOP, so a trapped error still ends the run ready while lastError keeps its number, and
// errorVariableName() is then compared with the expected name. The noted address is shared state,
// written by the executor or by noteErrorValue(), and TearDown() clears it.
class ErrorValueTest : public CompiledProgramTest {
protected:
    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        registerBuiltinFunctions();
    }
    void TearDown() override
    {
        setErrorAddress(nullptr);
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
        CompiledProgramTest::TearDown();
    }
};

TEST_F(ErrorValueTest, NamesTheVariableOrCalculated)
{
    struct Case {
        const char* setup;
        const char* failing;
        int error;
        const char* name;
    } cases[] = {
        {"20 DIM N$*2", "30 N$ = \"ABCDE\"", 4, "N$"},
        {"20 DIM N$*2", "30 N$(2:1) = \"ABC\"", 4, "N$"},
        {"20 DIM A(3)", "30 X = 1 / A(2)", 6, "A(2)"},
        {"20 B = 0", "30 X = 7 / B", 6, "B"},
        {"20 DIM S$(2)*2", "30 S$(2) = \"LONG\"", 4, "S$(2)"},
        {"20 A$ = \"X1\"", "30 X = VAL(A$)", 2, "A$"},
        {"20 X = 1E300", "30 X *= 1E300", 3, "X"},
        {"20 DIM A(3)", "30 X = A(5)", 122, "*CALCULATED"},
        {"20 B = 1", "30 X = 1 / (B - B)", 6, "*CALCULATED"},
        {"20 B = 1", "30 X = 5 / 0", 6, "*CALCULATED"},
        {"20 A$ = \"X\"", "30 X = VAL(A$ & \"1\")", 2, "*CALCULATED"},
    };
    for (const Case& c : cases) {
        restart();
        EXPECT_EQ(run({"10 ON ERROR GOTO 100", c.setup, c.failing, "40 END", "100 STOP"}), RUNSTAT_READY)
            << c.failing;
        EXPECT_EQ(pc->lastError, c.error) << c.failing;
        EXPECT_EQ(errorVariableName(), c.name) << c.failing;
    }
}

// The hook's signature has no room for a test's own data, so the address is handed over here.
const void* g_noteAddress = nullptr;
int failNoting(const std::uint8_t*, int)
{
    noteErrorValue(g_noteAddress);
    return 726;
}

TEST_F(ErrorValueTest, StatementsNoteTheirOwnValue)
{
    ASSERT_TRUE(build({"10 ON ERROR GOTO 100", "20 DIM A(3)", "30 PRINT X, Y", "40 END", "100 STOP"}));
    exec.hooks.ioStatement = failNoting;
    EXPECT_EQ(clearProgramState(*pc), 0);
    g_noteAddress = entry("A")->getStorage().data + 8;
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(pc->lastError, 726);
    EXPECT_EQ(errorVariableName(), "A(2)");
    // A note made for another clause is not taken.
    restart();
    ASSERT_TRUE(build({"10 ON ERROR GOTO 100", "20 Y = 1 / 0", "40 END", "100 STOP"}));
    EXPECT_EQ(clearProgramState(*pc), 0);
    exec.clauseStart = pc->line(firstLineIndex(*pc)).codePointer;
    noteErrorValue(entry("Y")->valuePointer());
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    executeProgram();
    EXPECT_EQ(pc->lastError, 6);
    EXPECT_EQ(errorVariableName(), "*CALCULATED");
}

TEST_F(ErrorValueTest, NoErrorNamesNothing)
{
    EXPECT_EQ(run({"10 X = 1", "20 END"}), RUNSTAT_READY);
    EXPECT_EQ(errorVariableName(), "");
}

} // namespace
} // namespace zq
