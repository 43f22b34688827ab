// Program lines as text at the console, end to end through the real
// zqserver: LIST searches, renumbered listings and windows, DEL, MERGE,
// RENUM, AUTO and EDIT with an outside editor.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

// Listed lines of the session, in the order they reached the screen.
std::vector<std::string> listed(const ConsoleRun& r)
{
    std::vector<std::string> out;
    for (const std::string& text : r.screenTexts())
        if (text.size() > 6 && text[5] == ' ' && std::isdigit(static_cast<unsigned char>(text[0])))
            out.push_back(text);
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// The program the search and reference cases list.
const std::initializer_list<std::string> SMALL = {"10 PRINT \"Hello\"", "20 LET X = 1", "30 print x",
                                                   "40 REM nothing here"};

TEST(ProgramText, ListSearchesAndReplacements)
{
    struct Case {
        const char* command;
        std::vector<std::string> expected;
    } cases[] = {
        {"LIST 'print'", {"00010 PRINT \"Hello\"", "00030 PRINT x"}},
        {"LIST 'print' ~'hello'", {"00030 PRINT x"}},
        {"LIST \"Hello\"", {"00010 PRINT \"Hello\""}},
        {"LIST \"hello\"", {}},
        {"LIST 'x' 'let'", {"00020 LET X = 1"}},
        {"LIST 20,40 ~'x'", {"00040 REM nothing here"}},
        {"LIST 'X' REPLACE 'COUNT'", {"00020 LET COUNT = 1", "00030 PRINT COUNT"}},
    };
    for (const Case& c : cases) {
        Console console;
        console.type(SMALL).type(c.command).type("LIST 20-30");
        ConsoleRun r = console.run();
        std::vector<std::string> got = listed(r);
        // The last two lines are the plain listing: the program is unchanged.
        ASSERT_GE(got.size(), 2u) << c.command << r.dump();
        EXPECT_EQ(got[got.size() - 2], "00020 LET X = 1") << c.command;
        EXPECT_EQ(got.back(), "00030 PRINT x") << c.command;
        got.resize(got.size() - 2);
        EXPECT_EQ(joined(got), joined(c.expected)) << c.command;
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << c.command << r.dump();
    }
}

TEST(ProgramText, ListWordErrors)
{
    Console c;
    c.type(SMALL).type({"LIST 'a' 'b' 'c' 'd'", "LIST ~'x' REPLACE 'y'", "LIST 'x' REPLACE", "LIST NOLABEL",
                        "LIST 'open"});
    ConsoleRun r = c.run();
    for (int prompt = 5; prompt <= 9; ++prompt)
        EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, prompt), "") << prompt << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "1000") << r.dump();
}

// A label stands for its line; "#n" shows the lines renumbered from n with
// references into them following; "n-" and "-n" take one window of lines.
TEST(ProgramText, ListLabelsRenumberingAndWindows)
{
    Console c;
    c.type({"10 GOTO 30", "20 START: PRINT 1", "30 GOSUB 20", "40 GOTO 10"});
    c.type({"LIST START", "LIST 20-30 #500", "LIST START-", "LIST CLAUSES 20"});
    ConsoleRun r = c.run();
    const std::vector<std::string> got = listed(r);
    const std::vector<std::string> expected = {
        "00020 START: PRINT 1",
        "00500 START: PRINT 1", "00510 GOSUB 500",
        "00020 START: PRINT 1", "00030 GOSUB 20", "00040 GOTO 10",
        "00020 START: `PRINT 1",
    };
    EXPECT_EQ(joined(got), joined(expected)) << r.dump();

    Console big;
    std::vector<std::string> program;
    for (int n = 1; n <= 60; ++n)
        big.type(std::to_string(n * 10) + " PRINT " + std::to_string(n));
    big.type("LIST 1-").type("LIST -600");
    ConsoleRun w = big.run();
    const std::vector<std::string> windows = listed(w);
    ASSERT_GT(windows.size(), 10u) << w.dump();
    ASSERT_LT(windows.size(), 100u) << w.dump();
    // The first window starts at the first line and stops short of the end;
    // the second ends at the last line.
    EXPECT_EQ(windows.front(), "00010 PRINT 1");
    EXPECT_EQ(windows.back(), "00600 PRINT 60");
    const std::size_t half = windows.size() / 2;
    EXPECT_NE(windows[half - 1], "00600 PRINT 60") << joined(windows);
    EXPECT_NE(windows[half], "00010 PRINT 1") << joined(windows);
}

