// ENV$ and SETENV in programs run by the real zqserver: the attribute table,
// the program's own values, the operating system's environment and the
// requests that ask the terminal.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

std::vector<std::string> printed(const ConsoleRun& r, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& t : r.screenTexts())
        if (t.rfind(prefix, 0) == 0)
            found.push_back(t);
    return found;
}

TEST(Env, AttributesProgramValuesAndTheProcessEnvironment)
{
    ::setenv("ZQ_ENV_TEST_VALUE", "from the process", 1);
    Console c;
    c.type({"10 PRINT \"GUI \" & ENV$(\"guimode\") & \"/\" & ENV$(\"GUIMODE\")",
            "20 PRINT \"MODEL \" & ENV$(\"ZQ_Model\")",
            "30 PRINT \"TRAY \" & ENV$(\"LAST_TRAY_SELECTED\") & \"/\" & ENV$(\"LAST_MEDIA_SELECTED\")",
            "40 PRINT \"OS \" & ENV$(\"ZQ_ENV_TEST_VALUE\") & \"/\" & ENV$(\"zq_env_test_value\") & \"/\"",
            "50 X = SETENV(\"ZQ_ENV_TEST_VALUE\", \"from the program\")",
            "60 PRINT \"SET\"; X; ENV$(\"zq_env_test_value\")",
            "70 X = SETENV(\"Ledger-Year_2\", \"2026\")", "80 X = SETENV(\"LEDGER-YEAR_2\", \"2027\")",
            "90 PRINT \"PROGRAM \" & ENV$(\"ledger-year_2\")", "100 PRINT \"UNKNOWN [\" & ENV$(\"NO_SUCH_NAME_HERE\") & \"]\"",
            "RUN"});
    ConsoleRun r = c.run();
    ::unsetenv("ZQ_ENV_TEST_VALUE");
    EXPECT_TRUE(r.shows("GUI OFF/OFF")) << r.dump();
    EXPECT_TRUE(r.shows("MODEL COMBINED")) << r.dump();
    EXPECT_TRUE(r.shows("TRAY 0/0")) << r.dump();
    // The operating system's names are exact.
    EXPECT_TRUE(r.shows("OS from the process//")) << r.dump();
    // The program's values come before the process environment, in any case.
    EXPECT_TRUE(r.shows("SET 0 from the program")) << r.dump();
    EXPECT_TRUE(r.shows("PROGRAM 2027")) << r.dump();
    EXPECT_TRUE(r.shows("UNKNOWN []")) << r.dump();
}

