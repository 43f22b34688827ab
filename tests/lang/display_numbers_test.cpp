// Numbers in display files, written by PRINT # (plain, MAT, USING) and read
// back by INPUT #, MAT INPUT # and LINPUT # with VAL, with and without
// OPTION INVP: they come back as written, or the read fails; a different
// value never comes back silently.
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

// The values every writer writes (V) and every reader compares with what it
// read into X: a decimal, a negative with thousands, an exponent, and a
// negative below one (-.5, "-,5" under INVP).
const char* const VALUES = "14 V(1) = 7.75 : V(2) = -1234.5 : V(3) = 1.5E20 : V(4) = -0.5";

// Who wrote the file and who reads it.
enum Pair { PLAIN, INVP, PLAIN_TO_INVP, INVP_TO_PLAIN, PAIRS };
const char* const PAIR_NAMES[PAIRS] = {"written and read without INVP", "written and read under INVP",
                                       "written without INVP, read under INVP", "written under INVP, read without"};
bool writerInvp(int pair) { return pair == INVP || pair == INVP_TO_PLAIN; }
bool readerInvp(int pair) { return pair == INVP || pair == PLAIN_TO_INVP; }

// "SAME": X(1..n) hold V(1..n); "ERR726" (or "ERR": any error) the read
// failed; "" not checked, as the text reads as the reader's setting says: a
// reader without INVP takes "7,75" as the items 7 and 75, and so it takes a
// picture's thousands separator "1,234.50" (a comma between digits has
// always separated items there, and comma-separated files rely on it); VAL
// takes the reader's separators.
struct FileCase {
    std::string what;
    std::vector<std::string> write; // lines 30-59 after OPEN #1 for output
    std::vector<std::string> read;  // lines 30-59 after OPEN #1 for input, into X
    int n;                          // the values read
    const char* expect[PAIRS];
};

const std::string FOUR_LINES = "30 PRINT #1: 7.75 : PRINT #1: -1234.5 : PRINT #1: 1.5E20 : PRINT #1: -0.5";
const std::string INPUT_FOUR = "30 INPUT #1: X(1), X(2), X(3), X(4)";
const std::string INPUT_EACH = "30 INPUT #1: X(1) : INPUT #1: X(2) : INPUT #1: X(3) : INPUT #1: X(4)";
const std::vector<std::string> LINPUT_VAL = {"30 FOR I = 1 TO 4", "32 LINPUT #1: L$", "34 X(I) = VAL(L$)",
                                             "36 NEXT I"};
const std::vector<std::string> USING_LINES = {"30 FOR I = 1 TO 4", "32 PRINT #1, USING \"FORM N 25.2\": V(I)",
                                              "34 NEXT I"};

