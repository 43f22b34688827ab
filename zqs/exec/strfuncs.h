// String built-in functions: the entry that makes the result temporary on
// the work stack and the handlers by function family.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

// Pops argCount arguments and pushes the string result: 0 or an error.
int evaluateStringFunction(int code, int argCount);

// The currency symbol of edit pictures (PIC$).
char currencySymbol();
void setCurrencySymbol(char c);

} // namespace zq
