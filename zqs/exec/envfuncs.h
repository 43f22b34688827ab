// ENV$ and SETENV: the program's window on its environment. A name is looked
// up, in this order, as a STATUS path, a window's font ("OPEN#n.FONT.TEXT"),
// a monitor ("MONITORn"), one of the fixed attributes (some asked of the
// terminal), a value the program set with SETENV, and last as a variable of
// the process environment.
#pragma once

#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/values.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zq {

// ENV$ (name [, array] [, option]) over its arguments: the value goes to
// output (capacity bytes), its length to length. 0, 418 for arguments of the
// wrong kinds, 2 for a name over 1000 characters, 9001 when the value does
// not fit, or the error of the terminal or of the array.
int envFunction(const builtin::Args& arguments, char* output, std::int64_t capacity, std::int64_t& length);

// SETENV (name [, value]): 0, 902, 903, 904, or the terminal's error.
int setenvFunction(const builtin::Args& arguments);

// The value of name without the process environment: 0, 10005 when the
// name is not known, 10006 when the value is longer than capacity, or
// another error (4620 when the terminal does not answer). array and option
// are ENV$'s optional arguments (nullptr when absent).
int getEnvValue(std::string_view name, char* output, std::int32_t capacity, std::int32_t& length, DictEntry* array,
                const DictEntry* option);

// A program value: 902 for an attribute's name, 904 for an empty name or one
// with other characters than letters, digits, "-" and "_"; else 0, the value
// replacing the old one of that name in any case (new names are kept in
// upper case).
int setEnvValue(std::string_view name, std::string_view value);
// The program values in the order they were first set.
const std::vector<std::pair<std::string, std::string>>& envValueList();
// The fixed attribute names, in their order.
const std::vector<std::string_view>& envAttributeNames();
// Forgets every program value (tests).
void clearEnvValues();

// The STATUS keyword tree answers names that start with STATUS,
// CLIENT_PLATFORM or SERVER_PLATFORM; without it they answer 1000.
using EnvStatusQuery = int (*)(std::string_view name, char* output, std::int32_t capacity, std::int32_t& length,
                               DictEntry* array, const DictEntry* option);
void setEnvStatusQuery(EnvStatusQuery query);

// Makes the configuration's SETENV directive set program values.
void installEnvConfigHook();

} // namespace zq
