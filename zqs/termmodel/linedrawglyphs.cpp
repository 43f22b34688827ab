/*
 * Turns a line-drawing character into pen strokes for a cell of a given size, and chooses pens and
 * colour replacements for drawn or picture glyphs. Characters are first reduced to a few shapes,
 * and both the strokes and the line-character test rest on that one mapping. The functions keep no
 * state.
 */
#include "zqs/termmodel/linedrawglyphs.h"

#include <algorithm>

namespace zq::term {

namespace {

enum Shape {
    NONE,
    VERTICAL,
    HORIZONTAL,
    LEFT_ARM,
    RIGHT_ARM,
    UP_ARM,
    DOWN_ARM,
    LEFT_DOWN,
    LEFT_UP,
    RIGHT_UP,
    RIGHT_DOWN,
    CROSS,
};

// Single, double and mixed line variants share a shape, so 179 and 186 look alike.
Shape shapeOf(int c)
{
    switch (c) {
    case 179: case 186: return VERTICAL;
    case 196: case 205: return HORIZONTAL;
    case 180: case 181: case 182: case 185: return LEFT_ARM;
    case 195: case 198: case 199: case 204: return RIGHT_ARM;
    case 193: case 202: case 207: case 208: return UP_ARM;
    case 194: case 203: case 209: case 210: return DOWN_ARM;
    case 183: case 184: case 187: case 191: return LEFT_DOWN;
    case 188: case 189: case 190: case 217: return LEFT_UP;
    case 192: case 200: case 211: case 212: return RIGHT_UP;
    case 201: case 213: case 214: case 218: return RIGHT_DOWN;
    case 197: case 206: case 215: case 216: return CROSS;
    default: return NONE;
    }
}

} // namespace

const char* lineDrawPictureName(int mode)
{
    switch (mode) {
    case LINE_DRAW_RAISED: return "drawline.bmp";
    case LINE_DRAW_SUNKEN: return "drawsunk.bmp";
    default: return nullptr;
    }
}

// A 6 x 12 cell gives cx 2, cy 5, R 5 and B 11, so the vertical pair is at x 2 and 3. Lines run to
// the cell edges at the same offsets, which joins equal-sized neighbours. Arms need a cell at
// least 3 pixels wide and high, or their ends cross over.
std::vector<GlyphLine> glyphLines(int c, int w, int h)
{
    const int cx = (w - 1) / 2, cy = (h - 1) / 2, R = w - 1, B = h - 1;
    auto V = [](int pen, int x, int y1, int y2) { return GlyphLine{pen, true, x, y1, y2}; };
    auto H = [](int pen, int y, int x1, int x2) { return GlyphLine{pen, false, y, x1, x2}; };
    const std::vector<GlyphLine> vertical{V(1, cx, 0, B), V(2, cx + 1, 0, B)};
    const std::vector<GlyphLine> horizontal{H(1, cy, 0, R), H(2, cy + 1, 0, R)};
    auto join = [](std::vector<GlyphLine> a, std::initializer_list<GlyphLine> b) {
        a.insert(a.end(), b);
        return a;
    };
    switch (shapeOf(c)) {
    case VERTICAL: return vertical;
    case HORIZONTAL: return horizontal;
    case LEFT_ARM: return join(vertical, {H(1, cy, 0, cx - 1), H(2, cy + 1, 0, cx - 1)});
    case RIGHT_ARM: return join(vertical, {H(1, cy, cx + 1, R), H(2, cy + 1, cx + 1, R)});
    case UP_ARM: return join(horizontal, {V(1, cx, 0, cy - 1), V(2, cx + 1, 0, cy - 1)});
    case DOWN_ARM: return join(horizontal, {V(1, cx, cy + 1, B), V(2, cx + 1, cy + 1, B)});
    case LEFT_DOWN: return {V(1, cx, cy, B), V(2, cx + 1, cy, B), H(1, cy, 0, cx - 1), H(2, cy + 1, 0, cx - 1)};
    // The second horizontal runs on to cx + 1 because the verticals stop at cy, leaving the outer
    // corner pixel to it.
    case LEFT_UP: return {V(1, cx, 0, cy), V(2, cx + 1, 0, cy), H(1, cy, 0, cx - 1), H(2, cy + 1, 0, cx + 1)};
    case RIGHT_UP: return {V(1, cx, 0, cy), V(2, cx + 1, 0, cy), H(1, cy, cx, R), H(2, cy + 1, cx, R)};
    case RIGHT_DOWN: return {V(1, cx, cy, B), V(2, cx + 1, cy, B), H(1, cy, cx + 1, R), H(2, cy + 1, cx + 1, R)};
    // The second pen goes first so that the first pen's lines cross unbroken.
    case CROSS: return {H(2, cy + 1, 0, R), V(2, cx + 1, 0, B), H(1, cy, 0, R), V(1, cx, 0, B)};
    case NONE: break;
    }
    return {};
}

bool isBoxLineCharacter(int character)
{
    return shapeOf(character) != NONE;
}

GlyphPens glyphPens(int mode)
{
    return mode == LINE_DRAW_THINSUNK ? GlyphPens{8, 15} : GlyphPens{15, 8};
}

// The order of tests sets the priority: 0x200000 overrides all else, and without 0x2000 the index
// is bits 4 to 7, so 0x70 gives 7.
int recolourBackgroundIndex(std::uint32_t word)
{
    if (word & 0x200000)
        return -1;
    if (!(word & 0x2000))
        return int((word >> 4) & 0xF);
    if (word & 0x40000)
        return 17;
    if (word & 0x400)
        return 18;
    if (word & 0x100)
        return 24;
    return 20;
}

std::vector<ColourSwap> recolourSwaps(bool backgroundIsSystemFace, std::uint32_t attributeWord)
{
    // No target is also a source here, so the order of the swaps does not matter.
    if (backgroundIsSystemFace)
        return {{7, 20}, {8, 27}, {0, 28}, {15, 26}};
    if (recolourBackgroundIndex(attributeWord) == 7)
        return {};
    return {{7, -1}};
}

} // namespace zq::term