const std::vector<FileCase> CASES = {
    {"PRINT # a number a line, INPUT #", {FOUR_LINES}, {INPUT_FOUR}, 4, {"SAME", "SAME", "SAME", ""}},
    {"PRINT # a number a line, INPUT # one by one", {FOUR_LINES}, {INPUT_EACH}, 4, {"SAME", "SAME", "SAME", ""}},
    {"PRINT # a number a line, MAT INPUT #", {FOUR_LINES}, {"30 INPUT #1: MAT X"}, 4,
     {"SAME", "SAME", "SAME", ""}},
    {"PRINT # a number a line, LINPUT # and VAL", {FOUR_LINES}, LINPUT_VAL, 4, {"SAME", "SAME", "", ""}},
    {"PRINT # with quoted commas between, INPUT #",
     {"30 PRINT #1: V(1); \",\"; V(2); \",\"; V(3); \",\"; V(4)"}, {INPUT_FOUR}, 4, {"SAME", "SAME", "SAME", ""}},
    {"PRINT # with quoted commas between, INPUT # one by one",
     {"30 PRINT #1: V(1); \",\"; V(2); \",\"; V(3); \",\"; V(4)"}, {INPUT_EACH}, 4, {"SAME", "SAME", "SAME", ""}},
    // Print zones and semicolons leave blanks between numbers, not item
    // separators: two numbers in one item.
    {"PRINT # in print zones", {"30 PRINT #1: V(1), V(2)"}, {"30 INPUT #1: X(1), X(2)"}, 2,
     {"ERR726", "ERR726", "ERR726", "ERR726"}},
    {"PRINT # after semicolons", {"30 PRINT #1: V(1); V(2)"}, {"30 INPUT #1: X(1)"}, 1,
     {"ERR726", "ERR726", "ERR726", ""}},
    {"whole numbers in print zones", {"30 PRINT #1: 1, 2"}, {"30 INPUT #1: X(1), X(2)"}, 2,
     {"ERR726", "ERR726", "ERR726", "ERR726"}},
    {"MAT PRINT # a list, MAT INPUT #", {"30 PRINT #1: MAT V"}, {"30 INPUT #1: MAT X"}, 4,
     {"SAME", "SAME", "SAME", ""}},
    {"MAT PRINT # a table, its rows in print zones",
     {"30 DIM W(2, 2)", "32 W(1, 1) = V(1) : W(1, 2) = V(2) : W(2, 1) = V(3) : W(2, 2) = V(4)",
      "34 PRINT #1: MAT W"},
     {"30 INPUT #1: MAT X"}, 4, {"ERR726", "ERR726", "ERR726", "ERR726"}},
    {"PRINT # USING N a number a line, INPUT #", USING_LINES, {INPUT_FOUR}, 4, {"SAME", "SAME", "SAME", ""}},
    {"PRINT # USING N a number a line, LINPUT # and VAL", USING_LINES, LINPUT_VAL, 4, {"SAME", "SAME", "", ""}},
    {"PRINT # USING a FORM line, two numbers a line",
     {"30 PRINT #1, USING 40: V(1), V(2)", "40 FORM N 8.2, N 10.2"}, {"30 INPUT #1: X(1), X(2)"}, 2,
     {"ERR726", "ERR726", "ERR726", "ERR726"}},
    {"PRINT # USING a FORM line, LINPUT # and VAL of two numbers a line",
     {"30 PRINT #1, USING 40: V(1), V(2)", "40 FORM N 8.2, N 10.2"}, {"30 LINPUT #1: L$", "32 X(1) = VAL(L$)"}, 1,
     {"ERR", "ERR", "ERR", "ERR"}},
    // Under INVP the picture's thousands separator is ".", its decimal ",".
    {"PRINT # USING a picture with thousands, LINPUT # and VAL", {"30 PRINT #1, USING \"FORM PIC(ZZ,ZZZ.##-)\": V(2)"},
     {"30 LINPUT #1: L$", "32 X(2) = VAL(L$)", "34 X(1) = V(1)"}, 2, {"SAME", "SAME", "", ""}},
    {"PRINT # USING a picture with thousands, INPUT #",
     {"30 PRINT #1, USING \"FORM PIC(ZZ,ZZZ.##-)\": V(2)"}, {"30 INPUT #1: X(2)", "34 X(1) = V(1)"}, 2,
     {"", "SAME", "ERR726", ""}},
};

// The programs a case types: the writer (RUN, CLEAR) and the reader, which
// shows "<tag> SAME", "<tag> DIFF" with the first value that differs, or
// "<tag> ERR" and the error.
void typeCase(std::vector<std::string>& lines, const FileCase& k, const std::string& tag, int pair)
{
    const std::string file = "\"NAME=" + tag + ".txt";
    if (writerInvp(pair))
        lines.push_back("10 OPTION INVP");
    lines.insert(lines.end(), {"12 DIM V(4)", VALUES, "20 OPEN #1: " + file + ",REPLACE\", DISPLAY, OUTPUT"});
    lines.insert(lines.end(), k.write.begin(), k.write.end());
    lines.insert(lines.end(), {"70 CLOSE #1", "RUN", "CLEAR"});
    if (readerInvp(pair))
        lines.push_back("10 OPTION INVP");
    lines.insert(lines.end(),
                 {"12 DIM V(4), X(4), L$*80", VALUES, "15 ON ERROR GOTO 90", "20 OPEN #1: " + file + "\", DISPLAY, INPUT"});
    lines.insert(lines.end(), k.read.begin(), k.read.end());
    lines.insert(lines.end(), {"60 FOR I = 1 TO " + std::to_string(k.n), "62 IF X(I) <> V(I) THEN GOTO 80",
                               "64 NEXT I", "66 PRINT \"" + tag + " SAME\"", "68 END",
                               "80 PRINT \"" + tag + " DIFF\"; I; X(I)", "82 END",
                               "90 PRINT \"" + tag + " ERR\" & STR$(ERR)", "RUN", "CLEAR"});
}

// The files are the interpreter's: the same whether the terminal runs in
// its process or over the link.
class DisplayFileLinks : public ::testing::TestWithParam<zqlang::Link> {
};

INSTANTIATE_TEST_SUITE_P(Links, DisplayFileLinks, ::testing::Values(zqlang::Link::IN_PROCESS, zqlang::Link::TLS),
                         [](const ::testing::TestParamInfo<zqlang::Link>& info) {
                             return zqlang::linkName(info.param);
                         });

