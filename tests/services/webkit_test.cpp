// The web kit over loopback: requests its URL handler takes are answered
// later from another thread (whole, in flushed parts with a head of the
// answerer's own, as a redirect), get 503 when nobody answers in time, and
// a stop ends the connections still waiting with 503 or a cut stream
// instead of a reset.
#include "zqs/services/webkit.h"

#include "raw_http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zq::WebRequest;
using namespace std::chrono_literals;

constexpr int CLIENT_TIMEOUT_S = 30;

// What a client got: the bytes until the server closed, and whether the
// connection was reset instead.
struct Reply {
    std::string bytes;
    bool reset = false;
    bool has(const std::string& part) const { return bytes.find(part) != std::string::npos; }
};

// One request on a connection of its own ("Connection: close"): the reply
// is whatever arrives until the server closes.
Reply ask(int port, const std::string& path)
{
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{CLIENT_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        reply.reset = true;
        return reply;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        reply.reset = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        reply.reset = n < 0;
        break;
    }
    ::close(fd);
    return reply;
}

// The body of a chunked answer, and whether its last (empty) chunk came.
std::string dechunked(const std::string& reply, bool& ended)
{
    ended = false;
    std::string body;
    std::size_t pos = reply.find("\r\n\r\n");
    if (pos == std::string::npos)
        return body;
    pos += 4;
    for (;;) {
        const std::size_t eol = reply.find("\r\n", pos);
        if (eol == std::string::npos)
            return body;
        const std::size_t size = std::strtoul(reply.c_str() + pos, nullptr, 16);
        if (size == 0) {
            ended = true;
            return body;
        }
        if (eol + 2 + size > reply.size())
            return body + reply.substr(eol + 2);
        body += reply.substr(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

namespace fs = std::filesystem;
using zqtest::RawHttpClient;
using zqtest::statusLines;

constexpr auto SHORT = std::chrono::milliseconds(3000);

// A documents folder: a text, a FIFO, and a page a client uploaded.
struct Documents {
    fs::path dir = fs::temp_directory_path() / ("zqwebkit-" + std::to_string(::getpid()));
    Documents()
    {
        fs::create_directories(dir / "uploads");
        std::ofstream(dir / "doc.txt") << "a document";
        std::ofstream(dir / "uploads" / "evil.html") << "<script>alert(1)</script>";
        ::mkfifo((dir / "pipe").c_str(), 0600);
    }
    ~Documents()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// A kit on a plain loopback port whose handler takes every "/app" request
// into a line the test answers from.
class WebKitLoop : public ::testing::Test {
protected:
    void start(std::int64_t answerLimitMs = zq::WEB_ANSWER_LIMIT_MS)
    {
        zq::WebKitSettings settings;
        settings.answerLimitMs = answerLimitMs;
        start(settings);
    }

    void start(zq::WebKitSettings settings)
    {
        settings.plainPort = 0;
        zq::WebHandler handler;
        handler.wants = [](const WebRequest& r) { return r.path.rfind("/app", 0) == 0; };
        handler.take = [this](const std::shared_ptr<WebRequest>& r) {
            r->answerWatch = watch;
            {
                std::lock_guard<std::mutex> guard(lock);
                taken.push_back(r);
            }
            arrived.notify_all();
        };
        std::string failed;
        ASSERT_EQ(kit.start(settings, std::move(handler), failed,
                            [this](const zq::WebRefusal& r) {
                                std::lock_guard<std::mutex> guard(lock);
                                refusals.push_back(r);
                            }),
                  0)
            << failed;
        port = kit.plainPort();
    }

    // Stopped before the members its callbacks reach go.
    void TearDown() override { kit.stop(); }

    // The next request the handler took (null when none came in time).
    std::shared_ptr<WebRequest> next()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!arrived.wait_for(guard, std::chrono::seconds(CLIENT_TIMEOUT_S), [this] { return !taken.empty(); }))
            return nullptr;
        auto r = taken.front();
        taken.pop_front();
        return r;
    }

    zq::WebKit kit;
    int port = 0;
    std::chrono::microseconds watch{0};
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<WebRequest>> taken;
    std::vector<zq::WebRefusal> refusals;

    // Whether a refusal with that status (and reason part) was reported.
    bool refusedWith(int status, const std::string& reason = "")
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& r : refusals)
            if (r.status == status && std::string(r.reason).find(reason) != std::string::npos)
                return true;
        return false;
    }
    // Waits for such a refusal (the kit reports some from its threads).
    bool waitForRefusal(int status, const std::string& reason = "")
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(CLIENT_TIMEOUT_S);
        while (!refusedWith(status, reason)) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

TEST_F(WebKitLoop, AnswersGivenFromAnotherThreadArriveAsGiven)
{
    struct Case {
        const char* name;
        std::chrono::microseconds watch; // the connection thread's watch
        std::chrono::milliseconds delay; // before the answer is given
        void (*answer)(WebRequest&);
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"quick answer, seen while watching", 2s, 0ms, [](WebRequest& r) { r.complete("quick"); },
         {"HTTP/1.1 200", "Content-Type: text/html", "\r\n\r\nquick"}},
        {"late answer, after the thread slept", 0us, 50ms, [](WebRequest& r) { r.complete("late answer"); },
         {"HTTP/1.1 200", "Content-Length: 11", "\r\n\r\nlate answer"}},
        {"late answer after a short watch", 100us, 50ms, [](WebRequest& r) { r.complete("late"); },
         {"HTTP/1.1 200", "\r\n\r\nlate"}},
        {"redirect", 0us, 20ms, [](WebRequest& r) { r.redirect("/elsewhere\r\nX-Bad: 1"); },
         {"HTTP/1.1 302", "Location: /elsewhereX-Bad: 1\r\n"}},
    };
    start();
    for (const Case& k : cases) {
        watch = k.watch;
        std::thread client([&] {
            const Reply reply = ask(port, "/app?case=1");
            EXPECT_FALSE(reply.reset) << k.name;
            for (const auto& part : k.expected)
                EXPECT_TRUE(reply.has(part)) << k.name << ": " << reply.bytes;
        });
        const auto r = next();
        ASSERT_TRUE(r) << k.name;
        std::this_thread::sleep_for(k.delay);
        k.answer(*r);
        client.join();
    }
}

