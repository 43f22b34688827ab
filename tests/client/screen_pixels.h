// A rectangle of the screen grabbed once and read pixel by pixel: colours,
// the box of a colour, the colours down a column. For the end-to-end tests
// that check what a session shows.
#pragma once

#include "e2e_support.h"
#include "screen_grab.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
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

inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

struct Grab {
    e2e::Geometry where;
    std::vector<std::uint8_t> rgb;
    bool ok() const { return rgb.size() == std::size_t(where.width) * std::size_t(where.height) * 3; }
    Rgb at(int x, int y) const
    {
        const std::size_t i = 3 * (std::size_t(y) * std::size_t(where.width) + std::size_t(x));
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // The box of the pixels near the colour, within the region (and two
    // pixels around it) when one is given: {x, y, width, height}, width 0
    // when none.
    e2e::Geometry box(const Rgb& colour, int tolerance = 40, e2e::Geometry region = {}) const
    {
        if (region.width <= 0)
            region = {0, 0, where.width, where.height};
        return boxOf({region.x - 2, region.y - 2, region.width + 4, region.height + 4},
                     [&](const Rgb& p) { return p.near(colour, tolerance); });
    }
    // The box of the pixels other than the background within the region.
    e2e::Geometry drawn(const Rgb& background, const e2e::Geometry& region) const
    {
        return boxOf(region, [&](const Rgb& p) { return !(p == background); });
    }
    // The bands of pixel rows from y0 up to y1 with something other than the
    // background drawn between columns x0 and x1, top to bottom; rows a
    // pixel apart join one band.
    std::vector<e2e::Geometry> bands(const Rgb& background, int x0, int x1, int y0, int y1) const
    {
        std::vector<e2e::Geometry> found;
        for (int y = y0; y < y1; ++y) {
            const e2e::Geometry row = drawn(background, {x0, y, x1 - x0, 1});
            if (row.width <= 0)
                continue;
            if (found.empty() || y > found.back().y + found.back().height + 1) {
                found.push_back(row);
                continue;
            }
            e2e::Geometry& b = found.back();
            const int left = std::min(b.x, row.x), right = std::max(b.x + b.width, row.x + row.width);
            b = {left, b.y, right - left, y - b.y + 1};
        }
        return found;
    }
    // Down the column x from y0 up to y1: the colours other than the
    // background, top to bottom, each run of one colour once.
    std::vector<Rgb> shades(int x, int y0, int y1, const Rgb& background) const
    {
        std::vector<Rgb> out;
        for (int y = std::max(y0, 0); y < std::min(y1, where.height); ++y) {
            const Rgb p = at(x, y);
            if (!(p == background) && (out.empty() || !(out.back() == p)))
                out.push_back(p);
        }
        return out;
    }

private:
    template <class Wanted>
    e2e::Geometry boxOf(const e2e::Geometry& region, Wanted wanted) const
    {
        int left = where.width, top = where.height, right = -1, bottom = -1;
        for (int y = std::max(region.y, 0); y < std::min(region.y + region.height, where.height); ++y)
            for (int x = std::max(region.x, 0); x < std::min(region.x + region.width, where.width); ++x)
                if (wanted(at(x, y))) {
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
