// INPUT, LINPUT and RINPUT from display files, serial ports and windows:
// fields split at commas (INPUT) and line feeds, quotes, the "/" that ends
// input early, Ctrl-Z as the end of the data, string overflow. A display
// file keeps its read position inside the current block, so the next INPUT
// continues in the same record; a serial port is read under the channel's
// WAIT=; a window reads a line typed at the terminal or, while a procedure
// feeds the program, a line of the procedure file.
#pragma once

#include "zqs/runtime/values.h"

#include <string>
#include <string_view>

namespace zq {

struct ufcb;

constexpr int INPUT_KIND_INPUT = 25;
constexpr int INPUT_KIND_LINPUT = 26;
constexpr int INPUT_KIND_LINPUT_EDIT = 27; // RINPUT: the value is shown and edited

// One variable (or array element) that receives a field.
struct InputTarget {
    bool isString = false;
    void* value = nullptr;     // CountedString (string) or double
    std::int32_t maxLen = 0;   // strings
};

// Reads the targets from the channel: 0 (also when "/" ended the input),
// 721 wrong channel kind or an output-only file, 726 a number that does not
// convert or a LINPUT target that is not one string, 58 a field longer than
// its string, 4270 the end of the data, 4271 a serial read that timed out
// inside a line, 501 a typed line with too few fields, 5 the help key, 4145
// a time-out, 8002 a window too small for RINPUT, or the file's read error.
// wait: the statement's WAIT= (-1 none); eofClause: the statement has an
// EOF clause (procedure input then reports the procedure's end as 54).
// processed counts the values stored.
int executeInput(ufcb& u, int kind, DictEntry* const* targets, int count, int& processed, int wait = -1,
                 bool eofClause = false);

// Splits one typed line into the targets as INPUT (or LINPUT) on a window
// does: the end of the line ends the data (501 for a target left over).
int splitTypedLine(std::string_view line, int kind, const InputTarget* targets, int count, int& processed);

// A field as a number (decimal text) with the program's separators: 0, or 726.
int convertInputNumber(std::string_view field, double& value);
// A display file's field as a number: 0, or 726 also for text that could
// mean two numbers (digits split by blanks, a separator that could be the
// decimal one or a thousands separator). Under OPTION INVP a lone "." that
// cannot separate thousands is a decimal point ("7.75").
int convertFileNumber(std::string_view field, double& value);

// Terminal line input on a window: 0 with the text and the key that ended
// it, 5 for the help key, 4145 for a time-out, or a connection error.
using WindowLineReader = int (*)(ufcb& window, int maxLength, const std::string& prefill, int wait,
                                 std::string& text, int& endKey);
void setWindowLineReader(WindowLineReader reader); // null: the terminal's LINPUT request

// The procedure file that feeds the program: whether it does, its next byte
// (-1 at its end), and the end of procedure input.
struct ProcedureInput {
    bool (*active)() = nullptr;
    int (*readByte)() = nullptr;
    void (*finish)() = nullptr;
};
void setProcedureInput(const ProcedureInput& input);
// One line for INPUT/LINPUT from the procedure file, control characters
// other than the line feed dropped, at most capacity bytes: the length, or
// -54 at the end of the file when eofClause, or -58 for an over-long line
// (unless wholeLine). At the end without an EOF clause procedure input
// ends and the line is empty.
int readProcedureInputLine(std::string& line, int capacity, bool wholeLine, bool eofClause);

} // namespace zq
