// HTTP client channels in programs run by the real zqserver, against a
// small web server on 127.0.0.1 (plain, TLS with a certificate the
// installation trusts, TLS with one it does not).
#include "harness.h"
#include "harness_web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unistd.h>
#include <string>
#include <tuple>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqlang::PeerProcess;

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certDir = std::make_unique<std::filesystem::path>(std::filesystem::temp_directory_path() /
                                                            ("zqhttpclient-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*s_certDir);
        s_trusted = zqlang::makeTestCertificate(*s_certDir, "trusted");
        s_untrusted = zqlang::makeTestCertificate(*s_certDir, "untrusted");
        s_peer = std::make_unique<PeerProcess>(
            std::vector<std::string>{"python3", zqlang::testDataFile("http_peer.py"), "--plain", "--tls", "TLS",
                                     s_trusted.certificatePath, s_trusted.keyPath, "--tls", "UNTRUSTED",
                                     s_untrusted.certificatePath, s_untrusted.keyPath},
            std::vector<std::string>{"PLAIN", "TLS", "UNTRUSTED"});
    }
    static void TearDownTestSuite()
    {
        s_peer.reset();
        std::error_code ignored;
        std::filesystem::remove_all(*s_certDir, ignored);
    }

    // A session whose installation trusts the TLS listener's certificate.
    static std::unique_ptr<Console> session()
    {
        auto c = std::make_unique<Console>();
        c->file("ca-bundle.crt", s_trusted.certificate);
        return c;
    }

    static std::string url(const std::string& listener, const std::string& path)
    {
        const char* scheme = listener == "PLAIN" ? "http" : "https";
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(s_peer->port(listener)) + path;
    }

    // Lines 10-90: open the URL, read it in records of 600 (FORM V) and
    // print the bytes, the records, the error that ended it and the
    // response's status code.
    static void fetch(Console& c, const std::string& address, const std::string& options = "")
    {
        c.type({"10 DIM A$*600, H$*4000, L$*600", "20 OPEN #1: \"NAME=" + address + ",HTTP=CLIENT,RECL=600" + options +
                                            "\", DISPLAY, INPUT",
                "30 READ #1, USING 100: A$ EOF 60, IOERR 70", "40 N = N + LEN(A$) : K = K + 1 : L$ = A$",
                "50 GOTO 30", "60 E = 4270 : GOTO 80", "70 E = ERR",
                "80 H$ = FILE$(1, \"HTTPINFO\") : PRINT \"GOT \" & STR$(N) & \" \" & STR$(K) & \" \" & STR$(E) & \" "
                "\" & H$(10:12)",
                "90 PRINT \"LAST \" & L$(1:20)", "100 FORM V 600", "RUN"});
    }

    static std::unique_ptr<std::filesystem::path> s_certDir;
    static zqlang::TestCertificate s_trusted, s_untrusted;
    static std::unique_ptr<PeerProcess> s_peer;
};

std::unique_ptr<std::filesystem::path> HttpClient::s_certDir;
zqlang::TestCertificate HttpClient::s_trusted, HttpClient::s_untrusted;
std::unique_ptr<PeerProcess> HttpClient::s_peer;

TEST_F(HttpClient, GetReadsTheDocumentInRecordsThenEndOfFile)
{
    auto session = HttpClient::session();
    Console& c = *session;
    // After the end the channel stays at its end; the response headers stay readable.
    c.type({"92 READ #1, USING 100: A$ EOF 94, IOERR 94", "94 PRINT \"AGAIN \" & STR$(ERR)",
            "96 IF POS(FILE$(1, \"HTTPINFO\"), \"X-Peer: doc\") > 0 THEN PRINT \"PEER HEADER\""});
    fetch(c, url("PLAIN", "/doc"));
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GOT 1024 2 4270 200")) << r.dump();
    EXPECT_TRUE(r.shows("AGAIN 4270")) << r.dump();
    EXPECT_TRUE(r.shows("PEER HEADER")) << r.dump();
}

// The headers keep their CR LF in the string; printed on the console each
// header is a line of its own, never a row cut in the middle of one.
TEST_F(HttpClient, PrintedHeadersReadAsLinesOnTheConsole)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.type({"92 IF POS(H$, \"X-Peer: doc\" & CHR$(13) & CHR$(10)) > 0 THEN PRINT \"CRLF KEPT\"",
            "94 PRINT H$"});
    fetch(c, url("PLAIN", "/doc"));
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CRLF KEPT")) << r.dump();
    bool peerLine = false, statusLine = false;
    for (const std::string& text : r.screenTexts()) {
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << r.dump();
        peerLine = peerLine || text.rfind("X-Peer: doc", 0) == 0;
        statusLine = statusLine || (text.rfind("HTTP/1.", 0) == 0 && text.find("200") != std::string::npos &&
                                    text.find("X-Peer") == std::string::npos);
    }
    EXPECT_TRUE(peerLine) << r.dump();
    EXPECT_TRUE(statusLine) << r.dump();
}

