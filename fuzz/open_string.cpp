// The OPEN string parser on arbitrary text: it must never read past the
// text, and what it accepts must keep its values within their stated ranges.
#include "zqs/files/open.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    zq::OpenParameters p;
    int r = zq::parseOpenString(reinterpret_cast<const char*>(data), static_cast<int>(size), p);
    if (r != 0 && r != 600 && r != 605)
        std::abort();
    if (r == 0) {
        if (p.given[zq::OP_RECL] && (p.recl < 1 || p.recl > 32767))
            std::abort();
        if (p.positionCount > zq::MAX_KEY_SEGMENTS || p.lengthCount > zq::MAX_KEY_SEGMENTS)
            std::abort();
        if (p.name.size() > 511 || p.kfname.size() > 511 || p.caption.size() > 199 || p.tab.size() > 199)
            std::abort();
        if (p.bufsize > 32000 || (p.dataBits != 7 && p.dataBits != 8))
            std::abort();
    }
    return 0;
}
