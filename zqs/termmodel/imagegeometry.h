// Where a picture goes in an area: its final size under the display options
// (own size, stretched, or scaled keeping its proportions), the centred
// rectangle, the tiles that cover an area. Sizes in pixels. No toolkit.
#pragma once

#include "zqs/shared/picturesize.h"

#include <vector>

namespace zq::term {

// The size limits and header sizes are shared with the PDF library.
using zq::MAX_PICTURE_PIXELS;
using zq::MAX_PICTURE_SIDE;
using zq::PixelSize;
using zq::pictureSizeAllowed;
using zq::statedPictureSize;

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

struct ImageOptions {
    bool noResize = false;
    bool tile = false;
    bool isotropic = false;
};

// The size the picture is drawn at in the area. An ISOTROPIC side may
// truncate to 0: such a size is not drawable and nothing is drawn.
PixelSize finalSize(const ImageOptions& options, PixelSize picture, PixelSize area);
// The final size centred in the area (integer halves; may be negative for a
// picture larger than the area).
PixelRect centredRect(const ImageOptions& options, PixelSize picture, PixelSize area);
// Columns and rows of tiles of the given size over the final size, each at
// least 1; {0, 0} when the final size or the tile is not drawable.
PixelSize tileCount(const ImageOptions& options, PixelSize picture, PixelSize area, PixelSize tile);
// The tiles of the given size that cover the area from its top left, row by
// row, the last column and row cut to the area.
std::vector<PixelRect> tileRects(PixelSize area, PixelSize tile);

} // namespace zq::term
