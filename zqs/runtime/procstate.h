// State the numeric functions CODE, FILENUM, PROCLVL and PROCIN report.
// The units that own the state (commands run from a program, the I/O
// statements, procedure files) record it here; the functions only read it.
#pragma once

#include <string>

namespace zq {

// CODE: the completion code of the last command or statement that sets one.
int completionCode();
void setCompletionCode(int code);

// FILENUM: the channel number recorded with the last I/O error (-1 none).
int errorChannel();
void setErrorChannel(int channel);

// PROCLVL and PROCIN: procedure nesting, and whether input comes from a
// procedure file (the line being carried out came from one). Unset hooks
// ask the console's procedure feed.
struct ProcedureHooks {
    int (*level)() = nullptr;
    bool (*inputFromProcedure)() = nullptr;
};
void setProcedureHooks(const ProcedureHooks& hooks);
int procedureLevel();
bool inputFromProcedure();

// VARIABLE$: the data address involved in the last error, recorded by the
// executor (null: a calculated value). The name is the variable's whose
// data holds the address at an element boundary, with the element's
// subscripts for an array; "*CALCULATED" when none does; empty when the
// program has no error.
void setErrorAddress(const void* address);
std::string errorVariableName();

// The values a program reset starts a run with: item count (CNT) 0 and no
// error channel (FILENUM -1).
void resetFunctionStateForRun();

} // namespace zq
