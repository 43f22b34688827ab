// zqcombined on a virtual display: the interpreter run by the GUI toolkit's
// entry with the terminal linked in. A program started from the command
// line serves the web requests curl sends (the web server's threads beside
// the GUI thread, the program's wait pumping the GUI): here every request
// is the program's, plain HTTP or HTTPS and whatever its URL. Its console
// shows what it printed, and SYSTEM ends the process with status 0.
// The console sessions of e2e_console_test run against zqcombined as well
// (test_client_console_combined).
#include "e2e_support.h"
#include "terminal_fixture.h"

#include <wx/image.h>

#include "tests/shared/loopback_connect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// Whether something accepts connections on the loopback port.
bool listening(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return up;
}

// A loopback port nothing listens on just now.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

SessionOptions combinedOptions()
{
    SessionOptions o;
    o.server.program = "zqcombined";
    o.server.argument = "PROC run.prc";
    return o;
}

class CombinedEndToEnd : public EndToEndTest {
protected:
    CombinedEndToEnd() : EndToEndTest("combined", combinedOptions()) {}

    // The program sits in the session's folder: the web server reads its
    // certificate beside the program.
    void SetUp() override
    {
        EndToEndTest::SetUp();
        if (IsSkipped())
            return;
        fs::copy_file(fs::path(ZQ_BIN_DIR) / "zqcombined", dir() / "zqcombined");
        const std::string made = run("cd '" + dir().string() +
                                     "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                     " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                                     " -keyout web.key -out web.crt 2>&1 && cat web.crt web.key > httpserver.pem"
                                     " && echo made");
        ASSERT_NE(made.find("made"), std::string::npos) << made;
        fs::create_directories(dir() / "www");
    }
};

