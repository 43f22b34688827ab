// Built-in functions that read or change the terminal's state: the field
// positions of the last input, menus, windows and tabs, printers, terminal
// procedure calls (DLL, MSG), keystrokes (KSTAT$) and component properties
// (GET$, SET$, INVOKE$). Each asks the terminal through one request.
#pragma once

#include "zqs/exec/numfuncs.h"
#include "zqs/shared/serialize.h"

#include <cstdint>
#include <string>

namespace zq {

// Words of the input state record (InputState::values), in the order the
// terminal's fields state keeps them. The terminal's replies to line and
// field input update them; the field functions read them and CURFLD writes
// what the next INPUT FIELDS starts with.
namespace inputword {
constexpr int MODE = 0;           // 0 FIELDS, 1 SELECT, 32 button-row fields
constexpr int FIELD_COUNT = 1;    // fields processed, or the failing one
constexpr int FKEY = 2;           // the key that ended input
constexpr int PENDING_KEY = 3;    // a key applied before the first keystroke
constexpr int REQUEST_FLAGS = 4;  // requestflag bits
constexpr int START_FIELD = 5;    // 0-based field to start at; the failing one after an error
constexpr int EXIT_STYLE = 6;
constexpr int ERROR_FLAG = 7;     // 1 when input ended on an error at a field
constexpr int NEXT_FIELD = 8;     // NXTFLD, 1-based
constexpr int CURRENT_FIELD = 9;  // CURFLD, 1-based
} // namespace inputword

// Words of InputState::extra.
namespace inputextra {
constexpr int START_CURSOR = 0;   // caret of the starting field (0 first character; -1 none)
constexpr int EXTRA_FLAGS = 1;    // field flags added to the starting field
constexpr int CURSOR = 2;         // CURPOS, 1-based
} // namespace inputextra

// Bits of inputword::REQUEST_FLAGS.
namespace requestflag {
constexpr std::int32_t START_AT_FIELD = 1;
constexpr std::int32_t HIGHLIGHT_START = 2;
constexpr std::int32_t PENDING_KEY = 4;
} // namespace requestflag

// The cells of the last input (1-based; IEEE singles on the wire in
// InputState::pair1 and pair2): CURROW/CURCOL and NXTROW/NXTCOL.
enum class InputCell { CURRENT_ROW, CURRENT_COLUMN, NEXT_ROW, NEXT_COLUMN };
float inputCell(InputCell which);
void setInputCell(InputCell which, float value);

// Longest attribute text CURFLD accepts.
constexpr std::size_t MAX_CURFLD_ATTRIBUTES = 999;

// A program value (scalar or array) in its wire form.
struct DictEntry;
WireValue wireValueOf(DictEntry* e);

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
