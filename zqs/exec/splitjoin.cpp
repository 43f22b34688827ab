// STR2MAT and MAT2STR.
#include "zqs/exec/splitjoin.h"

#include "zqs/exec/numfuncs.h"

namespace zq {

int evaluateSplitOrJoin(int code, int argCount)
{
    (void)code;
    builtin::Args a;
    if (int e = a.take(argCount))
        return e;
    return builtin::ERR_FUNCTION_NOT_DEFINED;
}

} // namespace zq
