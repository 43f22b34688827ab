// Raw bytes as a client's request to the running web kit over loopback:
// the head checks, bodies (lengths and chunks), the form post processor and
// its uploads, documents, and the answer paths of a program (whole, flushed
// with a head of the program's own taken from the request body, redirected,
// unanswered). The client sends the bytes and closes its side; nothing may
// crash, the connection must end, and whatever comes back starts as an HTTP
// answer. The path picks the program's answer:
//   /app/whole  /app/flush  /app/redirect  /app/none  (others: documents)
#include "scratch_folder.h"

#include "zqs/services/webkit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Every wait of an input (connect, send, the reply) ends by this deadline.
// The kit drops a connection idle for WEB_CONNECTION_TIMEOUT_S at the
// latest, so only a connection kept past its own limit is a fault; a
// stricter limit would report a busy machine as a stall.
constexpr auto INPUT_LIMIT = std::chrono::seconds(zq::WEB_CONNECTION_TIMEOUT_S + 15);

using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "web_kit_requests: %s\n", what);
        std::abort();
    }
}

// The program's side, answering at once on the connection's thread.
void answer(const std::shared_ptr<zq::WebRequest>& r)
{
    if (r->path == "/app/flush") {
        r->flush(r->body);
        r->complete("last");
    } else if (r->path == "/app/redirect") {
        r->redirect(r->variable("to"));
    } else if (r->path == "/app/none") {
        r->abandon();
    } else {
        r->complete(r->body + r->variable("v"));
    }
}

// One kit for the whole run, with documents and an uploads folder.
zq::WebKit& kit()
{
    static zq::WebKit* k = [] {
        namespace fs = std::filesystem;
        const std::string& dir = fuzzscratch::folder("zqfuzz-webkit");
        fs::create_directories(dir + "/www/uploads");
        std::ofstream(dir + "/www/doc.txt") << "a document";
        std::ofstream(dir + "/www/index.html") << "<p>start</p>";
        zq::WebKitSettings s;
        s.plainPort = 0;
        s.documentsFolder = dir + "/www";
        s.uploadsFolder = dir + "/www/uploads";
        s.maxBody = 4096;
        s.answerLimitMs = 1000;
        s.maxConnectionsPerAddress = zq::WEB_MAX_CONNECTIONS;
        zq::WebHandler h;
        h.wants = [](const zq::WebRequest& r) { return r.path.rfind("/app", 0) == 0; };
        h.take = answer;
        auto* made = new zq::WebKit;
        std::string failed;
        check(made->start(s, std::move(h), failed) == 0, "the kit did not start");
        return made;
    }();
    return *k;
}

// Waits until fd is ready for one of events (which it returns) or stops
// the run with what once the deadline passed.
short waitFor(int fd, short events, Clock::time_point deadline, const char* what)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        check(left > 0, what);
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return p.revents;
        check(n == 0 || errno == EINTR, "poll failed");
    }
}

// A connection to the kit, made without blocking: a kit that stops taking
// connections fills the listen queue, and a blocking connect would then
// wait for the system's retries, minutes per try. A busy machine may run
// short of ports for a moment, so a failed connect is tried again.
int connectTo(int port, Clock::time_point deadline)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        check(fd >= 0, "no socket");
        int e = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
        if (e == EINPROGRESS) {
            waitFor(fd, POLLOUT, deadline, "the kit took no connection in time");
            socklen_t length = sizeof e;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &length);
        }
        if (e == 0)
            return fd;
        std::fprintf(stderr, "web_kit_requests: connect: %s\n", std::strerror(e));
        ::close(fd);
        check(Clock::now() < deadline, "the kit takes no connections");
        ::usleep(100000);
    }
}

// Reads what the kit has sent into reply; false once it closed.
bool readSome(int fd, std::string& reply)
{
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    reply.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
}

// Sends the input while reading what comes back: a kit answering
// pipelined requests would otherwise fill the socket both ways and each
// side wait for the other. Stops early when the kit closed (a refused head).
void sendAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline, std::string& reply)
{
    std::size_t sent = 0;
    while (sent < size) {
        const short ready = waitFor(fd, POLLOUT | POLLIN, deadline, "the kit read nothing of the request in time");
        if ((ready & (POLLIN | POLLHUP | POLLERR)) && !readSome(fd, reply))
            return;
        if (!(ready & POLLOUT))
            continue;
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto deadline = Clock::now() + INPUT_LIMIT;
    const int fd = connectTo(kit().plainPort(), deadline);
    std::string reply;
    sendAll(fd, data, size, deadline, reply);
    ::shutdown(fd, SHUT_WR);
    do
        waitFor(fd, POLLIN, deadline, "the connection did not end after the client had said all");
    while (readSome(fd, reply));
    ::close(fd);
    check(reply.empty() || reply.rfind("HTTP/1.", 0) == 0, "the reply is no HTTP answer");
    return 0;
}