TEST(Env, SetenvRefusesSystemNamesAndBadNames)
{
    Console c;
    c.type({"10 ON ERROR GOTO 900", "20 X = SETENV(\"ZQ_MODEL\", \"x\")", "30 X = SETENV(\"guimode\", \"ON\")",
            "40 X = SETENV(\"TWO WORDS\", \"x\")", "50 X = SETENV(\"\", \"x\")", "60 X = SETENV(\"A.B\", \"x\")",
            "70 X = SETENV(\"NOTHING\")", "80 X$ = ENV$(\"GUIMODE\", 1, 2)", "90 DIM M(2)",
            "100 X$ = ENV$(\"GUIMODE\", 1, M)", "110 PRINT \"END\"", "120 STOP",
            "900 PRINT \"AT\"; LINE; \"ERR\"; ERR", "910 CONTINUE", "RUN"});
    ConsoleRun r = c.run();
    const std::vector<std::string> expected{"AT 20 ERR 902", "AT 30 ERR 902", "AT 40 ERR 904", "AT 50 ERR 904",
                                            "AT 60 ERR 904", "AT 70 ERR 903", "AT 80 ERR 418", "AT 100 ERR 418"};
    EXPECT_EQ(printed(r, "AT"), expected) << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

TEST(Env, TerminalValuesAreAskedFromTheTerminal)
{
    Console c;
    c.rule("on GET_ENV_VALUE_CALL when i:3 reply int 0 text \"copied text\"");
    c.rule("on GET_ENV_VALUE_CALL when i:4 reply int 0 text #F0F0F0");
    c.rule("on MONITOR_COUNT_CALL reply int 2");
    c.rule("on FONT_SIZE_POSN_CALL reply int 0");
    c.type({"10 PRINT \"CLIP \" & ENV$(\"clipboard\")", "20 PRINT \"COLOR \" & ENV$(\"Color.Normal\")",
            "30 PRINT \"MONITORS \" & ENV$(\"MONITOR_COUNT\")", "40 X = SETENV(\"Clipboard\", \"put there\")",
            "50 PRINT \"SAVED\"; SETENV(\"scrn_size_posn\")", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CLIP copied text")) << r.dump();
    EXPECT_TRUE(r.shows("COLOR #F0F0F0")) << r.dump();
    EXPECT_TRUE(r.shows("MONITORS 2")) << r.dump();
    EXPECT_TRUE(r.shows("SAVED 0")) << r.dump();
    EXPECT_TRUE(r.has("IN 10114 SET_ENV_VALUE_ASYNC i:3 t:put\\sthere")) << r.dump();
    EXPECT_TRUE(r.has("IN 10060 FONT_SIZE_POSN_CALL")) << r.dump();
}

TEST(Env, MonitorGeometryFillsANumericArray)
{
    Console c;
    c.rule("on MONITOR_COUNT_CALL reply int 1");
    // x 10, y 20, width 1920, height 1080 as four 64-bit big-endian numbers.
    c.rule("on MONITOR_INFO_CALL reply int 0 hex "
           "000000000000000A000000000000001400000000000007800000000000000438");
    c.type({"10 DIM M(1), S$(1), N(2, 2)", "20 PRINT \"TEXT \" & ENV$(\"MONITOR1\", MAT M)",
            "30 PRINT \"ARRAY\"; UDIM(M); M(1); M(2); M(3); M(4)", "40 ON ERROR GOTO 900",
            "50 X$ = ENV$(\"MONITOR1\", S$)", "60 X$ = ENV$(\"monitor1\", N)",
            "70 PRINT \"SECOND [\" & ENV$(\"MONITOR2\") & \"]\"", "80 STOP",
            "900 PRINT \"AT\"; LINE; \"ERR\"; ERR", "910 CONTINUE", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("TEXT width=1920,height=1080 for more use array")) << r.dump();
    EXPECT_TRUE(r.shows("ARRAY 4  10  20  1920  1080")) << r.dump();
    EXPECT_TRUE(r.shows("AT 50 ERR 418")) << r.dump();
    EXPECT_TRUE(r.shows("AT 60 ERR 130")) << r.dump();
    // The terminal has one monitor: the second is not known, so the name
    // goes to the process environment, which lacks it.
    EXPECT_TRUE(r.shows("SECOND []")) << r.dump();
    EXPECT_TRUE(r.has("IN 10072 MONITOR_INFO_CALL i:2")) << r.dump();
}

TEST(Env, WindowFontsAreAskedOnlyForWindows)
{
    Console c;
    c.rule("on SCREEN_OPEN_CALL reply null");
    c.type({"10 OPEN #5: \"SROW=2,SCOL=2,ROWS=5,COLS=20\", DISPLAY, OUTPUT",
            "20 OPEN #6: \"NAME=plain.txt,NEW,RECL=80\", DISPLAY, OUTPUT",
            "30 PRINT \"FIVE [\" & ENV$(\"open#5.font.text\") & \"]\"",
            "40 PRINT \"SIX [\" & ENV$(\"OPEN#6.FONT.TEXT\") & \"]\"", "50 CLOSE #6:", "RUN"});
    ConsoleRun r = c.run();
    // A text window has no fonts of its own: the terminal refuses, and the
    // name goes on to the program's values and the process environment
    // (which cannot hold such a name). A file channel is not asked about.
    EXPECT_EQ(r.lines("IN 10022 GET_ENV_OPEN_CALL i:5 i:2").size(), 1u) << r.dump();
    EXPECT_TRUE(r.lines("IN 10022 GET_ENV_OPEN_CALL i:6").empty()) << r.dump();
    EXPECT_TRUE(r.shows("FIVE []")) << r.dump();
    EXPECT_TRUE(r.shows("SIX []")) << r.dump();
}

} // namespace
