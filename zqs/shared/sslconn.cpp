/*
 * Builds TLS contexts from certificate, key and trust files and runs TLS sessions that carry whole
 * frames over a socket. A context comes first, then create ties a session to a socket, accept or
 * connect does the handshake, and frames go out through writeAll and come in through readPacket or
 * waitForPacket. A library call that cannot go on leaves the direction it needs in m_wantWrite,
 * and the next wait on the socket uses it before the call is repeated. A complete frame stays in
 * m_packet until takePacket hands it over.
 */
#include "zqs/shared/sslconn.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/serialize.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// Folders /a and /a/ both give /a/zqserver.crt; an empty folder gives the bare name, relative to
// the working directory.
std::string inFolder(const std::string& folder, const char* name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Monotonic, so setting the system's date neither shortens nor stretches a deadline built from it.
std::int64_t nowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t nowMs() { return nowUs() / 1000; }

bool readableNow(int socket)
{
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0; // waits: no (a look)
}

// What both ends refuse: anything older than TLS 1.2, renegotiation,
// compression, session tickets (a ticket sent after the handshake would sit
// in the socket when the connection changes hands).
int restrictContext(SSL_CTX* ctx, std::string& error)
{
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // With SSL_OP_NO_TICKET alone, TLS 1.3 still sends stateful tickets; a count of zero stops
    // those too.
    SSL_CTX_set_num_tickets(ctx, 0);
    // The first list governs TLS 1.2, the second TLS 1.3; setting one leaves the other at the
    // library's defaults.
    if (SSL_CTX_set_cipher_list(ctx, TLS_CIPHER_LIST) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, TLS13_CIPHER_SUITES) != 1) {
        collectSslErrors("setting cipher failed", error);
        return ERR_SSL_SOCKET;
    }
    return 0;
}

bool keyFileIsPrivate(const std::string& path, std::string& error)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        error = "the key file " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    // Any group or other bit refuses the file: 0600 and 0400 pass, while 0640 leaves 0040 after
    // the mask. stat follows symbolic links, so the target's mode counts.
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO))) {
        error = "the key file " + path + " may be read by others (it must have mode 0600)";
        return false;
    }
    return true;
}

} // namespace

std::string tlsServerCertFile(const std::string& folder) { return envOr("ZQ_TLS_CERT", inFolder(folder, "zqserver.crt")); }
std::string tlsServerKeyFile(const std::string& folder) { return envOr("ZQ_TLS_KEY", inFolder(folder, "zqserver.key")); }

std::string tlsTrustFile(const std::string& folder)
{
    if (const char* v = std::getenv("ZQ_TLS_TRUST"); v && *v)
        return v;
    std::string local = inFolder(folder, "zqserver.crt");
    return ::access(local.c_str(), R_OK) == 0 ? local : std::string();
}

void initSslLibrary()
{
    static bool done = false;
    if (!done) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        done = true;
    }
}

int createServerSslContext(const std::string& certFile, const std::string& keyFile, SSL_CTX*& context,
                           std::string& error)
{
    initSslLibrary();
    // An existing context is kept and the files are not read again; to load a renewed certificate,
    // call freeSslContext first, which nulls the pointer.
    if (context)
        return 0;
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        collectSslErrors("SSL_CTX_new failed", error);
        return ERR_SSL_SOCKET;
    }
    if (restrictContext(ctx, error) != 0) {
        SSL_CTX_free(ctx);
        return ERR_SSL_SOCKET;
    }
    // The PEM file must hold the server's own certificate first, then its issuers. It is loaded
    // before the key because SSL_CTX_check_private_key compares the two.
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        collectSslErrors(("setting certificate error (" + certFile + ")").c_str(), error);
        SSL_CTX_free(ctx);
        return ERR_SSL_SOCKET;
    }
    if (!keyFileIsPrivate(keyFile, error)) {
        SSL_CTX_free(ctx);
        return ERR_SSL_SOCKET;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        collectSslErrors(("setting key error (" + keyFile + ")").c_str(), error);
        SSL_CTX_free(ctx);
        return ERR_SSL_SOCKET;
    }
    context = ctx;
    return 0;
}

