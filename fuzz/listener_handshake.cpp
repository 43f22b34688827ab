// The listener's side of the handshake: the frames a terminal sends before
// it is logged in (initiation, then credentials), read as the listener reads
// them from its TLS stream: length-prefixed frames of at most 1 KiB.
#include "tools/zqlistener/listenerconfig.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint32_t MAX_TERMINAL_FRAME = 1024;
    std::size_t at = 0;
    while (at + zq::SOCKET_PACKET_HEADER_LENGTH <= size) {
        const std::uint32_t length = zq::readBigEndian32(data + at);
        if (length < std::uint32_t(zq::SOCKET_PACKET_HEADER_LENGTH) || length > MAX_TERMINAL_FRAME ||
            length > size - at)
            break;
        const std::int32_t type = std::int32_t(zq::readBigEndian32(data + at + 4));
        const std::uint8_t* payload = data + at + zq::SOCKET_PACKET_HEADER_LENGTH;
        const std::size_t payloadLength = length - zq::SOCKET_PACKET_HEADER_LENGTH;
        if (type == 1) {
            zqlistener::InitMessage init;
            if (zqlistener::parseInitMessage(payload, payloadLength, init) &&
                (init.sessionId.size() != 16 || init.label.size() > zqlistener::MAX_LABEL_LENGTH))
                __builtin_trap();
        } else if (type == 4) {
            zqlistener::PlainCredentials c;
            if (zqlistener::parsePlainAnswer(payload, payloadLength, c) &&
                (c.user.size() > zqlistener::CREDENTIAL_FIELD || c.password.size() > zqlistener::CREDENTIAL_FIELD))
                __builtin_trap();
        }
        at += length;
    }
    return 0;
}
