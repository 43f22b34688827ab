// OPTION INVP, end to end through the real zqserver: the program's numbers
// are written and read with the decimal comma ("." and "," exchanged).
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

struct NumberCase {
    const char* what;
    const char* statement; // prints "Cn:" and the value after its line number
    const char* decimalComma;
    const char* decimalPoint;
};

// Each statement runs once with OPTION INVP and once without; the typed
// INPUT line is the same in both runs.
const std::vector<NumberCase> CASES = {
    {"PRINT", "PRINT \"C1:\"; 1.5; -0.25", "C1: 1,5  -,25", "C1: 1.5  -.25"},
    {"STR$", "PRINT \"C2:\" & STR$(-2.25) & \"|\" & STR$(0.5)", "C2:-2,25|0,5", "C2:-2.25|0.5"},
    {"VAL with the decimal separator", "PRINT \"C3:\"; VAL(\"3,5\") * 2", "C3: 7", "C3: 70"},
    {"VAL with the thousands separator", "PRINT \"C4:\"; VAL(\"1.234,5\")", "C4: 1234,5", "C4: 1.2345"},
    {"PRINT USING a PIC", "PRINT USING \"FORM C 3,PIC(#,###.##)\": \"C5:\", 1234.5", "C5:1.234,50",
     "C5:1,234.50"},
    {"PRINT USING N", "PRINT USING 900: \"C6:\", 12.5", "C6:   12,50", "C6:   12.50"},
    {"CNVRT$", "PRINT \"C7:\" & CNVRT$(\"PIC(ZZ#.##)\", 3.14159)", "C7:  3,14", "C7:  3.14"},
    {"INPUT of a number", "INPUT X : PRINT \"C8:\"; X * 2", "C8: 14,5", "C8: 1450"},
    // The terminal reads the typed 3,7 with the separators it was sent.
    {"RINPUT FIELDS", "Y = 12.5 : RINPUT FIELDS \"5,10,N 6.2\": Y : PRINT \"C9:\"; Y * 2", "C9: 7,4",
     "C9: 0.74"},
    {"WRITE with FORM N",
     "OPEN #1: \"NAME=n.int,REPLACE,RECL=8\", INTERNAL, OUTIN, RELATIVE : WRITE #1, USING 910: 1.5 : "
     "READ #1, USING 920, REC=1: T$ : PRINT \"C10:\" & T$",
     "C10:    1,50", "C10:    1.50"},
    {"READ with FORM N", "REWRITE #1, USING 920, REC=1: \"2,5\" : READ #1, USING 910, REC=1: Z : PRINT \"C11:\"; Z",
     "C11: 2,5", "C11: 0.25"},
};

// What the console showed, one text a line (the record holds them in hex).
std::string shownTexts(const ConsoleRun& r)
{
    std::string out;
    for (const std::string& text : r.screenTexts())
        out += text + "\n";
    return out;
}

// Whether the console showed exactly this text on a line of its own.
bool showsLine(const ConsoleRun& r, const std::string& line)
{
    const std::vector<std::string> texts = r.screenTexts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
}

ConsoleRun runCases(bool decimalComma)
{
    Console c;
    c.rule("on FIELDS_CALL fields \"typed=3,7\"");
    std::vector<std::string> lines;
    if (decimalComma)
        lines.push_back("10 OPTION INVP");
    int number = 20;
    for (const NumberCase& k : CASES) {
        lines.push_back(std::to_string(number) + " " + k.statement);
        number += 10;
    }
    lines.push_back("900 FORM C 3,N 8.2");
    lines.push_back("910 FORM N 8.2");
    lines.push_back("920 FORM C 8");
    lines.push_back("RUN");
    lines.push_back("\"7,25\""); // the INPUT line, quoted since "," ends an item
    c.type(lines);
    return c.run();
}

TEST(DecimalComma, NumbersAsTextFollowTheProgramsOption)
{
    const ConsoleRun withComma = runCases(true);
    const ConsoleRun withPoint = runCases(false);
    for (const NumberCase& k : CASES) {
        EXPECT_TRUE(showsLine(withComma, k.decimalComma))
            << k.what << ": " << k.decimalComma << "\n" << shownTexts(withComma);
        EXPECT_TRUE(showsLine(withPoint, k.decimalPoint))
            << k.what << ": " << k.decimalPoint << "\n" << shownTexts(withPoint);
    }
    EXPECT_TRUE(withComma.has("FIELDS SHOWN 12,50")) << withComma.dump();
    EXPECT_TRUE(withPoint.has("FIELDS SHOWN 12.50")) << withPoint.dump();
}

} // namespace

namespace {

// The decimal comma belongs to the program: a program chained to uses its
// own (saved before it ever ran), statements typed at READY use the current
// program's, and CLEAR gives the decimal point back.
TEST(DecimalComma, GoesWithTheCurrentProgram)
{
    Console c;
    c.type({"10 OPTION INVP", "20 PRINT \"B:\"; 2.5", "SAVE NEXTB", "CLEAR"})
        .type({"10 PRINT \"A:\"; 1.5", "20 CHAIN \"NEXTB\"", "RUN", "PRINT \"R1:\"; 3.5"})
        .type({"CLEAR", "PRINT \"R2:\"; 4.5"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(showsLine(r, "A: 1.5")) << shownTexts(r);
    EXPECT_TRUE(showsLine(r, "B: 2,5")) << shownTexts(r);
    EXPECT_TRUE(showsLine(r, "R1: 3,5")) << shownTexts(r);
    EXPECT_TRUE(showsLine(r, "R2: 4.5")) << shownTexts(r);
}

} // namespace
