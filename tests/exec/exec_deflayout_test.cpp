// A function's parameter layout is kept between calls; it must follow the
// DEF line whenever that line changes and never mix up two functions.
#include "program_fixture.h"

namespace zq {
namespace {

using DefLayoutTest = CompiledProgramTest;

TEST_F(DefLayoutTest, ReplacedDefLineIsDecodedAgain)
{
    ASSERT_EQ(run({"10 Y = FNA(2, 3)", "20 END", "30 DEF FNA(X, W)", "40 FNA = X * 10 + W", "50 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 23);

    // Same line, parameters swapped: the old layout would give 23 again.
    ASSERT_EQ(run({"30 DEF FNA(W, X)"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 32);

    // Fewer parameters, then the same one taken by reference.
    ASSERT_EQ(run({"10 V = 4 : Y = FNA(V)", "30 DEF FNA(X)", "40 X = X + 1 : FNA = X * 10"}), RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 50);
    EXPECT_DOUBLE_EQ(num("V"), 4);
    ASSERT_EQ(run({"30 DEF FNA(&X)"}), RUNSTAT_READY) << pc->lastError;
    EXPECT_DOUBLE_EQ(num("Y"), 50);
    EXPECT_DOUBLE_EQ(num("V"), 5);
}

TEST_F(DefLayoutTest, ManyFunctionsCalledInTurn)
{
    ASSERT_EQ(run({"10 FOR I = 1 TO 3", "20 S = S + FNA(I) + FNB(I, 1) + FNC(I, 2, 3) + FND(I) + FNE(I, 5)",
                   "30 NEXT I", "40 END", "100 DEF FNA(X)", "110 FNA = X", "120 FNEND", "130 DEF FNB(X, Y)",
                   "140 FNB = X * 10 + Y", "150 FNEND", "160 DEF FNC(X, Y, Z)", "170 FNC = X + Y * Z", "180 FNEND",
                   "190 DEF FND(X)", "200 FND = X * X", "210 FNEND", "220 DEF FNE(X, Y)", "230 FNE = X - Y",
                   "240 FNEND"}),
              RUNSTAT_READY)
        << pc->lastError;
    EXPECT_DOUBLE_EQ(num("S"), 6 + 63 + 24 + 14 - 9);
}

} // namespace
} // namespace zq
