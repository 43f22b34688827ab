// Free-format numbers for PRINT; kept apart because the number formatter's
// header and the channel headers each name their own byte-order constants.
#include "zqs/exec/numsettings.h"
#include "zqs/exec/printout.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/numfmt.h"

#include <cstring>

namespace zq {

int freeFormNumber(double value, char* out, const NumberSettings& ns)
{
    constexpr int WIDTH = 25;
    char field[WIDTH + 1] = {};
    int n = numberToField(FORM_N, field, value, -1, WIDTH, {}, ns, BYTE_ORDER_NATIVE);
    if (n <= 0) {
        std::memcpy(out, " *", 2);
        return 2;
    }
    int first = 0;
    while (first < n && field[first] == ' ')
        ++first;
    out[0] = ' ';
    std::memcpy(out + 1, field + first, static_cast<std::size_t>(n - first));
    return n - first + 1;
}

} // namespace zq
