/*
 * Holds one packet at a time: transferMessage stores a copy of the host's frame, receiveMessage
 * runs a receive pass, and takeInboxPacket hands the copy over.
 */
#include "zqs/client/transfer.h"

#include "zqs/client/remote.h"
#include "zqs/shared/sock.h"

#include <memory>

namespace zq::client {
namespace {

std::unique_ptr<SocketPacket> g_inbox;

} // namespace

TransferFunction initTransferFunctions(TransferFunction function)
{
    host().transfer = function;
    return function;
}

SocketPacket* transferMessage(const SocketPacket* hostPacket)
{
    // Emptied before the test, so a refused packet also discards the one held before.
    g_inbox.reset();
    if (!hostPacket || !hostPacket->frame())
        return nullptr;
    g_inbox.reset(SocketPacket::copyFrame(hostPacket->frame()));
    return g_inbox.get();
}

int receiveMessage()
{
    TransportState& t = transport();
    t.receiveMode = RECEIVE_DISPATCH_ALL;
    ReceiveFunctionRemote(0);
    t.receiveMode = RECEIVE_IDLE;
    return 0;
}

SocketPacket* takeInboxPacket()
{
    return g_inbox.release();
}

bool inboxEmpty()
{
    return !g_inbox;
}

} // namespace zq::client