TEST_P(DisplayFileLinks, EveryWriterAndReaderUnderEitherSetting)
{
    for (int pair = 0; pair < PAIRS; ++pair) {
        SCOPED_TRACE(PAIR_NAMES[pair]);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < CASES.size(); ++i)
            typeCase(lines, CASES[i], "T" + std::to_string(10 + i), pair);
        Console c(GetParam());
        c.type(lines);
        ConsoleRun r = c.run();
        for (std::size_t i = 0; i < CASES.size(); ++i) {
            const FileCase& k = CASES[i];
            const std::string tag = "T" + std::to_string(10 + i);
            SCOPED_TRACE(k.what);
            const std::string expect = k.expect[pair];
            EXPECT_TRUE(r.shows(tag + " ")) << "the reader did not run\n" << shown(r);
            if (expect.empty())
                continue;
            EXPECT_TRUE(r.shows(tag + " " + expect)) << shown(r);
            EXPECT_FALSE(r.shows(tag + " DIFF")) << shown(r);
        }
    }
}

// What the file holds: the program's separators, as its screen shows them.
TEST(DisplayFileNumbers, TheFileHoldsTheProgramsSeparators)
{
    for (bool invp : {false, true}) {
        SCOPED_TRACE(invp ? "OPTION INVP" : "no option");
        Console c;
        std::vector<std::string> lines;
        if (invp)
            lines.push_back("10 OPTION INVP");
        lines.insert(lines.end(), {"20 OPEN #1: \"NAME=n.txt,REPLACE\", DISPLAY, OUTPUT",
                                   "30 PRINT #1: 1.5; -2.25; 1.5E20 : PRINT #1: 3, -0.5 : PRINT #0: \"S:\"; 1.5",
                                   "40 CLOSE #1", "RUN"});
        c.type(lines);
        ConsoleRun r = c.run();
        const std::string line1 = invp ? " 1,5  -2,25  1,5E+20" : " 1.5  -2.25  1.5E+20";
        const std::string line2 = " 3" + std::string(23, ' ') + (invp ? "-,5" : "-.5");
        std::string file = c.read("n.txt");
        std::erase(file, '\r');
        EXPECT_EQ(file, line1 + "\n" + line2 + "\n");
        EXPECT_TRUE(r.shows(invp ? "S: 1,5" : "S: 1.5")) << shown(r);
    }
}

// Files from elsewhere, read by INPUT #1 into one number each: files an
// INVP site wrote before (decimal commas), files of the release that wrote
// "." under INVP too, and quoted numbers holding a separator.
TEST(DisplayFileNumbers, FilesFromBeforeAndElsewhere)
{
    struct Case {
        const char* what;
        const char* text;  // the file (none: the one the case describes)
        const char* read;  // statements into A and B
        const char* plain; // what the reader shows without INVP
        const char* invp;  // and under INVP
    };
    const Case cases[] = {
        // Two numbers asked of "1,5" lines: the decimal comma, then the next line.
        {"decimal commas a number a line", " 1,5\n-2,25\n", "INPUT #1: A, B", "", "GOT 1,5  -2,25"},
        {"decimal commas with a comma between", " 1,5 , 2,25 \n", "INPUT #1: A, B", "", "GOT 1,5  2,25"},
        {"a comma joins digits only", " 1,5 ,-,5\n", "INPUT #1: A, B", "", "GOT 1,5  -,5"},
        {"points a number a line", " 7.75\n-1234.5\n", "INPUT #1: A, B", "GOT 7.75  -1234.5", "GOT 7,75  -1234,5"},
        {"a point with an exponent", " 1.5E+20\n", "INPUT #1: A : B = 0", "GOT 1.5E+20  0", "GOT 1,5E+20  0"},
        // "1.234" under INVP: a thousand and more, or one and a bit.
        {"a point before three digits", " 1.234\n", "INPUT #1: A : B = 0", "GOT 1.234  0", "ERR726"},
        {"thousands before a decimal comma", "1.234,5\n", "INPUT #1: A : B = 0", "", "GOT 1234,5  0"},
        {"two decimal commas", "1,5,7\n", "INPUT #1: A : B = 0", "", "ERR726"},
        {"quoted thousands", "\"1,500\"\n", "INPUT #1: A : B = 0", "GOT 1500  0", "GOT 1,5  0"},
        {"quoted comma not thousands", "\"1,5\"\n", "INPUT #1: A : B = 0", "ERR726", "GOT 1,5  0"},
        {"quoted point and comma", "\"1,234.5\"\n", "INPUT #1: A : B = 0", "GOT 1234.5  0", "ERR726"},
        // The file is read 132 bytes at a time: the comma ends one block and
        // the decimals start the next.
        {"a decimal comma at the end of a block", nullptr, "LINPUT #1: L$ : INPUT #1: A : B = 0", "", "GOT 1,5  0"},
        // A quoted item ends at its quote: the comma after it separates.
        {"a quoted number then a number", "\"12\",5\n", "INPUT #1: A, B", "GOT 12  5", "GOT 12  5"},
    };
    for (const Case& k : cases)
        for (bool invp : {false, true}) {
            const std::string expect = invp ? k.invp : k.plain;
            if (expect.empty())
                continue;
            SCOPED_TRACE(std::string(k.what) + (invp ? ", OPTION INVP" : ", no option"));
            Console c;
            c.file("q.txt", k.text ? k.text : std::string(129, 'x') + "\n1,5\n");
            std::vector<std::string> lines;
            if (invp)
                lines.push_back("10 OPTION INVP");
            lines.insert(lines.end(), {"12 DIM L$*200", "15 ON ERROR GOTO 90", "20 OPEN #1: \"NAME=q.txt\", DISPLAY, INPUT",
                                       std::string("30 ") + k.read, "40 PRINT \"GOT\"; A; B", "50 END",
                                       "90 PRINT \"ERR\" & STR$(ERR)", "RUN"});
            c.type(lines);
            ConsoleRun r = c.run();
            EXPECT_TRUE(r.shows(expect)) << shown(r);
        }
}