// "-p" pauses after each line for a key: a digit lists that many lines
// before the next pause, the attention key ends the listing.
TEST(ProgramText, ListPausesForKeys)
{
    Console c;
    c.rule("on KEYBOARD_CALL once when i:2 reply int 51");
    c.rule("on KEYBOARD_CALL once when i:2 reply int 1");
    for (int n = 1; n <= 8; ++n)
        c.type(std::to_string(n * 10) + " PRINT " + std::to_string(n));
    c.type("LIST -p");
    ConsoleRun r = c.run();
    EXPECT_EQ(joined(listed(r)), "00010 PRINT 1\n00020 PRINT 2\n00030 PRINT 3\n00040 PRINT 4\n") << r.dump();
}

TEST(ProgramText, DeleteRangesAndErrors)
{
    Console c;
    c.type("DEL 10");
    c.type({"10 LET A = 1", "20 LET B = 2", "30 LET C = 3", "40 LET D = 4", "50 LET E = 5"});
    c.type({"DEL", "DEL 15", "DEL 40,20", "DEL 900", "DEL 41-49", "DEL 20-35", "DEL 50", "LIST"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "2005") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "2002") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "2002") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "2003") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "2002") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 11), "2002") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 12), "") << r.dump();
    EXPECT_EQ(joined(listed(r)), "00010 LET A = 1\n00040 LET D = 4\n") << r.dump();
}

// A deleted jump target is found missing at the next run, also when the
// program was checked before the delete.
TEST(ProgramText, DeletedTargetFailsTheNextRun)
{
    Console c;
    c.type({"10 GOTO 30", "20 PRINT \"SKIPPED\"", "30 PRINT \"TARGET\"", "RUN", "DEL 30", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "213") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(3, 6), "00010:01") << r.dump();
    EXPECT_FALSE(r.shows("SKIPPED")) << r.dump();
}

// A line the waiting program returns into is not deleted; the lines before
// it in the range are.
TEST(ProgramText, DeleteStopsAtAnActiveLine)
{
    Console c;
    c.type({"10 GOSUB 100", "20 PRINT \"BACK\"", "30 STOP", "100 LET Q = 1 / 0", "110 RETURN", "RUN"});
    c.type({"DEL 5-10", "LIST"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "1150") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(3, 7), "00010:01") << r.dump();
    EXPECT_EQ(listed(r).front(), "00010 GOSUB 100") << r.dump();
}

