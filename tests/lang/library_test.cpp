// Library programs through the real interpreter: LIBRARY links functions of
// the running program to DEF LIBRARY functions saved in other program
// files, which are loaded on the first call, released when asked, and may
// run with channels of their own (NOFILES).
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2, FIELD_LINE = 3, FIELD_PROGRAM = 4;

// Types a library's lines and saves them under name, leaving an empty
// program for what follows.
void saveLibrary(Console& c, const std::string& name, std::initializer_list<std::string> lines)
{
    c.type(lines).type("SAVE " + name).type("CLEAR");
}

// The prompt at which the last typed line (RUN) finished.
int lastPrompt(const ConsoleRun& r) { return r.prompts() - 1; }

TEST(Library, CallReturnsTheValueComputedByTheOtherProgram)
{
    Console c;
    saveLibrary(c, "MATHLIB",
                {"10 DEF LIBRARY FNTWICE(X) = X * 2", "20 DEF LIBRARY FNJOIN$(A$, B$)", "30 FNJOIN$ = A$ & \"+\" & B$",
                 "40 FNEND"});
    c.type({"10 LIBRARY \"MATHLIB\": FNTWICE, FNJOIN$", "20 PRINT \"R=\"; FNTWICE(21)",
            "30 PRINT FNJOIN$(\"AB\", \"CD\")", "40 PRINT \"T=\"; FNTWICE(FNTWICE(5))"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("R= 42")) << r.dump();
    EXPECT_TRUE(r.shows("AB+CD")) << r.dump();
    EXPECT_TRUE(r.shows("T= 20")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
}

// Which functions a program can take from a library, and the errors of
// the ones it cannot.
TEST(Library, OnlyDefLibraryFunctionsAreTaken)
{
    struct Case {
        std::string call;
        std::string error;
    } cases[] = {
        {"FNOPEN(1)", ""},
        {"FNHIDDEN(1)", "2272"},  // a plain DEF stays private to its program
        {"FNMISSING(1)", "2272"}, // defined nowhere
    };
    for (const Case& k : cases) {
        Console c;
        saveLibrary(c, "PARTLIB", {"10 DEF LIBRARY FNOPEN(X) = X + 1", "20 DEF FNHIDDEN(X) = X + 2"});
        const std::string fn = k.call.substr(0, k.call.find('('));
        c.type({"10 LIBRARY \"PARTLIB\": " + fn, "20 PRINT \"V=\"; " + k.call}).type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), k.error) << k.call << "\n" << r.dump();
        if (k.error.empty()) {
            EXPECT_TRUE(r.shows("V= 2")) << r.dump();
        } else {
            EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, lastPrompt(r)), "00020:01") << k.call << "\n" << r.dump();
        }
    }
}

TEST(Library, WithoutANameTheFirstProgramDefiningTheFunctionIsUsed)
{
    Console c;
    saveLibrary(c, "RESLIB", {"10 DEF LIBRARY FNSQ(X) = X * X"});
    // A resident library is loaded beside the program; LIBRARY without a
    // name finds the function in it.
    c.type("LOAD RESLIB RESIDENT")
        .type({"10 LIBRARY : FNSQ", "20 PRINT \"SQ=\"; FNSQ(7)"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SQ= 49")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
}

// An error inside a library function stops the run at the library's line.
TEST(Library, ErrorInsideALibraryStopsAtTheLibrarysLine)
{
    Console c;
    saveLibrary(c, "BADLIB", {"10 DEF LIBRARY FNDIV(X)", "20 LET Y = 5", "30 FNDIV = Y / X", "40 FNEND"});
    c.type({"10 LIBRARY \"BADLIB\": FNDIV", "20 PRINT \"Q=\"; FNDIV(5)", "30 PRINT FNDIV(0)", "40 PRINT \"NOT\"&\"REACHED\""})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("Q= 1")) << r.dump();
    // The program named on the status line is the library.
    EXPECT_NE(r.statusAtPrompt(FIELD_PROGRAM, lastPrompt(r)).find("badlib"), std::string::npos) << r.dump();
    EXPECT_FALSE(r.shows("NOTREACHED")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, lastPrompt(r)), "00030:01") << r.dump();
}

// A RELEASE library goes when the call returns: its variables start over
// at the next call; a plain one keeps them for the whole run.
TEST(Library, ReleaseLibraryIsLoadedAgainForEachCall)
{
    struct Case {
        std::string words;
        std::string shown;
    } cases[] = {
        {"RELEASE, ", "N= 1  1"},
        {"", "N= 1  2"},
    };
    for (const Case& k : cases) {
        Console c;
        saveLibrary(c, "COUNTLIB", {"10 DEF LIBRARY FNCOUNT", "20 LET N = N + 1", "30 FNCOUNT = N", "40 FNEND"});
        c.type({"10 LIBRARY " + k.words + "\"COUNTLIB\": FNCOUNT", "20 A = FNCOUNT", "30 B = FNCOUNT",
                "40 PRINT \"N=\"; A; B"})
            .type("RUN");
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows(k.shown)) << k.words << "\n" << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
    }
}

