/*
 * Runs real programs through runProgram() and checks what reaches them and what comes back, both
 * when it waits for the end and when it only starts them. Programs leave their traces as files in
 * a scratch folder, which the test then reads or looks for.
 */
#include "zqs/platform/spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder named after the process id, so test processes running side by side do not share files;
// it goes away with the object.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("zq-spawn-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch()
    {
        // The overload with an error code does not throw for a failed removal, as a destructor
        // must not.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

std::string fileText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each word reaches the program as one argument, whatever shell syntax it
// holds: nothing is expanded and nothing else runs.
TEST(RunProgram, WordsAreArgumentsNeverShellText)
{
    Scratch s;
    const fs::path out = s.dir / "args";
    const fs::path marker = s.dir / "HACKED";
    const std::string odd = "q$(touch " + marker.string() + ");touch " + marker.string() + " `id` *";
    // sh takes the word after the script as $0, the output file, and the rest as "$@". printf
    // repeats its format for each word, so the empty one shows as nothing between two bars.
    const int code = zq::platform::runProgram(
        {"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), odd, "", "two words"}, true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fileText(out), odd + "||two words|");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(RunProgram, ExitCodesSignalsAndMissingPrograms)
{
    struct Case {
        std::vector<std::string> argv;
        int code;
    };
    const Case cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"zq-no-such-program-anywhere"}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zq::platform::runProgram(c.argv, true), c.code) << c.argv.back();
    // Cleared first, so that EINVAL can only come from the call with no words.
    errno = 0;
    EXPECT_EQ(zq::platform::runProgram({}, true), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Without waiting: the call returns once the program started and leaves
// no child behind; a program that cannot start is still reported.
TEST(RunProgram, StartedWithoutWaiting)
{
    Scratch s;
    const fs::path done = s.dir / "done";
    EXPECT_EQ(zq::platform::runProgram({"sh", "-c", "sleep 0.2; : > \"$0\"", done.string()}, false), 0);
    EXPECT_FALSE(fs::exists(done)) << "returned before the program ended";
    // Polls for up to ten seconds, so a slow machine does not fail the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(done) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(done));
    // -1 means there is no child at all; 0 would mean one still running.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left to reap";
    EXPECT_EQ(zq::platform::runProgram({"zq-no-such-program-anywhere"}, false), -1);
}

} // namespace
