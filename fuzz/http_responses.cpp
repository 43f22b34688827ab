// Raw bytes as a web server's response to an HTTP client channel: a
// loopback server answers the channel's request with them and closes, and
// the channel's READ takes the transfer apart into records of the record
// length (the first byte) and keeps the response headers (FILE$
// "HTTPINFO"). The second byte says whether a record is written first (a
// POST). Nothing may crash; the records put together are the body as it
// was received, none longer than the record length, and the reads end with
// 4270 or an error.
#include "zqs/files/channels.h"
#include "zqs/files/httpchannel.h"
#include "zqs/services/httpclient.h"
#include "zqs/services/httpstate.h"
#include "zqs/shared/errnums.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int REQUEST_WAIT_MS = 2000;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The server: each connection reads the request head (and whatever body
// follows at once) and gets the current response.
struct ResponseServer {
    int port = 0;
    std::mutex lock;
    std::string response;

    ResponseServer()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        check(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0 &&
              ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0);
        port = ntohs(a.sin_port);
        std::thread([this, fd] { serve(fd); }).detach();
    }

    void serve(int listener)
    {
        for (;;) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, REQUEST_WAIT_MS) <= 0)
                    break;
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string out;
            {
                std::lock_guard<std::mutex> guard(lock);
                out = response;
            }
            std::size_t sent = 0;
            while (sent < out.size()) {
                const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }
};

ResponseServer& server()
{
    static ResponseServer* s = new ResponseServer;
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int recordLength = data[0] == 0 ? 1 : data[0];
    const bool post = (data[1] & 1) != 0;
    {
        std::lock_guard<std::mutex> guard(server().lock);
        server().response.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    }
    zq::fcb block{};
    std::snprintf(block.fullName, sizeof block.fullName, "http://127.0.0.1:%d/resource", server().port);
    block.httpMode = zq::HTTP_MODE_CLIENT;
    zq::ufcb channel{};
    channel.uffcb = &block;
    channel.ufreclen = static_cast<std::int16_t>(recordLength);
    channel.ufwait = 5;
    std::vector<std::uint8_t> buffer(zq::LENGTH_WORD + static_cast<std::size_t>(recordLength) + 1);
    channel.ufbuffer = buffer.data();
    channel.ufbuflen = static_cast<std::uint32_t>(buffer.size());
    check(zq::createHttpLogBuffer(block) == 0);
    if (post) {
        std::memcpy(zq::recordData(channel), "name=value", std::min(recordLength, 10));
        zq::setBufferLength(channel, std::min(recordLength, 10));
        check(zq::writeHttpChannel(channel) == 0);
    }
    std::string records;
    int e = 0;
    for (int reads = 0; (e = zq::readHttpChannel(channel)) == 0; ++reads) {
        const std::int32_t n = zq::bufferLength(channel);
        check(n > 0 && n <= recordLength);
        records.append(reinterpret_cast<const char*>(zq::recordData(channel)), static_cast<std::size_t>(n));
        check(reads <= static_cast<int>(size) + 1);
    }
    check(e == zq::ERR_END_OF_FILE || e == zq::ERR_HTTP_LIBRARY || e == zq::ERR_INPUT_TIMEOUT);
    if (e == zq::ERR_END_OF_FILE)
        check(block.httpState && records == block.httpState->in);
    std::string headers;
    check(zq::httpResponseHeaders(channel, headers) == 0);
    zq::closeHttpClientChannel(block);
    return 0;
}
