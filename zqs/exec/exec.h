// The clause executor: runs the current program's clause code line by line,
// with the operand, work and flow stacks of interp.h, error trapping through
// error clauses and ON conditions, and the control-flow statements.
#pragma once

#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"

#include <cstdint>
#include <string>

namespace zq {

// Trace word bits.
constexpr std::uint8_t TRACE_SOURCE = 0x01;
constexpr std::uint8_t TRACE_PRINTER = 0x20;
constexpr std::uint8_t TRACE_NUMBERS = 0x40;
constexpr std::uint8_t TRACE_BREAK_PENDING = 0x80;

// The clause offset checkBreaks gets after the run's last clause.
constexpr int CHECK_AT_END = -1;

// Step flags: one clause, one clause stepping over calls, "a clause has run
// since the step began", one line stepping over calls, out of the current
// subroutine or function.
constexpr int STEP_CLAUSE = 1;
constexpr int STEP_OVER_CLAUSE = 2;
constexpr int STEP_STARTED = 4;
constexpr int STEP_OVER_LINE = 8;
constexpr int STEP_OUT = 16;

// Services of other layers (terminal, debugger, command mode). Each may
// stay null; the executor then does the plain thing.
struct ExecHooks {
    // One poll of the client link, the debugger and the terminal's events;
    // returns a pending key code, or -1 when there is none.
    int (*pollKey)() = nullptr;
    // Whether a poll now would surely find no key and have nothing to pump
    // (null: it might find something). A call run within its caller's
    // clause may then pass a poll without making it.
    bool (*pollQuiet)() = nullptr;
    // Watched variables (BREAK and DISPLAY) at a clause (code offset, or
    // CHECK_AT_END after the run's last clause: the watches only); true
    // when one asks to stop. Break positions (PCB::breakLines) are the
    // executor's own.
    bool (*checkBreaks)(int lineIndex, int clauseOffset) = nullptr;
    // Trace of a line about to run; true asks to stop.
    bool (*traceLine)(int lineIndex) = nullptr;
    // The end of a program run (closing channels ...): 0 or an error.
    int (*endProgramRun)(int closeMode, int lineIndex, int clauseOffset) = nullptr;
    // The program saved before a library switch becomes current again.
    void (*restoreCurrentProgram)() = nullptr;
    // The run status changed (status line, terminal's can-close state).
    void (*runStatusChanged)(int status) = nullptr;
    // An unhandled error is reported (console, status line).
    void (*reportError)(int error, int lineNumber, int clauseNumber) = nullptr;
    // Run-time linkage of a LIBRARY statement (cursor at its statement byte).
    int (*libraryStatement)(const std::uint8_t* statement) = nullptr;
    // I/O statements (codes 16-31): cursor at the statement byte.
    int (*ioStatement)(const std::uint8_t* statement, int code) = nullptr;
    // The stopped line is shown after a step ("LIST n").
    void (*showStoppedLine)(int lineNumber) = nullptr;

    // Messages to the terminal. Null: the real request (sent only once the
    // terminal's version has been matched).
    // The fields configuration changed (SETFIELDSCONFIG_ASYNC).
    void (*sendFieldsConfig)() = nullptr;
    // A saved console screen goes back up (RESTORE_SCREEN_ASYNC).
    void (*restoreScreen)(int windowNumber, int handle) = nullptr;
    // Menus not marked retained go at the end of a run.
    void (*menuNonRetained)() = nullptr;
    // The console sounds its alert for an unhandled error (screen operation 80).
    void (*consoleAlert)() = nullptr;

