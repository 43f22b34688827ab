// Screen grabs of the end-to-end control tests as pixels: colours with a
// tolerance, and the box a colour covers.
#pragma once

#include "e2e_support.h"
#include "screen_grab.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zq::testing {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool near(const Rgb& o, int tolerance = 40) const
    {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
    }
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    int light() const { return r + g + b; }
};

struct Grab {
    e2e::Geometry where;
    std::vector<std::uint8_t> rgb;
    bool ok() const { return rgb.size() == std::size_t(where.width) * std::size_t(where.height) * 3; }
    Rgb at(int x, int y) const
    {
        const std::size_t i = 3 * (std::size_t(y) * std::size_t(where.width) + std::size_t(x));
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // The box of the pixels near the colour, within the region when one is
    // given: {x, y, width, height}, width 0 when none.
    e2e::Geometry box(const Rgb& colour, int tolerance = 40, e2e::Geometry region = {}) const
    {
        if (region.width <= 0)
            region = {0, 0, where.width, where.height};
        const int x0 = std::max(region.x - 2, 0), y0 = std::max(region.y - 2, 0);
        const int x1 = std::min(region.x + region.width + 2, where.width);
        const int y1 = std::min(region.y + region.height + 2, where.height);
        int left = where.width, top = where.height, right = -1, bottom = -1;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y).near(colour, tolerance)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        if (right < 0)
            return {};
        return {left, top, right - left + 1, bottom - top + 1};
    }
};

inline Grab grab(const e2e::Geometry& g) { return {g, grabScreenRgb(g.x, g.y, g.width, g.height)}; }

} // namespace zq::testing
