// The interpreter's top level: start-up once, then a loop over mainState,
// and the three ways the process ends.
#pragma once

namespace zq {

// Values of mainState.
constexpr int MAIN_STATE_COMMAND = 0;
constexpr int MAIN_STATE_RUN = 2;
constexpr int MAIN_STATE_RUN_CHANGED = 3;
constexpr int MAIN_STATE_RUN_CHANGED_CONTINUE = 4;
constexpr int MAIN_STATE_SORT = 8;
constexpr int MAIN_STATE_INDEX = 9;
constexpr int MAIN_STATE_HELP = 40;
constexpr int MAIN_STATE_AFTER_UTILITY = 47;
constexpr int MAIN_STATE_END = 50;

// What zqMainLoop runs next; command mode, the executor and the utilities
// set it before they return to the loop.
extern int mainState;

// Run status while a program runs and while command mode waits for input.
constexpr int RUNSTAT_RUNNING = 3;
constexpr int RUNSTAT_READY = 14;

// Sets the executor's run status and lets its owner tell the terminal.
void setRunStatus(int status);

// Exit code of the session (set by the command or statement ending it).
int sessionExitCode();
void setSessionExitCode(int code);

// Runs start-up and the state loop; returns the session exit code.
int zqMainLoop(int argc, char** argv);

// The state loop alone (after start-up); returns the session exit code.
int runMainStateLoop();

// Orderly end: clean-up, then exit. Returns to the caller only when called
// again while an earlier call's clean-up runs.
void exitNormally(int code);

// Ends the process without the session clean-up.
[[noreturn]] void exitImmediately(int code);

// The session clean-up, in its fixed order.
void cleanupBeforeExit();

// Number of exitNormally calls so far.
int exitCounter();

// Deletes this session's work files ("w<tag>.<n>.wrk" in the work path).
void deleteWorkFiles();

} // namespace zq
