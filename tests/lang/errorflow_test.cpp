// RETRY and CONTINUE go back to the program's last recorded error as often
// as they are reached: a handler entered again (by GOTO, or by falling into
// it, since SYSTEM does nothing at run time) goes back to the same error. The
// error is forgotten only when the program is reset for a run (RUN, CHAIN)
// and by PROCERR RETURN; with none recorded they answer 211.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// The texts the program showed, in order (READY's own texts left out).
std::vector<std::string> programTexts(const ConsoleRun& r)
{
    std::vector<std::string> out;
    for (const std::string& text : r.shownTexts())
        for (const char* prefix : {"PASS", "HANDLER", "B ", "H ", "X "})
            if (text.rfind(prefix, 0) == 0) {
                out.push_back(text);
                break;
            }
    return out;
}

// Runs the session; false when it had not ended within the limit (it is
// then stopped): a program that spins never reaches the next typed line.
bool runWithin(Console& c, std::chrono::seconds limit, ConsoleRun& r)
{
    const pid_t pid = c.start();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended)
        ::kill(pid, SIGKILL);
    r = c.finish(pid);
    return ended;
}

TEST(ErrorFlow, AnErrorGoesBackAsOftenAsAsked)
{
    // Programs that write PASS on every run through their lines stop
    // themselves after four.
    const std::string pass = "20 LET N = N + 1 : PRINT \"PASS\"; N : IF N > 3 THEN STOP";
    const std::string handler = "900 PRINT \"HANDLER\"; ERR; LINE";
    const std::vector<std::string> fourPasses = {"HANDLER 6  10", "PASS 1", "HANDLER 6  10", "PASS 2",
                                                 "HANDLER 6  10", "PASS 3", "HANDLER 6  10", "PASS 4"};
    struct Case {
        const char* what;
        std::vector<std::string> lines; // typed from the start, RUN among them
        std::vector<std::string> shown;
        const char* status;             // the error field at the end
    } cases[] = {
        {"the handler jumped to again retries the same line until the program ends",
         {"10 ON ERROR GOTO 900", "20 X = 1 / Z", "30 PRINT \"X\"; X", "40 IF N < 2 THEN N = N + 1 : GOTO 900",
          "50 END", "900 PRINT \"H\"; ERR; N", "905 Z = 4", "910 RETRY", "RUN"},
         {"H 6  0", "X 0.25", "H 6  1", "X 0.25", "H 6  2", "X 0.25"}, ""},
        {"SYSTEM falls into the handler: its CONTINUE goes back to the same error",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 SYSTEM", handler, "910 CONTINUE", "RUN"},
         fourPasses, ""},
        {"an error clause's EXIT line, fallen into again",
         {"5 OPEN #1: \"NAME=empty.txt\", DISPLAY, INPUT", "10 LINPUT #1: L$ EXIT 990", pass, "50 SYSTEM",
          handler, "910 CONTINUE", "990 EXIT EOF 900", "RUN"},
         {"HANDLER 4270  10", "PASS 1", "HANDLER 4270  10", "PASS 2", "HANDLER 4270  10", "PASS 3",
          "HANDLER 4270  10", "PASS 4"},
         ""},
        {"CONTINUE typed at READY after the program ended",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 END", handler, "910 CONTINUE", "RUN", "CONTINUE"},
         {"HANDLER 6  10", "PASS 1", "PASS 2"}, ""},
        {"PROCERR RETURN forgets the error",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 END", handler, "910 CONTINUE", "RUN",
          "PROCERR RETURN", "CONTINUE"},
         {"HANDLER 6  10", "PASS 1"}, "211"},
        {"RUN forgets the error",
         {"5 ON ERROR GOTO 900", "10 LET X = 1 / Z", pass, "50 END", handler, "910 CONTINUE", "RUN", "RUN 910"},
         {"HANDLER 6  10", "PASS 1"}, "211"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Console c;
        c.file("empty.txt", "");
        c.type(std::vector<std::string>(k.lines.begin(), k.lines.end()));
        c.type("PRINT \"AT READY\"");
        ConsoleRun r;
        ASSERT_TRUE(runWithin(c, std::chrono::seconds(40), r)) << "the program did not end\n" << r.dump();
        EXPECT_EQ(programTexts(r), k.shown) << r.dump();
        EXPECT_TRUE(r.shows("AT READY")) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(2, r.prompts() - 2), k.status) << r.dump();
    }
}

