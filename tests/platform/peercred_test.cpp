// The owner of a loopback connection's other end, from the kernel's socket
// table: a listener on a plain IPv4 socket and one on a dual-stack IPv6
// socket (where an IPv4 peer shows in the IPv6 table), and which addresses
// count as this machine's.
#include "zqs/platform/peercred.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using zq::platform::isLocalAddress;
using zq::platform::loopbackPeerUid;
using zq::platform::peerIsRemote;

// A listener of the family on a free port (IPv6: every address, IPv4 too).
int listenOn(int family, int& port)
{
    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET6) {
        int off = 0;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin6_port);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ::listen(s, 1);
    return s;
}

TEST(PeerOwner, ALoopbackListenerOfEitherKindIsFoundWithItsOwner)
{
    for (const int family : {AF_INET, AF_INET6}) {
        int port = 0;
        const int listener = listenOn(family, port);
        ASSERT_GT(port, 0) << family;
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << family;
        // Before and after the listener takes the connection.
        EXPECT_EQ(loopbackPeerUid(client), static_cast<long>(::geteuid())) << family;
        const int accepted = ::accept(listener, nullptr, nullptr);
        EXPECT_EQ(loopbackPeerUid(client), static_cast<long>(::geteuid())) << family;
        EXPECT_FALSE(peerIsRemote(client)) << family;
        ::close(accepted);
        ::close(client);
        ::close(listener);
    }
    // A socket with no peer has no owner to name, and is not taken for a
    // remote one either.
    const int lone = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(loopbackPeerUid(lone), -1);
    EXPECT_FALSE(peerIsRemote(lone));
    ::close(lone);
}

TEST(PeerOwner, AddressesOfThisMachine)
{
    EXPECT_TRUE(isLocalAddress(htonl(INADDR_LOOPBACK)));
    EXPECT_TRUE(isLocalAddress(::inet_addr("127.0.1.1")));
    // A documentation address is never one of ours.
    EXPECT_FALSE(isLocalAddress(::inet_addr("203.0.113.7")));
}

} // namespace
