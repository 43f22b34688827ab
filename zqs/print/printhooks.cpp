/*
 * Holds the process's single table of print hooks and wraps the three font hooks, so that callers
 * get a plain answer where a hook is unset. printHooks gives a reference to the live table, not a
 * copy.
 */
#include "zqs/print/printhooks.h"
#include "zqs/shared/hookregistry.h"

#include <wx/font.h>

namespace zq::client {

namespace {
PrintHooks g_hooks;
ZQ_HOOK_TABLE(PrintHooks, g_hooks, ZQ_HOOK(createFont), ZQ_HOOK(isFixedPitchFont), ZQ_HOOK(actualFontFace),
              ZQ_HOOK(loadLibrary), ZQ_HOOK(findSymbol), ZQ_HOOK(errorBox), ZQ_HOOK(platformName),
              ZQ_HOOK(runProcess), ZQ_HOOK(requestPdfData));
}

// Replaces the whole table: a hook left null in the new one becomes unset, even if it was set
// before.
void setPrintHooks(const PrintHooks& hooks) { g_hooks = hooks; }

const PrintHooks& printHooks() { return g_hooks; }

std::unique_ptr<wxFont> createPrintFont(wxDC& dc, int width, int height, std::uint16_t sizeFlags, int family,
                                        bool italic, bool bold, const std::string& face)
{
    if (!g_hooks.createFont)
        return nullptr;
    return g_hooks.createFont(dc, width, height, sizeFlags, family, italic, bold, face);
}

bool isFixedPitchPrintFont(wxDC& dc) { return g_hooks.isFixedPitchFont && g_hooks.isFixedPitchFont(dc); }

std::string actualPrintFace(const std::string& name)
{
    return g_hooks.actualFontFace ? g_hooks.actualFontFace(name) : name;
}

} // namespace zq::client
