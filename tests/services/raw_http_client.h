// A raw HTTP client for the web server's attack tests: it sends exactly the
// bytes it is given (heads curl would never send), over plain TCP or TLS,
// from a chosen loopback source address, and can stall, drip or go away.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <string>

namespace zqtest {

class RawHttpClient {
public:
    // Connects to 127.0.0.1:port from the source address (a 127.x.y.z);
    // with tls a TLS session is set up first (the server's certificate is
    // not checked: the tests know whom they talk to).
    RawHttpClient(int port, bool tls = false, const std::string& source = "127.0.0.1");
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool connected() const { return m_fd >= 0 && (!m_tls || m_ssl); }
    bool send(const std::string& bytes);
    // What arrives until the server closes, the time runs out, or (when
    // until is given) that text has come.
    std::string receive(std::chrono::milliseconds limit, const std::string& until = "");
    // Reads as a slow client does, at most `piece` bytes each `every`,
    // until `total` bytes came, the server closed, or the time ran out.
    std::string receivePaced(std::size_t piece, std::chrono::milliseconds every, std::size_t total,
                             std::chrono::milliseconds limit);
    // Whether the server closed (or reset) the connection within the time.
    bool closedWithin(std::chrono::milliseconds limit);
    // The same, reading nothing: a close is seen once all sent before it
    // was read, a reset at once.
    bool endedUnreadWithin(std::chrono::milliseconds limit);
    // Goes away at once (a reset, no goodbye).
    void drop();

private:
    int m_fd = -1;
    bool m_tls = false;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

// The statuses of the answers in what a client received ("HTTP/1.1 nnn"),
// in order.
std::string statusLines(const std::string& reply);

} // namespace zqtest