// Three flushes: the first carries the answerer's own status and header.
TEST_F(WebKitLoop, AFlushedAnswerComesInPartsWithItsOwnHead)
{
    start();
    std::thread client([&] {
        const Reply reply = ask(port, "/app");
        EXPECT_FALSE(reply.reset);
        EXPECT_TRUE(reply.has("HTTP/1.1 202 Accepted\r\n")) << reply.bytes;
        EXPECT_TRUE(reply.has("X-Part: yes\r\n")) << reply.bytes;
        EXPECT_TRUE(reply.has("Transfer-Encoding: chunked")) << reply.bytes;
        bool ended = false;
        EXPECT_EQ(dechunked(reply.bytes, ended), "one\r\ntwo\r\nthree\r\n");
        EXPECT_TRUE(ended) << reply.bytes;
    });
    const auto r = next();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->flush("HTTP/1.1 202 Accepted\r\nX-Part: yes\r\n\r\none\r\n"));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(r->flush("two\r\n"));
    std::this_thread::sleep_for(20ms);
    r->complete("three\r\n");
    client.join();
}

// Nobody answers: 503 at the limit, and what the answerer sends later is
// refused rather than lost in silence.
TEST_F(WebKitLoop, ARequestNobodyAnswersGets503AtTheLimit)
{
    start(300);
    std::thread client([&] {
        const Reply reply = ask(port, "/app");
        EXPECT_FALSE(reply.reset);
        EXPECT_TRUE(reply.has("HTTP/1.1 503")) << reply.bytes;
    });
    const auto r = next();
    ASSERT_TRUE(r);
    client.join();
    EXPECT_TRUE(r->answered());
    EXPECT_FALSE(r->flush("too late"));
    r->complete("too late"); // nothing happens
}

// Stopping with three requests waiting and one answer half streamed: the
// waiting ones get 503 (and the connection closes), the stream ends cut (no
// last chunk), none is reset.
TEST_F(WebKitLoop, StoppingEndsWaitingConnectionsWith503)
{
    start();
    constexpr int WAITING = 3;
    std::vector<Reply> replies(WAITING + 1);
    std::vector<std::thread> clients;
    for (int i = 0; i <= WAITING; ++i)
        clients.emplace_back(
            [&, i] { replies[static_cast<std::size_t>(i)] = ask(port, "/app?n=" + std::to_string(i)); });
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (int i = 0; i <= WAITING; ++i) {
        requests.push_back(next());
        ASSERT_TRUE(requests.back());
    }
    const auto streamed = requests.front();
    EXPECT_TRUE(streamed->flush("first part\r\n"));
    const std::string streamedTarget = streamed->target;
    // Most likely the stream has begun by the time of the stop; if not, that
    // request gets 503 like the others.
    std::this_thread::sleep_for(50ms);
    kit.stop();
    for (auto& c : clients)
        c.join();
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Reply& reply = replies[i];
        const bool isStream = "/app?n=" + std::to_string(i) == streamedTarget;
        EXPECT_FALSE(reply.reset) << i << ": " << reply.bytes;
        if (isStream && !reply.has("HTTP/1.1 503")) {
            bool ended = true;
            EXPECT_EQ(dechunked(reply.bytes, ended), "first part\r\n") << reply.bytes;
            EXPECT_FALSE(ended) << reply.bytes;
        } else {
            EXPECT_TRUE(reply.has("HTTP/1.1 503")) << i << ": " << reply.bytes;
            EXPECT_TRUE(reply.has("Connection: close")) << i << ": " << reply.bytes;
        }
    }
}