// LIBRARY naming the running program itself: functions come from the main
// program, and asking to release it is refused. The name is matched as
// loaded programs are: without its program extension, case as written
// after the drive's name rules.
TEST(Library, NamingTheCallerItself)
{
    struct Case {
        std::string statement;
        std::string error;
    } cases[] = {
        {"LIBRARY RELEASE, \"SELFPROG\": FNOWN", "2278"},
        {"LIBRARY RELEASE, \"selfprog.zq\": FNOWN", "2278"},
        {"LIBRARY RELEASE, \"SELFPROG.QVO\": FNOWN", "2278"},
        {"LIBRARY \"SELFPROG\": FNOWN", ""},
    };
    for (const Case& k : cases) {
        Console c;
        c.type({"10 " + k.statement, "20 PRINT \"O=\"; FNOWN(4)", "30 DEF LIBRARY FNOWN(X) = X * 3"})
            .type("SAVE SELFPROG")
            .type("LOAD SELFPROG")
            .type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), k.error) << k.statement << "\n" << r.dump();
        if (k.error.empty())
            EXPECT_TRUE(r.shows("O= 12")) << r.dump();
        else
            EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, lastPrompt(r)), "00010:01") << r.dump();
    }
}

// A NOFILES library opens its own channel 1 while the caller's stays open,
// on a console of its own; the caller's console is shown again after the
// call.
TEST(Library, NofilesLibraryHasChannelsOfItsOwn)
{
    Console c;
    saveLibrary(c, "FILELIB",
                {"10 DEF LIBRARY FNLOG(T$)", "20 OPEN #1: \"NAME=lib.txt,REPLACE,RECL=40\", DISPLAY, OUTPUT",
                 "30 PRINT #1: \"FROM \" & T$", "40 CLOSE #1", "50 FNLOG = 1", "60 FNEND"});
    c.type({"10 OPEN #1: \"NAME=main.txt,REPLACE,RECL=40\", DISPLAY, OUTPUT", "20 LIBRARY NOFILES, \"FILELIB\": FNLOG",
            "30 PRINT #1: \"BEFORE\"", "40 X = FNLOG(\"LIB\")", "50 PRINT #1: \"AFTER\"", "60 CLOSE #1"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
    EXPECT_NE(c.read("lib.txt").find("FROM LIB"), std::string::npos) << r.dump();
    const std::string main = c.read("main.txt");
    EXPECT_NE(main.find("BEFORE"), std::string::npos) << main;
    EXPECT_NE(main.find("AFTER"), std::string::npos) << main;
    // The library's console was announced, made current, and the caller's
    // console came back.
    auto chains = r.lines("IN 10115 SCREEN_CHAIN_ASYNC");
    ASSERT_EQ(chains.size(), 2u) << r.dump();
    auto switches = r.lines("IN 10120 SCREEN_SWITCH_ASYNC");
    ASSERT_GE(switches.size(), 1u) << r.dump();
    EXPECT_EQ(switches.back(), "IN 10120 SCREEN_SWITCH_ASYNC " + chains.front().substr(chains.front().rfind(' ') + 1))
        << r.dump();
}

TEST(Library, WithoutNofilesTheLibrarySharesTheCallersChannels)
{
    Console c;
    saveLibrary(c, "FILELIB", {"10 DEF LIBRARY FNLOG(T$)", "20 OPEN #1: \"NAME=lib.txt,REPLACE,RECL=40\", DISPLAY, OUTPUT",
                               "30 FNLOG = 1", "40 FNEND"});
    c.type({"10 OPEN #1: \"NAME=main.txt,REPLACE,RECL=40\", DISPLAY, OUTPUT", "20 LIBRARY \"FILELIB\": FNLOG",
            "30 X = FNLOG(\"LIB\")"})
        .type("RUN");
    ConsoleRun r = c.run();
    // Channel 1 is the caller's, open already.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "610") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, lastPrompt(r)), "00020:01") << r.dump();
}

// The end of the run removes the library with its own channels: what it
// left open is written out and its console is dropped.
TEST(Library, EndClosesTheChannelsOfANofilesLibrary)
{
    Console c;
    saveLibrary(c, "KEEPLIB", {"10 DEF LIBRARY FNOPEN", "20 OPEN #1: \"NAME=left.txt,REPLACE,RECL=40\", DISPLAY, OUTPUT",
                               "30 PRINT #1: \"LEFT\" & \"OPEN\"", "40 FNOPEN = 1", "50 FNEND"});
    c.type({"10 LIBRARY NOFILES, \"KEEPLIB\": FNOPEN", "20 X = FNOPEN", "30 END"}).type("RUN");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
    EXPECT_NE(c.read("left.txt").find("LEFTOPEN"), std::string::npos) << r.dump();
    auto chains = r.lines("IN 10115 SCREEN_CHAIN_ASYNC");
    ASSERT_EQ(chains.size(), 2u) << r.dump();
    const std::string libraryChain = chains.back().substr(chains.back().rfind(' ') + 1);
    EXPECT_EQ(r.lines("IN 10122 SCREEN_CLEAR_ASYNC " + libraryChain).size(), 1u) << r.dump();
}

// CHAIN hands variables, arrays and values calculated into named variables
// to the next program, which prints them.
TEST(Library, ChainPassesVariablesAndCalculatedValues)
{
    Console c;
    c.type({"10 PRINT \"GOT\"; X; Y; N$; A(2)", "20 DIM A(3)"}).type("SAVE NEXTPROG").type("CLEAR");
    c.type({"10 DIM A(3)", "20 X = 5", "30 N$ = \"AB\"", "40 A(2) = 7",
            "50 CHAIN \"NEXTPROG\", X, Y = X * 3 + 1, N$, MAT A"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GOT 5  16 AB 7")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
}

} // namespace

namespace {

// Settings of a library in use cannot change, nor can the program of a
// function that is running; a name too long for a program is refused.
TEST(Library, StatementErrors)
{
    struct Case {
        std::vector<std::string> lines;
        std::string error;
        std::string line;
    } cases[] = {
        {{"10 LIBRARY \"PAIRLIB\": FNA", "20 LIBRARY NOFILES, \"PAIRLIB\": FNB"}, "2292", "00020:01"},
        {{"10 LIBRARY \"PAIRLIB\": FNA", "20 LIBRARY RELEASE, \"PAIRLIB\": FNB"}, "2278", "00020:01"},
        // Nothing links to it yet: the settings may change.
        {{"10 LIBRARY \"PAIRLIB\"", "20 LIBRARY NOFILES, \"PAIRLIB\": FNA, FNB", "30 PRINT \"S=\"; FNA(1) + FNB(1)"},
         "",
         ""},
        {{"10 X = FNSELF(1)", "20 DEF FNSELF(V)", "30 LIBRARY \"PAIRLIB\": FNSELF", "40 FNSELF = V", "50 FNEND"},
         "2274",
         "00030:01"},
        {{"10 LIBRARY RPT$(\"A\", 600): FNA", "20 X = FNA(1)"}, "4129", "00010:01"},
    };
    for (const Case& k : cases) {
        Console c;
        c.type({"10 DEF LIBRARY FNA(X) = X + 10", "20 DEF LIBRARY FNB(X) = X + 20", "30 DEF LIBRARY FNSELF(X) = 0"})
            .type("SAVE PAIRLIB")
            .type("CLEAR");
        for (const std::string& l : k.lines)
            c.type(l);
        c.type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), k.error) << k.lines[0] << "\n" << r.dump();
        if (!k.line.empty())
            EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, lastPrompt(r)), k.line) << r.dump();
        else
            EXPECT_TRUE(r.shows("S= 32")) << r.dump();
    }
}

} // namespace

