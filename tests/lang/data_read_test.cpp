// READ of a program's DATA items: every run starts at the first item,
// however the run before it ended and however the program came back.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

// With only these two items, GOT12 can be printed only if the READ began at the first one, so the
// text itself tells where reading started.
const std::vector<std::string> READER = {"10 DATA 1,2", "20 READ A,B", "30 PRINT \"GOT\" & STR$(A) & STR$(B)"};

// Takes the list by value, so READER stays unchanged for the next case; the additions go last,
// which puts RUN after the lines it needs.
std::vector<std::string> withLines(std::vector<std::string> lines, std::initializer_list<std::string> more)
{
    lines.insert(lines.end(), more);
    return lines;
}

TEST(DataRead, EveryRunStartsAtTheFirstItem)
{
    struct Case {
        std::string name;
        // Empty when the case needs no other program; otherwise at least the name must be there,
        // as front() is used to save it.
        std::vector<std::string> libraries; // saved (name first) before the program
        std::vector<std::string> typed;
        int reads;         // GOT12 lines expected
        std::string error; // error field at the end
    } cases[] = {
        {"run twice", {}, withLines(READER, {"RUN", "RUN"}), 2, ""},
        {"after END", {}, withLines(READER, {"40 END", "RUN", "RUN"}), 2, ""},
        {"after an error stop", {}, withLines(READER, {"40 LET Z = 1 / 0", "RUN", "END", "RUN"}), 2, "6"},
        {"after STOP", {}, withLines(READER, {"40 STOP", "RUN", "RUN"}), 2, ""},
        {"STOP then RUN at the prompt", {}, withLines(READER, {"40 STOP", "RUN", "GO", "RUN"}), 2, ""},
        {"after LOAD", {}, withLines(READER, {"SAVE DATAPROG", "RUN", "LOAD DATAPROG", "RUN"}), 2, ""},
        {"RESTORE at READY", {}, withLines(READER, {"RUN", "RESTORE", "RUN"}), 2, ""},
        {"DATA on a later line",
         {},
         {"10 READ A,B", "20 PRINT \"GOT\" & STR$(A) & STR$(B)", "30 END", "40 DATA 1,2", "RUN", "RUN"},
         2,
         ""},
        {"CHAIN away and back",
         {"BACKPROG", "10 CHAIN \"DATAPROG\", H"},
         withLines(READER, {"40 IF H THEN STOP", "50 H = 1", "60 CHAIN \"BACKPROG\", H", "SAVE DATAPROG", "RUN"}),
         2,
         ""},
        {"DATA in a library",
         {"DATALIB", "10 DEF LIBRARY FNPAIR$", "20 READ A,B", "30 FNPAIR$ = STR$(A) & STR$(B)", "40 FNEND",
          "50 DATA 1,2"},
         {"10 LIBRARY \"DATALIB\": FNPAIR$", "20 PRINT \"GOT\" & FNPAIR$", "RUN", "RUN"},
         2,
         ""},
        {"DATA in a resident library",
         {"DATALIB", "10 DEF LIBRARY FNPAIR$", "20 READ A,B", "30 FNPAIR$ = STR$(A) & STR$(B)", "40 FNEND",
          "50 DATA 1,2"},
         {"LOAD DATALIB RESIDENT", "10 LIBRARY \"DATALIB\": FNPAIR$", "20 PRINT \"GOT\" & FNPAIR$", "RUN", "RUN"},
         2,
         ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console c;
        // CLEAR follows the SAVE so that the library's numbered lines don't mix with those of the
        // program typed next.
        if (!k.libraries.empty()) {
            c.type(std::vector<std::string>(k.libraries.begin() + 1, k.libraries.end()));
            c.type("SAVE " + k.libraries.front()).type("CLEAR");
        }
        c.type(k.typed);
        ConsoleRun r = c.run();
        int reads = 0;
        // A line such as GOT with other digits is left out, so a wrong start shows as a count that
        // is too low.
        for (const std::string& text : r.screenTextsStartingWith("GOT"))
            if (text.rfind("GOT12", 0) == 0)
                ++reads;
        EXPECT_EQ(reads, k.reads) << r.dump();
        // Prompts count from 0: five typed lines give six prompts, and index 5 holds the outcome
        // of the last line.
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, r.prompts() - 1), k.error) << r.dump();
    }
}

} // namespace
