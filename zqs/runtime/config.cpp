/*
 * Holds the process-wide state behind the configuration accessors: the settings object, built on
 * first use, and the data layer's hooks, which are null until setConfigDataHooks replaces the
 * whole set.
 */
#include "zqs/runtime/config.h"
#include "zqs/shared/hookregistry.h"

namespace zq {

namespace {

ConfigDataHooks g_dataHooks;
ZQ_HOOK_TABLE(ConfigDataHooks, g_dataHooks, ZQ_HOOK(openDatabase), ZQ_HOOK(closeDatabase),
              ZQ_HOOK(closeAllDatabases), ZQ_HOOK(setEnvValue));

} // namespace

const char* builtinPrinterName(BuiltinPrinterTable table)
{
    switch (table) {
    case BuiltinPrinterTable::Epson: return "EPSON";
    case BuiltinPrinterTable::IbmColor: return "IBMCOLOR";
    case BuiltinPrinterTable::Okidata84: return "OKIDATA84";
    case BuiltinPrinterTable::Okidata: return "OKIDATA";
    default: return "";
    }
}

ConfigSettings* detail::g_configSettings = nullptr;

// The static is constructed once; storing its address lets configSettings() skip this call
// afterwards.
ConfigSettings& detail::makeConfigSettings()
{
    static ConfigSettings s;
    g_configSettings = &s;
    return s;
}

void setConfigDataHooks(const ConfigDataHooks& hooks) { g_dataHooks = hooks; }

const ConfigDataHooks& configDataHooks() { return g_dataHooks; }

} // namespace zq
