/*
 * Defines the interpreter's shared state and gives its four stacks their memory. Initialisation
 * releases the old stacks, raises small sizes to their minimums and obtains all four blocks before
 * it stores one pointer, so the state holds either a full set or none. An empty stack has its next
 * or top pointer equal to its base. The flow stack's pointers change under its mutex because the
 * sampling thread reads them.
 */
#include "zqs/runtime/interp.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <cstdlib>
#include <cstring>

namespace zq {

InterpState t;
ZQ_HOOK_TABLE(InterpHooks, t.hooks, ZQ_HOOK(fileChainSwitched), ZQ_HOOK(chainForProgram), ZQ_HOOK(loadLibrary),
              ZQ_HOOK(findFunctionDef), ZQ_HOOK(clearLibrary), ZQ_HOOK(unloadLibrary), ZQ_HOOK(deleteSavedScreen),
              ZQ_HOOK(interruptChanged));

namespace {
// The stacks report measures the deepest use by this fill.
constexpr unsigned char STACK_FILL = 0xCC;

template <class T>
T* allocFilled(std::int64_t count)
{
    const std::int64_t bytes = count * static_cast<std::int64_t>(sizeof(T));
    void* p = std::malloc(static_cast<std::size_t>(bytes));
    if (p)
        std::memset(p, STACK_FILL, static_cast<std::size_t>(bytes));
    return static_cast<T*>(p);
}
} // namespace

int initInterpreterStacks(int rpnSlots, int workBytes, int flowEntries, int forEntries)
{
    // Runs first, so a repeated call discards the old contents, and a failed call leaves all
    // stacks empty.
    releaseInterpreterStacks();
    if (rpnSlots < RPNSTACK_MINIMUM)
        rpnSlots = RPNSTACK_MINIMUM;
    if (workBytes < WORKSTACK_MINIMUM)
        workBytes = WORKSTACK_MINIMUM;
    if (flowEntries < FLOWSTACK_MINIMUM)
        flowEntries = FLOWSTACK_MINIMUM;
    if (forEntries < FORSTACK_MINIMUM)
        forEntries = FORSTACK_MINIMUM;

    auto* rpn = allocFilled<RpnSlot>(rpnSlots);
    auto* work = allocFilled<char>(workBytes);
    auto* flow = allocFilled<FlowStackEntry>(flowEntries);
    auto* fors = allocFilled<ForEntry>(forEntries);
    // One failure gives back all four blocks; free accepts the null ones.
    if (!rpn || !work || !flow || !fors) {
        std::free(rpn);
        std::free(work);
        std::free(flow);
        std::free(fors);
        return ERR_OUT_OF_MEMORY;
    }
    t.rpn.area = t.rpn.rpnBase = t.rpn.rpnNext = rpn;
    t.rpn.end = rpn + rpnSlots;
    t.rpn.slots = rpnSlots;
    t.work.area = t.work.base = t.work.next = work;
    // Points at the last byte of the block, while the other three stacks' end lies one past their
    // last entry.
    t.work.end = work + workBytes - 1;
    t.work.size = workBytes;
    {
        std::lock_guard<std::mutex> lock(flowStackMutex());
        t.flow.flowStackBase = t.flow.flowStackNext = flow;
        t.flow.end = flow + flowEntries;
        t.flow.size = flowEntries;
        t.flow.lastFlowInterrupt = nullptr;
    }
    t.forStack.area = t.forStack.base = t.forStack.top = fors;
    t.forStack.end = fors + forEntries;
    t.forStack.size = forEntries;
    return 0;
}

void releaseInterpreterStacks()
{
    std::free(t.rpn.area);
    std::free(t.work.area);
    {
        // Freeing and clearing share one lock, so the sampler cannot pick up a pointer to freed
        // entries.
        std::lock_guard<std::mutex> lock(flowStackMutex());
        std::free(t.flow.flowStackBase);
        t.flow = FlowStack{};
    }
    std::free(t.forStack.area);
    t.rpn = RpnStack{};
    t.work = WorkStack{};
    t.forStack = ForStack{};
}

} // namespace zq
