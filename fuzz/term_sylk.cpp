// SYLK bytes another program put on the clipboard, scanned for a cell's
// date: any bytes, any cell, never a read outside them, and a date found is
// always a finite day number.
#include "zqs/windows/clipboard.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::int32_t cell : {0, 1, 7, -1}) {
        for (std::string_view reference : {"01/01/2020", "43831.25", ""}) {
            double value = 0.0;
            if (zq::client::findSylkDate(bytes, reference, cell, value) && !std::isfinite(value))
                std::abort();
        }
    }
    return 0;
}
