// A field request on a window of the screen-description library: the
// request's texts and values come from the peer, the library's answers from
// outside code. Input layout:
//
//   byte 0      flags (0-3)
//   byte 1      mode: 0, 1 or 32 by its value modulo 3
//   4 x u16 BE  lengths of the field data, attributes, help and value array
//               (0 for attributes or help: none)
//   the four blocks in that order, wire forms as FIELDS_CALL carries them
//   the rest    the library's answers: per call a result record (16 bytes)
//               and per string argument a claimed length (2 bytes) written
//               into its first slot
//
// Whatever the library writes, the values hold no string longer than its
// variable and the state keeps its field words within the request.
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/fieldscall.h"
#include "zqs/termmodel/libraryfields.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool take(std::size_t n, const std::uint8_t*& out)
    {
        if (size - at < n)
            return false;
        out = data + at;
        at += n;
        return true;
    }
    std::uint32_t u16()
    {
        const std::uint8_t* p = nullptr;
        return take(2, p) ? std::uint32_t(p[0] << 8 | p[1]) : 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq;
    using namespace zq::client;
    Reader in{data, size};
    const std::uint8_t* head = nullptr;
    if (!in.take(2, head))
        return 0;
    const std::int32_t flags = head[0] & 3;
    static const std::int32_t MODES[] = {0, 1, 32};
    std::uint32_t lengths[4];
    for (std::uint32_t& n : lengths)
        n = in.u16();
    const std::uint8_t* blocks[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!in.take(lengths[i], blocks[i]))
            return 0;

    WireValue fieldData, attributes, help;
    if (!readWireValue(blocks[0], lengths[0], fieldData) || !fieldData.isString())
        return 0;
    const bool hasAttributes = lengths[1] && readWireValue(blocks[1], lengths[1], attributes) && attributes.isString();
    const bool hasHelp = lengths[2] && readWireValue(blocks[2], lengths[2], help) && help.isString();
    std::vector<term::FieldValue> records;
    if (lengths[3] && !term::decodeFieldValues(blocks[3], lengths[3], records))
        return 0;

    term::FieldsState state;
    state.mode = MODES[head[1] % 3];
    state.fkey = 7;
    LibraryFieldsRequest r;
    r.window = 1;
    r.flags = flags;
    r.state = &state;
    r.fieldData = &fieldData;
    r.attributes = hasAttributes ? &attributes : nullptr;
    r.help = hasHelp ? &help : nullptr;
    r.records = &records;
    const int fields = int(fieldData.strings.size());

    auto library = [&](LibraryCall& call) {
        for (int i = 0; i < call.count(); ++i) {
            DllCallArgument& a = call.records()[i];
            check(a.kind == CALL_ARGUMENT_NUMBER || a.kind == CALL_ARGUMENT_STRING);
            if (a.kind != CALL_ARGUMENT_STRING || a.elementCount < 1)
                continue;
            check(a.elementSize >= 2 && a.data != nullptr);
            const std::uint8_t* claimed = nullptr;
            if (in.take(2, claimed))
                std::memcpy(a.data, claimed, 2);
        }
        DllCallState result = clearedLibraryResult();
        const std::uint8_t* answer = nullptr;
        if (in.take(sizeof result, answer))
            std::memcpy(&result, answer, sizeof result);
        applyLibraryResult(result, fields, state);
        return int(result.error);
    };
    runLibraryFieldSteps(r, library);

    check(state.fieldCount >= 0 && state.fieldCount <= fields);
    check(state.fkey >= 0 && state.fkey <= LIBRARY_END_CODE_LIMIT);
    for (const term::FieldValue& v : records)
        for (const std::string& s : v.value.strings)
            check(s.size() <= v.value.maxStringLength);
    for (const std::string& s : fieldData.strings)
        check(s.size() <= fieldData.maxStringLength);
    return 0;
}
