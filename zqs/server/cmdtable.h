// The console's command dispatcher: every word of commandTable (keywords.h)
// has a command class here, and dispatchCommand runs one command line.
//
// Result word (commandResult) as the command loop reads it:
//   -1        the command finished
//   -n        failed with language error n; the line position is set to the
//             place of the fault
//    1        the line was rewritten: scan it again
//    2        a new line is in `replacement`: take it as the next input
//    3        not a command: process the line as a statement line
//    4        done (line feed and prompt)
//    5        done; the handler wrote its own output or changed the run state
// The return value of dispatchCommand is separate: nonzero means the main
// state was set (something must run) and command mode ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zq {

inline constexpr int CMD_DONE = -1;
inline constexpr int CMD_RESCAN = 1;
inline constexpr int CMD_NEW_LINE = 2;
inline constexpr int CMD_NOT_COMMAND = 3;
inline constexpr int CMD_FINISHED = 4;
inline constexpr int CMD_OWN_OUTPUT = 5;

// Command classes (commandClassTable values) the dispatcher switches on.
inline constexpr int CLASS_LOAD = 1;
inline constexpr int CLASS_RUN = 2;
inline constexpr int CLASS_GO = 3;
inline constexpr int CLASS_LINK = 7;
inline constexpr int CLASS_LIST = 32;
inline constexpr int CLASS_ALERT = 36;
inline constexpr int CLASS_CONTINUE = 48;

// Command number (1..43) -> class; index 0 unused.
extern const std::array<std::uint8_t, 44> commandClassTable;
int commandClass(int number);

// Option number of commandOptionTable -> option code.
int commandOptionCode(int optionNumber);
inline constexpr int OPT_COUNT = 74, OPT_DATA = 62, OPT_NOCOUNT = 75, OPT_NODATA = 72, OPT_NORESTORE = 112,
                     OPT_NOSTEP = 79, OPT_NOTRACE = 71, OPT_PRINT = 80, OPT_PROC = 90, OPT_READ = 103,
                     OPT_RELEASE = 102, OPT_RESERVE = 101, OPT_RESTORE = 111, OPT_RUN = 78, OPT_SOURCE = 60,
                     OPT_STEP = 77, OPT_TRACE = 70, OPT_WRITE = 104;

// One command line as the dispatcher sees it. `position` is the cursor into
// text (on an error the fault's place); `replacement` receives a new line
// (result 2).
struct CommandLine {
    std::string text;
    int position = 0;
    std::string replacement;
    bool fromProgram = false; // EXECUTE, procedures, the system itself
};

// The result word of the last dispatch (see above).
extern int commandResult;

// The command number of the line's first word (upper-cased, abbreviations
// allowed) and the length of the word matched; 0 when none.
int lookupCommand(const std::string& line, int& matchedLength);

// Runs one command. runState is the run status to restore, which a handler
// may update. Sets commandResult; returns 0 or the leave-command-mode code.
int dispatchCommand(CommandLine& line, int number, int matchedLength, int& runState);

// Dispatches a command given as text (EXECUTE, the debugger, the system's
// own commands): 0 or the error number.
int executeCommandText(const char* text, int number, int matchedLength, int& runState);

// Trace word set by the RUN and GO options, and the restore flag.
std::uint8_t commandTraceWord();
int commandRestoreFlag();
// The file a "RUN >name" opened for the program's printer output (a
// descriptor, -1 for none); command mode closes it when the run is over.
int runOutputHandle();
void closeRunOutput();

// The ALERT state (cleared by GO).
bool alertState();

} // namespace zq
