#include "zqs/platform/peercred.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zq::platform {

long loopbackPeerUid(int socket)
{
    sockaddr_in self{}, peer{};
    socklen_t length = sizeof self;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&self), &length) != 0 || self.sin_family != AF_INET)
        return -1;
    length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
        return -1;
    // The peer's own entry: its local end is our remote end and the other
    // way round. Addresses are in the table as the raw 32-bit word in hex.
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table)
        return -1;
    long uid = -1;
    char line[512];
    if (std::fgets(line, sizeof line, table)) { // the heading
        while (std::fgets(line, sizeof line, table)) {
            unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
            unsigned long owner = 0;
            int slot = 0;
            if (std::sscanf(line, " %d: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &slot, &localAddress,
                            &localPort, &remoteAddress, &remotePort, &state, &owner) != 7)
                continue;
            if (localAddress == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
                remoteAddress == self.sin_addr.s_addr && remotePort == ntohs(self.sin_port)) {
                uid = static_cast<long>(owner);
                break;
            }
        }
    }
    std::fclose(table);
    return uid;
}

} // namespace zq::platform
