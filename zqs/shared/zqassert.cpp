#include "zqs/shared/zqassert.h"
#include "zqs/shared/hookregistry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zq {
namespace {

void defaultHandler(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::_Exit(-1 & 0xFF);
}

AssertionHandler g_handler = defaultHandler;
ZQ_HOOK_SLOT_FILLED(AssertionHandler, AssertionHandler, g_handler != defaultHandler);

// "zqs/<folder>/<name>" of a source path: the unit as the log names it,
// whatever directory the tree was built in.
std::string unitName(const char* path)
{
    std::string unit = path != nullptr ? path : "";
    std::size_t root = unit.rfind("zqs/");
    if (root != std::string::npos)
        unit.erase(0, root);
    std::size_t slash = unit.rfind('/');
    std::size_t dot = unit.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        unit.erase(dot);
    return unit;
}

} // namespace

void assertionFailed(const char* expression, const char* unit, int line)
{
    char text[2000];
    std::snprintf(text, sizeof text, "zqassertion (%s) failed in %s line %i.", expression, unitName(unit).c_str(),
                  line);
    g_handler(text);
}

AssertionHandler setAssertionHandler(AssertionHandler handler)
{
    AssertionHandler old = g_handler;
    g_handler = handler ? handler : defaultHandler;
    return old;
}

} // namespace zq
