// The value array of a terminal procedure call comes from the peer. Laid out
// records must match the values, a callee that writes any length into any
// slot must get back only what fits each variable, and the values written
// back must read again as the same kinds and counts.
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/callargs.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq;
    using namespace zq::client;
    CallArguments args;
    if (args.unpack(data, std::uint32_t(size)) != 0)
        return 0;
    check(args.count() > 0);
    // The callee's worst: every slot claims the longest length.
    for (int i = 0; i < args.count(); ++i) {
        DllCallArgument& r = args.record(i);
        check(r.kind == CALL_ARGUMENT_NUMBER || r.kind == CALL_ARGUMENT_STRING);
        check(r.data != nullptr || r.elementCount == 0);
        if (r.kind != CALL_ARGUMENT_STRING)
            continue;
        for (std::int32_t k = 0; k < r.elementCount; ++k) {
            std::uint8_t* slot = args.stringSlot(i, k);
            check(slot != nullptr);
            std::memset(slot, 0xFF, 2);
        }
    }
    auto back = args.repack();
    check(back != nullptr);
    SerializeArray array;
    check(array.readFrom(back->data(), back->length()));
    check(int(array.count()) == args.count());
    for (std::uint32_t i = 0; i < array.count(); ++i) {
        WireValue v;
        check(readWireValue(array.element(i).data(), array.element(i).length(), v));
        check(v.isString() == args.isString(int(i)));
        for (const std::string& s : v.strings)
            check(s.size() <= v.maxStringLength);
    }
    return 0;
}
