/*
 * Sends and receives one packet per message on a local socket, with an optional descriptor in the
 * control data. The receiver polls, reads without blocking, then checks the packet's own length
 * against the bytes that came before handing anything over. Descriptors that arrive with a refused
 * message are already open in this process, so they are closed on that path.
 */
#include "zqs/shared/fdpass.h"

#include "zqs/shared/serialize.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zq {
namespace {

void closeAll(const msghdr& m)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // cmsg_len counts the header too: with a 16-byte header and 4-byte ints, 24 means two
        // descriptors.
        const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

} // namespace

// The caller keeps its own passFd open and still has to close it; the receiver gets a duplicate.
bool sendLocalFrame(int socket, const SocketPacket& frame, int passFd)
{
    iovec io{const_cast<std::uint8_t*>(frame.frame()), frame.getLength()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
    }
    ssize_t n;
    // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE that could end the
    // process.
    do
        n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(frame.getLength());
}

int receiveLocalFrame(int socket, int timeoutMs, std::unique_ptr<SocketPacket>& frame, int& passedFd)
{
    passedFd = -1;
    pollfd p{socket, POLLIN, 0};
    int r;
    do
        r = ::poll(&p, 1, timeoutMs); // waits: parked (the interpreter's reconnect and its telling the listener its id are)
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    std::uint8_t buffer[MAX_LOCAL_FRAME + 1];
    iovec io{buffer, sizeof buffer};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    // Room for four descriptors, though one is allowed, lets a surplus be counted and closed; more
    // than fit sets MSG_CTRUNC.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT); // waits: no (DONTWAIT)
    while (n < 0 && errno == EINTR);
    // Readiness can be gone by the time of the read, which then counts as nothing having come.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (n <= 0)
        return -1;
    // Exactly one whole frame with at most one descriptor; anything else is
    // refused and whatever came with it is closed.
    const bool truncated = (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    std::unique_ptr<SocketPacket> f;
    if (!truncated && std::size_t(n) >= SOCKET_PACKET_HEADER_LENGTH) {
        // The length field covers the whole frame, header included: a 40-byte message must start
        // with 00 00 00 28.
        std::uint32_t length = readBigEndian32(buffer);
        if (length == std::uint32_t(n))
            f.reset(SocketPacket::copyFrame(buffer));
    }
    int fds = 0;
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            fds += int((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    if (!f || fds > 1) {
        closeAll(m);
        return -1;
    }
    // From here the caller owns the frame and the descriptor; on the other returns its old frame
    // is untouched and passedFd is -1.
    frame = std::move(f);
    passedFd = fds == 1 ? fd : -1;
    return 1;
}

} // namespace zq
