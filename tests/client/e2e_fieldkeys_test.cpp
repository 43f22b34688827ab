// Keys in field input, end to end on a virtual display: the real zqserver
// with the real terminal library. With OPTION 48 in the configuration,
// Enter in a field whose hot key is F5 reports FKEY 5, and the program's
// ON FKEY 5 handler takes it at the field statement; Enter in a field
// without a hot key still reports 0. Without the option Enter is 0. An
// input that ends without Enter, here at a NOWAIT field with hot key F5,
// reports 5 under the option too, and 0 without it. Alt+Down in a date
// field opens the date picker. Runs in text mode and in GUI mode.
#include "e2e_fields_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace zq::testing {
namespace {

using namespace fieldsession;

struct Mode {
    bool gui;
    bool option48;
};

std::string name(const ::testing::TestParamInfo<Mode>& info)
{
    return std::string(info.param.gui ? "Gui" : "Text") + (info.param.option48 ? "Option48" : "Plain");
}

class FieldKeysEndToEnd : public SessionTest<Mode> {
protected:
    std::string tag() const override { return "e2e-fieldkeys-" + name({GetParam(), 0}); }
};

TEST_P(FieldKeysEndToEnd, EnterAndNowaitInHotKeyFields)
{
    const Mode mode = GetParam();
    const std::string config = std::string(mode.gui ? "GUI ON\n" : "") + (mode.option48 ? "OPTION 48\n" : "");
    startProgram(
        config,
        "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
        "2 DIM N$*10, M$*10, W$*10\n"
        "3 INPUT FIELDS \"3,10,C 10,R,F5,NOWAIT\": W$\n"
        "4 OPEN #8: \"NAME=nowait.txt,REPLACE\", DISPLAY, OUTPUT\n"
        "5 PRINT #8: STR$(FKEY)\n"
        "6 CLOSE #8\n"
        "10 ON FKEY 5 GOTO 200\n" +
            marker(20, "ready") +
            "30 INPUT FIELDS \"5,10,C 10,R,F5\": N$\n"
            "40 LET T$ = \"none\"\n"
            "50 GOTO 210\n"
            "200 LET T$ = \"trap\"\n"
            "210 OPEN #8: \"NAME=first.txt,REPLACE\", DISPLAY, OUTPUT\n"
            "220 PRINT #8: T$ & \"/\" & RTRM$(N$) & \"/\" & STR$(FKEY)\n"
            "230 CLOSE #8\n" +
            marker(240, "second") +
            "250 INPUT FIELDS \"7,10,C 10\": M$\n"
            "260 OPEN #8: \"NAME=plain.txt,REPLACE\", DISPLAY, OUTPUT\n"
            "270 PRINT #8: RTRM$(M$) & \"/\" & STR$(FKEY)\n"
            "280 CLOSE #8\n"
            "290 END\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ready")) << m_session->log();
    m_session->pointAtFrame();
    m_session->type("Ann");
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("second")) << m_session->log();
    m_session->type("Bob");
    m_session->keys("Return");
    ASSERT_TRUE(waitFor([&] { return m_session->exists("plain.txt"); }, 20s)) << m_session->log();
    e2e::settled();
    EXPECT_EQ(firstLine(m_session->read("first.txt")), mode.option48 ? "trap/Ann/5" : "none/Ann/0")
        << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("plain.txt")), "Bob/0") << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("nowait.txt")), mode.option48 ? "5" : "0") << m_session->log();
    m_session->type("SYSTEM");
    m_session->keys("Return");
}

// Alt+Down in an empty date field opens the date picker on today's date (the
// server's); Enter takes it with OK, the field shows it and input returns it.
// The picker does not depend on OPTION 48: it runs once in text mode and
// once in GUI mode.
TEST_P(FieldKeysEndToEnd, AltDownPicksADateInThePicker)
{
    const Mode mode = GetParam();
    if (mode.gui && mode.option48)
        GTEST_SKIP() << "covered by the other GUI run";
    const std::string config = std::string(mode.gui ? "GUI ON\n" : "") + (mode.option48 ? "OPTION 48\n" : "");
    startProgram(
        config,
        "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
        "2 LET D = 0\n" +
            marker(10, "ready") +
            "20 RINPUT FIELDS \"5,10,DATE(DD/MM/CCYY)\": D\n"
            "30 OPEN #8: \"NAME=picked.txt,REPLACE\", DISPLAY, OUTPUT\n"
            "40 PRINT #8: DATE$(D, \"CCYYMMDD\") & \"/\" & DATE$(\"CCYYMMDD\") & \"/\" & STR$(FKEY)\n"
            "50 CLOSE #8\n"
            "60 END\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ready")) << m_session->log();
    m_session->pointAtFrame();
    e2e::settled();
    const std::size_t before = visibleWindows("Veltrane").size();
    m_session->keys("alt+Down");
    EXPECT_TRUE(waitFor([&] { return visibleWindows("Veltrane").size() == before + 1; }, 5s))
        << "the picker's dialog did not show";
    e2e::settled();
    m_session->keys("Return");
    e2e::settled();
    m_session->keys("Return");
    ASSERT_TRUE(waitFor([&] { return m_session->exists("picked.txt"); }, 20s)) << m_session->log();
    e2e::settled();
    const std::string picked = firstLine(m_session->read("picked.txt"));
    ASSERT_EQ(picked.size(), 19u) << picked << "\n" << m_session->log();
    EXPECT_EQ(picked.substr(0, 8), picked.substr(9, 8)) << "the picker gave today's date";
    EXPECT_EQ(picked.substr(18), "0");
    m_session->type("SYSTEM");
    m_session->keys("Return");
}

INSTANTIATE_TEST_SUITE_P(Modes, FieldKeysEndToEnd,
                         ::testing::Values(Mode{false, true}, Mode{true, true}, Mode{true, false}), name);

} // namespace
} // namespace zq::testing