TEST_F(HttpClient, RedirectIsFollowedAndA404KeepsItsStatusAndBody)
{
    auto redirected = session();
    fetch(*redirected, url("PLAIN", "/redirect"));
    ConsoleRun r = redirected->run();
    EXPECT_TRUE(r.shows("GOT 1024 2 4270 200")) << r.dump();

    auto missing = session();
    fetch(*missing, url("PLAIN", "/missing"));
    r = missing->run();
    EXPECT_TRUE(r.shows("GOT 8 1 4270 404")) << r.dump();
    EXPECT_TRUE(r.shows("LAST not here")) << r.dump();
}

// Without a FORM a record's bytes are the data both ways: READ gives the
// body's bytes to the string, WRITE sends the string's bytes alone.
TEST_F(HttpClient, ReadAndWriteWithoutAFormCarryTheBytesAlone)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.type({"10 DIM A$*600, L$*200", "20 OPEN #1: \"NAME=" + url("PLAIN", "/missing") + ",HTTP=CLIENT\", DISPLAY, INPUT",
            "30 READ #1: A$", "40 PRINT \"READ [\" & A$ & \"]\"",
            "50 OPEN #2: \"NAME=" + url("PLAIN", "/echo") + ",HTTP=CLIENT,RECL=200\", DISPLAY, OUTIN",
            "60 WRITE #2: \"abc\"", "70 LINPUT #2: L$ EOF 90", "80 PRINT \"E \" & L$ : GOTO 70",
            "90 WRITE #2: 12 IOERR 110", "100 STOP", "110 PRINT \"NUMBER\"; ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("READ [not here]")) << r.dump();
    EXPECT_TRUE(r.shows("E BODY=abc")) << r.dump();
    EXPECT_FALSE(r.shows("E BODY=abc ")) << r.dump();
    EXPECT_TRUE(r.shows("NUMBER 726")) << r.dump();
}

// Records written make the body of a POST; the control file adds headers,
// cookies and a DATA file that goes in front of the records.
TEST_F(HttpClient, PostSendsControlFileSettingsAndTheRecordsWritten)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.file("req.ctl", "USER-AGENT Ledger/4\n"
                      "REFERER http://example.test/form\n"
                      "HEADER X-Test: yes\n"
                      "COOKIE a=1\n"
                      "COOKIE b=2\n");
    c.file("data.ctl", "DATA head.txt\n");
    c.file("head.txt", "0123456789");
    c.type({"10 DIM L$*200", "20 OPEN #1: \"NAME=" + url("PLAIN", "/echo") +
                                   ",HTTP=CLIENT,CONTROL=req.ctl,RECL=200\", DISPLAY, OUTIN",
            "30 WRITE #1, USING 100: \"abc\"", "40 LINPUT #1: L$ EOF 60", "50 PRINT \"E1 \" & L$ : GOTO 40",
            "60 OPEN #2: \"NAME=" + url("PLAIN", "/echo") + ",HTTP=CLIENT,CONTROL=data.ctl,RECL=200\", DISPLAY, OUTIN",
            "70 PRINT #2: \"+tail\";", "80 LINPUT #2: L$ EOF 95", "90 PRINT \"E2 \" & L$ : GOTO 80",
            "95 STOP", "100 FORM C 3", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("E1 METHOD=POST")) << r.dump();
    EXPECT_TRUE(r.shows("E1 USER-AGENT=Ledger/4")) << r.dump();
    EXPECT_TRUE(r.shows("E1 REFERER=http://example.test/form")) << r.dump();
    EXPECT_TRUE(r.shows("E1 X-TEST=yes")) << r.dump();
    EXPECT_TRUE(r.shows("E1 COOKIE=a=1;b=2")) << r.dump();
    EXPECT_TRUE(r.shows("E1 BODY=abc")) << r.dump();
    EXPECT_FALSE(r.shows("E1 BODY=abc ")) << r.dump();
    EXPECT_TRUE(r.shows("E2 METHOD=POST")) << r.dump();
    EXPECT_TRUE(r.shows("E2 BODY=0123456789+tail")) << r.dump();
}

// Cookies a server sets go to the COOKIE-JAR file, a COOKIE-FILE sends them
// back; DUMP-HEADERS keeps the headers received.
TEST_F(HttpClient, CookieJarCookieFileAndDumpedHeaders)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.file("get.ctl", "COOKIE-JAR jar.txt\nDUMP-HEADERS dump.txt\n");
    c.file("send.ctl", "COOKIE-FILE jar.txt\n");
    c.type({"10 DIM L$*200", "20 OPEN #1: \"NAME=" + url("PLAIN", "/setcookie") +
                                  ",HTTP=CLIENT,CONTROL=get.ctl,RECL=200\", DISPLAY, INPUT",
            "30 LINPUT #1: L$", "40 CLOSE #1:",
            "50 OPEN #2: \"NAME=" + url("PLAIN", "/echo") + ",HTTP=CLIENT,CONTROL=send.ctl,RECL=200\", DISPLAY, INPUT",
            "60 LINPUT #2: L$ EOF 80", "70 PRINT \"E \" & L$ : GOTO 60", "80 STOP", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_NE(c.read("jar.txt").find("sid\tabc123"), std::string::npos) << c.read("jar.txt");
    EXPECT_NE(c.read("dump.txt").find("Set-Cookie: sid=abc123"), std::string::npos) << c.read("dump.txt");
    EXPECT_TRUE(r.shows("E COOKIE=sid=abc123")) << r.dump();
}

// The LOG file keeps the trace of the transfer and the RESULT figures;
// credentials and body bytes stay out of it.
TEST_F(HttpClient, LogFileHasTheTraceAndResultWithoutCredentials)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.file("log.ctl", "LOG trace.log\n"
                      "HEADER Authorization: Basic c2VjcmV0OnB3\n"
                      "RESULT code=<B>http_code</B> bytes=<B>size_download</B> none=<B>content_type</B>\n");
    c.type({"10 DIM A$*100", "20 OPEN #1: \"NAME=" + url("PLAIN", "/echo") +
                                  ",HTTP=CLIENT,CONTROL=log.ctl,RECL=100\", DISPLAY, OUTIN",
            "30 PRINT #1: \"password=hunter2\";", "40 READ #1, USING 50: A$", "50 FORM C 10", "60 PRINT \"DONE\"",
            "RUN"});
    ConsoleRun r = c.run();
    ASSERT_TRUE(r.shows("DONE")) << r.dump();
    const std::string log = c.read("trace.log");
    EXPECT_NE(log.find("Header Out: POST /echo"), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: [hidden]"), std::string::npos) << log;
    EXPECT_EQ(log.find("c2VjcmV0OnB3"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    EXPECT_NE(log.find("Data Out: 16 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("code=200 bytes="), std::string::npos) << log;
    EXPECT_NE(log.find("none=text/plain"), std::string::npos) << log;
}

TEST_F(HttpClient, WaitEndsASlowTransferWithATimeOutInTheLog)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.file("slow.ctl", "LOG slow.log\n");
    fetch(c, url("PLAIN", "/slow"), ",WAIT=1,CONTROL=slow.ctl");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GOT 0 0 4145")) << r.dump();
    EXPECT_NE(c.read("slow.log").find("HTTP session terminated due to ZQ timeout"), std::string::npos);
}

// The break key ends a transfer that is waiting for its answer: the program
// stops at the READ instead of getting the late answer.
TEST_F(HttpClient, AttentionKeyInterruptsAWaitingTransfer)
{
    auto session = HttpClient::session();
    Console& c = *session;
    c.rule("on SCREEN_CALL once when 474F send KEYBOARD_MOUSE_ASYNC");
    c.rule("on KEYBOARD_CALL when i:6 reply int 0");
    c.rule("on KEYBOARD_CALL once when i:9 reply int 1");
    c.type({"10 DIM A$*100", "20 OPEN #1: \"NAME=" + url("PLAIN", "/slow") + ",HTTP=CLIENT,WAIT=30\", DISPLAY, INPUT",
            "30 PRINT \"G\"&\"O\"", "40 READ #1, USING 60: A$", "50 PRINT \"LA\"&\"TE\"", "60 FORM C 4", "RUN",
            "PRINT \"ERROR \" & STR$(ERR)"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GO")) << r.dump();
    EXPECT_FALSE(r.shows("LATE")) << r.dump();
    // Stopped at the READ (line 40) by the key.
    const auto states = r.statusHistory(0);
    EXPECT_NE(std::find(states.begin(), states.end(), "ATTN"), states.end()) << r.dump();
    EXPECT_EQ(r.statusField(3), "00040:01") << r.dump();
}

TEST_F(HttpClient, HttpsChecksTheServersCertificate)
{
    auto trusted = session();
    fetch(*trusted, url("TLS", "/doc"));
    ConsoleRun r = trusted->run();
    EXPECT_TRUE(r.shows("GOT 1024 2 4270 200")) << r.dump();

    // A certificate the installation does not trust: refused, and SYSERR
    // tells why.
    auto untrusted = session();
    fetch(*untrusted, url("UNTRUSTED", "/doc"));
    untrusted->type({"PRINT \"SYS \" & STR$(SYSERR) & \" \" & SYSERR$"});
    r = untrusted->run();
    EXPECT_TRUE(r.shows("GOT 0 0 4340")) << r.dump();
    EXPECT_TRUE(r.shows("SYS 60 SSL peer certificate")) << r.dump();

    // Unless the control file turns the check off.
    auto off = session();
    off->file("off.ctl", "SSL-NO-VERIFY\nLOG off.log\n");
    fetch(*off, url("UNTRUSTED", "/doc"), ",CONTROL=off.ctl");
    r = off->run();
    EXPECT_TRUE(r.shows("GOT 1024 2 4270 200")) << r.dump();
    EXPECT_NE(off->read("off.log").find("Certificate checks are off"), std::string::npos);
}

// Where the library refuses or fails: a redirect from https down to http,
// a URL of another protocol, a port nobody listens on, and responses larger
// than a channel takes (sent in chunks, or announced by their length).
// Each leaves its number and meaning in the LOG file.
TEST_F(HttpClient, RefusedTransfersGiveTheLibraryErrorThroughSyserr)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(zqlang::freeTcpPort()) + "/doc";
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {url("TLS", "/tohttp"), 1, "Unsupported protocol"},
        {"file:///etc/passwd", 1, "Unsupported protocol"},
        {closed, 7, "Couldn't connect to server"},
        {url("PLAIN", "/huge"), 63, "Maximum file size exceeded"},
        {url("PLAIN", "/hugelength"), 63, "Maximum file size exceeded"},
    };
    for (const auto& [address, code, text] : cases) {
        auto c = session();
        c->file("e.ctl", "LOG e.log\n");
        fetch(*c, address, ",WAIT=120,CONTROL=e.ctl");
        c->type({"PRINT \"SYS \" & STR$(SYSERR) & \" \" & SYSERR$"});
        ConsoleRun r = c->run();
        EXPECT_TRUE(r.shows("GOT 0 0 4340")) << address << r.dump();
        EXPECT_TRUE(r.shows("SYS " + std::to_string(code) + " " + text)) << address << r.dump();
        const std::string log = c->read("e.log");
        EXPECT_NE(log.find("CURL error " + std::to_string(code) + " means " + text), std::string::npos)
            << address << log;
    }
}

TEST_F(HttpClient, ControlFileErrorsFailTheOpen)
{
    auto session = HttpClient::session();
    Console& c = *session;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LOG a.log\nLOG b.log\n", "748"},
        {"SSLV2\nSSLV3\n", "748"},
        {"COOKIE a=1\n\nCOOKIE b=2\n", "748"},
        {"PROXY somewhere\n", "748"},
        {"HEADER X-Ok: 1\nHEADER X-Two: 2\nCOOKIE a\nCOOKIE b\nDUMP-HEADERS a.txt\nDUMP-HEADERS b.txt\n", "0"},
    };
    int line = 10;
    for (const auto& [text, expected] : cases) {
        const std::string name = "c" + std::to_string(line) + ".ctl";
        c.file(name, text);
        c.type(std::to_string(line) + " OPEN #1: \"NAME=" + url("PLAIN", "/doc") + ",HTTP=CLIENT,CONTROL=" + name +
               "\", DISPLAY, INPUT IOERR " + std::to_string(line + 2));
        c.type(std::to_string(line + 1) + " CLOSE #1: : PRINT \"OPEN " + name + " 0\" : GOTO " +
               std::to_string(line + 10));
        c.type(std::to_string(line + 2) + " PRINT \"OPEN " + name + " \" & STR$(ERR)");
        line += 10;
    }
    // CONTROL= belongs to a client channel.
    c.file("plain.ctl", "LOG x.log\n");
    c.type({std::to_string(line) + " OPEN #2: \"NAME=out.txt,CONTROL=plain.ctl\", DISPLAY, OUTPUT IOERR " +
                std::to_string(line + 1),
            std::to_string(line + 1) + " PRINT \"PLAIN \" & STR$(ERR)", "RUN"});
    ConsoleRun r = c.run();
    line = 10;
    for (const auto& [text, expected] : cases) {
        EXPECT_TRUE(r.shows("OPEN c" + std::to_string(line) + ".ctl " + expected)) << text << r.dump();
        line += 10;
    }
    EXPECT_TRUE(r.shows("PLAIN 605")) << r.dump();
}

} // namespace
