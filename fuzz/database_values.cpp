// What drivers and programs hand the database layer: the connect string a
// driver manager completes (its passwords masked before it is kept) and the
// 14-byte timestamp values of string variables (decoded and split into a
// date and time for binding). The first byte picks which.
#include "zqs/services/database.h"
#include "zqs/services/sqltimestamp.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const std::string masked = zq::maskConnectStringPasswords(text);
        // Masking only ever replaces values: the text never grows by more
        // than the mask of each PWD.
        if (masked.size() > text.size() + 4 * (text.size() / 4 + 1))
            std::abort();
        return 0;
    }
    zq::DayNumber days = 0;
    if (zq::decodeSqlTimestamp(text, days) != 0)
        return 0;
    zq::SqlDateTime parts;
    if (zq::splitDayNumber(zq::DateSettings{}, days, parts) != 0)
        return 0;
    if (parts.hour > 23 || parts.minute > 59 || parts.second > 59 || parts.nanoseconds >= 1000000000u)
        std::abort();
    zq::DayNumber back = 0;
    if (zq::joinDayNumber(zq::DateSettings{}, parts, back) == 0 && (back < days - 1 || back > days + 1))
        std::abort();
    return 0;
}
