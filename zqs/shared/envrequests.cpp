/*
 * Stateless range checks on terminal requests, each giving ERR_NONE or the error number to report.
 */
#include "zqs/shared/envrequests.h"

#include "zqs/shared/errnums.h"

namespace zq {

int envValueKindRefusal(int kind)
{
    return kind >= ENV_KIND_CLIPBOARD && kind <= ENV_KIND_LAST_TERMINAL ? ERR_NONE : ERR_TERMINAL_NOT_AVAILABLE;
}

int envOpenRefusal(int kind, bool windowHasFonts)
{
    // Without fonts every kind is refused, even one in range.
    return windowHasFonts && kind >= ENV_OPEN_LABELS && kind <= ENV_OPEN_BUTTONS ? ERR_NONE
                                                                                : ERR_TERMINAL_NOT_AVAILABLE;
}

int envValueFitRefusal(int kind, std::size_t length, std::int32_t capacity)
{
    // A clipboard value needs one extra: length 10 fits capacity 11, not 10.
    const std::size_t needed = kind == ENV_KIND_CLIPBOARD ? length + 1 : length;
    // Capacity is tested for negatives first, since the cast would turn -1 into a huge size.
    return capacity >= 0 && needed <= static_cast<std::size_t>(capacity) ? ERR_NONE : ERR_ENV_VALUE_TOO_LONG;
}

int monitorNumberRefusal(std::int32_t monitor, std::int32_t count)
{
    // Monitors count from 1, so a count of 0 refuses every number.
    return monitor >= 1 && monitor <= count ? ERR_NONE : ERR_TERMINAL_NOT_AVAILABLE;
}

} // namespace zq
