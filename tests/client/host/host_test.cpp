// The terminal library as its hosts see it: loaded with dlopen, bound by
// name, and driven by the interpreter's own remote-call layer in stand-alone
// mode (one process, one thread, packets passed by function calls).
#include "zqs/files/oscmd.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace zq;

// Exercises the library's C entry points from the host's side. The suite set-up looks up four of
// them, gives transferMessage and receiveMessage to the server's remote layer, gives the library
// the function that delivers packets back, and then calls initClient. The tests send with
// CallFunctionRemote and fetch a reply, where there is one, with ReceiveFunctionRemote. The module
// handle, the result of initClient and the records of the host callbacks are shared by the whole
// suite.
const char* const EXPORTS[] = {
    "connectToServer",       "enterClientMainLoop",        "exitClientMainLoop",      "getUpdatedClient",
    "initClient",            "initTransferFunctions",      "processIdleEventsExport", "processPendingEventsExport",
    "receiveMessage",        "setCommandLineArguments",    "setPluginArguments",      "setUserName",
    "startUpdatedVersion",   "transferMessage",
};

extern "C" {
// dlsym returns untyped pointers, so the compiler cannot compare these signatures with the
// library's. A changed export must be changed here by hand too.
typedef int (*InitClientFn)(unsigned char, const char*, const char*, const char*, const char*, void*,
                            void (*)(void*, int), void (*)(), void (*)());
typedef void* (*InitTransferFn)(void (*)(SocketPacket*));
typedef SocketPacket* (*TransferFn)(SocketPacket*);
typedef int (*ReceiveFn)();
typedef int (*PumpFn)();
typedef void* (*GetUpdatedFn)();
}

// A start value no exit is expected to use, so even an exit with code 0 would show.
int g_exitCode = 12345;
int g_pumps = 0;

// Records the code and returns, so an exit request from the library does not end the test program.
void hostExit(void*, int code)
{
    g_exitCode = code;
}

void hostPump()
{
    ++g_pumps;
}

// Loads the library once for the whole program, as the interpreter does.
class TerminalLibrary : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string path = std::string(ZQ_BIN_DIR) + "/zqclientdll" + std::string(LIBRARY_VERSION) + "-Linux-Release-gui.so";
        // RTLD_NOW resolves the library's function references during the load, so a missing one
        // fails here with a dlerror text and not in the middle of a test.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto transfer = reinterpret_cast<TransferFn>(dlsym(module, "transferMessage"));
        auto receive = reinterpret_cast<ReceiveFn>(dlsym(module, "receiveMessage"));
        auto initTransfer = reinterpret_cast<InitTransferFn>(dlsym(module, "initTransferFunctions"));
        auto init = reinterpret_cast<InitClientFn>(dlsym(module, "initClient"));
        ASSERT_TRUE(transfer && receive && initTransfer && init);
        server::resetRemoteLayer();
        server::setInProcessTerminal({transfer, receive});
        // The library answers with the very function it was given, which shows that the way back
        // is set before initClient runs.
        EXPECT_EQ(reinterpret_cast<void*>(initTransfer(server::deliverClientPacketExport)),
                  reinterpret_cast<void*>(server::deliverClientPacketExport));
        initResult = init(0, VERSION_TEXT, "/usr/bin/zqserver", "/tmp", "/usr/bin", nullptr, hostExit, hostPump,
                          nullptr);
    }

    // F is taken on trust: a wrong type compiles, and an unknown name gives a null pointer that
    // must not be called.
    template <class F>
    static F bind(const char* name)
    {
        return reinterpret_cast<F>(dlsym(module, name));
    }

    static void* module;
    static int initResult;
};

void* TerminalLibrary::module = nullptr;
// Starts at -1 so that the 0 expected later can come from initClient alone.
int TerminalLibrary::initResult = -1;

