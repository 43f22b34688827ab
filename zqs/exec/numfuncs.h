// Numeric built-in functions and the helpers the built-in function units
// share: argument access on the operand stack, results on the work stack,
// and the few settings the functions keep (item count, date picture,
// currency symbol).
#pragma once

#include "zqs/runtime/values.h"
#include "zqs/shared/dates.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

// Installs the numeric and string function families in the executor's
// dispatch tables. Idempotent; called at start-up (and by tests).
void registerBuiltinFunctions();

// Numeric dispatcher: pops argCount arguments, pushes the result: 0 or an
// error.
int evaluateNumericFunction(int code, int argCount);

// Channel functions (FILE ... VERSION codes): 0 or an error.
int evaluateChannelFunction(int code, int argCount);

// FILE$ of a channel: its language name, else its OS name; empty when the
// channel is not open.
int channelFileName(int number, std::string& name);

// Date settings of the date functions and their default picture (canonical,
// at most DEFAULT_DATE_PICTURE_MAX characters).
DateSettings& builtinDateSettings();
char* defaultDatePicture();

namespace builtin {

// The arguments of a call, taken off the operand stack as one block (first
// argument first). The slots stay readable until a result is pushed.
class Args {
public:
    // 0, or 9005 when the stack holds fewer than count entries.
    int take(int count);
    int count() const { return m_count; }
    DictEntry* entry(int i) const { return reinterpret_cast<DictEntry*>(m_base[i]); }
    double number(int i) const;
    std::string_view text(int i) const;
    bool isString(int i) const { return entry(i)->isString(); }

private:
    RpnSlot* m_base = nullptr;
    int m_count = 0;
};

// A numeric temporary pushed onto the operand stack: 0, 9001 or 9002.
int pushNumber(double value);

// The search prefix character of POS and SRCH (-1 when none).
int searchPrefix();

// Whether s is the upper-case word, case ignored.
bool sameWord(std::string_view s, const char* word);

// Position (1-based) of t in s by the POS rules; 0 when not found.
std::int64_t findText(std::string_view s, std::string_view t, std::int64_t start);

} // namespace builtin

} // namespace zq
