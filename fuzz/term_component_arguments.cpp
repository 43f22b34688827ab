// The argument block of a component method call (PLX_INVOKE_CALL) comes from
// the interpreter: the input is the block, and its last bytes double as what
// a library writes into the slots. Whatever is accepted must come back as a
// block that reads again, each text within its variable's length.
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/componenttext.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> input(data, data + size);
    zq::term::ComponentArguments args;
    const int r = args.unpack(input.empty() ? nullptr : input.data(), std::uint32_t(input.size()));
    if (r != 0) {
        if (r != zq::ERR_PLX_CONVERSION || args.elementCount() != 0)
            std::abort();
        return 0;
    }
    args.open();
    const std::int32_t stride = args.elementLength();
    for (std::int32_t i = 0; i < args.elementCount() && i < 8; ++i) {
        char* slot = args.storage() + std::size_t(i) * std::size_t(stride);
        const char* text = nullptr;
        std::int32_t length = -1;
        zq::term::readCountedText(slot, &text, &length);
        if (length < 0 || length > stride - 4)
            std::abort();
        // A library writes what it likes: a text of the input's bytes, or a
        // wild length word.
        const std::int32_t wanted = std::int32_t(size % 97) - 3;
        if (i % 2 == 0) {
            const int w = zq::term::writeCountedText(slot, stride, reinterpret_cast<const char*>(input.data()),
                                                     std::min<std::int32_t>(wanted, std::int32_t(size)));
            if (w != 0 && w != zq::ERR_STRING_OVERFLOW_58)
                std::abort();
        } else {
            std::memcpy(slot, &wanted, sizeof wanted);
        }
    }
    const auto back = args.repack();
    if (!back)
        std::abort();
    zq::term::ComponentArguments again;
    if (again.unpack(back->data(), back->length()) != 0 || again.elementCount() != args.elementCount() ||
        again.elementLength() != stride)
        std::abort();
    return 0;
}
