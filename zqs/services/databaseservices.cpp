/*
 * Fills the hook tables of the configuration reader and the SQL channels with the database layer's
 * functions, so that both can call it without including it.
 */
#include "zqs/services/databaseservices.h"

#include "zqs/files/channels.h"
#include "zqs/runtime/config.h"
#include "zqs/services/database.h"
#include "zqs/services/sqlstatement.h"

namespace zq {

void installDatabaseServices()
{
    // Starting from the current table keeps configuration hooks that are not set here.
    ConfigDataHooks config = configDataHooks();
    config.openDatabase = openConfiguredDatabase;
    config.closeDatabase = [](const char* name) { return closeDatabase(name); };
    config.closeAllDatabases = [] { closeAllDatabases(); };
    setConfigDataHooks(config);

    SqlChannelHooks channels;
    channels.checkConnection = checkSqlConnection;
    channels.attachStatement = attachSqlStatement;
    channels.releaseStatement = releaseSqlStatement;
    setSqlChannelHooks(channels);
}

} // namespace zq
