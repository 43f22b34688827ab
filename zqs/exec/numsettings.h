// The number settings a running program's conversions use: RD and the
// program's separators ("." and "," exchanged under OPTION INVP), which the
// executor takes from the program once as it starts running it.
#pragma once

#include "zqs/exec/exec.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/numfmt.h"

namespace zq {

inline NumberSettings programNumberSettings()
{
    NumberSettings ns;
    ns.roundDecimals = t.roundDigits;
    ns.decimalSeparator = exec.decimalPoint;
    ns.thousandsSeparator = exec.thousandsSeparator;
    return ns;
}

} // namespace zq
