// Procedure files at the console: PROC, SUBPROC, SKIP, PROCERR and the
// nesting limit, end to end through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0, FIELD_ERROR = 2, FIELD_PROC = 5;

// Output is asked for as "X"&"1" so that the echoed procedure line (which
// shows the expression) never matches the printed value.

bool everShown(const ConsoleRun& r, int field, const std::string& text)
{
    auto h = r.statusHistory(field);
    return std::find(h.begin(), h.end(), text) != h.end();
}

TEST(Procedure, LinesAreEnteredAndRunAsIfTyped)
{
    Console c;
    c.file("make.prc", "10 LET X = 7\r\n20 PRINT \"R\"&\"A\";X*6\r\n\r\nRUN\r\n");
    c.type("PROC make.prc").type("LIST");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("RA 42")) << r.dump();
    // The procedure's program lines stay in the program.
    EXPECT_TRUE(r.shows("00010 LET X = 7")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_TRUE(everShown(r, FIELD_PROC, "P1")) << r.dump();
    // The level is gone once the file is read.
    EXPECT_EQ(r.statusAtPrompt(FIELD_PROC, 1), "") << r.dump();
    EXPECT_EQ(r.prompts(), 3) << r.dump();
}

TEST(Procedure, SkipByCountByLabelAndWithACondition)
{
    Console c;
    c.file("skip.prc",
           "PRINT \"S\"&\"1\"\n"
           "SKIP 1\n"
           "PRINT \"S\"&\"2\"\n"
           "SKIP LATER\n"
           "PRINT \"S\"&\"3\"\n"
           ":later\n"
           "LET N = 1\n"
           "SKIP END IF N = 2\n"
           "PRINT \"S\"&\"4\"\n"
           "SKIP END IF N = 1\n"
           "PRINT \"S\"&\"5\"\n"
           ":END\n"
           "PRINT \"S\"&\"6\"\n");
    c.type("PROC skip.prc");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("S1")) << r.dump();
    EXPECT_FALSE(r.shows("S2")) << r.dump();
    EXPECT_FALSE(r.shows("S3")) << r.dump();
    EXPECT_TRUE(r.shows("S4")) << r.dump();
    EXPECT_FALSE(r.shows("S5")) << r.dump();
    EXPECT_TRUE(r.shows("S6")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
}

TEST(Procedure, SkipToALabelAboveFindsItAfterARewind)
{
    Console c;
    c.file("loop.prc",
           ":TOP\n"
           "LET K = K + 1\n"
           "SKIP TOP IF K < 3\n"
           "PRINT \"K\"&STR$(K)\n"
           "SKIP NOWHERE\n"
           "PRINT \"N\"&\"1\"\n");
    c.type("PROC loop.prc");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("K3")) << r.dump();
    EXPECT_FALSE(r.shows("K1")) << r.dump();
    // A label that is not there reads the file to its end twice: nothing
    // after the SKIP runs.
    EXPECT_FALSE(r.shows("N1")) << r.dump();
}

TEST(Procedure, ProcerrStopEndsTheProcedureReturnGoesOn)
{
    Console stop;
    stop.file("err.prc", "PRINT 1/0\nPRINT \"E\"&\"1\"\n");
    stop.type("PROC err.prc");
    ConsoleRun a = stop.run();
    EXPECT_FALSE(a.shows("E1")) << a.dump();
    EXPECT_EQ(a.statusAtPrompt(FIELD_ERROR, 1), "6") << a.dump();
    EXPECT_EQ(a.statusAtPrompt(FIELD_PROC, 1), "") << a.dump();

    Console go;
    go.file("err.prc", "PROCERR RETURN\nPRINT 1/0\nPRINT \"E\"&\"1\"\nPROCERR NONSENSE\nPRINT \"E\"&\"2\"\n");
    go.type("PROC err.prc");
    ConsoleRun b = go.run();
    EXPECT_TRUE(b.shows("E1")) << b.dump();
    // A bad PROCERR word is an error too, and RETURN still goes on.
    EXPECT_TRUE(b.shows("E2")) << b.dump();
}

