// BUTTONS fields sit on the button row below the screen: the terminal takes
// its row count from the request that opened window #0 and refuses a button
// on a row it does not have with 854, as when BUTTONROWS= was left out.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

struct ButtonCase {
    const char* name;
    const char* open;   // the OPEN #0 parameters
    const char* spec;   // the DISPLAY BUTTONS specification
    bool shown;         // the button stands, else 854
};

class FieldsButtons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(FieldsButtons, RowCountComesFromTheMainWindow)
{
    const ButtonCase& c = GetParam();
    Console console;
    console.rule("on MAINWINDOW_CALL reply null");
    console.rule("on FIELDS_CALL fields");
    console.type({"5 ON ERROR GOTO 100", std::string("10 OPEN #0: \"") + c.open + "\", DISPLAY, OUTIN",
                  std::string("20 DISPLAY BUTTONS \"") + c.spec + "\": \"Save\"", "30 PRINT \"STOOD\"", "40 STOP",
                  "100 PRINT \"FAILED\"; ERR", "RUN"});
    ConsoleRun r = console.run();
    if (c.shown) {
        EXPECT_TRUE(r.has("FIELDS SHOWN Save")) << r.dump();
        EXPECT_TRUE(r.shows("STOOD")) << r.dump();
    } else {
        EXPECT_FALSE(r.has("FIELDS SHOWN")) << r.dump();
        EXPECT_TRUE(r.shows("FAILED 854")) << r.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lang, FieldsButtons,
    ::testing::Values(ButtonCase{"NoButtonRows", "ROWS=24,COLS=80", "1,10,C 8,,F5", false},
                      ButtonCase{"OneButtonRow", "ROWS=24,COLS=80,BUTTONROWS=1", "1,10,C 8,,F5", true},
                      ButtonCase{"RowBeyondTheButtonRows", "ROWS=24,COLS=80,BUTTONROWS=1", "2,10,C 8,,F5", false},
                      ButtonCase{"SecondOfTwoRows", "ROWS=24,COLS=80,BUTTONROWS=2", "2,10,C 8,,F5", true}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

// BUTTONROWS= of OPEN #0 is kept to what a screen can hold: beyond it the
// OPEN fails with 605.
TEST(FieldsButtonsOpen, ButtonRowsBeyondTheLimitAreRefused)
{
    struct Case {
        const char* rows;
        bool opens;
    } const cases[] = {{"250", true}, {"251", false}, {"536870912", false}};
    for (const Case& c : cases) {
        Console console;
        console.rule("on MAINWINDOW_CALL reply null");
        console.type({"5 ON ERROR GOTO 100", std::string("10 OPEN #0: \"ROWS=24,COLS=80,BUTTONROWS=") + c.rows +
                                                 "\", DISPLAY, OUTIN",
                      "30 PRINT \"OPENED\"", "40 STOP", "100 PRINT \"FAILED\"; ERR", "RUN"});
        ConsoleRun r = console.run();
        if (c.opens) {
            EXPECT_TRUE(r.shows("OPENED")) << c.rows << "\n" << r.dump();
        } else {
            EXPECT_TRUE(r.shows("FAILED 605")) << c.rows << "\n" << r.dump();
        }
    }
}

} // namespace
