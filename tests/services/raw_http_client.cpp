/*
 * Opens a loopback connection, optionally wraps it in TLS, and moves bytes across it without
 * building or parsing HTTP. The constructor throws nothing of its own on failure: a failed connect
 * leaves m_fd negative and a failed handshake leaves m_ssl null, which callers see through
 * connected() or a false send(). A non-null m_ssl switches sending and both receive methods to the
 * TLS session, while the two close checks look at the descriptor itself. drop() may end the
 * connection early, leaving a state the destructor accepts.
 */
#include "raw_http_client.h"

#include "tests/shared/loopback_connect.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace zqtest {

RawHttpClient::RawHttpClient(int port, bool tls, const std::string& source) : m_tls(tls)
{
    m_fd = zq::testing::connectFrom(source, port);
    if (m_fd < 0)
        return;
    if (!tls)
        return;
    m_context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = m_context ? SSL_new(m_context) : nullptr;
    // m_ssl is set only after a finished handshake, so a non-null value means the session can
    // carry data.
    if (ssl && SSL_set_fd(ssl, m_fd) == 1 && SSL_connect(ssl) == 1)
        m_ssl = ssl;
    else if (ssl)
        SSL_free(ssl);
}

RawHttpClient::~RawHttpClient()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_context)
        SSL_CTX_free(m_context);
    // SSL_set_fd does not hand over the descriptor, so freeing the session leaves it open and it
    // needs its own close.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawHttpClient::send(const std::string& bytes)
{
    if (!connected())
        return false;
    if (m_ssl)
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would end the
    // whole test process. A partial write counts as failure.
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string RawHttpClient::receive(std::chrono::milliseconds limit, const std::string& until)
{
    std::string out;
    if (m_fd < 0)
        return out;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    // The search covers all of out, so a marker split between two reads is still found.
    while (until.empty() || out.find(until) == std::string::npos) {
        // Bytes the session has already decrypted no longer show on the socket, so polling for
        // them could wait out the limit in vain.
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            // An interrupted wait goes round again with the time left worked out afresh, so
            // signals do not extend the limit.
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
        }
        const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer)
                            : static_cast<int>(::recv(m_fd, buffer, sizeof buffer, 0));
        if (n <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Discards whatever arrives while waiting for the end, so anything a test wants to keep must be
// received first.
bool RawHttpClient::closedWithin(std::chrono::milliseconds limit)
{
    if (m_fd < 0)
        return true;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close; errors such as a reset count as closed too, while EINTR and
        // EAGAIN just mean another try.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

std::string RawHttpClient::receivePaced(std::size_t piece, std::chrono::milliseconds every, std::size_t total,
                                        std::chrono::milliseconds limit)
{
    std::string out;
    if (m_fd < 0)
        return out;
    const auto end = std::chrono::steady_clock::now() + limit;
    auto due = std::chrono::steady_clock::now();
    std::vector<char> buffer(piece);
    bool over = false;
    while (!over && out.size() < total && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_until(due);
        // Turns follow a fixed schedule: after a late one, sleep_until returns at once until the
        // reader has caught up.
        due += every;
        // One piece: what is there, its first byte waited for until the next turn.
        std::size_t got = 0;
        while (got < piece && out.size() < total) {
            if (!m_ssl || SSL_pending(m_ssl) == 0) {
                pollfd p{m_fd, POLLIN, 0};
                // Only the first byte of a piece is waited for; after it, a zero timeout takes
                // just what is already there.
                const int ready = ::poll(&p, 1, got ? 0 : static_cast<int>(every.count()));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready <= 0)
                    break;
            }
            // Capped by both the piece and the total: with pieces of 8192 and a total of 262144,
            // reading takes at least 32 turns.
            const int want = static_cast<int>(std::min(piece - got, total - out.size()));
            const int n = m_ssl ? SSL_read(m_ssl, buffer.data(), want)
                                : static_cast<int>(::recv(m_fd, buffer.data(), static_cast<std::size_t>(want), 0));
            if (n <= 0) {
                over = true;
                break;
            }
            out.append(buffer.data(), static_cast<std::size_t>(n));
            got += static_cast<std::size_t>(n);
        }
    }
    return out;
}

bool RawHttpClient::endedUnreadWithin(std::chrono::milliseconds limit)
{
    if (m_fd < 0)
        return true;
    // poll reports POLLERR and POLLHUP unasked, so a reset wakes this as well as the peer closing
    // its side.
    pollfd p{m_fd, POLLRDHUP, 0};
    int ready;
    do
        ready = ::poll(&p, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void RawHttpClient::drop()
{
    if (m_fd < 0)
        return;
    // Lingering for zero seconds makes close send a reset and discard unsent data.
    linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    if (m_ssl)
        SSL_free(m_ssl);
    m_ssl = nullptr;
    ::close(m_fd);
    // Keeps the destructor from closing a descriptor number that may since belong to another
    // socket; the context is still freed there.
    m_fd = -1;
}

std::string statusLines(const std::string& reply)
{
    std::string out;
    std::size_t pos = 0;
    while ((pos = reply.find("HTTP/1.1 ", pos)) != std::string::npos) {
        if (!out.empty())
            out += ' ';
        // The marker is 9 characters long, so the status starts at pos + 9; two answers, 200 then
        // 404, give "200 404".
        out += reply.substr(pos + 9, 3);
        pos += 9;
    }
    return out;
}

} // namespace zqtest
