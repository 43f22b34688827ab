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

// Numbers written in the program's text: DATA items keep "." as the decimal
// point whatever OPTION INVP says (a "," there always separates items).
inline NumberSettings plainNumberSettings()
{
    NumberSettings ns;
    ns.roundDecimals = t.roundDigits;
    return ns;
}

} // namespace zq
