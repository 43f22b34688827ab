// The INPUT/LINPUT splitter on an arbitrary typed line: it must stay inside
// the line, never store more than a string holds, and end with one of its
// own results.
#include "zqs/exec/inputstmt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int kinds[] = {zq::INPUT_KIND_INPUT, zq::INPUT_KIND_LINPUT, zq::INPUT_KIND_LINPUT_EDIT};
    const int kind = kinds[data[0] % 3];
    std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

    constexpr std::int32_t SHORT = 5, LONG = 20;
    alignas(4) char a[4 + SHORT] = {}, b[4 + LONG] = {};
    double n = 0, m = 0;
    zq::InputTarget targets[] = {{true, a, SHORT}, {false, &n, 0}, {true, b, LONG}, {false, &m, 0}};
    const int count = kind == zq::INPUT_KIND_INPUT ? 4 : 1;
    int processed = -1;
    const int r = zq::splitTypedLine(line, kind, targets, count, processed);
    if (r != 0 && r != 58 && r != 501 && r != 726)
        std::abort();
    if (processed < 0 || processed > count)
        std::abort();
    std::int32_t la = 0, lb = 0;
    std::memcpy(&la, a, 4);
    std::memcpy(&lb, b, 4);
    if (la < 0 || la > SHORT || lb < 0 || lb > LONG)
        std::abort();
    return 0;
}