// CHAIN resets the next program for its run: it has no error to go back to.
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

// A statement typed at READY runs once: when it fails, the line typed next
// takes its place, so RETRY and CONTINUE have nothing to go back to (211)
// and READY goes on. A program's own error position stays for them as long
// as a clause of its line still starts there: a line typed anew keeps it
// only then, RENUM keeps it, DEL and LOAD forget it.
class ErrorFlowAtReady : public ::testing::TestWithParam<zqlang::Link> {
};

INSTANTIATE_TEST_SUITE_P(Links, ErrorFlowAtReady, ::testing::Values(zqlang::Link::IN_PROCESS, zqlang::Link::TLS),
                         [](const ::testing::TestParamInfo<zqlang::Link>& info) {
                             return zqlang::linkName(info.param);
                         });

TEST_P(ErrorFlowAtReady, RetryAndContinueGoBackOnlyToALineStillThere)
{
    const std::vector<std::string> program = {"10 X = 1 / Z", "20 PRINT \"X IS\"; X"};
    // A handler that stops elsewhere: line 20 is free to be typed anew.
    const std::vector<std::string> handled = {"10 ON ERROR GOTO 900", "20 PRINT \"A\"; : X = 1 / Z",
                                              "30 PRINT \"X IS\"; X", "40 END", "900 STOP"};
    // A handler that ends the run: the error stays for READY.
    const std::vector<std::string> ended = {"10 ON ERROR GOTO 900", "20 X = 1 / Z", "30 PRINT \"X IS\"; X",
                                            "40 END", "900 END"};
    const auto with = [](std::vector<std::string> lines, std::initializer_list<std::string> more) {
        lines.insert(lines.end(), more);
        return lines;
    };
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> shown; // texts that begin "X IS"
        const char* status;             // the error field after the last line
    } cases[] = {
        {"RETRY after a typed statement failed", {"X = 1 / Z", "RETRY"}, {}, "211"},
        {"CONTINUE after the fourth clause of a typed line failed",
         {"PRINT \"A\" : PRINT \"B\" : PRINT \"C\" : X = 1 / Z", "CONTINUE"}, {}, "211"},
        {"CONTINUE after the second clause of a typed line failed", {"PRINT \"A\" : X = 1 / Z", "CONTINUE"}, {}, "211"},
        {"RETRY after a typed statement failed while the program waits at its own error",
         with(program, {"RUN", "PRINT 7 / Z", "Z = 5", "RETRY"}), {}, "211"},
        {"a program's line typed anew where the failing clause no longer starts",
         with(handled, {"RUN", "20 PRINT \"B\";", "RETRY"}), {}, "211"},
        {"the program's own error, a typed line between", with(program, {"RUN", "Z = 5", "RETRY"}), {"X IS 0.2"}, ""},
        {"the failing line typed anew with a clause where it failed",
         with(program, {"RUN", "10 X = 2 / Z", "Z = 4", "RETRY"}), {"X IS 0.5"}, ""},
        {"RETRY after the failing line was renumbered", with(ended, {"RUN", "RENUM 100", "Z = 4", "RETRY"}),
         {"X IS 0.25"}, ""},
        {"the failing line deleted", with(handled, {"RUN", "DEL 20", "RETRY"}), {}, "211"},
        {"the program loaded again", with(ended, {"RUN", "SAVE prog", "LOAD prog", "RETRY"}), {}, "211"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Console c(GetParam());
        c.type(k.lines).type("PRINT \"AT\" & \" READY\"");
        const ConsoleRun r = c.run();
        EXPECT_EQ(r.exitCode, 0) << r.dump();
        EXPECT_TRUE(r.shows("AT READY")) << "READY did not go on\n" << r.dump();
        EXPECT_EQ(r.screenTextsStartingWith("X IS"), k.shown) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(2, static_cast<int>(k.lines.size())), k.status) << r.dump();
    }
}

} // namespace
