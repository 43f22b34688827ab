/*
 * Checks what a server start decides and does, first by calling single functions and then by
 * running the built zqserver program. The direct tests work on process-wide state, so one puts the
 * command line state back to its defaults, another resets the drive table, and the session set-up
 * runs in a forked child. The program tests look at the exit code together with the printed
 * output, or at files in a temporary folder: there a scripted terminal library answers the
 * server's calls from script.txt and the frames are logged to frames.log, which is read back after
 * the run.
 */
#include "zqs/server/startup.h"

#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/server/cmdline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first five fields are inputs and the last three the expected results. In the rows, -1 for
// commandWsid or commandIncrement acts as a value that was not given.
struct SourceCase {
    int sessions;
    int sessionWsid;
    int commandWsid;
    int commandIncrement;
    int configuredWsid;
    int wsid;
    int increment;
    const char* source;
};

TEST(RequestedWsid, SourcesInOrder)
{
    // The rows go from the strongest source to the weakest. With 2 sessions the session's 14 beats
    // the command line's 5 and the configured 9, and the command line's increment 3 is dropped for
    // 0. In the fourth row only the increment 2 was given, so the configured 9 is taken together
    // with that 2.
    const SourceCase cases[] = {
        {2, 14, 5, 3, 9, 14, 0, "multiple sessions"},
        {0, 0, 5, 3, 9, 5, 3, "command line"},
        {0, 0, 5, -1, 9, 5, 0, "command line"},
        {0, 0, -1, 2, 9, 9, 2, "zqconfig.sys"},
        {0, 0, -1, -1, 0, 1, 1, "default values"},
    };
    for (const auto& c : cases) {
        // The command line state is shared by the whole process and taken by reference, so
        // assigning a fresh one keeps the row before from leaking in.
        zq::CommandLineState& cmd = zq::commandLineState();
        cmd = zq::CommandLineState();
        cmd.requestedWsid = c.commandWsid;
        cmd.increment = c.commandIncrement;
        int wsid = 0, increment = 0;
        std::string source = zq::requestedWsidSource(c.sessions, c.sessionWsid, c.configuredWsid, wsid, increment);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(wsid, c.wsid) << c.source;
        EXPECT_EQ(increment, c.increment) << c.source;
    }
    zq::commandLineState() = zq::CommandLineState();
}

TEST(SortCollating, DigitsSwapWithHighHalf)
{
    // The table has to be built before it is read. Digits trade places with the bytes 0x80 above
    // them: 0x30 gives 0xB0 and 0xB5 gives 0x35. 0x2F and 0xBA lie just outside the two ranges and
    // stay themselves.
    zq::buildSortCollatingTable();
    const unsigned char* table = zq::sortCollatingTable();
    EXPECT_EQ(table[0x30], 0xB0);
    EXPECT_EQ(table[0x39], 0xB9);
    EXPECT_EQ(table[0xB5], 0x35);
    EXPECT_EQ(table['A'], 'A');
    EXPECT_EQ(table[0xBA], 0xBA);
    EXPECT_EQ(table[0x2F], 0x2F);
}

TEST(VersionText, NamesTheRelease) { EXPECT_EQ(zq::versionText(), "Release 4.32g"); }

TEST(WorkPaths, DefaultsFromStartupAndExecutable)
{
    zq::resetDriveTable();
    ASSERT_EQ(zq::applyDefaultDriveMapping(), 0);
    zq::processPaths().exeDirectory = "/opt/zq/bin/";
    zq::setConfiguredWorkPath("");
    zq::setConfiguredZarovaroPath("");
    zq::setUpWorkPaths();
    // With nothing configured, the work path falls back to the start-up path and the other one to
    // the program's folder with a colon in front.
    EXPECT_EQ(zq::workPath(), zq::startupPath());
    EXPECT_EQ(zq::zarovaroPath(), ":/opt/zq/bin/");

    zq::setConfiguredWorkPath("C:\\WORK");
    zq::setConfiguredZarovaroPath("C:\\SHARED\\");
    zq::setUpWorkPaths();
    // The work path comes back in lower case with a closing backslash added, while the other path
    // keeps its capitals.
    EXPECT_EQ(zq::workPath(), "C:\\work\\");
    EXPECT_EQ(zq::zarovaroPath(), "C:\\SHARED\\");
    zq::resetDriveTable();
}

