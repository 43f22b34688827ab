// Multi-line functions through the real zqserver: a program that runs into a
// function's lines passes over them, to after the line that holds its FNEND.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

TEST(DefFunctions, RunningIntoAFunctionSkipsItsBody)
{
    struct Case {
        std::string what;
        std::vector<std::string> lines;
        std::vector<std::string> shown;
    } cases[] = {
        {"FNEND alone, the last line", {"20 DEF FNA(X)", "30 FNA = X", "40 FNEND"}, {"V= 5  500"}},
        {"FNEND after a statement, the last line",
         {"20 DEF FNA(X)", "30 FNA = X", "40 LET Y = 1 : FNEND"},
         {"V= 5  500"}},
        {"FNEND after a statement, lines follow",
         {"20 DEF FNA(X)", "30 FNA = X", "40 LET Y = 1 : FNEND", "50 PRINT \"AFT\"&\"ER\""},
         {"V= 5  500", "AFTER"}},
    };
    for (const Case& k : cases) {
        Console c;
        c.type("10 PRINT \"V=\"; FNA(5); FNA(500)").type(k.lines).type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, r.prompts() - 1), "") << k.what << "\n" << r.dump();
        EXPECT_EQ(r.screenTexts(), k.shown) << k.what << "\n" << r.dump();
    }
}

// The check before a run asks for the functions the lines call: once the
// only call of an undefined function is gone, the program runs.
TEST(DefFunctions, OnlyFunctionsStillCalledMustBeDefined)
{
    struct Case {
        std::string what;
        std::vector<std::string> lines;
        std::string error;
    } cases[] = {
        {"still called", {"10 PRINT FNZ(1)", "20 PRINT \"O\"&\"K\""}, "302"},
        {"line deleted", {"10 PRINT FNZ(1)", "DEL 10", "20 PRINT \"O\"&\"K\""}, ""},
        {"line typed again", {"10 PRINT FNZ(1)", "10 PRINT \"O\"&\"K\""}, ""},
        {"line deleted, LIBRARY present",
         {"5 LIBRARY \"NOLIB\": FNB", "10 PRINT FNZ(1)", "DEL 10", "20 PRINT \"O\"&\"K\""},
         ""},
    };
    for (const Case& k : cases) {
        Console c;
        c.type(k.lines).type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, r.prompts() - 1), k.error) << k.what << "\n" << r.dump();
        EXPECT_EQ(r.shows("OK"), k.error.empty()) << k.what << "\n" << r.dump();
    }
}

} // namespace
