#include "zqs/runtime/config.h"
#include "zqs/shared/hookregistry.h"

namespace zq {

namespace {

ConfigDataHooks g_dataHooks;
ZQ_HOOK_TABLE(ConfigDataHooks, g_dataHooks,
              ZQ_HOOK(openDatabase, "the database (ODBC) layer is not built: DATABASE lines are kept for it "
                                    "(the log says so) and SQL channels answer 4122"),
              ZQ_HOOK(closeDatabase, "the database layer is not built: no database is open; DATABASE CLEAR forgets "
                                     "a kept line, and answers 3022 for an unknown name"),
              ZQ_HOOK(closeAllDatabases, "the database layer is not built: no database is open to close"),
              ZQ_HOOK(setEnvValue));

} // namespace

ConfigSettings& configSettings()
{
    static ConfigSettings s;
    return s;
}

void setConfigDataHooks(const ConfigDataHooks& hooks) { g_dataHooks = hooks; }

const ConfigDataHooks& configDataHooks() { return g_dataHooks; }

} // namespace zq
