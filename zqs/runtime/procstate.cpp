// The state behind CODE, FILENUM, PROCLVL and PROCIN.
#include "zqs/runtime/procstate.h"

#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/server/proccmds.h"

#include <cstdint>
#include <cstdio>

namespace zq {

namespace {

int g_completionCode = 0;
int g_errorChannel = -1;
ProcedureHooks g_procedures;
const void* g_errorAddress = nullptr;

constexpr int MAT_PREFIX = 4; // "MAT "

} // namespace

int completionCode() { return g_completionCode; }
void setCompletionCode(int code) { g_completionCode = code; }

int errorChannel() { return g_errorChannel; }
void setErrorChannel(int channel) { g_errorChannel = channel; }

void setProcedureHooks(const ProcedureHooks& hooks) { g_procedures = hooks; }
int procedureLevel() { return g_procedures.level ? g_procedures.level() : procedureLevelCount(); }
bool inputFromProcedure()
{
    if (g_procedures.inputFromProcedure)
        return g_procedures.inputFromProcedure();
    return procedureLevelCount() > 0 && procedureFeedingLine();
}

void setErrorAddress(const void* address) { g_errorAddress = address; }

std::string errorVariableName()
{
    PCB* pc = t.curpcb;
    if (!pc || lastErrorNumber() == 0)
        return {};
    const auto at = reinterpret_cast<std::uintptr_t>(g_errorAddress);
    for (int n = DICTIONARY_OFFSET; at && n < DICTIONARY_OFFSET + pc->dictcnt; ++n) {
        if (!pc->dictEntryPointer.contains(n) || !pc->dictNamePointer.contains(n))
            continue;
        DictEntry* e = pc->dictEntryPointer[n];
        const unsigned char* name = pc->dictNamePointer[n];
        if (!e || !name || name[0] == 0)
            continue;
        Storage st = e->getStorage();
        const auto base = reinterpret_cast<std::uintptr_t>(st.data);
        if (!st.data || st.elementSize <= 0 || at < base)
            continue;
        const auto offset = static_cast<std::int64_t>(at - base);
        if (offset >= st.elementSize * st.elementCount || offset % st.elementSize != 0)
            continue;
        std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
        const int dims = e->dimensions();
        if (dims == 0)
            return text;
        if (text.size() > MAT_PREFIX && text.compare(0, MAT_PREFIX, "MAT ") == 0)
            text.erase(0, MAT_PREFIX);
        // Row-major storage: the last subscript varies fastest.
        std::int64_t index = offset / st.elementSize;
        std::int64_t subscripts[MAX_ARRAY_DIMENSIONS] = {};
        for (int d = dims - 1; d >= 0; --d) {
            const std::int64_t size = e->curDims[d] > 0 ? e->curDims[d] : 1;
            subscripts[d] = index % size;
            index /= size;
        }
        text.push_back('(');
        for (int d = 0; d < dims; ++d) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%lld,", static_cast<long long>(subscripts[d] + t.arrayBase));
            text += buf;
        }
        text.back() = ')';
        return text;
    }
    return "*CALCULATED";
}

void resetFunctionStateForRun()
{
    setItemCount(0);
    g_errorChannel = -1;
}

} // namespace zq
