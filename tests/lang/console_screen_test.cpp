// What command mode does on the console window itself: line feeds after
// typed lines, help on the typed line, the screen kept for a waiting
// program, an error of a command kept by the waiting program.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <sstream>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

struct ScreenOp {
    int operation = 0;
    std::string text; // the data argument as text, terminator dropped
};

// The console screen operations of the session, in order (start-up and
// exit included).
std::vector<ScreenOp> screenOps(const ConsoleRun& r)
{
    std::vector<ScreenOp> ops;
    for (const std::string& line : r.lines("IN 10016 SCREEN_CALL")) {
        auto w = words(line);
        if (w.size() < 9 || w[4].rfind("i:", 0) != 0)
            continue;
        ScreenOp op;
        op.operation = std::stoi(w[4].substr(2));
        if (w[8].rfind("x:", 0) == 0 || w[8].rfind("t:", 0) == 0) {
            op.text = zqlang::decodeArgument(w[8]);
            if (std::size_t zero = op.text.find('\0'); zero != std::string::npos)
                op.text.resize(zero);
            op.text.erase(op.text.find_last_not_of(' ') + 1);
        }
        ops.push_back(op);
    }
    return ops;
}

int countOps(const ConsoleRun& r, int operation)
{
    auto ops = screenOps(r);
    return static_cast<int>(std::count_if(ops.begin(), ops.end(), [&](const ScreenOp& o) {
        return o.operation == operation;
    }));
}

std::string countedHex(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string bytes;
    const auto n = static_cast<std::uint32_t>(text.size());
    bytes += char(n >> 24);
    bytes += char(n >> 16);
    bytes += char(n >> 8);
    bytes += char(n);
    bytes += text;
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A line typed and ended with the given key instead of Enter.
std::string typedWithKey(const std::string& line, int terminator)
{
    return "on LINPUT_CALL once reply int 0 null null hex " + countedHex(line) + " int " +
           std::to_string(terminator);
}

TEST(ConsoleScreen, TypedLinesAreFollowedByALineFeed)
{
    Console c;
    // Stored line, immediate statement and command feed a line, and so does
    // a refused line (it stays on the console above the next prompt); GO
    // does not.
    c.type({"10 LET X = 1", "LET Y = 2", "GO", "CONFIG RD 6", "10 LET X = (1"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 6) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "2102") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "1020") << r.dump();
    EXPECT_EQ(countOps(r, 48), 4) << r.dump();
    // The start-up operations reach the console window too.
    auto ops = screenOps(r);
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0].operation, 1280);
    EXPECT_EQ(countOps(r, 112), 1) << r.dump();
}

TEST(ConsoleScreen, HelpKeyShowsTheTopicAndOffersTheLineAgain)
{
    struct Case {
        const char* line;
        int terminator;
        const char* topic;
    };
    const Case cases[] = {
        {"LIS 10", 1, "*LIST,qvcmd.qvh"},
        {"PRINT X", 100, "*PRINT,qvcmd.qvh"},
        {"10 FOR I = 1 TO 2", 1, "*FOR,qvcmd.qvh"},
        {"ERR0004", 1, "ERR0004,qvcmd.qvh"},
        {"FROB", 1, "UNRECOGNIZED,qvcmd.qvh"},
        {"", 1, "CMDMENU,qvcmd.qvh"},
    };
    for (const Case& k : cases) {
        Console c;
        c.rule(typedWithKey(k.line, k.terminator));
        ConsoleRun r = c.run();
        // There is no help file in the session's folder: the failure to
        // find one is what shows.
        bool shown = false;
        for (const ScreenOp& op : screenOps(r))
            if (op.operation == 241 && op.text == std::string("Help Error 4152   ") + k.topic)
                shown = true;
        EXPECT_TRUE(shown) << k.line << r.dump();
        // The line was not run, and the next prompt offers it again.
        auto prompts = r.lines("IN 10017 LINPUT_CALL");
        ASSERT_EQ(prompts.size(), 2u) << k.line << r.dump();
        if (*k.line) {
            EXPECT_NE(prompts[1].find(countedHex(k.line).substr(8)), std::string::npos) << k.line << prompts[1];
        }
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << k.line << r.dump();
    }
}

TEST(ConsoleScreen, WaitingProgramHasItsScreenSavedOnce)
{
    Console c;
    c.rule("on SAVE_SCREEN_CALL reply int 7");
    c.type({"10 PAUSE", "20 LET X = 1", "RUN", "LET Y = 1", "LET Y = 2", "GO"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 7) << r.dump();
    EXPECT_EQ(r.lines("IN 10074 SAVE_SCREEN_CALL").size(), 1u) << r.dump();
}

// The screen saved when a program stopped on an error comes back only when
// the program goes on: ended from command mode (LOAD of the next program,
// GO END) the saved copy is dropped, and what was typed since stays.
TEST(ConsoleScreen, SavedScreenComesBackOnlyWhenTheProgramGoesOn)
{
    struct Case {
        const char* ending;
        bool restored;
    };
    const Case cases[] = {{"LOAD next.txt SOURCE", false}, {"GO END", false}, {"GO", true}};
    for (const Case& k : cases) {
        Console c;
        c.file("next.txt", "10 PRINT 2\n");
        c.rule("on SAVE_SCREEN_CALL reply int 7");
        c.type({"10 LET X = 1 / 0", "RUN", "PRINT 5", "10 LET X = 1", k.ending});
        ConsoleRun r = c.run();
        EXPECT_EQ(r.lines("IN 10074 SAVE_SCREEN_CALL").size(), 1u) << k.ending << r.dump();
        EXPECT_EQ(r.has("IN 10136 RESTORE_SCREEN_ASYNC"), k.restored) << k.ending << r.dump();
        EXPECT_EQ(r.has("IN 10135 DELETE_SCREEN_ASYNC"), !k.restored) << k.ending << r.dump();
    }
}

TEST(ConsoleScreen, FailedCommandIsKeptAsTheWaitingProgramsError)
{
    Console c;
    // The PROTECT fails (no such file) while the program waits at PAUSE; the
    // program sees that error in ERR when it goes on.
    c.type({"10 PAUSE", "20 PRINT ERR", "RUN", "PROTECT NOSUCH.DAT,READ", "GO"});
    ConsoleRun r = c.run();
    ASSERT_EQ(r.prompts(), 6) << r.dump();
    const std::string failed = r.statusAtPrompt(FIELD_ERROR, 4);
    ASSERT_FALSE(failed.empty()) << r.dump();
    bool printed = false;
    for (const ScreenOp& op : screenOps(r))
        printed = printed || (op.operation == 241 && op.text == " " + failed);
    EXPECT_TRUE(printed) << r.dump();
}

} // namespace

