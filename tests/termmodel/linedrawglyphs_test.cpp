#include "zqs/termmodel/linedrawglyphs.h"

#include <gtest/gtest.h>

#include <set>

namespace zq::term {
namespace {

// The pixels a glyph's lines set in a w x h cell, by pen; later lines win.
std::vector<int> rasterise(int character, int w, int h)
{
    std::vector<int> cell(std::size_t(w * h), 0);
    for (const GlyphLine& l : glyphLines(character, w, h))
        for (int p = l.from; p <= l.to; ++p) {
            const int x = l.vertical ? l.at : p, y = l.vertical ? p : l.at;
            if (x >= 0 && x < w && y >= 0 && y < h)
                cell[std::size_t(y * w + x)] = l.pen;
        }
    return cell;
}

TEST(LineDrawGlyphs, ShapesJoinAcrossCells)
{
    constexpr int W = 8, H = 16, CX = 3, CY = 7;
    // A vertical line runs from the top row to the bottom one, light then
    // dark; a horizontal one from the left edge to the right.
    for (int c : {179, 186}) {
        const auto cell = rasterise(c, W, H);
        for (int y = 0; y < H; ++y) {
            EXPECT_EQ(cell[std::size_t(y * W + CX)], 1);
            EXPECT_EQ(cell[std::size_t(y * W + CX + 1)], 2);
        }
    }
    const auto across = rasterise(196, W, H);
    EXPECT_EQ(across[std::size_t(CY * W)], 1);
    EXPECT_EQ(across[std::size_t((CY + 1) * W + W - 1)], 2);
    // The top-left corner (218) reaches right and down only.
    const auto corner = rasterise(218, W, H);
    EXPECT_EQ(corner[std::size_t(0 * W + CX)], 0);
    EXPECT_EQ(corner[std::size_t((H - 1) * W + CX)], 1);
    EXPECT_EQ(corner[std::size_t(CY * W + W - 1)], 1);
    EXPECT_EQ(corner[std::size_t(CY * W + 0)], 0);
    // The cross draws its light lines last, over the dark ones.
    const auto cross = rasterise(197, W, H);
    EXPECT_EQ(cross[std::size_t(CY * W + CX + 1)], 1);
    EXPECT_EQ(cross[std::size_t((CY + 1) * W + CX)], 1);
}

TEST(LineDrawGlyphs, ShadesBlocksAndOthersHaveNoLines)
{
    std::set<int> drawn;
    for (int c = 0; c < 256; ++c) {
        if (!glyphLines(c, 8, 16).empty())
            drawn.insert(c);
        EXPECT_EQ(isBoxLineCharacter(c), !glyphLines(c, 8, 16).empty()) << c;
    }
    EXPECT_EQ(drawn.size(), 40u);
    EXPECT_EQ(*drawn.begin(), 179);
    EXPECT_EQ(*drawn.rbegin(), 218);
}

TEST(LineDrawGlyphs, ModesPensAndPictures)
{
    EXPECT_STREQ(lineDrawPictureName(LINE_DRAW_RAISED), "drawline.bmp");
    EXPECT_STREQ(lineDrawPictureName(LINE_DRAW_SUNKEN), "drawsunk.bmp");
    EXPECT_EQ(lineDrawPictureName(LINE_DRAW_THINSUNK), nullptr);
    // Thin sunken and thin raised exchange white and dark grey.
    EXPECT_EQ(glyphPens(LINE_DRAW_THINRAISED).first, 15);
    EXPECT_EQ(glyphPens(LINE_DRAW_THINRAISED).second, 8);
    EXPECT_EQ(glyphPens(LINE_DRAW_THINSUNK).first, 8);
    EXPECT_EQ(glyphPens(LINE_DRAW_THINSUNK).second, 15);
}

TEST(LineDrawGlyphs, RecolourChoice)
{
    struct Case {
        std::uint32_t word;
        int index;
    } cases[] = {
        {0x70, 7},                 // background nibble
        {0x10, 1},
        {0x200000 | 0x2000, -1},   // explicit RGB
        {0x2000 | 0x40000, 17},
        {0x2000 | 0x400, 18},
        {0x2000 | 0x100, 24},
        {0x2000, 20},
        {0x40000 | 0x30, 3},       // without 0x2000 the nibble counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(recolourBackgroundIndex(c.word), c.index) << std::hex << c.word;

    const std::vector<ColourSwap> face{{7, 20}, {8, 27}, {0, 28}, {15, 26}};
    EXPECT_EQ(recolourSwaps(true, 0x10), face);
    EXPECT_TRUE(recolourSwaps(false, 0x70).empty());  // light grey stays
    EXPECT_EQ(recolourSwaps(false, 0x10), (std::vector<ColourSwap>{{7, -1}}));
}

} // namespace
} // namespace zq::term
