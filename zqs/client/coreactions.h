// The actions the library core answers itself: the version handshake, the
// platform questions, the saved-session query, the interpreter's exit, and
// the reply shapes of the library's own requests. The terminal dispatcher
// takes over every other code by installing its own dispatcher and calling
// dispatchCoreAction for these.
#pragma once

#include "zqs/shared/remoteargs.h"

#include <span>

namespace zq::client {

// True when the code was handled here.
bool dispatchCoreAction(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs);

// The library's default dispatcher: dispatchCoreAction, and a log line for
// codes it does not know.
void dispatchDefault(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs);

// Installs the core dispatcher unless another one is in place, and the
// window hooks.
void installDefaultDispatcher();

// Gives the windows layer its link to the interpreter and the client log.
void installWindowHooks();

} // namespace zq::client
