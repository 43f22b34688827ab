// Message frames and the socket helpers under them.
//
// Frame (big-endian, no padding):
//
//   offset  width  field
//   0       4      total length in bytes, header included, >= 8
//   4       4      type: an action code on the terminal link, a message type
//                  on the listener and debugger links
//   8       L-8    payload
//
// The in-process terminal library reads the interpreter's packet objects and
// the other way round, so SocketPacket's layout (a virtual destructor and one
// frame pointer) binds both and must not change.
//
// Lengths that arrive from a peer are checked against [8, maxFrameLength()]
// before anything is allocated; a bad one is a link failure, not an assertion.
#pragma once

#include <cstdint>

namespace zq {

constexpr std::int32_t SOCKET_PACKET_HEADER_LENGTH = 8;
constexpr std::uint32_t DEFAULT_MAX_FRAME_LENGTH = 64u * 1024u * 1024u;

// The largest frame accepted from a peer; settable for tests and tuning.
std::uint32_t maxFrameLength();
void setMaxFrameLength(std::uint32_t length);
// True when a total length read from a peer may be accepted.
bool frameLengthAcceptable(std::uint32_t totalLength);

class SocketPacket {
public:
    // A frame of payloadLength + 8 bytes with zeroed payload. payloadLength
    // must be >= 0 (our own code chooses it).
    SocketPacket(std::int32_t payloadLength, std::int32_t type);
    SocketPacket(const SocketPacket&) = delete;
    SocketPacket& operator=(const SocketPacket&) = delete;
    virtual ~SocketPacket();

    // Copies a frame that lies elsewhere (a packet handed over by the other
    // side in the same process). Null when its length is not acceptable.
    static SocketPacket* copyFrame(const std::uint8_t* frame);
    // A frame of totalLength bytes with only the length written (reading
    // from a stream). Null when totalLength is not acceptable.
    static SocketPacket* allocateFrame(std::uint32_t totalLength);

    std::uint8_t* frame() { return m_frame; }
    const std::uint8_t* frame() const { return m_frame; }
    std::uint32_t getLength() const;
    void setLength(std::uint32_t totalLength);
    std::int32_t getMessageId() const;
    void setMessageId(std::int32_t type);
    std::uint8_t* payload() { return m_frame + SOCKET_PACKET_HEADER_LENGTH; }
    const std::uint8_t* payload() const { return m_frame + SOCKET_PACKET_HEADER_LENGTH; }
    std::uint32_t payloadLength() const { return getLength() - SOCKET_PACKET_HEADER_LENGTH; }

private:
    SocketPacket() = default;

    std::uint8_t* m_frame = nullptr;
};

// ---- sockets (IPv4 TCP, non-blocking) --------------------------------------------

// Errors of the system's own, beside errno values.
constexpr int SOCKET_ERROR_CLOSED = 0x20000001;  // peer closed while bytes were expected
constexpr int SOCKET_ERROR_TIMEOUT = 0x20000002; // a wait timed out
constexpr int SOCKET_ERROR_RECV = 0x20000003;    // recv failed without an error code
constexpr int SOCKET_ERROR_SELECT = 0x20000004;  // a wait failed without an error code
constexpr int SOCKET_ERROR_FRAME = 0x20000005;   // a peer sent an unacceptable frame length

constexpr int SOCKET_IO_TIMEOUT_MS = 5000;
constexpr int NO_TIMEOUT = -1;

// The last socket error of the process (one thread uses these helpers).
int socketError();
void setSocketError(int error);
// Nothing received yet: wait again.
bool isWouldBlock(int error);
// Select failures are logged only after the version handshake.
void setLogSocketWaitFailures(bool on);

int setNoDelay(int socket);
int setNoBlock(int socket);
int setCloseOnExec(int socket);
void closeSocket(int socket);

int createNonBlockingSocket();
int bindSocket(int port);
// The same on one address only (network order), loopback for instance.
int bindSocketTo(std::uint32_t addressNetworkOrder, int port);
// addressNetworkOrder: IPv4 address in network byte order.
int connectSocket(std::uint32_t addressNetworkOrder, int port);
// 0 and writable = 1 when writable; 0 and writable = 0 on time-out; -1 on failure.
int waitSocketWritable(int socket, int timeoutMs, int& writable);
// 0 when ready for reading (or writing with forWrite); -1 on time-out or failure.
int processSelect(int socket, bool forWrite, int timeoutMs);
// The socket when readable; -1 on time-out or failure.
int waitSocketReadable(int socket, int timeoutMs);
int sendAllOnSocket(int socket, const void* bytes, std::uint32_t length);
int receiveAllOnSocket(int socket, void* buffer, std::uint32_t length, int timeoutMs);
// One frame from a stream socket; 0 with the packet (caller owns it), -1 with null.
int readSocketPacket(int socket, SocketPacket*& packet);
// "host", "host:port" or null (the local host name). Returns the first IPv4
// address in network order or INADDR_NONE; a port in the text goes to port.
std::uint32_t resolveHostAddress(const char* hostText, int& port);

} // namespace zq
