#include "zqs/files/heldwrites.h"

#include "zqs/files/channels.h"
#include "zqs/files/recio.h"
#include "zqs/files/termfiles.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cstdio>

namespace zq {

void writeHeldRecords(HeldFiles which, const char* occasion)
{
    const auto write = keyedAccessHooks().writePendingAppends;
    if (!write)
        return;
    for (FileChain* chain : allFileChains())
        for (ufcb* u = chain->head; u; u = u->ufnext) {
            fcb* data = u->uffcb;
            if (!data || !data->pendingAppends)
                continue;
            if (which == HeldFiles::THIS_MACHINE && isRemoteHandle(data->osHandle))
                continue;
            if (int r = write(*data))
                logMessage(3, "Writing the held records of %s %s failed with ZQ error %i", data->fullName, occasion,
                           r);
        }
}

bool writeOutAtExit()
{
    writeHeldRecords(HeldFiles::THIS_MACHINE, "at exit");
    // Also blocks still held for want of room (a program that stopped at
    // the error, a run that ended with them, a channel closed without them).
    // Records given up when a run ended were said then; they still make
    // the exit's status a failing one.
    if (flushGatheredWrites() == 0)
        return abandonedRecordCount() == 0;
    // No program is left to tell: the log and whoever started the process
    // hear of what this exit gives up (the log names each file).
    const int error = getLastZqError();
    const long long lost = reportRecordsLost();
    logMessage(3, "Writing gathered file data at exit failed with ZQ error %i", error);
    char text[240];
    std::snprintf(text, sizeof text,
                  "%lld records a program was told were written could not be written out at exit (error %i); the "
                  "log names the files.",
                  lost, error);
    std::fprintf(stderr, "%s\n", text);
    // A user who ended the session in order is still at the terminal.
    if (orderlyExit() && server::connectionState() == server::CONNECTION_UP) {
        std::int32_t answer = 0;
        server::showMessageBox(text, "Write-out failed", "OK", "ERR", answer);
    }
    return false;
}

} // namespace zq
