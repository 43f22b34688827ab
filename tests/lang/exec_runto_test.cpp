// RUN .line stops the program before that line; GO goes on to the end.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0;

// Gives the index of the first screen text that contains the text, or -1. The typed lines hold
// "L"&"2" in pieces, so a hit on L2 is output, not source.
int position(const ConsoleRun& r, const std::string& text)
{
    auto texts = r.screenTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST(RunTo, StopsBeforeTheLineAndGoFinishes)
{
    Console c;
    c.type({"10 PRINT \"L\"&\"1\"", "20 PRINT \"L\"&\"2\"", "30 PRINT \"L\"&\"3\"", "40 PRINT \"L\"&\"4\""})
        .type("RUN .30")
        .type("PRINT \"M\"&\"ID\"")
        .type("GO")
        .type("PRINT \"E\"&\"ND\"");
    ConsoleRun r = c.run();
    // Prompt n shows the state after the nth typed line: four program lines make RUN .30 the fifth
    // and GO the seventh.
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "STEP") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 7), "READY") << r.dump();
    const int l2 = position(r, "L2"), mid = position(r, "MID"), l3 = position(r, "L3"), l4 = position(r, "L4");
    // L3 and L4 need no such check: a missing one is -1 and fails the comparisons below.
    ASSERT_GE(l2, 0) << r.dump();
    ASSERT_GE(mid, 0) << r.dump();
    // Line 30 ran only after GO.
    EXPECT_LT(l2, mid) << r.dump();
    EXPECT_LT(mid, l3) << r.dump();
    EXPECT_LT(l3, l4) << r.dump();
}

TEST(RunTo, OneTimeStopIsGoneOnTheNextRun)
{
    Console c;
    c.type({"10 PRINT \"L\"&\"1\"", "20 PRINT \"L\"&\"2\""})
        .type("RUN .20")
        .type("GO")
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 3), "STEP") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "READY") << r.dump();
    auto texts = r.screenTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("L2") != std::string::npos; }), 2)
        << r.dump();
}

} // namespace
