/*
 * Builds the two resynchronisation frames and checks a received call, whose two big-endian counts
 * tell how many resent packets are new.
 */
#include "zqs/shared/reconnect.h"

#include "zqs/shared/actions.h"
#include "zqs/shared/serialize.h"

namespace zq {

std::unique_ptr<SocketPacket> makeResyncCall(std::uint32_t resending, std::uint32_t sentCount)
{
    auto p = std::make_unique<SocketPacket>(8, RESYNC_CALL);
    writeBigEndian32(p->payload(), resending);
    writeBigEndian32(p->payload() + 4, sentCount);
    return p;
}

std::unique_ptr<SocketPacket> makeResyncReturn() { return std::make_unique<SocketPacket>(0, RESYNC_RET); }

bool readResyncCall(const SocketPacket& frame, std::uint32_t receivedCount, ResyncPlan& plan)
{
    if (frame.getMessageId() != RESYNC_CALL || frame.payloadLength() != 8)
        return false;
    const std::uint32_t resending = readBigEndian32(frame.payload());
    const std::uint32_t sent = readBigEndian32(frame.payload() + 4);
    // Testing sent < receivedCount first keeps the unsigned subtraction from wrapping. With
    // resending 5, sent 100 and receivedCount 97, missed is 3 and the first two resent packets are
    // repeats.
    if (resending > MAX_RESYNC_PACKETS || sent < receivedCount || sent - receivedCount > resending)
        return false;
    plan.resending = resending;
    plan.missed = sent - receivedCount;
    return true;
}

} // namespace zq
