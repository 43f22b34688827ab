// Keys announced while a program runs: the poll between lines stops the run
// on the attention key and sends a function key to its ON FKEY handler.
#include "harness.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// "GO" is printed as "G"&"O" so the echoed line never matches; the key is
// announced with the screen request that shows it (hex 474F).
const char* const ANNOUNCE_AT_GO = "on SCREEN_CALL once when 474F send KEYBOARD_MOUSE_ASYNC";
const char* const QUIET_DRAIN = "on KEYBOARD_CALL when i:6 reply int 0"; // the drain at start-up

TEST(KeyPoll, AttentionKeyStopsARunningLoop)
{
    // An empty loop, and one whose body of assignments, a subroutine and a
    // function call goes round without the line loop.
    const std::vector<std::vector<const char*>> bodies = {
        {},
        {"25 S = S + I * 2", "26 GOSUB 100", "27 Y = FNA(I)", "70 DEF FNA(X)", "80 FNA = X / 2", "90 FNEND",
         "100 Z = Z + 1", "110 RETURN"},
    };
    for (const auto& body : bodies) {
        Console c;
        c.rule(ANNOUNCE_AT_GO).rule(QUIET_DRAIN).rule("on KEYBOARD_CALL once reply int 1");
        c.type({"10 PRINT \"G\"&\"O\"", "20 FOR I = 1 TO 3000000", "30 NEXT I", "40 PRINT \"E\"&\"ND\"",
                "50 END"});
        for (const char* line : body)
            c.type(line);
        c.type("RUN");
        c.type("PRINT \"AT\"; I < 3000000");
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("GO")) << r.dump();
        EXPECT_FALSE(r.shows("END")) << r.dump();
        // Stopped inside the loop, and command mode took the next line.
        EXPECT_TRUE(r.shows("AT 1")) << r.dump();
    }
}

TEST(KeyPoll, FunctionKeyGoesToItsHandler)
{
    Console c;
    // The poll looks at the key (wait kind 10); the handler takes it (kind 11).
    c.rule(ANNOUNCE_AT_GO).rule(QUIET_DRAIN);
    c.rule("on KEYBOARD_CALL once when i:10 reply int 1280").rule("on KEYBOARD_CALL once when i:11 reply int 1280");
    c.type({"10 ON FKEY 5 GOTO 100", "20 PRINT \"G\"&\"O\"", "30 FOR I = 1 TO 3000000", "40 NEXT I",
             "50 PRINT \"E\"&\"ND\"", "60 END", "100 PRINT \"F\"&\"K\"; FKEY; I < 3000000", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GO")) << r.dump();
    EXPECT_TRUE(r.shows("FK 5  1")) << r.dump();
    EXPECT_FALSE(r.shows("END")) << r.dump();
}

} // namespace
