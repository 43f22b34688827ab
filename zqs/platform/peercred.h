// Who is at the other end of a TCP connection on this machine: the kernel's
// socket table names the owner of the peer's socket, so a link that only a
// user's own programs may use can refuse everyone else.
#pragma once

#include <cstdint>

namespace zq::platform {

// The user id owning the peer socket of a connected IPv4 TCP socket whose
// peer is on this machine (the peer may sit on an IPv6 socket that takes
// IPv4 too); -1 when it cannot be found (a remote peer, no table to read).
long loopbackPeerUid(int socket);

// Whether an IPv4 address (network byte order) reaches this machine: the
// loopback net or an address of one of its interfaces.
bool isLocalAddress(std::uint32_t address);

// Whether the peer of a connected IPv4 TCP socket is known to be on another
// machine (false when it is on this one, or when the socket's ends cannot
// be read: a caller that trusts remote peers less strictly fails closed).
bool peerIsRemote(int socket);

} // namespace zq::platform
