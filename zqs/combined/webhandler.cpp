/*
 * Installs a web request filter that answers true for every request it is given.
 */
#include "zqs/combined/webhandler.h"

#include "zqs/services/webserver.h"

namespace zq::combined {
namespace {

bool everyRequest(const WebRequest&, bool) { return true; }

} // namespace

void installCombinedWebHandler() { setWebRequestFilter(everyRequest); }

} // namespace zq::combined
