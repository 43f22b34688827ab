#include "zqs/server/startup.h"

#include "zqs/exec/interp.h"
#include "zqs/exec/pcb.h"
#include "zqs/files/drives.h"
#include "zqs/server/cmdline.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    const SourceCase cases[] = {
        {2, 14, 5, 3, 9, 14, 0, "multiple sessions"},
        {0, 0, 5, 3, 9, 5, 3, "command line"},
        {0, 0, 5, -1, 9, 5, 0, "command line"},
        {0, 0, -1, 2, 9, 9, 2, "zqconfig.sys"},
        {0, 0, -1, -1, 0, 1, 1, "default values"},
    };
    for (const auto& c : cases) {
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
    EXPECT_EQ(zq::workPath(), zq::startupPath());
    EXPECT_EQ(zq::zarovaroPath(), ":/opt/zq/bin/");

    zq::setConfiguredWorkPath("C:\\WORK");
    zq::setConfiguredZarovaroPath("C:\\SHARED\\");
    zq::setUpWorkPaths();
    EXPECT_EQ(zq::workPath(), "C:\\work\\");
    EXPECT_EQ(zq::zarovaroPath(), "C:\\SHARED\\");
    zq::resetDriveTable();
}

TEST(SessionSetUp, InitialProgramAndStacks)
{
    pid_t pid = fork();
    if (pid == 0) {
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

struct RunResult {
    int exitCode = -1;
    std::string output;
};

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
    for (const char* arg : {"CLIENT_SERVER:0", "client_server:1a4:2200:NO_DB_PASSWORD"}) {
        RunResult run = runServer(std::string("-5 ") + arg);
        EXPECT_EQ(run.exitCode, 255) << arg;
        EXPECT_NE(run.output.find("ZQServer cannot be started directly. \n To run ZQ in client-sever mode, "
                                  "install and start ZQListener."),
                  std::string::npos)
            << run.output;
    }
}

} // namespace