int createClientSslContext(const std::string& trustFile, SSL_CTX*& context, std::string& error)
{
    initSslLibrary();
    if (context)
        return 0;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        collectSslErrors("SSL_CTX_new failed", error);
        return ERR_SSL_SOCKET;
    }
    if (restrictContext(ctx, error) != 0) {
        SSL_CTX_free(ctx);
        return ERR_SSL_SOCKET;
    }
    // Without a callback, a chain that does not verify ends the handshake. Only the chain is
    // checked here; the name is compared only after expectHostName.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    int ok = trustFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                               : SSL_CTX_load_verify_locations(ctx, trustFile.c_str(), nullptr);
    if (ok != 1) {
        collectSslErrors(("adding cert error (" + (trustFile.empty() ? std::string("system") : trustFile) + ")").c_str(),
                         error);
        SSL_CTX_free(ctx);
        return ERR_SSL_SOCKET;
    }
    context = ctx;
    return 0;
}

void freeSslContext(SSL_CTX*& context)
{
    if (context)
        SSL_CTX_free(context);
    context = nullptr;
}

int collectSslErrors(const char* prefix, std::string& out)
{
    out = prefix ? prefix : "";
    out += ' ';
    unsigned long e;
    bool any = false;
    char text[256];
    // Reading removes each entry from the thread's queue, so a second call for the same failure
    // finds nothing.
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, text, sizeof text);
        out += text;
        out += "; ";
        any = true;
    }
    if (!any) {
        out += "SSL error queue is empty";
        return -1;
    }
    return 0;
}

const char* sslErrorName(int code)
{
    static const char* const names[] = {"SSL_ERROR_NONE",         "SSL_ERROR_SSL",          "SSL_ERROR_WANT_READ",
                                        "SSL_ERROR_WANT_WRITE",   "SSL_ERROR_WANT_X509_LOOKUP", "SSL_ERROR_SYSCALL",
                                        "SSL_ERROR_ZERO_RETURN",  "SSL_ERROR_WANT_CONNECT", "SSL_ERROR_WANT_ACCEPT"};
    return code >= 0 && code <= 8 ? names[code] : "unknown";
}

// ---- SslConnection -----------------------------------------------------------------------

std::unique_ptr<SslConnection> SslConnection::create(SSL_CTX* context, int socket, std::string& error)
{
    ERR_clear_error();
    std::unique_ptr<SslConnection> c(new SslConnection());
    c->m_socket = socket;
    c->m_ssl = context ? SSL_new(context) : nullptr;
    if (!c->m_ssl) {
        collectSslErrors("Failed creating SSL object", error);
        return nullptr;
    }
    // BIO_NOCLOSE keeps SSL_free from closing the socket. m_closeSocket decides that, and it is
    // still false when create fails, so the caller keeps its socket.
    BIO* bio = BIO_new_socket(socket, BIO_NOCLOSE);
    if (!bio) {
        collectSslErrors("Failed creating SSL BIO", error);
        return nullptr;
    }
    // The session takes over the single reference to the BIO for both directions; it must not be
    // freed separately.
    SSL_set_bio(c->m_ssl, bio, bio);
    return c;
}

// The session goes first, as its BIO still refers to the socket. No TLS close is sent here; for an
// orderly end call shutdown or closeBothWays before.
SslConnection::~SslConnection()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_closeSocket && m_socket >= 0)
        closeSocket(m_socket);
}

// Call it before connect: SSL_set1_host makes verification compare the certificate with the name,
// and the other call sends the name in the client's hello so the server can pick a certificate.
bool SslConnection::expectHostName(const char* host)
{
    return host && SSL_set1_host(m_ssl, host) == 1 && SSL_set_tlsext_host_name(m_ssl, host) == 1;
}

const char* SslConnection::protocolName() const { return m_ssl ? SSL_get_version(m_ssl) : ""; }