TEST_F(TerminalLibrary, ExportsEveryEntryPointByName)
{
    for (const char* name : EXPORTS)
        EXPECT_NE(dlsym(module, name), nullptr) << name;
    // Internal units stay hidden.
    EXPECT_EQ(dlsym(module, "_ZN2zq6client4hostEv"), nullptr);
    EXPECT_EQ(initResult, 0);
    EXPECT_EQ(bind<GetUpdatedFn>("getUpdatedClient")(), nullptr);
}

TEST_F(TerminalLibrary, AnswersTheInterpretersHandshakeInProcess)
{
    // Starts from the unmatched state, so the handshake is answered before any version has been
    // agreed.
    zq::setVersionMatched(false);
    ASSERT_EQ(server::CallFunctionRemote(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)}), 0);
    std::int32_t matched = -1;
    ASSERT_EQ(server::ReceiveFunctionRemote(CHECK_VERSION_RET, {server::outInt(&matched)}), server::CONNECTION_UP);
    EXPECT_EQ(matched, 1);
    zq::setVersionMatched(true);

    std::string platform[4];
    ASSERT_EQ(server::CallFunctionRemote(GET_PLATFORM_CONFIG_CALL, {}), 0);
    // The outputs are filled in the order of the reply: system, build kind, version, variant. The
    // same words stand in the library's file name.
    ASSERT_EQ(server::ReceiveFunctionRemote(GET_PLATFORM_CONFIG_RET,
                                            {server::outString(&platform[0]), server::outString(&platform[1]),
                                             server::outString(&platform[2]), server::outString(&platform[3])}),
              server::CONNECTION_UP);
    EXPECT_EQ(platform[0], "Linux");
    EXPECT_EQ(platform[1], "Release");
    EXPECT_EQ(platform[2], VERSION_TEXT);
    EXPECT_EQ(platform[3], "gui");
}

TEST_F(TerminalLibrary, SessionQueryAndPlatformReply)
{
    zq::setVersionMatched(true);
    // The start values differ from the empty answer, -1 and 0, so outputs the reply left untouched
    // would fail the checks below.
    std::int32_t count = -1, first = 0, mask = -1;
    ASSERT_EQ(server::CallFunctionRemote(SESSIONID_CALL, {}), 0);
    ASSERT_EQ(server::ReceiveFunctionRemote(
                  SESSIONID_RET, {server::outInt(&count), server::outInt(&first), server::outInt(&mask)}),
              server::CONNECTION_UP);
    EXPECT_GE(count, 0);
    if (count == 0) {
        EXPECT_EQ(first, -1);
        EXPECT_EQ(mask, 0);
    }

    ASSERT_EQ(server::CallFunctionRemote(GET_CLIENT_PLATFORM_CALL, {}), 0);
    ASSERT_EQ(server::ReceiveFunctionRemote(GET_CLIENT_PLATFORM_RET, {}), server::CONNECTION_UP);
}

TEST_F(TerminalLibrary, NotificationsAndEventPumps)
{
    zq::setVersionMatched(true);
    // The notification has no reply to fetch, so the count of received packets must stay where it
    // was.
    const auto sentBefore = server::remoteStatistics().receivedTotal;
    ASSERT_EQ(server::CallFunctionRemote(CONFIG_EXIT_ASYNC, {}), 0);
    EXPECT_EQ(server::remoteStatistics().receivedTotal, sentBefore);

    EXPECT_EQ(bind<PumpFn>("processPendingEventsExport")(), 0);
    EXPECT_EQ(bind<PumpFn>("processIdleEventsExport")(), 0);
    // The event exports never call the host's own pump.
    EXPECT_EQ(g_pumps, 0);
    // Still the start value: neither the exit notification nor the pumps called hostExit with
    // another code.
    EXPECT_EQ(g_exitCode, 12345);
}

