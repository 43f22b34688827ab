#include "zqs/exec/flowstack.h"

#include "zqs/exec/interp.h"
#include "zqs/shared/errnums.h"

#include <cstring>

namespace zq {

std::mutex& flowStackMutex()
{
    static std::mutex m;
    return m;
}

FlowStackEntry* nextFlowEntry()
{
    if (!t.flow.flowStackNext || t.flow.full())
        return nullptr;
    return t.flow.flowStackNext;
}

int pushFilledEntry()
{
    if (!t.flow.flowStackNext || t.flow.full())
        return ERR_FLOW_STACK_FULL;
    std::lock_guard<std::mutex> lock(flowStackMutex());
    ++t.flow.flowStackNext;
    return 0;
}

int pushReturnPoint(int lineIndex, int clauseOffset, int resumeOffset, bool errorReturn)
{
    FlowStackEntry* e = nextFlowEntry();
    if (!e)
        return ERR_FLOW_STACK_FULL;
    std::memset(e, 0, sizeof *e);
    e->kind = FLOW_RETURN;
    e->flow_pcb = t.curpcb;
    e->fileChain = t.currentChain;
    e->lineIndex = static_cast<std::int16_t>(lineIndex);
    e->clauseOffset = static_cast<std::int16_t>(clauseOffset);
    e->resumeOffset = static_cast<std::int16_t>(resumeOffset);
    e->errorReturn = errorReturn ? 1 : 0;
    e->linkSlot = -1;
    return pushFilledEntry();
}

void setLastFlowInterrupt(FlowStackEntry* e)
{
    t.flow.lastFlowInterrupt = e;
    if (t.hooks.interruptChanged)
        t.hooks.interruptChanged();
}

int pushInterruptEntry()
{
    FlowStackEntry* e = nextFlowEntry();
    if (!e)
        return ERR_FLOW_STACK_FULL;
    e->kind = FLOW_INTERRUPT;
    setLastFlowInterrupt(e);
    return pushFilledEntry();
}

} // namespace zq