TEST(ProgramText, DeleteSourceKeepsTheLinesRunning)
{
    Console c;
    c.type({"10 PRINT \"STILL\"", "20 DATA 5", "30 READ N : PRINT N * 7", "DEL 10-30 SOURCE", "LIST", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("STILL")) << r.dump();
    EXPECT_TRUE(r.shows("35")) << r.dump();
    // DATA lines keep their text.
    const std::vector<std::string> got = listed(r);
    EXPECT_EQ(joined(got), "00020 DATA 5\n") << r.dump();
}

// MERGE brings the lines of a program file in: as they are numbered, or
// after the last line with ADD, or from a given number.
TEST(ProgramText, MergeProgramFile)
{
    Console saver;
    saver.type({"10 PRINT \"ONE\"", "20 GOTO 10", "SAVE PART"});
    ConsoleRun saved = saver.run();
    std::string file;
    for (const auto& e : std::filesystem::directory_iterator(saver.dir()))
        if (e.path().filename().string().rfind("PART", 0) == 0 || e.path().filename().string().rfind("part", 0) == 0)
            file = e.path().filename().string();
    ASSERT_FALSE(file.empty()) << saved.dump();

    struct Case {
        const char* command;
        const char* listing;
    } cases[] = {
        {"MERGE PART", "00010 PRINT \"ONE\"\n00020 GOTO 10\n00100 END\n"},
        {"MERGE PART ADD", "00005 LET A = 1\n00100 END\n00110 PRINT \"ONE\"\n00120 GOTO 110\n"},
        {"MERGE PART 200", "00005 LET A = 1\n00100 END\n00200 PRINT \"ONE\"\n00210 GOTO 200\n"},
    };
    for (const Case& k : cases) {
        Console c;
        c.file(file, saver.read(file));
        c.type({"5 LET A = 1", "100 END"});
        if (std::string(k.command) == "MERGE PART")
            c.type("10 LET A = 2");
        c.type(k.command).type("LIST");
        ConsoleRun r = c.run();
        std::vector<std::string> got = listed(r);
        std::string listing = joined(got);
        EXPECT_NE(listing.find(k.listing), std::string::npos) << k.command << "\n" << listing << r.dump();
    }
}

// The second stage of MERGE lists into, runs and removes only a work file
// of the session: typed with another target it is refused and the file
// stays as it was.
TEST(ProgramText, MergeRefusesAnyOtherTarget)
{
    Console c;
    c.file("keep.txt", "00010 PRINT 1\r\n");
    c.type({"10 PRINT 2", "MERGE <keep >keep.txt", "MERGE", "LIST"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "1006") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "2220") << r.dump();
    EXPECT_EQ(c.read("keep.txt"), "00010 PRINT 1\r\n");
    EXPECT_EQ(joined(listed(r)), "00010 PRINT 2\n") << r.dump();
}

TEST(ProgramText, RenumberRewritesReferences)
{
    Console c;
    c.type({"5 REM top", "6 X = 2", "7 GOSUB 40", "8 ON X GOTO 40,50", "9 IF X = 1 THEN 50", "40 PRINT \"A\";",
            "45 RETURN", "50 START: PRINT \"B\"", "60 IF X < 1 THEN X = 1 : GOTO START", "70 END"});
    c.type({"RENUM", "LIST", "RUN"});
    ConsoleRun r = c.run();
    const std::string expected = "00010 REM top\n"
                                 "00020 X = 2\n"
                                 "00030 GOSUB 60\n"
                                 "00040 ON X GOTO 60,80\n"
                                 "00050 IF X = 1 THEN 80\n"
                                 "00060 PRINT \"A\";\n"
                                 "00070 RETURN\n"
                                 "00080 START: PRINT \"B\"\n"
                                 "00090 IF X < 1 THEN X = 1 : GOTO START\n"
                                 "00100 END\n";
    EXPECT_EQ(joined(listed(r)), expected) << r.dump();
    // The renumbered program runs as before: A from the GOSUB, then B.
    EXPECT_TRUE(r.shows("AB")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 13), "") << r.dump();
}

// Every kind of reference follows: RESTORE, USING, ON ERROR and the error
// clause of a statement.
TEST(ProgramText, RenumberFollowsEveryKindOfReference)
{
    Console c;
    c.type({"1 ON ERROR GOTO 7", "2 RESTORE 8", "3 READ A", "4 PRINT USING 9: A", "5 OPEN #1: \"NAME=nosuch\", DISPLAY, INPUT IOERR 6",
            "6 PRINT \"MISSING\" : STOP", "7 STOP", "8 DATA 42", "9 FORM N 4", "RENUM 100 1", "LIST", "RUN"});
    ConsoleRun r = c.run();
    const std::string expected = "00100 ON ERROR GOTO 106\n"
                                 "00101 RESTORE 107\n"
                                 "00102 READ A\n"
                                 "00103 PRINT USING 108: A\n"
                                 "00104 OPEN #1: \"NAME=nosuch\", DISPLAY, INPUT IOERR 105\n"
                                 "00105 PRINT \"MISSING\" : STOP\n"
                                 "00106 STOP\n"
                                 "00107 DATA 42\n"
                                 "00108 FORM N 4\n";
    EXPECT_EQ(joined(listed(r)), expected) << r.dump();
    // The DATA line was read through RESTORE and printed with its FORM.
    bool printed = false;
    for (std::string text : r.screenTexts()) {
        text.erase(text.find_last_not_of(' ') + 1);
        text.erase(0, text.find_first_not_of(' '));
        printed = printed || text == "42";
    }
    EXPECT_TRUE(printed) << r.dump();
    EXPECT_TRUE(r.shows("MISSING")) << r.dump();
}

