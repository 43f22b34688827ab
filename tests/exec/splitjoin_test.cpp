/*
 * Runs small BASIC programs that split a string into an array with STR2MAT and join an array into
 * a string with MAT2STR, then checks the returned count, the resulting strings and the error
 * numbers. Tests whose arrays need set bounds go through a helper that rebuilds the interpreter
 * and redimensions the arrays between installing and running the program; the others use runLines.
 * A separate test exercises MemoryBuffer directly, without the interpreter.
 */
#include "numfuncs_fixture.h"

#include "zqs/runtime/memorybuffer.h"

#include <cstring>
#include <string>
#include <vector>

namespace zq::testing_exec {
namespace {

class SplitJoinTest : public BuiltinFixture {
protected:
    // Walks the storage linearly, one elementSize stride per string, so a dimension count plays no
    // part. The size of the result is the array's current element count, which lets a comparison
    // also catch a wrong redimensioning by STR2MAT.
    std::vector<std::string> elements(const char* name)
    {
        DictEntry* e = var(name);
        Storage st = e->getStorage();
        std::vector<std::string> out;
        for (std::int64_t i = 0; i < st.elementCount; ++i)
            out.emplace_back(reinterpret_cast<const CountedString*>(st.data + i * st.elementSize)->view());
        return out;
    }
    using Strings = std::vector<std::string>;

