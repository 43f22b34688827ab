// RUN as the console gives it: its printer target and what its line check
// clears.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

TEST(RunCommand, PrinterTargetIsReleasedWhenTheRunEnds)
{
    Console c;
    // The first run's target is closed, its share lock with it, so the second
    // run can take the same file.
    c.type({"10 LET X = 1", "RUN >out.txt", "RUN >out.txt", "RUN >>out.txt"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 5) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_TRUE(c.exists("out.txt")) << r.dump();
}

// An array whose DIM line is gone is cleared by RUN's check and comes back
// with its default size; OPTION 11 keeps what it had.
TEST(RunCommand, CheckClearsUnreferencedVariablesUnlessOption11)
{
    struct Case {
        const char* option;
        const char* shown;
    };
    const Case cases[] = {{"", "10"}, {"CONFIG OPTION 11", "100"}};
    for (const Case& k : cases) {
        Console c;
        if (*k.option)
            c.type(k.option);
        c.type({"10 DIM A(100)", "20 LET X = 1", "RUN", "10 LET Y = 2", "RUN", "PRINT \"U=\"&STR$(UDIM(A))"});
        ConsoleRun r = c.run();
        bool found = false;
        for (const std::string& text : r.screenTexts())
            found = found || text.rfind(std::string("U=") + k.shown + " ", 0) == 0 ||
                    text == std::string("U=") + k.shown;
        EXPECT_TRUE(found) << k.option << r.dump();
    }
}

} // namespace