TEST(Procedure, ProcInsideAProcedureReplacesItSubprocNests)
{
    Console c;
    c.file("a.prc", "PRINT \"A\"&\"1\"\nPROC b.prc\nPRINT \"A\"&\"2\"\n");
    c.file("b.prc", "SUBPROC c.prc\nPRINT \"B\"&\"1\"\n");
    c.file("c.prc", "PRINT \"C\"&\"1\"\nPRINT \"C\"&\"2\"\n");
    c.type("PROC a.prc");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("A1")) << r.dump();
    EXPECT_FALSE(r.shows("A2")) << r.dump(); // a.prc was replaced
    EXPECT_TRUE(r.shows("C1")) << r.dump();
    EXPECT_TRUE(r.shows("C2")) << r.dump();
    EXPECT_TRUE(r.shows("B1")) << r.dump(); // after the nested level ended
    EXPECT_TRUE(everShown(r, FIELD_PROC, "P2")) << r.dump();
    EXPECT_FALSE(everShown(r, FIELD_PROC, "P3")) << r.dump();
}

TEST(Procedure, NineLevelsAtMost)
{
    Console c;
    c.file("self.prc", "SUBPROC self.prc\nPRINT \"D\"&\"1\"\n");
    c.type("SUBPROC self.prc").type("PRINT \"K\"&\"1\"");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "2100") << r.dump();
    EXPECT_TRUE(everShown(r, FIELD_PROC, "P9")) << r.dump();
    // The failure stopped every level: the keyboard has the console again.
    EXPECT_EQ(r.statusAtPrompt(FIELD_PROC, 1), "") << r.dump();
    EXPECT_FALSE(r.shows("D1")) << r.dump();
    EXPECT_TRUE(r.shows("K1")) << r.dump();
}

TEST(Procedure, CommandErrors)
{
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"PROC nosuch.prc", "4152"},
        {"PROC", "2220"},
        {"SKIP 2", "1001"},      // no procedure
        {"PROCERR", "1022"},
        {"PROCERR MAYBE", "1022"},
    };
    for (const Case& k : cases) {
        Console c;
        c.type(k.line);
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), k.error) << k.line << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 1), "ERROR") << k.line << r.dump();
    }
}

TEST(Procedure, ClearProcClosesTheProcedure)
{
    Console c;
    c.file("cl.prc", "PRINT \"Q\"&\"1\"\nCLEAR PROC\nPRINT \"Q\"&\"2\"\n");
    c.type("PROC cl.prc");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("Q1")) << r.dump();
    EXPECT_FALSE(r.shows("Q2")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
}

} // namespace

namespace {

TEST(Procedure, NoechoHidesTheLinesAndGoAloneDoesNothing)
{
    Console c;
    c.file("quiet.prc", "PROC NOECHO\nPRINT \"H\"&\"1\"\nGO\nGO 10\nPRINT \"H\"&\"2\"\n");
    c.type("PROC quiet.prc");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("H1")) << r.dump();
    EXPECT_FALSE(r.shows("PRINT \"H\"")) << r.dump();
    // GO with text has no program to go on with: the procedure stops there.
    EXPECT_FALSE(r.shows("H2")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "2102") << r.dump();
}

TEST(Procedure, ProgramRunFromAProcedureThenTheProcedureGoesOn)
{
    Console c;
    c.file("run.prc", "10 PRINT \"G\"&\"1\"\n20 PAUSE\n30 PRINT \"G\"&\"3\"\nRUN PROC\nPRINT \"G\"&\"2\"\nGO\n");
    c.type("PROC run.prc").type("RUN PROC");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("G1")) << r.dump();
    EXPECT_TRUE(r.shows("G2")) << r.dump();
    EXPECT_TRUE(r.shows("G3")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    // PROC among the run options needs an open procedure.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "2103") << r.dump();
}

} // namespace

