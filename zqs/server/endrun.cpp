#include "zqs/server/endrun.h"

#include "zqs/exec/exec.h"
#include "zqs/files/closech.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/server/cmdreset.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <cctype>
#include <string>

namespace zq {

namespace {

bool g_installed = false;

// Values a CHAIN passes on: the program's variables still on the operand
// stack, by name (a value that is no variable of the program, such as the
// target text, is not passed).
int setAsideChainValues()
{
    PCB* pc = t.curpcb;
    if (pc == nullptr || !pc->dictEntryPointer.allocated())
        return 0;
    std::string target = exec.commandText;
    target.erase(0, target.find_first_not_of(' '));
    for (char& c : target)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (target.rfind("PROC=", 0) == 0 || target.rfind("SUBPROC=", 0) == 0)
        return 0;
    for (RpnSlot* slot = t.rpn.rpnBase; slot < t.rpn.rpnNext; ++slot) {
        if (RpnStack::isSmall(*slot))
            continue;
        const DictEntry* value = reinterpret_cast<const DictEntry*>(*slot);
        for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc->dictcnt && pc->dictEntryPointer.contains(n); ++n) {
            if (pc->dictEntryPointer[n] != value)
                continue;
            const unsigned char* name = pc->dictNamePointer.contains(n) ? pc->dictNamePointer[n] : nullptr;
            if (name == nullptr || name[0] == 0)
                break;
            if (int e = addChainArgument(std::string(reinterpret_cast<const char*>(name + 1), name[0]), *value);
                e == ERR_OUT_OF_MEMORY) {
                freeChainArguments();
                showStatusLineError(t.defaultAttributes, ERR_OUT_OF_MEMORY);
                return ERR_OUT_OF_MEMORY;
            }
            break;
        }
    }
    return 0;
}

void resetStacks()
{
    t.forStack.base = t.forStack.top = t.forStack.area;
    t.work.base = t.work.next = t.work.area;
    t.rpn.rpnBase = t.rpn.rpnNext = t.rpn.area;
}

} // namespace

int endProgramRun(int closeMode, int lineIndex, int clauseOffset)
{
    (void)lineIndex;
    (void)clauseOffset;
    if (exec.hooks.restoreCurrentProgram)
        exec.hooks.restoreCurrentProgram();
    updateStatusLineField(SL_MESSAGE, t.defaultAttributes, "");
    if (closeMode != END_KEEP_CHANNELS)
        if (int e = closeProgramChannels(closeMode, nullptr); e != 0)
            return e;
    freeChainArguments();
    // Running out of memory here only means the values are not passed.
    if (exec.runStatus == RUNSTAT_CHAIN)
        setAsideChainValues();
    int result = 0;
    t.rpn.rpnNext = t.rpn.rpnBase;
    FlowResume out;
    unwindFlowStack(POP_DISCARD, 0, out);
    PCB* mainProgram = t.pcbList;
    if (mainProgram != nullptr && t.curpcb != mainProgram) {
        makeCurrentProgram(mainProgram);
        result = ERR_UNBALANCED;
    }
    resetStacks();
    for (PCB* p = t.pcbList; p; p = p->next)
        p->releaseLibraryLinks();
    // Library programs brought in for this run go; RESIDENT ones stay.
    if (mainProgram != nullptr) {
        PCB** link = &mainProgram->next;
        while (*link) {
            PCB* library = *link;
            if (library->flags[2] & PCB2_RESIDENT) {
                link = &library->next;
                continue;
            }
            destroyProgramControlBlock(library);
        }
    }
    return result;
}

void dropChainValues() { freeChainArguments(); }

void installEndOfRun()
{
    if (g_installed)
        return;
    g_installed = true;
    if (exec.hooks.endProgramRun == nullptr) {
        exec.hooks.endProgramRun = endProgramRun;
        // The first ordinary end closes what the program opened.
        exec.closeMode = END_CLOSE_OPENED;
    }
}

int endRunningProgram(int closeMode)
{
    if (currentRunMode() != 2)
        return 0;
    // The executor resumes at the interrupt entry and, asked to end, unwinds
    // the flow stack and sets READY before any line runs (as GO END does).
    const bool ownEnd = exec.hooks.endProgramRun == endProgramRun;
    exec.endRequested = true;
    exec.closeMode = closeMode;
    executeProgram();
    exec.endRequested = false;
    exec.closeMode = END_CLOSE_OPENED;
    if (currentRunMode() == 2) {
        logMessage(1, "The suspended program could not be ended.");
        return 0;
    }
    if (closeMode == END_KEEP_CHANNELS || ownEnd)
        return 0;
    return closeProgramChannels(closeMode, nullptr);
}

} // namespace zq
