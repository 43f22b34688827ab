/*
 * Turns attribute words into colours in two stages: first a table index or an explicit RGB value,
 * then the RGB through one shared table. The table lives on the heap behind g_table and is built
 * by whichever call needs it first. System colours are copied into it during the build, so the
 * colour source has to be installed before that, or the table built again afterwards. The text
 * effects of a cell are worked out from the same attribute word without the table.
 */
#include "zqs/termmodel/colourtable.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"

#include <array>
#include <cstdio>

namespace zq::client {
namespace {


struct ColourTable {
    std::array<std::uint32_t, COLOUR_TABLE_SIZE> rgb{};
};
ColourTable* g_table = nullptr;
SystemColourSource g_systemColours = nullptr;
ZQ_HOOK_SLOT(SystemColourSource, g_systemColours);

std::uint32_t systemRgb(int index) { return g_systemColours ? g_systemColours(index) : 0; }

// The reference holds only until the next build or free, since both delete the table.
ColourTable& table()
{
    if (!g_table)
        buildColourTable();
    return *g_table;
}

// One side of the resolution; the background uses the bits shifted as given.
ResolvedColour resolve(const AttributeEntry& entry, bool foreground)
{
    // The order of the tests is the precedence: inactive beats RGB, RGB beats system colours, and
    // the console nibbles count only when no system bit is set for this side.
    const std::uint32_t a = entry.attribute;
    if (a & ATTR_INACTIVE)
        return {foreground ? COLOUR_INACTIVE_FOREGROUND : COLOUR_INACTIVE_BACKGROUND, 0};
    if (a & (foreground ? ATTR_RGB_FOREGROUND : ATTR_RGB_BACKGROUND))
        return {-1, std::uint32_t(foreground ? entry.foreground : entry.background) & 0xFFFFFF};
    // For example 0x1E gives foreground 14 and background 1.
    if (!(a & (foreground ? ATTR_SYSTEM_FOREGROUND : ATTR_SYSTEM_BACKGROUND)))
        return {int(foreground ? (a & ATTR_FOREGROUND_MASK) : (a & ATTR_BACKGROUND_MASK) >> 4), 0};
    if (a & ATTR_SYSTEM_HIGHLIGHT)
        return {foreground ? COLOUR_HIGHLIGHT_FOREGROUND : COLOUR_HIGHLIGHT_BACKGROUND, 0};
    if (a & ATTR_SYSTEM_WINDOW)
        return {foreground ? COLOUR_WINDOW_FOREGROUND : COLOUR_WINDOW_BACKGROUND, 0};
    return {foreground ? COLOUR_DEFAULT_FOREGROUND : COLOUR_DEFAULT_BACKGROUND, 0};
}

// Environment kinds 4-12 and the entries they name.
constexpr int ENV_COLOUR_FIRST = 4;
// The position is the kind minus 4, so the order is fixed by the query: kind 6 reads position 2,
// the highlight background.
constexpr int ENV_COLOUR_ENTRIES[] = {
    COLOUR_DEFAULT_BACKGROUND,   COLOUR_DEFAULT_FOREGROUND, COLOUR_HIGHLIGHT_BACKGROUND,
    COLOUR_HIGHLIGHT_FOREGROUND, COLOUR_WINDOW_BACKGROUND,  COLOUR_WINDOW_FOREGROUND,
    COLOUR_3D_HIGHLIGHT,         COLOUR_3D_SHADOW,          COLOUR_3D_DARK_SHADOW,
};

} // namespace

std::uint32_t consoleColourRgb(int n)
{
    // The bit formula below would make 7 the dark grey 0x808080 and 8 black, so the two greys are
    // set by hand.
    if (n == 7)
        return 0xC0C0C0;
    if (n == 8)
        return 0x808080;
    // With the intensity bit 12 gives 0xFF0000, without it 4 gives 0x800000.
    const std::uint32_t level = (n & 8) ? 0xFF : 0x80;
    return ((n & 4) ? level << 16 : 0) | ((n & 2) ? level << 8 : 0) | ((n & 1) ? level : 0);
}

void buildColourTable()
{
    // A rebuild also drops a pair set by setInactiveColours; the inactive entries start again from
    // button face and grey text.
    freeColourTable();
    auto* t = new ColourTable;
    for (int i = 0; i < 16; ++i)
        t->rgb[i] = consoleColourRgb(i);
    t->rgb[COLOUR_HIGHLIGHT_BACKGROUND] = systemRgb(COLOUR_HIGHLIGHT_BACKGROUND);
    t->rgb[COLOUR_HIGHLIGHT_FOREGROUND] = systemRgb(COLOUR_HIGHLIGHT_FOREGROUND);
    t->rgb[COLOUR_DEFAULT_BACKGROUND] = systemRgb(COLOUR_DEFAULT_BACKGROUND);
    t->rgb[COLOUR_DEFAULT_FOREGROUND] = systemRgb(COLOUR_DEFAULT_FOREGROUND);
    t->rgb[COLOUR_WINDOW_BACKGROUND] = systemRgb(COLOUR_WINDOW_BACKGROUND);
    t->rgb[COLOUR_WINDOW_FOREGROUND] = systemRgb(COLOUR_WINDOW_FOREGROUND);
    t->rgb[COLOUR_3D_HIGHLIGHT] = systemRgb(COLOUR_3D_HIGHLIGHT);
    t->rgb[COLOUR_3D_SHADOW] = systemRgb(COLOUR_3D_SHADOW);
    t->rgb[COLOUR_3D_DARK_SHADOW] = systemRgb(COLOUR_3D_DARK_SHADOW);
    // These copies read entries filled above, so they must stay below them: button face first,
    // then the inactive background taken from it.
    t->rgb[COLOUR_BUTTON_FACE] = t->rgb[COLOUR_DEFAULT_BACKGROUND];
    t->rgb[COLOUR_GREY_TEXT] = systemRgb(COLOUR_GREY_TEXT);
    t->rgb[COLOUR_INACTIVE_BACKGROUND] = t->rgb[COLOUR_BUTTON_FACE];
    t->rgb[COLOUR_INACTIVE_FOREGROUND] = t->rgb[COLOUR_GREY_TEXT];
    // g_table stays null until here. A colour source must therefore not ask for a table colour
    // itself, as that would start another build.
    g_table = t;
}

// Takes effect at the next build; entries already copied keep their colours.
void setSystemColourSource(SystemColourSource source) { g_systemColours = source; }

void setInactiveColours(std::uint32_t backgroundRgb, std::uint32_t foregroundRgb)
{
    // Builds the table when there is none yet, so the pair has entries to land in.
    ColourTable& t = table();
    t.rgb[COLOUR_INACTIVE_BACKGROUND] = backgroundRgb;
    t.rgb[COLOUR_INACTIVE_FOREGROUND] = foregroundRgb;
}

void freeColourTable()
{
    delete g_table;
    g_table = nullptr;
}

bool colourTableBuilt() { return g_table != nullptr; }

std::uint32_t colourTableRgb(int index)
{
    if (index < 0 || index >= COLOUR_TABLE_SIZE)
        return 0;
    return table().rgb[std::size_t(index)];
}

ResolvedColour resolveForeground(const AttributeEntry& entry) { return resolve(entry, true); }
ResolvedColour resolveBackground(const AttributeEntry& entry) { return resolve(entry, false); }

std::uint32_t resolvedRgb(const ResolvedColour& colour)
{
    return colour.index < 0 ? colour.rgb : colourTableRgb(colour.index);
}

unsigned cellEffects(const AttributeEntry& entry)
{
    const std::uint32_t a = entry.attribute;
    if (a & ATTR_INACTIVE)
        return 0;
    unsigned effects = 0;
    if ((a & ATTR_SYSTEM_FOREGROUND) && !(a & ATTR_RGB_FOREGROUND)) {
        // Only the low three bits are compared, so 9 passes this test and the next one: underlined
        // and bold.
        if ((a & 0x07) == 0x01)
            effects |= EFFECT_UNDERLINE;
        if (a & 0x08)
            effects |= EFFECT_BOLD;
    }
    if ((a & ATTR_SYSTEM_BACKGROUND) && !(a & ATTR_RGB_BACKGROUND)) {
        if (a & 0x80)
            effects |= EFFECT_BLINK;
        // All three bits are needed: 0x3070 swaps the colours, 0x3470 does not.
        if ((a & 0x70) == 0x70 && !(a & ATTR_SYSTEM_HIGHLIGHT))
            effects |= EFFECT_REVERSE;
    }
    return effects;
}

std::optional<EnvValue> colourEnvValue(int kind, int bufferSize)
{
    const int n = kind - ENV_COLOUR_FIRST;
    if (n < 0 || n >= int(std::size(ENV_COLOUR_ENTRIES)))
        return std::nullopt;
    // Exactly "#", six digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(colourTableRgb(ENV_COLOUR_ENTRIES[n])));
    EnvValue value;
    value.text = text;
    // The value goes back without a terminator, so it may fill the buffer.
    if (int(value.text.size()) > bufferSize) {
        // The text is 7 bytes long: a buffer of 7 takes it, one of 6 gets the error code and an
        // empty text.
        value.code = ERR_ENV_VALUE_TOO_LONG;
        value.text.clear();
    }
    return value;
}

} // namespace zq::client
