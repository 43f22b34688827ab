// Built-in functions end to end: typed programs run by the real zqserver,
// the terminal's answers from the script.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(Functions, StringAndNumericFunctionsInAProgram)
{
    Console c;
    c.type({"10 PRINT HEX$(\"AB\"); POS(\"ABCABC\", \"BC\", -1); SREP$(\"aaaa\", \"aa\", \"a\")",
            "20 PRINT ZQ_DATE$(SQL_DATE$(\"20260315\", \"CCYYMMDD\"), \"DD.MM.CCYY\")",
            "30 PRINT \"CODE\"; CODE; \"PROCLVL\"; PROCLVL; \"FILENUM\"; FILENUM", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("4142 5 aa")) << r.dump();
    EXPECT_TRUE(r.shows("15.03.2026")) << r.dump();
    EXPECT_TRUE(r.shows("CODE 0 PROCLVL 0 FILENUM")) << r.dump();
}

// The README's table that turns Latin-1 letters (a database's) into the
// code page 437 bytes the screen shows: é (233) becomes 130, ° (176) 248, a
// no-break space (160) 255, ASCII stays, a sign or letter without a place
// becomes "?". No byte of 160-255 comes out as 224-239, which printed text
// takes as attribute codes, not letters, nor as 176-223, the box-drawing
// pieces.
TEST(Functions, XlateTableOfTheReadme)
{
    Console c;
    c.type({"10 DIM T$*256, N$*40, A$*96, X$*96", "20 FOR I = 0 TO 255 : LET T$ = T$ & CHR$(I) : NEXT I",
            "25 FOR I = 160 TO 255 : LET T$(I + 1 : I + 1) = \"?\" : NEXT I",
            "30 READ L, S : IF L = 0 THEN GOTO 60", "40 LET T$(L + 1 : L + 1) = CHR$(S) : GOTO 30",
            "50 DATA 224,133, 225,160, 226,131, 228,132, 229,134, 230,145, 231,135",
            "51 DATA 232,138, 233,130, 234,136, 235,137, 236,141, 237,161, 238,140",
            "52 DATA 239,139, 241,164, 242,149, 243,162, 244,147, 246,148, 249,151",
            "53 DATA 250,163, 251,150, 252,129, 255,152, 196,142, 197,143, 198,146",
            "54 DATA 199,128, 201,144, 209,165, 214,153, 220,154",
            "55 DATA 160,255, 161,173, 162,155, 163,156, 165,157, 170,166, 171,174",
            "56 DATA 172,170, 176,248, 177,241, 178,253, 183,250, 186,167, 187,175",
            "57 DATA 188,172, 189,171, 191,168, 0,0",
            "60 LET N$ = \"Jos\" & CHR$(233)",
            "70 PRINT \"SHOWN \" & HEX$(XLATE$(N$ & CHR$(223) & CHR$(192) & CHR$(176) & CHR$(160) & CHR$(169), T$))",
            "80 FOR I = 160 TO 255 : LET A$ = A$ & CHR$(I) : NEXT I", "82 LET X$ = XLATE$(A$, T$)",
            "84 FOR I = 1 TO 96 : IF ORD(X$(I:I)) >= 176 AND ORD(X$(I:I)) <= 239 THEN PRINT \"CODE\"; I + 159",
            "86 NEXT I", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SHOWN 4A6F73823F3FF8FF3F")) << r.dump();
    for (const std::string& text : r.shownTexts())
        EXPECT_NE(text.rfind("CODE", 0), 0u) << "a sign becomes a box piece or an attribute code: " << text;
}

TEST(Functions, TerminalAnswersReachThePrograms)
{
    Console c;
    c.rule("on MENUGETOPTION_CALL reply int 4");
    c.rule("on CURWINDOW_CALL reply int 0 int 6");
    c.rule("on PLX_PROPERTY_CALL reply int 0 text BLUE");
    c.type({"10 PRINT \"MENU\"; MENU; \"WIN\"; CURWINDOW; GET$(\"G\", \"COLOR\")", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("MENU 5 WIN 6 BLUE")) << r.dump();
    EXPECT_TRUE(r.has("IN 10028 MENUGETOPTION_CALL")) << r.dump();
}

// MSGBOX's arguments left out travel as no text, for the terminal's
// defaults; one given empty travels as the empty text.
TEST(Functions, MessageBoxArgumentsLeftOutTravelAsNoText)
{
    Console c;
    c.rule("on MSGBOX_CALL reply int 1");
    c.type({"10 LET A = MSGBOX(\"Hi\")", "20 LET A = MSGBOX(\"Hi\", \"T\")", "30 LET A = MSGBOX(\"Hi\", \"T\", \"YN\")",
            "40 LET A = MSGBOX(\"Hi\", \"\", \"OK\", \"ERR\")", "RUN"});
    ConsoleRun r = c.run();
    for (const char* sent : {"MSGBOX_CALL t:Hi n n n", "MSGBOX_CALL t:Hi t:T n n", "MSGBOX_CALL t:Hi t:T t:YN n",
                             "MSGBOX_CALL t:Hi t: t:OK t:ERR"})
        EXPECT_TRUE(r.has(std::string("IN 10059 ") + sent)) << sent << "\n" << r.dump();
    EXPECT_FALSE(r.has("REFUSED")) << r.dump();
}

// An error the terminal answers to GET$ or INVOKE$ inside a LET is handled
// like any other: CONTINUE goes on after the failing line, once.
TEST(Functions, ComponentErrorsContinueAfterTheirLine)
{
    Console c;
    c.rule("on PLX_PROPERTY_CALL reply int 528 null");
    c.rule("on PLX_INVOKE_CALL reply int 520 null null");
    c.type({"10 ON ERROR GOTO 100", "20 PRINT \"ON\"&\"E\"", "30 LET X$ = GET$(\"1,1\", \"Date\")",
            "40 PRINT \"TW\"&\"O\"", "50 LET X$ = INVOKE$(\"1,1\", \"AddDays\", \"5\")", "60 PRINT \"THR\"&\"EE\"",
            "70 LET A$ = \"5\" : LET X$ = INVOKE$(\"1,1\", \"AddDays\", A$) : PRINT \"FO\"&\"UR\"",
            "80 PRINT \"FI\"&\"VE\" & GET$(\"1,1\", \"Date\")", "90 END",
            "100 PRINT \"E=\" & STR$(ERR) & \" L=\" & STR$(LINE)", "110 CONTINUE", "RUN"});
    ConsoleRun r = c.run();
    std::vector<std::string> seen;
    for (const std::string& t : r.screenTexts())
        if (t == "ONE" || t == "TWO" || t == "THREE" || t == "FOUR" || t.rfind("FIVE", 0) == 0 || t.rfind("E=", 0) == 0)
            seen.push_back(t);
    EXPECT_EQ(seen, (std::vector<std::string>{"ONE", "E=528 L=30", "TWO", "E=520 L=50", "THREE", "E=520 L=70",
                                              "FOUR", "E=528 L=80"}))
        << r.dump();
}

TEST(Functions, ChannelFunctionsOnAFile)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=f.dat,NEW,RECL=10\", INTERNAL, OUTIN, RELATIVE",
            "20 WRITE #1, USING 90: \"A\"", "30 WRITE #1, USING 90: \"B\"",
            "40 PRINT \"LREC\"; LREC(1); \"RLN\"; RLN(1); \"VER\"; VERSION(1, 3); FILE$(1)", "50 CLOSE #1:",
            "90 FORM C 10", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("LREC 2 RLN 10 VER 3")) << r.dump();
    EXPECT_TRUE(r.shows("f.dat")) << r.dump();
}

TEST(Functions, KeystrokesFromTheTerminal)
{
    Console c;
    c.rule("on KEYBOARD_CALL reply int 0x4100");
    c.type({"10 K$ = KSTAT$(2, 1)", "20 PRINT \"LEN\"; LEN(K$); ORD(K$); \"FKEY\"; FKEY", "RUN"});
    ConsoleRun r = c.run();
    // Function key 65 twice: its number and a zero byte each time.
    EXPECT_TRUE(r.shows("LEN 4  65 FKEY 65")) << r.dump();
    EXPECT_TRUE(r.has("IN 10131 THAW_ASYNC")) << r.dump();
}

// Without a count KSTAT$ only polls: the terminal is asked (without a wait)
// once it has announced a key; SLEEP polls the same way between its slices.
TEST(Functions, KeystrokePollsAskWithoutWaiting)
{
    Console c;
    c.rule("on SCREEN_CALL when 474F send KEYBOARD_MOUSE_ASYNC");
    c.rule("on KEYBOARD_CALL when i:6 reply int 0");  // the drain at start-up
    c.rule("on KEYBOARD_CALL reply int 65");
    c.type({"10 PRINT \"G\"&\"O\"", "20 K$ = KSTAT$", "30 PRINT \"K\"; LEN(K$); ORD(K$)", "40 PRINT \"G\"&\"O\"",
            "50 SLEEP 0.3", "60 PRINT \"SL\"&\"EPT\"", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("K 1  65")) << r.dump();
    EXPECT_TRUE(r.shows("SLEPT")) << r.dump();
    EXPECT_TRUE(r.has("IN 10018 KEYBOARD_CALL i:1 i:-1")) << r.dump();
}

TEST(Functions, WindowRectangleOfTheConsole)
{
    Console c;
    c.rule("on GET_WINDOW_INFO_CALL reply hex 000000000000000A0000000000000014000000000000028000000000000001E0");
    c.type({"10 DIM M(1)", "20 X = FILE(0, \"WINDOW_RECT\", M)",
            "30 PRINT \"RECT\"; X; M(1); M(2); M(3); M(4); UDIM(M)", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("RECT 0  10  20  640  480  4")) << r.dump();
    EXPECT_TRUE(r.has("IN 10057 GET_WINDOW_INFO_CALL i:0 i:1")) << r.dump();
}

TEST(Functions, ProcedureLevelAndInput)
{
    Console c;
    c.file("inner.prc", "PRINT \"L\"&\"V\"; PROCLVL; PROCIN\r\nPRINT 1\r\n");
    c.file("outer.prc", "SUBPROC inner.prc\r\nPRINT 2\r\n");
    c.type("PROC outer.prc").type("PRINT \"T\"&\"Y\"; PROCLVL; PROCIN");
    ConsoleRun r = c.run();
    // The echoed line shows the expression, never the joined text.
    EXPECT_TRUE(r.shows("LV 2  1")) << r.dump();
    EXPECT_TRUE(r.shows("TY 0  0")) << r.dump();
}

// A built-in function's name is a reserved word: a line that gives it a
// value, in any of the ways a variable is given one, is refused as it is
// typed (a value given to it went nowhere: CNT = 5 then PRINT CNT gave 0).
TEST(Functions, ABuiltInFunctionsNameTakesNoValue)
{
    const char* refused[] = {
        "10 CNT = CNT + 1", "10 LET ERR = 5", "10 LINE = 3", "10 FKEY(5) = 1", "10 X = CNT = 5",
        "10 CNT += 1", "10 CNT := 2", "10 LET PI = 3", "10 DATE$ = \"01/01/26\"", "10 LET TIME$ = \"12:00\"",
        "10 X$ = DATE$ = \"01/01/26\"", "10 LET WSID$ := \"X\"", "10 PRINT CNT = 5", "10 FOR CNT = 1 TO 5",
        "10 READ CNT", "10 INPUT ERR", "10 LINPUT DATE$", "10 RINPUT FIELDS \"1,1,N 5\": CNT",
        "CNT = 5",
    };
    Console c;
    for (const char* line : refused)
        c.type(line);
    ConsoleRun r = c.run();
    for (int i = 0; i < static_cast<int>(std::size(refused)); ++i)
        EXPECT_EQ(r.statusAtPrompt(2, i + 1), "1032") << refused[i] << r.dump();
}

// A function called with its arguments in an input list is a value the
// fields show, not a place: such lines are taken as they always were.
TEST(Functions, ACalledFunctionInAnInputListIsAValueToShow)
{
    const char* taken[] = {
        "10 RINPUT FIELDS \"1,1,DATE(mm/dd/ccyy)\": DAYS(20270102,\"CCYYMMDD\")",
        "20 RINPUT FIELDS \"1,1,C 30;2,1,C 5\": \"5\" & RPT$(\"0\", 29), RPT$(\"0\", 5)",
        "30 RINPUT #0, FIELDS \"1,1,N 5\": FKEY(5)",
    };
    Console c;
    for (const char* line : taken)
        c.type(line);
    ConsoleRun r = c.run();
    for (int i = 0; i < static_cast<int>(std::size(taken)); ++i)
        EXPECT_EQ(r.statusAtPrompt(2, i + 1), "") << taken[i] << r.dump();
}

// The functions themselves still answer, also beside variables whose names
// hold theirs, and a program kept as source with such an assignment stops
// loading there.
TEST(Functions, BuiltInNamesKeepTheirValues)
{
    Console c;
    c.file("count.zqs", "10 LET X = 1\n20 CNT = CNT + 1\n30 LET Y = 2\n");
    // Parameters given a function's value are the function's own variables.
    c.type({"10 LET COUNT = 4 : LET ERRS = 2", "20 IF CNT = 0 AND ERR = 0 THEN PRINT \"NONE\"; LINE",
            "30 LET X = CNT + COUNT + ERRS", "40 PRINT \"X=\"; X; LEN(DATE$) > 0",
            "50 PRINT \"S=\" & FNS$(STR$(5)) & FNS$(\"A\" & \"B\") & FNS$(CHR$(67)); FNN(ABS(-4)); FNN(CNT); FNN(2 * 3)",
            "60 END", "70 DEF FNS$(A$)", "80 A$ = A$ & \"!\" : A$(1:0) = \"<\"", "90 FNS$ = A$", "100 FNEND",
            "110 DEF FNN(N)", "120 N = N + 1", "125 LET N += 1", "130 FNN = N", "140 FNEND", "RUN"});
    c.type({"LOAD count SOURCE", "LIST"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("NONE")) << r.dump();
    EXPECT_TRUE(r.shows("X= 6  1")) << r.dump();
    EXPECT_TRUE(r.shows("S=<5!<AB!<C! 6  2  8")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 17), "1032") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(3, 17), "00020:00") << r.dump();
    EXPECT_TRUE(r.shows("00010 LET X = 1")) << r.dump();
}

// A program file compiled before such lines were refused still holds them:
// each fails as it runs (1032, which ON ERROR sees) instead of running
// without effect. The file holds
//   10 ON ERROR GOTO 100
//   20 CNT = CNT + 1
//   30 DATE$ = "01/01/26"
//   40 CNT += 2
//   50 X = CNT = 5
//   60 TIME$ = TIME$ & "X"
//   70 PRINT "CNT"; CNT; X
//   80 END
//   100 PRINT "E"; ERR; LINE
//   110 CONTINUE
TEST(Functions, AnOlderProgramsAssignmentToABuiltInFailsAsItRuns)
{
    std::ifstream in(std::string(ZQ_TEST_DATA_DIR) + "/oldcnt.zq", std::ios::binary);
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(program.empty());
    Console c;
    c.file("oldcnt.zq", program);
    c.type({"LOAD OLDCNT", "RUN"});
    ConsoleRun r = c.run();
    std::vector<std::string> seen;
    for (const std::string& t : r.shownTexts())
        if (t.rfind("E ", 0) == 0 || t.rfind("CNT", 0) == 0)
            seen.push_back(t.substr(0, t.find_last_not_of(' ') + 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"E 1032  20", "E 1032  30", "E 1032  40", "E 1032  50", "E 1032  60",
                                              "CNT 0  0"}))
        << r.dump();
}

} // namespace
