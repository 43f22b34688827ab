// The run-time trace through zqserver: line numbers from TRACE ON and RUN
// TRACE, the source lines of RUN SOURCE, and RUN STEP stopping before each
// line until GO goes on.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0;

int position(const ConsoleRun& r, const std::string& text)
{
    auto texts = r.screenTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST(Trace, LineNumbersOfTheLinesThatRun)
{
    const struct {
        std::vector<std::string> lines;
        std::vector<std::string> traced;
        std::vector<std::string> untraced;
    } cases[] = {
        // Only the lines after TRACE ON, up to TRACE OFF.
        {{"10 X = 1", "20 TRACE ON", "30 X = 2", "40 GOTO 60", "50 X = 3", "60 TRACE OFF", "70 X = 4", "RUN"},
         {"00030", "00040", "00060"},
         {"00010", "00050", "00070"}},
        // RUN TRACE from the first line; the lines a GOTO passes over are not shown.
        {{"10 X = 1", "20 GOTO 40", "30 X = 2", "40 END", "RUN TRACE"}, {"00010", "00020", "00040"}, {"00030"}},
        // RUN starts with the trace cleared: TRACE ON typed at READY does
        // not carry over (RUN TRACE is the command's way).
        {{"10 X = 1", "20 X = 2", "TRACE ON", "RUN"}, {}, {"00010", "00020"}},
        // COUNT has no output of its own; with TRACE the numbers are shown.
        {{"10 X = 1", "20 X = 2", "RUN COUNT"}, {}, {"00010", "00020"}},
        {{"10 X = 1", "20 X = 2", "RUN TRACE COUNT"}, {"00010", "00020"}, {}},
        // RUN TRACE SOURCE shows the lines' text instead of their numbers.
        {{"10 LET QX = 1", "20 LET QY = 2", "RUN TRACE SOURCE"}, {"LET QX = 1", "LET QY = 2"}, {"00010 00020"}},
    };
    for (const auto& k : cases) {
        Console c;
        for (const std::string& line : k.lines)
            c.type(line);
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, static_cast<int>(k.lines.size())), "READY") << r.dump();
        for (const std::string& text : k.traced)
            EXPECT_TRUE(r.shows(text)) << k.lines.back() << ": " << text << r.dump();
        for (const std::string& text : k.untraced)
            EXPECT_FALSE(r.shows(text)) << k.lines.back() << ": " << text << r.dump();
    }
}

TEST(Trace, RunStepStopsBeforeEachLine)
{
    Console c;
    c.type({"10 PRINT \"L\"&\"1\"", "20 PRINT \"L\"&\"2\"", "30 PRINT \"L\"&\"3\""})
        .type("RUN STEP")
        .type("PRINT \"A\"&\"A\"")
        .type("GO")
        .type("PRINT \"B\"&\"B\"")
        .type("GO")
        .type("GO")
        .type("PRINT \"E\"&\"ND\"");
    ConsoleRun r = c.run();
    // Stopped before line 10, then before 20 and 30; the last GO ends the run.
    for (int prompt : {4, 6, 7, 8})
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, prompt), "STEP") << prompt << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 9), "READY") << r.dump();
    const int aa = position(r, "AA"), l1 = position(r, "L1"), bb = position(r, "BB"), l2 = position(r, "L2"),
              l3 = position(r, "L3");
    ASSERT_GE(aa, 0) << r.dump();
    ASSERT_GE(l3, 0) << r.dump();
    EXPECT_LT(aa, l1) << r.dump(); // nothing ran before the first GO
    EXPECT_LT(l1, bb) << r.dump();
    EXPECT_LT(bb, l2) << r.dump();
    auto texts = r.screenTexts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("L1") != std::string::npos; }), 1)
        << r.dump();
}

} // namespace
