// Attribute texts of field specifications and OPEN strings come from programs.
// The first byte picks the switches; the rest is the text, parsed in place
// without a terminator so reads past the end show up under the sanitizer.
#include "zqs/link/attrlist.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq::server;
    if (size == 0)
        return 0;
    static const bool once = [] {
        findColorList("sky").rgb = 0x87CEEB;
        AttributeList& hot = findAttributeList("hot");
        hot.textEntry.attribute = 0x07;
        hot.guiEntry.attribute = 0x0C;
        return true;
    }();
    (void)once;

    AttributeSettings settings;
    settings.high.attribute = 0x08;
    settings.reverse.attribute = 0x70;
    settings.underline.attribute = 0x4000;
    settings.textMode = (data[0] & 1) != 0;
    settings.underlineOverride = (data[0] & 2) != 0;
    settings.intensitySwitch = (data[0] & 4) != 0;
    settings.tolerateColorLetters = (data[0] & 8) != 0;
    settings.invisibleReference = data[0] >> 4;

    std::vector<char> text(data + 1, data + size);
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    zq::AttributeEntry dflt;
    dflt.attribute = 0x17;
    // Walk every item of the text as a field list would.
    while (cursor < end) {
        ParsedAttributes out;
        const char* before = cursor;
        const int error = parseFieldAttributes(cursor, end, dflt, settings, out);
        if (cursor < before || cursor > end)
            std::abort();
        if (error != 0)
            break;
        if (cursor < end)
            ++cursor;  // the "," or ";"
    }
    return 0;
}
