/*
 * Builds and parses length-prefixed frames and moves them over IPv4 TCP sockets. Sockets are
 * created non-blocking, so each transfer loop waits in processSelect before it calls send or recv,
 * and goes round again after a partial transfer. A frame is received in two steps: its length is
 * read and checked, then a packet of that size is allocated and filled. Failing socket calls
 * return -1 and leave the reason in one shared error variable, which success does not clear, so it
 * is meaningful only right after a failure.
 */
#include "zqs/shared/sock.h"

#include "zqs/shared/log.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/zqassert.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zq {
namespace {

std::uint32_t s_maxFrameLength = DEFAULT_MAX_FRAME_LENGTH;
int s_socketError = 0;
bool s_logWaitFailures = false;

// Must run directly after the failing call, before anything else can change errno. The fallback
// keeps the stored error non-zero when errno is 0. Returning -1 lets callers record and return in
// one statement.
int recordErrno(int fallback)
{
    s_socketError = errno ? errno : fallback;
    return -1;
}

} // namespace

std::uint32_t maxFrameLength() { return s_maxFrameLength; }

void setMaxFrameLength(std::uint32_t length)
{
    // A limit below 8 would refuse even a bare header, so it selects the default instead: 0 gives
    // 64 MiB, while 8 is taken as is.
    s_maxFrameLength = length < std::uint32_t(SOCKET_PACKET_HEADER_LENGTH) ? DEFAULT_MAX_FRAME_LENGTH : length;
}

bool frameLengthAcceptable(std::uint32_t totalLength)
{
    return totalLength >= std::uint32_t(SOCKET_PACKET_HEADER_LENGTH) && totalLength <= s_maxFrameLength;
}

// ---- SocketPacket -----------------------------------------------------------------

SocketPacket::SocketPacket(std::int32_t payloadLength, std::int32_t type)
{
    ZQ_ASSERT(payloadLength >= 0);
    if (payloadLength < 0)
        payloadLength = 0;
    // Cannot overflow: the largest payload, 2147483647, gives 2147483655, which fits in 32
    // unsigned bits. The receive limit is not applied here.
    std::uint32_t total = std::uint32_t(payloadLength) + SOCKET_PACKET_HEADER_LENGTH;
    // The frame must exist before the two setters run, since they write straight into it.
    m_frame = new std::uint8_t[total]();
    setLength(total);
    setMessageId(type);
}

SocketPacket::~SocketPacket() { delete[] m_frame; }

SocketPacket* SocketPacket::allocateFrame(std::uint32_t totalLength)
{
    // Checked before the allocation, so a length claimed by a peer cannot request more than the
    // limit.
    if (!frameLengthAcceptable(totalLength))
        return nullptr;
    auto* packet = new SocketPacket();
    packet->m_frame = new std::uint8_t[totalLength]();
    packet->setLength(totalLength);
    return packet;
}

// The caller must guarantee that as many bytes are readable as the frame's own header states; only
// the range of that length is checked here.
SocketPacket* SocketPacket::copyFrame(const std::uint8_t* frame)
{
    if (!frame)
        return nullptr;
    std::uint32_t total = readBigEndian32(frame);
    SocketPacket* packet = allocateFrame(total);
    if (packet)
        std::memcpy(packet->m_frame, frame, total);
    return packet;
}

std::uint32_t SocketPacket::getLength() const { return readBigEndian32(m_frame); }

// Rewrites the header only. The block is not resized, so the length must not exceed what was
// allocated.
void SocketPacket::setLength(std::uint32_t totalLength)
{
    ZQ_ASSERT(totalLength >= std::uint32_t(SOCKET_PACKET_HEADER_LENGTH));
    writeBigEndian32(m_frame, totalLength);
}

std::int32_t SocketPacket::getMessageId() const { return std::int32_t(readBigEndian32(m_frame + 4)); }

void SocketPacket::setMessageId(std::int32_t type) { writeBigEndian32(m_frame + 4, std::uint32_t(type)); }

// ---- socket helpers ------------------------------------------------------------------

int socketError() { return s_socketError; }
void setSocketError(int error) { s_socketError = error; }

bool isWouldBlock(int error)
{
    return error == SOCKET_ERROR_TIMEOUT || error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS;
}

void setLogSocketWaitFailures(bool on) { s_logWaitFailures = on; }

int setNoDelay(int socket)
{
    int one = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
        return recordErrno(SOCKET_ERROR_SELECT);
    return 0;
}

int setNoBlock(int socket)
{
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0)
        return recordErrno(SOCKET_ERROR_SELECT);
    return 0;
}

int setCloseOnExec(int socket)
{
    int flags = ::fcntl(socket, F_GETFD, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) != 0)
        return recordErrno(SOCKET_ERROR_SELECT);
    return 0;
}

