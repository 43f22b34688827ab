// BREAK and DISPLAY from the console through zqserver: break positions on
// lines and clauses, watched variables that stop or report, and the
// requests the commands refuse.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0;
constexpr int FIELD_ERROR = 2;

int position(const ConsoleRun& r, const std::string& text)
{
    auto texts = r.screenTexts();
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST(BreakDisplay, BreakAtAClauseThenGo)
{
    Console c;
    c.type({"10 X = 1", "20 PRINT \"A\"&\"1\" : PRINT \"B\"&\"1\"", "30 PRINT \"C\"&\"1\""})
        .type("BREAK 20:2")
        .type("RUN")
        .type("PRINT \"M\"&\"ID\"")
        .type("GO")
        .type("PRINT \"E\"&\"ND\"");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "STEP") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 7), "READY") << r.dump();
    const int a = position(r, "A1"), mid = position(r, "MID"), b = position(r, "B1"), cc = position(r, "C1");
    ASSERT_GE(a, 0) << r.dump();
    ASSERT_GE(mid, 0) << r.dump();
    EXPECT_LT(a, mid) << r.dump(); // the first clause ran before the stop
    EXPECT_LT(mid, b) << r.dump();
    EXPECT_LT(b, cc) << r.dump();
}

TEST(BreakDisplay, WatchedVariablesStopAndReport)
{
    // BREAK on a variable stops after each clause that changed it.
    {
        Console c;
        c.type({"10 X = 1", "20 X = 5", "30 PRINT \"A\"&\"FTER\""}).type("BREAK X").type("RUN").type("GO").type("GO");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "STEP") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 6), "STEP") << r.dump();
        const int one = position(r, "line 00020:01, X, value = 1"), five = position(r, "line 00030:01, X, value = 5"),
                  after = position(r, "AFTER");
        ASSERT_GE(one, 0) << r.dump();
        EXPECT_LT(one, five) << r.dump();
        EXPECT_LT(five, after) << r.dump();
    }
    // DISPLAY of an array reports each changed element and does not stop.
    {
        Console c;
        c.type({"10 DIM A(3)", "20 A(1) = 7 : A(3) = 9", "30 PRINT \"D\"&\"ONE\""}).type("DISPLAY A").type("RUN");
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("A at (1), value = 7")) << r.dump();
        EXPECT_TRUE(r.shows("A at (3), value = 9")) << r.dump();
        EXPECT_TRUE(r.shows("DONE")) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "READY") << r.dump();
    }
}

TEST(BreakDisplay, RequestsTheCommandsRefuse)
{
    const struct {
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {{"10 X = 1", "BREAK 10", "BREAK 10 OFF", "BREAK 10 OFF"}, "1070"}, // nothing left to remove
        {{"10 X = 1", "BREAK NOSUCH"}, "1070"},
        {{"10 X = 1", "DISPLAY X PRINT >f.txt"}, "1006"},
        {{"10 X = 1", "BREAK X PRINT"}, "1006"},
        {{"10 X = 1", "BREAK ALL"}, "1006"},      // ALL only with OFF
        {{"10 X = 1", "DISPLAY BEGIN"}, "1006"},
        {{"10 X = 1", "BREAK 10 X"}, "1006"},     // two references
        {{"10 X = 1", "BREAK"}, "1006"},
    };
    for (const auto& k : cases) {
        Console c;
        for (const std::string& line : k.lines)
            c.type(line);
        c.type("PRINT 1");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, static_cast<int>(k.lines.size())), k.error) << k.lines.back() << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, static_cast<int>(k.lines.size()) - 1), "") << k.lines.back() << r.dump();
    }
}

