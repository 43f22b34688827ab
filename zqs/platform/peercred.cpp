/*
 * Names the owner of a peer on this machine by taking both IPv4 ends of a connected socket and
 * looking for the peer's own row in the kernel's TCP tables, where local and remote are swapped.
 * The IPv4 table is searched first, the IPv6 one only when that gives no owner. The same two ends,
 * with the interface list, also decide whether a peer is on another machine.
 */
#include "zqs/platform/peercred.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zq::platform {

namespace {

struct Endpoints {
    sockaddr_in self{};
    sockaddr_in peer{};
};

// Both ends must be AF_INET: an IPv6 socket on our side fails here, and the callers then answer -1
// or false.
bool endpointsOf(int socket, Endpoints& e)
{
    socklen_t length = sizeof e.self;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&e.self), &length) != 0 || e.self.sin_family != AF_INET)
        return false;
    length = sizeof e.peer;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&e.peer), &length) == 0 && e.peer.sin_family == AF_INET;
}

// The owner of the table entry whose local end is the peer and whose remote
// end is us. Addresses are in /proc/net/tcp as the raw 32-bit word in hex;
// in /proc/net/tcp6 an IPv4 peer on a dual-stack socket shows as the
// mapped form ::ffff:a.b.c.d, four raw words.
long ownerInTable(const char* path, bool six, const Endpoints& e)
{
    std::FILE* table = std::fopen(path, "re");
    if (!table)
        return -1;
    // The third raw word of a mapped address: 0000ffff in network order, which a little-endian
    // machine prints as FFFF0000.
    const unsigned mappedMark = htonl(0xffffu);
    long uid = -1;
    char line[512];
    if (std::fgets(line, sizeof line, table)) { // the heading
        while (std::fgets(line, sizeof line, table)) {
            unsigned local[4] = {}, remote[4] = {};
            unsigned localPort = 0, remotePort = 0, state = 0;
            unsigned long owner = 0;
            int slot = 0;
            bool read = false;
            if (six)
                read = std::sscanf(line, " %d: %8X%8X%8X%8X:%4X %8X%8X%8X%8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &slot,
                                   &local[0], &local[1], &local[2], &local[3], &localPort, &remote[0], &remote[1],
                                   &remote[2], &remote[3], &remotePort, &state, &owner) == 13 &&
                       local[0] == 0 && local[1] == 0 && local[2] == mappedMark && remote[0] == 0 &&
                       remote[1] == 0 && remote[2] == mappedMark;
            else
                read = std::sscanf(line, " %d: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &slot, &local[3],
                                   &localPort, &remote[3], &remotePort, &state, &owner) == 7;
            if (read && local[3] == e.peer.sin_addr.s_addr && localPort == ntohs(e.peer.sin_port) &&
                remote[3] == e.self.sin_addr.s_addr && remotePort == ntohs(e.self.sin_port)) {
                uid = static_cast<long>(owner);
                break;
            }
        }
    }
    std::fclose(table);
    return uid;
}

} // namespace

long loopbackPeerUid(int socket)
{
    Endpoints e;
    if (!endpointsOf(socket, e))
        return -1;
    const long uid = ownerInTable("/proc/net/tcp", false, e);
    return uid >= 0 ? uid : ownerInTable("/proc/net/tcp6", true, e);
}

bool isLocalAddress(std::uint32_t address)
{
    if ((ntohl(address) >> 24) == IN_LOOPBACKNET)
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool local = false;
    // An interface entry may carry no address, hence the null test before the family is read.
    for (const ifaddrs* i = list; i && !local; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET)
            local = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
    ::freeifaddrs(list);
    return local;
}

bool peerIsRemote(int socket)
{
    Endpoints e;
    // A connection whose ends share an address never left the machine.
    return endpointsOf(socket, e) && e.peer.sin_addr.s_addr != e.self.sin_addr.s_addr &&
           !isLocalAddress(e.peer.sin_addr.s_addr);
}

} // namespace zq::platform
