// INPUT and LINPUT from display files: fields split at commas (INPUT) and
// line feeds, quotes, the "/" that ends input early, Ctrl-Z as the end of
// the data, string overflow. The read position inside the current block is
// kept per channel, so the next INPUT continues in the same record.
#pragma once

#include "zqs/exec/basic.h"

#include <string_view>

namespace zq {

struct ufcb;

constexpr int INPUT_KIND_INPUT = 25;
constexpr int INPUT_KIND_LINPUT = 26;
constexpr int INPUT_KIND_LINPUT_EDIT = 27;

// Reads the targets from the channel: 0 (also when "/" ended the input),
// 721 wrong channel kind or an output-only file, 726 a number that does not
// convert or a LINPUT target that is not one string, 58 a field longer than
// its string, 4270 the end of the data, or the file's read error.
// processed counts the values stored.
int executeInput(ufcb& u, int kind, DictEntry* const* targets, int count, int& processed);

// A field as a number (decimal text): 0, or 726.
int convertInputNumber(std::string_view field, double& value);

} // namespace zq
