// Test helpers for TLS links: an installation's certificate and key made
// with the openssl tool, a connected pair of non-blocking sockets, a free
// loopback port and whether a port accepts connections.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::testing {

struct CertificatePair {
    std::string cert;
    std::string key;
};

// A self-signed EC certificate for common name cn in dir (key mode 0600).
inline CertificatePair makeCertificate(const std::filesystem::path& dir, const std::string& name,
                                       const std::string& cn = "localhost")
{
    std::filesystem::create_directories(dir);
    CertificatePair p{(dir / (name + ".crt")).string(), (dir / (name + ".key")).string()};
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                                p.key + "' -out '" + p.cert + "' -days 2 -subj /CN=" + cn + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    ::chmod(p.key.c_str(), 0600);
    return p;
}

// Two connected non-blocking TCP sockets over loopback; false when none
// could be made.
inline bool socketPair(int& a, int& b)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = a >= 0 && ::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    b = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (!ok || b < 0)
        return false;
    for (int fd : {a, b})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// A loopback port no socket holds at the moment of asking.
inline int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    return bound ? ntohs(a.sin_port) : 0;
}

// Whether something accepts connections on the loopback port.
inline bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace zq::testing
