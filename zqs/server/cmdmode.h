// The interpreter's console: the READY prompt loop. It reads lines from the
// terminal's console window, stores numbered lines in the current program,
// runs immediate statements (through the main loop) and hands commands to
// the dispatcher (cmdtable.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

inline constexpr int COMMAND_LINE_MAX = 2000;

// One pass of command mode; called by the main loop while the main state is
// command mode (0) or back from a utility (47). Returns 1 when it set the
// main state to run something, 0 when a command ended command mode.
int runCommandMode();

// The end of the command before its comment: the first "!" outside quotes,
// blanks before it dropped. With strict, "!:" fails with -1100.
int findCommentStart(const std::string& line, bool strict);

// The program saved before a switch to a library program becomes current
// again.
void restoreCurrentProgram();

// Stores the error position of a program for the error report.
struct PCB;
void setErrorPosition(PCB& program, int line, int column);

// Text helpers of the command handlers.
int copyText(char* out, const char* text);
int compareText(const char* a, const char* b);
// Length of keyword when text begins with it (any case), else 0.
int matchPrefixIgnoreCase(const char* text, const char* keyword);

// After every handled line: decides whether it enters the history.
void finishCommandLine();
// Puts the line being processed into the command history now.
void recordCommand();
// The command history, oldest first (lines carrying a password never enter).
const std::vector<std::string>& commandHistory();

// Where the console reads its lines: the terminal (default) or a function of
// the caller's (tests). The reader returns 0 with the line, or an error
// (4620: the terminal is gone).
using ConsoleLineReader = int (*)(std::string& line, int& terminator);
ConsoleLineReader setConsoleLineReader(ConsoleLineReader reader);

// The help topic reference for a line typed with the help key: "*" and
// the command or statement keyword with the command help file; CMDMENU for
// GO while stepping and for an empty line without an error; "ERRnnnn" for an
// empty line after an error and for a typed "ERR" word; else UNRECOGNIZED.
std::string helpTopicFor(const std::string& line, int lastError, bool stepping);
// Shows a help topic (the help viewer): 0 or an error number. Without a
// viewer help answers 1000.
using HelpViewer = int (*)(const std::string& reference);
HelpViewer setHelpViewer(HelpViewer viewer);
// HELP at READY: without a word the topic HELP of the command help file
// (the list of topics), else the topic of the command or statement word. A
// topic that cannot be shown is reported on the console with the error's
// text. 0 or the error.
int helpCommand(const std::string& arguments);

// Fills the executor's and the flow stack's hooks that command mode
// answers (the run status, the program before a library switch, the line a
// step stopped at, saved screens that are no longer needed). Start-up runs
// it; command mode makes sure of it when it is first entered.
void installCommandModeHooks();

// Saves the console screen of the interrupted program once per
// interruption (SAVE_SCREEN_CALL; fatal errors only logged while it waits)
// and keeps the terminal's handle in the interrupt entry. Nothing happens
// without an interrupt entry or when its screen is saved already.
void saveInterruptedScreen();
// The current chain's console screen saved (SAVE_SCREEN_CALL, as above)
// and put back (RESTORE_SCREEN_ASYNC); 0 is no handle and restores nothing.
std::int32_t saveConsoleScreen();
void restoreConsoleScreen(std::int32_t handle);
// The request goes through this function (the terminal when null): the
// console window's number in, the saved screen's handle out (0: none).
using ScreenSaver = std::int32_t (*)(std::int32_t windowNumber);
ScreenSaver setScreenSaver(ScreenSaver saver);

// AUTO: the prompt offers start, then each line entered with the offered
// number offers the next one (increment apart).
void setAutoNumbering(int start, int increment);

// Forgets the loop's state (tests).
void resetCommandMode();

} // namespace zq
