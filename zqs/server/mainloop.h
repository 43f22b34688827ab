// The interpreter's top level: start-up once, then a loop over mainState,
// and the three ways the process ends.
#pragma once

#include "zqs/link/runstat.h"
#include "zqs/runtime/processexit.h"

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

// Exit code of the session (set by the command or statement ending it).
int sessionExitCode();
void setSessionExitCode(int code);

// Runs start-up and the state loop; returns the session exit code.
int zqMainLoop(int argc, char** argv);

// The state loop alone (after start-up); returns the session exit code.
int runMainStateLoop();

// The session clean-up, in its fixed order.
void cleanupBeforeExit();

// Makes exitNormally run cleanupBeforeExit (zqMainLoop does it first).
void installExitCleanup();

// Deletes this session's work files ("w<tag>.<n>.wrk" in the work path).
void deleteWorkFiles();

} // namespace zq
