// The state behind CODE, CNT, FILENUM, PROCLVL, PROCIN and VARIABLE$.
#include "zqs/runtime/procstate.h"
#include "zqs/shared/hookregistry.h"

namespace zq {

namespace {

int g_completionCode = 0;
int g_errorChannel = -1;
ProcedureHooks g_procedures;
ZQ_HOOK_TABLE(ProcedureHooks, g_procedures, ZQ_HOOK(level), ZQ_HOOK(inputFromProcedure));
// Kept as a bare address: nothing here owns it or reads through it, so it stays as recorded until
// the next setErrorAddress.
const void* g_errorAddress = nullptr;

} // namespace

// Outside the unnamed namespace because the inline setItemCount in the header writes it directly.
int detail::g_itemCount = 0;

int completionCode() { return g_completionCode; }
void setCompletionCode(int code) { g_completionCode = code; }

int errorChannel() { return g_errorChannel; }
void setErrorChannel(int channel) { g_errorChannel = channel; }

void setProcedureHooks(const ProcedureHooks& hooks) { g_procedures = hooks; }
// A hook may be unset on its own, so it is tested before the call.
int procedureLevel() { return g_procedures.level ? g_procedures.level() : 0; }
bool inputFromProcedure() { return g_procedures.inputFromProcedure && g_procedures.inputFromProcedure(); }

void setErrorAddress(const void* address) { g_errorAddress = address; }
const void* errorAddress() { return g_errorAddress; }

int itemCount() { return detail::g_itemCount; }

// The completion code and the error address are not touched and carry over into the new run.
void resetFunctionStateForRun()
{
    detail::g_itemCount = 0;
    g_errorChannel = -1;
}

} // namespace zq
