// Web-server channels in programs run by the real zqserver, asked by the
// curl tool over loopback: documents from the www folder, requests a
// program answers over HTTPS with the installation's certificate, and the
// errors of the channel.
#include "harness.h"
#include "harness_web.h"
#include "raw_http_client.h"
#include "slow_crowd.h"
#include "tests/shared/loopback_connect.h"
#include "zqs/services/webkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zqlang::Console;
using zqlang::ConsoleRun;

// Answers every request with what FILE$ tells of it, until a request asks
// it to stop; the action variable picks a redirect, an own head or a
// flushed first part. Then the channel's error paths.
const std::vector<std::string> ECHO_PROGRAM = {
    "10 DIM B$*100, R$*6000, A$*200",
    "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100,WAIT=60\", DISPLAY, OUTIN",
    "30 R$ = \"\" : N = 0",
    "40 READ #1, USING 900: B$ EOF 70, IOERR 800",
    "50 R$ = R$ & B$ : N = N + 1",
    "60 GOTO 40",
    "70 A$ = FILE$(1, \"POST-VAR-action\")",
    "80 IF A$ = \"stop\" THEN GOTO 700",
    "90 IF A$ = \"redirect\" THEN A$ = FILE$(1, \"REDIRECT-TO-/doc.txt\") : GOTO 30",
    "100 IF A$ = \"head\" THEN PRINT #1: \"HTTP/1.1 201 Created\" : PRINT #1: \"X-App: ledger\" : PRINT #1: \"\"",
    "110 IF A$ = \"flush\" THEN PRINT #1: \"first part\" : A$ = FILE$(1, \"PAGE-FLUSH\") : X = SLEEP(0.5)",
    "115 IF A$ = \"raw\" THEN WRITE #1: \"<html>raw</html>\" : GOTO 30",
    "120 PRINT #1: \"method=\" & FILE$(1, \"METHOD\")",
    "130 PRINT #1: \"protocol=\" & FILE$(1, \"PROTOCOL\")",
    "140 PRINT #1: \"url=\" & FILE$(1, \"page-url\")",
    "150 PRINT #1: \"cookie=\" & FILE$(1, \"PAGE-COOKIE\")",
    "160 PRINT #1: \"name=\" & FILE$(1, \"POST-VAR-name\") & \" qty=\" & FILE$(1, \"POST-VAR-qty\")",
    "170 PRINT #1: \"auth=\" & FILE$(1, \"PAGE-AUTH\")",
    "180 PRINT #1: \"referrer=\" & FILE$(1, \"REFERRER\")",
    "190 PRINT #1: \"host=\" & FILE$(1, \"HOST\")",
    "200 PRINT #1: \"client=\" & FILE$(1, \"CLIENT-IP\")",
    "210 PRINT #1: \"type=\" & FILE$(1, \"CONTENT-TYPE\")",
    "220 PRINT #1: \"blocks=\" & STR$(N) & \" length=\" & STR$(LEN(R$))",
    "230 PRINT #1: \"body=\" & R$(1:60)",
    "240 GOTO 30",
    "700 PRINT #1: \"bye\"",
    "710 CLOSE #1:",
    "715 ON ERROR GOTO 980",
    "720 OPEN #1: \"NAME=WEB,HTTP=SERVER,WAIT=1\", DISPLAY, OUTIN",
    "730 OPEN #2: \"NAME=WEB2,HTTP=SERVER\", DISPLAY, OUTIN",
    "740 A$ = FILE$(1, \"PAGE-URL\")",
    "750 A$ = FILE$(1, \"PAGE-FLUSH\")",
    "760 PRINT #1: \"nobody asked\"",
    "770 READ #1, USING 900: B$",
    "780 OPEN #3: \"NAME=out.txt,REPLACE\", DISPLAY, OUTPUT : A$ = FILE$(3, \"METHOD\")",
    "790 A$ = FILE$(1, \"HTTPINFO\")",
    "795 PRINT \"CHECKS DONE\" : STOP",
    "800 PRINT \"READ ERROR \" & STR$(ERR) : STOP",
    "900 FORM V 100",
    "980 PRINT \"AT\"; LINE; \"ERR\"; ERR",
    "990 CONTINUE",
};

class WebServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<fs::path>(fs::temp_directory_path() / ("zqwebserver-" + std::to_string(::getpid())));
        fs::create_directories(*s_dir);
        s_cert = zqlang::makeTestCertificate(*s_dir, "server");
    }
    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(*s_dir, ignored);
    }

    // A session with the installation's certificate, a www folder and a
    // file beside it that must stay out of reach.
    void SetUp() override
    {
        plain = zqlang::freeTcpPort();
        secure = zqlang::freeTcpPort();
        c.file("httpserver.pem", s_cert.certificate + s_cert.key);
        fs::create_directories(c.dir() / "www" / "uploads");
        fs::create_directories(c.dir() / "www" / "sub");
        c.file("www/index.html", "<p>start</p>");
        c.file("www/doc.txt", "a document");
        c.file("secret.txt", "keep out");
        fs::create_symlink("../secret.txt", c.dir() / "www" / "out.txt");
        fs::create_symlink("doc.txt", c.dir() / "www" / "in.txt");
    }

    void configure(const std::string& extra = "")
    {
        c.file("zqconfig.sys", "LOGGING 10, session.log\nHTTP 127.0.0.1:" + std::to_string(plain) +
                                   " LOG=web.log\nHTTPS " + std::to_string(secure) + " BUFFSIZE=4000\n" + extra);
    }

    // curl's answer with its status code on a last line of its own.
    std::string curl(const std::string& arguments)
    {
        return zqlang::runCommand("curl -s --max-time 30 --cacert '" + s_cert.certificatePath + "' -w '\\n%{http_code}' " +
                                  arguments);
    }
    std::string secureUrl(const std::string& path) { return "'https://127.0.0.1:" + std::to_string(secure) + path + "'"; }
    std::string plainUrl(const std::string& path) { return "'http://127.0.0.1:" + std::to_string(plain) + path + "'"; }

    Console c;
    int plain = 0, secure = 0;
    static std::unique_ptr<fs::path> s_dir;
    static zqlang::TestCertificate s_cert;
};

