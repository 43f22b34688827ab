// BREAK and DISPLAY from the console through zqserver: break positions on
// lines and clauses, watched variables that stop or report, and the
// requests the commands refuse.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0;
constexpr int FIELD_ERROR = 2;

int position(const ConsoleRun& r, const std::string& text)
{
    auto texts = r.screenTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST(BreakDisplay, BreakAtAClauseThenGo)
{
    Console c;
    c.type({"10 X = 1", "20 PRINT \"A\"&\"1\" : PRINT \"B\"&\"1\"", "30 PRINT \"C\"&\"1\""})
        .type("BREAK 20:2")
        .type("RUN")
        .type("PRINT \"M\"&\"ID\"")
        .type("GO")
        .type("PRINT \"E\"&\"ND\"");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "STEP") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 7), "READY") << r.dump();
    const int a = position(r, "A1"), mid = position(r, "MID"), b = position(r, "B1"), cc = position(r, "C1");
    ASSERT_GE(a, 0) << r.dump();
    ASSERT_GE(mid, 0) << r.dump();
    EXPECT_LT(a, mid) << r.dump(); // the first clause ran before the stop
    EXPECT_LT(mid, b) << r.dump();
    EXPECT_LT(b, cc) << r.dump();
}

TEST(BreakDisplay, WatchedVariablesStopAndReport)
{
    // BREAK on a variable stops after each clause that changed it.
    {
        Console c;
        c.type({"10 X = 1", "20 X = 5", "30 PRINT \"A\"&\"FTER\""}).type("BREAK X").type("RUN").type("GO").type("GO");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "STEP") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 6), "STEP") << r.dump();
        const int one = position(r, "line 00020:01, X, value = 1"), five = position(r, "line 00030:01, X, value = 5"),
                  after = position(r, "AFTER");
        ASSERT_GE(one, 0) << r.dump();
        EXPECT_LT(one, five) << r.dump();
        EXPECT_LT(five, after) << r.dump();
    }
    // DISPLAY of an array reports each changed element and does not stop.
    {
        Console c;
        c.type({"10 DIM A(3)", "20 A(1) = 7 : A(3) = 9", "30 PRINT \"D\"&\"ONE\""}).type("DISPLAY A").type("RUN");
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("A at (1), value = 7")) << r.dump();
        EXPECT_TRUE(r.shows("A at (3), value = 9")) << r.dump();
        EXPECT_TRUE(r.shows("DONE")) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "READY") << r.dump();
    }
}

TEST(BreakDisplay, RequestsTheCommandsRefuse)
{
    const struct {
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {{"10 X = 1", "BREAK 10", "BREAK 10 OFF", "BREAK 10 OFF"}, "1070"}, // nothing left to remove
        {{"10 X = 1", "BREAK NOSUCH"}, "1070"},
        {{"10 X = 1", "DISPLAY X PRINT >f.txt"}, "1006"},
        {{"10 X = 1", "BREAK X PRINT"}, "1006"},
        {{"10 X = 1", "BREAK ALL"}, "1006"},      // ALL only with OFF
        {{"10 X = 1", "DISPLAY BEGIN"}, "1006"},
        {{"10 X = 1", "BREAK 10 X"}, "1006"},     // two references
        {{"10 X = 1", "BREAK"}, "1006"},
    };
    for (const auto& k : cases) {
        Console c;
        for (const std::string& line : k.lines)
            c.type(line);
        c.type("PRINT 1");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, static_cast<int>(k.lines.size())), k.error) << k.lines.back() << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, static_cast<int>(k.lines.size()) - 1), "") << k.lines.back() << r.dump();
    }
}

} // namespace
