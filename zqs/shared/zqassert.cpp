/*
 * Turns a failed check into one line of text and passes it to the handler in the current side's
 * state, or to a default that prints it and ends the process.
 */
#include "zqs/shared/zqassert.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/sidestate.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zq {
namespace {

void defaultHandler(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    // Ends with status 255, running no atexit handlers or static destructors.
    std::_Exit(-1 & 0xFF);
}

// Each half installs its own (sidestate.h).
AssertionHandler installedHandler()
{
    AssertionHandler h = currentSideState().assertionHandler;
    return h ? h : defaultHandler;
}
ZQ_HOOK_SLOT_FILLED(AssertionHandler, AssertionHandler, currentSideState().assertionHandler != nullptr);

// "zqs/<folder>/<name>" of a source path: the unit as the log names it,
// whatever directory the tree was built in.
std::string unitName(const char* path)
{
    std::string unit = path != nullptr ? path : "";
    // The last match counts: "/zqs/old/zqs/shared/log.cpp" gives "zqs/shared/log".
    std::size_t root = unit.rfind("zqs/");
    if (root != std::string::npos)
        unit.erase(0, root);
    std::size_t slash = unit.rfind('/');
    std::size_t dot = unit.rfind('.');
    // A dot before the last slash belongs to a folder name and stays.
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
    installedHandler()(text);
}

AssertionHandler setAssertionHandler(AssertionHandler handler)
{
    AssertionHandler old = installedHandler();
    // The default is stored as null, so handing back a returned default empties the slot again.
    currentSideState().assertionHandler = handler == defaultHandler ? nullptr : handler;
    return old;
}

} // namespace zq
