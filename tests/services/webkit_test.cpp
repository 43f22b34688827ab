// The web kit over loopback: requests its URL handler takes are answered
// later from another thread (whole, in flushed parts with a head of the
// answerer's own, as a redirect), get 503 when nobody answers in time, and
// a stop ends the connections still waiting with 503 or a cut stream
// instead of a reset.
#include "zqs/services/webkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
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

// A kit on a plain loopback port whose handler takes every "/app" request
// into a line the test answers from.
class WebKitLoop : public ::testing::Test {
protected:
    void start(std::int64_t answerLimitMs = zq::WEB_ANSWER_LIMIT_MS)
    {
        zq::WebKitSettings settings;
        settings.plainPort = 0;
        settings.answerLimitMs = answerLimitMs;
        std::string failed;
        ASSERT_EQ(kit.start(
                      settings,
                      [this](const std::shared_ptr<WebRequest>& r) {
                          if (r->path.rfind("/app", 0) != 0)
                              return false;
                          r->answerWatch = watch;
                          {
                              std::lock_guard<std::mutex> guard(lock);
                              taken.push_back(r);
                          }
                          arrived.notify_all();
                          return true;
                      },
                      failed),
                  0)
            << failed;
        port = kit.plainPort();
    }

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

} // namespace
