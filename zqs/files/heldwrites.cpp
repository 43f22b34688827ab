#include "zqs/files/heldwrites.h"

#include "zqs/files/channels.h"
#include "zqs/files/recio.h"
#include "zqs/files/termfiles.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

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

void writeOutAtExit()
{
    writeHeldRecords(HeldFiles::THIS_MACHINE, "at exit");
    if (flushGatheredWrites() != 0)
        logMessage(3, "Writing gathered file data at exit failed");
}

} // namespace zq