void closeSocket(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

int createNonBlockingSocket()
{
    // SOCK_CLOEXEC sets the flag at creation, leaving no gap in which a child process could
    // inherit the socket.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return recordErrno(SOCKET_ERROR_SELECT);
    setNoDelay(s);
    setNoBlock(s);
    return s;
}

int bindSocket(int port) { return bindSocketTo(htonl(INADDR_ANY), port); }

// The socket is bound but not yet listening. Port 0 lets the system pick a free port.
int bindSocketTo(std::uint32_t addressNetworkOrder, int port)
{
    int s = createNonBlockingSocket();
    if (s < 0)
        return -1;
    // Must be set before bind to have effect; it lets a restarted listener take its port while old
    // connections linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressNetworkOrder;
    address.sin_port = htons(std::uint16_t(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Recorded before close, which may overwrite errno.
        recordErrno(SOCKET_ERROR_SELECT);
        ::close(s);
        return -1;
    }
    return s;
}

// The returned socket may still be connecting: EINPROGRESS counts as success, and the caller has
// to wait for it to become writable before using it.
int connectSocket(std::uint32_t addressNetworkOrder, int port)
{
    int s = createNonBlockingSocket();
    if (s < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressNetworkOrder;
    address.sin_port = htons(std::uint16_t(port));
    // waits: no (a non-blocking socket)
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS &&
        errno != EWOULDBLOCK) {
        recordErrno(SOCKET_ERROR_SELECT);
        ::close(s);
        return -1;
    }
    return s;
}

// A negative timeout waits without limit, and a signal restarts the full wait.
int processSelect(int socket, bool forWrite, int timeoutMs)
{
    pollfd p{socket, short(forWrite ? POLLOUT : POLLIN), 0};
    int n;
    do {
        errno = 0;
        // waits: parked by the interpreter's callers (the terminal link in
        // SslConnection, the debugger's connect); its sends to an attached
        // debugger wait at most SOCKET_IO_TIMEOUT_MS
        n = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (n < 0 && errno == EINTR);
    // Errors and hang-ups also count as ready, because poll reports them unasked; the send or recv
    // that follows then meets the actual condition.
    if (n > 0)
        return 0;
    if (n == 0)
        s_socketError = SOCKET_ERROR_TIMEOUT;
    else
        recordErrno(SOCKET_ERROR_SELECT);
    // Time-outs are not logged, only failures of poll itself.
    if (s_logWaitFailures && n < 0)
        logMessage(11, "processSelect - selected= %i, s_socketError=%i", -1, s_socketError);
    return -1;
}

int waitSocketWritable(int socket, int timeoutMs, int& writable)
{
    writable = 0;
    if (processSelect(socket, true, timeoutMs) == 0) {
        writable = 1;
        return 0;
    }
    // Reached only when the wait did not succeed, so 0 here means "not yet" and writable stays 0.
    return s_socketError == SOCKET_ERROR_TIMEOUT || isWouldBlock(s_socketError) ? 0 : -1;
}

// Success returns the descriptor, which can be 0, so test for -1 and not for zero.
int waitSocketReadable(int socket, int timeoutMs)
{
    return processSelect(socket, false, timeoutMs) == 0 ? socket : -1;
}

int sendAllOnSocket(int socket, const void* bytes, std::uint32_t length)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        if (processSelect(socket, true, SOCKET_IO_TIMEOUT_MS) != 0)
            return -1;
        // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(socket, p, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return recordErrno(SOCKET_ERROR_SELECT);
        }
        p += n;
        length -= std::uint32_t(n);
    }
    return 0;
}

// The timeout applies to each wait, not to the whole transfer, so a peer that sends slowly can
// keep this running much longer. After a failure the buffer may be partly filled.
int receiveAllOnSocket(int socket, void* buffer, std::uint32_t length, int timeoutMs)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
        if (processSelect(socket, false, timeoutMs) != 0)
            return -1;
        ssize_t n = ::recv(socket, p, length, 0); // waits: no (the poll found data)
        if (n == 0) {
            s_socketError = SOCKET_ERROR_CLOSED;
            return -1;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return recordErrno(SOCKET_ERROR_RECV);
        }
        p += n;
        length -= std::uint32_t(n);
    }
    return 0;
}

int readSocketPacket(int socket, SocketPacket*& packet)
{
    packet = nullptr;
    std::uint8_t header[4];
    if (receiveAllOnSocket(socket, header, 4, SOCKET_IO_TIMEOUT_MS) != 0)
        return -1;
    std::uint32_t total = readBigEndian32(header);
    SocketPacket* p = SocketPacket::allocateFrame(total);
    if (!p) {
        s_socketError = SOCKET_ERROR_FRAME;
        return -1;
    }
    // The length is already in the frame, so reading resumes at offset 4 with the type: a total of
    // 20 leaves 16 bytes. After a failure here the stream is no longer at a frame boundary.
    if (receiveAllOnSocket(socket, p->frame() + 4, total - 4, SOCKET_IO_TIMEOUT_MS) != 0) {
        delete p;
        return -1;
    }
    packet = p;
    return 0;
}

// Failures do not touch socketError(); INADDR_NONE is the only sign.
std::uint32_t resolveHostAddress(const char* hostText, int& port)
{
    char host[201];
    if (hostText) {
        std::snprintf(host, sizeof host, "%s", hostText);
    } else if (::gethostname(host, sizeof host) != 0) {
        return INADDR_NONE;
    }
    // gethostname need not terminate a name it had to truncate.
    host[sizeof host - 1] = 0;
    if (char* colon = std::strchr(host, ':')) {
        *colon = 0;
        // "db:5000" leaves "db" as the host and sets port to 5000. Without a colon or a readable
        // number, port keeps the caller's value.
        std::sscanf(colon + 1, "%i", &port);
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // waits: parked (the debugger's connect, the interpreter's one caller)
    if (::getaddrinfo(host, nullptr, &hints, &result) == 0 && result) {
        std::uint32_t address = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(result);
        return address;
    }
    if (!hostText)
        return INADDR_NONE;
    return ::inet_addr(host);
}

} // namespace zq
