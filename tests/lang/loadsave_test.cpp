// Saving a typed program to a program file and loading it in a new session.
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0, FIELD_MESSAGE = 1, FIELD_ERROR = 2, FIELD_LINE = 3, FIELD_PROGRAM = 4;

std::string lower(std::string s)
{
    for (char& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The file in the session folder named stem + ext, compared without case
// (the drive table decides the case); "" when none.
std::string fileNamed(const Console& c, const std::string& stem, const std::string& ext)
{
    for (const auto& entry : std::filesystem::directory_iterator(c.dir())) {
        const std::string real = entry.path().filename().string();
        const std::string n = lower(real);
        if (n == lower(stem + ext))
            return real;
    }
    return "";
}

TEST(LoadSave, SavedProgramLoadsAndRunsInANewSession)
{
    Console first;
    first.type({"10 LET X = 0", "20 LET Y = 5 / X", "30 LET Z = 1"}).type("SAVE PROG").type("SAVE PROG");
    ConsoleRun saved = first.run();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 4), "") << saved.dump();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_STATUS, 4), "READY") << saved.dump();
    // A second SAVE does not overwrite the file.
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 5), "4150") << saved.dump();
    const std::string name = fileNamed(first, "PROG", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("LOAD PROG").type("RUN");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    // The loaded program stops where the typed one would: line 20, error 6.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 2), "00020:01") << r.dump();
}

TEST(LoadSave, CommandErrors)
{
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"LOAD NOSUCH", "4152"},     // no file of any kind
        {"LOAD", "2220"},            // no name
        {"LOAD ONE TWO", "2220"},    // two names
        {"SAVE PROG", "2109"},       // nothing to save
        {"REPLACE PROG", "2109"},
        {"SAVE PROG RESIDENT", "2290"},  // RESIDENT only loads
        {"LOAD PROG SOURCE", "4152"},    // no source text file
        {"LOAD PROG RESIDENT OBJECT", "2290"},
        {"SAVE PROG SOURCE OBJECT RESIDENT", "2290"},
    };
    for (const Case& k : cases) {
        Console c;
        c.type(k.line);
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), k.error) << k.line << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 1), "ERROR") << k.line << r.dump();
    }
}

TEST(LoadSave, ReplaceKeepsTheOldFileAsBackup)
{
    Console c;
    c.type({"10 LET X = 0", "20 LET Y = 5 / X"}).type("REPLACE PROG").type("SAVE PROG").type("REPLACE");
    c.type("30 LET Z = 1").type("REPLACE PROG");
    ConsoleRun r = c.run();
    // REPLACE needs an existing file.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    // Without a name REPLACE uses the name the program was saved under.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "") << r.dump();
    const std::string name = fileNamed(c, "PROG", ".zq");
    const std::string bak = fileNamed(c, "PROG", ".bak");
    ASSERT_FALSE(name.empty()) << r.dump();
    ASSERT_FALSE(bak.empty()) << r.dump();
    // The backup holds the two-line program, the file the three-line one;
    // no temporary file is left behind.
    EXPECT_LT(c.read(bak).size(), c.read(name).size());
    int programFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(c.dir()))
        programFiles += lower(entry.path().filename().string()).rfind("prog", 0) == 0;
    EXPECT_EQ(programFiles, 2);

    Console again;
    again.file(name, c.read(bak));
    again.type("LOAD PROG").type("RUN");
    ConsoleRun loaded = again.run();
    EXPECT_EQ(loaded.statusAtPrompt(FIELD_ERROR, 2), "6") << loaded.dump();
    EXPECT_EQ(loaded.statusAtPrompt(FIELD_LINE, 2), "00020:01") << loaded.dump();
}

TEST(LoadSave, FailedLoadKeepsTheCurrentProgram)
{
    Console c;
    c.file("notes.txt", "not a program at all, just text");
    c.type({"10 LET X = 0", "20 LET Y = 5 / X"}).type("LOAD NOSUCH").type("LOAD notes.txt").type("RUN");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "4152") << r.dump();
    EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 4), "ERROR") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 5), "00020:01") << r.dump();
}

