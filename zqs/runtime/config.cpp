#include "zqs/runtime/config.h"

namespace zq {

namespace {

ConfigDataHooks g_dataHooks;

} // namespace

ConfigSettings& configSettings()
{
    static ConfigSettings s;
    return s;
}

void setConfigDataHooks(const ConfigDataHooks& hooks) { g_dataHooks = hooks; }

const ConfigDataHooks& configDataHooks() { return g_dataHooks; }

} // namespace zq
