/*
 * Runs shell commands through runShellCommand and compares the returned code, the recorded
 * unmapped error and the files each command leaves behind. The commands work in a temporary tree
 * that is mapped as drive C:. Drive table, hooks and time limit are state shared by the whole
 * process, so the fixture sets them again before each of its cases. Cases about waiting measure
 * with the steady clock and accept a range, not an exact time. The word splitter at the end needs
 * none of this and runs without the fixture.
 */
#include "zqs/files/oscmd.h"

#include "zqs/runtime/drives.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace zq;

namespace {

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Gives an empty string for a missing or empty file. atoi turns that into 0, which the ASSERT_GT
// checks on the process ids then catch.
std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool processGone(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. Just ESRCH means gone:
    // EPERM would come from a process that is still there.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    // A zombie of someone else (re-parented) is dead as well.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    // The program name stands in parentheses and may hold blanks or a ")" itself, so the state
    // letter is looked up from the last one: in "12 (a) b) Z 1" it is two characters further on.
    auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z';
}

// Read by the poll hook in the interrupt test; being global, it needs no capture in the lambda.
int g_interruptKey = 0;

class OsCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zqoscmdXXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
        g_interruptKey = 0;
        setShellHooks({});
        setShellLimit(DEFAULT_SHELL_LIMIT);
    }
    void TearDown() override
    {
        setShellHooks({});
        resetDriveTable();
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string root_;
};

TEST_F(OsCommandTest, RunsInTheCurrentDirectoryOfTheDefaultDrive)
{
    EXPECT_EQ(runShellCommand("pwd > where.txt", 0), 0);
    EXPECT_EQ(readFirstLine(root_ + "/data/where.txt"), root_ + "/data");
}

TEST_F(OsCommandTest, ExitCodesByFlag)
{
    // Without the exit code flag "exit 3" still gives 0; with it a nonzero exit gives 4300 and the
    // code itself goes into the unmapped error. A command killed by signal 9 shows up as 128 + 9 =
    // 137. A missing program is 4152 in a direct run, but 127 when the shell looks for it.
    struct Case {
        const char* command;
        int flags;
        int result;
        // -1 marks the rows where the unmapped error is not compared.
        int unmappedCode;
    } cases[] = {
        {"exit 3", 0, 0, -1},
        {"exit 3", SHELL_EXIT_CODE_ERROR, 4300, 3},
        {"exit 0", SHELL_EXIT_CODE_ERROR, 0, -1},
        {"true", SHELL_DIRECT | SHELL_EXIT_CODE_ERROR, 0, -1},
        {"false", SHELL_DIRECT | SHELL_EXIT_CODE_ERROR, 4300, 1},
        {"sh -c 'exit 7'", SHELL_DIRECT | SHELL_EXIT_CODE_ERROR, 4300, 7},
        {"no_such_program_zq", SHELL_DIRECT, 4152, -1},
        {"no_such_program_zq", SHELL_EXIT_CODE_ERROR, 4300, 127},
        {"kill -9 $$", SHELL_EXIT_CODE_ERROR, 4300, 137},
        {"'unterminated", SHELL_DIRECT, 1006, -1},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so a code left by the row before cannot satisfy the check.
        setUnmappedError(-1, 0);
        EXPECT_EQ(runShellCommand(c.command, c.flags), c.result) << c.command;
        if (c.unmappedCode >= 0) {
            EXPECT_EQ(unmappedError().code, c.unmappedCode) << c.command;
            EXPECT_EQ(unmappedError().kind, UNMAPPED_KIND_SYSTEM) << c.command;
        }
    }
}

TEST_F(OsCommandTest, DirectRunHandsTheTextToNoShell)
{
    // The ";" and the "$(...)" stay plain arguments without a shell.
    EXPECT_EQ(runShellCommand("touch 'a;b' $(x)", SHELL_DIRECT), 0);
    struct stat st;
    // The quotes are gone from this name: the line was split into words first, although no shell
    // read it.
    EXPECT_EQ(stat((root_ + "/data/a;b").c_str(), &st), 0);
    EXPECT_EQ(stat((root_ + "/data/$(x)").c_str(), &st), 0);
}

