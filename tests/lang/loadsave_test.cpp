// Saving a typed program to a program file and loading it in a new session.
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_STATUS = 0, FIELD_ERROR = 2, FIELD_LINE = 3;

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
        {"LOAD PROG SOURCE", "1000"},    // source text files are not read here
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

} // namespace
