// Numbers in display files, written by PRINT # and read back by INPUT #
// with and without OPTION INVP: they come back as written, or the read
// fails; a different value never comes back silently.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// What the screen showed, one text a line, for a failure's message.
std::string shown(const ConsoleRun& r)
{
    std::string out;
    for (const std::string& text : r.shownTexts())
        out += "[" + text + "]\n";
    return out;
}

// The reader's check: the values as written, or what it read.
const std::string CHECK = "IF A = 1.5 AND B = -2.25 AND C = 1.5E20 THEN PRINT \"SAME\" ELSE PRINT \"DIFF\"; A; B; C";

struct FileCase {
    std::string what;
    std::string written; // the writer's statements after OPEN #1
    std::string read;    // the reader's statements after OPEN #1
    std::string shown;   // the reader's line that must show
};

// Writes n.txt with one program and reads it with another, each with or
// without OPTION INVP; the texts the reader showed.
ConsoleRun writeThenRead(const FileCase& k, bool writerInvp, bool readerInvp)
{
    Console c;
    std::vector<std::string> lines;
    if (writerInvp)
        lines.push_back("10 OPTION INVP");
    lines.push_back("20 OPEN #1: \"NAME=n.txt,REPLACE\", DISPLAY, OUTPUT");
    lines.push_back("30 " + k.written);
    lines.push_back("40 CLOSE #1");
    lines.push_back("RUN");
    lines.push_back("CLEAR");
    if (readerInvp)
        lines.push_back("10 OPTION INVP");
    lines.push_back("12 DIM L$*80, M$*80");
    lines.push_back("15 ON ERROR GOTO 90");
    lines.push_back("20 OPEN #1: \"NAME=n.txt\", DISPLAY, INPUT");
    lines.push_back("30 " + k.read);
    lines.push_back("40 END");
    lines.push_back("90 PRINT \"ERR\" & STR$(ERR)");
    lines.push_back("RUN");
    c.type(lines);
    return c.run();
}

TEST(DisplayFileNumbers, ReadBackAsWrittenUnderEitherSetting)
{
    const FileCase cases[] = {
        {"one number a line", "PRINT #1: 1.5 : PRINT #1: -2.25 : PRINT #1: 1.5E20", "INPUT #1: A, B, C : " + CHECK,
         "SAME"},
        {"commas between the items", "PRINT #1: 1.5; \",\"; -2.25; \",\"; 1.5E20", "INPUT #1: A, B, C : " + CHECK,
         "SAME"},
        {"a line read three times", "PRINT #1: 1.5; \",\"; -2.25; \",\"; 1.5E20",
         "INPUT #1: A : INPUT #1: B : INPUT #1: C : " + CHECK, "SAME"},
        // Print zones hold blanks, not separators: two numbers in one item.
        {"numbers in print zones", "PRINT #1: 1.5, 2.25", "INPUT #1: A, B : PRINT \"GOT\"; A; B", "ERR726"},
        {"numbers after semicolons", "PRINT #1: 1; 2", "INPUT #1: A : PRINT \"GOT\"; A", "ERR726"},
        {"whole numbers in print zones", "PRINT #1: 1, 2", "INPUT #1: A, B : PRINT \"GOT\"; A; B", "ERR726"},
    };
    for (const FileCase& k : cases)
        for (bool writerInvp : {false, true})
            for (bool readerInvp : {false, true}) {
                SCOPED_TRACE(k.what + (writerInvp ? ", written under INVP" : ", written without INVP") +
                             (readerInvp ? ", read under INVP" : ", read without INVP"));
                ConsoleRun r = writeThenRead(k, writerInvp, readerInvp);
                EXPECT_TRUE(r.shows(k.shown)) << shown(r);
                EXPECT_FALSE(r.shows("DIFF")) << shown(r);
                EXPECT_FALSE(r.shows("GOT")) << shown(r);
            }
}

// What the file holds: the same line whichever setting wrote it; the
// screen still shows the program's separators.
TEST(DisplayFileNumbers, TheFileHoldsDecimalPoints)
{
    const FileCase k{"LINPUT", "PRINT #1: 1.5; -2.25; 1.5E20 : PRINT #1: 3, -0.5 : PRINT #0: \"S:\"; 1.5",
                     "LINPUT #1: L$ : LINPUT #1: M$ : PRINT \"L1[\" & L$ & \"]\" : PRINT \"L2[\" & M$ & \"]\"", ""};
    for (bool invp : {false, true}) {
        SCOPED_TRACE(invp ? "OPTION INVP" : "no option");
        ConsoleRun r = writeThenRead(k, invp, invp);
        EXPECT_TRUE(r.shows("L1[ 1.5  -2.25  1.5E+20]")) << shown(r);
        EXPECT_TRUE(r.shows("L2[ 3" + std::string(23, ' ') + "-.5]")) << shown(r);
        EXPECT_TRUE(r.shows(invp ? "S: 1,5" : "S: 1.5")) << shown(r);
    }
}

// A file from elsewhere with a comma inside a quoted number: under OPTION
// INVP the comma could be a decimal comma or a thousands separator, so the
// read fails; without it the comma separates thousands as before.
TEST(DisplayFileNumbers, ACommaInsideANumberIsRefusedUnderInvp)
{
    for (bool invp : {false, true}) {
        SCOPED_TRACE(invp ? "OPTION INVP" : "no option");
        Console c;
        c.file("q.txt", "\"1,500\"\n");
        std::vector<std::string> lines;
        if (invp)
            lines.push_back("10 OPTION INVP");
        lines.insert(lines.end(), {"15 ON ERROR GOTO 90", "20 OPEN #1: \"NAME=q.txt\", DISPLAY, INPUT",
                                   "30 INPUT #1: A", "40 PRINT \"GOT\" & STR$(A * 10)", "50 END",
                                   "90 PRINT \"ERR\" & STR$(ERR)", "RUN"});
        c.type(lines);
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows(invp ? "ERR726" : "GOT15000")) << shown(r);
    }
}

} // namespace
