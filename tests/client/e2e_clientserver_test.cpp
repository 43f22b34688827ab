// Client/server sessions over loopback: the real zqlistener, the real
// zqclient with the real terminal library on the virtual display, and the
// zqserver the listener starts for it.
#include "tests/client/e2e_support.h"
#include "tests/client/screen_grab.h"
#include "tests/shared/tls_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

constexpr const char* CREDENTIALS_TITLE = "^Veltrane! Connect$";
constexpr const char* PASSWORD = "secret";

int freePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

pid_t spawnIn(const fs::path& dir, const std::vector<std::string>& args, const fs::path& out,
              const std::string& configHome = "")
{
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::chdir(dir.c_str());
    if (!configHome.empty())
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(out.c_str(), "a", stderr);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits for a process to end; its exit status, or -1000 when it did not.
int endedWith(pid_t& pid, std::chrono::milliseconds limit)
{
    int status = 0;
    if (pid <= 0 || !waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return -1000;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
}

void stopProcess(pid_t& pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// A listener with one label ("app", a folder that runs run.prc), a password
// file for the user running the test, and a terminal's folder.
class ClientServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        bin = ZQ_BIN_DIR;
        dir = fs::temp_directory_path() / ("zq-cs-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        site = zq::testing::makeCertificate(dir / "site", "zqserver");
        ASSERT_FALSE(site.cert.empty()) << "the openssl tool is needed";
        user = firstLine(run("id -un"));
        const std::string entry =
            firstLine(run("echo " + std::string(PASSWORD) + " | '" + bin + "/zqlistener' --hash-password"));
        ASSERT_EQ(entry.rfind("pbkdf2-sha256:", 0), 0u) << entry;
        std::ofstream(dir / "passwd") << user << ":" << entry << "\n";
        fs::create_directories(dir / "app");
        std::ofstream(dir / "app" / "zqconfig.sys") << "LOGGING 10, session.log\n";
        std::ofstream(dir / "app" / "prog.txt") << marker(10, "ran.txt") << "30 PRINT \"over the link\"\n";
        std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\nRUN\nSYSTEM\n";
        port = freePort();
        std::ofstream(dir / "zqlistener.conf")
            << "PORT=" << port << "\nLOCAL=1\nSERVER=" << bin << "/zqserver\nCERT=" << site.cert
            << "\nKEY=" << site.key << "\nPASSWORD_FILE=" << (dir / "passwd").string()
            << "\nLOG=" << (dir / "listener.log").string() << "\nLABEL=app:" << (dir / "app").string()
            << ":PROC run.prc\n";
        listener = spawnIn(dir, {bin + "/zqlistener", "-f", (dir / "zqlistener.conf").string()},
                           dir / "listener.out");
        ASSERT_TRUE(waitFor([&] { return accepts(port); }, 20s)) << readFile(dir / "listener.out");
        fs::create_directories(dir / "client" / "config");
        markStartedToday(dir / "client" / "config");
        std::ofstream(dir / "client" / "zq_parms.txt") << "  host = 127.0.0.1:" << port << "  \nLABEL\nLABEL=app\n";
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "processes:\n%s\n", run("ps -ef | grep -E 'bin/zq(server|client)$' | grep -v grep").c_str());
        stopProcess(client);
        stopProcess(listener);
        if (!HasFailure())
            fs::remove_all(dir);
    }

    void startClient(const std::string& trustedCert)
    {
        fs::copy_file(trustedCert, dir / "client" / "zqserver.crt", fs::copy_options::overwrite_existing);
        client = spawnIn(dir / "client", {bin + "/zqclient"}, dir / "client.out",
                         (dir / "client" / "config").string());
    }
    std::string listenerLog() const { return readFile(dir / "listener.log"); }
    std::string diagnostics() const
    {
        return "\nlistener:\n" + listenerLog() + "\nclient:\n" + readFile(dir / "client.out") + "\nsession:\n" +
               readFile(dir / "app" / "session.log");
    }
    // Types a password into the credentials dialog once it shows.
    bool enterPassword(const std::string& password, Geometry* where = nullptr)
    {
        std::vector<Geometry> shown;
        if (!waitFor([&] { return !(shown = visibleWindows(CREDENTIALS_TITLE)).empty(); }, 30s))
            return false;
        std::this_thread::sleep_for(700ms);
        if (where)
            *where = shown.front();
        pointAt(shown.front());
        std::this_thread::sleep_for(300ms);
        typeLine(password);
        return true;
    }

    std::string bin;
    fs::path dir;
    zq::testing::CertificatePair site;
    std::string user;
    int port = 0;
    pid_t listener = -1, client = -1;
};

TEST_F(ClientServerEndToEnd, TheListenerSpeaksOnlyModernTls)
{
    const std::string modern =
        run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -brief 2>&1");
    EXPECT_TRUE(modern.find("Protocol version: TLSv1.3") != std::string::npos ||
                modern.find("Protocol version: TLSv1.2") != std::string::npos)
        << modern;
    const std::string old = run("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' -brief 2>&1");
    EXPECT_EQ(old.find("CONNECTION ESTABLISHED"), std::string::npos) << old;
}

TEST_F(ClientServerEndToEnd, AWrongPasswordIsRefusedAndTheRightOneRunsAProgram)
{
    startClient(site.cert);
    ASSERT_TRUE(enterPassword("wrong")) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return listenerLog().find("failed login for user " + user) != std::string::npos; }, 30s))
        << diagnostics();

    // Asked again, with the refusal in red above the fields.
    Geometry again;
    ASSERT_TRUE(waitFor([&] { return visibleWindows(CREDENTIALS_TITLE).size() == 1; }, 30s)) << diagnostics();
    std::this_thread::sleep_for(700ms);
    again = visibleWindows(CREDENTIALS_TITLE).front();
    const std::vector<std::uint8_t> rgb = zq::testing::grabScreenRgb(again.x, again.y, again.width, again.height / 3);
    int red = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        red += rgb[i] > 180 && rgb[i + 1] < 80 && rgb[i + 2] < 80;
    EXPECT_GT(red, 20) << "the refusal is shown in red";
    ASSERT_TRUE(enterPassword(PASSWORD)) << diagnostics();

    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "app" / "ran.txt"); }, 60s)) << diagnostics();
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
    const std::string log = listenerLog();
    EXPECT_NE(log.find("user " + user + " logged in"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1:"), std::string::npos) << "failed logins name the peer";
}

TEST_F(ClientServerEndToEnd, ACertificateThatIsNotTheInstallationsIsRefused)
{
    const auto other = zq::testing::makeCertificate(dir / "other", "zqserver");
    startClient(other.cert);
    std::vector<Geometry> report;
    ASSERT_TRUE(waitFor([&] { return !(report = visibleWindows("^Error connecting to server$")).empty(); }, 60s))
        << diagnostics();
    EXPECT_TRUE(visibleWindows(CREDENTIALS_TITLE).empty()) << "no password is asked of an unverified server";
    EXPECT_TRUE(waitFor([&] { return listenerLog().find("TLS handshake failed") != std::string::npos; }, 20s))
        << diagnostics();
    std::this_thread::sleep_for(500ms);
    pointAt(report.front());
    std::this_thread::sleep_for(300ms);
    run("xdotool key Return");
    EXPECT_EQ(endedWith(client, 20s), 255) << diagnostics();
    EXPECT_NE(listenerLog().find("unknown ca"), std::string::npos) << "the terminal names the reason" << diagnostics();
}

} // namespace