// A watch alone looks at the watched variables only around the lines that
// may change them; a break position (here one never reached) makes every
// line and clause looked at. Both must give the same reports and stops.
TEST(BreakDisplay, WatchesAloneReportAsChecksAtEveryClauseDo)
{
    const struct {
        const char* what;
        std::vector<std::string> program;
        std::vector<std::string> watches;
        int gos;
        const char* report; // one report the runs must show
    } cases[] = {
        {"clauses of one line",
         {"10 X = 1 : Y = 2 : X = 3", "20 PRINT \"A\"&\"1\"", "30 X = X + 1 : PRINT \"B\"&\"1\"", "40 Y = 9"},
         {"DISPLAY X"}, 0, "line 00010:02, X, value = 1"},
        {"a loop around an untouched line",
         {"10 FOR I = 1 TO 3", "20 S = S + I", "30 T = T + 1", "40 NEXT I", "50 PRINT S"}, {"DISPLAY S"}, 0,
         "line 00030:01, S, value = 6"},
        {"a subroutine returning into its line",
         {"10 GOSUB 100 : PRINT \"BA\"&\"CK\"", "20 Y = 1", "30 STOP", "100 X = 5", "110 RETURN"}, {"BREAK X"}, 3,
         "line 00110:01, X, value = 5"},
        {"a single-line function naming a global",
         {"10 DEF FNA(A) = A * 2 + K", "20 K = 1", "30 X = FNA(3)", "40 PRINT X"}, {"DISPLAY X", "DISPLAY K"}, 0,
         "line 00040:01, X, value = 7"},
        {"a function body changing a global",
         {"10 DEF FNG(A)", "20 G = G + A", "30 FNG = G", "40 FNEND", "50 Z = FNG(2) + FNG(3)", "60 PRINT Z"},
         {"BREAK G"}, 3, "line 00030:01, G, value = 5"},
        // The parameter stands for X while the call runs: the line naming it
        // changes X.
        {"a parameter by reference",
         {"10 DEF FNS(&P)", "20 P = P + 5", "30 FNS = 0", "40 FNEND", "50 Z = FNS(X)", "60 Q = 1", "70 PRINT X"},
         {"DISPLAY X"}, 0, "line 00030:01, X, value = 5"},
        // While the call runs P is X: a line naming only X changes it.
        {"a watched parameter",
         {"10 DEF FNS(&P)", "20 X = X + 5", "30 Y = 2", "40 FNS = 0", "50 FNEND", "60 X = 3", "70 Z = FNS(X)",
          "80 X = X + 1"},
         {"DISPLAY P"}, 0, "line 00030:01, P, value = 8"},
        {"array elements",
         {"10 DIM A(3), B(3)", "20 FOR I = 1 TO 3", "30 A(I) = I * I", "40 NEXT I", "50 B(2) = 4", "60 MAT A = B",
          "70 PRINT A(1)"},
         {"BREAK A(2)", "DISPLAY A"}, 4, "A at (3), value = 9"},
        {"an error handler",
         {"10 ON ERROR GOTO 100", "20 X = 1 / Z", "30 PRINT \"NO\"", "40 END", "100 X = 2", "110 Y = 3",
          "120 PRINT \"HANDLED\""},
         {"DISPLAY X"}, 0, "line 00110:01, X, value = 2"},
        {"blocks in a loop",
         {"10 DO WHILE I < 3", "20 I = I + 1", "30 IF I = 2 THEN", "40 X = I", "50 ELSE", "60 Y = I", "70 END IF",
          "80 LOOP", "90 PRINT \"D\"&\"ONE\""},
         {"BREAK X"}, 2, "line 00050:01, X, value = 2"},
        // The library's line changes X through its parameter; the check is
        // due on coming back.
        {"a library function",
         {"10 DEF LIBRARY FNSET(&V)", "20 V = 42", "30 FNSET = 0", "40 FNEND", "SAVE WLIB", "CLEAR",
          "10 LIBRARY \"WLIB\": FNSET", "20 Z = FNSET(X) + 1", "30 Y = 1", "40 PRINT X"},
         {"DISPLAY X"}, 0, "line 00030:01, X, value = 42"},
        {"statements on the console",
         {"10 X = 1", "20 EXECUTE \"LET X = 7\"", "30 Y = 2", "40 PRINT X"}, {"DISPLAY X"}, 0,
         "X, value = 7"},
        {"the last line",
         {"10 X = 1", "20 Y = 1", "30 X = 5"}, {"BREAK X"}, 3, "line 00030:01, X, value = 5"},
    };
    for (const auto& k : cases) {
        ConsoleRun runs[2];
        for (int forced = 0; forced < 2; ++forced) {
            Console c;
            c.type(k.program).type(k.watches);
            // Typed alike, so that both sessions have their prompts in step.
            c.type("BREAK 10:9").type(forced ? "BREAK 10:8" : "BREAK 10:9 OFF").type("RUN");
            for (int i = 0; i < k.gos; ++i)
                c.type("GO");
            runs[forced] = c.run();
        }
        const ConsoleRun& watch = runs[0];
        const ConsoleRun& every = runs[1];
        EXPECT_TRUE(every.shows(k.report)) << k.what << every.dump();
        auto shown = [](const ConsoleRun& r) {
            std::vector<std::string> texts;
            for (const std::string& text : r.screenTexts())
                if (text.find("BREAK 10:") == std::string::npos)
                    texts.push_back(text);
            return texts;
        };
        EXPECT_EQ(shown(watch), shown(every)) << k.what << watch.dump() << every.dump();
        ASSERT_EQ(watch.prompts(), every.prompts()) << k.what;
        for (int p = 0; p < watch.prompts(); ++p)
            for (int field : {FIELD_STATUS, FIELD_ERROR, 3})
                EXPECT_EQ(watch.statusAtPrompt(field, p), every.statusAtPrompt(field, p))
                    << k.what << " prompt " << p << " field " << field;
    }
}

