// Window border specifications: "B" blanks, "S" single and "D" double lines,
// "H" the half-block set, a pair of line-drawing characters that picks the
// horizontal and vertical styles, or eight characters as they stand. The
// last three need OPTION 62.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

constexpr int BORDER_CHARACTERS = 8;

// Reads the border text at the start of text (a letter form in either case,
// or eight characters) into eight code page 437 characters; consumed counts the bytes used, a ":" after it
// included. 0, 807 or 868.
int parseBorderSpec(std::string_view text, std::uint8_t out[BORDER_CHARACTERS], int& consumed);

// The session's border characters, set by the last window OPEN with BORDER=.
std::uint8_t* sessionBorderCharacters();

} // namespace zq
