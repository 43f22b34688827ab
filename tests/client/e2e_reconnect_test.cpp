// A client/server session whose TCP link is cut mid-run: terminal and
// interpreter reconnect through the real zqlistener and resend what the
// other side missed, so the program's output arrives whole and once. With
// the listener gone, both ends give up after RECONNECT_TIME.
// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <wx/image.h>

#include "tests/client/clientserver_site.h"
#include "tests/client/connection_dialog_view.h"
#include "tests/client/tcp_proxy.h"
#include "tests/shared/loopback_connect.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/sslconn.h"

#include <atomic>
#include <cstring>
#include <random>
#include <sstream>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

constexpr int LINES = 60;

std::string program() { return numberedLinesProgram(LINES, "0.1"); }

std::vector<std::string> linesOf(const fs::path& file) { return lines(readFile(file)); }

std::vector<std::string> expectedLines() { return numberedLines(LINES); }

// The processor time a process has used so far, in seconds; -1 when it
// cannot be read.
double cpuSeconds(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // After the name: state and ten more fields, then user and system time.
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    if (!(fields >> user >> system))
        return -1;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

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

// How the listener answered strangers' reconnect requests.
struct Flood {
    int acknowledged = 0;  // held for an interpreter
    int cancelled = 0;     // answered as a failed reconnect
};

// Well-formed reconnect requests naming random ids, no login before them,
// from 40 loopback addresses straight to the listener's port, each playing
// a returning terminal until the listener has answered.
Flood reconnectFlood(int port, const std::string& cert, int requests)
{
    SSL_CTX* context = nullptr;
    std::string error;
    zq::initSslLibrary();
    if (zq::createClientSslContext(cert, context, error) != 0)
        return {};
    std::atomic<int> acknowledged{0}, cancelled{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            std::mt19937 random(unsigned(k) + unsigned(::getpid()) * 31u);
            for (int i = k; i < requests; i += 8) {
                const int s = zq::testing::connectFrom("127.0.30." + std::to_string(1 + i % 40), port);
                if (s < 0)
                    continue;
                zq::setNoBlock(s);
                std::string why;
                auto c = zq::SslConnection::create(context, s, why);
                zq::SocketPacket request(zq::RECONNECT_ID_LENGTH, zq::RECONNECT_TERMINAL_REQUEST);
                for (int b = 0; b < zq::RECONNECT_ID_LENGTH; ++b)
                    request.payload()[b] = std::uint8_t(random());
                bool got = false;
                if (c && c->connect(20000) == 0 && c->sendPacket(request) == 0 && c->waitForPacket(20000, got) == 0 &&
                    got) {
                    std::unique_ptr<zq::SocketPacket> m(c->takePacket());
                    cancelled += m->getMessageId() == zq::RECONNECT_CANCELLED;
                    // Held: as a terminal does, it takes the hand-over and
                    // closes TLS, and the listener keeps the connection.
                    if (m->getMessageId() == zq::RECONNECT_TERMINAL_ACK) {
                        ++acknowledged;
                        if (c->waitForPacket(20000, got) == 0 && got) {
                            m.reset(c->takePacket());
                            if (m->getMessageId() == zq::RECONNECT_HANDED_OVER)
                                c->shutdown(10000);
                        }
                    }
                }
                c.reset();
                ::close(s);
            }
        });
    for (std::thread& t : threads)
        t.join();
    zq::freeSslContext(context);
    return Flood{acknowledged, cancelled};
}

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

// Before a session starts, strangers send 300 reconnect requests with ids
// of their own making, more than the listener holds returning terminals
// for; then the session's link is cut. Only ids our interpreters hold take
// a place: the strangers' are answered as failed reconnects, and the
// session's terminal comes back and finds its interpreter.
TEST_F(ClientServerReconnect, StrangersReconnectRequestsDoNotCrowdOutARealOne)
{
    openSite(20, 8);
    const Flood flood = reconnectFlood(port, site.cert, 300);
    std::fprintf(stderr, "strangers' reconnect requests: %d held, %d answered as failed\n", flood.acknowledged,
                 flood.cancelled);
    EXPECT_EQ(flood.acknowledged, 0) << "no stranger's id was held";
    EXPECT_GT(flood.cancelled, 0);
    ASSERT_TRUE(runUntil(10)) << diagnostics();
    proxy->dropAll();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 120s)) << diagnostics();
    EXPECT_EQ(listenerLog().find("too many reconnects waiting"), std::string::npos);
    EXPECT_NE(listenerLog().find("terminal handed back to its interpreter"), std::string::npos);
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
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
    // Nothing more happens on the link for a while, then it drops.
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

