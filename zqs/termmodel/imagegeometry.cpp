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
    for (int y = 0; y < area.height; y += tile.height)
        for (int x = 0; x < area.width; x += tile.width)
            tiles.push_back({x, y, std::min(tile.width, area.width - x), std::min(tile.height, area.height - y)});
    return tiles;
}

bool pictureSizeAllowed(PixelSize size)
{
    return size.drawable() && size.width <= MAX_PICTURE_SIDE && size.height <= MAX_PICTURE_SIDE &&
           std::int64_t(size.width) * size.height <= MAX_PICTURE_PIXELS;
}

namespace {

std::uint32_t bigEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

std::uint32_t littleEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

PixelSize clampedSize(std::int64_t width, std::int64_t height)
{
    // Anything beyond the limits is reported as just over them.
    const std::int64_t over = MAX_PICTURE_SIDE + 1;
    return {int(std::clamp<std::int64_t>(width, 0, over)), int(std::clamp<std::int64_t>(height, 0, over))};
}

PixelSize jpegSize(std::span<const std::uint8_t> b)
{
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF)
            return {};
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::uint32_t length = bigEndian(b, at + 2, 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > b.size())
                return {};
            return clampedSize(bigEndian(b, at + 7, 2), bigEndian(b, at + 5, 2));
        }
        if (length < 2)
            return {};
        at += 2 + length;
    }
    return {};
}

} // namespace

PixelSize statedPictureSize(std::span<const std::uint8_t> b)
{
    static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() >= 24 && std::equal(std::begin(PNG), std::end(PNG), b.begin()))
        return clampedSize(bigEndian(b, 16, 4), bigEndian(b, 20, 4));
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8)
        return jpegSize(b);
    if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F')
        return clampedSize(littleEndian(b, 6, 2), littleEndian(b, 8, 2));
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
        const std::int32_t height = std::int32_t(littleEndian(b, 22, 4));
        const std::int64_t h = height < 0 ? -std::int64_t(height) : height;
        return clampedSize(std::int32_t(littleEndian(b, 18, 4)), h);
    }
    return {};
}

} // namespace zq::term
