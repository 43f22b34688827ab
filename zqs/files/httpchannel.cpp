/*
 * Keeps the one process-wide copy of the HTTP hook table: the setter replaces it whole, the getter
 * hands out a reference to it.
 */
#include "zqs/files/httpchannel.h"

#include "zqs/shared/hookregistry.h"

namespace zq {

namespace {

HttpChannelHooks g_hooks;
ZQ_HOOK_TABLE(HttpChannelHooks, g_hooks, ZQ_HOOK(loadControl), ZQ_HOOK(freeControl), ZQ_HOOK(open), ZQ_HOOK(read),
              ZQ_HOOK(write), ZQ_HOOK(close), ZQ_HOOK(release));

} // namespace

void setHttpChannelHooks(const HttpChannelHooks& hooks) { g_hooks = hooks; }

const HttpChannelHooks& httpChannelHooks() { return g_hooks; }

} // namespace zq