// A link that goes silent because the interpreter is stopped: past the
// silence time-out the terminal shows the reconnect dialog instead of a
// screen that looks frozen, and once the interpreter runs again both meet
// through the listener and the program ends whole.
TEST_F(ClientServerReconnect, AStoppedInterpreterShowsTheReconnectDialogUntilItRunsAgain)
{
    openSite(4, 60);
    ASSERT_TRUE(runUntil(10)) << diagnostics();
    const int pid = serverPid();
    ASSERT_GT(pid, 0) << diagnostics();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const bool shown = waitFor([] { return !visibleWindows(RECONNECTING_TITLE).empty(); }, 60s, 20ms);
    // Painted with its text at once, without being moved.
    const wxImage mapped = shown ? paintedPicture(RECONNECTING_TITLE) : wxImage();
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(shown) << "the reconnect dialog shows while the link is silent" << diagnostics();
    savePng(mapped, "e2e_reconnecting_mapped.png");
    EXPECT_LT(blackShare(mapped), 0.25) << "the dialog is black; see e2e_reconnecting_mapped.png";
    EXPECT_GT(inkShare(mapped), 0.002) << "the dialog shows no text; see e2e_reconnecting_mapped.png";

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 150s)) << diagnostics();
    EXPECT_TRUE(waitFor([] { return visibleWindows(RECONNECTING_TITLE).empty(); }, 20s)) << "and goes once mended";
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// A site's wrapper script runs the interpreter without exec (to set its
// environment and note its end): the interpreter is the listener's
// grandchild and keeps its reconnect through the line it inherits. It is
// stopped, so the terminal hears nothing and comes back through the
// listener before the interpreter has noticed anything: held for it, and
// taken once it runs again. The program ends whole, and the script after it.
TEST_F(ClientServerReconnect, AnInterpreterBehindAWrapperScriptKeepsItsReconnect)
{
    const fs::path wrapper = fs::temp_directory_path() / ("zq-wrapper-" + std::to_string(::getpid()) + ".sh");
    std::ofstream(wrapper) << "#!/bin/sh\nZQ_WRAPPED=1\nexport ZQ_WRAPPED\n'" << binDir()
                           << "/zqserver' \"$@\"\necho \"the interpreter ended with $?\" >> wrapper.txt\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    server = wrapper.string();
    openSite(4, 60);
    ASSERT_TRUE(runUntil(10)) << diagnostics();
    const int script = serverPid();
    const std::string children =
        readFile("/proc/" + std::to_string(script) + "/task/" + std::to_string(script) + "/children");
    const int pid = std::atoi(children.c_str());
    ASSERT_GT(pid, 0) << "the interpreter runs under the script" << diagnostics();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const bool back = waitFor([&] { return listenerLog().find("reconnect request from a terminal") != std::string::npos; },
                              60s);
    ::kill(pid, SIGCONT);
    fs::remove(wrapper);
    ASSERT_TRUE(back) << "the terminal came back" << diagnostics();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 120s)) << diagnostics();
    const std::string session = readFile(dir / "app" / "session.log");
    EXPECT_NE(listenerLog().find("terminal handed back to its interpreter"), std::string::npos);
    EXPECT_NE(session.find("Reconnected to the terminal."), std::string::npos) << session;
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return readFile(dir / "app" / "wrapper.txt") == "the interpreter ended with 0\n"; }, 30s))
        << readFile(dir / "app" / "wrapper.txt");
}