    // The debugger link: whether one is connected, and one notification to
    // it (type, and the name for the name-carrying ones, else null).
    bool (*debuggerConnected)() = nullptr;
    void (*debuggerNotify)(int type, const char* name) = nullptr;
};

// Debugger notifications the executor sends. For a line break the
// position is in exec.lineNumber and exec.clauseNumber.
constexpr int DEBUG_VARIABLE_BREAK = 105;
constexpr int DEBUG_FUNCTION_BREAK = 106;
constexpr int DEBUG_LINE_BREAK = 107;
constexpr int DEBUG_BEGIN_BREAK = 108;

// Built-in function families, selected by the high nibble of the function
// code. A handler pops argCount arguments, pushes its result and returns 0
// or an error. A family without a handler gives 302.
using BuiltinFamily = int (*)(int code, int argCount);
void setNumericFunctionFamily(int highNibble, BuiltinFamily handler);
void setStringFunctionFamily(int highNibble, BuiltinFamily handler);
int callNumericFunction(int code, int argCount);
int callStringFunction(int code, int argCount);

// What the executor keeps between and across runs.
struct ExecState {
    ExecHooks hooks;
    int runStatus = 14;          // RUNSTAT_* (runstat.h), mirrored
    int exitCode = 0;            // value of END / STOP
    std::string commandText;     // handed over by CHAIN / EXECUTE
    std::uint8_t traceWord = 0;
    int stepFlags = 0;
    int blockDepth = 0;
    int breakInterval = 8;       // BREAK directive: poll every n + 1 lines
    int pendingKey = -1;
    int lastFunctionKey = 0;
    int lineNumber = 0;          // line and clause last executed
    int clauseNumber = 0;
    int closeMode = 0;           // for the end of the run
    bool endRequested = false;   // command mode asks to end the program
    // The program stopped at a break: the next check at a numbered line
    // lets it go on instead of stopping at the same place again.
    bool justStopped = false;
    // Start at the program's start line even though a suspended program's
    // interrupt entry exists (immediate statements while suspended).
    bool startOverInterrupt = false;
    bool soflowOption70 = false; // OPTION 70
    bool ioErrorsOption23 = false;
    bool attnOption65 = false;
    double randomSeed = 0.0;
    std::int64_t linesExecuted = 0;
    int connectionFailureDepth = -1; // flow depth at the first 4620
    const std::uint8_t* clauseStart = nullptr; // clause being executed
    // The current program's separators (swapped under the decimal comma).
    char decimalPoint = '.';
    char thousandsSeparator = ',';
};
extern ExecState exec;

// Sets the executor's run status and lets its owner tell the terminal.
void setRunStatus(int status);

// Runs t.curpcb from its start line (or continues at the interrupt entry)
// until it ends or stops; the reason is in exec.runStatus. Returns 0.
int executeProgram();

// Handler for an error raised by the clause whose statement byte is at
// `statement` (null: no error clauses): >= 0 a line index with the handler
// kind in bits 16-23, -2 system handling, -3 ignore.
int findErrorHandler(int error, const std::uint8_t* statement);
// Whether the statement has an error clause for condition; target set.
bool findTrapClause(bool ioStatement, const std::uint8_t* statement, int condition, int error,
                    int& target);
// Condition code and ON slot of an error.
int errorCondition(int error);
int conditionSlot(int condition);

bool isSoflowIgnored();
// Statement byte of the clause being executed (0 when none runs).
int currentStatementByte();
// The first byte after the clause that starts at code.
const std::uint8_t* skipClause(const std::uint8_t* code);

// A command handed over by EXECUTE failed with error: the program's
// interrupt entry is marked so that the next continuation raises the error
// at the EXECUTE clause (its error clauses and ON conditions then decide).
// False when no program waits at an EXECUTE.
bool markFailedExecute(int error);

// Whether the called program has a BREAK on the function (counted
// dictionary name, compared without regard to case); a connected debugger
// is told (DEBUG_FUNCTION_BREAK).
bool checkFunctionBreak(PCB& callee, const unsigned char* countedName);

// The poll of the terminal between lines: the client link, the debugger
// and the terminal's events (at most every few milliseconds), then the
// pending key when one was announced (KEYBOARD_CALL, wait kind 10); -1 when
// there is none. Start-up installs it as hooks.pollKey and
// terminalPollQuiet as hooks.pollQuiet; a function key with a handler is
// then also taken from the terminal's queue (wait kind 11).
int pollTerminalForKey();
bool terminalPollQuiet();

// A statement that fails on one of its values (a field in error, a READ
// target) names the value's address here before it returns the error; the
// executor records it for VARIABLE$ with that error. Without a note the
// executor records the value on top of the operand stack when the error
// is raised (an assignment's target, a divisor, a function's last
// argument), or none for a calculated value.
void noteErrorValue(const void* address);

// VARIABLE$: the name of the variable whose data holds the address the last
// error involved (setErrorAddress) at an element boundary, with the
// element's subscripts for an array; "*CALCULATED" when none does; empty
// when the program has no error.
std::string errorVariableName();

// Values of the ERR and LINE functions.
int lastErrorNumber();
int lastErrorLineNumber();

// ---- Statement primitives and array operations ----

// Statement codes 0-15; cursor at the statement byte. 0, an error, or -1
// for PAUSE.
int executeGeneralStatement(const std::uint8_t* statement, int code);
int matAssign(DictEntry* target, DictEntry* source);
int matAddSubtract(DictEntry* s, bool add, DictEntry* target, DictEntry* r);
// Subcode 48 ascending, 49 descending; the result is the numeric target.
int sortArrayIndex(int subcode, DictEntry* source, DictEntry* target);
// Stores a new seed from the cryptographic random source.
void randomizeSeed();

// A string store honouring the SOFLOW rule: 0 or 4.
int storeString(CountedString* target, std::int32_t maxLen, const char* bytes, std::int32_t len);

} // namespace zq
