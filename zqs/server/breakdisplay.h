// BREAK and DISPLAY: break positions on lines and clauses, the stop at the
// start of a run, and watched variables (BREAK stops when the value
// changes, DISPLAY reports every change), with the reports the executor's
// checkBreaks slot makes while the program runs.
#pragma once

#include <string>
#include <vector>

namespace zq {

struct PCB;

// Command classes of the two commands.
inline constexpr int CLASS_BREAK = 56;
inline constexpr int CLASS_DISPLAY = 57;
// Longest reference a request may name.
inline constexpr int BREAK_REFERENCE_MAX = 499;

// Runs BREAK (CLASS_BREAK) or DISPLAY (CLASS_DISPLAY) with its argument
// text on the current program: 0 or a language error (1006 syntax, 1070
// unknown variable or nothing to remove, the target's open error).
// errorPos receives the offset of the failing word.
int breakDisplayCommand(int commandClass, const std::string& arguments, int& errorPos);

// Applies the remembered requests whose program text occurs in the
// program's name (a program image just loaded); the first error stops it.
void applyRememberedBreakDisplay(PCB& program);
// The remembered requests, newest first, as STATUS BREAKPOINTS lists them:
// "BREAK -p <program> <BEGIN | ALL | reference>".
std::vector<std::string> rememberedBreakDisplayLines();
// Drops every remembered request (tests, a new session).
void forgetRememberedBreakDisplay();

// The executor's slot: watched variables and the source trace before the
// clause at offset of the line (CHECK_AT_END: after the run's last clause,
// the watches only); true when a BREAK variable changed.
bool checkWatches(int lineIndex, int clauseOffset);

// Fills the executor's checkBreaks slot.
void installBreakDisplay();

} // namespace zq
