#include "zqs/shared/zqassert.h"

#include <cstdio>
#include <cstdlib>

namespace zq {
namespace {

void defaultHandler(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::_Exit(-1 & 0xFF);
}

AssertionHandler g_handler = defaultHandler;

} // namespace

void assertionFailed(const char* expression, const char* unit, int line)
{
    char text[2000];
    std::snprintf(text, sizeof text, "zqassertion (%s) failed in %s line %i.", expression, unit, line);
    g_handler(text);
}

AssertionHandler setAssertionHandler(AssertionHandler handler)
{
    AssertionHandler old = g_handler;
    g_handler = handler ? handler : defaultHandler;
    return old;
}

} // namespace zq
