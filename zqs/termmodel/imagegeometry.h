// Where a picture goes in an area: its final size under the display options
// (own size, stretched, or scaled keeping its proportions), the centred
// rectangle, the tiles that cover an area, and the sizes of picture the
// terminal accepts at all. Sizes in pixels. No toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zq::term {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
    bool drawable() const { return width > 0 && height > 0; }
};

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

// Pictures larger than this are refused before anything is scaled.
inline constexpr std::int64_t MAX_PICTURE_PIXELS = 64LL * 1024 * 1024;
inline constexpr int MAX_PICTURE_SIDE = 16384;
bool pictureSizeAllowed(PixelSize size);

// The size a PNG, JPEG, GIF or BMP file states in its header; {0, 0} when
// the bytes are none of those or too short to tell.
PixelSize statedPictureSize(std::span<const std::uint8_t> bytes);

} // namespace zq::term
