// The actions the library core answers itself: the version handshake, the
// platform questions, the saved-session query, the interpreter's exit, and
// the reply shapes of the library's own requests. The terminal dispatcher
// takes over every other code by installing its own dispatcher and calling
// dispatchCoreAction for these.
#pragma once

#include "zqs/shared/remoteargs.h"

#include <span>

namespace zq::client {

// Refuses a packet that does not keep to its code's shape (the shared table
// of request shapes): logs why and answers a request with its refusal
// reply. True when the packet was refused; nothing from the wire gets past
// this to an operation or an assertion.
bool refuseMalformedPacket(const SocketPacket& packet, const RemoteArgs& args);

// True when the code was handled here (refused packets included).
bool dispatchCoreAction(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs);

// The library's default dispatcher: dispatchCoreAction, and a log line for
// codes it does not know.
void dispatchDefault(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs);

// Installs the core dispatcher unless another one is in place, the window
// hooks and the named attribute hooks.
void installDefaultDispatcher();

// Gives the windows layer its link to the interpreter and the client log.
void installWindowHooks();

// Gives the named attribute lists the font registry's reference counting.
void installNamedAttributeHooks();

} // namespace zq::client