namespace {

TEST(ConsoleScreen, AlertSoundsAndShowsItsLineWhenProcedureEchoIsOff)
{
    {
        Console c;
        // While the alert state is set, GO takes no text.
        c.type({"ALERT", "GO 10", "GO", "GO 10"});
        ConsoleRun r = c.run();
        ASSERT_EQ(r.prompts(), 5) << r.dump();
        EXPECT_EQ(countOps(r, 80), 1) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "2102") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "2102") << r.dump();
        for (const ScreenOp& op : screenOps(r))
            EXPECT_FALSE(op.operation == 241 && op.text == "ALERT") << r.dump();
    }
    {
        Console c;
        c.file("quiet.prc", "PROC NOECHO\nALERT\nPRINT \"A\"&\"B\"\n");
        c.type("PROC quiet.prc");
        ConsoleRun r = c.run();
        EXPECT_EQ(countOps(r, 80), 1) << r.dump();
        // The procedure's lines are not shown, so the alert shows its own.
        auto ops = screenOps(r);
        auto shown = std::find_if(ops.begin(), ops.end(),
                                  [](const ScreenOp& o) { return o.operation == 241 && o.text == "ALERT"; });
        ASSERT_NE(shown, ops.end()) << r.dump();
        ASSERT_NE(shown + 1, ops.end()) << r.dump();
        EXPECT_EQ((shown + 1)->operation, 48) << r.dump();
    }
}

} // namespace

namespace {

// The console window's block: 24 rows of 80 columns at the top left,
// window number 0.
const std::string CONSOLE_BLOCK_HEX = "000000000000000041C0000042A000000000000000000000" // geometry
                                      "0000000000"                                       // options
                                      "0050"                                             // record length
                                      "000000000000001800000000"                         // values
                                      "00000000"                                         // window number
                                      "00000000000000000000000000000000";                // attributes

TEST(ConsoleScreen, ConsoleRequestsCarryTheConsoleWindow)
{
    Console c;
    c.type({"10 LET X = 1 / 0", "RUN"});
    ConsoleRun r = c.run();
    // The error's alert (screen operation 80) goes with the console's block.
    int alerts = 0;
    for (const std::string& line : r.lines("IN 10016 SCREEN_CALL")) {
        auto w = words(line);
        if (w.size() < 5 || w[4] != "i:80")
            continue;
        ++alerts;
        EXPECT_EQ(w[3], "x:" + CONSOLE_BLOCK_HEX) << line;
    }
    EXPECT_EQ(alerts, 1) << r.dump();
    // So does the command line's input at the prompt.
    for (const std::string& line : r.lines("IN 10017 LINPUT_CALL"))
        EXPECT_EQ(words(line)[3], "x:" + CONSOLE_BLOCK_HEX) << line;
}

} // namespace

namespace {

// F9 at the prompt offers the loaded programs; the chosen one becomes the
// current program, so RUN runs it (the library runs clean, the main program
// divides by zero). Any answer but another program's position changes nothing.
TEST(ConsoleScreen, ChoiceKeyMakesTheChosenLibraryCurrent)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE LIB");
    ConsoleRun saved = first.run();
    std::string name;
    for (const auto& entry : std::filesystem::directory_iterator(first.dir()))
        if (entry.path().stem() == "LIB" || entry.path().stem() == "lib")
            name = entry.path().filename().string();
    ASSERT_FALSE(name.empty()) << saved.dump();

    struct Case {
        int answer;
        const char* runError;
    };
    for (const Case k : {Case{1, ""}, Case{0, "6"}, Case{7, "6"}, Case{-1, "6"}}) {
        Console c;
        c.file(name, first.read(name));
        c.rule("on SELECT_CHOICE_CALL reply int " + std::to_string(k.answer));
        for (const char* line : {"10 LET X = 0", "20 LET Y = 5 / X", "LOAD LIB RESIDENT"})
            c.rule(typedWithKey(line, 0));
        c.rule(typedWithKey("", 9));
        c.rule(typedWithKey("RUN", 0));
        ConsoleRun r = c.run();
        const auto asked = r.lines("IN 10064 SELECT_CHOICE_CALL");
        ASSERT_EQ(asked.size(), 1u) << k.answer << r.dump();
        EXPECT_NE(asked[0].find("Choose\\sa\\slibrary"), std::string::npos) << asked[0];
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), k.runError) << k.answer << r.dump();
    }

    // With the main program alone there is nothing to choose.
    Console alone;
    alone.rule(typedWithKey("10 LET X = 1", 0)).rule(typedWithKey("", 9));
    ConsoleRun r = alone.run();
    EXPECT_TRUE(r.lines("IN 10064 SELECT_CHOICE_CALL").empty()) << r.dump();
}

} // namespace
