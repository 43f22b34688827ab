// An error an ON ERROR handler or an error clause took goes back once: after
// RETRY or CONTINUE resumed from it, a program that falls into its handler
// again (SYSTEM does nothing at run time, so the lines after it run) or a
// CONTINUE typed at READY gets 211, as if the error had never been; the
// program does not start over from the old error. ERR and LINE keep telling
// the error.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// The texts the program showed, in order (READY's own texts left out).
std::vector<std::string> programTexts(const ConsoleRun& r)
{
    std::vector<std::string> out;
    for (const std::string& text : r.shownTexts())
        if (text.rfind("PASS", 0) == 0 || text.rfind("HANDLER", 0) == 0 || text.rfind("B ", 0) == 0)
            out.push_back(text);
    return out;
}

TEST(ErrorFlow, AnErrorGoesBackOnce)
{
    // Each program writes PASS on every run through its lines and stops
    // itself after three, should it start over.
    const std::string pass = "20 LET N = N + 1 : PRINT \"PASS\"; N : IF N > 3 THEN STOP";
    const std::string handler = "900 PRINT \"HANDLER\"; ERR; LINE";
    struct Case {
        const char* what;
        std::vector<std::string> lines; // typed from the start, RUN among them
        std::vector<std::string> shown;
        const char* status;             // the error field at the end
    } cases[] = {
        {"SYSTEM falls into the handler: its CONTINUE has no error to go back to",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 SYSTEM", handler, "910 CONTINUE", "RUN"},
         {"HANDLER 6  10", "PASS 1", "HANDLER 6  10", "HANDLER 211  910"}, ""},
        {"END after the handler continued",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 END", handler, "910 CONTINUE", "RUN"},
         {"HANDLER 6  10", "PASS 1"}, ""},
        {"CONTINUE typed at READY after the program ended",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 END", handler, "910 CONTINUE", "RUN", "CONTINUE"},
         {"HANDLER 6  10", "PASS 1"}, "211"},
        {"RETRY once the failing line can run",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 SYSTEM", handler + " : IF ERR = 211 THEN END",
          "910 LET Z = 1 : RETRY", "RUN"},
         {"HANDLER 6  10", "PASS 1", "HANDLER 6  10", "HANDLER 211  910"}, ""},
        {"an error clause's EXIT line",
         {"5 OPEN #1: \"NAME=empty.txt\", DISPLAY, INPUT", "10 LINPUT #1: L$ EXIT 990", pass, "50 SYSTEM", handler,
          "910 CONTINUE", "990 EXIT EOF 900", "RUN"},
         {"HANDLER 4270  10", "PASS 1", "HANDLER 4270  10"}, "211"},
        {"a second error in the handler",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 SYSTEM", handler + " : LET H = H + 1",
          "905 IF H = 1 THEN LET Y = 1 / W", "910 CONTINUE", "RUN"},
         {"HANDLER 6  10", "HANDLER 6  905", "HANDLER 211  910"}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Console c;
        c.file("empty.txt", "");
        c.type(std::vector<std::string>(k.lines.begin(), k.lines.end()));
        c.type("PRINT \"AT READY\"");
        ConsoleRun r = c.run();
        EXPECT_EQ(programTexts(r), k.shown) << r.dump();
        EXPECT_TRUE(r.shows("AT READY")) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(2, r.prompts() - 2), k.status) << r.dump();
    }
}

// CHAIN starts the next program with no error to go back to.
TEST(ErrorFlow, ChainedProgramHasNoErrorToContinue)
{
    Console c;
    c.type({"10 ON ERROR GOTO 90", "20 CONTINUE", "30 PRINT \"B FELL THROUGH\"", "40 END",
            "90 PRINT \"B \"; ERR : END", "SAVE b", "CLEAR"});
    c.type({"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", "20 PRINT \"PASS\"", "30 CHAIN \"b\"",
            "900 PRINT \"HANDLER\"; ERR; LINE", "910 CONTINUE", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(programTexts(r), (std::vector<std::string>{"HANDLER 6  10", "PASS", "B  211"})) << r.dump();
}

} // namespace
