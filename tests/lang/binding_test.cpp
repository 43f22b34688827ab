// Binding the scripted terminal inside the test process and running the
// version handshake against it.
#include "zqs/link/clientlib.h"
#include "zqs/link/handshake.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zq::server;

// Checks how a client library is loaded and bound, first through two failures and then through a
// working handshake. The failure tests capture stderr around the load, since the null result alone
// does not tell which export or file was missing. The handshake test scripts the terminal through
// environment variables, hands the bound entry points to the remote layer, and compares the
// terminal's log with the expected frames.
TEST(Binding, MissingExportIsNamedAndTheLibraryIsRefused)
{
    testing::internal::CaptureStderr();
    ClientLibraryBinding* b = openClientLibrary(ZQ_SCRIPTED_TERMINAL_NO_PLUGIN);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(err.find("Dll symbol error setPluginArguments"), std::string::npos) << err;
    // An export that is present must not be reported, so the message points at the real gap.
    EXPECT_EQ(err.find("Dll symbol error initClient"), std::string::npos) << err;
}

TEST(Binding, NeitherNameInTheFolder)
{
    fs::path dir = fs::temp_directory_path() / "zqlang-empty";
    fs::create_directories(dir);
    testing::internal::CaptureStderr();
    ClientLibraryBinding* b = loadClientLibrary((dir.string() + "/").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(b, nullptr);
    // Both file names must be reported, each with code 2, which is ENOENT on Linux.
    EXPECT_NE(err.find("zqclientdll432r-Linux-Release-gui.so failed with syserr code 2"), std::string::npos) << err;
    EXPECT_NE(err.find("zqclientdll-Linux-Release-gui.so failed with syserr code 2"), std::string::npos) << err;
    fs::remove_all(dir);
}

TEST(Binding, HandshakeAgainstTheScriptedTerminal)
{
    // The process id keeps test processes running at the same time out of each other's script and
    // log.
    fs::path dir = fs::temp_directory_path() / ("zqlang-bind-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the script is completely on
    // disk before the library is opened.
    std::ofstream(dir / "script.txt") << "on CHECK_VERSION_CALL reply int 1\n";
    ::setenv("ZQ_SCRIPT_FILE", (dir / "script.txt").c_str(), 1);
    ::setenv("ZQ_SCRIPT_LOG", (dir / "frames.log").c_str(), 1);

    ClientLibraryBinding* b = openClientLibrary(ZQ_SCRIPTED_TERMINAL);
    ASSERT_NE(b, nullptr);
    for (void* e : b->exports)
        EXPECT_NE(e, nullptr);
    EXPECT_EQ(b->path, ZQ_SCRIPTED_TERMINAL);

    resetRemoteLayer();
    // Cleared first, so that the true expected below cannot be left over from earlier in the
    // process.
    zq::setVersionMatched(false);
    initTransferFunctions(*b);
    setInProcessTerminal({b->transferMessage(), b->receiveMessage()});
    EXPECT_EQ(checkClientVersion(), 0);
    EXPECT_TRUE(zq::versionMatched());
    resetRemoteLayer();
    zq::setVersionMatched(false);

    std::stringstream log;
    log << std::ifstream(dir / "frames.log").rdbuf();
    // The whole log is compared, so an extra, missing or reordered frame fails too.
    EXPECT_EQ(log.str(), "CALL initTransferFunctions\n"
                         "IN 10003 CHECK_VERSION_CALL t:Release\\s4.32g\n"
                         "OUT 9997 CHECK_VERSION_RET i:1\n"
                         // The version for the library calls' start and end exports.
                         "IN 10125 ? i:432 i:432 t:4.32g\n");
    delete b; // the module stays loaded for the rest of the process
    ::unsetenv("ZQ_SCRIPT_FILE");
    ::unsetenv("ZQ_SCRIPT_LOG");
    fs::remove_all(dir);
}

} // namespace
