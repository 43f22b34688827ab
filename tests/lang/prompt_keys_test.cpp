// The function keys of the READY prompt through the real zqserver: texts
// put in the input line, paging through a listing, the step keys and the
// history.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

std::string hexOf(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char ch : text) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    return hex;
}

// A line ended with a key: the prompt's reply carries the text and the
// key's terminator code.
void press(Console& c, const std::string& text, int terminator = 0)
{
    const std::string counted = "000000" + std::string(1, "0123456789ABCDEF"[(text.size() >> 4) & 15]) +
                                std::string(1, "0123456789ABCDEF"[text.size() & 15]) + hexOf(text);
    c.rule("on LINPUT_CALL once reply int 0 null null hex " + counted + " int " + std::to_string(terminator));
}

std::vector<std::string> listed(const ConsoleRun& r)
{
    std::vector<std::string> out;
    for (const std::string& text : r.screenTexts())
        if (text.size() > 6 && text[5] == ' ' && std::isdigit(static_cast<unsigned char>(text[0])))
            out.push_back(text);
    return out;
}

TEST(PromptKeys, KeysPutCommandsInTheInputLine)
{
    struct Case {
        const char* typed;
        int key;
        const char* offered;
    } cases[] = {
        {"LIST", 4, "LIST NEWPAGE"},
        {"", 5, "LIST 1-"},
        {"X", 6, "LIST -99999"},
        {"", 16, "DEBUG CONNECT"},
        {"PRINT 7", 200, "PRINT 7"}, // a key the prompt does not use: the text again
    };
    for (const Case& k : cases) {
        Console c;
        press(c, k.typed, k.key);
        ConsoleRun r = c.run();
        const auto prompts = r.lines("IN 10017 LINPUT_CALL");
        ASSERT_GE(prompts.size(), 2u) << r.dump();
        EXPECT_NE(prompts[1].find(hexOf(k.offered)), std::string::npos) << k.key << " " << prompts[1];
    }
}

// Home and End end the prompt's line (type 2): the same text is offered
// again with the cursor at its start or its end.
TEST(PromptKeys, HomeAndEndPutTheCursorAtTheLineEnds)
{
    struct Case {
        int key;
        int cursor;
    } const cases[] = {{122, 0}, {123, 7}};
    for (const Case& k : cases) {
        Console c;
        press(c, "PRINT 7", k.key);
        ConsoleRun r = c.run();
        const auto prompts = r.lines("IN 10017 LINPUT_CALL");
        ASSERT_GE(prompts.size(), 2u) << r.dump();
        EXPECT_NE(prompts[1].find(hexOf("PRINT 7")), std::string::npos) << prompts[1];
        EXPECT_NE(prompts[1].find("i:2000 i:" + std::to_string(k.cursor) + " "), std::string::npos)
            << prompts[1];
    }
}

// With an empty line the paging keys go on from the last listing: 91 a
// window from its last line, 90 a window up to its first, 104 the next line.
// The prompt asks for a line type 2 input: only there do Up on the first
// row, Down on the last and the help key end the input, so only then can
// the terminal report the paging and help keys handled here. The prompts
// after a procedure has run ask the same way.
TEST(PromptKeys, PromptAsksForTheLineTypeThatReportsRowKeys)
{
    Console c;
    c.file("steps.prc", "PRINT 5\r\nPRINT 6\r\n");
    press(c, "PRINT 1");
    press(c, "PROC steps.prc");
    press(c, "PRINT 2");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("6")) << r.dump();
    const auto prompts = r.lines("IN 10017 LINPUT_CALL");
    ASSERT_GE(prompts.size(), 4u) << r.dump();
    for (const std::string& line : prompts) {
        std::istringstream words(line);
        std::string word;
        for (int i = 0; i < 6 && words >> word; ++i) {
        }
        EXPECT_EQ(word, "i:2") << line;
    }
}

