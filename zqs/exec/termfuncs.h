// Built-in functions that read or change the terminal's state: the field
// positions of the last input, menus, windows and tabs, printers, terminal
// procedure calls (DLL, MSG), keystrokes (KSTAT$) and component properties
// (GET$, SET$, INVOKE$). Each asks the terminal through one request.
#pragma once

#include "zqs/exec/numfuncs.h"

#include <cstdint>
#include <string>

namespace zq {

// Words of the input state record (InputState::values) that the field
// functions read and CURFLD writes. The terminal's input handling keeps
// them up to date in its replies.
namespace inputword {
constexpr int CURRENT_FIELD = 0;  // CURFLD
constexpr int NEXT_FIELD = 1;     // NXTFLD
constexpr int CURRENT_ROW = 2;    // CURROW
constexpr int CURRENT_COLUMN = 3; // CURCOL
constexpr int NEXT_ROW = 4;       // NXTROW
constexpr int NEXT_COLUMN = 5;    // NXTCOL
constexpr int CURSOR = 6;         // CURPOS
constexpr int FURTHER = 7;        // CURFLD's third value; a DLL reply's third word
constexpr int START_FIELD = 8;    // field to start the next INPUT FIELDS at (1-based, 0 none)
} // namespace inputword

// Longest attribute text CURFLD accepts.
constexpr std::size_t MAX_CURFLD_ATTRIBUTES = 999;

// Whether a numeric function code belongs here.
bool isTerminalFunction(int code);
// Numeric terminal functions (CURROW ... MSG): pops the arguments, pushes
// the result: 0 or an error.
int evaluateTerminalFunction(int code, int argCount);

// KSTAT$, GET$, SET$ and INVOKE$: the text into out; 0 or an error.
int terminalText(int code, const builtin::Args& a, std::string& out);

// SLEEP: waits the seconds in slices of 100 ms, polling for keys; 0 or the
// error a key ends it with (9999 attention, 10010 debugger break, 10022
// shutdown, 10002 when a function-key handler takes over).
int sleepPollingKeys(double seconds);

} // namespace zq
