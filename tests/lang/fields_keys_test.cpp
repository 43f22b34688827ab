// Function keys that end field input: a key the program traps with ON FKEY
// goes to its handler at the field statement, through the real zqserver and
// the scripted terminal's field model.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

int fieldRequests(const ConsoleRun& r) { return static_cast<int>(r.lines("IN 10019 FIELDS_CALL i:0 i:2").size()); }

// The first request ends with F5, a repeated one with Enter.
void endFirstWithF5(Console& c)
{
    c.rule("on FIELDS_CALL once fields \"typed=Smith\" fkey=5");
    c.rule("on FIELDS_CALL fields \"typed=Jones\" fkey=0");
}

TEST(FieldKeys, TrappedKeyGoesToItsHandler)
{
    struct Case {
        const char* name;
        std::vector<std::string> program;
        std::vector<std::string> shown; // in this order
        const char* notShown;
        int requests;
    } cases[] = {
        // GOTO: the handler runs with the value typed so far and FKEY set.
        {"goto",
         {"10 ON FKEY 5 GOTO 100", "20 INPUT FIELDS \"5,10,C 8\": N$", "30 PRINT \"AFTER \"; RTRM$(N$)", "40 STOP",
          "100 PRINT \"TRAP \"; FKEY; RTRM$(N$)"},
         {"TRAP  5 Smith"},
         "AFTER",
         1},
        // GOSUB: RETURN comes back to the field statement, which asks again.
        {"gosub",
         {"10 ON FKEY 5 GOSUB 100", "20 INPUT FIELDS \"5,10,C 8\": N$", "30 PRINT \"AFTER \"; RTRM$(N$); FKEY", "40 STOP",
          "100 PRINT \"HELP \"; RTRM$(N$)", "110 RETURN"},
         {"HELP Smith", "AFTER Jones 0"},
         "AFTER Smith",
         2},
        // IGNORE: the field statement simply runs again.
        {"ignore",
         {"10 ON FKEY 5 IGNORE", "20 INPUT FIELDS \"5,10,C 8\": N$", "30 PRINT \"AFTER \"; RTRM$(N$); FKEY", "40 STOP"},
         {"AFTER Jones 0"},
         "AFTER Smith",
         2},
        // A key without a handler ends the statement as usual.
        {"other key",
         {"10 ON FKEY 6 GOTO 100", "20 INPUT FIELDS \"5,10,C 8\": N$", "30 PRINT \"AFTER \"; RTRM$(N$); FKEY", "40 STOP",
          "100 PRINT \"TRAP\""},
         {"AFTER Smith 5"},
         "TRAP",
         1},
        // SYSTEM: the key stops the program with 10001 at the statement.
        {"system",
         {"10 ON FKEY 5 SYSTEM", "20 INPUT FIELDS \"5,10,C 8\": N$", "30 PRINT \"AFTER\""},
         {"STOPPED 10001  20"},
         "AFTER",
         1},
        // The statement's own error clause does not see the key.
        {"error clause",
         {"10 ON FKEY 5 GOTO 100", "20 INPUT FIELDS \"5,10,C 8\": N$ ERROR 200", "30 STOP",
          "100 PRINT \"TRAP \"; ERR", "110 STOP", "200 PRINT \"CLAUSE\""},
         {"TRAP  0"},
         "CLAUSE",
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c;
        endFirstWithF5(c);
        for (const std::string& line : k.program)
            c.type(line);
        c.type("RUN");
        c.type("PRINT \"STOPPED\"; ERR; LINE");
        ConsoleRun r = c.run();
        std::size_t at = 0;
        const std::vector<std::string> texts = r.screenTexts();
        for (const std::string& want : k.shown) {
            while (at < texts.size() && texts[at].find(want) == std::string::npos)
                ++at;
            EXPECT_LT(at, texts.size()) << "missing " << want << "\n" << r.dump();
        }
        EXPECT_FALSE(r.shows(k.notShown)) << r.dump();
        EXPECT_EQ(fieldRequests(r), k.requests) << r.dump();
        // The field input read the key already: taking it again would throw
        // away whatever the user typed after it.
        EXPECT_FALSE(r.has("IN 10018 KEYBOARD_CALL i:11")) << r.dump();
    }
}

// PRINT FIELDS reads no key, so a trapped key never comes from it; a key
// that SELECT ends with is trapped as well.
TEST(FieldKeys, OnlyInputIsTrapped)
{
    Console c;
    c.rule("on FIELDS_CALL when i:1 fields fkey=5");
    c.rule("on FIELDS_CALL when i:2 fields curfld=2 fkey=5");
    c.type({"10 ON FKEY 5 GOTO 100", "20 PRINT FIELDS \"5,10,C 8\": \"Shown\"", "30 PRINT \"SHOWN\"",
            "40 DIM L$(2)*6", "50 L$(1) = \"One\" : L$(2) = \"Two\"",
            "60 INPUT SELECT \"6,10,C 6;7,10,C 6\": MAT L$", "70 PRINT \"NOT TRAPPED\"", "80 STOP",
            "100 PRINT \"TRAP \"; CURFLD", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SHOWN")) << r.dump();
    EXPECT_TRUE(r.shows("TRAP  2")) << r.dump();
    EXPECT_FALSE(r.shows("NOT TRAPPED")) << r.dump();
}

// SYSTEM inside a program does nothing at run time: the lines after it run,
// an ON ERROR handler among them with ERR 0, as any line would.
TEST(FieldKeys, SystemStatementIsSteppedOver)
{
    Console c;
    c.type({"5 ON ERROR GOTO 300", "10 PRINT \"BEFORE\"", "20 SYSTEM", "30 PRINT \"FELL \"; ERR", "40 STOP",
            "300 PRINT \"HANDLER \"; ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("BEFORE")) << r.dump();
    EXPECT_TRUE(r.shows("FELL  0")) << r.dump();
    EXPECT_FALSE(r.shows("HANDLER")) << r.dump();
}

} // namespace
