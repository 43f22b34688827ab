/*
 * Checks the path helpers against what the running test process knows of itself, and the error box
 * by its text. Whatever writes to standard error runs in a child process, whose output the parent
 * compares word for word.
 */
#include "zqs/shared/msgbox.h"
#include "zqs/shared/paths.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zqtest::runChild;

TEST(ProcessPaths, WorkingDirectoryEndsWithSeparator)
{
    std::string cwd = zq::platform::currentWorkingDirectory();
    ASSERT_FALSE(cwd.empty());
    EXPECT_EQ(cwd.back(), '/');
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    std::string expected = buffer;
    // At the root getcwd() already gives "/", which must not become "//"; "/tmp" becomes "/tmp/".
    if (expected.back() != '/')
        expected += '/';
    EXPECT_EQ(cwd, expected);
}

TEST(ProcessPaths, ExecutableAndItsDirectory)
{
    std::string exe = zq::platform::executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_NE(exe.find("test_shared"), std::string::npos);
    std::string dir = zq::platform::directoryOf(exe);
    // Holds only if the directory is a true prefix of the path: "/a/test_shared" splits into "/a/"
    // and "test_shared".
    EXPECT_EQ(dir + exe.substr(dir.size()), exe);
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(exe.substr(dir.size()).find('/'), std::string::npos);
}

TEST(ProcessPaths, PathWithoutSeparatorShowsTheBox)
{
    zqtest::Child child = runChild([] {
        std::string dir = zq::platform::directoryOf("zqserver");
        // The child's variables are out of the parent's reach, so the exit code carries the
        // answer: 0 for an empty directory.
        _exit(dir.empty() ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    EXPECT_EQ(child.output, "Veltrane!: Binary path appears to be invalid because it does not have a / in it.\n");
}

TEST(MessageBox, GoesToStandardError)
{
    zqtest::Child child = runChild([] { zq::platform::showErrorBox(zq::platform::MESSAGE_BOX_TITLE, "failed getting exe path"); });
    EXPECT_EQ(child.output, "Veltrane!: failed getting exe path\n");
}

} // namespace