TEST(SessionSetUp, InitialProgramAndStacks)
{
    // Setting up a session changes process-wide state such as zq::t, so it happens in a child. A
    // failed expectation there would not reach the parent, so the exit code carries the result: 10
    // for the program name, 11 for the file chain or the list. The child leaves by _exit to keep
    // from running the parent's exit handlers.
    pid_t pid = fork();
    if (pid == 0) {
        zq::setVersionMatched(true);
        zq::setUpSession();
        if (zq::t.curpcb == nullptr || std::string(zq::t.curpcb->progname) != "Release 4.32g")
            _exit(10);
        if (zq::t.curpcb->ownFileChain != nullptr || zq::t.pcbList != zq::t.curpcb)
            _exit(11);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An exitCode of -1 means that the command could not be started or did not end by itself, for
// example because of a signal.
struct RunResult {
    int exitCode = -1;
    std::string output;
};

// The command goes through the shell, so arguments is shell text and is not quoted here. Both
// output streams arrive in one string, and pclose waits for the program's end before the status is
// read.
RunResult runServer(const std::string& arguments)
{
    RunResult result;
    std::string command = std::string(ZQ_BIN_DIR) + "/zqserver " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(ServerProgram, SocketZeroCannotBeStartedDirectly)
{
    // The second argument shows that lower case and further fields are refused in the same way.
    // Exit code 255 is what the system keeps of a status of -1.
    for (const char* arg : {"CLIENT_SERVER:0", "client_server:1a4:2200:NO_DB_PASSWORD"}) {
        RunResult run = runServer(std::string("-5 ") + arg);
        EXPECT_EQ(run.exitCode, 255) << arg;
        EXPECT_NE(run.output.find("ZQServer cannot be started directly. \n To run ZQ in client-sever mode, "
                                  "install and start ZQListener."),
                  std::string::npos)
            << run.output;
    }
}

// The real zqserver beside the scripted terminal library (built for the
// language tests) under the terminal library's name, in a folder of its own.
class ScriptedStart : public ::testing::Test {
protected:
    // The skip comes before the folder is made, so dir_ is still empty then and TearDown has
    // nothing to remove.
    void SetUp() override
    {
        terminal_ = std::string(ZQ_BIN_DIR) + "/../tests/lang/zqscriptterm.so";
        if (::access(terminal_.c_str(), R_OK) != 0)
            GTEST_SKIP() << "the scripted terminal is not built";
        char pattern[] = "/tmp/zqstartXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        copy(std::string(ZQ_BIN_DIR) + "/zqserver", dir_ + "/zqserver");
        copy(terminal_, dir_ + "/zqclientdll" ZQ_LIBRARY_VERSION "-Linux-Release-gui.so");
        // The stream copy carries over the contents but not the permissions, so the program has to
        // be made executable again.
        chmod((dir_ + "/zqserver").c_str(), 0755);
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    static void copy(const std::string& from, const std::string& to)
    {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(to, std::ios::binary);
        out << in.rdbuf();
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server is started.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    std::string read(const std::string& name)
    {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // The server runs inside the test's folder, which makes the relative file names work, and
    // timeout ends it after 60 seconds if it hangs on a call the script does not answer.
    int run(const std::string& arguments)
    {
        std::string command = "cd '" + dir_ + "' && ZQ_SCRIPT_FILE=script.txt ZQ_SCRIPT_LOG=frames.log timeout 60 " +
                              "./zqserver " + arguments + " </dev/null >out.txt 2>err.txt";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The frames the interpreter handed over, as "IN <code> <name>" prefixes in order.
    std::vector<std::string> sentNames()
    {
        std::vector<std::string> names;
        std::istringstream lines(read("frames.log"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("IN ", 0) == 0) {
                std::istringstream words(line);
                std::string in, code, name;
                words >> in >> code >> name;
                names.push_back(name);
            }
        }
        return names;
    }

    std::string terminal_;
    std::string dir_;
};

// CONFIGWAIT_CALL is left out because its answer is what the tests vary: 0 goes on, 1 leaves, and
// no answer fails the start.
const std::string ANSWERS = "on CHECK_VERSION_CALL reply int 1\n"
                            "on GETFIELDSCONFIG_CALL reply hex " + std::string(780, '0') + "\n"
                            "on KEYBOARD_CALL reply int 0\n"
                            "on SESSIONID_CALL reply int 0 int 0 int 0\n"
                            "on GET_CLIENT_PLATFORM_CALL reply text Linux\n"
                            "on ZQMAINEXITTING_CALL reply\n";

TEST_F(ScriptedStart, StepsRunInTheirFixedOrder)
{
    write("script.txt", ANSWERS + "on CONFIGWAIT_CALL reply int 0\n");
    write("zqconfig.sys", "LOGGING 8, " + dir_ + "/zq.log\n");
    // What the session does after start-up (command mode) is not this test's
    // business; the script answers no console input.
    run("-7 LOAD MENU");

    std::vector<std::string> names = sentNames();
    std::vector<std::string> expected = {"CHECK_VERSION_CALL", "TERM_INIT_ASYNC", "KEYBOARD_CALL", "GETFIELDSCONFIG_CALL",
                                         "SLUPDATE_ALL_ASYNC", "SESSIONID_CALL", "CONFIG_PREFIX_ASYNC", "SETFIELDSCONFIG_ASYNC",
                                         "CONFIGWAIT_CALL", "GETFIELDSCONFIG_CALL", "SLUPDATE_ALL_ASYNC", "GET_CLIENT_PLATFORM_CALL",
                                         "ZQMAINEXITTING_CALL"};
    // Other frames (configuration messages, settings updates) may come between.
    std::size_t at = 0;
    // This matches the expected names as a subsequence: at moves on only when the next expected
    // name turns up. Other frames are passed over, but a missing or misplaced step leaves at short
    // of the full count.
    for (const auto& name : names) {
        if (at < expected.size() && name == expected[at])
            ++at;
    }
    EXPECT_EQ(at, expected.size()) << read("frames.log");
    EXPECT_NE(read("frames.log").find("CONFIG_PREFIX_ASYNC t:Workstation\\sID:\\s07"), std::string::npos);
    // A single station's start asks for no wait of its own.
    EXPECT_NE(read("frames.log").find("CONFIGWAIT_CALL i:0"), std::string::npos) << read("frames.log");

    std::string log = read("zq.log");
    const char* steps[] = {"Config file has been processed.", "Assigning WSID.",
                           "Requesting WSID 7 with increment 0 from command line.", "WSID has been assigned.",
                           "Splash info set.", "Startup processing has finished."};
    // Each search begins where the last step was found, so the steps must stand in the log in this
    // order. A missing step leaves position alone and the later ones are still checked.
    std::size_t position = 0;
    for (const char* step : steps) {
        std::size_t found = log.find(step, position);
        EXPECT_NE(found, std::string::npos) << step << "\n" << log;
        if (found != std::string::npos)
            position = found;
    }
    EXPECT_NE(log.find("Wsid: 071"), std::string::npos);
}

TEST_F(ScriptedStart, LeavingAtTheStartUpWindowEndsWithZero)
{
    write("script.txt", ANSWERS + "on CONFIGWAIT_CALL reply int 1\n");
    EXPECT_EQ(run("-3"), 0);
    std::vector<std::string> names = sentNames();
    // Leaving skips the steps after the window, but the exit call is still sent once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "GET_CLIENT_PLATFORM_CALL"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ZQMAINEXITTING_CALL"), 1);
}

TEST_F(ScriptedStart, UnansweredStartUpWindowEndsWithMinusOne)
{
    write("script.txt", ANSWERS);
    EXPECT_EQ(run("-3"), 255);
    std::vector<std::string> names = sentNames();
    // A failed start ends without the exit call, unlike a chosen exit.
    EXPECT_EQ(std::count(names.begin(), names.end(), "ZQMAINEXITTING_CALL"), 0);
}

} // namespace
