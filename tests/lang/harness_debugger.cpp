/*
 * Plays the debugger's end of a TCP connection on the loopback address, for tests that exchange
 * debug frames. The connection is made either by accept, on a port opened in the constructor, or
 * by connectTo; sending and reading then share that one socket. A frame is a 32-bit big-endian
 * length that counts its own 8-byte header, a 32-bit type and the payload.
 */
#include "harness_debugger.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zqlang {
namespace {

std::uint32_t big32(const std::uint8_t* p)
{
    // The casts come before the shifts because a byte from 0x80 up, promoted to int, would run
    // into the sign bit at 24.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    return a;
}

} // namespace

std::int32_t DebugFrame::number(int index) const
{
    // The header is part of bytes, so number 0 lies at 8 and number 1 at 12. In a 16-byte frame,
    // index 2 would need bytes 16 to 19 and gives -1.
    const std::size_t at = 8 + 4 * std::size_t(index);
    return at + 4 <= bytes.size() ? static_cast<std::int32_t>(big32(bytes.data() + at)) : -1;
}

std::string DebugFrame::text(int skipNumbers) const
{
    const std::size_t at = 8 + 4 * std::size_t(skipNumbers);
    return at <= bytes.size() ? std::string(bytes.begin() + long(at), bytes.end()) : std::string();
}

int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose; getsockname then tells which it took.
    sockaddr_in a = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(s);
    return ntohs(a.sin_port);
}

TestDebugger::TestDebugger()
{
    // Close-on-exec keeps programs started by the test from inheriting the socket and holding the
    // port open.
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 1);
    socklen_t length = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
}

TestDebugger::~TestDebugger()
{
    close();
    if (m_listen >= 0)
        ::close(m_listen);
}

bool TestDebugger::accept(int timeoutMs)
{
    struct pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    m_socket = ::accept(m_listen, nullptr, nullptr);
    return m_socket >= 0;
}

bool TestDebugger::connectTo(int port, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Each try gets a new socket, as one whose connect failed can't be relied on for another.
        // The retries allow for a peer that isn't listening yet.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            m_socket = s;
            return true;
        }
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TestDebugger::sendRaw(const std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(m_socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += std::size_t(n);
    }
}

void TestDebugger::send(int type, const std::string& payload)
{
    std::vector<std::uint8_t> frame;
    // A payload of 4 bytes gives a length of 12.
    putBig32(frame, std::uint32_t(8 + payload.size()));
    putBig32(frame, std::uint32_t(type));
    frame.insert(frame.end(), payload.begin(), payload.end());
    sendRaw(frame);
}

bool TestDebugger::readAll(std::uint8_t* out, std::size_t n, int timeoutMs)
{
    while (n > 0) {
        // The timeout starts again for each piece, so the whole read may take longer than
        // timeoutMs.
        struct pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(m_socket, out, n, 0);
        if (got <= 0)
            return false;
        out += got;
        n -= std::size_t(got);
    }
    return true;
}

DebugFrame TestDebugger::next(int timeoutMs)
{
    DebugFrame f;
    if (m_socket < 0)
        return f;
    std::uint8_t header[8];
    if (!readAll(header, 8, timeoutMs))
        return f;
    const std::uint32_t total = big32(header);
    // A length below 8 would wrap around in total - 8, and the upper bound of 1 MiB keeps a
    // garbled header from causing a huge allocation.
    if (total < 8 || total > (1u << 20))
        return f;
    f.bytes.assign(header, header + 8);
    f.bytes.resize(total);
    if (!readAll(f.bytes.data() + 8, total - 8, timeoutMs))
        return DebugFrame{};
    // Set last, so a frame whose body didn't arrive doesn't carry a type.
    f.type = static_cast<int>(big32(header + 4));
    return f;
}

DebugFrame TestDebugger::nextOfType(int type, int timeoutMs)
{
    for (;;) {
        DebugFrame f = next(timeoutMs);
        if (f.type == type || f.type == -1)
            return f;
        // Frames of other types are kept in order, for tests that look at them later.
        skipped.push_back(std::move(f));
    }
}

bool TestDebugger::closedByPeer(int timeoutMs)
{
    for (;;) {
        struct pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        // Data still under way is read and dropped, since the end of the connection shows only
        // after it.
        std::uint8_t byte;
        const ssize_t got = ::recv(m_socket, &byte, 1, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
}

void TestDebugger::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    // Lets close be called again, as the destructor does, and makes next return at once.
    m_socket = -1;
}

} // namespace zqlang