int SslConnection::fail(std::string text)
{
    m_error = std::move(text);
    return ERR_SSL_SOCKET;
}

// Must directly follow the call it judges: SSL_get_error looks at the thread's error queue as well
// as r, and errno is read below. Therefore the callers clear both before each SSL call, or an old
// error would be taken for a new one.
int SslConnection::checkSslResult(int r, const char* call)
{
    int e = SSL_get_error(m_ssl, r);
    if (e == SSL_ERROR_WANT_READ) {
        m_wantWrite = false;
        return 0;
    }
    if (e == SSL_ERROR_WANT_WRITE) {
        m_wantWrite = true;
        return 0;
    }
    char head[300];
    // With an empty queue the failure came from the socket. If r is 0, or errno still has the 0
    // set before the call, the peer's bytes ended without a TLS close.
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        if (r != 0 && errno != 0)
            std::snprintf(head, sizeof head, "%s the underlying BIO reported an I/O error %i", call, errno);
        else
            std::snprintf(head, sizeof head, "%s an EOF was observed that violates the protocol", call);
        return fail(head);
    }
    // An orderly close by the peer during SSL_read also ends here as a failure, with code 6,
    // SSL_ERROR_ZERO_RETURN; closeBothWays expects it and tests for it before calling.
    std::snprintf(head, sizeof head, "%s returned %i, SSL_get_error %i %s\n", call, r, e, sslErrorName(e));
    std::string text;
    collectSslErrors(head, text);
    long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
        text += " certificate verification: ";
        text += X509_verify_cert_error_string(verify);
    }
    return fail(text);
}

int SslConnection::setSocketWaitError()
{
    char text[300];
    int e = socketError();
    std::snprintf(text, sizeof text, "waiting for SSL socket failed %i - means %s", e,
                  e == SOCKET_ERROR_TIMEOUT ? "the wait timed out" : std::strerror(e));
    return fail(text);
}

// The interpreter waits here on its terminal (a reply, room to write, a
// handshake): parked, as what it holds is whole at every call of the link.
int SslConnection::waitReady(int timeoutMs)
{
    ParkedWait waiting;
    // A TLS write may need the socket readable and a read may need it writable, so the last result
    // sets the direction, not the kind of call.
    if (processSelect(m_socket, m_wantWrite, timeoutMs) != 0)
        return setSocketWaitError();
    return 0;
}

int SslConnection::acceptStep(bool& done)
{
    ERR_clear_error();
    errno = 0;
    int r = SSL_accept(m_ssl);
    done = r == 1;
    return done ? 0 : checkSslResult(r, "SSL_accept");
}

int SslConnection::connectStep(bool& done)
{
    ERR_clear_error();
    errno = 0;
    int r = SSL_connect(m_ssl);
    done = r == 1;
    return done ? 0 : checkSslResult(r, "SSL_connect");
}

int SslConnection::shutdownStep(bool& done)
{
    ERR_clear_error();
    errno = 0;
    int r = SSL_shutdown(m_ssl);
    if (r == 0) {
        // Our close was sent. The peer's may already sit in what the library
        // read ahead, where no wait on the socket would see it: the second
        // call takes it from there, or asks for the socket.
        ERR_clear_error();
        errno = 0;
        r = SSL_shutdown(m_ssl);
    }
    done = r == 1;
    if (r == 1)
        return 0;
    if (r == 0) {
        // The peer's close is still to come.
        m_wantWrite = false;
        return 0;
    }
    if (r < 0)
        return checkSslResult(r, "SSL_shutdown");
    return fail("unknown SSL_shutdown return");
}

template <class Step>
int SslConnection::loopSteps(Step step, int limitMs)
{
    // One deadline covers all steps: with a limit of 30000 and 12000 ms used, the next wait gets
    // at most 18000. The step runs before the time check, so even a limit of 0 makes one attempt.
    const std::int64_t end = nowMs() + limitMs;
    for (;;) {
        bool done = false;
        if (int r = (this->*step)(done))
            return r;
        if (done)
            return 0;
        std::int64_t left = end - nowMs();
        if (left <= 0)
            return fail("the TLS handshake with the peer did not finish in time");
        if (int r = waitReady(int(left)))
            return r;
    }
}

