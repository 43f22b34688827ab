#include "zqs/server/endrun.h"

#include "zqs/compiler/runstat.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/interp.h"
#include "zqs/files/closech.h"
#include "zqs/shared/log.h"

namespace zq {

int endRunningProgram(int closeMode)
{
    if (currentRunMode() != 2)
        return 0;
    // The executor resumes at the interrupt entry and, asked to end, unwinds
    // the flow stack and sets READY before any line runs (as GO END does).
    exec.endRequested = true;
    exec.closeMode = closeMode;
    executeProgram();
    exec.endRequested = false;
    exec.closeMode = END_CLOSE_OPENED;
    if (currentRunMode() == 2) {
        logMessage(1, "The suspended program could not be ended.");
        return 0;
    }
    if (closeMode == END_KEEP_CHANNELS)
        return 0;
    return closeProgramChannels(closeMode, nullptr);
}

} // namespace zq
