// Stepping goes on from wherever a stopped program resumes: a line's start,
// a later clause, a function's entry (many lines or one), the clause of an
// error, after a PAUSE; each step stops once where its kind says, at the
// console and through zqdebug.
#include "harness.h"
#include "harness_debugger.h"
#include "harness_zqdebug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Runs small programs under the debugger, types commands at their stops and checks where each
// resumed program stops next. One table of cases feeds two tests: the first types at the console
// and reads the status fields prompt by prompt, the second sends the same lines through zqdebug
// and compares its answers. Both end by checking the program's own output on the session's screen,
// so a step that stops rightly but skips or repeats a printing line still fails.
constexpr int FIELD_STATUS = 0, FIELD_LINE = 3;

// A line typed after the program's, the run status it leaves and, stopped,
// where the program waits ("" when not checked: the error's own report
// names the line with clause 1, the next prompt the clause it waits at).
struct Typed {
    const char* line;
    const char* status;
    const char* where;
};

struct StepCase {
    const char* name;
    std::vector<std::string> program;
    std::vector<Typed> typed;
    // Whole screen texts, not parts of them.
    std::vector<std::string> printed; // in this order, each once
};

const std::vector<std::string> FUNCTION = {"10 DEF FNA(X)", "20 FNA = X * 2", "30 FNEND", "40 PRINT \"V\";FNA(1)",
                                           "50 PRINT \"E\"&\"ND\""};
const std::vector<std::string> ONE_LINE_FUNCTION = {"10 DEF FNB(X) = X * 3", "20 PRINT \"W\";FNB(2)",
                                                    "30 PRINT \"E\"&\"ND\""};
const std::vector<std::string> CLAUSES = {"10 X = 1", "20 Y = 5 : Z = 10 : W = 3", "30 PRINT \"S\";Y+Z+W"};
const std::vector<std::string> FAILING = {"10 D = 0", "20 Y = 5 : Z = 10 / D : W = 3", "30 PRINT \"Z\";Z"};
const std::vector<std::string> PAUSING = {"10 X = 1", "20 PAUSE : X = 2", "30 PRINT \"X\";X"};
const std::vector<std::string> PAUSING_LAST = {"10 X = 1", "20 PAUSE", "30 PRINT \"X\";X"};
const std::vector<std::string> SUBROUTINE = {"10 A = 1", "20 GOSUB 100", "30 PRINT \"A\";A", "40 STOP",
                                             "100 A = 2 : A = 3", "110 RETURN"};

