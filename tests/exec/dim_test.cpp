// DIM declarations compiled, checked and run: string lengths and array
// sizes must be what the executor sees.
#include "program_fixture.h"

namespace zq {
namespace {

constexpr int STRING_OVERFLOW = 4;

using DimTest = CompiledProgramTest;

TEST_F(DimTest, StringLengthOfScalar)
{
    // 30 characters fit after DIM M$*30, and the default 18 no longer limits.
    EXPECT_EQ(run({"10 DIM M$*30", "20 M$ = \"123456789012345678901234567890\""}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_EQ(str("M$"), "123456789012345678901234567890");
    EXPECT_EQ(entry("M$")->curMaxLen, 30);

    restart();
    EXPECT_EQ(run({"10 DIM M$*30", "20 M$ = \"1234567890123456789012345678901\""}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, STRING_OVERFLOW);

    // Without DIM the default length still holds.
    restart();
    EXPECT_EQ(run({"20 M$ = \"12345678901234567890\""}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, STRING_OVERFLOW);
}

TEST_F(DimTest, StringLengthDeclaredAfterFirstUse)
{
    // The variable exists before its DIM line is compiled; shorter too.
    EXPECT_EQ(run({"20 M$ = \"1234567890123456789012345\"", "10 DIM M$*25, S$*3, K$*2", "30 S$ = \"ABC\"",
                   "40 K$ = \"XYZ\""}),
              RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, STRING_OVERFLOW);
    EXPECT_EQ(str("M$"), "1234567890123456789012345");
    EXPECT_EQ(str("S$"), "ABC");
}

TEST_F(DimTest, StringLengthOfArray)
{
    EXPECT_EQ(run({"10 DIM N$(5)*40, A$*40", "20 N$(5) = \"1234567890123456789012345678901234567890\"",
                   "30 N$(1) = \"A\"", "40 A$ = N$(5)"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_EQ(str("A$"), "1234567890123456789012345678901234567890");
    DictEntry* e = entry("N$");
    EXPECT_EQ(e->elementCount(), 5);
    EXPECT_EQ(e->curMaxLen, 40);

    restart();
    EXPECT_EQ(run({"10 DIM N$(5)*40", "20 N$(2) = \"12345678901234567890123456789012345678901\""}),
              RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, STRING_OVERFLOW);

    restart();
    EXPECT_EQ(run({"10 DIM N$(5)*40", "20 N$(6) = \"A\""}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 122);
}

TEST_F(DimTest, OptionBaseAppliesWhateverTheTypingOrder)
{
    struct Case {
        std::vector<const char*> lines;
        std::int64_t elements;
    };
    const Case cases[] = {
        {{"5 OPTION BASE 0", "10 DIM A(3), B(2, 4)", "20 A(0) = 1 : A(3) = 2 : B(0, 0) = 3"}, 4},
        {{"10 DIM A(3), B(2, 4)", "5 OPTION BASE 0", "20 A(0) = 1 : A(3) = 2 : B(0, 0) = 3"}, 4},
        {{"10 DIM A(3), B(2, 4)", "20 A(3) = 2 : B(2, 4) = 3"}, 3},
    };
    for (const Case& c : cases) {
        restart();
        EXPECT_EQ(run(c.lines), RUNSTAT_READY) << c.lines[0] << " " << pc->lastError;
        EXPECT_EQ(entry("A")->elementCount(), c.elements) << c.lines[0];
        EXPECT_EQ(entry("B")->elementCount(), c.elements == 4 ? 15 : 8) << c.lines[0];
    }
}

TEST_F(DimTest, OptionBaseChangedOrRemovedLater)
{
    // Base 0 first, then the OPTION line is typed again as base 1.
    EXPECT_EQ(run({"10 DIM A(3)", "5 OPTION BASE 0", "20 A(3) = 2"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_EQ(entry("A")->elementCount(), 4);
    EXPECT_EQ(run({"5 OPTION BASE 1"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_EQ(entry("A")->elementCount(), 3);
    // And removed: the default base 1 stays.
    LineResult r;
    EXPECT_EQ(compileLine(*pc, "5", r), 0);
    EXPECT_EQ(run({"20 A(3) = 2"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_EQ(entry("A")->elementCount(), 3);
    EXPECT_EQ(run({"20 A(0) = 2"}), RUNSTAT_ERROR);
    EXPECT_EQ(pc->lastError, 122);
}

} // namespace
} // namespace zq
