/*
 * Calls the terminal library's C entry points as a host program would and checks what they leave
 * in the shared binding, client::host(). The binding outlives a test, so each test starts with
 * resetTerminal(). Exits do not end the process here: they arrive at a recording hook in g_exits
 * or in the recording host's exit codes, and the test goes on to look at them. The last two tests
 * follow a fatal error from its report through the error box to the exit.
 */
#include "terminal_fixture.h"

#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"

#include <wx/app.h>

#include <csignal>
#include <cstring>
#include <string>

extern "C" {
// Names with C linkage carry no parameter types, so a declaration here that disagrees with the
// definition still links and then passes wrong arguments. Any change to an export's signature has
// to be made here too.
int initClient(unsigned char mode, const char* identification, const char* executablePath,
               const char* workingDirectory, const char* hostDirectory, zq::client::UpdateLoader updateLoader,
               zq::client::ExitHook exitHook, zq::client::HostHook pendingEventsPump, zq::client::HostHook idleHook);
int processIdleEventsExport(void);
int setUserName(const char* name);
void* getUpdatedClient(void);
std::uint8_t* setPluginArguments(const void* arguments, void* exitHookContext, std::uint8_t* unloadFlag);
int startUpdatedVersion(int socket, const std::uint8_t* reconnectId);
}

namespace zq::testing {
namespace {

// The context and code of each call of the hook below, in order. The tests that use it clear it
// themselves.
std::vector<std::pair<void*, int>> g_exits;

void exitHook(void* context, int code)
{
    g_exits.push_back({context, code});
}

TEST(Exports, InitClientKeepsTheHostBinding)
{
    resetTerminal();
    g_exits.clear();
    EXPECT_EQ(initClient(0, "Release 4.32g", "/usr/bin/zqserver", "/work", "/usr/bin", nullptr, exitHook, nullptr,
                         nullptr),
              0);
    const client::HostBinding& h = client::host();
    EXPECT_EQ(h.remoteMode, 0);
    EXPECT_EQ(h.identification, "Release 4.32g");
    EXPECT_STREQ(h.hostDirectory, "/usr/bin");
    EXPECT_EQ(h.exitHook, exitHook);
    EXPECT_TRUE(h.initialised);
    EXPECT_EQ(getUpdatedClient(), nullptr);
}

// The limit cuts and does not refuse: of 80 characters the first 63 are kept. A null name empties
// the stored one, so the previous user's name does not linger.
TEST(Exports, UserNameFitsSixtyThreeCharacters)
{
    resetTerminal();
    const std::string name63(63, 'u');
    setUserName(name63.c_str());
    EXPECT_EQ(std::string(client::host().userName), name63);
    const std::string name80(80, 'v');
    setUserName(name80.c_str());
    EXPECT_EQ(std::string(client::host().userName), std::string(63, 'v'));
    setUserName(nullptr);
    EXPECT_STREQ(client::host().userName, "");
}

TEST(Exports, PluginArgumentsAndSuccessor)
{
    resetTerminal();
    std::uint8_t flag = 0;
    int context = 5;
    EXPECT_EQ(setPluginArguments(nullptr, &context, &flag), &flag);
    EXPECT_EQ(client::host().exitHookContext, &context);
    // initClient is not called in this test, so the hook is put into the binding directly.
    // exitClient must then hand it the context stored by setPluginArguments.
    client::host().exitHook = exitHook;
    g_exits.clear();
    client::exitClient(3);
    ASSERT_EQ(g_exits.size(), 1u);
    EXPECT_EQ(g_exits[0].first, &context);
    EXPECT_EQ(g_exits[0].second, 3);
    // The flag is a local variable, so its address is withdrawn before the test returns and leaves
    // it dangling.
    client::setUnloadFlag(nullptr);

    // Sixteen different bytes: finding 16 at index 15 shows that the id was copied to its end and
    // in place.
    const std::uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    startUpdatedVersion(42, id);
    EXPECT_TRUE(client::host().successor);
    EXPECT_EQ(client::host().inheritedSocket, 42);
    EXPECT_EQ(client::host().reconnectId[15], 16);
}

TEST(Exports, FaultInsideAnExportIsReportedAndTheExportReturns)
{
    resetTerminal();
    g_exits.clear();
    ASSERT_EQ(initClient(0, "Release 4.32g", "", "", "", nullptr, exitHook, nullptr, nullptr), 0);
    // Records the message instead of showing a box, which would wait for someone to close it.
    client::setFatalErrorBoxHandler([](const char* text) { recordingHost().errorBoxes.push_back(text); });
    bool fired = false;
    // The fault is raised inside the idle processing that the export drives. Idle handlers can run
    // more than once, so the flag limits it to a single fault. The handler is kept in a named
    // variable because Unbind must be given the same object as Bind, and it is removed before the
    // locals it refers to go away.
    auto crash = [&](wxIdleEvent&) {
        if (!fired) {
            fired = true;
            std::raise(SIGSEGV);
        }
    };
    wxTheApp->Bind(wxEVT_IDLE, crash);
    EXPECT_EQ(processIdleEventsExport(), 0);
    wxTheApp->Unbind(wxEVT_IDLE, crash);
    EXPECT_TRUE(fired);
    ASSERT_EQ(recordingHost().errorBoxes.size(), 1u);
    // SIGSEGV is 11 on Linux, which is b in hexadecimal.
    EXPECT_EQ(recordingHost().errorBoxes[0],
              "An unhandled exception b was encountered.  Veltrane! will now terminate.");
    // One fault gives one box and one exit with -1. The fatal state must be over afterwards, or
    // the next fault would be taken for a second one during the first.
    ASSERT_EQ(g_exits.size(), 1u);
    EXPECT_EQ(g_exits[0].second, -1);
    EXPECT_FALSE(client::clientFatalInProgress());
}

TEST(FatalPath, SecondFatalWhileTheFirstIsShownEndsAtOnce)
{
    resetTerminal();
    // The handler itself reports another fatal error, as a fault while the box is open would. If
    // that opened a box too, the two would call each other without end.
    client::setFatalErrorBoxHandler([](const char* text) {
        recordingHost().errorBoxes.push_back(text);
        client::reportClientFatal("second");
    });
    client::reportClientFatal("first");
    EXPECT_EQ(recordingHost().errorBoxes, (std::vector<std::string>{"first"}));
    // Two exits: the inner report ends at once without a box, and since the recorded exit returns
    // here, the outer report then reaches its own.
    EXPECT_EQ(recordingHost().exitCodes, (std::vector<int>{-1, -1}));
}

} // namespace
} // namespace zq::testing
