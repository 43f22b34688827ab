// TLS under the terminal link, the listener handshake and the login.
//
// Both ends use OpenSSL over non-blocking sockets: TLS 1.2 or newer with
// ECDHE and AES-GCM only. No key or certificate is built in: the serving end
// loads the installation's pair from files (tlsServerCertFile/KeyFile), the
// connecting end trusts the installation's certificate or the system's
// certificate authorities and refuses any other peer.
//
// SslConnection wraps one TLS session on one socket and turns the
// non-blocking calls into whole frames (SocketPacket). Every failure returns
// ERR_SSL_SOCKET (635) and keeps its text in the connection; nothing a peer
// sends reaches an assertion, and every length it sends is bounded by
// frameLengthAcceptable.
#pragma once

#include "zqs/shared/lookpolicy.h"
#include "zqs/shared/sock.h"

#include <memory>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace zq {

// Seconds every socket wait inside a read or write may last.
constexpr int SSL_SOCKET_WAIT_MS = 15000;
// Handshakes and shutdowns never wait longer than this.
constexpr int SSL_HANDSHAKE_LIMIT_MS = 30000;

constexpr const char* TLS_CIPHER_LIST =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256";
constexpr const char* TLS13_CIPHER_SUITES = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256";

// The installation's files: ZQ_TLS_CERT / ZQ_TLS_KEY when set, else
// "zqserver.crt" / "zqserver.key" in folder.
std::string tlsServerCertFile(const std::string& folder);
std::string tlsServerKeyFile(const std::string& folder);
// What a terminal trusts: ZQ_TLS_TRUST when set, else "zqserver.crt" in
// folder when it exists, else "" (the system's authorities).
std::string tlsTrustFile(const std::string& folder);

// Loads the library's error strings once.
void initSslLibrary();

// A serving context with the certificate and key of the files. 0, or 635
// with the reason in error. The key file must not be readable by others.
int createServerSslContext(const std::string& certFile, const std::string& keyFile, SSL_CTX*& context,
                           std::string& error);
// A connecting context that verifies its peer: against trustFile alone when
// given, else against the system's authorities.
int createClientSslContext(const std::string& trustFile, SSL_CTX*& context, std::string& error);
void freeSslContext(SSL_CTX*& context);

// "prefix " and the library's queued error texts, or "SSL error queue is
// empty" (-1 then).
int collectSslErrors(const char* prefix, std::string& out);
const char* sslErrorName(int code);

class SslConnection {
public:
    // A connection on socket (not closed on release unless asked). Null with
    // error when the library refuses.
    static std::unique_ptr<SslConnection> create(SSL_CTX* context, int socket, std::string& error);
    ~SslConnection();
    SslConnection(const SslConnection&) = delete;
    SslConnection& operator=(const SslConnection&) = delete;

    // The name a peer certificate from an authority must carry.
    bool expectHostName(const char* host);

    // One handshake or shutdown step: 0 with done set when finished, 0 with
    // done clear to call again after waitReady, 635 on failure.
    int acceptStep(bool& done);
    int connectStep(bool& done);
    int shutdownStep(bool& done);
    // The same steps until finished, within limitMs.
    int accept(int limitMs = SSL_HANDSHAKE_LIMIT_MS);
    int connect(int limitMs = SSL_HANDSHAKE_LIMIT_MS);
    int shutdown(int limitMs = SSL_HANDSHAKE_LIMIT_MS);
    // The end of a session both ways within limitMs: our close goes out,
    // then whatever the peer still sends is read and dropped until its
    // close arrives. 0 when it did; 635 (with the text) when the peer ended
    // without it, failed or took longer.
    int closeBothWays(int limitMs);

    // 0 when the socket is ready in the direction the last call wanted; 635
    // (with the text) on failure or when timeoutMs passed.
    int waitReady(int timeoutMs);

    int writeAll(const void* bytes, std::uint32_t length);
    int sendPacket(const SocketPacket& packet) { return writeAll(packet.frame(), packet.getLength()); }
    // Completes one frame into the held packet: got when complete; got clear
    // when no data is there. A frame once started is waited for.
    int readPacket(bool& got);
    // Waits up to timeoutMs (0: poll) for a complete frame.
    int waitForPacket(int timeoutMs, bool& got);
    bool hasPacket() const { return m_packet != nullptr; }
    // The held packet (caller owns it); null when none.
    SocketPacket* takePacket() { return m_packet.release(); }

    // Classifies the result r of the call named: 0 for want-read/want-write
    // (retry), else 635 with the text kept.
    int checkSslResult(int r, const char* call);

    int socket() const { return m_socket; }
    void setCloseSocket(bool close) { m_closeSocket = close; }
    void setWaitTimeout(int ms) { m_waitMs = ms; }
    // Reads take whatever the socket holds, several records at once (one
    // call less a frame). Only for a session that ends with shutdown or
    // closeBothWays: they stop it before our close goes out, so that bytes
    // the peer sends after the session (a new handshake on the same socket)
    // stay in the socket; a shutdown that finds such bytes taken already
    // fails rather than lose them.
    void readAhead(bool on);
    // A wait for a frame looks at the socket for a moment before it sleeps,
    // while such looks find data (LookPolicy): for a link whose peer answers
    // at once.
    void lookBeforeSleeping(bool on) { m_lookFirst = on; }
    // Frames longer than limit (header included) fail as soon as their
    // header is read, before anything is allocated for them; 0: no limit
    // beyond frameLengthAcceptable.
    void setFrameLimit(std::uint32_t limit) { m_frameLimit = limit; }
    const std::string& errorText() const { return m_error; }
    // The negotiated protocol ("TLSv1.3"), for logs and tests.
    const char* protocolName() const;
    SSL* ssl() const { return m_ssl; }

private:
    SslConnection() = default;
    int readExact(std::uint8_t* buffer, std::uint32_t length, bool started, bool& complete);
    int setSocketWaitError();
    bool lookedForData();
    int fail(std::string text);
    template <class Step>
    int loopSteps(Step step, int limitMs);

    SSL* m_ssl = nullptr;
    int m_socket = -1;
    bool m_closeSocket = false;
    bool m_wantWrite = false;
    bool m_lookFirst = false;
    LookPolicy m_look;
    int m_waitMs = SSL_SOCKET_WAIT_MS;
    std::uint32_t m_frameLimit = 0;
    std::unique_ptr<SocketPacket> m_packet;
    std::string m_error;
};

} // namespace zq
