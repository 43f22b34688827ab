/*
 * Gives a program its own list of channels and keeps the terminal's screens in step with it. The
 * installed hook hands back the chain a program already has or builds one, which becomes current
 * at once. Closing goes from the channels to the terminal's screens, then the program's pointer
 * and the current chain, and frees the memory last. Requests to the terminal go out only once its
 * version has matched; the bookkeeping here is done either way.
 */
#include "zqs/exec/filechains.h"

#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/log.h"

#include <new>

namespace zq {

namespace {

// Requests before the terminal's version was matched would be refused.
void tellTerminal(int action, std::int32_t identifier)
{
    if (versionMatched())
        server::CallFunctionRemote(action, {remoteInt(identifier)});
}

FileChain* chainForProgram(PCB& pc)
{
    return pc.ownFileChain ? pc.ownFileChain : newFileChain(pc);
}

} // namespace

FileChain* newFileChain(PCB& pc)
{
    auto* chain = new (std::nothrow) FileChain;
    if (!chain || !chain->head) {
        delete chain;
        return nullptr;
    }
    FileChain& base = mainFileChain();
    chain->next = base.next;
    // New chains go in right behind the main one, so the main chain stays the list's head and
    // every linked chain has a predecessor.
    base.next = chain;
    // The console window is shaped like the main one.
    ufcb& console = *chain->head;
    const ufcb& mainConsole = *base.head;
    console.uftype = mainConsole.uftype;
    console.ufaccess = mainConsole.ufaccess;
    console.ufreclen = mainConsole.ufreclen;
    console.ufrows = mainConsole.ufrows;
    console.ufcols = mainConsole.ufcols;
    chain->screenFlags = base.screenFlags;
    tellTerminal(SCREEN_CHAIN_ASYNC, chain->identifier);
    pc.ownFileChain = chain;
    t.currentChain = chain;
    if (versionMatched())
        applyOpenDefaults();
    logMessage(8, "File chain %d for %s", chain->identifier, pc.progname);
    return chain;
}

int closeOwnFileChain(PCB& pc)
{
    FileChain* chain = pc.ownFileChain;
    if (!chain)
        return 0;
    // The error is held until the end, so a failed close doesn't stop the cleanup.
    const int e = closeProgramChannels(2, chain);
    tellTerminal(SCREEN_CLEAR_ASYNC, chain->identifier);
    pc.ownFileChain = nullptr;
    // Flow entries below a running call never hold this chain: a program's
    // chain goes only when no call into it is active.
    if (t.currentChain == chain) {
        // Cleared before the chain is freed, so the current pointer never refers to released
        // memory.
        t.currentChain = nullptr;
        switchScreenChain(nullptr);
    }
    removeFileChain(chain);
    return e;
}

void removeFileChain(FileChain* chain)
{
    FileChain& base = mainFileChain();
    if (!chain || chain == &base)
        return;
    // The walk can start at the main chain because that one was refused above.
    for (FileChain* p = &base; p; p = p->next) {
        if (p->next == chain) {
            p->next = chain->next;
            break;
        }
    }
    delete chain;
}

void switchScreenChain(FileChain* chain)
{
    tellTerminal(SCREEN_SWITCH_ASYNC, (chain ? *chain : mainFileChain()).identifier);
}

void installFileChains()
{
    t.hooks.chainForProgram = chainForProgram;
    t.hooks.fileChainSwitched = switchScreenChain;
}

} // namespace zq
