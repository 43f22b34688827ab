/*
 * Each test compiles a tiny program whose last line is an array statement, runs it, and compares
 * the resulting vector or error number with known values. MatTest supplies the usual frame:
 * program() creates three vectors, sets their size and skips the creating line, after which fill()
 * writes operands straight into storage and values() reads results back. Loops over cases rebuild
 * the fixture by hand, because the framework calls SetUp only once per test.
 */
#include "exec_fixture.h"

namespace zq::testing_exec {
namespace {

constexpr int READY = 14;

class MatTest : public ExecFixture {
protected:
    // Default vectors have 10 elements; MAT A(3) re-dimensions to 3.
    void fill(const char* name, std::initializer_list<double> values)
    {
        // The writes are unchecked, so the variable must already exist and have at least as many
        // elements as there are values.
        DictEntry* e = var(name);
        double* v = static_cast<double*>(e->valuePointer());
        int i = 0;
        for (double x : values)
            v[i++] = x;
    }
    std::vector<double> values(const char* name)
    {
        DictEntry* e = var(name);
        const double* v = static_cast<const double*>(e->valuePointer());
        // Copying elementCount() elements makes a comparison check the vector's length as well as
        // its contents.
        return std::vector<double>(v, v + e->elementCount());
    }
    // 10 A(1) = 0 : B(1) = 0 : C(1) = 0 (creates the vectors) ; 20 MAT ... ; 30 END
    void program(Clause matClause, int size = 3)
    {
        line(10, {let("A(1) = 0"), let("B(1) = 0"), let("C(1) = 0")});
        line(20, {matClause});
        install();
        pc->startLine = 1; // line 10 only created the vectors
        for (const char* n : {"A", "B", "C"}) {
            double bound = size;
            ASSERT_EQ(redimensionArray(*var(n), &bound, 1, 1), 0);
        }
    }
};

TEST_F(MatTest, ScalarAndArrayForms)
{
    // With B = 1, 2, 4 and C = 10, 20, 30, subcode 9 divides the scalar by each element (8/1, 8/2,
    // 8/4), and 12 on two arrays gives 1-10, 2-20, 4-30.
    struct Case {
        int subcode;
        std::vector<const char*> operands;
        std::vector<double> expected;
    } cases[] = {
        {0, {"A", "B"}, {1, 2, 4}},
        {0, {"A", "7"}, {7, 7, 7}},
        {8, {"A", "3", "B"}, {3, 6, 12}},
        {9, {"A", "8", "B"}, {8, 4, 2}},
        {11, {"A", "10", "B"}, {11, 12, 14}},
        {11, {"A", "B", "C"}, {11, 22, 34}},
        {12, {"A", "B", "C"}, {-9, -18, -26}},
        // MAT A = (s) - B gives B(i) - s.
        {12, {"A", "10", "B"}, {-9, -8, -6}},
    };
    for (const auto& c : cases) {
        TearDown();
        code.clear();
        numbers.clear();
        start();
        const auto ops = c.operands;
        program([this, c] {
            beginClause(ctx);
            for (const char* text : c.operands) {
                ctx.matStatement = true;
                EXPECT_GT(compileExpression(ctx, text), 0) << text;
            }
            ctx.matStatement = false;
            finishExpressionPart(ctx.code);
            Bytes b(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
            // Subcode 0 has a one-byte form; the others follow 0x02 with 0x40 or-ed in, so 12
            // becomes 0x4C.
            return c.subcode ? b + Bytes{0x02, std::uint8_t(0x40 | c.subcode)} : b + Bytes{0x42};
        });
        fill("B", {1, 2, 4});
        fill("C", {10, 20, 30});
        run();
        EXPECT_EQ(exec.runStatus, READY) << c.subcode << " " << pc->lastError;
        EXPECT_EQ(values("A"), c.expected) << c.subcode << " " << c.operands[1];
    }
}

TEST_F(MatTest, SizeConflictAndDivisionByZero)
{
    program(mat(11, {"A", "B", "C"}));
    // C grows to four elements while A and B keep three; this must follow program(), which sets
    // all three to the same size.
    double bound = 4;
    ASSERT_EQ(redimensionArray(*var("C"), &bound, 1, 1), 0);
    run();
    EXPECT_EQ(pc->lastError, 106);

    TearDown();
    code.clear();
    numbers.clear();
    start();
    program(mat(9, {"A", "1", "B"}));
    // The middle divisor is not exactly zero, yet it must raise the division error.
    fill("B", {1, 0.00000000001, 2});
    run();
    EXPECT_EQ(pc->lastError, 6);
}

TEST_F(MatTest, StringCopyCutsOnlyWhenSoflowIsIgnored)
{
    for (bool ignore : {false, true}) {
        TearDown();
        code.clear();
        numbers.clear();
        start();
        line(10, {let("S$(1) = \"ABCDEFGHIJ\""), let("T$(1) = \"\"")});
        line(20, {mat(0, {"T$", "S$"})});
        install();
        var("T$")->curMaxLen = 4; // shorter elements (as DIM T$(10)*4 gives)
        var("T$")->declMaxLen = 4;
        double bound = 10;
        ASSERT_EQ(redimensionArray(*var("T$"), &bound, 1, 1), 0);
        t.soflowIgnored = ignore;
        run();
        if (ignore) {
            EXPECT_EQ(exec.runStatus, READY);
            auto* first = static_cast<CountedString*>(var("T$")->valuePointer());
            EXPECT_EQ(std::string(first->view()), "ABCD");
        } else {
            EXPECT_EQ(pc->lastError, 4);
        }
    }
}

TEST_F(MatTest, IndexSortsAreStableAndUseTheArrayBase)
{
    // The result lists source positions, not values: for 3, 1, 2 ascending (48) the smallest is at
    // 2, then 3, then 1. In the last row a strict descending order would give 3, 2, 1; expecting
    // 3, 1, 2 shows that nearly equal numbers tie and keep their source order.
    struct Case {
        int subcode;
        int base;
        std::vector<double> source;
        std::vector<double> expected;
    } cases[] = {
        {48, 1, {3, 1, 2}, {2, 3, 1}},
        {48, 0, {3, 1, 2}, {1, 2, 0}},
        {49, 1, {3, 1, 2}, {1, 3, 2}},
        {48, 1, {1, 1.0000001, 0}, {3, 1, 2}},
        {49, 1, {1, 1.0000001, 5}, {3, 1, 2}},
    };
    for (const auto& c : cases) {
        TearDown();
        code.clear();
        numbers.clear();
        start();
        program(mat(c.subcode, {"A", "B"}));
        fill("B", {c.source[0], c.source[1], c.source[2]});
        pc->arrayBase = std::uint8_t(c.base);
        run();
        EXPECT_EQ(exec.runStatus, READY);
        EXPECT_EQ(values("A"), c.expected) << c.subcode << " base " << c.base;
    }
}

TEST_F(MatTest, IndexSortOfStrings)
{
    line(10, {let("S$(1) = \"pear\""), let("S$(2) = \"apple\""), let("S$(3) = \"fig\""), let("S$(4) = \"apple\""),
              let("A(1) = 0")});
    line(20, {mat(49, {"A", "S$"})});
    install();
    // Four elements keep the unused rest of the default vectors out of the sort.
    double four = 4;
    ASSERT_EQ(redimensionArray(*var("S$"), &four, 1, 1), 0);
    ASSERT_EQ(redimensionArray(*var("A"), &four, 1, 1), 0);
    run();
    EXPECT_EQ(exec.runStatus, READY);
    // Descending order is pear, fig, apple, apple, and the equal pair stays as 2 before 4.
    EXPECT_EQ(values("A"), (std::vector<double>{1, 3, 2, 4}));
}

TEST_F(MatTest, RandomizeGivesDifferentSeeds)
{
    line(10, {raw({0, 0x46})});
    run();
    const double first = exec.randomSeed;
    executeProgram(); // nothing left: the program has ended
    TearDown();
    code.clear();
    numbers.clear();
    start();
    line(10, {raw({0, 0x46})});
    run();
    EXPECT_NE(first, exec.randomSeed);
    EXPECT_GE(exec.randomSeed, 0.0);
    EXPECT_LT(exec.randomSeed, 1.0);
}

} // namespace
} // namespace zq::testing_exec