TEST(LoadSave, LoadOfAMissingFileLeavesTheWaitingProgramWaiting)
{
    Console c;
    // The program waits at PAUSE; GO after the failed LOAD goes on with it.
    c.type({"10 PAUSE", "20 LET Y = 5 / 0"}).type("RUN").type("LOAD NOSUCH").type("GO");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 5), "00020:01") << r.dump();
}

TEST(LoadSave, OptionsChooseLayoutAndBackup)
{
    Console c;
    c.type("CONFIG OPTION 60").type("CONFIG OPTION 26").type("10 LET X = 1").type("SAVE PROG").type("REPLACE PROG");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();
    const std::string name = fileNamed(c, "PROG", ".zq");
    ASSERT_FALSE(name.empty()) << r.dump();
    const std::string image = c.read(name);
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(image[8], 10); // the earlier release's layout
    EXPECT_TRUE(fileNamed(c, "PROG", ".bak").empty());
}

// A string may be declared as long as a program's values may grow (2097000
// bytes): one of 40000 characters runs, saves and loads again; one longer
// than that gives 2260. The earlier release's layout keeps its own limit: a
// string variable longer than 32767 characters refuses that save with 370.
TEST(LoadSave, LongStringsAndTheirLimits)
{
    Console c;
    c.type({"10 DIM S$*40000", "20 S$ = RPT$(\"A\", 40000)", "30 PRINT \"LEN\"; LEN(S$)", "RUN", "SAVE BIG",
            "CLEAR", "LOAD BIG", "RUN", "CLEAR", "10 DIM T$*3000000", "CLEAR", "10 DIM U$*997", "CONFIG OPTION 60",
            "SAVE OLD", "CLEAR", "10 DIM V$*32768", "SAVE OLD2"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "") << r.dump();
    int shown = 0;
    for (const std::string& text : r.screenTexts())
        shown += text == "LEN 40000";
    EXPECT_EQ(shown, 2) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "2260") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 14), "") << r.dump();
    EXPECT_FALSE(fileNamed(c, "OLD", ".zq").empty()) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 17), "370") << r.dump();
}

// The earlier release's layout holds lengths and dimensions in 16 bits:
// up to 32767 saves (and REPLACE writes it again), one more is refused with
// 370 and nothing is written.
TEST(LoadSave, LegacyLayoutTakesLengthsAndDimensionsUpTo32767)
{
    struct Case {
        std::string dim;
        std::string error;
    } cases[] = {
        {"DIM S$*32767", ""},          {"DIM S$*32768", "370"},      {"DIM A(32767)", ""},
        {"DIM A(32768)", "370"},       {"DIM M$(2, 32767)*8", ""},   {"DIM M(2, 32768)", "370"},
        {"DIM L$(32767)*1", ""},       {"DIM L$(3)*32768", "370"},
    };
    for (const Case& k : cases) {
        Console c;
        c.type({"CONFIG OPTION 60", "10 " + k.dim, "SAVE T1", "REPLACE T1"});
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), k.error) << k.dim << "\n" << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), k.error) << k.dim << "\n" << r.dump();
        const std::string name = fileNamed(c, "T1", ".zq");
        EXPECT_EQ(name.empty(), !k.error.empty()) << k.dim << "\n" << r.dump();
        if (!name.empty()) {
            EXPECT_EQ(c.read(name).at(8), 10) << k.dim;
        }
    }
}

TEST(LoadSave, LegacyLayoutKeepsTheLongestStringAndArray)
{
    Console c;
    c.type({"CONFIG OPTION 60", "10 DIM S$*32767, A(32767)", "20 S$ = RPT$(\"A\", 32767)", "30 A(32767) = 5",
            "40 PRINT \"LEN\"; LEN(S$); A(32767)", "SAVE T1", "CLEAR", "LOAD T1", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, r.prompts() - 1), "") << r.dump();
    EXPECT_TRUE(r.shows("LEN 32767  5")) << r.dump();
}

