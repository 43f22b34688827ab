#include "zqs/files/httpchannel.h"

namespace zq {

namespace {

HttpChannelHooks g_hooks;

} // namespace

void setHttpChannelHooks(const HttpChannelHooks& hooks) { g_hooks = hooks; }

const HttpChannelHooks& httpChannelHooks() { return g_hooks; }

} // namespace zq
