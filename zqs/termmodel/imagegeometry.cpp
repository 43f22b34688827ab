/*
 * Computes, without drawing, where a picture and its tiles go in an area. finalSize decides the
 * drawn size, and centredRect and tileCount build on it, while tileRects works from the area
 * alone.
 */
#include "zqs/termmodel/imagegeometry.h"

#include <algorithm>

namespace zq::term {

PixelSize finalSize(const ImageOptions& options, PixelSize picture, PixelSize area)
{
    if (options.noResize)
        return picture;
    if (!options.isotropic)
        return area;
    if (!picture.drawable())
        return {};
    const double byWidth = double(area.width) / double(picture.width);
    const double byHeight = double(area.height) / double(picture.height);
    // The smaller factor wins so that both sides fit. A 400x300 picture in 200x200 has factors 0.5
    // and 0.67, so the width decides and the result is 200x150, which centredRect puts at (0, 25).
    if (byWidth > byHeight)
        return {int(double(picture.width) * byHeight), area.height};
    return {area.width, int(byWidth * double(picture.height))};
}

PixelRect centredRect(const ImageOptions& options, PixelSize picture, PixelSize area)
{
    const PixelSize size = finalSize(options, picture, area);
    return {(area.width - size.width) / 2, (area.height - size.height) / 2, size.width, size.height};
}

PixelSize tileCount(const ImageOptions& options, PixelSize picture, PixelSize area, PixelSize tile)
{
    const PixelSize size = finalSize(options, picture, area);
    if (!size.drawable() || !tile.drawable())
        return {};
    return {std::max(1, size.width / tile.width), std::max(1, size.height / tile.height)};
}

std::vector<PixelRect> tileRects(PixelSize area, PixelSize tile)
{
    std::vector<PixelRect> tiles;
    if (!area.drawable() || !tile.drawable())
        return tiles;
    // With width 100 and tile width 40, columns start at 0, 40 and 80, the last 20 wide.
    for (int y = 0; y < area.height; y += tile.height)
        for (int x = 0; x < area.width; x += tile.width)
            tiles.push_back({x, y, std::min(tile.width, area.width - x), std::min(tile.height, area.height - y)});
    return tiles;
}

} // namespace zq::term