int SslConnection::accept(int limitMs) { return loopSteps(&SslConnection::acceptStep, limitMs); }
int SslConnection::connect(int limitMs) { return loopSteps(&SslConnection::connectStep, limitMs); }

int SslConnection::shutdown(int limitMs)
{
    // Comes before our close goes out, because the peer may answer it and at once start something
    // new on the socket, which the library must not read.
    readAhead(false);
    if (int r = loopSteps(&SslConnection::shutdownStep, limitMs))
        return r;
    // Bytes read ahead past the peer's close belong to what follows on the
    // socket and would be lost with this session.
    if (SSL_has_pending(m_ssl))
        return fail("the peer sent more after its TLS close than this session may read");
    return 0;
}

void SslConnection::readAhead(bool on) { SSL_set_read_ahead(m_ssl, on ? 1 : 0); }

// Unlike shutdown, this copes with data the peer still sends. SSL_shutdown runs only until our
// close is out; SSL_read takes the rest, because SSL_shutdown fails when application data arrives
// before the peer's close. Both loops share one deadline.
int SslConnection::closeBothWays(int limitMs)
{
    readAhead(false);
    const std::int64_t end = nowMs() + limitMs;
    const auto waitFor = [&](int sslError) {
        const std::int64_t left = end - nowMs();
        if (left <= 0)
            return fail("the peer's TLS close did not come in time");
        // Retry results do not pass through checkSslResult here, so the direction is set by hand
        // for waitReady.
        m_wantWrite = sslError == SSL_ERROR_WANT_WRITE;
        return waitReady(int(left));
    };
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int r = SSL_shutdown(m_ssl);
        if (r == 1)
            return 0;
        if (r == 0)
            break;
        const int e = SSL_get_error(m_ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return checkSslResult(r, "SSL_shutdown");
        if (int w = waitFor(e))
            return w;
    }
    // Ours is out; a frame the peer sent meanwhile is no reason to fail.
    m_packet.reset();
    char sink[4096];
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int n = SSL_read(m_ssl, sink, sizeof sink);
        if (n > 0)
            continue;
        const int e = SSL_get_error(m_ssl, n);
        if (e == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            return checkSslResult(n, "SSL_read");
        if (int w = waitFor(e))
            return w;
    }
}

int SslConnection::writeAll(const void* bytes, std::uint32_t length)
{
    if (length == 0)
        return 0;
    for (;;) {
        ERR_clear_error();
        errno = 0;
        // After a retry result the library demands the same buffer and length again, which this
        // loop gives. Partial writes are not enabled, so success means the whole length.
        int r = SSL_write(m_ssl, bytes, int(length));
        if (r > 0) {
            if (std::uint32_t(r) != length)
                return fail("Written does not equal write length in violation of SSL_write specifications.");
            return 0;
        }
        if (int e = checkSslResult(r, "SSL_write"))
            return e;
        if (int e = waitReady(m_waitMs))
            return e;
    }
}

// Before the first byte, lack of data returns 0 with complete clear; after it, or with started
// passed as true, the call waits, since giving up would lose bytes already taken. With length 4
// and 3 bytes received, started turns true and the next want-read waits for the fourth.
int SslConnection::readExact(std::uint8_t* buffer, std::uint32_t length, bool started, bool& complete)
{
    complete = false;
    std::uint32_t have = 0;
    while (have < length) {
        ERR_clear_error();
        errno = 0;
        int r = SSL_read(m_ssl, buffer + have, int(length - have));
        if (r > 0) {
            have += std::uint32_t(r);
            started = true;
            continue;
        }
        if (int e = checkSslResult(r, "SSL_read"))
            return e;
        if (!started && !m_wantWrite)
            return 0; // nothing there yet
        if (int e = waitReady(m_waitMs))
            return e;
    }
    complete = true;
    return 0;
}

