// The terminal's side of the remote-call layer: sending packets to the
// interpreter, receiving and dispatching what it sends, waiting for replies.
//
// In stand-alone mode (host().remoteMode == 0) every packet goes to the
// host's transfer function at once and is deleted afterwards; received
// packets come from the one-slot inbox (transfer.h). The client/server path
// (SSL link, batching, acknowledgement) plugs in through setServerLink.
// Everything runs on the GUI thread; sending and receiving nest.
#pragma once

#include "zqs/shared/errnums.h"
#include "zqs/shared/remoteargs.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace zq::client {

// Receive modes of a pass or a wait.
enum : int {
    RECEIVE_IDLE = 0,
    RECEIVE_DISPATCH_ALL = 1,    // every packet is dispatched
    RECEIVE_EXPECTED_ONLY = 2,   // packets other than the expected reply are discarded
};

// Client wait modes, set around each request the terminal itself waits for.
enum : int {
    WAIT_STRICT = 0,    // another reply is an internal error
    WAIT_TOLERANT = 1,  // other replies are dispatched
    WAIT_DISCARD = 2,   // only the expected reply is handled
};

struct TransportState {
    int connectionState = 0;       // 0 connected, 1 reconnecting
    bool versionMatched = false;
    int receiveMode = RECEIVE_IDLE;
    int clientWaitMode = WAIT_STRICT;
    int outstandingRequests = 0;
    int sentCount = 0;
    int receivedCount = 0;
    int skipCount = 0;
    int clientLogLevel = 0;        // from the fields configuration
    std::int32_t serverLine = 0;   // line of the last packet from the interpreter
};

TransportState& transport();

// What handles one received packet: a reply fills the waiting caller's
// outputs, a request runs and answers before returning.
typedef void (*RemoteDispatcher)(const SocketPacket& packet, const RemoteArgs& args,
                                 std::span<void* const> outputs);
RemoteDispatcher setRemoteDispatcher(RemoteDispatcher dispatcher);

// The client/server link: send takes ownership of the packet; next returns
// the next complete packet (caller owns it) or null with an error.
struct ServerLink {
    int (*send)(SocketPacket* packet) = nullptr;
    SocketPacket* (*next)(bool waitForReply, int& error) = nullptr;
    // Trims the unacknowledged list by the code of a packet about to be handled.
    void (*acknowledge)(std::int32_t code) = nullptr;
};
void setServerLink(const ServerLink& link);

// Builds and sends one call. A request (10001-10092) raises the outstanding
// count. Returns 0, or the failure of the send path.
int CallFunctionRemote(std::int32_t action, std::initializer_list<RemoteArg> args);

// Sends a packet the library made (and frees it). Before the version match
// only codes 10002-10015 and 9985-9998 may go; anything else is refused,
// logged and reported as an internal error.
int sendRemotePacket(SocketPacket* packet);

// Waits for the reply `expected`, dispatching (or discarding, by wait mode)
// every other packet meanwhile; the dispatcher copies the reply's results to
// outputs. expected 0 makes one pass over one packet. Returns the connection
// state, or ERR_RECONNECT_IMPOSSIBLE when no packet can arrive.
int ReceiveFunctionRemote(std::int32_t expected, std::span<void* const> outputs = {});
inline int ReceiveFunctionRemote(std::int32_t expected, std::initializer_list<void*> outputs)
{
    return ReceiveFunctionRemote(expected, std::span<void* const>(outputs.begin(), outputs.size()));
}

int getConnectionState();

// LOG_EVENT_ASYNC with level and text, when the version match stands and the
// level is within the client log level.
void sendLogEvent(int level, const char* text);

// Clears counters and flags (terminal shutdown; tests).
void resetTransport();

} // namespace zq::client