TEST(ProgramText, RenumberRangesMovesAndErrors)
{
    struct Case {
        const char* command;
        const char* error; // "" when it works
        const char* listing;
    } cases[] = {
        // The last lines renumbered above the rest stay where they are.
        {"RENUM -30 1000 5", "", "00010 GOTO 1000\n00020 PRINT 2\n01000 GOTO 1005\n01005 PRINT 4\n"},
        // A range moved in front of the program; references follow.
        {"RENUM -30-40 1 1", "", "00001 GOTO 2\n00002 PRINT 4\n00010 GOTO 1\n00020 PRINT 2\n"},
        // New numbers that would run into line 30.
        {"RENUM -10-20 25 5", "2020", ""},
        {"RENUM -40-10", "2003", ""},
        {"RENUM -500", "2020", ""},
        {"RENUM 99990 10", "2020", ""},
        {"RENUM 0", "2020", ""},
        {"RENUM 10 10 10", "1006", ""},
        {"RENUM LABELS_ONLY 10", "1006", ""},
    };
    for (const Case& k : cases) {
        Console c;
        c.type({"10 GOTO 30", "20 PRINT 2", "30 GOTO 40", "40 PRINT 4"});
        c.type(k.command).type("LIST");
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), k.error) << k.command << r.dump();
        const std::string unchanged = "00010 GOTO 30\n00020 PRINT 2\n00030 GOTO 40\n00040 PRINT 4\n";
        EXPECT_EQ(joined(listed(r)), *k.error ? unchanged : std::string(k.listing)) << k.command << r.dump();
    }
}

TEST(ProgramText, RenumberLabelsOnly)
{
    Console c;
    c.type({"10 L40 = 2", "20 GOSUB 40", "30 GOTO 50", "40 PRINT L40 : RETURN", "50 DONE: END", "RENUM LABELS_ONLY",
            "LIST", "RUN"});
    ConsoleRun r = c.run();
    const std::string expected = "00010 L40 = 2\n"
                                 "00020 GOSUB L40X0\n"
                                 "00030 GOTO DONE\n"
                                 "00040 L40X0: PRINT L40 : RETURN\n"
                                 "00050 DONE: END\n";
    EXPECT_EQ(joined(listed(r)), expected) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "") << r.dump();
    EXPECT_TRUE(r.shows(" 2")) << r.dump();
}

// Numbers that are not the default ones stay as they are.
TEST(ProgramText, RenumberLabelsOnlyKeepsTheNumbers)
{
    Console c;
    c.type({"1 GOTO 3", "2 STOP", "3 END", "RENUM LABELS_ONLY", "LIST"});
    ConsoleRun r = c.run();
    EXPECT_EQ(joined(listed(r)), "00001 GOTO L3\n00002 STOP\n00003 L3: END\n") << r.dump();
}

// Hex of a line as the prompt's input buffer carries it.
std::string bufferHex(const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char ch : text) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    return hex;
}

TEST(ProgramText, AutoOffersLineNumbers)
{
    Console c;
    c.type({"AUTO 100,5", "00100 PRINT 1", "00105 PRINT 2 +", "00105 PRINT 2", "00110", "PRINT 9", "AUTO",
            "00010 REM a", "AUTO 0 0 0", "LIST"});
    ConsoleRun r = c.run();
    const auto prompts = r.lines("IN 10017 LINPUT_CALL");
    ASSERT_GE(prompts.size(), 10u) << r.dump();
    auto offers = [&](std::size_t k, const std::string& text) {
        return prompts[k].find(bufferHex(text)) != std::string::npos;
    };
    EXPECT_TRUE(offers(1, "00100")) << prompts[1];
    // The cursor stands after the offered number.
    EXPECT_NE(prompts[1].find(" i:5 "), std::string::npos) << prompts[1];
    EXPECT_NE(prompts[0].find(" i:0 "), std::string::npos) << prompts[0];
    EXPECT_TRUE(offers(2, "00105")) << prompts[2];
    // A failing line offers the same number again.
    EXPECT_TRUE(offers(3, "00105")) << prompts[3];
    EXPECT_TRUE(offers(4, "00110")) << prompts[4];
    // The offered number alone ends AUTO, and is printed as a number typed
    // at READY is.
    EXPECT_FALSE(offers(5, "00115")) << prompts[5];
    EXPECT_TRUE(r.shows("110")) << r.dump();
    EXPECT_TRUE(offers(7, "00010")) << prompts[7];
    EXPECT_TRUE(offers(8, "00020")) << prompts[8];
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "1006") << r.dump();
    EXPECT_EQ(joined(listed(r)), "00010 REM a\n00100 PRINT 1\n00105 PRINT 2\n") << r.dump();
}

// The stand-in editor: a script that rewrites line 20, drops line 30 and
// adds line 25 in the file it is given.
std::string writeEditor(const std::filesystem::path& dir)
{
    const std::filesystem::path script = dir / "editor.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$1\" >> \"$(dirname \"$1\")/editor.log\"\n"
                             "sed -i -e 's/PRINT 2/PRINT 22/' -e '/^00030/d' -e '/^00020/a 00025 PRINT 25' \"$1\"\n";
    ::chmod(script.c_str(), 0755);
    return script.string();
}

