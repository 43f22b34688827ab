// State the functions CODE, CNT, FILENUM, PROCLVL, PROCIN and VARIABLE$ report.
// The units that own the state (commands run from a program, the I/O
// statements, procedure files) record it here; the functions only read it.
#pragma once

namespace zq {

// CODE: the completion code of the last command or statement that sets one.
int completionCode();
void setCompletionCode(int code);

// CNT: the count of items the last input or output statement transferred
// (set inline: every record statement sets it).
namespace detail {
extern int g_itemCount;
}
int itemCount();
inline void setItemCount(int count) { detail::g_itemCount = count; }

// FILENUM: the channel number recorded with the last I/O error (-1 none).
int errorChannel();
void setErrorChannel(int channel);

// PROCLVL and PROCIN: procedure nesting, and whether input comes from a
// procedure file (the line being carried out came from one). The console's
// procedure feed installs the hooks; unset, there is no procedure (0, false).
struct ProcedureHooks {
    int (*level)() = nullptr;
    bool (*inputFromProcedure)() = nullptr;
};
void setProcedureHooks(const ProcedureHooks& hooks);
int procedureLevel();
bool inputFromProcedure();

// VARIABLE$: the data address involved in the last error, recorded by the
// executor (null: a calculated value); the executor names it
// (errorVariableName).
void setErrorAddress(const void* address);
const void* errorAddress();

// The values a program reset starts a run with: item count (CNT) 0 and no
// error channel (FILENUM -1).
void resetFunctionStateForRun();

} // namespace zq
