// Frames, remote-call payloads and serialised records as they arrive from
// the other side of the terminal link.
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/log.h"
#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/zqassert.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace zq;

SocketPacket* ignoreTransfer(SocketPacket*) { return nullptr; }
int ignoreReceive() { return 0; }

template <class R>
void decodeAs(const std::uint8_t* data, std::uint32_t size)
{
    R record{};
    decodeRecord(data, size, record);
}

void records(const std::uint8_t* data, std::uint32_t size)
{
    decodeAs<AttributeEntry>(data, size);
    decodeAs<WindowBlock>(data, size);
    decodeAs<InputState>(data, size);
    decodeAs<StatusLineRecord>(data, size);
    decodeAs<FieldsConfig>(data, size);
    FileEntry entry;
    readFileEntry(data, size, entry);
    WireValue value;
    readWireValue(data, size, value);
    SerializeArray array;
    if (array.readFrom(data, size))
        for (std::uint32_t i = 0; i < array.count(); ++i) {
            std::string text;
            array.element(i).toCountedString(text);
        }
    std::int64_t table[4];
    readWindowInfoReply(data, size, table, size / 8 <= 4 ? size / 8 : 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    static bool once = [] {
        setAssertionHandler([](const char*) {});
        setLogLevel(-1);
        return true;
    }();
    (void)once;
    std::uint32_t n = std::uint32_t(size);

    // The payload as remote-call arguments, and each argument as a record.
    RemoteArgs args;
    if (parseRemotePayload(data, n, args) == REMOTE_PAYLOAD_OK)
        for (int i = 0; i < args.count; ++i) {
            args.textAt(i);
            if (args.bytesLength(i))
                records(args.bytesAt(i), args.bytesLength(i));
        }
    records(data, n);

    // The input as a whole frame handed over by an in-process terminal.
    if (n >= 8) {
        std::vector<std::uint8_t> frame(data, data + n);
        writeBigEndian32(frame.data(), n); // the other side's copy is trusted only this far
        std::int32_t code = std::int32_t(readBigEndian32(frame.data() + 4));
        if (code == ZQCLIENTCLOSE_CALL) // ends the process by design
            return 0;
        server::resetRemoteLayer();
        server::setInProcessTerminal({ignoreTransfer, ignoreReceive});
        setVersionMatched(true);
        std::unique_ptr<SocketPacket> packet(SocketPacket::allocateFrame(n));
        if (packet) {
            std::memcpy(packet->frame() + 4, frame.data() + 4, n - 4);
            server::deliverClientPacket(packet.get());
            if (isReplyAction(code))
                server::ReceiveFunctionRemote(code);
        }
        server::resetRemoteLayer();
    }
    return 0;
}