// A command for the terminal's machine, as the interpreter sends it when
// the terminal is connected over the network: the library runs it and
// answers with the launcher's result.
TEST_F(TerminalLibrary, CommandsForTheTerminalsMachineRunThere)
{
    zq::setVersionMatched(true);
    ShellHooks hooks;
    // Makes the launcher take the terminal for a remote one although both share this process, so
    // the command goes through the library.
    hooks.clientServer = [] { return true; };
    setShellHooks(hooks);
    // The process id keeps test programs running at the same time from sharing the file.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("zq-host-shell-" + std::to_string(::getpid()));
    EXPECT_EQ(runShellCommand(("printf ran > '" + out.string() + "'").c_str(), SHELL_ON_TERMINAL), 0);
    std::string text;
    std::getline(std::ifstream(out), text);
    EXPECT_EQ(text, "ran");
    // With SHELL_EXIT_CODE_ERROR a failing command is reported as 4300, not as its own exit code
    // 3.
    EXPECT_EQ(runShellCommand("exit 3", SHELL_ON_TERMINAL | SHELL_EXIT_CODE_ERROR), 4300);
    EXPECT_EQ(runShellCommand("sleep 20", SHELL_ON_TERMINAL | SHELL_OWN_LIMIT, 1), 4591);
    setShellHooks({});
    std::filesystem::remove(out);
}

// LOG_MESSAGES_ASYNC switches the terminal's traffic log: one line per
// packet (2), then whole frames (1), in the current directory.
TEST_F(TerminalLibrary, TrafficLogFollowsTheSwitch)
{
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/zqtrafficXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::current_path(pattern);
    // A log that does not exist yet reads as an empty text.
    auto text = [](const char* name) {
        std::ostringstream s;
        s << std::ifstream(name, std::ios::binary).rdbuf();
        return s.str();
    };
    auto askSessions = [] {
        std::int32_t count = -1, first = 0, mask = -1;
        ASSERT_EQ(server::CallFunctionRemote(SESSIONID_CALL, {}), 0);
        ASSERT_EQ(server::ReceiveFunctionRemote(
                      SESSIONID_RET, {server::outInt(&count), server::outInt(&first), server::outInt(&mask)}),
                  server::CONNECTION_UP);
    };
    zq::setVersionMatched(true);

    ASSERT_EQ(server::CallFunctionRemote(LOG_MESSAGES_ASYNC, {remoteInt(2)}), 0);
    askSessions();
    const std::string received = text("cs-receive.dat");
    const std::string sent = text("cs-send.dat");
    const std::string combined = text("cs-combined.dat");
    // The names follow the terminal's view: the call arrives in the receive log, and its reply is
    // in the send log.
    EXPECT_NE(received.find("\tSESSIONID_CALL[10036]\t"), std::string::npos) << received;
    EXPECT_EQ(received.rfind("# ", 0), 0u) << received;
    EXPECT_NE(sent.find("\tSESSIONID_RET["), std::string::npos) << sent;
    EXPECT_NE(combined.find("received\n# "), std::string::npos) << combined;
    EXPECT_NE(combined.find("sent\n# "), std::string::npos) << combined;

    ASSERT_EQ(server::CallFunctionRemote(LOG_MESSAGES_ASYNC, {remoteInt(1)}), 0);
    // Measured after the switch to whole frames, so raw begins with the session query and not with
    // earlier lines.
    const std::size_t rawStart = text("cs-receive.dat").size();
    askSessions();
    const std::string raw = text("cs-receive.dat").substr(rawStart);
    // A frame: total length and the code, both big-endian.
    ASSERT_GE(raw.size(), 8u);
    // Code 10036 is 0x2734, so byte 6 holds 0x27 and byte 7 holds 0x34. The casts keep bytes from
    // 0x80 upwards from turning negative.
    EXPECT_EQ(static_cast<unsigned char>(raw[7]) | static_cast<unsigned char>(raw[6]) << 8, SESSIONID_CALL);

    ASSERT_EQ(server::CallFunctionRemote(LOG_MESSAGES_ASYNC, {remoteInt(0)}), 0);
    const std::size_t quiet = text("cs-receive.dat").size();
    askSessions();
    EXPECT_EQ(text("cs-receive.dat").size(), quiet);
    // The working directory belongs to the whole process, so it is restored before the temporary
    // one is deleted.
    fs::current_path(before);
    fs::remove_all(pattern);
}

} // namespace
