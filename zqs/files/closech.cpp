#include "zqs/files/closech.h"

#include "zqs/files/printsubst.h"

#include "zqs/files/printout.h"

#include "zqs/files/channels_share.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cstdio>
#include <vector>

namespace zq {

namespace {

ChannelCloseHooks g_hooks;
ZQ_HOOK_TABLE(ChannelCloseHooks, g_hooks, ZQ_HOOK(flushPendingOutput), ZQ_HOOK(closeWindow), ZQ_HOOK(resetMainScreen));

bool isWindow(const ufcb& u) { return u.uftype == FILETYPE_WINDOW_DISPLAY; }
bool wants(const CloseOptions& o, int code) { return o.first == code || o.second == code; }

bool inChain(const FileChain& chain, const ufcb* u)
{
    for (const ufcb* p = chain.head; p; p = p->ufnext)
        if (p == u)
            return true;
    return false;
}

void leaveWriterChain(ufcb* u)
{
    fcb* b = u->uffcb;
    if (!b)
        return;
    for (ufcb** p = &b->writerChannels; *p; p = &(*p)->ufsamefile) {
        if (*p == u) {
            *p = u->ufsamefile;
            u->ufsamefile = nullptr;
            return;
        }
    }
}

bool onWriterChain(const ufcb* u)
{
    if (!u->uffcb)
        return false;
    for (const ufcb* p = u->uffcb->writerChannels; p; p = p->ufsamefile)
        if (p == u)
            return true;
    return false;
}

// The records the channel's file still holds for it (gathered, or held
// after a write-out that failed) go out before the file is closed; while
// they cannot, the close answers why and the channel stays open, as for its
// pending line, every time (an end-of-run close too). Only OPTION 69, which
// goes on past closing errors, gives them up: the console says so at once,
// the log names the file, the file's counts are taken from what reached it
// (so its header counts those), and the process ends with a failing status.
int writeHeldRecords(ufcb& u, const CloseOptions& options)
{
    const int handle = u.uffcb ? u.uffcb->osHandle : 0;
    if (handle == 0 || zqWriteGathered(handle) == 0) [[likely]]
        return 0;
    const int error = getLastZqError();
    if (!options.endOfRun || !channelSettings().closeGoesOn)
        return error;
    const int lost = abandonGatheredBlock(handle);
    char text[PATH_BUFFER + 160];
    std::snprintf(text, sizeof text, "%i records for %s were lost: writing them failed with error %i", lost,
                  u.uffcb->fullName, error);
    showNoticeOnConsole(text);
    takeFileEndAgain(u);
    return 0;
}

} // namespace

void setChannelCloseHooks(const ChannelCloseHooks& hooks) { g_hooks = hooks; }
const ChannelCloseHooks& channelCloseHooks() { return g_hooks; }

CloseOptions decodeCloseClause(const std::uint8_t* clause)
{
    CloseOptions o;
    if (!clause)
        return o;
    o.first = clause[0] & 0x3F;
    if ((clause[0] >> 6) != 1)
        o.second = clause[1] & 0x3F;
    return o;
}

int countBlockUsers(const fcb* block)
{
    int users = 0;
    for (FileChain* chain : allFileChains())
        for (ufcb* u = chain->head; u; u = u->ufnext)
            users += (u->uffcb == block) + (u->ufkbfcb == block);
    return users;
}

int closeChannel(ufcb* u, const std::uint8_t* clause, FileChain& chain)
{
    return closeChannel(u, decodeCloseClause(clause), chain);
}

int closeChannel(ufcb* u, const CloseOptions& options, FileChain& chain)
{
    if (!u || u->ufnbr == CHANNEL_CONSOLE)
        return 0;
    const bool window = isWindow(*u);
    const bool writes = u->ufaccess > ACCESS_INPUT;
    if (writes && u->ufbuffer && bufferLength(*u) > 1 && g_hooks.flushPendingOutput &&
        (window || u->uftype == FILETYPE_DISPLAY)) {
        int r = g_hooks.flushPendingOutput(*u);
        if (r)
            return r;
    }
    if (writes && u->uftype == FILETYPE_DISPLAY && u->ufprnhasreset && printerSubstitutionsApply(*u)) {
        int r = sendPrinterReset(*u);
        if (r)
            return r;
    }
    const bool dropOrFree = wants(options, CLOSE_DROP) || wants(options, CLOSE_FREE);
    if (dropOrFree && !window) {
        // Refused before anything is detached: both channels stay open.
        if (u->ufshare != SHARE_NOSHR)
            return 4148;
        if (u->uffcb && countBlockUsers(u->uffcb) > 1)
            return 4148;
    }
    if (!window && u->uffcb && countBlockUsers(u->uffcb) == 1) {
        if (dropOrFree)
            zqDropGathered(u->uffcb->osHandle); // the file goes, and what was written to it
        else if (int r = writeHeldRecords(*u, options))
            return r;
    }
    if (!window)
        releaseAllRecordLocks(*u);
    fcb* data = u->uffcb;
    fcb* key = u->ufkbfcb;
    if (data)
        data->closeOption = dropOrFree ? 1 : 0;
    if (data && data->pendingAppends && keyedAccessHooks().writePendingAppends) {
        // What a writer holds back goes out while every writer of the file is
        // still known (their key files hold back pages too).
        if (int r = keyedAccessHooks().writePendingAppends(*data))
            logMessage(3, "Writing the last records of %s failed with ZQ error %i; the file's journal keeps them",
                       data->fullName, r);
    }
    const bool wasWriter = onWriterChain(u);
    leaveWriterChain(u);
    int dataResult = 0, keyResult = 0;
    if (window) {
        closeChildWindows(u, chain);
        if (g_hooks.closeWindow)
            g_hooks.closeWindow(*u, !(data && data->closeOption));
    } else if (data) {
        if (u->uflockingdefault && !u->uflocking)
            performFileAction(*u, ACTION_RESTORE_LOCKING, 0);
        dataResult = closeFileBlock(FCLOSE, data, options.first, options.second);
    }
    if (key) {
        if (key->createMode == 1)
            keyResult = closeFileBlock(KCLOSE, key, CLOSE_FREE, 0);
        else
            keyResult = closeFileBlock(KCLOSE, key, options.first, options.second);
    }
    unlinkChannel(u, chain);
    if (wasWriter && data) {
        // Another writer of this program on the same blocks heads the chain.
        for (ufcb* p = chain.head; p; p = p->ufnext) {
            if (p->uffcb == data && p->ufkbfcb == key && p->ufaccess > ACCESS_INPUT) {
                leaveWriterChain(p);
                p->ufsamefile = data->writerChannels;
                data->writerChannels = p;
                break;
            }
        }
    }
    freeUfcb(u);
    return dataResult ? dataResult : keyResult;
}

int closeFileBlock(int action, fcb* block, int option, int secondOption)
{
    if (!block)
        return 0;
    if (action != KCLOSE && action != FCLOSE)
        return 719;
    CloseOptions o{option, secondOption};
    const bool drop = option == CLOSE_DROP || secondOption == CLOSE_DROP;
    const bool free = option == CLOSE_FREE || secondOption == CLOSE_FREE;
    const bool release = wants(o, CLOSE_RELEASE);
    int users = countBlockUsers(block);
    if ((drop || free) && users > 1)
        return 4148;
    if (users > 1) {
        if (release)
            shareReleaseReservation(block->fullName);
        block->useCount = users - 1;
        return 0;
    }
    int result = 0;
    const bool windowBlock = block->fileKind == FILETYPE_WINDOW_DISPLAY;
    // HTTP blocks have no handle but their own close (a request to finish).
    if (!windowBlock && (block->osHandle || block->httpMode)) {
        result = fileBlockAction(*block, action, 0);
        if (result && block->osHandle) {
            // The block goes away: its handle must not outlive it.
            shareRelease(block->osHandle);
            zqCloseFile(block->osHandle);
            block->osHandle = 0;
        }
    }
    const bool printer = isPrinterFileBlock(*block);
    if (block->fileKind == FILETYPE_ASYNC || result || printer) {
        if (release)
            shareReleaseReservation(block->fullName);
        freeFileBlock(block);
        return result;
    }
    if (drop || free) {
        result = fileBlockAction(*block, drop ? ACTION_DROP : ACTION_FREE, 0);
        if (secondOption == CLOSE_RELEASE)
            result = shareReleaseReservation(block->fullName);
    } else if (release) {
        result = shareReleaseReservation(block->fullName);
    }
    freeFileBlock(block);
    return result;
}

void closeChildWindows(ufcb* window, FileChain& chain)
{
    for (bool again = true; again;) {
        again = false;
        for (ufcb* p = chain.head; p; p = p->ufnext) {
            if (p->ufparent == window && p != window) {
                closeChannel(p, CloseOptions{}, chain);
                again = true;
                break;
            }
        }
    }
}

void closeAllWindows()
{
    FileChain& chain = currentFileChain();
    for (bool again = true; again;) {
        again = false;
        for (ufcb* p = chain.head; p; p = p->ufnext) {
            if (isWindow(*p) && p->ufnbr != CHANNEL_CONSOLE && p->ufnbr != CHANNEL_GUI_CONSOLE &&
                p->ufparent == nullptr) {
                closeChannel(p, CloseOptions{}, chain);
                again = true;
                break;
            }
        }
    }
    ufcb* console = nullptr;
    for (ufcb* p = chain.head; p; p = p->ufnext)
        if (p->ufnbr == CHANNEL_CONSOLE)
            console = p;
    if (!console)
        return;
    closeChildWindows(console, chain);
    if (chain.head != console) {
        // Channel 225 (the GUI console) heads the list; a separate channel 0 goes.
        closeChildWindows(chain.head, chain);
        if (g_hooks.resetMainScreen)
            g_hooks.resetMainScreen(*console);
        unlinkChannel(console, chain);
        freeUfcb(console);
        return;
    }
    if (g_hooks.resetMainScreen)
        g_hooks.resetMainScreen(*console);
}

int closeProgramChannels(int mode, FileChain* given)
{
    FileChain& list = given ? *given : mainFileChain();
    FileChain* previous = t.currentChain;
    const bool switched = previous != &list && !(previous == nullptr && &list == &mainFileChain());
    if (switched) {
        t.currentChain = &list;
        if (t.hooks.fileChainSwitched)
            t.hooks.fileChainSwitched(&list);
    }
    std::vector<ufcb*> snapshot;
    for (ufcb* p = list.head ? list.head->ufnext : nullptr; p && snapshot.size() < 1000; p = p->ufnext)
        snapshot.push_back(p);
    const bool all = mode == 2 || mode == 3;
    const bool ignoreErrors = channelSettings().closeGoesOn;
    const bool goOn = mode == 3 || ignoreErrors;
    int error = 0;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        ufcb* u = *it;
        if (!inChain(list, u)) // went with its parent window
            continue;
        if (u->ufnbr == CHANNEL_CONSOLE || (!all && !u->ufcloseatend))
            continue;
        CloseOptions atEnd;
        atEnd.endOfRun = true;
        int r = closeChannel(u, atEnd, list);
        if (r) {
            logMessage(10, "end run closing file error %i", r);
            // OPTION 69 asks to ignore closing errors: each is only logged.
            // Otherwise the first is answered, after the other channels
            // closed too in mode 3, so no failed write-out passes unheard.
            if (ignoreErrors)
                continue;
            if (!error)
                error = r;
            if (!goOn)
                break;
        }
    }
    if (switched) {
        t.currentChain = previous;
        if (t.hooks.fileChainSwitched)
            t.hooks.fileChainSwitched(previous ? previous : &mainFileChain());
    }
    return error;
}

} // namespace zq
