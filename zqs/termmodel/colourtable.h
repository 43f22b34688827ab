// The terminal's colour table: 16 console colours, the inactive pair and the
// system colours of the GUI theme, into which every attribute word of a cell,
// field, window or status-line field is resolved before anything is drawn.
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zq::client {

inline constexpr int COLOUR_TABLE_SIZE = 29;

// Table indices after the 16 console colours.
enum ColourIndex : int {
    COLOUR_INACTIVE_FOREGROUND = 16,
    COLOUR_INACTIVE_BACKGROUND = 17,
    COLOUR_HIGHLIGHT_BACKGROUND = 18,
    COLOUR_HIGHLIGHT_FOREGROUND = 19,
    COLOUR_DEFAULT_BACKGROUND = 20,
    COLOUR_DEFAULT_FOREGROUND = 21,
    COLOUR_BUTTON_FACE = 22,
    COLOUR_GREY_TEXT = 23,
    COLOUR_WINDOW_BACKGROUND = 24,
    COLOUR_WINDOW_FOREGROUND = 25,
    COLOUR_3D_HIGHLIGHT = 26,
    COLOUR_3D_SHADOW = 27,
    COLOUR_3D_DARK_SHADOW = 28,
};

// Colour bits of an attribute word.
enum AttributeColourBits : std::uint32_t {
    ATTR_FOREGROUND_MASK = 0xF,
    ATTR_BACKGROUND_MASK = 0xF0,
    ATTR_SYSTEM_WINDOW = 0x100,
    ATTR_SYSTEM_HIGHLIGHT = 0x400,
    ATTR_SYSTEM_FOREGROUND = 0x1000,
    ATTR_SYSTEM_BACKGROUND = 0x2000,
    ATTR_INACTIVE = 0x40000,
    ATTR_RGB_FOREGROUND = 0x100000,
    ATTR_RGB_BACKGROUND = 0x200000,
};

// The console palette: bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity.
std::uint32_t consoleColourRgb(int n);

// Where the theme's system colours come from: the toolkit layer installs its
// source when the toolkit starts. The source gets a table index (18-28) and
// returns 0xRRGGBB; without one the system entries are black.
using SystemColourSource = std::uint32_t (*)(int index);
void setSystemColourSource(SystemColourSource source);

// Fills the table from the console palette and the theme's system colours
// (frees an existing table first).
void buildColourTable();
// The program defined the named attribute "INACTIVE" (0xRRGGBB each).
void setInactiveColours(std::uint32_t backgroundRgb, std::uint32_t foregroundRgb);
void freeColourTable();
bool colourTableBuilt();

// Entry index as 0xRRGGBB; the table is built on first use. An index
// outside the table gives black.
std::uint32_t colourTableRgb(int index);

// Resolution of an attribute word: a table index, or an explicit RGB value
// taken from the entry.
struct ResolvedColour {
    int index = 0;            // -1 when rgb holds the colour itself
    std::uint32_t rgb = 0;    // 0xRRGGBB when index is -1
};
ResolvedColour resolveForeground(const AttributeEntry& entry);
ResolvedColour resolveBackground(const AttributeEntry& entry);
std::uint32_t resolvedRgb(const ResolvedColour& colour);


// How a text-screen cell shows the bits a system colour leaves free: the
// SCREEN letters' default words (U 0x3001, H 0x3008, B 0x3080, R 0x3470)
// carry the monochrome meanings there. A system foreground of 1 (or 9)
// underlines and bit 0x08 makes the glyph bold (7 is plain); bit 0x80 of
// a system background blinks, and 0x70 swaps the colours unless 0x400
// already picks the highlight pair. Console-colour and RGB sides keep
// their colours only.
enum CellEffect : unsigned {
    EFFECT_UNDERLINE = 0x1,
    EFFECT_BOLD = 0x2,
    EFFECT_BLINK = 0x4,
    EFFECT_REVERSE = 0x8,
};
unsigned cellEffects(const AttributeEntry& entry);

// The colour kinds (4-12) of an environment query: the code and, for 0, the
// value "#RRGGBB" without a terminator. Nothing for other kinds.
struct EnvValue {
    int code = 0;
    std::string text;
};
std::optional<EnvValue> colourEnvValue(int kind, int bufferSize);

} // namespace zq::client
