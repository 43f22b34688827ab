// Field output and input end to end: the real zqserver sends the field
// request, the scripted terminal compiles and binds it with the terminal's
// own field model, "types" into the fields, and the values, the ending key
// and the current field come back to the program.
#include "harness.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(Fields, InputFieldsTakesTypedValuesBackThroughTheirFormats)
{
    Console c;
    c.rule("on FIELDS_CALL fields \"typed=Smith|1234.567|12/14/2026|12.5\" fkey=5 curfld=3");
    c.type({"10 DIM N$*10",
            "20 INPUT FIELDS \"5,10,C 10;6,10,N 8.2;7,10,DATE(mm/dd/ccyy);8,10,PIC(###.##)\": N$, AMOUNT, D, P",
            "30 PRINT \"GOT \"; N$; \"/\"; AMOUNT; \"/\"; P; \"/\"; FKEY; \"/\"; CURFLD; \"/\"; CNT",
            "40 PRINT \"DAY \"; DATE$(D, \"CCYYMMDD\")", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.has("IN 10019 FIELDS_CALL i:0 i:2 i:0")) << r.dump();
    // C 10 keeps its blanks; N 8.2 rounds to two decimals.
    EXPECT_TRUE(r.shows("GOT Smith     / 1234.57 / 12.5 / 5 / 3 / 4")) << r.dump();
    EXPECT_TRUE(r.shows("DAY 20261214")) << r.dump();
}

TEST(Fields, RinputShowsTheCurrentValuesAndPrintFieldsSendsNothingBack)
{
    Console c;
    c.rule("on FIELDS_CALL when i:3 fields \"typed=|77.5\"");
    c.rule("on FIELDS_CALL when i:1 fields");
    c.type({"10 DIM A$*4", "20 A$ = \"ABC\" : X = 12.5", "30 RINPUT FIELDS \"5,10,C 4;6,10,N 6.2\": A$, X",
            "40 PRINT \"NOW \"; A$; \"/\"; X", "50 PRINT FIELDS \"7,10,C 4\": \"Hi\"", "60 PRINT \"DONE\"", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.has("FIELDS SHOWN ABC|12.50")) << r.dump();
    EXPECT_TRUE(r.shows("NOW ABC / 77.5")) << r.dump();
    EXPECT_TRUE(r.has("FIELDS SHOWN Hi")) << r.dump();
    EXPECT_TRUE(r.shows("DONE")) << r.dump();
}

TEST(Fields, InputSelectReturnsTheChosenLine)
{
    Console c;
    c.rule("on FIELDS_CALL fields curfld=2 fkey=0");
    c.type({"10 DIM L$(3)*8", "20 L$(1) = \"Apples\" : L$(2) = \"Pears\" : L$(3) = \"Plums\"",
            "30 DIM F$(3)*12", "40 F$(1) = \"5,10,C 8\" : F$(2) = \"6,10,C 8\" : F$(3) = \"7,10,C 8\"",
            "50 INPUT SELECT MAT F$: MAT L$", "60 PRINT \"CHOSE \"; CURFLD; L$(CURFLD); FKEY", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CHOSE  2 Pears 0")) << r.dump();
}

TEST(Fields, AWindowsRequestCarriesItsAttributesHelpAndWait)
{
    Console c;
    c.rule("on SCREEN_OPEN_CALL reply null");
    c.rule("on FIELDS_CALL fields \"typed=Ann|abc\"");
    c.type({"10 OPEN #5: \"SROW=2,SCOL=2,ROWS=5,COLS=20\", DISPLAY, OUTPUT",
            "20 DISPLAY #5, FIELDS \"1,1,C 10\", ATTR \"R\": \"Hi\"",
            "30 INPUT #5, FIELDS \"2,1,C 10;3,1,N 5\", HELP \"1;Name;\", WAIT=5: A$, X ERROR 100", "40 STOP",
            "100 PRINT \"FAILED\"; ERR; CNT", "110 PRINT \"AT \"; VARIABLE$", "RUN"});
    ConsoleRun r = c.run();
    const std::vector<std::string> shown = r.lines("IN 10019 FIELDS_CALL i:5 i:1 i:0 ");
    ASSERT_EQ(shown.size(), 1u) << r.dump();
    const std::vector<std::string> input = r.lines("IN 10019 FIELDS_CALL i:5 i:2 i:5 ");
    ASSERT_EQ(input.size(), 1u) << r.dump();
    // Arguments 5 and 6: the ATTR text on output, the help text on input.
    auto argument = [](const std::string& line, int n) {
        std::size_t at = 0;
        for (int i = 0; i <= n + 2; ++i)
            at = line.find(' ', at) + 1;
        return line.substr(at, line.find(' ', at) - at);
    };
    EXPECT_NE(argument(shown[0], 5), "n");
    EXPECT_EQ(argument(shown[0], 6), "n");
    EXPECT_EQ(argument(input[0], 5), "n");
    EXPECT_NE(argument(input[0], 6), "n");
    // "abc" is no number: the terminal names X as the variable in error, and
    // CNT counts the one field before it.
    EXPECT_TRUE(r.shows("FAILED 2  1")) << r.dump();
    EXPECT_TRUE(r.shows("AT X")) << r.dump();
}

TEST(Fields, WrongChannelsAndBadSpecificationsAreErrors)
{
    Console c;
    c.rule("on FIELDS_CALL fields \"typed=abc\"");
    struct Case {
        const char* statement;
        const char* expected;
    } cases[] = {
        {"PRINT #1, FIELDS \"1,1,C 5\": \"A\"", "E 721"},     // a display file is no window
        {"INPUT #1, FIELDS \"1,1,C 5\": A$", "E 721"},
        {"INPUT FIELDS 5: A$", "E 726"},                     // specifications are texts
        {"INPUT FIELDS \"1,1,N 5\": X", "E 2"},               // typed text is no number
        {"INPUT FIELDS \"1,1,C 5\": A$, B$", "E 852"},        // more values than fields
        {"INPUT FIELDS \"1,1,C 5\": X", "E 726"},             // a number for a text field
        {"INPUT FIELDS \"1,1,Q 5\": A$", "E 861"},            // no such format
    };
    std::vector<std::string> lines{"5 OPEN #1: \"NAME=OUT.TXT,REPLACE\", DISPLAY, OUTPUT"};
    int n = 10;
    for (const Case& k : cases) {
        lines.push_back(std::to_string(n) + " " + k.statement + " ERROR " + std::to_string(n + 5));
        lines.push_back(std::to_string(n + 5) + " PRINT \"E\"; ERR");
        n += 10;
    }
    for (const std::string& line : lines)
        c.type(line);
    c.type("RUN");
    ConsoleRun r = c.run();
    std::vector<std::string> reported;
    for (const std::string& text : r.screenTexts())
        if (text.rfind("E ", 0) == 0)
            reported.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    ASSERT_EQ(reported.size(), std::size(cases)) << r.dump();
    for (std::size_t i = 0; i < reported.size(); ++i)
        EXPECT_EQ(reported[i], cases[i].expected) << cases[i].statement;
}

// A number typed without a point takes the field's decimals as implied
// unless DECIMAL REQUIRED is set, from zqconfig.sys or typed as CONFIG at
// READY (and ASSUMED typed after it puts them back). N 9.2 and N 7.2
// fields; 12345 in N 7.2 under REQUIRED needs 8 places and is refused.
struct DecimalCase {
    const char* name;
    const char* config;      // zqconfig.sys
    const char* atReady;     // a CONFIG line typed before RUN, or ""
    const char* typed;       // into the N 9.2 and N 7.2 fields
    const char* expected;    // "GOT a/b" or "E <error>"
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class DecimalSetting : public ::testing::TestWithParam<std::tuple<DecimalCase, zqlang::Link>> {};

TEST_P(DecimalSetting, DecidesWhetherTypedDigitsHaveImpliedDecimals)
{
    const auto& [k, link] = GetParam();
    Console c(link);
    c.file("zqconfig.sys", k.config);
    c.rule(std::string("on FIELDS_CALL fields \"typed=") + k.typed + "\"");
    if (*k.atReady)
        c.type(k.atReady);
    c.type({"10 INPUT FIELDS \"6,10,N 9.2;7,10,N 7.2\": A, B ERROR 30",
            "20 PRINT \"GOT \" & STR$(A) & \"/\" & STR$(B) : STOP", "30 PRINT \"E\"; ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows(k.expected)) << r.dump();
}

const DecimalCase DECIMAL_CASES[] = {
    {"Default", "", "", "5|12345", "GOT 0.05/123.45"},
    {"DefaultPointTyped", "", "", "5.|5.5", "GOT 5/5.5"},
    {"DefaultNegative", "", "", "-5|12-", "GOT -.05/-.12"},
    {"Assumed", "DECIMAL ASSUMED\n", "", "5|1234", "GOT 0.05/12.34"},
    {"Required", "DECIMAL REQUIRED\n", "", "5|1234", "GOT 5/1234"},
    {"RequiredPointTyped", "DECIMAL REQUIRED\n", "", "5.|5.5", "GOT 5/5.5"},
    {"RequiredNegative", "DECIMAL REQUIRED\n", "", "-5|12-", "GOT -5/-12"},
    {"RequiredOverflow", "DECIMAL REQUIRED\n", "", "5|12345", "E 2"},
    {"RequiredAtReady", "", "CONFIG DECIMAL REQUIRED", "5|1234", "GOT 5/1234"},
    {"AssumedAtReady", "DECIMAL REQUIRED\n", "CONFIG DECIMAL ASSUMED", "5|1234", "GOT 0.05/12.34"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DecimalSetting,
                         ::testing::Combine(::testing::ValuesIn(DECIMAL_CASES),
                                            ::testing::Values(zqlang::Link::IN_PROCESS)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });
// Over the client/server link the setting travels to the terminal the same way.
INSTANTIATE_TEST_SUITE_P(OverTheLink, DecimalSetting,
                         ::testing::Combine(::testing::Values(DECIMAL_CASES[0], DECIMAL_CASES[4]),
                                            ::testing::Values(zqlang::Link::TLS)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });

} // namespace
