// PRINT: the print list's values formatted into a display file's or a
// window's output line (zones, TAB, arrays, free-format numbers).
#pragma once

#include "zqs/exec/basic.h"

#include <cstdint>

namespace zq {

struct ufcb;

// Print-list codes as the compiler writes them: low three bits 0 an
// expression, 7 a TAB, 1..6 a run of that many extra separators; plus 8
// when a comma follows, 16 when a semicolon follows. An item without a
// following separator ends the line; so does an empty list.
constexpr std::uint16_t PRINT_ITEM_TAB = 7;
constexpr std::uint16_t PRINT_SEP_COMMA = 8;
constexpr std::uint16_t PRINT_SEP_SEMICOLON = 16;
// Values a print list consumes.
int printListValueCount(const std::uint16_t* codes, int count);

// Prints the values on the channel by the list codes: 0 or a language
// error (721 wrong channel kind or access, 9005 too few values, 701 page
// full after printing, write errors unchanged). processed counts the
// values printed.
int executePrint(ufcb& u, const std::uint16_t* codes, int codeCount, DictEntry* const* values, int valueCount,
                 int& processed);

// A number in free format: its text with exactly one blank before it
// (at most 26 bytes into out); the length.
int freeFormNumber(double value, char* out);

} // namespace zq
