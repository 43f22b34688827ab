// Box-drawing glyphs of code page 437 (bytes 176-223) as three-dimensional
// grooves: each line character is two parallel one-pixel lines, the first
// pen light and the second dark (exchanged for a sunken look), joined across
// cells. Also which colours a glyph picture is recoloured with for a field's
// background. No toolkit.
#pragma once

#include <cstdint>
#include <vector>

namespace zq::term {

inline constexpr int LINE_DRAW_FIRST = 176;
inline constexpr int LINE_DRAW_GLYPHS = 48;
// A glyph of the pictures the interpreter supplies is 6 x 12 pixels.
inline constexpr int LINE_DRAW_SOURCE_WIDTH = 6;
inline constexpr int LINE_DRAW_SOURCE_HEIGHT = 12;

// Line-draw modes of the terminal (the fields configuration's setting).
enum LineDrawMode {
    LINE_DRAW_OFF = 0,
    LINE_DRAW_RAISED = 1,      // the picture "drawline.bmp"
    LINE_DRAW_SUNKEN = 2,      // the picture "drawsunk.bmp"
    LINE_DRAW_THINSUNK = 3,    // drawn, dark line first
    LINE_DRAW_THINRAISED = 4,  // drawn, light line first
};

// The picture a mode takes its glyphs from; null for drawn modes.
const char* lineDrawPictureName(int mode);

// One straight line of a glyph, both ends included, in the glyph's cell.
struct GlyphLine {
    int pen = 1;            // 1 the first pen, 2 the second
    bool vertical = false;  // vertical at x = at, else horizontal at y = at
    int at = 0;
    int from = 0;
    int to = 0;
    bool operator==(const GlyphLine&) const = default;
};

// The lines of a character in a cell of w x h, in drawing order; none for
// shades, blocks and characters outside the range.
std::vector<GlyphLine> glyphLines(int character, int w, int h);
// Whether the character is one of the 40 line characters (179 to 218);
// shades and blocks are not.
bool isBoxLineCharacter(int character);

// Colour-table indexes of the two pens in a drawn mode.
struct GlyphPens {
    int first = 15;
    int second = 8;
};
GlyphPens glyphPens(int mode);

// The colour-table index standing for an attribute word's background when a
// glyph picture is recoloured: -1 for an explicit RGB background.
int recolourBackgroundIndex(std::uint32_t attributeWord);

// A colour of the glyph picture replaced by another (colour-table indexes;
// to = -1: the field's own background colour).
struct ColourSwap {
    int from = 0;
    int to = 0;
    bool operator==(const ColourSwap&) const = default;
};
// What a glyph picture needs for a background: on the system face colour
// (20) the 3D colours; otherwise light grey becomes the background, unless
// that is light grey already.
std::vector<ColourSwap> recolourSwaps(bool backgroundIsSystemFace, std::uint32_t attributeWord);

} // namespace zq::term