    // Compiles the lines, redimensions the named vectors, then runs.
    int program(std::vector<const char*> texts, const char* a, std::vector<double> aBounds, const char* b = nullptr,
                std::vector<double> bBounds = {}, bool keepSoflow = false)
    {
        // Read before the teardown and restart below, so that a caller's setting can be put back
        // into the new interpreter when keepSoflow is set.
        const bool soflow = t.soflowIgnored;
        code.clear();
        numbers.clear();
        ExecFixture::TearDown();
        ctx.lineEntries.clear();
        start();
        if (keepSoflow)
            t.soflowIgnored = soflow;
        beginLine(ctx, *pc);
        int n = 10;
        for (const char* text : texts) {
            line(n, {let(text)});
            n += 10;
        }
        install();
        // The bounds must be in place before run(), because the program's own statements index the
        // arrays and the join covers every element.
        EXPECT_EQ(redimensionArray(*var(a), aBounds.data(), int(aBounds.size()), 1), 0);
        if (b) {
            EXPECT_EQ(redimensionArray(*var(b), bBounds.data(), int(bBounds.size()), 1), 0);
        }
        run();
        return exec.runStatus == READY ? 0 : pc->lastError;
    }
};

// A trailing separator adds no element, a leading or doubled one yields an empty string, and empty
// text gives zero elements. Without a separator argument, CR LF or LF CR counts as one break, but
// CR CR as two.
TEST_F(SplitJoinTest, SplitAtSeparators)
{
    struct Case {
        const char* text;
        Strings expected;
    } cases[] = {
        {"X = STR2MAT(\"a,b,,c\", MAT A$, \",\")", {"a", "b", "", "c"}},
        {"X = STR2MAT(\"a,b,\", MAT A$, \",\")", {"a", "b"}},
        {"X = STR2MAT(\",a\", MAT A$, \",\")", {"", "a"}},
        {"X = STR2MAT(\"\", MAT A$, \",\")", {}},
        {"X = STR2MAT(\"l1\" & CHR$(13) & CHR$(10) & \"l2\" & CHR$(13) & CHR$(10) & \"l3\", MAT A$)",
         {"l1", "l2", "l3"}},
        {"X = STR2MAT(\"l1\" & CHR$(13) & CHR$(13) & \"l2\", MAT A$)", {"l1", "", "l2"}},
        {"X = STR2MAT(\"l1\" & CHR$(10) & CHR$(13) & \"l2\", MAT A$)", {"l1", "l2"}},
        {"X = STR2MAT(\" \"\"a,b\"\" , c \", MAT A$, \",\", \"Q:TRIM\")", {"a,b", "c"}},
        {"X = STR2MAT(\"'it''s',x\", MAT A$, \",\", \"'\")", {"it's", "x"}},
        {"X = STR2MAT(\"a  ;b\", MAT A$, \";\", \"rtrm\")", {"a", "b"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(runLines({"A$(1) = \"\"", c.text}), 0) << c.text;
        EXPECT_EQ(num("X"), double(c.expected.size())) << c.text;
        EXPECT_EQ(elements("A$"), c.expected) << c.text;
    }
}

TEST_F(SplitJoinTest, SplitWithSeveralSeparatorsFromAnArray)
{
    // The adjacent \";,\" between c and d makes one break, not an empty element, unlike the
    // repeated \",,\" of the single-separator case.
    ASSERT_EQ(program({"S$(1) = \",\"", "S$(2) = \";\"", "A$(1) = \"\"",
                       "X = STR2MAT(\"a,b;c;,d\", MAT A$, MAT S$)"},
                      "S$", {2}),
              0);
    EXPECT_EQ(elements("A$"), (Strings{"a", "b", "c", "d"}));
}

// Trimming can empty an element, yet its separator stays: \"x  \" and three blanks under RTRM join
// to \"x,\". Quoting doubles a quote inside an element.
TEST_F(SplitJoinTest, JoinWithSeparatorsAndQuotes)
{
    struct Case {
        std::vector<const char*> lines;
        std::string expected;
    } cases[] = {
        {{"A$(1) = \"ab\"", "A$(2) = \"a\"\"b\"", "X = MAT2STR(MAT A$, J$, CHR$(13) & CHR$(10), \"\"\"\")"},
         "\"ab\"\r\n\"a\"\"b\""},
        {{"A$(1) = \"x  \"", "A$(2) = \"   \"", "X = MAT2STR(MAT A$, J$, \",\", \"RTRM\")"}, "x,"},
        {{"A$(1) = \"  x\"", "A$(2) = \"y\"", "X = MAT2STR(MAT A$, J$, \",\", \"LTRM\")"}, "x,y"},
        {{"A$(1) = \"a\"", "A$(2) = \"b\"", "X = MAT2STR(MAT A$, J$)"}, "a\r\nb"},
    };
    for (auto& c : cases) {
        ASSERT_EQ(program(c.lines, "A$", {2}), 0) << c.lines.back();
        EXPECT_EQ(num("X"), 2) << c.lines.back();
        EXPECT_EQ(str("J$"), c.expected) << c.lines.back();
    }
}

TEST_F(SplitJoinTest, JoinUsesTheSeparatorOfEachDimension)
{
    // Six empty elements leave just the five separators visible. S$(1) joins the two elements
    // along the first dimension and S$(2) divides the three resulting pairs, so the first index
    // varies fastest.
    ASSERT_EQ(program({"A$(1, 1) = \"\"", "S$(1) = \",\"", "S$(2) = \";\"", "X = MAT2STR(MAT A$, J$, MAT S$)"},
                      "S$", {2}, "A$", {2, 3}),
              0);
    EXPECT_EQ(num("X"), 6);
    EXPECT_EQ(str("J$"), ",;,;,");
}

TEST_F(SplitJoinTest, JoinOverflowFailsOrCutsUnderSoflow)
{
    ASSERT_EQ(program({"A$(1) = \"0123456789\"", "A$(2) = \"0123456789\"", "X = MAT2STR(MAT A$, J$, \"\")"},
                      "A$", {2}),
              58);
    t.soflowIgnored = true;
    // Twenty characters are joined, and J$ keeps the first 18: all ten digits and \"abcdefgh\".
    // The final argument carries the flag set above through the restart.
    ASSERT_EQ(program({"A$(1) = \"0123456789\"", "A$(2) = \"abcdefghij\"", "X = MAT2STR(MAT A$, J$, \"\")"},
                      "A$", {2}, nullptr, {}, true),
              0);
    EXPECT_EQ(str("J$"), "0123456789abcdefgh");
}

TEST_F(SplitJoinTest, BadFlagsAndArguments)
{
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"X = STR2MAT(\"a\", MAT A$, \",\", \"TRIM:LTRM\")", 436},
        {"X = STR2MAT(\"a\", MAT A$, \",\", \":Q\")", 436},
        {"X = STR2MAT(\"a\", MAT A$, \",\", \"X\")", 436},
        {"X = STR2MAT(\"a\", MAT A$, \",\", \"Q:\")", 436},
        {"X = STR2MAT(\"a\", MAT A$, \",\", \"Q:'\")", 436},
        {"X = MAT2STR(B$, J$)", 105},
        {"X = STR2MAT(\"a,0123456789012345678901234567890123456789\", MAT A$, \",\")", 58},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runLines({"A$(1) = \"\"", c.text}), c.error) << c.text;
}

TEST(MemoryBufferTest, AppendsAcrossBlocksAndCopiesOutWithZeroFill)
{
    // Four-byte blocks make the ten-byte append span several of them.
    MemoryBuffer b(4);
    b.append("abcdefghij", 10);
    // A null source appends zero bytes, giving 10 + 2 + 1 = 13 in total.
    b.append(nullptr, 2);
    b.append("k", 1);
    EXPECT_EQ(b.length(), 13);
    char out[16];
    std::memset(out, 'z', sizeof out);
    // Asking for 15 bytes of 13 fills the last two with zeros and leaves out[15] untouched; a
    // smaller request copies just the beginning.
    b.copyOut(out, 15);
    EXPECT_EQ(std::string(out, 15), std::string("abcdefghij\0\0k\0\0", 15));
    EXPECT_EQ(out[15], 'z');
    b.copyOut(out, 3);
    EXPECT_EQ(std::string(out, 3), "abc");
}

} // namespace
} // namespace zq::testing_exec
