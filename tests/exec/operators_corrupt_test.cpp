// Clause code that pairs a number with a string operator, as only a damaged
// program file holds: an error, never a read of the number as a string.
#include "exec_fixture.h"

#include <algorithm>

namespace zq::testing_exec {
namespace {

using OperatorsCorruptTest = ExecFixture;

TEST_F(OperatorsCorruptTest, NumberWhereAStringOperandBelongs)
{
    constexpr int N_NUMBER = 256, C_NUMBER = 260;
    const char* const texts[] = {"A$ = B$ & C$", "A$ = C$ & B$", "A$ = C$", "A$ = C$(1:2)", "A$(1:1) = C$",
                                 "X = C$ < B$", "X = B$ = C$"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        code.clear();
        numbers.clear();
        TearDown();
        ctx.lineEntries.clear();
        start();
        beginLine(ctx, *pc);
        line(10, {let("N = 123456789"), let("B$ = \"xy\""), let("C$ = \"z\""), [this, text] {
                      Bytes b = ex({text}) + Bytes{0x41};
                      // C$ becomes N in the code (entries are numbered as
                      // first named, from 256; the literal takes 257).
                      const Bytes from = le16(C_NUMBER);
                      const Bytes to = le16(N_NUMBER);
                      auto at = std::search(b.begin(), b.end(), from.begin(), from.end());
                      EXPECT_NE(at, b.end());
                      if (at != b.end())
                          std::copy(to.begin(), to.end(), at);
                      return b;
                  }});
        run();
        ASSERT_EQ(findDictName(*pc, "N", 1), N_NUMBER);
        ASSERT_EQ(findDictName(*pc, "C$", 2), C_NUMBER);
        EXPECT_EQ(exec.runStatus, RUNSTAT_SYSERR);
        EXPECT_EQ(pc->lastError, 9309);
        if (text[0] == 'A') {
            EXPECT_EQ(str("A$"), "");
        }
    }
}

} // namespace
} // namespace zq::testing_exec
