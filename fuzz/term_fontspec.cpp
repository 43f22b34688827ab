// Font texts from the interpreter (attribute and window fonts) through the
// registry: parsed, written back and parsed again to the same face and flags.
#include "zqs/client/fontregistry.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// The shipped faces are registered in fontconfig's process-wide
// configuration when the terminal code loads; it lives until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq::client;
    if (fontFaceCount() > 1000)
        clearFontFaceTable();
    const std::string text(reinterpret_cast<const char*>(data), size);
    FontFlags first;
    parseFontSpec(first, text);
    const std::string written = formatFontText(first);
    FontFlags again;
    parseFontSpec(again, written);
    // SIZEGLYPH and PRINT_SIZING have no word in a parsed text.
    if (again.faceId() != first.faceId() || again.flags() != first.flags())
        std::abort();
    ReferencedFontID held(first);
    FontGroup group(held);
    group.setFont(FONT_GROUP_ALL, again);
    return 0;
}