namespace {

TEST(Procedure, ProcerrRemKeepsAFailedProgramLineAsARemark)
{
    Console c;
    c.file("rem.prc", "PROCERR RETURN\nPROCERR REM\n10 LET X = 1\n20 LET = = 2\n25 FROB 1\n"
                      "30 PRINT \"M\"&\"1\"\n40 LET Y = (1\nRUN\n");
    c.type("PROC rem.prc").type("LIST");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("M1")) << r.dump();
    EXPECT_TRUE(r.shows("00020 REM ERROR 1040 LET = = 2")) << r.dump();
    EXPECT_TRUE(r.shows("00040 REM ERROR 1020 LET Y = (1")) << r.dump();
    // Unknown words (1000) are not kept.
    EXPECT_FALSE(r.shows("00025")) << r.dump();
}

} // namespace

namespace {

TEST(Procedure, AttentionKeyStopsTheProcedure)
{
    Console c;
    c.file("long.prc", "PRINT \"W\"&\"1\"\nPRINT \"W\"&\"2\"\n");
    // The key is announced once the procedure's first line has printed; the
    // key is ATTN.
    c.rule("on SCREEN_CALL once when 5731 send KEYBOARD_MOUSE_ASYNC");
    c.rule("on KEYBOARD_CALL when i:6 reply int 0"); // the drain at start-up
    c.rule("on KEYBOARD_CALL once reply int 1");
    c.type("PROC long.prc").type("PRINT \"K\"&\"1\"");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("W1")) << r.dump();
    EXPECT_FALSE(r.shows("W2")) << r.dump();
    EXPECT_TRUE(r.shows("K1")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_PROC, 1), "") << r.dump();
}

} // namespace

namespace {

TEST(Procedure, TheUsersOwnFileStaysWhateverItsName)
{
    Console c;
    c.file("keep.$$$", "PRINT \"F\"&\"1\"\n");
    c.type("PROC keep.$$$");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("F1")) << r.dump();
    EXPECT_TRUE(c.exists("keep.$$$")) << r.dump();
}

} // namespace

namespace {

TEST(Procedure, OverlongLineStopsTheProcedureUnlessReturn)
{
    const std::string longLine = "PRINT \"" + std::string(2100, 'x') + "\"\n";
    Console stop;
    stop.file("long.prc", longLine + "PRINT \"L\"&\"1\"\n");
    stop.type("PROC long.prc");
    ConsoleRun a = stop.run();
    EXPECT_FALSE(a.shows("L1")) << a.dump();
    EXPECT_EQ(a.statusAtPrompt(FIELD_ERROR, 1), "1060") << a.dump();

    Console go;
    go.file("long.prc", "PROCERR RETURN\n" + longLine + "PRINT \"L\"&\"1\"\n");
    go.type("PROC long.prc");
    ConsoleRun b = go.run();
    EXPECT_TRUE(b.shows("L1")) << b.dump();
}

} // namespace

namespace {

TEST(Procedure, EchoedLinesNeverShowAPassword)
{
    Console c;
    c.file("pw.prc", "LET A$ = \"PASSWORD=hunter2\"\nPRINT \"P\"&\"W\"\n");
    c.type("PROC pw.prc");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("PW")) << r.dump();
    EXPECT_FALSE(r.shows("hunter2")) << r.dump();
}

} // namespace

namespace {

TEST(Procedure, ProgramInputReadsTheProceduresNextLines)
{
    Console c;
    // The program's LINPUT and INPUT take the lines after RUN; the
    // procedure then goes on after them.
    c.file("feed.prc", "RUN\nhello there\n3, 4\nPRINT \"N\"&\"EXT\"\n");
    c.type({"10 LINPUT A$", "20 INPUT B, C", "30 PRINT \"G\"&\"OT \"; A$; B + C", "PROC feed.prc"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GOT hello there 7")) << r.dump();
    EXPECT_TRUE(r.shows("NEXT")) << r.dump();
    // Only the typed lines and the final prompt asked the terminal.
    EXPECT_EQ(r.prompts(), 5) << r.dump();
}

} // namespace
