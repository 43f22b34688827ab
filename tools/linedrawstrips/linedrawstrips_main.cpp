// Writes the two glyph strips of the picture line-draw modes: 48 glyphs of
// 6 x 12 pixels in one row, 24-bit BMP, on light grey. Raised lines are
// white with a dark grey and a black edge under them; sunken ones the other
// way round. The terminal recolours light grey, dark grey, white and black.
#include "tools/common/bmpfile.h"
#include "zqs/termmodel/linedrawglyphs.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using zqtools::Rgb;
constexpr Rgb LIGHT_GREY{0xC0, 0xC0, 0xC0};
constexpr Rgb DARK_GREY{0x80, 0x80, 0x80};
constexpr Rgb WHITE{0xFF, 0xFF, 0xFF};
constexpr Rgb BLACK{0x00, 0x00, 0x00};

constexpr int W = zq::term::LINE_DRAW_SOURCE_WIDTH;
constexpr int H = zq::term::LINE_DRAW_SOURCE_HEIGHT;
constexpr int STRIP_WIDTH = W * zq::term::LINE_DRAW_GLYPHS;

struct Strip {
    std::vector<Rgb> pixels = std::vector<Rgb>(std::size_t(STRIP_WIDTH) * H, LIGHT_GREY);
    void put(int x, int y, const Rgb& c)
    {
        if (x >= 0 && x < STRIP_WIDTH && y >= 0 && y < H)
            pixels[std::size_t(y) * STRIP_WIDTH + std::size_t(x)] = c;
    }
};

// Each glyph's lines, the first pen's in `light`, the second's in `dark`,
// and an edge one pixel beyond the second pen's. Edges go first so that a
// line crossing another's edge keeps its own pens; where a dark line ends on
// the corner of another (bottom right of a corner piece), its edge turns the
// corner with it.
Strip drawStrip(const Rgb& light, const Rgb& dark, const Rgb& edge)
{
    Strip s;
    for (int i = 0; i < zq::term::LINE_DRAW_GLYPHS; ++i) {
        const int left = i * W;
        const std::vector<zq::term::GlyphLine> lines = zq::term::glyphLines(zq::term::LINE_DRAW_FIRST + i, W, H);
        auto put = [&](bool vertical, int at, int p, const Rgb& colour) {
            if (vertical)
                s.put(left + at, p, colour);
            else
                s.put(left + p, at, colour);
        };
        for (const zq::term::GlyphLine& line : lines)
            if (line.pen == 2 && line.at + 1 < (line.vertical ? W : H))
                for (int p = line.from; p <= line.to; ++p)
                    put(line.vertical, line.at + 1, p, edge);
        for (const zq::term::GlyphLine& v : lines)
            for (const zq::term::GlyphLine& h : lines)
                if (v.pen == 2 && h.pen == 2 && v.vertical && !h.vertical && h.to == v.at && v.to == h.at - 1) {
                    put(true, v.at + 1, h.at, edge);
                    put(true, v.at + 1, h.at + 1, edge);
                }
        for (const zq::term::GlyphLine& line : lines)
            for (int p = line.from; p <= line.to; ++p)
                put(line.vertical, line.at, p, line.pen == 1 ? light : dark);
    }
    return s;
}

bool writeStrip(const std::string& path, const Strip& s)
{
    return zqtools::writeBmp24(path, STRIP_WIDTH, H, [&](int x, int y) {
        return s.pixels[std::size_t(y) * STRIP_WIDTH + std::size_t(x)];
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!writeStrip(folder + "/drawline.bmp", drawStrip(WHITE, DARK_GREY, BLACK)) ||
        !writeStrip(folder + "/drawsunk.bmp", drawStrip(BLACK, WHITE, LIGHT_GREY))) {
        std::perror("zqlinedrawstrips");
        return 1;
    }
    return 0;
}