TEST_F(CombinedEndToEnd, ProgramServesAWebRequestAndTheConsoleShowsIt)
{
    const int plain = freePort();
    const int secure = freePort();
    configure("HTTP 127.0.0.1:" + std::to_string(plain) + "\nHTTPS " + std::to_string(secure) + "\n");
    write("www/doc.txt", "a document");
    write("prog.txt", "10 DIM B$*100, N$*40\n"
                      "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100,WAIT=120\", DISPLAY, OUTIN\n"
                      "30 READ #1, USING 900: B$ EOF 50\n"
                      "40 GOTO 30\n"
                      "50 N$ = FILE$(1, \"POST-VAR-name\")\n"
                      "60 PRINT #1: \"served \" & N$ & \" by \" & FILE$(1, \"METHOD\") & \" \" & FILE$(1, \"PAGE-URL\")\n"
                      "65 IF N$ <> \"ledger\" THEN GOTO 30\n"
                      "70 CLOSE #1:\n"
                      "80 PRINT \"SERVED \" & N$\n" +
                          marker(90, "served.txt") +
                      "100 STOP\n"
                      "900 FORM V 100\n");
    write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
    ASSERT_EQ(launch(dir().string()), "");
    ASSERT_EQ(openFrame(), "");

    ASSERT_TRUE(waitFor([&] { return listening(plain) && listening(secure); }, 60s, 200ms)) << log();
    // Plain HTTP, any URL (a document's too): the program answers.
    const std::string http = "'http://127.0.0.1:" + std::to_string(plain);
    EXPECT_EQ(run("curl -s --max-time 60 -w '\\n%{http_code}' " + http + "/doc.txt'"), "served  by GET /doc.txt\r\n\n200")
        << log();
    EXPECT_EQ(run("curl -s --max-time 60 -w '\\n%{http_code}' -d name=plain " + http + "/order'"),
              "served plain by POST /order\r\n\n200")
        << log();
    const std::string answer = run("curl -s --max-time 60 --cacert '" + (dir() / "web.crt").string() +
                                   "' -w '\\n%{http_code}' -d name=ledger 'https://127.0.0.1:" +
                                   std::to_string(secure) + "/?ZQ_FUNC=order'");
    EXPECT_EQ(answer, "served ledger by POST /?ZQ_FUNC=order\r\n\n200") << log();
    ASSERT_TRUE(reached("served.txt")) << log();

    const wxImage shot = grabScreen(frame());
    ASSERT_TRUE(shot.SaveFile(artifact("e2e_combined_web.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(shot, "SERVED ledger"))
        << "the console does not show the program's line; see " << artifact("e2e_combined_web.png");

    pointAtFrame();
    typeLine("SYSTEM");
    int status = 0;
    ASSERT_TRUE(ended(20s, status)) << "SYSTEM did not end zqcombined";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << log();
}

// Long answers left unread, over plain HTTP (every request is the
// program's here): three addresses ask with as many requests each as one
// address may have waiting (more in all than may wait), read nothing, and
// are back as soon as they are closed. A user's request every 2 s is
// served (asking again once a second after a 503), an unread answer
// giving its place up.
TEST_F(CombinedEndToEnd, RequestsAreServedWhileACrowdLeavesLongAnswersUnread)
{
    const int plain = freePort();
    configure("HTTP 127.0.0.1:" + std::to_string(plain) + " LOG=web.log\nHTTP_MAX_WAITING 8\n"
              "HTTP_MAX_WAITING_PER_ADDRESS 4\n");
    write("prog.txt", "10 DIM B$*100, L$*8192, A$*20\n"
                      "20 L$ = \"x\"\n"
                      "30 FOR I = 1 TO 13 : L$ = L$ & L$ : NEXT I\n"
                      "40 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=9000,WAIT=120\", DISPLAY, OUTIN\n"
                      "50 READ #1, USING 900: B$ EOF 70\n"
                      "60 GOTO 50\n"
                      "70 A$ = FILE$(1, \"POST-VAR-action\")\n"
                      "80 IF A$ = \"stop\" THEN PRINT #1: \"bye\" : GOTO 120\n"
                      "90 IF A$ <> \"long\" THEN PRINT #1: \"short\" : GOTO 50\n"
                      "100 FOR I = 1 TO 640 : PRINT #1: L$ : NEXT I\n"
                      "110 GOTO 50\n"
                      "120 CLOSE #1:\n" +
                          marker(130, "served.txt") +
                      "140 STOP\n"
                      "900 FORM V 100\n");
    write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
    ASSERT_EQ(launch(dir().string()), "");
    ASSERT_EQ(openFrame(), "");
    ASSERT_TRUE(waitFor([&] { return listening(plain); }, 60s, 200ms)) << log();

    std::atomic<bool> stop{false};
    std::vector<std::thread> crowd;
    for (int i = 0; i < 12; ++i)
        crowd.emplace_back([&, from = "127.0.3." + std::to_string(1 + i % 3)] {
            const std::string ask = "GET /?action=long HTTP/1.1\r\nHost: x\r\n\r\n";
            while (!stop) {
                const int fd = connectFrom(from, plain);
                if (fd >= 0 && ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
                    pollfd p{fd, POLLRDHUP, 0};
                    while (!stop && ::poll(&p, 1, 200) == 0) {
                    }
                }
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(200ms);
            }
        });
    // Not a wait: the crowd holds the server's connections for a while first.
    std::this_thread::sleep_for(3s);
    const std::string url = "'http://127.0.0.1:" + std::to_string(plain) + "/?action=x'";
    const std::string ask = "curl -s --max-time 30 -w '\\n%{http_code}' " + url;
    constexpr int ASKED = 8;
    int atOnce = 0, served = 0;
    for (int i = 0; i < ASKED; ++i) {
        std::string reply = run(ask);
        if (reply == "short\r\n\n200") {
            ++atOnce;
        } else {
            std::this_thread::sleep_for(1s);
            reply = run(ask);
        }
        served += reply == "short\r\n\n200";
        std::this_thread::sleep_for(2s);
    }
    stop = true;
    for (auto& t : crowd)
        t.join();
    std::cout << "zqcombined, answers left unread: of " << ASKED << " requests " << atOnce << " served at once, "
              << served << " at most a second later\n";
    EXPECT_EQ(served, ASKED) << log();
    EXPECT_NE(read("web.log").find("503 answer not read, closed for a newer request"), std::string::npos)
        << read("web.log");

    EXPECT_EQ(run("curl -s --max-time 60 -w '\\n%{http_code}' 'http://127.0.0.1:" + std::to_string(plain) +
                  "/?action=stop'"),
              "bye\r\n\n200");
    ASSERT_TRUE(reached("served.txt")) << log();
    pointAtFrame();
    typeLine("SYSTEM");
    int status = 0;
    ASSERT_TRUE(ended(20s, status)) << "SYSTEM did not end zqcombined";
    EXPECT_TRUE(WIFEXITED(status));
}

} // namespace
} // namespace zq::testing
