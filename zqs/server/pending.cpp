// Bodies for units that are not built yet (see pending.h). Nothing here
// pretends to have done work: steps with nothing to act on do nothing, steps
// that cannot be carried out say so.
#include "zqs/server/pending.h"

#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/oscmd.h"
#include "zqs/server/config.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/server/stubs.h"
#include "zqs/shared/log.h"

namespace zq::pending {
void runSortUtility()
{
    logMessage(0, "SORT is not available in this build.");
    mainState = MAIN_STATE_AFTER_UTILITY;
}

void runIndexUtility()
{
    logMessage(0, "INDEX is not available in this build.");
    mainState = MAIN_STATE_AFTER_UTILITY;
}

// No program can be loaded yet, so none can be pending.
void activatePendingProgram() {}

int startClientServerLink(int socketHandle, int listenerPort, std::string& errorText)
{
    (void)socketHandle;
    (void)listenerPort;
    errorText = "Client/server mode (SSL link to the listener) is not available in this build.";
    return -1;
}



void applyOpenDefaults() { zq::applyOpenDefaults(); }

void sendConsoleScreenOperation(int operation, int value, float number)
{
    ::zq::sendConsoleScreenOperation(operation, value, number);
}


// Nothing of the following units was opened or allocated, so there is
// nothing to release.
void closeLoadInProgressFile() {}
void closeAllProcedureLevels() { zq::closeAllProcedureLevels(); }
void closeProgramWindows() { closeAllWindows(); }
void freeSessionTables() {}
void stopBackgroundServices() {}
void cleanupTls() {}
void cancelNetworkDriveConnections() { cancelNetConnections(); }


} // namespace zq::pending
