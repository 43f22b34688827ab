// Local sockets between the listener, its connection processes and its
// interpreters (SOCK_SEQPACKET pairs the listener makes): one frame per
// message, a socket descriptor passed beside a frame (SCM_RIGHTS).
#pragma once

#include "zqs/shared/sock.h"

#include <memory>
#include <string>

namespace zq {

// Frames on a local socket are small; anything longer is refused.
constexpr std::uint32_t MAX_LOCAL_FRAME = 1024;

// One frame, with passFd (when >= 0) beside it. false on any failure.
bool sendLocalFrame(int socket, const SocketPacket& frame, int passFd = -1);
// Waits up to timeoutMs for one frame. 1 with the frame (and a passed
// descriptor in passedFd, else -1), 0 when nothing came in time, -1 when
// the peer closed or sent something that is not a frame.
int receiveLocalFrame(int socket, int timeoutMs, std::unique_ptr<SocketPacket>& frame, int& passedFd);

} // namespace zq