TEST_F(OsCommandTest, ProgramsAreNotTakenFromTheDataDirectory)
{
    std::string prog = root_ + "/data/zqlocalprog";
    FILE* f = std::fopen(prog.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("#!/bin/sh\ntouch ran\n", f);
    std::fclose(f);
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Both "." and the empty entry between the two colons stand for the current directory, so this
    // covers the two ways a search path can lead into the data directory.
    setenv("PATH", (".::" + oldPath).c_str(), 1);
    EXPECT_EQ(runShellCommand("zqlocalprog", SHELL_DIRECT), 4152);
    EXPECT_EQ(runShellCommand("zqlocalprog", SHELL_EXIT_CODE_ERROR), 4300);
    EXPECT_EQ(unmappedError().code, 127);
    EXPECT_EQ(runShellCommand("./zqlocalprog", SHELL_DIRECT), 0) << "an explicit path is the user's choice";
    // Only EXPECT checks stand between the two setenv calls, so a failed one still gets here and
    // the changed path does not reach later tests.
    setenv("PATH", oldPath.c_str(), 1);
    struct stat st;
    EXPECT_EQ(stat((root_ + "/data/ran").c_str(), &st), 0);
}

TEST_F(OsCommandTest, TimeLimitEndsTheWholeGroup)
{
    auto start = std::chrono::steady_clock::now();
    int r = runShellCommand("echo $$ > pid; sleep 10 & echo $! > child; sleep 10", SHELL_OWN_LIMIT, 2);
    double took = secondsSince(start);
    EXPECT_EQ(r, 4591);
    // The range shows that the limit of 2 seconds ended the command, not one of the ten-second
    // sleeps.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 4.0);
    pid_t shell = std::atoi(readFirstLine(root_ + "/data/pid").c_str());
    pid_t child = std::atoi(readFirstLine(root_ + "/data/child").c_str());
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(shell));
    // The background child is ended too; give the kernel a moment to deliver.
    for (int i = 0; i < 50 && !processGone(child); ++i)
        usleep(20000);
    EXPECT_TRUE(processGone(child));
    // With WNOHANG, waitpid would return 0 for a child still running and a process id for one not
    // yet reaped; -1 means there is no child at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours is left";
}

TEST_F(OsCommandTest, ConfiguredLimitAndNoLimit)
{
    setShellLimit(1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runShellCommand("sleep 5", 0), 4591);
    EXPECT_LT(secondsSince(start), 3.0);
    setShellLimit(-1);
    // A limit of -1 must not count as already used up: the short sleep ends by itself with 0.
    EXPECT_EQ(runShellCommand("sleep 0.2", 0), 0);
}

TEST_F(OsCommandTest, AttentionAndShutdownEndTheWait)
{
    struct Case {
        int key;
        int result;
    } cases[] = {{1, 9999}, {4097, 10010}, {-2, 10022}};
    for (const auto& c : cases) {
        g_interruptKey = c.key;
        ShellHooks hooks;
        // The key is set before the command starts, so the first poll that sees it has to end the
        // ten-second sleep.
        hooks.pollInterrupt = [] { return g_interruptKey; };
        setShellHooks(hooks);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runShellCommand("sleep 10", 0), c.result);
        EXPECT_LT(secondsSince(start), 2.0);
    }
    // A key without a meaning converts to 0, which is no error.
    EXPECT_EQ(interruptToErrorCode(42), 0);
}

TEST_F(OsCommandTest, NoWaitReturnsAtOnceAndIsReapedLater)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runShellCommand("sleep 0.3; touch done", SHELL_NO_WAIT), 0);
    EXPECT_LT(secondsSince(start), 0.25);
    // The result is the number of commands still running, so the loop below polls until it drops
    // to 0, for about 2 seconds at most.
    EXPECT_GE(reapBackgroundCommands(), 1);
    for (int i = 0; i < 100 && reapBackgroundCommands() > 0; ++i)
        usleep(20000);
    EXPECT_EQ(reapBackgroundCommands(), 0);
    struct stat st;
    EXPECT_EQ(stat((root_ + "/data/done").c_str(), &st), 0);
}

TEST_F(OsCommandTest, WithoutADriveTheCommandFails)
{
    resetDriveTable();
    // With automatic drives off and the table emptied, the default drive has no directory to run
    // the command in.
    setNoAutomaticDrives(true);
    applyDefaultDriveMapping();
    setDefaultDrive(2);
    EXPECT_EQ(runShellCommand("true", 0), 4215);
    resetDriveTable();
}

TEST(OsCommandWords, Split)
{
    // Quotes join characters without ending a word, so "c d"e is the single word c de. An empty
    // line succeeds with no words, while an open quote fails.
    struct Case {
        const char* line;
        bool ok;
        std::vector<std::string> words;
    } cases[] = {
        {"a b  c", true, {"a", "b", "c"}},
        {"  'a b' \"c d\"e", true, {"a b", "c de"}},
        {"", true, {}},
        {"x 'y", false, {}},
    };
    for (const auto& c : cases) {
        char storage[64];
        char* words[8];
        int n = -1;
        EXPECT_EQ(splitCommandWords(c.line, storage, sizeof storage, words, 8, &n), c.ok) << c.line;
        if (!c.ok)
            continue;
        ASSERT_EQ(n, static_cast<int>(c.words.size())) << c.line;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(words[i], c.words[i]) << c.line;
        // The list ends with a null pointer, as the exec functions expect, and so takes one slot
        // more than the word count.
        EXPECT_EQ(words[n], nullptr);
    }
}

} // namespace
