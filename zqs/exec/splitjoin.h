// STR2MAT and MAT2STR: splitting a text into a string array at separators
// and joining an array's elements into one text.
#pragma once

namespace zq {

// Numeric function codes STR2MAT and MAT2STR: pops the arguments, pushes
// the element count: 0 or an error.
int evaluateSplitOrJoin(int code, int argCount);

} // namespace zq
