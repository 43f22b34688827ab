/*
 * Covers two parts of picking up a broken connection: the frames that settle which packets were
 * lost, and the local socket that hands over a frame with a descriptor. The resync tests build a
 * call from the sender's counts and read it against the receiver's own count. The socket tests run
 * both ends in one process over a socket pair made afresh for each test.
 */
#include "zqs/shared/fdpass.h"
#include "zqs/shared/reconnect.h"

#include "zqs/shared/actions.h"
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

// The first two counts travel in the call and the third is the receiver's own. The number missed
// is sent minus received and must lie between 0 and resending: with 5, 40 and 38, two of the five
// resent packets are new and three are duplicates.
struct ResyncCase {
    const char* what;
    std::uint32_t resending, sent, received;
    bool accepted;
    std::uint32_t missed;
};

TEST(ResyncCall, TheReceivedCountTellsHowManyOfTheResentPacketsAreNew)
{
    const ResyncCase cases[] = {
        {"all arrived: every resent packet is a duplicate", 5, 40, 40, true, 0},
        {"the last two never arrived", 5, 40, 38, true, 2},
        {"none of them arrived", 5, 40, 35, true, 5},
        {"nothing outstanding", 0, 12, 12, true, 0},
        {"more missing than resent cannot be mended", 2, 40, 35, false, 0},
        {"the peer counts fewer than we received", 5, 30, 31, false, 0},
        {"an absurd number of packets", MAX_RESYNC_PACKETS + 1, 40, 40, false, 0},
    };
    for (const ResyncCase& c : cases) {
        auto frame = makeResyncCall(c.resending, c.sent);
        ResyncPlan plan;
        EXPECT_EQ(readResyncCall(*frame, c.received, plan), c.accepted) << c.what;
        // The plan is looked at only after acceptance; the test expects nothing of its contents
        // when a call is refused.
        if (c.accepted) {
            EXPECT_EQ(plan.resending, c.resending) << c.what;
            EXPECT_EQ(plan.missed, c.missed) << c.what;
        }
    }
}

TEST(ResyncCall, FramesKeepTheirLayout)
{
    auto call = makeResyncCall(3, 0x01020304);
    // An 8-byte header and two 4-byte numbers make 16; the return below is the bare header.
    ASSERT_EQ(call->getLength(), 16u);
    EXPECT_EQ(call->getMessageId(), RESYNC_CALL);
    EXPECT_EQ(readBigEndian32(call->payload()), 3u);
    EXPECT_EQ(readBigEndian32(call->payload() + 4), 0x01020304u);
    auto done = makeResyncReturn();
    EXPECT_EQ(done->getLength(), 8u);
    EXPECT_EQ(done->getMessageId(), RESYNC_RET);

    // One packet has the wrong message id, the other the right id but room for only one of the two
    // numbers.
    SocketPacket other(8, RESYNC_RET);
    SocketPacket shortCall(4, RESYNC_CALL);
    ResyncPlan plan;
    EXPECT_FALSE(readResyncCall(other, 0, plan));
    EXPECT_FALSE(readResyncCall(shortCall, 0, plan));
}

// The line between the listener and an interpreter: a local socket pair.
class LocalSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        int ends[2];
        // SOCK_SEQPACKET keeps message boundaries, so one send is one receive, and being connected
        // it also lets the reader see the other end close.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        client = ends[0];
        peer = ends[1];
    }
    void TearDown() override
    {
        for (int fd : {client, peer})
            if (fd >= 0)
                ::close(fd);
    }
    int client = -1, peer = -1;
};

TEST_F(LocalSocket, ADescriptorTravelsBesideItsFrame)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    SocketPacket frame(4, 11);
    writeBigEndian32(frame.payload(), 77);
    // The sender's own copy of the writing end is closed right after this, so the later write can
    // reach the pipe only through the descriptor that was received.
    ASSERT_TRUE(sendLocalFrame(client, frame, pipeEnds[1]));
    ::close(pipeEnds[1]);

    std::unique_ptr<SocketPacket> got;
    int fd = -1;
    ASSERT_EQ(receiveLocalFrame(peer, 5000, got, fd), 1);
    EXPECT_EQ(got->getMessageId(), 11);
    EXPECT_EQ(readBigEndian32(got->payload()), 77u);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1) << "the passed descriptor is the pipe's writing end";
    char c = 0;
    EXPECT_EQ(::read(pipeEnds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    ::close(fd);
    ::close(pipeEnds[0]);

    // The three results are told apart here: 1 for a frame, 0 when the time runs out, and -1 once
    // the peer has closed.
    EXPECT_EQ(receiveLocalFrame(peer, 50, got, fd), 0) << "nothing more in time";
    ::close(client);
    // Keeps TearDown() from closing the same number a second time, when it might belong to another
    // descriptor.
    client = -1;
    EXPECT_EQ(receiveLocalFrame(peer, 5000, got, fd), -1) << "the peer closed";
}

TEST_F(LocalSocket, WhatIsNotOneWholeFrameIsRefused)
{
    // The explicit lengths are needed because a string built from a bare literal would end at its
    // first zero byte.
    const std::string messages[] = {
        std::string("\0\0\0\x10\0\0\0\x09", 8),   // says 16 bytes, has 8
        std::string("\0\0\0\x04\0\0\0\x09", 8),   // shorter than a header
        std::string("abc"),
        std::string(MAX_LOCAL_FRAME + 100, '\0'), // too long to take whole
    };
    for (const std::string& m : messages) {
        ASSERT_EQ(::send(client, m.data(), m.size(), 0), ssize_t(m.size()));
        std::unique_ptr<SocketPacket> got;
        int fd = -1;
        EXPECT_EQ(receiveLocalFrame(peer, 5000, got, fd), -1) << m.size();
        EXPECT_EQ(fd, -1);
    }
}

} // namespace
} // namespace zq