std::unique_ptr<fs::path> WebServer::s_dir;
zqlang::TestCertificate WebServer::s_cert;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(WebServer, ServesDocumentsAndRequestsThroughAProgram)
{
    configure();
    for (const auto& line : ECHO_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));

    // Documents come from www, over either listener, without the program.
    EXPECT_EQ(curl(plainUrl("/doc.txt")), "a document\n200");
    EXPECT_EQ(curl(plainUrl("/")), "<p>start</p>\n200");
    EXPECT_EQ(curl(secureUrl("/in.txt")), "a document\n200");
    EXPECT_EQ(curl(plainUrl("/nothing.txt")), "\n404");
    // Nothing outside www: dot segments, encoded or not, and a link out.
    EXPECT_EQ(curl("--path-as-is " + plainUrl("/../secret.txt")), "\n403");
    EXPECT_EQ(curl("--path-as-is " + plainUrl("/sub/%2e%2e/%2e%2e/secret.txt")), "\n403");
    EXPECT_EQ(curl(plainUrl("/out.txt")), "\n403");
    // Plain HTTP never reaches the program.
    EXPECT_EQ(curl(plainUrl("/app?ZQ_FUNC=hello")), "\n404");

    // A GET with query and cookie values.
    std::string r = curl("-b sid=42 -e https://ref.test/page " + secureUrl("/app?ZQ_FUNC=hello&name=Ann+Lee%21"));
    EXPECT_TRUE(contains(r, "method=GET\r\nprotocol=https\r\nurl=/app?ZQ_FUNC=hello&name=Ann+Lee%21\r\n")) << r;
    EXPECT_TRUE(contains(r, "cookie=sid=42\r\nname=Ann Lee! qty=\r\nauth=\r\nreferrer=https://ref.test/page\r\n"))
        << r;
    EXPECT_TRUE(contains(r, "host=127.0.0.1:" + std::to_string(secure) + "\r\nclient=127.0.0.1\r\n")) << r;
    EXPECT_TRUE(contains(r, "blocks=0 length=0\r\n")) << r;
    EXPECT_TRUE(r.size() > 3 && r.substr(r.size() - 3) == "200") << r;

    // A form post (the key of the query in lower case), with credentials.
    r = curl("-u bob:s3cret -d 'name=Bob&qty=5' " + secureUrl("/order?zq_func=order"));
    EXPECT_TRUE(contains(r, "method=POST\r\n")) << r;
    EXPECT_TRUE(contains(r, "name=Bob qty=5\r\nauth=bob:s3cret\r\n")) << r;
    EXPECT_TRUE(contains(r, "type=application/x-www-form-urlencoded\r\nblocks=1 length=14\r\nbody=name=Bob&qty=5")) << r;

    // A body of 250 bytes comes in records of 100, 100 and 50.
    r = curl("-H 'Content-Type: text/plain' --data-binary " + std::string(250, 'x') + " " + secureUrl("/?ZQ_FUNC=x"));
    EXPECT_TRUE(contains(r, "blocks=3 length=250\r\n")) << r;
    // More than BUFFSIZE is refused before the program sees it.
    r = curl("-H 'Content-Type: text/plain' --data-binary " + std::string(5000, 'y') + " " + secureUrl("/?ZQ_FUNC=x"));
    EXPECT_EQ(r.substr(r.size() - 3), "413") << r;
    // So is a request with more header lines than one may carry.
    std::string headers;
    for (int i = 0; i <= zq::WEB_MAX_HEADERS; ++i)
        headers += "-H 'X-Line" + std::to_string(i) + ": 1' ";
    EXPECT_EQ(curl(headers + secureUrl("/?ZQ_FUNC=x")), "\n431");

    // A redirect, a head of the program's own, a flushed first part.
    r = curl("-i " + secureUrl("/app?ZQ_FUNC=go&action=redirect"));
    EXPECT_TRUE(contains(r, "HTTP/1.1 302")) << r;
    EXPECT_TRUE(contains(r, "Location: /doc.txt")) << r;
    r = curl("-i " + secureUrl("/app?ZQ_FUNC=go&action=head"));
    EXPECT_TRUE(contains(r, "HTTP/1.1 201 Created")) << r;
    EXPECT_TRUE(contains(r, "X-App: ledger")) << r;
    EXPECT_TRUE(contains(r, "\r\n\r\nmethod=GET")) << r;
    r = curl("-i " + secureUrl("/app?ZQ_FUNC=go&action=flush"));
    EXPECT_TRUE(contains(r, "Transfer-Encoding: chunked")) << r;
    EXPECT_TRUE(contains(r, "\r\n\r\nfirst part\r\nmethod=GET")) << r;
    // WRITE without a FORM answers with the string's bytes alone.
    EXPECT_EQ(curl(secureUrl("/app?ZQ_FUNC=go&action=raw")), "<html>raw</html>\n200");

    // A file posted to FNUPLOAD lands in www/uploads under its own name only.
    c.file("local.txt", "uploaded bytes");
    r = curl("-F 'file=@" + (c.dir() / "local.txt").string() + ";filename=../../evil.txt' " +
             secureUrl("/up?ZQ_FUNC=FNUPLOAD"));
    EXPECT_TRUE(contains(r, "method=POST")) << r;
    EXPECT_EQ(c.read("www/uploads/evil.txt"), "uploaded bytes");
    EXPECT_FALSE(c.exists("evil.txt"));

    r = curl(secureUrl("/app?ZQ_FUNC=x&action=stop"));
    EXPECT_TRUE(contains(r, "bye")) << r;
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("CHECKS DONE")) << run.dump();
    EXPECT_FALSE(run.shows("READ ERROR")) << run.dump();
    EXPECT_TRUE(run.shows("AT 730 ERR 740")) << run.dump();
    EXPECT_TRUE(run.shows("AT 740 ERR 746")) << run.dump();
    EXPECT_TRUE(run.shows("AT 750 ERR 716")) << run.dump();
    EXPECT_TRUE(run.shows("AT 760 ERR 716")) << run.dump();
    EXPECT_TRUE(run.shows("AT 770 ERR 4145")) << run.dump();
    EXPECT_TRUE(run.shows("AT 780 ERR 742")) << run.dump();
    EXPECT_TRUE(run.shows("AT 790 ERR 744")) << run.dump();
    const std::string log = c.read("web.log");
    EXPECT_TRUE(contains(log, "processing HTTP request")) << log;
    EXPECT_TRUE(contains(log, "timeout waiting for HTTP request")) << log;
    EXPECT_FALSE(contains(log, "s3cret")) << log;
    EXPECT_FALSE(contains(c.read("session.log"), "s3cret"));
}

