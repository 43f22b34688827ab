/*
 * Checks how the server starts and how it ends when it cannot go on, judged by exit status and
 * captured output. The entry functions run in a child process, because startup ends the process it
 * runs in. The program tests launch the built binaries through a shell, read the pipe to its end
 * and then collect the status. An exit code of -1 reaches the parent as 255, since only the low
 * eight bits are kept.
 */
#include "zqs/server/entry.h"

#include "zqs/runtime/fatal.h"
#include "zqs/server/startup.h"
#include "zqs/shared/log.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <ostream>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zqtest::runChild;

// The log level is raised before the entry point is called, so that its first messages are
// captured too. The _exit(1) behind it is reached only if the call returns, and would then show as
// 1 instead of 255.
TEST(EntryPoint, LogsArgumentsWithThePasswordMasked)
{
    zqtest::Child child = runChild([] {
        zq::installInterpreterHandlers();
        zq::setLogLevel(8);
        char a0[] = "zqserver", a1[] = "-5", a2[] = "CLIENT_SERVER:0:2200:0a1b2c";
        char* argv[] = {a0, a1, a2, nullptr};
        zq::server::zqEntryPoint(3, argv);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("zqEntryPoint entered with 3 parameters\n"));
    EXPECT_TRUE(child.says("parameter[1] = -5\n"));
    EXPECT_TRUE(child.says("parameter[2] = CLIENT_SERVER:0:2200:********\n"));
    // Finding the masked line does not prove that the value stays out of the other messages, so
    // the whole output is searched for it.
    EXPECT_FALSE(child.says("0a1b2c"));
    EXPECT_TRUE(child.says("Entering zqMainLoop.\n"));
    EXPECT_TRUE(child.says("Entering startup.\n"));
    EXPECT_TRUE(child.says("Veltrane!: ZQServer cannot be started directly."));
}

// The first child checks only the exit status. The second looks at the recorded paths while
// startup is under way, because the process is gone once processEntry has run and nothing could be
// asked of it then.
TEST(ProcessEntry, RecordsThePaths)
{
    zqtest::Child child = runChild([] {
        char a0[] = "zqserver", a1[] = "CLIENT_SERVER:0";
        char* argv[] = {a0, a1, nullptr};
        zq::server::processEntry(2, argv);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 255);

    zqtest::Child recorded = runChild([] {
        char a0[] = "zqserver", a1[] = "CLIENT_SERVER:0";
        char* argv[] = {a0, a1, nullptr};
        // The text "Entering startup." marks the moment at which the paths must already be filled
        // in. They are sent with write and not through the log, so the hook is not entered again
        // from inside itself.
        zq::setLogDebuggerHook({[](int) { return true; },
                                [](int, const char* text) {
                                    if (std::string(text) == "Entering startup.") {
                                        const zq::ProcessPaths& p = zq::processPaths();
                                        std::string line = "cwd=" + p.workingDirectory + " exe=" + p.exePath +
                                                           " dir=" + p.exeDirectory + "\n";
                                        (void)!write(STDERR_FILENO, line.data(), line.size());
                                    }
                                }});
        zq::server::processEntry(2, argv);
    });
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The recorded folder ends in a slash, which getcwd adds only for the root: "/tmp" becomes
    // "/tmp/" and "/" stays as it is. The child inherits this process's folder, so asking here
    // gives the same answer.
    std::string expectedCwd = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/");
    EXPECT_TRUE(recorded.says("cwd=" + expectedCwd + " exe=")) << recorded.output;
    // With " dir=" straight after the name, the executable's path must end in test_server, the
    // program these tests run in.
    EXPECT_TRUE(recorded.says("test_server dir=")) << recorded.output;
}

// Every stat failure counts as absent, and a folder counts as present.
bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A zqserver with no terminal library beside it (a copy in a folder of its
// own; the build keeps one beside the original) ends with -1 and says so.
TEST(ServerProgram, MissingTerminalLibraryEndsWithMinusOne)
{
    namespace fs = std::filesystem;
    // The process number keeps test runs going on at the same time out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("zqnolib-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ZQ_BIN_DIR) / "zqserver", dir / "zqserver", fs::copy_options::overwrite_existing);
    // LD_LIBRARY_PATH is removed so that the loader cannot find the library somewhere else. popen
    // captures standard output alone, so standard error is joined to it.
    const std::string command = "cd '" + dir.string() + "' && env -u LD_LIBRARY_PATH ./zqserver 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reading to the end before pclose lets the program finish; closing the pipe early could kill
    // it with SIGPIPE in the middle of a message.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int status = pclose(pipe);
    fs::remove_all(dir);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(output.find("LoadLibrary "), std::string::npos) << output;
    EXPECT_NE(output.find("Veltrane!: Failed to load zq client dll."), std::string::npos) << output;
}

// The terminal that cannot reach a window system ends the program with a
// message that says why: no display named, or what the X server answered.
struct NoWindowSystemCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::string launcher;     // runs the command that follows it
    const char* reason;       // part of the message naming the cause
    const char* program = "zqserver"; // or zqcombined, the terminal linked in
};

// GoogleTest finds this function by the argument's type. Without it a failing case would be shown
// as a dump of the struct's bytes.
void PrintTo(const NoWindowSystemCase& c, std::ostream* out) { *out << c.name; }

class TerminalWithoutWindowSystem : public testing::TestWithParam<NoWindowSystemCase> {};

TEST_P(TerminalWithoutWindowSystem, EndsWithAMessageThatSaysWhy)
{
    std::string bin = ZQ_BIN_DIR;
    const std::string program = GetParam().program;
    // zqserver needs the terminal library beside it, so the library is what is looked for; for
    // another program the file itself is.
    if (!fileExists(bin + (program == "zqserver" ? "/zqclientdll432r-Linux-Release-gui.so" : "/" + program)))
        GTEST_SKIP() << "the terminal is not built";
    // The program runs in a fresh folder that is deleted afterwards. Its status is saved in rc
    // first, since otherwise the status of rm would be the one reported.
    std::string command = "d=$(mktemp -d) && cd \"$d\" && " + GetParam().launcher + " " + bin + "/" + program +
                          " 2>&1; rc=$?; rm -rf \"$d\"; exit $rc";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 255) << output;
    EXPECT_NE(output.find("could not start its window system"), std::string::npos) << output;
    EXPECT_NE(output.find(GetParam().reason), std::string::npos) << output;
    // The failure has to arrive as a message of its own, not as an exception that nobody caught.
    EXPECT_EQ(output.find("unhandled exception"), std::string::npos) << output;
}

// Both cases remove WAYLAND_DISPLAY, which leaves X as the only window system to try. The second
// names an authority file that does not exist, so the program has no credentials to show the
// server.
INSTANTIATE_TEST_SUITE_P(
    ServerProgram, TerminalWithoutWindowSystem,
    testing::Values(NoWindowSystemCase{"NoDisplay", "env -u DISPLAY -u WAYLAND_DISPLAY", "DISPLAY is not set"},
                    // A display that is there but refuses this program: the
                    // X server's own answer reaches the message.
                    NoWindowSystemCase{"RefusedByTheServer",
                                       std::string(ZQ_XVFB_SCRIPT) + " env -u WAYLAND_DISPLAY XAUTHORITY=/nonexistent",
                                       "Authorization required"}),
    [](const testing::TestParamInfo<NoWindowSystemCase>& info) { return std::string(info.param.name); });

// The same causes must give the same message when the terminal is linked in. Naming zqcombined
// also makes the skip check look for that program and not for the library.
INSTANTIATE_TEST_SUITE_P(
    CombinedProgram, TerminalWithoutWindowSystem,
    testing::Values(NoWindowSystemCase{"NoDisplay", "env -u DISPLAY -u WAYLAND_DISPLAY", "DISPLAY is not set",
                                       "zqcombined"},
                    NoWindowSystemCase{"RefusedByTheServer",
                                       std::string(ZQ_XVFB_SCRIPT) + " env -u WAYLAND_DISPLAY XAUTHORITY=/nonexistent",
                                       "Authorization required", "zqcombined"}),
    [](const testing::TestParamInfo<NoWindowSystemCase>& info) { return std::string(info.param.name); });

} // namespace