// A change made by the program's last clause is reported; a BREAK variable
// stops there and GO ends the run, without stopping at a break position of
// that clause again.
TEST(BreakDisplay, ChangesByTheLastClause)
{
    {
        Console c;
        c.type({"10 X = 1", "20 Y = 2 : X = 5"}).type("BREAK 20:2").type("BREAK X").type("RUN");
        c.type("GO").type("GO").type("GO").type("PRINT \"E\"&\"ND\"");
        ConsoleRun r = c.run();
        const int run = 4;
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, run + 1), "STEP") << r.dump(); // X changed by line 10
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, run + 2), "STEP") << r.dump(); // the break at 20:2
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, run + 3), "STEP") << r.dump(); // X changed by the last clause
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, run + 4), "READY") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, run + 4), "") << r.dump();
        EXPECT_TRUE(r.shows("line 00020:01, X, value = 1")) << r.dump();
        EXPECT_TRUE(r.shows("line 00020:02, X, value = 5")) << r.dump();
        EXPECT_TRUE(r.shows("END")) << r.dump();
    }
    // GO with a line after such a stop goes on there instead of ending.
    {
        Console c;
        c.type({"10 PRINT \"R\"&\"AN\"", "20 X = X + 1"}).type("BREAK X").type("RUN").type("GO 10").type("GO");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 4), "STEP") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 5), "STEP") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 6), "READY") << r.dump();
        EXPECT_TRUE(r.shows("line 00020:01, X, value = 2")) << r.dump();
        auto texts = r.screenTexts();
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                [](const std::string& t) { return t.find("RAN") != std::string::npos; }),
                  2)
            << r.dump();
    }
    // DISPLAY reports and the run ends; END and STOP end runs the same way.
    const struct {
        std::vector<std::string> program;
        const char* watch;
        const char* report;
    } ends[] = {
        {{"10 X = 1", "20 X = 5"}, "DISPLAY X", "line 00020:01, X, value = 5"},
        {{"10 X = 1", "20 END X := 4"}, "DISPLAY X", "line 00020:01, X, value = 4"},
        {{"10 X = 1", "20 STOP X := 4"}, "DISPLAY X", "line 00020:01, X, value = 4"},
        // The loop's jump lands after its NEXT at the end of the last line.
        {{"10 Y = 0", "20 FOR I = 1 TO 0", "30 Y = 1 : NEXT I"}, "DISPLAY I", "line 00020:01, I, value = 1"},
    };
    for (const auto& k : ends) {
        Console c;
        c.type(k.program).type(k.watch).type("RUN").type("PRINT \"E\"&\"ND\"");
        ConsoleRun r = c.run();
        const int run = static_cast<int>(k.program.size()) + 1;
        EXPECT_TRUE(r.shows(k.report)) << k.program.back() << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, run + 1), "READY") << k.program.back() << r.dump();
    }
}

// Requests on other programs: "-P" names them by part of their name, and a
// program loaded later gets what was asked for it before.
TEST(BreakDisplay, RequestsOnOtherProgramsAndLaterLoads)
{
    {
        Console c;
        c.type({"10 DEF LIBRARY FNSQ(X)", "20 Y = X * X", "30 FNSQ = Y", "40 FNEND"}).type("SAVE WLIB").type("CLEAR");
        c.type("DISPLAY Y -P wlib") // not loaded yet: remembered
            .type({"10 LIBRARY \"WLIB\": FNSQ", "20 PRINT \"S\"&\"Q\"; FNSQ(7)"})
            .type("RUN")
            .type("STATUS BREAKPOINTS");
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("value = 49")) << r.dump();
        EXPECT_TRUE(r.shows("DISPLAY -p wlib Y")) << r.dump();
        EXPECT_TRUE(r.shows("SQ 49")) << r.dump();
    }
    {
        Console c;
        c.type({"10 DEF LIBRARY FNSQ(X)", "20 Y = X * X", "30 FNSQ = Y", "40 FNEND"}).type("SAVE RESLIB").type("CLEAR");
        c.type("LOAD RESLIB RESIDENT")
            .type({"100 LIBRARY : FNSQ", "200 PRINT FNSQ(3)"})
            .type("BREAK 20 -P RESLIB") // the library's line 20
            .type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(0, r.prompts() - 1), "STEP") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(3, r.prompts() - 1), "00020:01") << r.dump();
    }
    const struct {
        const char* line;
    } refused[] = {{"BREAK 10 -P"}, {"BREAK 10 -P A -P B"}};
    for (const auto& k : refused) {
        Console c;
        c.type({"10 X = 1"}).type(k.line);
        ConsoleRun r = c.run();
        const auto shown = r.statusHistory(2);
        EXPECT_NE(std::find(shown.begin(), shown.end(), "1006"), shown.end()) << k.line << r.dump();
    }
}

} // namespace