// The directives' short form, a port and then the log's path: both
// listeners take their ports (not 80) and the later line's log is written.
TEST_F(WebServer, PortsAndLogFromTheShortFormOfTheDirectives)
{
    c.file("zqconfig.sys", "LOGGING 10, session.log\nHTTP " + std::to_string(plain) + " http.log\nHTTPS " +
                               std::to_string(secure) + " https.log\n");
    c.type({"10 DIM B$*100", "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,WAIT=60\", DISPLAY, OUTIN",
            "30 READ #1, USING 60: B$ EOF 40, IOERR 50", "35 GOTO 30", "40 PRINT #1: \"bye\" : CLOSE #1: : STOP",
            "50 PRINT \"READ ERROR \" & STR$(ERR) : STOP", "60 FORM V 100", "RUN"});
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    EXPECT_EQ(curl(plainUrl("/doc.txt")), "a document\n200");
    EXPECT_TRUE(contains(curl(secureUrl("/app?ZQ_FUNC=x")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_FALSE(run.shows("READ ERROR")) << run.dump();
    EXPECT_TRUE(contains(c.read("https.log"), "processing HTTP request")) << c.read("session.log");
    EXPECT_FALSE(c.exists("http.log"));
    EXPECT_FALSE(contains(c.read("session.log"), "HTTP " + std::to_string(plain))) << "no line was refused";
}

// The break key ends a READ that waits for a request.
TEST_F(WebServer, AttentionKeyInterruptsTheWaitForARequest)
{
    configure();
    c.rule("on SCREEN_CALL once when 474F send KEYBOARD_MOUSE_ASYNC");
    c.rule("on KEYBOARD_CALL when i:6 reply int 0");
    c.rule("on KEYBOARD_CALL once when i:9 reply int 1");
    c.type({"10 DIM B$*100", "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,WAIT=30\", DISPLAY, OUTIN", "30 PRINT \"G\"&\"O\"",
            "40 READ #1, USING 60: B$ EOF 50", "50 PRINT \"LA\"&\"TE\"", "60 FORM V 100", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GO")) << r.dump();
    EXPECT_FALSE(r.shows("LATE")) << r.dump();
    const auto states = r.statusHistory(0);
    EXPECT_NE(std::find(states.begin(), states.end(), "ATTN"), states.end()) << r.dump();
    EXPECT_EQ(r.statusField(3), "00040:01") << r.dump();
}

// A server that cannot listen fails the OPEN (and a later OPEN tries again);
// HTTPS needs the installation's certificate.
TEST_F(WebServer, OpenFailsWhenTheServerCannotListen)
{
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(plain));
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    configure();
    c.type({"10 OPEN #1: \"NAME=WEB,HTTP=SERVER\", DISPLAY, OUTIN IOERR 30", "20 PRINT \"OPENED\" : STOP",
            "30 PRINT \"FAILED \" & STR$(ERR) & \" \" & SYSERR$", "RUN"});
    ConsoleRun r = c.run();
    ::close(busy);
    EXPECT_TRUE(r.shows("FAILED 4320 Address already in use")) << r.dump();

    Console noCertificate;
    noCertificate.file("zqconfig.sys", "LOGGING 1, session.log\nHTTPS " + std::to_string(secure) + "\n");
    noCertificate.type({"10 OPEN #1: \"NAME=WEB,HTTP=SERVER\", DISPLAY, OUTIN IOERR 30", "20 PRINT \"OPENED\" : STOP",
                        "30 PRINT \"FAILED \" & STR$(ERR)", "RUN"});
    r = noCertificate.run();
    EXPECT_TRUE(r.shows("FAILED 4152")) << r.dump();
    // The log says how to make a certificate for a first try.
    const std::string log = noCertificate.read("session.log");
    EXPECT_NE(log.find("httpserver.pem could not be read. Make one"), std::string::npos) << log;
    EXPECT_NE(log.find("openssl req -x509"), std::string::npos) << log;
}

// The example of the README's first steps, as it stands there: it keeps
// serving after a wait for requests longer than the default WAIT= (15 s).
TEST_F(WebServer, FirstStepsExampleAnswersOverHttps)
{
    c.file("zqconfig.sys", "HTTPS " + std::to_string(secure) + "\n");
    c.type({"10 DIM B$*100", "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100\", DISPLAY, OUTIN",
            "30 READ #1, USING 40: B$ EOF 50, TIMEOUT 30", "35 GOTO 30", "40 FORM V 100",
            "50 PRINT #1: \"Hello from \" & FILE$(1, \"PAGE-URL\")", "60 GOTO 30", "RUN"});
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    std::string answer = curl(secureUrl("/?ZQ_FUNC=x"));
    EXPECT_TRUE(contains(answer, "Hello from ")) << answer;
    EXPECT_TRUE(contains(answer, "ZQ_FUNC=x")) << answer;
    EXPECT_TRUE(contains(answer, "\n200")) << answer;
    std::this_thread::sleep_for(std::chrono::seconds(17));
    answer = curl(secureUrl("/?ZQ_FUNC=y"));
    EXPECT_TRUE(contains(answer, "Hello from ")) << answer;
    EXPECT_TRUE(contains(answer, "ZQ_FUNC=y")) << answer;
    ::kill(pid, SIGTERM);
    ConsoleRun r = c.finish(pid);
    const auto errors = r.statusHistory(2);
    EXPECT_EQ(std::find(errors.begin(), errors.end(), "4145"), errors.end()) << r.dump();
}

// Answers each request with "answered <action>"; a "hold" request is
// answered only after a while, so that others pile up behind it.
const std::vector<std::string> HOLDING_PROGRAM = {
    "10 DIM B$*100, A$*40",
    "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100,WAIT=90\", DISPLAY, OUTIN",
    "30 READ #1, USING 900: B$ EOF 50, IOERR 800",
    "40 GOTO 30",
    "50 A$ = FILE$(1, \"POST-VAR-action\")",
    "60 IF A$ = \"stop\" THEN GOTO 700",
    "70 IF A$ = \"hold\" THEN X = SLEEP(15)",
    "80 PRINT #1: \"answered \" & A$",
    "90 GOTO 30",
    "700 PRINT #1: \"bye\"",
    "710 CLOSE #1:",
    "720 PRINT \"DONE\" : STOP",
    "800 PRINT \"READ ERROR \" & STR$(ERR) : STOP",
    "900 FORM V 100",
};

using zqtest::RawHttpClient;
using zqtest::statusLines;
using namespace std::chrono_literals;

std::string request(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// The real server under attack: a program held up while requests for it
// pile up and their clients go, floods of connections, a head that drips,
// heads a proxy could frame otherwise, a NUL in a path, a FIFO among the
// documents and an uploaded page. Every refusal is a line of the web log.
TEST_F(WebServer, RefusesAttacksAndLogsEachRefusal)
{
    configure();
    ASSERT_EQ(::mkfifo((c.dir() / "www" / "pipe").c_str(), 0600), 0);
    for (const auto& line : HOLDING_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    // A head that comes a line a second is cut at the head limit (10 s).
    std::thread drip([this] {
        RawHttpClient slow(plain, false, "127.0.0.4");
        ASSERT_TRUE(slow.send("GET /doc.txt HTTP/1.1\r\n"));
        const auto began = std::chrono::steady_clock::now();
        bool cut = false;
        for (int i = 0; i < 40 && !cut; ++i)
            cut = !slow.send("X-Drip" + std::to_string(i) + ": 1\r\n") || slow.closedWithin(1s);
        EXPECT_TRUE(cut);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_GT(took, 8s);
        EXPECT_LT(took, 25s);
    });

    // The program holds one request; of the requests of one address, as
    // many as one address may have waiting wait behind it, one more gets
    // 503 at once.
    RawHttpClient hold(secure, true, "127.0.0.2");
    ASSERT_TRUE(hold.send(request("/?ZQ_FUNC=x&action=hold")));
    for (int i = 0; i < 600 && !contains(c.read("web.log"), "processing HTTP request"); ++i)
        std::this_thread::sleep_for(50ms);
    std::vector<std::unique_ptr<RawHttpClient>> waiting;
    for (int i = 0; i <= zq::WEB_MAX_WAITING_PER_ADDRESS; ++i) {
        waiting.push_back(std::make_unique<RawHttpClient>(secure, true));
        ASSERT_TRUE(waiting.back()->send(request("/?ZQ_FUNC=x&n=" + std::to_string(i))));
    }
    int unavailable = 0;
    for (int round = 0; round < 100 && unavailable == 0; ++round)
        for (auto& w : waiting)
            if (statusLines(w->receive(20ms)) == "503")
                ++unavailable;
    EXPECT_EQ(unavailable, 1);
    // Their clients go: the waits end, and the address gets a place again
    // (its request then waits, unanswered, instead of getting 503).
    for (auto& w : waiting)
        w->drop();
    bool admitted = false;
    std::unique_ptr<RawHttpClient> later;
    for (int i = 0; i < 40 && !admitted; ++i) {
        later = std::make_unique<RawHttpClient>(secure, true);
        ASSERT_TRUE(later->send(request("/?ZQ_FUNC=x&action=later")));
        admitted = later->receive(250ms).empty();
    }
    EXPECT_TRUE(admitted) << "the requests of clients that went still hold their places";

    // One address cannot take every connection.
    std::vector<std::unique_ptr<RawHttpClient>> flood;
    for (int i = 0; i < zq::WEB_MAX_CONNECTIONS_PER_ADDRESS; ++i)
        flood.push_back(std::make_unique<RawHttpClient>(plain, false, "127.0.0.3"));
    RawHttpClient extra(plain, false, "127.0.0.3");
    EXPECT_TRUE(extra.closedWithin(5s));
    EXPECT_EQ(curl(plainUrl("/doc.txt")), "a document\n200");

    // Heads a proxy could frame otherwise, with a request smuggled behind.
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    };
    const std::string smuggled = request("/doc.txt");
    const std::vector<Case> cases = {
        {"two lengths", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", "400"},
        {"length and coding", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"blank before the colon", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc", "400"},
        {"unknown coding", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\nabc", "501"},
        {"NUL in the path", request("/doc.txt%00.html"), "400"},
    };
    for (const Case& k : cases) {
        RawHttpClient client(plain);
        ASSERT_TRUE(client.send(k.head + smuggled)) << k.name;
        const std::string reply = client.receive(10s);
        EXPECT_EQ(statusLines(reply), k.status) << k.name << ": " << reply;
        EXPECT_FALSE(contains(reply, "a document")) << k.name << ": the request behind was answered";
        EXPECT_TRUE(contains(reply, "Connection: close")) << k.name << ": " << reply;
    }

    // A FIFO is no document (and holds no connection); an uploaded page
    // comes back as an attachment the browser does not run.
    EXPECT_EQ(curl("--max-time 10 " + plainUrl("/pipe")), "\n404");
    EXPECT_EQ(curl(plainUrl("/nothing.txt")), "\n404");
    c.file("page.html", "<script>alert(1)</script>");
    std::thread upload([this] {
        curl("-F 'file=@" + (c.dir() / "page.html").string() + "' " + secureUrl("/up?ZQ_FUNC=FNUPLOAD"));
    });
    const std::string served = hold.receive(60s, "answered hold");
    EXPECT_TRUE(contains(served, "answered hold")) << served;
    EXPECT_TRUE(contains(later->receive(30s, "answered later"), "answered later"));
    upload.join();
    const std::string page = curl("-i " + plainUrl("/uploads/page.html"));
    EXPECT_TRUE(contains(page, "Content-Disposition: attachment")) << page;
    EXPECT_TRUE(contains(page, "X-Content-Type-Options: nosniff")) << page;
    EXPECT_TRUE(contains(page, "Content-Type: application/octet-stream")) << page;

    drip.join();
    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("DONE")) << run.dump();
    const std::string log = c.read("web.log");
    for (const char* line : {"refused 127.0.0.1 GET /nothing.txt 404 no such document",
                             "refused 127.0.0.1 GET /pipe 404 no such document",
                             "503 too many requests waiting",
                             "refused 127.0.0.3 - - 503 connection limit of the address",
                             "refused 127.0.0.4 - - 408 request head not complete in time",
                             "refused 127.0.0.1 POST /doc.txt 400 malformed head",
                             "refused 127.0.0.1 POST /doc.txt 501 transfer coding not supported",
                             "refused 127.0.0.1 GET /doc.txt%00.html 400 malformed head"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
}

// A real client beside an attack: requests from 127.0.0.1, each on a
// connection of its own, and how long each took to be answered whole.
struct RealClient {
    int asked = 0, served = 0;
    std::chrono::milliseconds worst{0};

    void ask(int port, bool tls, const std::string& target, const std::string& answer)
    {
        ++asked;
        const auto began = std::chrono::steady_clock::now();
        RawHttpClient client(port, tls);
        if (!client.send(request(target)) || !contains(client.receive(30s, answer), answer))
            return;
        ++served;
        worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began));
    }
    std::string figures() const
    {
        return std::to_string(served) + " of " + std::to_string(asked) + " served, the slowest in " +
               std::to_string(worst.count()) + " ms";
    }
};

// Waits until every member of the crowds has come once (or half a minute
// passed), and two seconds more for the server to take them in.
void waitForCrowd(const std::vector<const zqtest::SlowCrowd*>& crowds)
{
    const auto allCame = [&crowds] {
        return std::all_of(crowds.begin(), crowds.end(), [](const auto* c) { return c->allCame(); });
    };
    for (int i = 0; i < 300 && !allCame(); ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
}

// Bodies that never end: 300 plain requests from five addresses whose
// bodies (a length within the 4000 bytes allowed, or chunks) come a byte
// every four seconds,
// and an HTTPS one for a program. Each body is cut once it comes slower
// than the least rate, one address holds at most its share, and a real
// client from another address is served all along, plain and HTTPS.
TEST_F(WebServer, ServesRealClientsWhileBodiesDrip)
{
    // A TLS write to a connection the server closed must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    configure();
    for (const auto& line : ECHO_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    std::thread tlsDrip([this] {
        RawHttpClient slow(secure, true, "127.0.0.7");
        ASSERT_TRUE(slow.send("POST /?ZQ_FUNC=a HTTP/1.1\r\nHost: x\r\nContent-Length: 3999\r\n\r\n"));
        const auto began = std::chrono::steady_clock::now();
        bool cut = false;
        for (int i = 0; i < 12 && !cut; ++i)
            cut = !slow.send("a") || slow.closedWithin(4s);
        EXPECT_TRUE(cut) << "an HTTPS body dripping for 48 s was not cut";
        EXPECT_LT(std::chrono::steady_clock::now() - began, 40s);
    });
    zqtest::CrowdPlan lengths{plain, zqtest::loopbackSources(2, 4), 60,
                              "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3999\r\n\r\n", "a", 4s};
    zqtest::CrowdPlan chunks{plain, zqtest::loopbackSources(5, 6), 60,
                             "POST /doc.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
                             "1\r\na\r\n", 4s};
    zqtest::SlowCrowd first(lengths), second(chunks);
    waitForCrowd({&first, &second});
    RealClient documents, programs;
    for (int i = 0; i < 12; ++i) {
        documents.ask(plain, false, "/doc.txt", "a document");
        programs.ask(secure, true, "/?ZQ_FUNC=x", "method=GET");
        std::this_thread::sleep_for(1500ms);
    }
    const int held = first.mostHeld() + second.mostHeld();
    const int lengthsCut = first.heldAndClosed(), chunksCut = second.heldAndClosed();
    first.stop();
    second.stop();
    tlsDrip.join();
    std::cout << "dripping bodies: the server held at most " << held << " and closed " << lengthsCut << " + "
              << chunksCut << "; plain documents " << documents.figures()
              << "; HTTPS requests " << programs.figures() << "\n";
    EXPECT_EQ(documents.served, documents.asked) << documents.figures();
    EXPECT_EQ(programs.served, programs.asked) << programs.figures();
    EXPECT_LE(held, 5 * zq::WEB_MAX_CONNECTIONS_PER_ADDRESS);
    EXPECT_GT(lengthsCut, 0) << "no body with a length was cut";
    EXPECT_GT(chunksCut, 0) << "no chunked body was cut";

    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("CHECKS DONE")) << run.dump();
    // The log holds 50 lines a second: the refusals of the addresses past
    // their share crowd out most others.
    EXPECT_TRUE(contains(c.read("web.log"), "503 connection limit of the address"));
}

// Slow heads from many addresses: two connections from each of 249
// addresses send a header line every two seconds and come back as soon as
// they are closed; they would fill the table many times over. A real
// client's plain and HTTPS requests are still served: the connection that
// has waited longest for its head makes room for it.
TEST_F(WebServer, ServesRealClientsWhileManyAddressesSendSlowHeads)
{
    // A TLS write to a connection the server closed must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    configure();
    for (const auto& line : ECHO_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    zqtest::CrowdPlan heads{plain, zqtest::loopbackSources(2, 250), 2, "GET /doc.txt HTTP/1.1\r\nHost: x\r\n",
                            "X-Slow: 1\r\n", 2s};
    zqtest::SlowCrowd crowd(heads);
    waitForCrowd({&crowd});
    RealClient documents, programs;
    for (int i = 0; i < 14; ++i) {
        documents.ask(plain, false, "/doc.txt", "a document");
        programs.ask(secure, true, "/?ZQ_FUNC=x", "method=GET");
        std::this_thread::sleep_for(1s);
    }
    const int held = crowd.mostHeld();
    const int closed = crowd.heldAndClosed();
    crowd.stop();
    std::cout << "slow heads: the server held at most " << held << ", " << closed << " closed by the server; plain documents "
              << documents.figures() << "; HTTPS requests " << programs.figures() << "\n";
    EXPECT_EQ(documents.served, documents.asked) << documents.figures();
    EXPECT_GE(programs.served, programs.asked - 1) << programs.figures();

    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("CHECKS DONE")) << run.dump();
    EXPECT_TRUE(contains(c.read("web.log"), "503 closed for a newer connection"));
}

// Counts the bytes of each request's body and answers with the count,
// until a request asks it to stop.
const std::vector<std::string> COUNTING_PROGRAM = {
    "10 DIM B$*100",
    "20 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=100,WAIT=300\", DISPLAY, OUTIN",
    "30 L = 0",
    "40 READ #1, USING 900: B$ EOF 70, IOERR 800",
    "50 L = L + LEN(B$)",
    "60 GOTO 40",
    "70 IF FILE$(1, \"POST-VAR-action\") = \"stop\" THEN GOTO 700",
    "80 PRINT #1: \"received \" & STR$(L) & \" bytes\"",
    "90 GOTO 30",
    "700 PRINT #1: \"bye\"",
    "710 CLOSE #1:",
    "720 PRINT \"DONE\" : STOP",
    "800 PRINT \"READ ERROR \" & STR$(ERR) : STOP",
    "900 FORM V 100",
};

// A real upload over HTTPS from the address given: 90,000 bytes at about
// 6,000 bytes a second (twelve times the least rate), in pieces every
// 100 ms. "received" when the program counted them all, else what
// happened.
std::string uploadAtAGoodRate(int port, const std::string& from)
{
    constexpr int SIZE = 90000, PIECE = 600, PER_SECOND = 6000;
    RawHttpClient client(port, true, from);
    if (!client.connected())
        return "no connection";
    if (!client.send("POST /?ZQ_FUNC=up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                     "Content-Length: " + std::to_string(SIZE) + "\r\n\r\n"))
        return "head not sent";
    const auto began = std::chrono::steady_clock::now();
    for (int sent = 0; sent < SIZE; sent += PIECE) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(sent * 1000LL / PER_SECOND));
        if (!client.send(std::string(PIECE, 'u')))
            return "cut after " + std::to_string(sent) + " bytes";
    }
    const std::string reply = client.receive(30s, "bytes");
    return contains(reply, "received 90000 bytes") ? "received" : "answered: " + reply;
}

// Uploads at a good rate beside crowds that try to push them out: from 16
// addresses, 32 connections each (twice what the server holds), heads that
// never end, bodies kept just above the least rate, or whole heads whose
// bodies never come; or one body from each of 255 addresses coming at a
// good rate too (2,400 bytes a second, in small pieces every 20 ms), with
// one more from a fresh address every 2.3 s. Each crowd's connections come
// back as soon as they are closed. Three uploads from addresses of their
// own arrive whole, and a real client's quick requests are served all
// along.
TEST_F(WebServer, UploadsAtAGoodRateAreNotClosedForCrowdsOfNewcomers)
{
    // A TLS write to a connection the server closed must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    configure("HTTPS " + std::to_string(secure) + " BUFFSIZE=100000\n");
    for (const auto& line : COUNTING_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    const std::string body = "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 99000\r\n\r\n";
    const auto many = [this](std::string opening, std::string drip, std::chrono::milliseconds every) {
        return zqtest::CrowdPlan{plain, zqtest::loopbackSources(2, 17), 32, std::move(opening), std::move(drip), every};
    };
    const std::string piece(48, 'a');
    struct Crowd {
        const char* name;
        std::vector<zqtest::CrowdPlan> plans; // the first comes whole before the uploads start
    };
    const std::vector<Crowd> crowds = {
        {"slow heads", {many("GET /doc.txt HTTP/1.1\r\nHost: x\r\n", "X-Slow: 1\r\n", 2s)}},
        {"bodies at 600 bytes a second", {many(body, std::string(120, 'a'), 200ms)}},
        {"whole heads, no body", {many(body, "", 60s)}},
        {"bodies at a good rate from 255 addresses",
         {{plain, zqtest::loopbackSources(1, 255, "127.0.2."), 1, body, piece, 20ms},
          {plain, zqtest::loopbackSources(1, 30, "127.0.3."), 1, body, piece, 20ms, 2300ms}}},
    };
    for (const Crowd& k : crowds) {
        std::vector<std::unique_ptr<zqtest::SlowCrowd>> crowd;
        for (const auto& plan : k.plans)
            crowd.push_back(std::make_unique<zqtest::SlowCrowd>(plan));
        waitForCrowd({crowd.front().get()});
        std::vector<std::string> uploads(3);
        std::vector<std::thread> uploaders;
        for (std::size_t i = 0; i < uploads.size(); ++i)
            uploaders.emplace_back([this, &uploads, i] {
                uploads[i] = uploadAtAGoodRate(secure, "127.0.0." + std::to_string(101 + i));
            });
        RealClient documents, programs;
        for (int i = 0; i < 10; ++i) {
            documents.ask(plain, false, "/doc.txt", "a document");
            programs.ask(secure, true, "/?ZQ_FUNC=x", "received 0 bytes");
            std::this_thread::sleep_for(1s);
        }
        for (auto& t : uploaders)
            t.join();
        int held = 0, closed = 0;
        for (auto& member : crowd) {
            held += member->mostHeld();
            closed += member->heldAndClosed();
            member->stop();
        }
        std::cout << k.name << ": the server held at most " << held << ", closed " << closed
                  << "; plain documents " << documents.figures() << "; HTTPS requests " << programs.figures()
                  << "\n";
        for (std::size_t i = 0; i < uploads.size(); ++i)
            EXPECT_EQ(uploads[i], "received") << k.name << ", upload " << i;
        EXPECT_EQ(documents.served, documents.asked) << k.name << ": " << documents.figures();
        EXPECT_GE(programs.served, programs.asked - 1) << k.name << ": " << programs.figures();
        EXPECT_GT(closed, 0) << k.name << ": the crowd was never closed for a newcomer";
    }

    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("DONE")) << run.dump();
    EXPECT_TRUE(contains(c.read("web.log"), "503 closed for a newer connection"));
}

// 64 requests for a program from one address at once (a reverse proxy in
// front): with the limits of one address raised in the configuration all
// are answered; with the defaults 32 connections of the address are taken,
// 16 of their requests wait and the rest get 503 (their connections kept).
// A bad value is reported at start and its default kept.
TEST_F(WebServer, LimitsOfOneAddressAreSettingsOfTheConfiguration)
{
    std::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* name;
        std::string lines;
        int answered;
    };
    const std::vector<Case> cases = {
        {"raised for a proxy",
         "HTTP_MAX_CONNECTIONS 256\nHTTP_MAX_CONNECTIONS_PER_ADDRESS 256\nHTTP_MAX_WAITING 128\n"
         "HTTP_MAX_WAITING_PER_ADDRESS 128\n",
         64},
        {"defaults", "HTTP_MAX_WAITING_PER_ADDRESS lots\nHTTP_MAX_CONNECTIONS_PER_ADDRESS 0\n", 16},
    };
    constexpr int IN_FLIGHT = 64;
    for (const Case& k : cases) {
        Console console;
        console.file("httpserver.pem", s_cert.certificate + s_cert.key);
        const int port = zqlang::freeTcpPort();
        console.file("zqconfig.sys", "LOGGING 10, session.log\nHTTPS " + std::to_string(port) + " LOG=web.log\n" +
                                         k.lines);
        for (const auto& line : HOLDING_PROGRAM)
            console.type(line);
        console.type("RUN");
        const pid_t pid = console.start();
        ASSERT_TRUE(zqlang::waitForPort(port, 30)) << k.name;
        // The program holds a request of another address while the 64 come.
        RawHttpClient hold(port, true, "127.0.0.2");
        ASSERT_TRUE(hold.send(request("/?ZQ_FUNC=x&action=hold"))) << k.name;
        for (int i = 0; i < 600 && !contains(console.read("web.log"), "processing HTTP request"); ++i)
            std::this_thread::sleep_for(50ms);
        std::vector<std::unique_ptr<RawHttpClient>> clients;
        for (int i = 0; i < IN_FLIGHT; ++i) {
            clients.push_back(std::make_unique<RawHttpClient>(port, true));
            clients.back()->send(request("/?ZQ_FUNC=x&action=n" + std::to_string(i)));
        }
        std::vector<std::thread> readers;
        std::vector<int> answered(IN_FLIGHT, 0);
        // A 503 leaves its connection open: its head is the whole answer.
        for (int i = 0; i < IN_FLIGHT; ++i)
            readers.emplace_back([&clients, &answered, i] {
                RawHttpClient& client = *clients[static_cast<std::size_t>(i)];
                std::string reply = client.receive(60s, "\r\n\r\n");
                if (statusLines(reply) == "200" && !contains(reply, "answered n"))
                    reply += client.receive(30s, "answered n");
                answered[static_cast<std::size_t>(i)] = contains(reply, "answered n");
            });
        for (auto& t : readers)
            t.join();
        EXPECT_TRUE(contains(hold.receive(30s, "answered hold"), "answered hold")) << k.name;
        EXPECT_EQ(std::count(answered.begin(), answered.end(), 1), k.answered) << k.name;
        RawHttpClient stop(port, true);
        ASSERT_TRUE(stop.send(request("/?ZQ_FUNC=x&action=stop")));
        EXPECT_TRUE(contains(stop.receive(30s, "bye"), "bye")) << k.name;
        ConsoleRun run = console.finish(pid);
        EXPECT_TRUE(run.shows("DONE")) << k.name << run.dump();
        const std::string log = console.read("session.log");
        if (k.answered == IN_FLIGHT) {
            EXPECT_FALSE(contains(console.read("web.log"), "refused")) << k.name << console.read("web.log");
        } else {
            for (const char* line : {"HTTP_MAX_WAITING_PER_ADDRESS takes a whole number from 1 to 4096; it stays 16",
                                     "HTTP_MAX_CONNECTIONS_PER_ADDRESS takes a whole number from 1 to 4096; it stays 32"})
                EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
            // The refusals of the connections past 32 may be among the
            // lines the web log leaves out (at most 50 a second).
            EXPECT_TRUE(contains(console.read("web.log"), "503 too many requests waiting"));
        }
    }
}

// A process that may open 256 files, with the bounds of the proxy recipe
// (4096) or the defaults, both beyond what those files allow: the bounds
// come down and the log says so. 600 connections that send nothing (from
// one address, or from 30 at the defaults) then cost the server little CPU
// time (it does not keep trying to
// accept what it has no descriptor for), and a quick request from another
// address is answered at once.
TEST_F(WebServer, BoundsAreHeldUnderTheOpenFileLimit)
{
    std::signal(SIGPIPE, SIG_IGN);
    // The test itself holds the 600 connections.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2048) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    struct Case {
        const char* name;
        std::string lines;
        int addresses; // the idle connections come from so many
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"the proxy recipe", "HTTP_MAX_CONNECTIONS 4096\nHTTP_MAX_CONNECTIONS_PER_ADDRESS 4096\n", 1,
         "HTTP_MAX_CONNECTIONS 4096"},
        {"defaults", "", 30, "HTTP_MAX_CONNECTIONS 256"},
    };
    constexpr int IDLE = 600;
    for (const Case& k : cases) {
        Console console;
        console.through("prlimit --nofile=256:256");
        console.file("httpserver.pem", s_cert.certificate + s_cert.key);
        fs::create_directories(console.dir() / "www");
        console.file("www/doc.txt", "a document");
        const int port = zqlang::freeTcpPort(), tls = zqlang::freeTcpPort();
        console.file("zqconfig.sys", "LOGGING 10, session.log\nHTTP 127.0.0.1:" + std::to_string(port) +
                                         " LOG=web.log\nHTTPS " + std::to_string(tls) + "\n" + k.lines);
        for (const auto& line : HOLDING_PROGRAM)
            console.type(line);
        console.type("RUN");
        const pid_t pid = console.start();
        ASSERT_TRUE(zqlang::waitForPort(port, 30)) << k.name;
        std::vector<int> idle;
        for (int i = 0; i < IDLE; ++i) {
            const std::string from = "127.0.0." + std::to_string(2 + i % k.addresses);
            const int fd = zq::testing::connectFrom(from, port, zq::testing::Connect::NON_BLOCKING);
            if (fd >= 0)
                idle.push_back(fd);
        }
        std::this_thread::sleep_for(2s);
        const auto cpuBefore = zqlang::cpuTimeOf(pid);
        const auto began = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5s);
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(zqlang::cpuTimeOf(pid) - cpuBefore);
        const auto wall = std::chrono::steady_clock::now() - began;
        const auto asked = std::chrono::steady_clock::now();
        const std::string quick = curl("--max-time 20 'http://127.0.0.1:" + std::to_string(port) + "/doc.txt'");
        const auto waited = std::chrono::steady_clock::now() - asked;
        std::cout << k.name << ": " << idle.size() << " idle connections, the server's CPU time "
                  << spent.count() << " ms in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count()
                  << " ms; a quick request answered in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
        EXPECT_LT(spent, wall / 4) << k.name;
        EXPECT_EQ(quick, "a document\n200") << k.name;
        EXPECT_LT(waited, 2s) << k.name;
        for (int fd : idle)
            ::close(fd);
        RawHttpClient stop(tls, true);
        ASSERT_TRUE(stop.send(request("/?ZQ_FUNC=x&action=stop"))) << k.name;
        EXPECT_TRUE(contains(stop.receive(30s, "bye"), "bye")) << k.name;
        ConsoleRun run = console.finish(pid);
        EXPECT_TRUE(run.shows("DONE")) << k.name << run.dump();
        const std::string log = console.read("session.log");
        EXPECT_TRUE(contains(log, k.logged)) << k.name << "\n" << log;
        EXPECT_TRUE(contains(log, "open 256 files")) << k.name << "\n" << log;
    }
}

// One client of many behind a proxy (or an office's NAT address): asks
// again and again, on one kept-alive connection or on a new connection
// each time (closing it as soon as the answer is whole), over TLS for the
// program or plain for a document. A connection closed before its answer
// came (refused) is counted and the request asked again.
struct ProxiedClient {
    bool keepAlive = true, tls = false;
    int served = 0, refused = 0;

    void run(int port, int requests)
    {
        const std::string target = tls ? "/?ZQ_FUNC=x" : "/doc.txt";
        const std::string answer = tls ? "method=GET" : "a document";
        const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                 (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
        std::unique_ptr<RawHttpClient> client;
        while (served < requests && refused < requests) {
            if (!client || !keepAlive)
                client = std::make_unique<RawHttpClient>(port, tls);
            if (client->connected() && client->send(head) && contains(client->receive(30s, answer), answer)) {
                ++served;
            } else {
                ++refused;
                client.reset();
            }
        }
    }
};

// 32 clients from one address at the default bounds (32 connections, 16
// requests waiting of one address): 16 keep their connections, 16 make a
// new one for each request, half of each over TLS for the program (16
// waiting at most), half for plain documents; all the while a crowd of slow
// heads from 249 other addresses keeps the table full, and a real user from
// yet another address asks too. A connection gives its address's place up
// as it closes, so the clients are served and few of their connections
// are refused (while a closed one kept its place until the server let it
// go, a hundred and more were, and clients gave up); the crowd is still
// closed for newcomers and the user served.
TEST_F(WebServer, OneAddressReconnectingAtItsBoundIsServedBesideACrowd)
{
    std::signal(SIGPIPE, SIG_IGN);
    configure();
    for (const auto& line : ECHO_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    zqtest::CrowdPlan heads{plain, zqtest::loopbackSources(2, 250), 1, "GET /doc.txt HTTP/1.1\r\nHost: x\r\n",
                            "X-Slow: 1\r\n", 2s};
    zqtest::SlowCrowd crowd(heads);
    waitForCrowd({&crowd});
    constexpr int REQUESTS = 20;
    std::vector<ProxiedClient> clients(zq::WEB_MAX_CONNECTIONS_PER_ADDRESS);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i].keepAlive = i % 2 == 0;
        clients[i].tls = i % 4 < 2;
    }
    std::vector<std::thread> threads;
    for (auto& client : clients)
        threads.emplace_back([this, &client] { client.run(client.tls ? secure : plain, REQUESTS); });
    RealClient documents, programs;
    for (int i = 0; i < 6; ++i) {
        documents.ask(plain, false, "/doc.txt", "a document");
        programs.ask(secure, true, "/?ZQ_FUNC=x", "method=GET");
        std::this_thread::sleep_for(500ms);
    }
    for (auto& t : threads)
        t.join();
    const int closed = crowd.heldAndClosed();
    crowd.stop();
    int served = 0, refused = 0;
    for (const auto& client : clients) {
        served += client.served;
        refused += client.refused;
    }
    std::cout << "32 clients of one address beside slow heads from 249: " << served << " served, " << refused
              << " connections closed before their answer; the crowd closed " << closed << " times; plain documents "
              << documents.figures() << "; HTTPS requests " << programs.figures() << "\n";
    EXPECT_EQ(served, REQUESTS * static_cast<int>(clients.size()));
    EXPECT_LE(refused, served / 20) << "connections of the address refused";
    EXPECT_EQ(documents.served, documents.asked) << documents.figures();
    EXPECT_GE(programs.served, programs.asked - 1) << programs.figures();
    EXPECT_GT(closed, 0) << "the crowd was never closed for a newcomer";

    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("CHECKS DONE")) << run.dump();
}

// Long answers left unread: from ten addresses as many connections each as
// one address may hold (more in all than the server holds), and eight over
// TLS from another, each asking for an 8 MB document and reading nothing,
// back as soon as it is closed. A fresh real client every 2 s is served,
// plain and HTTPS, an answer nobody reads closed to make room; a plain and
// an HTTPS client reading the document slowly and steadily get it whole.
TEST_F(WebServer, ServesRealClientsWhileACrowdLeavesLongAnswersUnread)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Fewer places than by default: each unread answer holds megabytes of
    // the system's socket memory.
    configure("HTTP_MAX_CONNECTIONS 64\nHTTP_MAX_CONNECTIONS_PER_ADDRESS 8\n");
    constexpr std::size_t LONG_ANSWER = 8 * 1024 * 1024;
    c.file("www/big.bin", std::string(LONG_ANSWER, 'b'));
    for (const auto& line : ECHO_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    const std::string big = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    zqtest::CrowdPlan plan{plain, zqtest::loopbackSources(1, 10, "127.0.3."), 8, big, "", 600s};
    plan.readsAnswers = false;
    zqtest::SlowCrowd crowd(plan);
    std::atomic<bool> stop{false};
    std::atomic<int> tlsClosed{0};
    std::vector<std::thread> tlsCrowd;
    for (int i = 0; i < 8; ++i)
        tlsCrowd.emplace_back([&] {
            while (!stop) {
                RawHttpClient member(secure, true, "127.0.4.1");
                const auto began = std::chrono::steady_clock::now();
                if (member.send(big))
                    while (!stop && !member.endedUnreadWithin(200ms)) {
                    }
                if (!stop && std::chrono::steady_clock::now() - began >= 1s)
                    ++tlsClosed;
                std::this_thread::sleep_for(200ms);
            }
        });
    waitForCrowd({&crowd});
    // 64 KB each 50 ms; a reader refused a place tries again, as a user would.
    const auto readSlowly = [&big](int port, bool tls, const char* from, std::string& got) {
        for (int tries = 0; tries < 10 && got.empty(); ++tries) {
            RawHttpClient reader(port, tls, from);
            if (reader.send("GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
                got = reader.receivePaced(65536, 50ms, SIZE_MAX, 90s);
            if (got.empty())
                std::this_thread::sleep_for(500ms);
        }
    };
    std::string plainRead, tlsRead;
    std::thread plainReader(readSlowly, plain, false, "127.0.0.5", std::ref(plainRead));
    std::thread tlsReader(readSlowly, secure, true, "127.0.0.6", std::ref(tlsRead));
    RealClient documents, programs;
    for (int i = 0; i < 14; ++i) {
        documents.ask(plain, false, "/doc.txt", "a document");
        programs.ask(secure, true, "/?ZQ_FUNC=x", "method=GET");
        std::this_thread::sleep_for(2s);
    }
    plainReader.join();
    tlsReader.join();
    const int held = crowd.mostHeld();
    const int closed = crowd.heldAndClosed();
    crowd.stop();
    stop = true;
    for (auto& t : tlsCrowd)
        t.join();
    const auto bodyOf = [](const std::string& reply) {
        const std::size_t head = reply.find("\r\n\r\n");
        return head == std::string::npos ? 0 : reply.size() - head - 4;
    };
    std::cout << "answers left unread: the server held at most " << held << " plain, closed " << closed << " plain and "
              << tlsClosed << " TLS; plain documents " << documents.figures() << "; HTTPS requests "
              << programs.figures() << "; slow readers got " << bodyOf(plainRead) << " and " << bodyOf(tlsRead)
              << " bytes\n";
    EXPECT_EQ(documents.served, documents.asked) << documents.figures();
    EXPECT_GE(programs.served, programs.asked - 1) << programs.figures();
    EXPECT_EQ(bodyOf(plainRead), LONG_ANSWER) << "the plain slow reader";
    EXPECT_EQ(bodyOf(tlsRead), LONG_ANSWER) << "the HTTPS slow reader";
    EXPECT_GT(closed, 0) << "no unread plain answer was closed";
    EXPECT_GT(tlsClosed.load(), 0) << "no unread HTTPS answer was closed";

    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("CHECKS DONE")) << run.dump();
    EXPECT_TRUE(contains(c.read("web.log"), "503 answer not read, closed for a newer connection"));
}

// Answers "long" with 640 lines of 8 KB, anything else "short",
// until a request asks it to stop.
const std::vector<std::string> LONG_ANSWER_PROGRAM = {
    "10 DIM B$*100, L$*8192",
    "20 L$ = \"x\"",
    "30 FOR I = 1 TO 13 : L$ = L$ & L$ : NEXT I",
    "40 OPEN #1: \"NAME=WEB,HTTP=SERVER,RECL=9000,WAIT=120\", DISPLAY, OUTIN",
    "50 READ #1, USING 900: B$ EOF 70, IOERR 800",
    "60 GOTO 50",
    "70 IF FILE$(1, \"POST-VAR-action\") = \"stop\" THEN GOTO 700",
    "80 IF FILE$(1, \"POST-VAR-action\") <> \"long\" THEN PRINT #1: \"short\" : GOTO 50",
    "90 FOR I = 1 TO 640 : PRINT #1: L$ : NEXT I",
    "100 GOTO 50",
    "700 PRINT #1: \"bye\"",
    "710 CLOSE #1:",
    "720 PRINT \"DONE\" : STOP",
    "800 PRINT \"READ ERROR \" & STR$(ERR) : STOP",
    "900 FORM V 100",
};

// The program's long answers left unread: three addresses ask for them
// over HTTPS with as many requests each as one address may have waiting
// (more in all than may wait), reading nothing and back as soon as they
// are closed. A real client's requests for the program take the place of
// an answer nobody reads instead of getting 503 (every request goes this
// way in zqcombined).
TEST_F(WebServer, ProgramsServeRealClientsWhileACrowdLeavesTheirLongAnswersUnread)
{
    std::signal(SIGPIPE, SIG_IGN);
    configure("HTTP_MAX_WAITING 8\nHTTP_MAX_WAITING_PER_ADDRESS 4\n");
    for (const auto& line : LONG_ANSWER_PROGRAM)
        c.type(line);
    c.type("RUN");
    const pid_t pid = c.start();
    ASSERT_TRUE(zqlang::waitForPort(secure, 30));
    ASSERT_TRUE(zqlang::waitForPort(plain, 30));

    std::atomic<bool> stop{false};
    std::atomic<int> closed{0};
    std::vector<std::thread> crowd;
    for (int i = 0; i < 12; ++i)
        crowd.emplace_back([&, from = "127.0.3." + std::to_string(1 + i % 3)] {
            while (!stop) {
                RawHttpClient member(secure, true, from);
                const auto began = std::chrono::steady_clock::now();
                if (member.send("GET /?ZQ_FUNC=x&action=long HTTP/1.1\r\nHost: x\r\n\r\n"))
                    while (!stop && !member.endedUnreadWithin(200ms)) {
                    }
                if (!stop && std::chrono::steady_clock::now() - began >= 1s)
                    ++closed;
                std::this_thread::sleep_for(200ms);
            }
        });
    std::this_thread::sleep_for(3s);
    // A user given 503 asks again a second later (the crowd's requests may
    // all be waiting for the program just then).
    constexpr int ASKED = 10;
    int atOnce = 0, served = 0;
    for (int i = 0; i < ASKED; ++i) {
        std::string reply = curl(secureUrl("/?ZQ_FUNC=x"));
        if (reply == "short\r\n\n200") {
            ++atOnce;
        } else {
            std::this_thread::sleep_for(1s);
            reply = curl(secureUrl("/?ZQ_FUNC=x"));
        }
        served += reply == "short\r\n\n200";
        std::this_thread::sleep_for(2s);
    }
    stop = true;
    for (auto& t : crowd)
        t.join();
    std::cout << "programs' answers left unread: the crowd closed " << closed << " times; of " << ASKED
              << " HTTPS requests " << atOnce << " served at once, " << served << " at most a second later\n";
    EXPECT_EQ(served, ASKED);
    EXPECT_GT(closed.load(), 0) << "no unread answer was closed";

    EXPECT_TRUE(contains(curl(secureUrl("/?ZQ_FUNC=x&action=stop")), "bye"));
    ConsoleRun run = c.finish(pid);
    EXPECT_TRUE(run.shows("DONE")) << run.dump();
    EXPECT_TRUE(contains(c.read("web.log"), "503 answer not read, closed for a newer request"));
}

} // namespace
