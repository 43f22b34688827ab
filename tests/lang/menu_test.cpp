// DISPLAY MENU and INPUT MENU end to end: the requests reach the terminal
// and its answers reach the program.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(Menu, RequestsReachTheTerminalAndItsAnswerIsTheError)
{
    Console c;
    c.rule("on MENUDISPLAY_CALL reply int 10005");
    c.rule("on MENUCHANGE_CALL reply int 841");
    c.rule("on MENUINPUTINFO_CALL reply null");
    c.type({"10 DIM T$(2), D$(2), S$(2)", "20 T$(1) = \"FILE\"",
            "30 DISPLAY MENU: MAT T$, MAT D$, MAT S$ ERROR 80", "40 STOP",
            "80 PRINT \"SHOW\"; ERR", "90 DISPLAY MENU STATUS: MAT S$ ERROR 110", "100 STOP",
            "110 PRINT \"CHANGE\"; ERR", "120 INPUT MENU TEXT: MAT T$",
            "130 PRINT \"ENTRIES\"; UDIM(T$); T$(1)", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SHOW 10005")) << r.dump();
    EXPECT_TRUE(r.shows("CHANGE 841")) << r.dump();
    EXPECT_TRUE(r.shows("ENTRIES 2 FILE")) << r.dump();
    EXPECT_TRUE(r.has("IN 10026 MENUDISPLAY_CALL")) << r.dump();
    EXPECT_TRUE(r.has("IN 10027 MENUCHANGE_CALL")) << r.dump();
    EXPECT_TRUE(r.has("IN 10025 MENUINPUTINFO_CALL")) << r.dump();
}

// A menu the terminal cannot build is the statement's error even where the
// script would answer 0; the mended menu goes through.
TEST(Menu, MenuTheTerminalCannotBuildIsTheStatementsError)
{
    Console c;
    c.rule("on MENUDISPLAY_CALL reply int 0");
    c.type({"10 DIM T$(3), D$(3), S$(3)", "20 T$(1) = \"FILE\"", "30 T$(2) = \"  OPEN\"", "40 T$(3) = \"   ODD\"",
            "50 DISPLAY MENU: MAT T$, MAT D$, MAT S$ ERROR 80", "60 STOP", "80 PRINT \"REFUSED\"; ERR",
            "90 T$(3) = \"  QUIT\"", "100 DISPLAY MENU: MAT T$, MAT D$, MAT S$", "110 PRINT \"SHOWN\"", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("REFUSED 840")) << r.dump();
    EXPECT_TRUE(r.shows("SHOWN")) << r.dump();
}

} // namespace
