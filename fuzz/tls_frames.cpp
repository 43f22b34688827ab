// The batched packet reader: whatever a peer writes into a TLS link (one
// batch of frames, cut frames, lengths no frame may have) is read back as
// whole frames or fails the link; each frame's payload then goes through the
// remote-call parser. The link is made once, with a key made here, and made
// again after a failure.
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/sslconn.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using zq::SslConnection;

// Both ends of one TLS link over a socket pair. The contexts and descriptors are raw and the
// struct has no destructor, so freePair must release them; only the two connections own
// themselves.
struct Pair {
    SSL_CTX* serverContext = nullptr;
    SSL_CTX* clientContext = nullptr;
    int fds[2] = {-1, -1};
    std::unique_ptr<SslConnection> server, client;
};

// Makes a self-signed P-256 certificate: subject and issuer are the same name, and the key signs
// its own certificate. It is valid from 60 seconds ago, which tolerates a small clock difference,
// until 86400 seconds (one day) ahead. Returns false when either file cannot be opened or written.
bool writeKeyAndCertificate(const std::string& keyPath, const std::string& certPath)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    // Mode 0600 from the moment of creation keeps the private key from being readable by other
    // users.
    int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FILE* k = ::fdopen(fd, "w");
    FILE* c = std::fopen(certPath.c_str(), "w");
    bool ok = k && c && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) &&
              PEM_write_X509(c, cert);
    if (k)
        std::fclose(k);
    if (c)
        std::fclose(c);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

Pair* makePair()
{
    // Kept across calls, so the key and certificate are generated once and every later pair loads
    // the same files.
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/zq-fuzz-tls.XXXXXX";
        dir = ::mkdtemp(pattern);
        if (!writeKeyAndCertificate(dir + "/zqserver.key", dir + "/zqserver.crt"))
            std::abort();
    }
    auto* p = new Pair;
    std::string error;
    if (zq::createServerSslContext(dir + "/zqserver.crt", dir + "/zqserver.key", p->serverContext, error) != 0 ||
        zq::createClientSslContext(dir + "/zqserver.crt", p->clientContext, error) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, p->fds) != 0)
        std::abort();
    for (int fd : p->fds)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    p->server = SslConnection::create(p->serverContext, p->fds[0], error);
    p->client = SslConnection::create(p->clientContext, p->fds[1], error);
    int accepted = -1;
    // The handshake needs both ends to answer each other, so the server accepts on its own thread
    // while this one connects. The join comes before accepted is read, so the two threads never
    // touch it at once.
    std::thread t([&] { accepted = p->server->accept(5000); });
    int connected = p->client->connect(5000);
    t.join();
    if (accepted != 0 || connected != 0)
        std::abort();
    p->server->setWaitTimeout(50);
    return p;
}

// The connections go first because they were created on these descriptors and contexts. The
// pointer dangles afterwards, so callers replace it at once.
void freePair(Pair* p)
{
    p->server.reset();
    p->client.reset();
    ::close(p->fds[0]);
    ::close(p->fds[1]);
    zq::freeSslContext(p->serverContext);
    zq::freeSslContext(p->clientContext);
    delete p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The link outlives an input and is replaced only after a failed write or read.
    static Pair* pair = makePair();
    // Small inputs fit the socket buffers: one write, then read everything.
    if (size > 60000)
        return 0;
    if (size && pair->client->writeAll(data, std::uint32_t(size)) != 0) {
        freePair(pair);
        pair = makePair();
        return 0;
    }
    for (;;) {
        bool got = false;
        if (pair->server->waitForPacket(0, got) != 0) {
            freePair(pair);
            pair = makePair();
            return 0;
        }
        if (!got)
            break;
        // The packet is taken only once got is true, and is freed at the end of each round.
        std::unique_ptr<zq::SocketPacket> packet(pair->server->takePacket());
        // A bad length must already have failed the wait above, so one arriving here is an error
        // of the reader.
        if (!zq::frameLengthAcceptable(packet->getLength()))
            __builtin_trap();
        zq::RemoteArgs args;
        // The result is ignored: refusing a payload is a valid outcome.
        zq::parseRemotePacket(*packet, args);
    }
    return 0;
}