// A refused value leaves the read position after the last byte the refused
// read took: the next INPUT or LINPUT goes on inside the same line, with or
// without OPTION INVP (whatever items INVP's reading made of the line).
TEST_P(DisplayFileLinks, TheReadAfterARefusedValueGoesOnInsideTheLine)
{
    struct Case {
        const char* what;
        bool invp;
        std::string text;
        const char* read;   // the refused statement
        const char* next;   // the read after it, into B or B$
        const char* expect; // what the program shows
    };
    const Case cases[] = {
        {"a word for a number", false, "abc,5\n7\n", "INPUT #1: A", "INPUT #1: B", "ERR726 NEXT 5"},
        {"the second item refused", false, "1,x,3\n9\n", "INPUT #1: A, B", "INPUT #1: B", "ERR726 NEXT 3"},
        {"the refused item ends its line", false, "1\nx\n4\n", "INPUT #1: A, B", "INPUT #1: B", "ERR726 NEXT 4"},
        {"LINPUT takes the rest of the line", false, "abc,5,6\n7\n", "INPUT #1: A", "LINPUT #1: B$",
         "ERR726 NEXT 5,6"},
        // The file is read in blocks of 132 bytes: the rest lies in the next.
        {"the rest of the line in the next block", false, "abc," + std::string(200, ' ') + "6\n8\n", "INPUT #1: A",
         "INPUT #1: B", "ERR726 NEXT 6"},
        {"a line longer than its string", false, "abcdef\nxyz\n", "LINPUT #1: S$", "LINPUT #1: B$", "ERR58 NEXT ef"},
        {"numbers in print zones under INVP", true, " 7,75" + std::string(20, ' ') + "-1234,5\n 3\n", "INPUT #1: A",
         "INPUT #1: B", "ERR726 NEXT 5"},
        {"a decimal comma after the refused item under INVP", true, "x,2,5\n9\n", "INPUT #1: A", "INPUT #1: B",
         "ERR726 NEXT 2,5"},
        {"a refused MAT INPUT under INVP", true, "1,5,x,3\n2\n", "INPUT #1: MAT M", "INPUT #1: B",
         "ERR726 NEXT 3"},
        {"a refused MAT INPUT", false, "1,x,4,5\n2\n", "INPUT #1: MAT M", "INPUT #1: B", "ERR726 NEXT 4"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Console c(GetParam());
        c.file("q.txt", k.text);
        std::vector<std::string> lines;
        if (k.invp)
            lines.push_back("10 OPTION INVP");
        lines.insert(lines.end(), {"12 DIM S$*3, B$*10, M(2)", "15 ON ERROR GOTO 90",
                                   "20 OPEN #1: \"NAME=q.txt\", DISPLAY, INPUT", std::string("30 ") + k.read,
                                   "40 PRINT \"READ\"", "50 END", "90 PRINT \"ERR\" & STR$(ERR);",
                                   std::string("92 ") + k.next, "94 IF B$ <> \"\" THEN GOTO 98",
                                   "96 PRINT \" NEXT \" & STR$(B) : END", "98 PRINT \" NEXT \" & B$", "RUN"});
        c.type(lines);
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows(k.expect)) << shown(r);
    }
}

} // namespace
