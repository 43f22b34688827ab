// String built-in functions: the entry that makes the result temporary on
// the work stack and the handlers by function family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

// Pops argCount arguments and pushes the string result: 0 or an error.
int evaluateStringFunction(int code, int argCount);

// The help viewer HELP$ runs: 0 with its answer, or its error. Unset, no
// help file can be open (4206).
using HelpTopicViewer = int (*)(std::string_view topic, int option, std::string& answer);
void setHelpTopicViewer(HelpTopicViewer viewer);
constexpr std::size_t MAX_HELP_ANSWER = 40;

// The currency symbol of edit pictures (PIC$).
char currencySymbol();
void setCurrencySymbol(char c);

} // namespace zq
