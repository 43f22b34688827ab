// Writes the two glyph strips of the picture line-draw modes: 48 glyphs of
// 6 x 12 pixels in one row, 24-bit BMP, on light grey. Raised lines are
// white with a dark grey and a black edge under them; sunken ones the other
// way round. The terminal recolours light grey, dark grey, white and black.
#include "zqs/termmodel/linedrawglyphs.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<std::uint8_t, 3>;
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

void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool writeBmp(const std::string& path, const Strip& s)
{
    const std::uint32_t rowBytes = (STRIP_WIDTH * 3 + 3) / 4 * 4;
    const std::uint32_t imageBytes = rowBytes * H;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + imageBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, STRIP_WIDTH);
    put32(out, H);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, imageBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int y = H - 1; y >= 0; --y) {
        std::uint32_t written = 0;
        for (int x = 0; x < STRIP_WIDTH; ++x) {
            const Rgb& c = s.pixels[std::size_t(y) * STRIP_WIDTH + std::size_t(x)];
            out.push_back(c[2]);
            out.push_back(c[1]);
            out.push_back(c[0]);
            written += 3;
        }
        for (; written < rowBytes; ++written)
            out.push_back(0);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (!writeBmp(folder + "/drawline.bmp", drawStrip(WHITE, DARK_GREY, BLACK)) ||
        !writeBmp(folder + "/drawsunk.bmp", drawStrip(BLACK, WHITE, LIGHT_GREY))) {
        std::perror("zqlinedrawstrips");
        return 1;
    }
    return 0;
}
