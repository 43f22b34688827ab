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

} // namespace
