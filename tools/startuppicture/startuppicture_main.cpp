// Writes the start-up window's picture: 250 x 225 pixels, 24-bit BMP. The
// product's "V" mark in white on a blue that darkens towards the foot, as
// on the application icon.
#include "tools/common/bmpfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int WIDTH = 250;
constexpr int HEIGHT = 225;
using zqtools::Rgb;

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    if (!zqtools::writeBmp24(argv[1], WIDTH, HEIGHT, pixelAt)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
