// Writes the start-up window's picture: 250 x 225 pixels, 24-bit BMP. The
// product's "V" mark in white on a blue that darkens towards the foot, as
// on the application icon.
//
// BMP layout (little-endian): file header 14 bytes ("BM", file size,
// 0, 0, offset 54), info header 40 bytes (40, width, height, 1 plane,
// 24 bits, no compression, image size, 2835 x 2835 pixels per metre,
// 0, 0), then the rows from the bottom up, BGR, each padded to 4 bytes.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int WIDTH = 250;
constexpr int HEIGHT = 225;
using Rgb = std::array<std::uint8_t, 3>;

// Distance from point (px, py) to the segment (ax, ay)-(bx, by).
double distanceToSegment(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double cx = ax + t * dx - px, cy = ay + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

Rgb pixelAt(int x, int y)
{
    const double shade = double(y) / HEIGHT;
    Rgb c{std::uint8_t(40 - 20 * shade), std::uint8_t(90 - 50 * shade), std::uint8_t(170 - 70 * shade)};
    // The mark: two strokes meeting at the foot, with a soft edge.
    constexpr double STROKE = 14;
    const double d = std::min(distanceToSegment(x, y, 70, 45, 125, 180), distanceToSegment(x, y, 180, 45, 125, 180));
    const double cover = d < STROKE - 1 ? 1 : d < STROKE ? STROKE - d : 0;
    for (auto& channel : c)
        channel = std::uint8_t(channel + (255 - channel) * cover);
    return c;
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    const std::uint32_t rowBytes = (WIDTH * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * HEIGHT;
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + imageBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, WIDTH);
    put32(out, HEIGHT);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, imageBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int y = HEIGHT - 1; y >= 0; --y) {
        for (int x = 0; x < WIDTH; ++x) {
            const Rgb c = pixelAt(x, y);
            out.push_back(c[2]);
            out.push_back(c[1]);
            out.push_back(c[0]);
        }
        for (std::uint32_t pad = WIDTH * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
