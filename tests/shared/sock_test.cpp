/*
 * Checks packet framing in memory and the socket helpers over real local sockets. A frame starts
 * with two big-endian words, its total length and its type, and the length is validated before any
 * memory is allocated for it. The socket tests send raw bytes from one end of a connected pair and
 * read them at the other, covering failures through a -1 result plus socketError(). The last tests
 * connect to a loopback listener and resolve addresses.
 */
#include "zqs/shared/sock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(SocketPacket, HeaderIsBigEndianLengthAndType)
{
    zq::SocketPacket empty(0, 10094);
    const std::uint8_t expected[] = {0, 0, 0, 8, 0, 0, 0x27, 0x6E};
    EXPECT_EQ(std::memcmp(empty.frame(), expected, 8), 0);
    EXPECT_EQ(empty.getLength(), 8u);
    EXPECT_EQ(empty.payloadLength(), 0u);

    zq::SocketPacket p(0x0102, 9997);
    // The constructor takes the payload length, but the header stores the whole frame: 0x0102 + 8
    // = 0x010A.
    EXPECT_EQ(p.frame()[2], 0x01);
    EXPECT_EQ(p.frame()[3], 0x0A);
    EXPECT_EQ(p.getMessageId(), 9997);
    EXPECT_EQ(p.payloadLength(), 0x0102u);
}

TEST(SocketPacket, FrameLengthsFromOutsideAreChecked)
{
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    // The smallest valid frame is the 8-byte header alone, and the maximum itself is still
    // accepted.
    Case cases[] = {{0, false}, {7, false}, {8, true}, {zq::DEFAULT_MAX_FRAME_LENGTH, true},
                    {zq::DEFAULT_MAX_FRAME_LENGTH + 1, false}, {0xFFFFFFFF, false}};
    for (auto& c : cases) {
        std::unique_ptr<zq::SocketPacket> p(zq::SocketPacket::allocateFrame(c.length));
        EXPECT_EQ(p != nullptr, c.accepted) << c.length;
        if (p) {
            EXPECT_EQ(p->getLength(), c.length);
        }
    }
    // The limit is shared by all packets, so it is put back below; the check in between is
    // non-fatal, which lets the restore run even if it fails.
    zq::setMaxFrameLength(100);
    EXPECT_EQ(zq::SocketPacket::allocateFrame(101), nullptr);
    zq::setMaxFrameLength(zq::DEFAULT_MAX_FRAME_LENGTH);
}

TEST(SocketPacket, CopyFrameCopiesTheWholeFrame)
{
    zq::SocketPacket p(3, 10019);
    p.payload()[0] = 'a';
    p.payload()[2] = 'c';
    // Only a pointer is passed, so the size comes from the frame's own length word, here 8 + 3 =
    // 11. A length below 8, as in the short frame further down, gives null.
    std::unique_ptr<zq::SocketPacket> copy(zq::SocketPacket::copyFrame(p.frame()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->frame(), p.frame());
    EXPECT_EQ(std::memcmp(copy->frame(), p.frame(), 11), 0);

    const std::uint8_t shortFrame[] = {0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(zq::SocketPacket::copyFrame(shortFrame), nullptr);
    EXPECT_EQ(zq::SocketPacket::copyFrame(nullptr), nullptr);
}

// A connected pair of local stream sockets.
struct Pair {
    // -1 means no socket. A test that closes an end early must set it back to -1, or the
    // destructor would close a descriptor number that may already belong to something else.
    int a = -1, b = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~Pair()
    {
        zq::closeSocket(a);
        zq::closeSocket(b);
    }
};

TEST(Sockets, ReadSocketPacketReadsOneFrame)
{
    Pair s;
    ASSERT_GE(s.a, 0);
    zq::SocketPacket p(2, 77);
    p.payload()[0] = 'o';
    p.payload()[1] = 'k';
    // The frame is small enough for the socket buffer, so one thread can send it all before
    // reading.
    ASSERT_EQ(zq::sendAllOnSocket(s.a, p.frame(), p.getLength()), 0);
    zq::SocketPacket* read = nullptr;
    ASSERT_EQ(zq::readSocketPacket(s.b, read), 0);
    // The caller owns the packet that was read and has to delete it.
    std::unique_ptr<zq::SocketPacket> owned(read);
    EXPECT_EQ(read->getMessageId(), 77);
    EXPECT_EQ(std::memcmp(read->payload(), "ok", 2), 0);
}

TEST(Sockets, BadFrameLengthFromPeerIsAFailureNotAnAllocation)
{
    Pair s;
    const std::uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1};
    ASSERT_EQ(zq::sendAllOnSocket(s.a, huge, sizeof huge), 0);
    // A non-null start value, never dereferenced, shows that a failed read sets the pointer to
    // null.
    zq::SocketPacket* read = reinterpret_cast<zq::SocketPacket*>(1);
    EXPECT_EQ(zq::readSocketPacket(s.b, read), -1);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(zq::socketError(), zq::SOCKET_ERROR_FRAME);
}

TEST(Sockets, PeerClosingInTheMiddleIsClosed)
{
    Pair s;
    ASSERT_EQ(zq::sendAllOnSocket(s.a, "abc", 3), 0);
    zq::closeSocket(s.a);
    s.a = -1;
    char buffer[10];
    EXPECT_EQ(zq::receiveAllOnSocket(s.b, buffer, 10, 2000), -1);
    EXPECT_EQ(zq::socketError(), zq::SOCKET_ERROR_CLOSED);
    // Asking for zero bytes succeeds even though the peer is gone.
    EXPECT_EQ(zq::receiveAllOnSocket(s.b, buffer, 0, 10), 0);
}

TEST(Sockets, WaitTimesOut)
{
    Pair s;
    EXPECT_EQ(zq::waitSocketReadable(s.b, 20), -1);
    EXPECT_EQ(zq::socketError(), zq::SOCKET_ERROR_TIMEOUT);
    EXPECT_TRUE(zq::isWouldBlock(zq::socketError()));
}

TEST(Sockets, ConnectToALocalListener)
{
    // Port 0 lets the system pick a free port, which getsockname reports afterwards.
    int listener = zq::bindSocket(0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    int port = ntohs(address.sin_port);
    // The address is passed in network byte order but the port in host order. No accept is needed,
    // because the system completes the connection from the listen queue.
    int s = zq::connectSocket(htonl(INADDR_LOOPBACK), port);
    ASSERT_GE(s, 0);
    int writable = 0;
    EXPECT_EQ(zq::waitSocketWritable(s, 2000, writable), 0);
    EXPECT_EQ(writable, 1);
    zq::closeSocket(s);
    zq::closeSocket(listener);
}

TEST(Sockets, ResolveHostAddress)
{
    int port = 1234;
    EXPECT_EQ(zq::resolveHostAddress("127.0.0.1", port), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(port, 1234);
    // A port after the colon replaces the caller's value; without one, the value passed in stays.
    EXPECT_EQ(zq::resolveHostAddress("127.0.0.1:8555", port), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(port, 8555);
}

} // namespace