TEST(ProgramText, EditWithAnOutsideEditor)
{
    Console c;
    const std::string editor = writeEditor(c.dir());
    c.file("zqconfig.sys", "EDITOR :" + editor + " NOWAIT\n");
    c.type({"10 PRINT 1", "20 PRINT 2", "30 PRINT 3", "40 PRINT 4", "EDIT", "LIST"});
    ConsoleRun r = c.run();
    const std::string listing = joined(listed(r));
    const std::string edited = "00010 PRINT 1\n00020 PRINT 22\n00025 PRINT 25\n00040 PRINT 4\n";
    ASSERT_GE(listing.size(), edited.size()) << r.dump();
    EXPECT_EQ(listing.substr(listing.size() - edited.size()), edited) << r.dump();
    // The editor was given the edit file's full path.
    EXPECT_EQ(c.read("editor.log"), (c.dir() / "myspace.zqs").string() + "\n");
    // The procedure that applied the edit deletes line 30 by number.
    EXPECT_TRUE(r.shows("del 30")) << r.dump();
}

// The session's work folder (where EDIT's procedure goes) is gone when the
// session ends.
TEST(ProgramText, EditLeavesNoWorkFolder)
{
    Console c;
    const std::string editor = writeEditor(c.dir());
    const std::filesystem::path tmp = c.dir() / "tmp";
    std::filesystem::create_directory(tmp);
    const char* previous = std::getenv("TMPDIR");
    const std::string kept = previous ? previous : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    c.file("zqconfig.sys", "EDITOR :" + editor + " NOWAIT\n");
    c.type({"10 PRINT 1", "20 PRINT 2", "EDIT", "LIST"});
    ConsoleRun r = c.run();
    if (previous)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(r.shows("del 30") || r.shows("PRINT 22")) << r.dump();
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a work folder is left in " << tmp;
}

// Without NOWAIT the edit waits for an empty line; any other line gives it
// up and the program stays as it was.
TEST(ProgramText, EditWaitsForTheEmptyLine)
{
    Console c;
    const std::string editor = writeEditor(c.dir());
    c.file("zqconfig.sys", "EDITOR :" + editor + "\n");
    c.type({"10 PRINT 1", "20 PRINT 2", "EDIT", "PRINT 5", "", "LIST"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("Press Enter when editing is complete...")) << r.dump();
    const std::string listing = joined(listed(r));
    EXPECT_EQ(listing, "00010 PRINT 1\n00020 PRINT 2\n") << r.dump();
}

TEST(ProgramText, EditOfAnEmptyProgramAndWithoutEditor)
{
    Console none;
    none.type("EDIT");
    ConsoleRun n = none.run();
    EXPECT_EQ(n.statusAtPrompt(FIELD_ERROR, 1), "9307") << n.dump();

    // "~": the edit file as it is, no editor.
    Console c;
    c.file("zqconfig.sys", "EDITOR :/bin/false\n");
    c.file("myspace.zqs", "00010 PRINT \"FROM FILE\"\r\n00020 END\r\n");
    c.type({"EDIT ~", "LIST", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_NE(joined(listed(r)).find("00010 PRINT \"FROM FILE\"\n00020 END\n"), std::string::npos) << r.dump();
    EXPECT_TRUE(r.shows("FROM FILE")) << r.dump();

    // Edit files with faults change nothing.
    struct Case {
        const char* content;
        const char* error;
    } cases[] = {
        {"00010 PRINT 1\nPRINT 2\n", "1154"},
        {"00010 PRINT 1\n00010 PRINT 2\n", "1156"},
        {"123456 PRINT 1\n", "434"},
    };
    for (const Case& k : cases) {
        Console bad;
        bad.file("zqconfig.sys", "EDITOR :/bin/false\n");
        bad.file("myspace.zqs", k.content);
        bad.type({"10 PRINT 0", "EDIT ~", "LIST"});
        ConsoleRun b = bad.run();
        EXPECT_EQ(b.statusAtPrompt(FIELD_ERROR, 2), k.error) << k.content << b.dump();
        EXPECT_EQ(joined(listed(b)), "00010 PRINT 0\n") << k.content << b.dump();
    }
}

} // namespace