TEST(LoadSave, ObjectFilesAndUnnamedPrograms)
{
    Console first;
    first.type({"10 LET X = 0", "20 LET Y = 5 / X"}).type("SAVE").type("SAVE PROG OBJECT");
    ConsoleRun saved = first.run();
    // A program that was never saved or loaded has no name to save under.
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 3), "2220") << saved.dump();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 4), "") << saved.dump();
    const std::string name = fileNamed(first, "PROG", ".zqo");
    ASSERT_FALSE(name.empty()) << saved.dump();
    EXPECT_TRUE(fileNamed(first, "PROG", ".zq").empty());
    const std::string image = first.read(name);
    ASSERT_GT(image.size(), 11u);
    EXPECT_EQ(image[11] & 0x20, 0x20); // saved without its source

    Console second;
    second.file(name, first.read(name));
    second.type("LOAD PROG OBJECT").type("RUN");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 2), "00020:01") << r.dump();
}

TEST(LoadSave, SourceTextRoundTrip)
{
    Console first;
    first.type({"10 LET X = 0", "20 PRINT \"V\"&STR$(X + 41)", "30 LET Y = 5 / X"})
        .type("SAVE PROG SOURCE")
        .type("SAVE PROG SOURCE");
    ConsoleRun saved = first.run();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 4), "") << saved.dump();
    EXPECT_EQ(saved.statusAtPrompt(FIELD_ERROR, 5), "4150") << saved.dump();
    const std::string name = fileNamed(first, "PROG", ".zqs");
    ASSERT_FALSE(name.empty()) << saved.dump();
    EXPECT_EQ(first.read(name).rfind("00010 LET X = 0\r\n00020 PRINT", 0), 0u) << first.read(name);

    Console second;
    second.file(name, first.read(name));
    second.type("LOAD PROG SOURCE").type("RUN").type("END").type("SAVE");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 2), "00030:01") << r.dump();
    // The program took the text file's name: SAVE writes the compiled file.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_FALSE(fileNamed(second, "PROG", ".zq").empty()) << r.dump();
}

TEST(LoadSave, SourceTextStopsAtALineThatFails)
{
    Console c;
    c.file("bad.zqs", "10 LET A = 1\nSYSTEM 7\n20 LET B = 2\n");
    c.file("worse.zqs", "10 LET A = 1\n20 LET = = 2\n");
    c.type("10 LET X = 0").type("20 LET Y = 5 / X").type("LOAD bad SOURCE").type("LOAD worse SOURCE").type("RUN");
    c.type("LIST");
    ConsoleRun r = c.run();
    // Loading never runs a command: the line stops the load and is shown.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "1006") << r.dump();
    EXPECT_TRUE(r.shows("SYSTEM 7")) << r.dump();
    // A line that does not compile stops the load too; it is shown with its
    // number, and the lines before it are the program now.
    EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 4), "00020:00") << r.dump();
    EXPECT_TRUE(r.shows("20 LET = = 2")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << "the old program ran\n" << r.dump();
    EXPECT_TRUE(r.shows("00010 LET A = 1")) << r.dump();
    EXPECT_FALSE(r.shows("00020 LET")) << r.dump();
    EXPECT_EQ(r.exitCode, 0) << r.dump();
}

TEST(LoadSave, StatusFieldsNameTheProgram)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE PROG");
    ConsoleRun saved = first.run();
    EXPECT_NE(lower(saved.statusAtPrompt(FIELD_MESSAGE, 2)).find("prog.zq"), std::string::npos) << saved.dump();
    const std::string name = fileNamed(first, "PROG", ".zq");
    ASSERT_FALSE(name.empty());

    Console second;
    second.file(name, first.read(name));
    second.type("LET Q = 1/0").type("LOAD PROG");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 2), "00000:00") << r.dump();
    EXPECT_NE(lower(r.statusAtPrompt(FIELD_MESSAGE, 2)).find("prog.zq"), std::string::npos) << r.dump();
    EXPECT_EQ(lower(r.statusAtPrompt(FIELD_PROGRAM, 2)), "prog") << r.dump();
}

// The name shows until the next command is entered: it does not outlive
// CLEAR, nor a later run.
TEST(LoadSave, TheLoadedNameGoesWithTheNextCommand)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE PROG");
    first.run();
    const std::string name = fileNamed(first, "PROG", ".zq");
    ASSERT_FALSE(name.empty());

    Console second;
    second.file(name, first.read(name));
    second.type("LOAD PROG").type("CLEAR").type("LOAD PROG").type("RUN").type("LET Y = 2");
    ConsoleRun r = second.run();
    EXPECT_NE(lower(r.statusAtPrompt(FIELD_MESSAGE, 1)).find("prog.zq"), std::string::npos) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_PROGRAM, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, 4), "") << r.dump();
    EXPECT_EQ(lower(r.statusAtPrompt(FIELD_PROGRAM, 4)), "prog") << r.dump();
}

