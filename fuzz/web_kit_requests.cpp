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

constexpr int REPLY_LIMIT_MS = 20000;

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

// A connection to the kit; a busy machine may run short of ports for a
// moment, so a failed connect is tried again a few times.
int connectTo(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    for (int tries = 0; tries < 50; ++tries) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(fd >= 0, "no socket");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        std::fprintf(stderr, "web_kit_requests: connect: %s\n", std::strerror(errno));
        ::close(fd);
        ::usleep(100000);
    }
    check(false, "the kit takes no connections");
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = connectTo(kit().plainPort());
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the kit closed already (a refused head)
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[8192];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(REPLY_LIMIT_MS);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        check(left > 0, "the connection did not end after the client had said all");
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    check(reply.empty() || reply.rfind("HTTP/1.", 0) == 0, "the reply is no HTTP answer");
    return 0;
}
