// In-process transfer: the interpreter and the terminal library in one
// process exchange packets by function calls on one thread.
//
// The host hands a packet with transferMessage (the library copies the frame
// into its one-slot inbox) and, for requests and notifications, runs one
// receive pass with receiveMessage. The library sends through the host's
// transfer function and deletes its packet when that returns, so the host
// copies what it keeps. A reply to the library's own request arrives by a
// nested transferMessage before the transfer function returns.
#pragma once

#include "zqs/termmodel/hostbinding.h"

namespace zq::client {

TransferFunction initTransferFunctions(TransferFunction function);
// Copies the host's frame into the inbox (replacing what it held). Returns
// the library's copy, or null when the frame is not acceptable.
SocketPacket* transferMessage(const SocketPacket* hostPacket);
// One receive pass over the inbox packet; returns the connection state (0).
int receiveMessage();

// The inbox packet, taken out of the slot (caller owns it); null when empty.
SocketPacket* takeInboxPacket();
bool inboxEmpty();

} // namespace zq::client
