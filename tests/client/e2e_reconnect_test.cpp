// A client/server session whose TCP link is cut mid-run: terminal and
// interpreter reconnect through the real zqlistener and resend what the
// other side missed, so the program's output arrives whole and once. With
// the listener gone, the interpreter gives up after RECONNECT_TIME.
#include "tests/client/clientserver_site.h"
#include "tests/client/tcp_proxy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

constexpr int LINES = 60;

std::string program() { return numberedLinesProgram(LINES, "0.1"); }

std::vector<std::string> linesOf(const fs::path& file) { return lines(readFile(file)); }

std::vector<std::string> expectedLines() { return numberedLines(LINES); }

class ClientServerReconnect : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
    }
    // The site behind a proxy, with the interpreter's reconnect settings.
    void openSite(int reconnectAfter, int reconnectTime)
    {
        ASSERT_EQ(open("rc", program(),
                       "CLIENT_SERVER RECONNECT_AFTER=" + std::to_string(reconnectAfter) +
                           " RECONNECT_TIME=" + std::to_string(reconnectTime) + "\n"),
                  "");
        proxy = std::make_unique<TcpProxy>(port);
        setTerminalPort(proxy->port());
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        proxy.reset();
        close(HasFailure());
    }
    // Logs in and waits until the program has written `lines` lines.
    bool runUntil(std::size_t lines)
    {
        startClient(site.cert);
        if (!enterPassword(SITE_PASSWORD))
            return false;
        return waitFor([&] { return linesOf(dir / "app" / "local.txt").size() >= lines; }, 90s);
    }

    std::unique_ptr<TcpProxy> proxy;
};

TEST_F(ClientServerReconnect, ACutLinkIsMendedAndNothingIsLostOrRepeated)
{
    openSite(20, 8);
    ASSERT_TRUE(runUntil(15)) << diagnostics();
    const int before = proxy->connections();
    proxy->dropAll();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 120s)) << diagnostics();
    EXPECT_GT(proxy->connections(), before) << "the terminal came back through the listener";
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    EXPECT_NE(listenerLog().find("terminal handed back to its interpreter"), std::string::npos);
    EXPECT_NE(readFile(dir / "app" / "session.log").find("Reconnected to the terminal."), std::string::npos);
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// A link that goes silent without breaking: after RECONNECT_AFTER seconds
// without a packet (the terminal has the same time-out) one end gives the
// link up, the other hears of it, and both meet again through the listener.
TEST_F(ClientServerReconnect, SilenceCountsAsAFailedLink)
{
    openSite(4, 30);
    ASSERT_TRUE(runUntil(10)) << diagnostics();
    proxy->swallow();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 120s)) << diagnostics();
    EXPECT_NE(readFile(dir / "app" / "session.log").find("Reconnected to the terminal."), std::string::npos);
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// Bytes written on both sides vanish before the cut: what was lost must be
// resent after the reconnect, and what did arrive must not be handled twice.
TEST_F(ClientServerReconnect, PacketsLostBeforeTheCutAreResent)
{
    openSite(20, 8);
    ASSERT_TRUE(runUntil(10)) << diagnostics();
    proxy->swallow();
    std::this_thread::sleep_for(1500ms);
    proxy->dropAll();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 120s)) << diagnostics();
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    const std::string session = readFile(dir / "app" / "session.log");
    const std::size_t at = session.find("Resynchronised with the terminal: ");
    ASSERT_NE(at, std::string::npos) << session;
    EXPECT_GT(std::atoi(session.c_str() + at + std::strlen("Resynchronised with the terminal: ")), 0)
        << "packets were resent: " << session.substr(at, 120);
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

TEST_F(ClientServerReconnect, WithoutTheListenerTheInterpreterGivesUpAfterTheReconnectTime)
{
    openSite(20, 8);
    ASSERT_TRUE(runUntil(5)) << diagnostics();
    const int pid = serverPid();
    ASSERT_GT(pid, 0) << diagnostics();
    stopProcess(listener);
    proxy->dropAll();
    ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 60s)) << "the interpreter ended" << diagnostics();
    const std::string session = readFile(dir / "app" / "session.log");
    EXPECT_NE(session.find("Timeout occurred while attempting to reconnect."), std::string::npos) << session;
    EXPECT_NE(session.find("An error that prevents further reconnect attempts has occurred."), std::string::npos)
        << session;
    EXPECT_LT(linesOf(dir / "app" / "local.txt").size(), std::size_t(LINES));
}

} // namespace