// Heads a proxy in front could frame otherwise, each followed by a second
// request on the same connection: the first is refused and the connection
// closed, so the second is never answered. A sound pair gets two answers.
TEST_F(WebKitLoop, HeadsWithAmbiguousFramingAreRefusedAndTheConnectionCloses)
{
    Documents docs;
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    start(settings);
    const std::string next = "GET /doc.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::string head;
        const char* statuses;
    };
    const std::vector<Case> cases = {
        {"sound pair", "GET /doc.txt HTTP/1.1\r\nHost: x\r\n\r\n", "200 200"},
        {"two lengths", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", "400"},
        {"a length that is no number", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3x\r\n\r\nabc", "400"},
        {"length and coding", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"blank before the colon", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc", "400"},
        {"unknown coding", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\nabc", "501"},
        {"two codings", "POST /doc.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"NUL in the path", "GET /doc.txt%00.html HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        {"no Host", "GET /doc.txt HTTP/1.1\r\n\r\n", "400"},
    };
    for (const Case& k : cases) {
        RawHttpClient client(port);
        ASSERT_TRUE(client.send(k.head + next)) << k.name;
        const std::string reply = client.receive(SHORT);
        if (std::string(k.statuses) == "200 200") {
            EXPECT_EQ(statusLines(reply), k.statuses) << k.name << ": " << reply;
            continue;
        }
        // The library's own refusals (no Host) repeat their head: the first
        // status is the one that counts.
        EXPECT_EQ(statusLines(reply).substr(0, 3), k.statuses) << k.name << ": " << reply;
        EXPECT_EQ(reply.find("a document"), std::string::npos) << k.name << ": the request behind was answered";
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << k.name << ": " << reply;
    }
    EXPECT_TRUE(refusedWith(400, "malformed head"));
    EXPECT_TRUE(refusedWith(501));
    EXPECT_TRUE(waitForRefusal(400, "head refused")); // the one without Host, refused by MHD itself
}

// A head that arrives a line at a time is cut at the head limit; a
// connection that sends nothing closes as well, without a refusal.
TEST_F(WebKitLoop, ASlowHeadIsCutAtTheHeadLimit)
{
    zq::WebKitSettings settings;
    settings.headLimitMs = 400;
    start(settings);
    RawHttpClient idle(port);
    RawHttpClient slow(port);
    ASSERT_TRUE(slow.send("GET /app HTTP/1.1\r\n"));
    const auto began = std::chrono::steady_clock::now();
    bool cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
        cut = !slow.send("X-Line" + std::to_string(i) + ": 1\r\n") || slow.closedWithin(100ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_TRUE(idle.closedWithin(SHORT));
    EXPECT_TRUE(waitForRefusal(408));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count_if(refusals.begin(), refusals.end(), [](const auto& r) { return r.status == 408; }), 1);
}

// Connections beyond the limit of an address are closed at once; other
// addresses still get in while one address is at its limit. With every
// place taken, the connection that has waited longest for its request
// makes room for a newcomer; connections being answered never do.
TEST_F(WebKitLoop, ConnectionsAreLimitedPerAddressAndInAll)
{
    Documents docs;
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    settings.maxConnectionsPerAddress = 2;
    settings.maxConnections = 3;
    start(settings);
    const std::string get = "GET /doc.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    auto served = [&](RawHttpClient& c) { return c.send(get) && statusLines(c.receive(SHORT, "a document")) == "200"; };
    // a1 begins a head and stops: it will have waited longest.
    RawHttpClient a1(port), a2(port), a3(port);
    ASSERT_TRUE(a1.send("GET /doc.txt HTTP/1.1\r\n"));
    // Time for a1's thread to start and read that line (only the order
    // of the two connections' waits matters, not how long this takes).
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(served(a2));
    EXPECT_TRUE(a3.closedWithin(SHORT)) << "a third connection of one address";
    RawHttpClient b1(port, false, "127.0.0.2");
    EXPECT_TRUE(served(b1)) << "another address";
    EXPECT_TRUE(waitForRefusal(503, "connection limit of the address"));
    // Past the limit of all: a1 has waited longest for its request.
    RawHttpClient c1(port, false, "127.0.0.3");
    EXPECT_TRUE(served(c1)) << "a newcomer with every place taken";
    EXPECT_TRUE(a1.closedWithin(SHORT)) << "the connection that waited longest";
    EXPECT_TRUE(waitForRefusal(503, "closed for a newer connection"));
    // Requests being answered keep their connections: the newcomer goes.
    const std::string app = "GET /app HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::shared_ptr<WebRequest>> answering;
    for (RawHttpClient* c : {&a2, &b1, &c1}) {
        ASSERT_TRUE(c->send(app));
        answering.push_back(next());
        ASSERT_TRUE(answering.back());
    }
    RawHttpClient d1(port, false, "127.0.0.4");
    EXPECT_TRUE(d1.closedWithin(SHORT)) << "past the limit of all, nothing to make room";
    EXPECT_TRUE(waitForRefusal(503, "connection limit"));
    for (auto& r : answering)
        r->complete("done");
    EXPECT_TRUE(contains(a2.receive(SHORT, "done"), "done"));
    // Once a place is free, the first address gets in again.
    a2.drop();
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        RawHttpClient a4(port);
        again = served(a4);
        if (!again)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(again);
}

// An address at its bound (two places, one held by a kept-alive
// connection) whose other connection ends, again and again, each time in
// one of the ways a connection ends, the next one coming at once (a
// client of a proxy reconnecting): the place is free as soon as the
// connection closes, not when the library lets it go. A connection still
// open keeps counting all along.
TEST_F(WebKitLoop, AConnectionGivesItsAddressPlaceUpAsItCloses)
{
    Documents docs;
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    settings.maxConnectionsPerAddress = 2;
    start(settings);
    const std::string get = "GET /doc.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto served = [&](RawHttpClient& c) {
        return c.send(get) && contains(c.receive(SHORT, "a document"), "a document");
    };
    struct Case {
        const char* name;
        void (*end)(RawHttpClient&, const std::string& get);
    };
    const std::vector<Case> cases = {
        {"the client closes it kept alive after an answer",
         [](RawHttpClient& c, const std::string& get) {
             c.send(get);
             c.receive(SHORT, "a document");
         }},
        {"the server closes it after the answer (Connection: close)",
         [](RawHttpClient& c, const std::string&) {
             c.send("GET /doc.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
             c.closedWithin(SHORT);
         }},
        {"the server refuses its head and closes it",
         [](RawHttpClient& c, const std::string&) {
             c.send("POST /doc.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n");
             c.closedWithin(SHORT);
         }},
        {"the client resets it", [](RawHttpClient& c, const std::string&) { c.drop(); }},
        {"the client closes it before asking anything", [](RawHttpClient&, const std::string&) {}},
    };
    constexpr int ROUNDS = 40;
    RawHttpClient kept(port);
    ASSERT_TRUE(served(kept));
    for (const Case& k : cases) {
        int refused = 0;
        for (int i = 0; i < ROUNDS; ++i) {
            {
                RawHttpClient ending(port);
                k.end(ending, get);
            }
            RawHttpClient next(port);
            refused += !served(next);
        }
        EXPECT_EQ(refused, 0) << k.name << ": of " << ROUNDS << " connections coming next";
    }
    // Both places are held by open connections: a third waits for none.
    RawHttpClient second(port);
    ASSERT_TRUE(served(second));
    RawHttpClient third(port);
    EXPECT_TRUE(third.closedWithin(SHORT));
    EXPECT_TRUE(served(kept)) << "the kept-alive connection lost its place";
}

// The defence attacked: a crowd from one address that closes the sending
// side of each connection as soon as it asked for a long document, and
// then reads nothing, so that every one of them looks closed. Such
// connections may stop counting for a moment only, a quarter of the
// bound of them at most: the address holds no more than that beyond its
// bound, however many it sends.
TEST_F(WebKitLoop, HalfClosedConnectionsReadingLongAnswersStillCount)
{
    Documents docs;
    std::ofstream(docs.dir / "long.bin") << std::string(8 << 20, 'x');
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    settings.maxConnectionsPerAddress = 4;
    start(settings);
    const std::string get = "GET /long.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> held;
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Served: the answer begins; refused: closed with nothing.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char first[64];
        if (::recv(fd, first, sizeof first, 0) > 0)
            held.push_back(fd);
        else
            ::close(fd);
    }
    const auto count = held.size();
    for (int fd : held)
        ::close(fd);
    EXPECT_GE(count, 4u);
    EXPECT_LE(count, 5u) << "connections held by one address with a bound of 4";
}

// With every place taken, newcomers close the idle first (of the address
// holding the most, though another idle one is older), then a body that
// comes just above the least rate, then the young of the address holding
// the most; an upload coming at a good rate keeps its place throughout.
TEST_F(WebKitLoop, NewcomersCloseTheIdleAndSlowBeforeAGoodUpload)
{
    zq::WebKitSettings settings;
    settings.maxConnections = 5;
    settings.maxBody = 1000000;
    start(settings);
    RawHttpClient idleOther(port, false, "127.0.0.3"), idleFirst(port, false, "127.0.0.2"),
        idleSecond(port, false, "127.0.0.2");
    for (RawHttpClient* c : {&idleOther, &idleFirst, &idleSecond}) {
        ASSERT_TRUE(c->send("GET /app HTTP/1.1\r\n"));
        std::this_thread::sleep_for(50ms);
    }
    // Both bodies come in pieces every 50 ms: 12,000 and 600 bytes a second.
    std::atomic<bool> stop{false};
    const auto pour = [this, &stop](const char* from, std::size_t piece, std::atomic<bool>& cut) {
        RawHttpClient c(port, false, from);
        cut = !c.send("POST /app HTTP/1.1\r\nHost: x\r\nContent-Length: 900000\r\n\r\n");
        while (!stop && !cut) {
            std::this_thread::sleep_for(50ms);
            cut = !c.send(std::string(piece, 'b')) || c.closedWithin(5ms);
        }
    };
    std::atomic<bool> uploadCut{false}, slowCut{false};
    std::thread upload(pour, "127.0.0.5", 600, std::ref(uploadCut));
    std::thread slow(pour, "127.0.0.6", 30, std::ref(slowCut));
    // Past the time after which nothing coming is idle, and a pace is judged.
    std::this_thread::sleep_for(3s);
    std::vector<std::unique_ptr<RawHttpClient>> newcomers;
    const auto newcomer = [&] {
        newcomers.push_back(std::make_unique<RawHttpClient>(port, false, "127.0.0.7"));
        std::this_thread::sleep_for(100ms);
    };
    newcomer();
    EXPECT_TRUE(idleFirst.closedWithin(SHORT));
    EXPECT_FALSE(idleOther.closedWithin(100ms)) << "the address holding the most goes first";
    newcomer();
    EXPECT_TRUE(idleOther.closedWithin(SHORT));
    newcomer();
    EXPECT_TRUE(idleSecond.closedWithin(SHORT));
    newcomer();
    for (int i = 0; i < 60 && !slowCut; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(slowCut) << "a body at 600 bytes a second";
    newcomer();
    EXPECT_TRUE(newcomers.front()->closedWithin(SHORT)) << "the young of the address holding the most";
    EXPECT_FALSE(uploadCut);
    stop = true;
    upload.join();
    slow.join();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count_if(refusals.begin(), refusals.end(),
                            [](const auto& r) { return std::string(r.reason) == "closed for a newer connection"; }),
              4)
        << "three idle heads and the slow body (a newcomer that sent nothing goes without a line)";
}

// A body must keep coming after its head: one that drips a byte at a time
// is cut at the body's grace, whether its length was given or it comes in
// chunks; one that keeps the least rate arrives whole however long it takes.
TEST_F(WebKitLoop, ABodyThatDripsIsCutAndOneThatKeepsTheRateArrives)
{
    zq::WebKitSettings settings;
    settings.bodyGraceMs = 400;
    settings.minBodyRate = 2000;
    start(settings);
    struct Case {
        const char* name;
        const char* head;
        const char* drop;
    };
    const std::vector<Case> cases = {
        {"a length", "POST /app HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", "a"},
        {"chunks", "POST /app HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n"},
    };
    for (const Case& k : cases) {
        RawHttpClient slow(port, false, "127.0.0.5");
        ASSERT_TRUE(slow.send(k.head)) << k.name;
        const auto began = std::chrono::steady_clock::now();
        bool cut = false;
        for (int i = 0; i < 100 && !cut; ++i)
            cut = !slow.send(k.drop) || slow.closedWithin(100ms);
        EXPECT_TRUE(cut) << k.name;
        EXPECT_LT(std::chrono::steady_clock::now() - began, 8s) << k.name;
    }
    EXPECT_TRUE(waitForRefusal(408, "request body too slow"));

    // 8000 bytes in pieces of 2000, 300 ms apart: past the grace, but each
    // piece earns a second more.
    RawHttpClient steady(port, false, "127.0.0.6");
    const std::string piece(2000, 'b');
    ASSERT_TRUE(steady.send("POST /app HTTP/1.1\r\nHost: x\r\nContent-Length: 8000\r\n\r\n" + piece));
    for (int i = 1; i < 4; ++i) {
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(steady.send(piece)) << "piece " << i;
    }
    auto r = next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 8000u);
    r->complete("all there");
    EXPECT_TRUE(contains(steady.receive(SHORT, "all there"), "all there"));
}

// Requests for the program are bounded in all and per address (503 past
// either, the connection kept), and a request whose client went stops
// waiting and frees its place.
TEST_F(WebKitLoop, WaitingRequestsAreBoundedAndEndWhenTheirClientGoes)
{
    zq::WebKitSettings settings;
    settings.maxWaiting = 3;
    settings.maxWaitingPerAddress = 2;
    start(settings);
    const std::string get = "GET /app HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<RawHttpClient>> waiting;
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
        waiting.push_back(std::make_unique<RawHttpClient>(port, false, from));
        ASSERT_TRUE(waiting.back()->send(get));
        requests.push_back(next());
        ASSERT_TRUE(requests.back()) << from;
    }
    // Each is refused whole: its connection stays for the next request.
    for (const char* from : {"127.0.0.1", "127.0.0.3"}) {
        RawHttpClient over(port, false, from);
        ASSERT_TRUE(over.send(get));
        const std::string reply = over.receive(SHORT, "\r\n\r\n");
        EXPECT_EQ(statusLines(reply), "503") << from;
        EXPECT_FALSE(contains(reply, "Connection: close")) << from << ": " << reply;
        ASSERT_TRUE(over.send(get));
        EXPECT_EQ(statusLines(over.receive(SHORT, "\r\n\r\n")), "503") << from << ", asked again";
    }
    EXPECT_TRUE(refusedWith(503, "too many requests waiting"));
    // The clients go: their requests end unanswered, and the places are free.
    waiting[0]->drop();
    waiting[1]->drop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(CLIENT_TIMEOUT_S);
    while (!(requests[0]->answered() && requests[1]->answered()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(requests[0]->answered());
    EXPECT_FALSE(requests[0]->flush("to nobody"));
    RawHttpClient again(port);
    bool taken = false;
    ASSERT_TRUE(again.send(get));
    auto r = next();
    ASSERT_TRUE(r);
    r->complete("welcome back");
    taken = again.receive(SHORT, "welcome back").find("welcome back") != std::string::npos;
    EXPECT_TRUE(taken);
    requests[2]->complete("done");
}

// How many of the clients saw the server end their connections (a reset,
// their answers unread), once one did or the time ran out.
int endedUnread(std::initializer_list<RawHttpClient*> clients, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int ended = 0;
    do {
        ended = 0;
        for (RawHttpClient* c : clients)
            ended += c->endedUnreadWithin(0ms);
        if (!ended)
            std::this_thread::sleep_for(20ms);
    } while (!ended && std::chrono::steady_clock::now() < end);
    return ended;
}

constexpr std::size_t LONG_ANSWER = 8 * 1024 * 1024; // past what the sockets of both ends hold

// Every place answering: two clients of one address that do not read their
// long answers, one that reads its own slowly and steadily. A newcomer from
// another address closes one of the unread once it has been still for a
// second (its address holds two places more than the newcomer's); once it
// is still three seconds, the other goes for a newcomer of its own address,
// but not one of that address still for less. The slow reader gets its
// answer whole.
TEST_F(WebKitLoop, AnswersLeftUnreadMakeRoomAndOneReadSlowlyKeepsItsPlace)
{
    Documents docs;
    std::ofstream(docs.dir / "big.bin") << std::string(LONG_ANSWER, 'b');
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    settings.maxConnections = 3;
    start(settings);
    const std::string big = "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::string slowlyRead;
    std::thread reader([&] {
        RawHttpClient r(port, false, "127.0.0.3");
        if (r.send(big)) // 64 KB each 50 ms
            slowlyRead = r.receivePaced(65536, 50ms, SIZE_MAX, 60s);
    });
    RawHttpClient first(port, false, "127.0.0.2"), second(port, false, "127.0.0.2");
    ASSERT_TRUE(first.send(big));
    ASSERT_TRUE(second.send(big));
    const auto unreadSince = std::chrono::steady_clock::now();
    const auto served = [this](const char* from) {
        RawHttpClient c(port, false, from);
        return c.send("GET /doc.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
               contains(c.receive(SHORT, "a document"), "a document");
    };
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(served("127.0.0.4")) << "a newcomer of another address";
    EXPECT_EQ(endedUnread({&first, &second}, SHORT), 1);
    RawHttpClient& left = first.endedUnreadWithin(0ms) ? second : first;
    RawHttpClient third(port, false, "127.0.0.2");
    ASSERT_TRUE(third.send(big));
    std::this_thread::sleep_until(unreadSince + 3600ms);
    EXPECT_TRUE(served("127.0.0.2")) << "a newcomer of the address holding the still answers";
    EXPECT_EQ(endedUnread({&left}, SHORT), 1) << "the answer still for three seconds";
    EXPECT_FALSE(third.endedUnreadWithin(100ms)) << "one still for less";
    reader.join();
    const std::size_t head = slowlyRead.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(slowlyRead.size() - head - 4, LONG_ANSWER) << "the slow reader was cut";
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count_if(refusals.begin(), refusals.end(),
                            [](const auto& r) {
                                return std::string(r.reason) == "answer not read, closed for a newer connection" &&
                                       r.address == "127.0.0.2";
                            }),
              2);
}

// The requests waiting for programs at their bound, their long answers
// left unread: a newcomer's request takes the place of one still for a
// second, whose connection goes, instead of getting 503.
TEST_F(WebKitLoop, AnAnswerLeftUnreadGivesItsWaitingPlaceUp)
{
    zq::WebKitSettings settings;
    settings.maxWaiting = 2;
    start(settings);
    const std::string get = "GET /app HTTP/1.1\r\nHost: x\r\n\r\n";
    RawHttpClient first(port, false, "127.0.0.2"), second(port, false, "127.0.0.2");
    for (RawHttpClient* c : {&first, &second}) {
        ASSERT_TRUE(c->send(get));
        auto r = next();
        ASSERT_TRUE(r);
        r->complete(std::string(LONG_ANSWER, 'a'));
    }
    std::this_thread::sleep_for(1500ms);
    RawHttpClient newcomer(port, false, "127.0.0.4");
    ASSERT_TRUE(newcomer.send(get));
    auto r = next();
    ASSERT_TRUE(r) << newcomer.receive(SHORT, "\r\n\r\n");
    r->complete("welcome");
    EXPECT_TRUE(contains(newcomer.receive(SHORT, "welcome"), "welcome"));
    EXPECT_EQ(endedUnread({&first, &second}, SHORT), 1);
    EXPECT_TRUE(refusedWith(503, "answer not read, closed for a newer request"));
}

// Newcomers past the bound of waiting requests come again and again while
// the two answers in the places are read slowly: none takes a reader's
// place. Once one reader stops reading, a newcomer coming after it takes
// that place (its answer still for three seconds); the other reads all.
TEST_F(WebKitLoop, NewcomersPastTheBoundTakeThePlaceOfAnAnswerOnceItsReaderStops)
{
    zq::WebKitSettings settings;
    settings.maxWaiting = 2;
    start(settings);
    const std::string get = "GET /app HTTP/1.1\r\nHost: x\r\n\r\n";
    // Longer answers than elsewhere: a client's socket that was read grows
    // to hold megabytes, and an answer all of which went into the sockets
    // is over. The one read all of is read for longer than the other is
    // still before it goes.
    constexpr std::size_t READ_ALL = 2 * LONG_ANSWER, READ_A_LITTLE = 4 * LONG_ANSWER;
    RawHttpClient keeps(port, false, "127.0.0.3"), stops(port, false, "127.0.0.2");
    for (auto [c, length] : {std::pair{&keeps, READ_ALL}, std::pair{&stops, READ_A_LITTLE}}) {
        ASSERT_TRUE(c->send(get));
        auto r = next();
        ASSERT_TRUE(r);
        r->complete(std::string(length, 'a'));
    }
    // All of one answer, 64 KB each 50 ms; of the other 8 KB each 50 ms
    // for a while.
    std::string kept, stopped;
    std::atomic<bool> stoppedReading{false};
    std::thread keeper([&] { kept = keeps.receivePaced(65536, 50ms, SIZE_MAX, 60s); });
    std::thread stopper([&] {
        stopped = stops.receivePaced(8192, 50ms, 256 * 1024, 60s);
        stoppedReading = true;
    });
    int refusedWhileRead = 0, refusedAfter = 0;
    bool served = false;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!served && std::chrono::steady_clock::now() < end) {
        const bool afterStop = stoppedReading;
        RawHttpClient newcomer(port, false, "127.0.0.4");
        ASSERT_TRUE(newcomer.send(get));
        // A refusal comes at once; a request taken is answered by nobody yet.
        if (statusLines(newcomer.receive(SHORT, "\r\n\r\n")) == "503") {
            ++(afterStop ? refusedAfter : refusedWhileRead);
            std::this_thread::sleep_for(100ms);
            continue;
        }
        auto r = next();
        ASSERT_TRUE(r);
        r->complete("welcome");
        served = contains(newcomer.receive(SHORT, "welcome"), "welcome");
        EXPECT_TRUE(afterStop) << "a newcomer took a reader's place";
    }
    keeper.join();
    stopper.join();
    std::cout << "newcomers refused while both answers were read: " << refusedWhileRead << ", after one stopped: "
              << refusedAfter << "\n";
    EXPECT_TRUE(served) << "no newcomer took the place of the answer left unread";
    EXPECT_GT(refusedWhileRead, 0);
    EXPECT_TRUE(stops.endedUnreadWithin(SHORT));
    const std::size_t head = kept.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(kept.size() - head - 4, READ_ALL) << "the slow reader was cut";
    EXPECT_TRUE(refusedWith(503, "answer not read, closed for a newer request"));
}

// The process has no descriptor free (a program holding many files) when
// clients come: the kit does not keep trying to accept them (little CPU
// time goes while they wait), and serves them once descriptors are free
// again.
TEST_F(WebKitLoop, NoConnectionIsAcceptedWhileNoDescriptorIsFree)
{
    Documents docs;
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    start(settings);
    // The clients' sockets are made first: they connect once every
    // descriptor is taken.
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(clients.back(), 0);
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string get = "GET /doc.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int fd : clients) {
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        EXPECT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    }
    const auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return std::chrono::microseconds(u.ru_utime.tv_sec * 1000000LL + u.ru_utime.tv_usec +
                                         u.ru_stime.tv_sec * 1000000LL + u.ru_stime.tv_usec);
    };
    const auto cpuBefore = cpu();
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const auto spent = cpu() - cpuBefore;
    const auto wall = std::chrono::steady_clock::now() - began;
    for (int i = 0; i < 16 && !fillers.empty(); ++i) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    std::vector<std::string> replies;
    for (int fd : clients) {
        timeval limit{CLIENT_TIMEOUT_S, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string reply;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
        replies.push_back(reply);
        ::close(fd);
    }
    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_LT(spent, wall / 4) << "CPU time while no descriptor was free";
    for (const auto& reply : replies)
        EXPECT_TRUE(contains(reply, "a document")) << reply;
}

// Only regular files are served, a FIFO is refused without blocking;
// uploaded files go out as attachments that no browser runs.
TEST_F(WebKitLoop, DocumentsAreRegularFilesAndUploadsAreAttachments)
{
    Documents docs;
    zq::WebKitSettings settings;
    settings.documentsFolder = docs.dir.string();
    start(settings);
    const auto began = std::chrono::steady_clock::now();
    const Reply pipe = ask(port, "/pipe");
    EXPECT_EQ(statusLines(pipe.bytes), "404") << pipe.bytes;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    const Reply page = ask(port, "/doc.txt");
    EXPECT_TRUE(page.has("Content-Type: text/plain")) << page.bytes;
    EXPECT_TRUE(page.has("X-Content-Type-Options: nosniff")) << page.bytes;
    const Reply upload = ask(port, "/uploads/evil.html");
    EXPECT_EQ(statusLines(upload.bytes), "200") << upload.bytes;
    EXPECT_TRUE(upload.has("Content-Disposition: attachment")) << upload.bytes;
    EXPECT_TRUE(upload.has("Content-Type: application/octet-stream")) << upload.bytes;
    EXPECT_TRUE(upload.has("X-Content-Type-Options: nosniff")) << upload.bytes;
    EXPECT_TRUE(refusedWith(404, "no such document"));
}

} // namespace