const std::vector<StepCase>& cases()
{
    // The rows rely on how long stepping lasts. After RUN STEP, a plain GO stops at the next line,
    // even when a DEBUG STEP, an error or a PAUSE came between; GO NOSTEP ends that. After a plain
    // RUN, DEBUG STEP and GO STEP are good for one stop, and the next GO runs to the end. A break
    // met during OVER LINE wins over the step, as in the last row.
    static const std::vector<StepCase> all = {
        {"GO after RUN STEP walks through a function",
         FUNCTION,
         {{"RUN STEP", "STEP", "00040:01"},
          {"GO", "STEP", "00010:02"},
          {"GO", "STEP", "00020:01"},
          {"GO", "STEP", "00030:01"},
          {"GO", "STEP", "00050:01"},
          {"GO", "READY", ""}},
         {"V 2", "END"}},
        {"INTO LINE from a function's entry",
         FUNCTION,
         {{"RUN STEP", "STEP", "00040:01"},
          {"GO", "STEP", "00010:02"},
          {"DEBUG STEP INTO LINE", "STEP", "00020:01"},
          {"DEBUG STEP INTO LINE", "STEP", "00030:01"},
          {"DEBUG STEP INTO LINE", "STEP", "00050:01"},
          {"GO", "READY", ""}},
         {"V 2", "END"}},
        {"INTO CLAUSE and OVER LINE from a function's entry",
         FUNCTION,
         {{"RUN STEP", "STEP", "00040:01"},
          {"GO", "STEP", "00010:02"},
          {"DEBUG STEP INTO CLAUSE", "STEP", "00020:01"},
          {"DEBUG STEP OVER LINE", "STEP", "00030:01"},
          {"GO NOSTEP", "READY", ""}},
         {"V 2", "END"}},
        {"a one-line function's entry",
         ONE_LINE_FUNCTION,
         {{"RUN STEP", "STEP", "00020:01"},
          {"GO", "STEP", "00010:02"},
          {"GO", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"W 6", "END"}},
        {"INTO LINE from a one-line function's entry",
         ONE_LINE_FUNCTION,
         {{"RUN STEP", "STEP", "00020:01"},
          {"GO", "STEP", "00010:02"},
          {"DEBUG STEP INTO LINE", "STEP", "00030:01"},
          {"GO NOSTEP", "READY", ""}},
         {"W 6", "END"}},
        {"INTO LINE from a break on a later clause",
         CLAUSES,
         {{"BREAK 20:2", "READY", ""},
          {"RUN", "STEP", "00020:02"},
          {"DEBUG STEP INTO LINE", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"S 18"}},
        {"INTO CLAUSE from a break on a later clause",
         CLAUSES,
         {{"BREAK 20:2", "READY", ""},
          {"RUN", "STEP", "00020:02"},
          {"DEBUG STEP INTO CLAUSE", "STEP", "00020:03"},
          {"DEBUG STEP INTO CLAUSE", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"S 18"}},
        {"OVER LINE from a break on a later clause",
         CLAUSES,
         {{"BREAK 20:2", "READY", ""},
          {"RUN", "STEP", "00020:02"},
          {"DEBUG STEP OVER LINE", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"S 18"}},
        {"GO after RUN STEP from a later clause",
         CLAUSES,
         {{"RUN STEP", "STEP", "00010:01"},
          {"GO", "STEP", "00020:01"},
          {"DEBUG STEP INTO CLAUSE", "STEP", "00020:02"},
          {"GO", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"S 18"}},
        {"INTO LINE from a line's start",
         CLAUSES,
         {{"BREAK 20", "READY", ""},
          {"RUN", "STEP", "00020:01"},
          {"DEBUG STEP INTO LINE", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"S 18"}},
        {"INTO LINE after an error in a later clause",
         FAILING,
         {{"RUN", "ERROR", ""},
          {"LET D = 2", "ERROR", "00020:02"},
          {"DEBUG STEP INTO LINE", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"Z 5"}},
        {"INTO CLAUSE after an error in a later clause",
         FAILING,
         {{"RUN", "ERROR", ""},
          {"LET D = 2", "ERROR", "00020:02"},
          {"DEBUG STEP INTO CLAUSE", "STEP", "00020:03"},
          {"GO", "READY", ""}},
         {"Z 5"}},
        {"GO after RUN STEP past an error in a later clause",
         FAILING,
         {{"RUN STEP", "STEP", "00010:01"},
          {"GO", "STEP", "00020:01"},
          {"GO", "ERROR", ""},
          {"LET D = 2", "ERROR", "00020:02"},
          {"GO", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"Z 5"}},
        {"GO STEP after a PAUSE in a line",
         PAUSING,
         {{"RUN", "PAUSE", "00020:01"}, {"GO STEP", "STEP", "00030:01"}, {"GO", "READY", ""}},
         {"X 2"}},
        {"GO STEP after a PAUSE that ends a line",
         PAUSING_LAST,
         {{"RUN", "PAUSE", "00020:01"}, {"GO STEP", "STEP", "00030:01"}, {"GO", "READY", ""}},
         {"X 1"}},
        {"GO after RUN STEP past a PAUSE",
         PAUSING,
         {{"RUN STEP", "STEP", "00010:01"},
          {"GO", "STEP", "00020:01"},
          {"GO", "PAUSE", "00020:01"},
          {"GO", "STEP", "00030:01"},
          {"GO", "READY", ""}},
         {"X 2"}},
        {"a break inside a subroutine stepped over",
         SUBROUTINE,
         {{"BREAK 20", "READY", ""},
          {"BREAK 100:2", "READY", ""},
          {"RUN", "STEP", "00020:01"},
          {"DEBUG STEP OVER LINE", "STEP", "00100:02"},
          {"DEBUG STEP INTO LINE", "STEP", "00110:01"},
          {"GO", "READY", ""}},
         {"A 3"}},
    };
    return all;
}

// The printed texts each come once and in order.
void expectPrinted(const ConsoleRun& r, const std::vector<std::string>& printed)
{
    const std::vector<std::string> texts = r.screenTexts();
    // Below any index, so that a text at index 0 passes the order check.
    std::ptrdiff_t last = -1;
    for (const std::string& text : printed) {
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text << r.dump();
        // A missing text yields the size of the list, so the texts after it fail the order check
        // too; the first failure reported is the one to read.
        const std::ptrdiff_t at = std::find(texts.begin(), texts.end(), text) - texts.begin();
        EXPECT_GT(at, last) << text << r.dump();
        last = at;
    }
}

// All input is queued before the run, and the outcome is read afterwards from the status recorded
// at each prompt.
TEST(StepResume, AtTheConsoleEveryStepGoesOn)
{
    for (const StepCase& k : cases()) {
        SCOPED_TRACE(k.name);
        Console c;
        c.type(k.program);
        for (const Typed& typed : k.typed)
            c.type(typed.line);
        c.type("REM"); // the prompt that shows where the last line left the program
        ConsoleRun r = c.run();
        // Prompts count from 0 and show what the line before them left. With the five lines of
        // FUNCTION, prompts 0 to 4 take the program, prompt 5 takes RUN STEP and prompt 6 shows
        // its result.
        const int first = static_cast<int>(k.program.size()) + 1;
        for (std::size_t i = 0; i < k.typed.size(); ++i) {
            const Typed& typed = k.typed[i];
            const int prompt = first + static_cast<int>(i);
            EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, prompt), typed.status) << i << " " << typed.line << r.dump();
            if (*typed.where)
                EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, prompt), typed.where) << i << " " << typed.line << r.dump();
        }
        expectPrinted(r, k.printed);
    }
}

// What zqdebug answers to each typed line: the stop and the STEP prompt,
// READY, or the waiting prompt of a program stopped by an error or a PAUSE.
std::vector<std::string> answers(const std::vector<Typed>& typed)
{
    std::vector<std::string> out;
    for (const Typed& t : typed) {
        // A std::string, so that the comparisons below compare text and not pointers.
        const std::string status = t.status;
        if (status == "STEP" && *t.where) {
            out.push_back(std::string("stopped: line ") + t.where);
            out.push_back("STEP");
        } else if (status == "STEP" || status == "READY") {
            out.push_back(status);
        } else {
            // ERROR and PAUSE both end here, as does a LET typed while the program waits after an
            // error.
            out.push_back("waiting");
        }
    }
    return out;
}

// The program and the commands go through zqdebug as one script ending in .quit, and its output is
// then compared with what answers() derives from the same rows.
TEST(StepResume, ThroughZqdebugEveryStepGoesOn)
{
    for (const StepCase& k : cases()) {
        SCOPED_TRACE(k.name);
        const int port = zqlang::freeLoopbackPort();
        Console c;
        c.type("DEBUG LISTEN " + std::to_string(port)).type("DEBUG CONSOLE OFF");
        std::string typed;
        for (const std::string& line : k.program)
            typed += line + "\n";
        for (const Typed& t : k.typed)
            typed += std::string(t.line) + "\n";
        c.file("typed.txt", typed + ".quit\n");
        const pid_t session = c.start();
        const int status = zqlang::attachZqdebug(c, port);
        const std::string out = c.read("out.txt");
        EXPECT_EQ(status, 0) << out << c.read("err.txt");
        // The printed texts are looked for on the session's screen, which is complete only once
        // the session has finished.
        ConsoleRun r = c.finish(session);
        // The answers after the program's lines were typed.
        std::vector<std::string> seen;
        // Lines that start with none of the four words are dropped. No line can match two of them,
        // so each adds one entry at most. A "waiting" line is cut to its first 7 characters, the
        // bare word answers() gives.
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            for (const char* prefix : {"stopped:", "STEP", "READY", "waiting"})
                if (line.rfind(prefix, 0) == 0)
                    seen.push_back(line.substr(0, std::string(prefix) == "waiting" ? 7 : line.size()));
        const std::vector<std::string> expected = answers(k.typed);
        // Must stop the test here: with fewer answers than expected, the subtraction below would
        // point before the start of the vector.
        ASSERT_GE(seen.size(), expected.size()) << out;
        // Only the tail is compared, because typing the program's lines may bring answers of its
        // own first. The first case expects 11 entries: two for each of its five stops and one
        // READY.
        EXPECT_EQ(std::vector<std::string>(seen.end() - std::ptrdiff_t(expected.size()), seen.end()), expected)
            << out;
        expectPrinted(r, k.printed);
    }
}

} // namespace
