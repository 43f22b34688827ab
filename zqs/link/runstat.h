// Run status: what the interpreter is doing (command prompt, running,
// suspended, loading ...). It drives field 0 of the status line and tells
// the terminal whether it may close its window: only while no program is
// suspended.
#pragma once

#include <cstdint>


namespace zq {

struct FlowStackEntry;

// Run status values. RUNSTAT_RUNNING is the status while a program runs and
// RUNSTAT_READY while command mode waits for input.
inline constexpr int RUNSTAT_INVALID = 0; // no program context; field 0 shows "READY"
inline constexpr int RUNSTAT_RUN = 1;
inline constexpr int RUNSTAT_ATTN = 2;
inline constexpr int RUNSTAT_ERROR = 3;   // executing; in command mode: stopped by an error
inline constexpr int RUNSTAT_PAUSE = 4;
inline constexpr int RUNSTAT_CHAIN = 5;
inline constexpr int RUNSTAT_LIST = 6;
inline constexpr int RUNSTAT_STEP = 7;
inline constexpr int RUNSTAT_SYSERR = 8;
inline constexpr int RUNSTAT_LOAD = 9;
inline constexpr int RUNSTAT_SAVE = 10;
inline constexpr int RUNSTAT_REPLACE = 11;
inline constexpr int RUNSTAT_PROC = 12;
inline constexpr int RUNSTAT_EXEC = 13;
inline constexpr int RUNSTAT_RUNNING = RUNSTAT_ERROR;
inline constexpr int RUNSTAT_READY = 14;

// Remembered field-0 status meaning "field 0 shows some other text".
inline constexpr int RUNSTAT_OTHER_TEXT = 15;

// Status-line text of a status ("READY" for RUNSTAT_INVALID), "" beyond 14.
const char* runStatusText(int status);

std::uint32_t runStatus();
// Stores the status (asserting 0..14), tells the terminal when the
// suspended state changed, and shows the status text in field 0 unless
// field 0 shows it already.
void showRunStatus(int status);
// The same without touching the status line. (The main loop's
// setRunStatus stores the executor's copy; runStatusChanged below keeps
// this one in step.)
void storeRunStatus(int status);
// For the executor's run-status hook: the status changed to `status`. Field
// 0 shows it, except status 3 (a program executing), which is only stored.
void runStatusChanged(int status);
// Shows a text of its own in field 0 ("PR-EDIT"); the next showRunStatus
// redraws field 0.
void showStatusText(const char* text);
// The status whose text field 0 shows now (RUNSTAT_OTHER_TEXT for others).
int shownRunStatus();

// 2: a program is suspended (an interrupt entry, or status ATTN, ERROR,
// PAUSE, STEP, EXEC); 1: READY; 0 otherwise.
int currentRunMode();

// Sends SETCANCLOSE_ASYNC (1 = may close) when the suspended state differs
// from the one before the change (oldMode). Returns the flag now in force.
int notifyCanClose(int oldMode);

// Sets lastFlowInterrupt and tells the terminal when that changes whether a
// program is suspended.
void setInterruptEntry(FlowStackEntry* entry);

// The can-close message goes through this sender (CallFunctionRemote when
// null); returns the previous one. For tests and the combined build.
using CanCloseSender = int (*)(int mayClose);
CanCloseSender setCanCloseSender(CanCloseSender sender);

// Makes the flow stack's interrupt changes (pushInterruptEntry,
// setLastFlowInterrupt) reach the terminal's can-close state.
void installRunStatusHooks();

// A new program context begins (a fresh program, CLEAR, LOAD): the flow
// stack must be empty and no program interrupted (fatal assertions).
void checkFlowStackEmpty();

// Back to the start-up state (READY, nothing shown yet); for tests.
void resetRunStatus();

} // namespace zq
