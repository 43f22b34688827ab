// Who is at the other end of a loopback TCP connection: the kernel's socket
// table names the owner of the peer's socket, so a link that only a user's
// own programs may use can refuse everyone else.
#pragma once

namespace zq::platform {

// The user id owning the peer socket of a connected IPv4 TCP socket whose
// peer is on this machine; -1 when it cannot be found (a remote peer, no
// table to read).
long loopbackPeerUid(int socket);

} // namespace zq::platform