TEST(PromptKeys, PagingThroughAListing)
{
    struct Case {
        int key;
        const char* first;
        const char* last;
    } cases[] = {
        {91, "00200 PRINT 20", nullptr},
        {90, nullptr, "00150 PRINT 15"},
        {104, "00210 PRINT 21", "00210 PRINT 21"},
        {102, "00140 PRINT 14", "00140 PRINT 14"},
    };
    for (const Case& k : cases) {
        Console c;
        for (int n = 1; n <= 60; ++n)
            press(c, std::to_string(n * 10) + " PRINT " + std::to_string(n));
        press(c, "LIST 150-200");
        press(c, "", k.key);
        ConsoleRun r = c.run();
        std::vector<std::string> got = listed(r);
        ASSERT_GT(got.size(), 6u) << r.dump();
        got.erase(got.begin(), got.begin() + 6); // the plain listing
        ASSERT_FALSE(got.empty()) << k.key << r.dump();
        if (k.first) {
            EXPECT_EQ(got.front(), k.first) << k.key;
        }
        if (k.last) {
            EXPECT_EQ(got.back(), k.last) << k.key;
        }
    }
}

// Key 11 with an empty line steps the program waiting at its failed line
// by one statement (line 20 runs, the program stops before line 30); GO
// then runs the rest.
// What the program printed: the screen texts that are not listed lines (a
// step lists the line it stopped at).
std::vector<std::string> printed(const ConsoleRun& r)
{
    std::vector<std::string> out;
    const std::vector<std::string> listing = listed(r);
    for (const std::string& text : r.screenTexts())
        if (std::find(listing.begin(), listing.end(), text) == listing.end())
            out.push_back(text);
    return out;
}

bool printedText(const ConsoleRun& r, const std::string& word)
{
    const std::vector<std::string> texts = printed(r);
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.find(word) != std::string::npos; });
}

TEST(PromptKeys, StepKeyRunsOneStatement)
{
    Console c;
    for (const char* line : {"10 PRINT \"FIRST\"", "20 X = 1 / Y", "30 PRINT \"SECOND\"", "40 PRINT \"THIRD\"", "RUN",
                             "LET Y = 1"})
        press(c, line);
    press(c, "", 11);
    press(c, "PRINT \"BETWEEN\"");
    press(c, "GO");
    ConsoleRun r = c.run();
    std::vector<std::string> order;
    for (const std::string& text : printed(r))
        for (const char* word : {"SECOND", "BETWEEN", "THIRD"})
            if (text.find(word) != std::string::npos)
                order.push_back(word);
    EXPECT_EQ(order, (std::vector<std::string>{"BETWEEN", "SECOND", "THIRD"})) << r.dump();
    // The step lists the line it stopped at.
    const std::vector<std::string> lines = listed(r);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "00030 PRINT \"SECOND\""), lines.end()) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(3, 6), "00020:01") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(0, 7), "STEP") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(3, 7), "00030:01") << r.dump();
}

// Key 14 steps a line over calls: from the failed line 10 it stops before
// line 20, and again before line 30 with the subroutine run in between.
// Key 15 steps out: from inside the subroutine it runs to its RETURN and
// stops before the caller's next line.
TEST(PromptKeys, StepOverLineAndStepOut)
{
    struct Case {
        int key;
        std::vector<std::string> program;
        std::vector<const char*> stops; // field 3 after each key
        const char* shown;
        const char* notShown;
    } cases[] = {
        {14,
         {"10 X = 1 / Y", "20 GOSUB 100", "30 PRINT \"AFTER\"", "40 STOP", "100 PRINT \"IN SUB\"", "110 RETURN"},
         {"00020:01", "00030:01"},
         "IN SUB",
         "AFTER"},
        {15,
         {"10 GOSUB 100", "20 PRINT \"AFTER\"", "30 STOP", "100 X = 1 / Y", "110 GOSUB 200", "120 PRINT \"IN SUB\"",
          "130 RETURN", "200 RETURN"},
         {"00020:01"},
         "IN SUB",
         "AFTER"},
    };
    for (const Case& k : cases) {
        Console c;
        for (const std::string& line : k.program)
            press(c, line);
        press(c, "RUN");
        press(c, "LET Y = 1");
        for (std::size_t i = 0; i < k.stops.size(); ++i)
            press(c, "", k.key);
        ConsoleRun r = c.run();
        const int first = static_cast<int>(k.program.size()) + 3;
        for (std::size_t i = 0; i < k.stops.size(); ++i) {
            EXPECT_EQ(r.statusAtPrompt(3, first + static_cast<int>(i)), k.stops[i]) << k.key << " " << i << r.dump();
            EXPECT_EQ(r.statusAtPrompt(0, first + static_cast<int>(i)), "STEP") << k.key << r.dump();
        }
        EXPECT_TRUE(printedText(r, k.shown)) << k.key << r.dump();
        EXPECT_FALSE(printedText(r, k.notShown)) << k.key << r.dump();
        // Each step lists the line it stopped at.
        EXPECT_EQ(listed(r).size(), k.stops.size()) << k.key << r.dump();
    }
}