namespace {

// A library loaded RESIDENT stays through the end of a run; its variables
// start over for the next run.
TEST(Library, ResidentLibraryStaysAndStartsEachRunAfresh)
{
    Console c;
    saveLibrary(c, "KEEPCNT", {"10 DEF LIBRARY FNCOUNT", "20 LET N = N + 1", "30 FNCOUNT = N", "40 FNEND"});
    c.type("LOAD KEEPCNT RESIDENT")
        .type({"10 LIBRARY \"KEEPCNT\": FNCOUNT", "20 A = FNCOUNT", "30 PRINT \"RUN\"; A; FNCOUNT"})
        .type("RUN")
        .type("RUN");
    ConsoleRun r = c.run();
    std::vector<std::string> runs;
    for (const std::string& text : r.screenTexts())
        if (text.rfind("RUN ", 0) == 0)
            runs.push_back(text);
    ASSERT_EQ(runs.size(), 2u) << r.dump();
    EXPECT_EQ(runs[0], runs[1]) << r.dump();
    EXPECT_NE(runs[0].find("1  2"), std::string::npos) << runs[0];
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << r.dump();
}

} // namespace

namespace {

// A DEF LIBRARY function is found wherever it lies in its program, also
// after multi-line functions (whose FNEND lines belong to no definition),
// by every way a call reaches it.
TEST(Library, FunctionsAfterMultiLineFunctionsAreFound)
{
    struct Case {
        std::string what;
        std::vector<std::string> library;
        std::vector<std::string> caller;
        std::string shown;
    } cases[] = {
        {"after a private multi-line function",
         {"10 DEF FNA(X)", "20 FNA = X", "30 FNEND", "40 DEF LIBRARY FNB(X) = X * 2"},
         {"10 LIBRARY \"LIB1\": FNB", "20 PRINT \"V=\"; FNB(4)"},
         "V= 8"},
        {"a multi-line one after another",
         {"10 DEF LIBRARY FNA(X)", "20 FNA = X + 1", "30 FNEND", "40 DEF LIBRARY FNB(X)", "50 FNB = X * 3",
          "60 FNEND"},
         {"10 LIBRARY \"LIB1\": FNA, FNB", "20 PRINT \"V=\"; FNA(1); FNB(4)"},
         "V= 2  12"},
        {"after an FNEND that follows another statement",
         {"10 DEF FNA(X)", "20 FNA = X", "30 LET Y = 1 : FNEND", "40 DEF LIBRARY FNB(X) = X * 2"},
         {"10 LIBRARY \"LIB1\": FNB", "20 PRINT \"V=\"; FNB(4)"},
         "V= 8"},
        {"loaded again for each call (RELEASE)",
         {"10 DEF FNA(X)", "20 FNA = X", "30 FNEND", "40 DEF LIBRARY FNB(X) = X * 2"},
         {"10 LIBRARY RELEASE, \"LIB1\": FNB", "20 PRINT \"V=\"; FNB(4); FNB(5)"},
         "V= 8  10"},
        {"found among the loaded programs (no name)",
         {"10 DEF FNA(X)", "20 FNA = X", "30 FNEND", "40 DEF LIBRARY FNB(X) = X * 2"},
         {"LOAD LIB1 RESIDENT", "10 LIBRARY : FNB", "20 PRINT \"V=\"; FNB(4)"},
         "V= 8"},
    };
    for (const Case& k : cases) {
        Console c;
        c.type(k.library).type("SAVE LIB1").type("CLEAR").type(k.caller).type("RUN");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << k.what << "\n" << r.dump();
        EXPECT_TRUE(r.shows(k.shown)) << k.what << "\n" << r.dump();
    }
}

// The program check before a run knows the functions LIBRARY statements
// name (they are linked when the statement runs); a function that neither
// the program defines nor a LIBRARY statement names stops the program
// before it starts, as it does in a program without LIBRARY.
TEST(Library, CheckRefusesFunctionsNamedNowhere)
{
    struct Case {
        std::vector<std::string> lines;
        std::string call;
        std::string error;
    } cases[] = {
        {{"10 LIBRARY \"LIB1\": FNB"}, "FNZ(1)", "302"},
        {{"10 LIBRARY \"LIB1\": FNB"}, "FNB(1)", ""},
        {{"10 LIBRARY \"LIB1\": FNB, FNZ"}, "FNZ(1)", ""},
        {{"10 LIBRARY \"LIB1\""}, "FNB(1)", "302"}, // a name alone links nothing
        {{"10 LIBRARY : FNB"}, "FNZ(1)", "302"},
        {{"5 N$ = \"LIB1\"", "10 LIBRARY N$: FNB"}, "FNB(1)", ""}, // the name from a variable
        {{"5 N$ = \"LIB1\"", "10 LIBRARY N$: FNB"}, "FNZ(1)", "302"},
        {{"10 LIBRARY RELEASE, NOFILES, \"LIB1\": FNB"}, "FNZ(1)", "302"},
        {{"10 N$ = \"LIB1\""}, "FNZ(1)", "302"}, // no LIBRARY at all
    };
    for (const Case& k : cases) {
        Console c;
        c.type({"10 DEF LIBRARY FNB(X) = X * 2", "SAVE LIB1", "CLEAR"});
        c.type(k.lines).type({"20 PRINT \"STAR\"&\"TED\"", "30 IF 0 THEN PRINT " + k.call, "RUN"});
        ConsoleRun r = c.run();
        const std::string what = k.lines.back() + " / " + k.call;
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), k.error) << what << "\n" << r.dump();
        EXPECT_EQ(r.shows("STARTED"), k.error.empty()) << what << "\n" << r.dump();
    }
}

} // namespace
