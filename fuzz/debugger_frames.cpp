// Frames a debugger sends: split from a byte stream with their lengths
// checked, then decided as the link decides them (in input mode and out).
#include "zqs/server/debugframes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    zq::DebugFrameView frame;
    while (zq::nextDebugFrame(data, size, offset, frame)) {
        for (bool inputMode : {false, true}) {
            zq::DebugRequest r = zq::decodeDebugRequest(frame.type, frame.payload, frame.length, inputMode);
            if (r.action == zq::DebugAction::QUEUE_COMMAND &&
                (r.command.empty() || r.command.size() > std::size_t(zq::DEBUG_COMMAND_MAX)))
                __builtin_trap();
        }
    }
    return 0;
}
