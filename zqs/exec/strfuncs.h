// String built-in functions: the entry that makes the result temporary on
// the work stack and the handlers by function family.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

// Pops argCount arguments and pushes the string result: 0 or an error.
int evaluateStringFunction(int code, int argCount);

// The longest result a string function makes (longer: 108).
constexpr std::int64_t MAX_STRING_RESULT = 99999999;
// A count argument (RPT$, LPAD$, RPAD$): truncated toward zero after a
// small nudge up, within +-4e9 (what is no number counts as -4e9).
inline std::int64_t countArgument(double v)
{
    const double r = v + 0.000001;
    if (r > 4e9)
        return static_cast<std::int64_t>(4e9);
    if (!(r >= -4e9))
        return static_cast<std::int64_t>(-4e9);
    return static_cast<std::int64_t>(r);
}

// The help viewer HELP$ runs: 0 with its answer, or its error. Unset, no
// help file can be open (4206).
using HelpTopicViewer = int (*)(std::string_view topic, int option, std::string& answer);
void setHelpTopicViewer(HelpTopicViewer viewer);
constexpr std::size_t MAX_HELP_ANSWER = 40;

// The currency symbol of edit pictures (PIC$).
char currencySymbol();
void setCurrencySymbol(char c);

} // namespace zq
