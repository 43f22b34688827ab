// Bodies for units that are not built yet (see pending.h). Nothing here
// pretends to have done work: steps with nothing to act on do nothing, steps
// that cannot be carried out say so.
#include "zqs/server/pending.h"

#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/oscmd.h"
#include "zqs/runtime/config.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/services/database.h"
#include "zqs/services/encryptorregistry.h"
#include "zqs/link/cslink.h"
#include "zqs/services/httpservices.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/log.h"

namespace zq::pending {
// LOAD, RUN name and CHAIN finish their load inside the command and make the
// program current there, so none is left pending here.
void activatePendingProgram() {}




void applyOpenDefaults() { zq::applyOpenDefaults(); }

void sendConsoleScreenOperation(int operation, int value, float number)
{
    ::zq::sendConsoleScreenOperation(operation, value, number);
}


// A load reads and closes its program file inside the command, so none is
// open at exit.
void closeLoadInProgressFile() {}
void closeAllProcedureLevels() { zq::closeAllProcedureLevels(); }
void closeProgramWindows() { closeAllWindows(); }
// The exit's order: databases disconnected, then the cipher registry freed.
void freeSessionTables()
{
    closeAllDatabases();
    freeEncryptorRegistry();
}
// The HTTP client's library state and the web server's thread.
void stopBackgroundServices() { shutdownHttpServices(); }
void cleanupTls() { server::cleanupClientServerLink(); }
void cancelNetworkDriveConnections() { cancelNetConnections(); }


} // namespace zq::pending
