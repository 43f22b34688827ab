// Numbers that INPUT # reads from display files. A file holds numbers as
// the program that wrote it showed them: "7,75" under OPTION INVP, "7.75"
// without, and "7.75" under OPTION INVP from the release that kept the
// point there. A field is read only when its text means one number; text
// that could mean two (digits split by blanks, a separator that could be
// the decimal one or a thousands separator) is refused rather than read as
// the wrong one.
#include "zqs/exec/inputstmt.h"
#include "zqs/exec/numsettings.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"

namespace zq {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits split by blanks: " 1  2 " is what PRINT #: 1; 2 writes.
bool splitByBlanks(std::string_view field)
{
    bool digitBefore = false;
    bool blankAfterDigit = false;
    for (char c : field) {
        if (c == ' ' || c == '\t') {
            blankAfterDigit = digitBefore;
            continue;
        }
        if (blankAfterDigit && isDigit(c))
            return true;
        digitBefore = isDigit(c);
        blankAfterDigit = false;
    }
    return false;
}

// A thousands separator stands after a digit and before exactly three,
// which end the number's integer part.
bool groupsThousands(std::string_view field, std::size_t at)
{
    if (at == 0 || !isDigit(field[at - 1]) || field.size() < at + 4)
        return false;
    for (std::size_t k = at + 1; k <= at + 3; ++k)
        if (!isDigit(field[k]))
            return false;
    const std::size_t after = at + 4;
    return after == field.size() || !(isDigit(field[after]) || field[after] == 'E' || field[after] == 'e');
}

// The separators the field is read with, or false when its text could
// mean two numbers.
bool fieldSeparators(std::string_view field, NumberSettings& ns)
{
    ns = programNumberSettings();
    const char decimal = ns.decimalSeparator;
    const char thousands = ns.thousandsSeparator;
    const std::size_t firstDecimal = field.find(decimal);
    int grouping = 0; // thousands separators in their place
    int loose = 0;    // the other separator anywhere else
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != thousands)
            continue;
        if (firstDecimal == std::string_view::npos || i < firstDecimal)
            (groupsThousands(field, i) ? grouping : loose) += 1;
        else
            ++loose;
    }
    if (firstDecimal != std::string_view::npos || (loose == 0 && grouping == 0))
        return loose == 0;
    if (decimal == '.') // a "," in a quoted number: thousands only
        return loose == 0;
    // Under OPTION INVP a "." alone: "1.234" is one thousand or one and a
    // bit; "7.75" or "1.5E+20" can only be a decimal point, as files of the
    // release that wrote the point under either setting hold.
    if (loose == 0)
        return grouping > 1;
    if (loose > 1 || grouping > 0)
        return false;
    ns.decimalSeparator = '.';
    ns.thousandsSeparator = ',';
    return true;
}

} // namespace

int convertFileNumber(std::string_view field, double& value)
{
    NumberSettings ns;
    if (splitByBlanks(field) || !fieldSeparators(field, ns))
        return ERR_DATA_MAPPING;
    return server::textToNumber(field, value, ns) == 0 ? 0 : ERR_DATA_MAPPING;
}

} // namespace zq
