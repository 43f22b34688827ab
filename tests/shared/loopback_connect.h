// A TCP connection to a loopback port from a chosen loopback source
// address (127.x.y.z), so that a test can play many clients from many
// addresses.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zq::testing {

enum class Connect { BLOCKING, NON_BLOCKING };

// The socket connected to 127.0.0.1:port from the source address; -1 when
// it cannot be made. A non-blocking connection may still be on its way
// (writable once it is made).
inline int connectFrom(const std::string& source, int port, Connect mode = Connect::BLOCKING)
{
    const int flags = SOCK_CLOEXEC | (mode == Connect::NON_BLOCKING ? SOCK_NONBLOCK : 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool made = ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
                      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ||
                       (mode == Connect::NON_BLOCKING && errno == EINPROGRESS));
    if (!made) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace zq::testing
