// The INDEX and SORT utilities as main states of the interpreter: the
// command hands its text over, the main loop runs the utility, and command
// mode takes its result when it is entered again.
#pragma once

#include <string>

namespace zq {

// Whether the current program takes no attention key (ON ATTN IGNORE).
bool programIgnoresAttention();

// Installs the console, keyboard and work-file services the utilities use.
void installUtilityServices();
// Installs what OS commands need while they run: the attention-key check,
// the mode and the console window for commands on the terminal.
void installShellServices();

// The command's text (the words after SORT or INDEX), kept for the run.
void setUtilityText(const std::string& text);

// Run from the main loop (states 8 and 9); both set the state to 47.
void runSortUtility();
void runIndexUtility();

// The error the last utility ended with (0 for none); taking it clears it.
int takeUtilityError();

} // namespace zq
