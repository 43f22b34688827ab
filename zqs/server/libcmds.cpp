#include "zqs/server/libcmds.h"

#include "zqs/compiler/lincheck.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/library.h"
#include "zqs/link/runstat.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/server/cmdreset.h"
#include "zqs/server/endrun.h"
#include "zqs/server/loadsave.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

namespace zq {

namespace {

// What a library keeps through a release: how its callers use it.
constexpr std::uint8_t KEPT_SETTINGS = PCB2_RELEASE_IDLE | PCB2_OWN_CHAIN | PCB2_CLEAR_ONLY | PCB2_RESIDENT;

int loadLibrary(PCB& pc)
{
    // A program loaded RESIDENT is in memory already; it only needs its
    // check and reset before its first use.
    if (pc.m_lineCount == 0)
        if (int e = readLibraryProgram(pc); e != 0) {
            logMessage(3, "Library %s not loaded: error %d", pc.progname, e);
            return e;
        }
    CheckOptions options;
    options.run = true;
    options.suspended = false;
    CheckReport report;
    const int r = checkProgramLines(pc, options, &report);
    // The check shows PR-EDIT; the caller is still running.
    showRunStatus(exec.runStatus);
    if (r == CHECK_INTERRUPTED)
        return ERR_ATTENTION;
    if (int e = r < 0 ? -r : report.error; e != 0) {
        logMessage(3, "Library %s failed its check at line %d: error %d", pc.progname, report.lineNumber, e);
        return e;
    }
    const int e = clearProgramState(pc);
    return e < 0 ? -e : e;
}

int releaseLibrary(PCB& pc)
{
    const std::uint8_t kept = pc.flags[2] & KEPT_SETTINGS;
    // Links into it stay, to be resolved again after the next load.
    for (PCB* p = t.pcbList; p; p = p->next)
        for (LibraryLink& l : p->links)
            if (l.target == &pc)
                l.defLine = -1;
    pc.freeTables();
    pc.resetState();
    pc.flags[2] = kept;
    return allocatePCBTables(pc, 1, 1);
}

int clearLibrary(PCB& pc)
{
    const int e = clearProgramState(pc);
    return e < 0 ? -e : e;
}

} // namespace

void installLibraryCommands()
{
    LibraryHooks hooks;
    hooks.load = loadLibrary;
    hooks.release = releaseLibrary;
    hooks.clear = clearLibrary;
    setLibraryHooks(hooks);
    installLibraries();
}

} // namespace zq