int SslConnection::readPacket(bool& got)
{
    got = false;
    // A held frame is offered again until takePacket removes it; nothing is read meanwhile.
    if (m_packet) {
        got = true;
        return 0;
    }
    std::uint8_t head[4];
    bool complete = false;
    if (int e = readExact(head, 4, false, complete))
        return e;
    if (!complete)
        return 0;
    // The total counts these four bytes too: 20 leaves 16 to read. Both checks must precede the
    // allocation and the subtraction of 4, which needs a total of at least 4.
    std::uint32_t total = readBigEndian32(head);
    if (m_frameLimit != 0 && total > m_frameLimit) {
        char text[120];
        std::snprintf(text, sizeof text, "the peer announced a frame of %u bytes, more than the %u allowed", total,
                      m_frameLimit);
        return fail(text);
    }
    if (!frameLengthAcceptable(total)) {
        char text[120];
        std::snprintf(text, sizeof text, "the peer sent a frame of unacceptable length %u", total);
        return fail(text);
    }
    std::unique_ptr<SocketPacket> p(SocketPacket::allocateFrame(total));
    if (!p)
        return fail("no memory for a frame from the peer");
    // Passed as started because the header is already consumed: returning without the body would
    // make the next read begin inside a frame.
    if (int e = readExact(p->frame() + 4, total - 4, true, complete))
        return e;
    m_packet = std::move(p);
    got = true;
    return 0;
}

// One look at the socket, when the policy allows it: true when data came
// within LOOK_LIMIT_US.
bool SslConnection::lookedForData()
{
    if (!m_lookFirst || m_wantWrite || !m_look.shouldLook())
        return false;
    // Data there at once would have ended a sleep at once too: only data
    // that comes while we look tells whether looking pays.
    if (readableNow(m_socket))
        return true;
    const std::int64_t end = nowUs() + LOOK_LIMIT_US;
    bool found = false;
    // Polls without sleeping, spending processor time to spare a sleep and wake-up.
    do
        found = readableNow(m_socket);
    while (!found && nowUs() < end);
    m_look.looked(found);
    return found;
}

// Running out of time gives 0 with got clear. timeoutMs limits only the wait for a frame to begin:
// once its first byte is read, readExact allows m_waitMs for each wait, so the call may last
// longer.
int SslConnection::waitForPacket(int timeoutMs, bool& got)
{
    got = false;
    if (m_packet) {
        got = true;
        return 0;
    }
    // SSL_pending counts decrypted bytes only; SSL_has_pending below also sees records read ahead
    // but not yet processed.
    if (SSL_pending(m_ssl) > 0) {
        if (int e = readPacket(got))
            return e;
        if (got)
            return 0;
    }
    const std::int64_t end = nowMs() + std::max(timeoutMs, 0);
    // With nothing held by the library a read would only find the socket
    // empty: a wait goes to the socket first (one call less a round trip).
    bool readFirst = timeoutMs <= 0 || m_wantWrite || SSL_has_pending(m_ssl);
    bool mayLook = timeoutMs > 0;
    for (;;) {
        // Data may sit in the library though the socket is quiet.
        if (readFirst) {
            if (int e = readPacket(got))
                return e;
            if (got)
                return 0;
        }
        readFirst = true;
        if (mayLook) {
            mayLook = false;
            if (lookedForData())
                continue;
        }
        std::int64_t left = end - nowMs();
        // With a timeoutMs of 0 the first turn reads once and leaves here, without sleeping.
        if (left <= 0)
            return 0;
        int waited;
        {
            ParkedWait waiting; // as waitReady
            waited = processSelect(m_socket, m_wantWrite, int(left));
        }
        if (waited != 0) {
            // No frame in time is a normal result here, whereas waitReady reports it as an error.
            if (socketError() == SOCKET_ERROR_TIMEOUT || isWouldBlock(socketError()))
                return 0;
            return setSocketWaitError();
        }
    }
}

} // namespace zq
