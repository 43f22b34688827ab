// RUN with a program name: the program is loaded, then run with the
// options that follow the name.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2, FIELD_LINE = 3;

// The file of the session folder whose name is stem + ext in any case.
std::string fileNamed(const Console& c, const std::string& stem, const std::string& ext)
{
    auto lower = [](std::string s) {
        for (char& ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (const auto& entry : std::filesystem::directory_iterator(c.dir()))
        if (lower(entry.path().filename().string()) == lower(stem + ext))
            return entry.path().filename().string();
    return "";
}

TEST(RunName, LoadsAndRunsTheProgram)
{
    Console first;
    first.type({"10 PRINT \"R\"&\"N\"", "20 LET Y = 5 / 0"}).type("SAVE PROG");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "PROG", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("10 PRINT \"O\"&\"LD\"").type("RUN PROG").type("RUN NOSUCH").type("RUN PROG, 20");
    ConsoleRun r = second.run();
    EXPECT_TRUE(r.shows("RN")) << r.dump();
    EXPECT_FALSE(r.shows("OLD")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "6") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, 2), "00020:01") << r.dump();
    // No file: an error, and nothing was ended or replaced.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "2108") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "2108") << r.dump();
}

TEST(RunName, OptionsAfterTheNameApplyToTheRun)
{
    Console first;
    first.type({"10 PRINT \"A\"&\"1\"", "20 PRINT \"B\"&\"1\""}).type("SAVE PROG");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "PROG", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("RUN NOSUCH").type("RUN PROG 20");
    ConsoleRun r = second.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_FALSE(r.shows("A1")) << r.dump();
    EXPECT_TRUE(r.shows("B1")) << r.dump();
}

} // namespace

namespace {

// The console scrolls once after the typed RUN name line, so the program's
// output starts on a row of its own (and not after a blank row).
TEST(RunName, ConsoleScrollsOnceBeforeTheProgramWrites)
{
    Console first;
    first.type({"10 PRINT \"R\"&\"N\""}).type("SAVE PROG");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "PROG", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    Console second;
    second.file(name, first.read(name));
    second.type("RUN PROG");
    ConsoleRun r = second.run();
    int scrolls = -1;
    bool written = false;
    for (const std::string& f : r.frames) {
        if (f.rfind("OUT 9983 LINPUT_RET", 0) == 0 && scrolls < 0)
            scrolls = 0;
        else if (scrolls >= 0 && f.rfind("IN 10016 SCREEN_CALL", 0) == 0) {
            if (f.find(" i:48 ") != std::string::npos)
                ++scrolls;
            if (f.find(" i:241 ") != std::string::npos) {
                written = true;
                break;
            }
        }
    }
    EXPECT_TRUE(written) << r.dump();
    EXPECT_EQ(scrolls, 1) << r.dump();
}

} // namespace

namespace {

// The first command of the command line, or else the EXECUTE text of the
// configuration file, is the session's first line; the prompt follows.
TEST(RunName, FirstCommandAtStartUp)
{
    Console first;
    first.type({"10 PRINT \"R\"&\"AN\"", "20 END"}).type("SAVE DEMO");
    ConsoleRun saved = first.run();
    const std::string name = fileNamed(first, "DEMO", ".zq");
    ASSERT_FALSE(name.empty()) << saved.dump();

    struct Case {
        const char* arguments;
        const char* config; // nullptr: no configuration file
        bool ran;
    };
    const Case cases[] = {
        {"RUN DEMO", nullptr, true},
        {"'RUN DEMO'", nullptr, true},
        {"", "EXECUTE \"RUN DEMO\"\n", true},
        {"", "EXECUTE RUN demo\n", true},
        // The command line's own first command wins over the configuration's.
        {"'PRINT 6*7'", "EXECUTE \"RUN DEMO\"\n", false},
        {"", nullptr, false},
    };
    for (const Case& k : cases) {
        Console c;
        c.file(name, first.read(name));
        if (k.config)
            c.file("zqconfig.sys", k.config);
        c.type("PRINT \"T\"&\"YPED\"");
        ConsoleRun r = c.run(k.arguments);
        EXPECT_EQ(r.shows("RAN"), k.ran) << k.arguments << " / " << (k.config ? k.config : "") << r.dump();
        EXPECT_TRUE(r.shows("TYPED")) << k.arguments << r.dump();
        if (std::string(k.arguments).find("PRINT") != std::string::npos) {
            EXPECT_TRUE(r.shows("42")) << r.dump();
        }
    }
}

} // namespace
