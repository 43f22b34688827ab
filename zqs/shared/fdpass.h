// Local sockets between the listener and its interpreters: SOCK_SEQPACKET
// on a path in a folder only the service account can open, one frame per
// message, a socket descriptor passed beside a frame (SCM_RIGHTS), and the
// peer's credentials as the kernel reports them.
#pragma once

#include "zqs/shared/sock.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace zq {

// Frames on a local socket are small; anything longer is refused.
constexpr std::uint32_t MAX_LOCAL_FRAME = 1024;

// A bound, listening socket at path (an old socket file there is replaced);
// -1 with errno.
int listenLocalSocket(const std::string& path);
// Connected to path; -1 with errno.
int connectLocalSocket(const std::string& path);
// The peer's process and user as the kernel saw them at connect time.
bool localPeerCredentials(int socket, pid_t& pid, uid_t& uid);

// One frame, with passFd (when >= 0) beside it. false on any failure.
bool sendLocalFrame(int socket, const SocketPacket& frame, int passFd = -1);
// Waits up to timeoutMs for one frame. 1 with the frame (and a passed
// descriptor in passedFd, else -1), 0 when nothing came in time, -1 when
// the peer closed or sent something that is not a frame.
int receiveLocalFrame(int socket, int timeoutMs, std::unique_ptr<SocketPacket>& frame, int& passedFd);

} // namespace zq
