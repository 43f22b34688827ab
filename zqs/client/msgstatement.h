// The MSG statement on the terminal's machine: the sub-command named by the
// first argument acts on the desktop (typed keys, window titles, order and
// size, the clipboard) and leaves its results in the string arguments.
// Everything runs on the GUI thread; failures are result codes, some with a
// message stored into an argument, and the terminal itself is not changed.
//
// A stored result is the text followed by a NUL (its length counts the
// NUL); it fits a slot of size E when the text is at most E - 4 long.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/termmodel/callargs.h"

#include <cstdint>
#include <string>

namespace zq::client {

inline constexpr std::int64_t DEFAULT_KEYSTROKE_DELAY_US = 200000;
// Of the front window's title, "kb" compares this much.
inline constexpr std::size_t MAX_COMPARED_TITLE = 254;

// Runs the statement (argument 0 holds the sub-command): its result code.
// The state's error word is cleared first and takes a nonzero result the
// sub-command did not put there itself.
int dispatchMsgStatement(CallArguments& arguments, DllCallState& state);

// Stores text into element of argument: 0, 416 (no such element) or 417
// (does not fit, or the argument is not a string).
int setMsgResultText(CallArguments& arguments, int argument, const std::string& text, std::int32_t element);

// Types a keystroke text into the front window: 0, 419 or -1 (see
// termmodel/keystrokes.h), waiting the keystroke delay before each piece.
int sendKeystrokes(const std::string& text);

// The delay "sleeptime" sets, in microseconds.
std::int64_t keystrokeDelay();
void setKeystrokeDelay(std::int64_t microseconds);

} // namespace zq::client