// A wrapper script runs the interpreter and, beside it, a process that
// keeps a copy of the listener's line: once the session runs, that process
// tells another reconnect id over the copy. The listener refuses it (the
// line told its id already), so when the link is cut the real terminal
// comes back to its own session and the program ends whole.
TEST_F(ClientServerReconnect, AnIdToldAgainOverACopiedLineIsRefused)
{
    const fs::path wrapper = fs::temp_directory_path() / ("zq-copier-" + std::to_string(::getpid()) + ".sh");
    std::ofstream(wrapper)
        << "#!/bin/sh\n"
        << "(for i in $(seq 300); do [ -f go ] && break; sleep 0.1; done; exec python3 -c '\n"
        << "import os, socket, struct\n"
        << "line = socket.socket(fileno=int(os.environ[\"ZQ_LISTENER_LINE\"]))\n"
        << "line.send(struct.pack(\">II\", " << zq::RECONNECT_SERVER_FRAME << ", " << zq::RECONNECT_SERVER_REGISTER
        << ") + bytes(range(1, " << zq::RECONNECT_ID_LENGTH + 1 << ")) + struct.pack(\"<I\", os.getpid()))\n"
        << "line.settimeout(20)\n"
        << "print(\"answered\", struct.unpack(\">II\", line.recv(64)[:8])[1])\n"
        << "') >> copier.txt 2>&1 &\n"
        << "'" << binDir() << "/zqserver' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    server = wrapper.string();
    openSite(20, 60);
    // A line written: the interpreter has told its id.
    ASSERT_TRUE(runUntil(1)) << diagnostics();
    std::ofstream(dir / "app" / "go") << "\n";
    const bool answered =
        waitFor([&] { return readFile(dir / "app" / "copier.txt").find("answered") != std::string::npos; }, 30s);
    fs::remove(wrapper);
    ASSERT_TRUE(answered) << readFile(dir / "app" / "copier.txt") << diagnostics();
    EXPECT_EQ(readFile(dir / "app" / "copier.txt"), "answered " + std::to_string(zq::RECONNECT_CANCELLED) + "\n");
    EXPECT_NE(listenerLog().find("a second reconnect id told over the line"), std::string::npos);
    const int before = proxy->connections();
    proxy->dropAll();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 120s)) << diagnostics();
    EXPECT_GT(proxy->connections(), before) << "the terminal came back through the listener";
    EXPECT_NE(listenerLog().find("terminal handed back to its interpreter"), std::string::npos);
    EXPECT_EQ(linesOf(dir / "client" / "remote.txt"), expectedLines()) << "the terminal's file, line by line";
    EXPECT_EQ(linesOf(dir / "app" / "local.txt"), expectedLines());
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

// The listener stops and its relay stays: every connection is accepted and
// every TLS handshake fails. Both ends give up after RECONNECT_TIME: the
// terminal tries again 10 ms after each failure with its reconnect dialog
// up, then reports the time-out in it and ends with -1.
TEST_F(ClientServerReconnect, WithoutTheListenerBothEndsGiveUpAfterTheReconnectTime)
{
    constexpr int RECONNECT_SECONDS = 8;
    openSite(20, RECONNECT_SECONDS);
    ASSERT_TRUE(runUntil(5)) << diagnostics();
    const int pid = serverPid();
    ASSERT_GT(pid, 0) << diagnostics();
    stopProcess(listener);
    const int before = proxy->connections();
    const auto cut = std::chrono::steady_clock::now();
    const double cpuBefore = cpuSeconds(client);
    proxy->dropAll();

    EXPECT_TRUE(waitFor([] { return !visibleWindows(RECONNECTING_TITLE).empty(); }, 30s))
        << "the reconnect dialog shows meanwhile" << diagnostics();
    std::vector<Geometry> report;
    ASSERT_TRUE(waitFor([&] { return !(report = visibleWindows(RECONNECT_ERROR_TITLE)).empty(); }, 90s))
        << "the terminal gives up too" << diagnostics();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    const int tries = proxy->connections() - before;
    std::fprintf(stderr, "gave up after %.1f s and %d connections, using %.0f%% of a processor\n", seconds, tries,
                 100 * (cpuSeconds(client) - cpuBefore) / seconds);
    EXPECT_GE(seconds, RECONNECT_SECONDS - 0.5);
    EXPECT_GT(tries, 2) << "it kept trying";
    EXPECT_LT(tries, RECONNECT_SECONDS * 110) << "at most one try each 10 ms";

    settled();
    const std::string details = detailsText(detailsBox(report.front()));
    EXPECT_NE(details.find("Timeout occurred while attempting to reconnect."), std::string::npos) << details;
    EXPECT_NE(details.find("An error that prevents further reconnect attempts has occurred."), std::string::npos)
        << details;
    pointAt(report.front());
    settled();
    run("xdotool key Return");
    EXPECT_EQ(endedWith(client, 20s), 255) << "the terminal ends with -1" << diagnostics();

    ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }, 60s)) << "the interpreter ended" << diagnostics();
    const std::string session = readFile(dir / "app" / "session.log");
    EXPECT_NE(session.find("Timeout occurred while attempting to reconnect."), std::string::npos) << session;
    EXPECT_NE(session.find("An error that prevents further reconnect attempts has occurred."), std::string::npos)
        << session;
    EXPECT_LT(linesOf(dir / "app" / "local.txt").size(), std::size_t(LINES));
}

} // namespace
