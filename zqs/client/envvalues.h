// The terminal's side of ENV$ and SETENV: the values only the terminal knows
// (the clipboard text, its colours and fonts, a window's fonts) and the
// clipboard text a program sets. What is refused follows the shared rules of
// the environment requests (zqs/shared/envrequests.h).
#pragma once

#include "zqs/termmodel/colourtable.h"

#include <cstdint>

namespace zq::client {

class FontGroup;

// GET_ENV_VALUE_CALL: the value of kind 3-16 for a buffer of capacity
// bytes, without a terminator; 10005 for other kinds, 10006 when it does not
// fit. A clipboard that cannot be opened gives an empty value.
EnvValue clientEnvironmentValue(int kind, std::int32_t capacity);

// GET_ENV_OPEN_CALL: the font text of a window's labels (1), text fields (2)
// or buttons (3); 10005 for another kind or a window without a font group,
// 10006 when it does not fit.
EnvValue queryWindowFont(int windowNumber, int kind, std::int32_t capacity);

// Where the native screen windows are: the font group of window number, or
// null when that window has none (text windows, or no such window). Without
// a lookup no window has fonts.
using WindowFontGroupLookup = const FontGroup* (*)(int windowNumber);
void setWindowFontGroupLookup(WindowFontGroupLookup lookup);

// SET_ENV_VALUE_ASYNC: kind 3 puts the text on the clipboard; other kinds and
// a missing text do nothing.
void copyTextToClipboard(int kind, const char* text);

} // namespace zq::client
