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

// DISPLAY #n, MENU and INPUT #n, MENU name the menu by the window's number
// (a window in a frame of its own has its own menu); without a channel the
// console's (0); a channel that is not a window is refused.
TEST(Menu, WindowChannelNamesTheMenusWindow)
{
    Console c;
    c.rule("on MENUDISPLAY_CALL reply int 0");
    c.rule("on MENUCHANGE_CALL reply int 0");
    c.rule("on MENUINPUTINFO_CALL reply null");
    c.rule("on SCREEN_OPEN_CALL reply null");
    c.type({"10 DIM T$(2), D$(2), S$(2)", "20 T$(1) = \"FILE\"",
            "30 OPEN #5: \"SROW=2,SCOL=2,ROWS=5,COLS=20\", DISPLAY, OUTIN",
            "40 DISPLAY #5, MENU: MAT T$, MAT D$, MAT S$", "50 DISPLAY #5, MENU STATUS: MAT S$",
            "60 INPUT #5, MENU TEXT: MAT T$", "70 DISPLAY MENU: MAT T$, MAT D$, MAT S$",
            "80 DISPLAY #0, MENU: MAT T$, MAT D$, MAT S$",
            "90 OPEN #3: \"NAME=plain.txt,REPLACE\", DISPLAY, OUTPUT",
            "100 DISPLAY #3, MENU: MAT T$, MAT D$, MAT S$ ERROR 120", "110 STOP",
            "120 PRINT \"REFUSED\"; ERR", "130 INPUT #3, MENU TEXT: MAT T$ IOERR 150", "140 STOP",
            "150 PRINT \"INPUT REFUSED\"; ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("REFUSED 721")) << r.dump();
    EXPECT_TRUE(r.shows("INPUT REFUSED 721")) << r.dump();
    const auto count = [&](const std::string& prefix) { return r.lines(prefix).size(); };
    EXPECT_EQ(count("IN 10026 MENUDISPLAY_CALL i:5 "), 1u) << r.dump();
    EXPECT_EQ(count("IN 10027 MENUCHANGE_CALL i:5 "), 1u) << r.dump();
    EXPECT_EQ(count("IN 10025 MENUINPUTINFO_CALL i:5 "), 1u) << r.dump();
    EXPECT_EQ(count("IN 10026 MENUDISPLAY_CALL i:0 "), 2u) << r.dump();
}

} // namespace
