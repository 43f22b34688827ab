// Numbers typed into N fields on the real terminal under each DECIMAL
// setting of zqconfig.sys: without a point typed, ASSUMED (the default)
// takes the field's decimals as implied and REQUIRED takes the digits as
// they stand. Each round types one text and Enter with xdotool and the
// program writes what it got.
#include "e2e_fields_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace zq::testing {
namespace {

using namespace fieldsession;

struct Setting {
    const char* name;
    const char* directive;  // the zqconfig.sys line, or ""
    bool required;
};

const Setting SETTINGS[] = {
    {"Default", "", false},
    {"Assumed", "DECIMAL ASSUMED\n", false},
    {"Required", "DECIMAL REQUIRED\n", true},
};

struct Round {
    const char* spec;
    const char* typed;     // xdotool key names
    const char* assumed;   // what the program got under ASSUMED
    const char* required;  // and under REQUIRED
};

// 12345 in N 7.2 needs eight places as 12345.00: the field refuses it.
const Round ROUNDS[] = {
    {"N 9.2", "5", "0.05", "5"},
    {"N 9.2", "5 period", "5", "5"},
    {"N 9.2", "5 period 5", "5.5", "5.5"},
    {"N 9.2", "minus 5", "-.05", "-5"},
    {"N 9.2", "1 2 3 4", "12.34", "1234"},
    {"N 7.2", "1 2 3 4 5", "123.45", "E2"},
};

class DecimalEndToEnd : public SessionTest<std::tuple<Setting, bool>> {
protected:
    bool gui() const { return std::get<1>(GetParam()); }
    std::string tag() const override
    {
        return std::string("e2e-decimal-") + std::get<0>(GetParam()).name + (gui() ? "-gui" : "-text");
    }
};

TEST_P(DecimalEndToEnd, TypedDigitsFollowTheSetting)
{
    const Setting& setting = std::get<0>(GetParam());
    // Round i asks for its field on row i + 3 and writes got<i> (lines from 100 i).
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n";
    for (std::size_t i = 0; i < std::size(ROUNDS); ++i) {
        const int base = 100 * int(i + 1);
        const std::string n = std::to_string(i + 1);
        auto at = [base](int k) { return std::to_string(base + k) + " "; };
        const std::string got = "OPEN #8: \"NAME=got" + n + ",REPLACE\", DISPLAY, OUTPUT\n";
        program += at(0) + "LET X = 0\n" + marker(base + 10, "ready" + n) + at(20) + "INPUT FIELDS \"" +
                   std::to_string(i + 3) + ",12," + ROUNDS[i].spec + "\": X ERROR " + std::to_string(base + 60) +
                   "\n" + at(30) + got + at(40) + "PRINT #8: STR$(X)\n" + at(50) + "GOTO " +
                   std::to_string(base + 80) + "\n" + at(60) + got + at(70) + "PRINT #8: \"E\" & STR$(ERR)\n" +
                   at(80) + "CLOSE #8\n";
    }
    program += "9000 SYSTEM\n";
    startProgram(std::string(gui() ? "GUI ON\n" : "") + setting.directive + "SCREEN N=3007\n", program);
    if (HasFatalFailure())
        return;
    for (std::size_t i = 0; i < std::size(ROUNDS); ++i) {
        const Round& r = ROUNDS[i];
        const std::string n = std::to_string(i + 1);
        ASSERT_TRUE(m_session->reached("ready" + n)) << m_session->log();
        m_session->pointAtFrame();
        m_session->keys(std::string(r.typed) + " Return");
        ASSERT_TRUE(m_session->reached("got" + n, 200ms)) << r.typed << "\n" << m_session->log();
        EXPECT_EQ(firstLine(m_session->read("got" + n)), setting.required ? r.required : r.assumed)
            << r.typed << " into " << r.spec;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, DecimalEndToEnd, ::testing::Combine(::testing::ValuesIn(SETTINGS), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Gui" : "Text");
                         });

} // namespace
} // namespace zq::testing