TEST(LoadSave, ObjectProgramHasNoSourceToSave)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE PROG OBJECT");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "PROG", ".zqo");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("LOAD PROG").type("SAVE COPY SOURCE").type("SAVE COPY");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "2113") << r.dump();
    // Saved again, it stays an object file.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_FALSE(fileNamed(second, "COPY", ".zqo").empty()) << r.dump();
}

TEST(LoadSave, ResidentProgramsBesideTheMainOne)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE LIB");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "LIB", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type({"10 LET X = 0", "20 LET Y = 5 / X"})
        .type("LOAD LIB RESIDENT")
        .type("LOAD LIB RESIDENT")
        .type("CLEAR LIB")
        .type("CLEAR LIB")
        .type("RUN");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump(); // loaded again in its place
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "2270") << r.dump();
    // The main program was never touched.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "6") << r.dump();
}

TEST(LoadSave, ResidentProgramSurvivesTheEndOfARun)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE LIB");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "LIB", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("10 END").type("LOAD LIB RESIDENT").type("RUN").type("CLEAR LIB").type("CLEAR LIB");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "2270") << r.dump();
}

TEST(LoadSave, ClearStatusLetsTheEndOfTheRunRemoveResidentPrograms)
{
    Console first;
    first.type("10 LET X = 1").type("SAVE LIB");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "LIB", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("10 LET X = 1/0").type("LOAD LIB RESIDENT").type("RUN").type("CLEAR STATUS").type("END").type("CLEAR LIB");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "2270") << r.dump();
}

} // namespace

namespace {

// Source text keeps each line's own layout: nothing a listing or an earlier
// save did carries into the next line or the next file.
TEST(LoadSave, SourceTextKeepsEachLinesIndentation)
{
    Console c;
    c.type({"10 FOR I = 1 TO 2", "20    PRINT I", "30 NEXT I", "40 END"})
        .type("LIST")
        .type("SAVE ONE SOURCE")
        .type("SAVE TWO SOURCE");
    ConsoleRun r = c.run();
    const std::string one = fileNamed(c, "ONE", ".zqs");
    const std::string two = fileNamed(c, "TWO", ".zqs");
    ASSERT_FALSE(one.empty()) << r.dump();
    ASSERT_FALSE(two.empty()) << r.dump();
    EXPECT_EQ(c.read(one), "00010 FOR I = 1 TO 2\r\n00020    PRINT I\r\n00030 NEXT I\r\n00040 END\r\n");
    EXPECT_EQ(c.read(one), c.read(two));
}

// A program kept as source with bracketed expressions in field lists, on a
// channel and without: LOAD SOURCE takes every line and the program runs.
TEST(LoadSave, SourceTextTakesBracketedItemsOfFieldLists)
{
    Console c;
    c.file("prog.zqs", "10 LET T = 3 : LET X = 4\n"
                       "20 PRINT #0, FIELDS \"1,1,C 20\": (\"Total \" & STR$(T))\n"
                       "30 PRINT FIELDS \"2,1,C 20\": (\"Count \" & STR$(X))\n"
                       "40 PRINT #0, FIELDS \"3,1,N 5\": (X) + 1\n"
                       "50 PRINT FIELDS \"4,1,N 5\": (T * 2) - 1\n"
                       "60 LET Y = 5 / 0\n");
    c.rule("on FIELDS_CALL fields");
    c.type("LOAD prog SOURCE").type("LIST").type("RUN");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_TRUE(r.shows("00040 PRINT #0, FIELDS \"3,1,N 5\": (X) + 1")) << r.dump();
    // It runs to the division by zero of its last line.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 3), "00060:01") << r.dump();
    for (const char* shown : {"FIELDS SHOWN Total 3", "FIELDS SHOWN Count 4", "FIELDS SHOWN     5"})
        EXPECT_TRUE(r.has(shown)) << shown << r.dump();
}

} // namespace