// A line ended with a key at a cursor position (1-based): the reply's input
// state carries the position, as the terminal's line input reports it.
void pressAt(Console& c, const std::string& text, int terminator, int cursor)
{
    char length[9];
    std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(text.size()));
    std::string state(87, '\0');
    for (int i = 0; i < 4; ++i)
        state[static_cast<std::size_t>(67 + i)] = static_cast<char>((cursor >> (8 * (3 - i))) & 0xFF);
    c.rule("on LINPUT_CALL once reply int 0 null hex " + hexOf(state) + " hex " + length + hexOf(text) + " int " +
           std::to_string(terminator));
}

// The words of a recorded line input request: [5] the line type, [7] the
// start cursor, [8] the offered text.
std::vector<std::string> requestWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Key 7 marks at the cursor and, pressed again, copies up to the cursor;
// key 8 pastes at the cursor. The line comes back with the cursor where
// the edit left it, and the copy is reported in status field 1. A paste
// that would need more than ten console rows is refused.
TEST(PromptKeys, MarkCopyAndPasteInTheInputLine)
{
    Console c;
    pressAt(c, "PRINT 12", 7, 7);
    pressAt(c, "PRINT 12", 7, 9);
    pressAt(c, "PRINT 12", 8, 9);
    pressAt(c, "PRINT 1212", 0, 11);
    const std::string longLine = "REM " + std::string(696, 'x');
    pressAt(c, longLine, 7, 1);
    pressAt(c, longLine, 7, 201);
    pressAt(c, longLine, 8, 701);
    ConsoleRun r = c.run();
    const auto prompts = r.lines("IN 10017 LINPUT_CALL");
    ASSERT_GE(prompts.size(), 8u) << r.dump();
    const auto second = requestWords(prompts[1]);
    ASSERT_GE(second.size(), 9u) << prompts[1];
    EXPECT_EQ(second[7], "i:6") << "typing goes on at the mark";
    EXPECT_NE(second[8].find(hexOf("PRINT 12")), std::string::npos) << prompts[1];
    // (the harness shows status texts without their leading blank)
    EXPECT_EQ(r.statusAtPrompt(1, 2), "2 Bytes Saved") << r.dump();
    const auto fourth = requestWords(prompts[3]);
    ASSERT_GE(fourth.size(), 9u) << prompts[3];
    EXPECT_NE(fourth[8].find(hexOf("PRINT 1212")), std::string::npos) << prompts[3];
    EXPECT_EQ(fourth[7], "i:10") << "the cursor after the pasted text";
    EXPECT_TRUE(r.shows("1212")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(1, 4), "") << "the message goes with the next line";
    EXPECT_EQ(r.statusAtPrompt(1, 6), "200 Bytes Saved") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(1, 7), "Line Too Long") << r.dump();
    EXPECT_NE(prompts[7].find(hexOf(longLine)), std::string::npos) << "the line stays as it was";
}

// A recalled line that is run again enters the history as its newest line.
TEST(PromptKeys, RecalledLineRunsAndIsRecordedAgain)
{
    Console c;
    press(c, "PRINT 1");
    press(c, "PRINT 2");
    press(c, "", 2);
    press(c, "", 2);
    press(c, "PRINT 1"); // the recalled line, entered
    press(c, "", 3);
    ConsoleRun r = c.run();
    const auto prompts = r.lines("IN 10017 LINPUT_CALL");
    ASSERT_GE(prompts.size(), 7u) << r.dump();
    EXPECT_NE(prompts[3].find(hexOf("PRINT 2")), std::string::npos) << prompts[3];
    EXPECT_NE(prompts[4].find(hexOf("PRINT 1")), std::string::npos) << prompts[4];
    EXPECT_NE(prompts[6].find(hexOf("PRINT 1")), std::string::npos) << prompts[6];
}

} // namespace
