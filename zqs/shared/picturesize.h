// The sizes of picture the system accepts at all, and the size a picture
// file states in its header, read before any decoder allocates for it. The
// terminal's pictures and the PDF library's both go by these limits.
// Header only: the PDF library builds on its own, without the shared archive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zq {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
    bool drawable() const { return width > 0 && height > 0; }
};

// Pictures larger than this are refused before anything is decoded or scaled.
inline constexpr std::int64_t MAX_PICTURE_PIXELS = 64LL * 1024 * 1024;
inline constexpr int MAX_PICTURE_SIDE = 16384;

inline bool pictureSizeAllowed(PixelSize size)
{
    return size.drawable() && size.width <= MAX_PICTURE_SIDE && size.height <= MAX_PICTURE_SIDE &&
           std::int64_t(size.width) * size.height <= MAX_PICTURE_PIXELS;
}

namespace picture_header {

inline std::uint32_t bigEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

inline std::uint32_t littleEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

// Anything beyond the limits is reported as just over them.
inline PixelSize clampedSize(std::int64_t width, std::int64_t height)
{
    const std::int64_t over = MAX_PICTURE_SIDE + 1;
    return {int(std::clamp<std::int64_t>(width, 0, over)), int(std::clamp<std::int64_t>(height, 0, over))};
}

// The first frame header's size, walking the segments from the start.
inline PixelSize jpegSize(std::span<const std::uint8_t> b)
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

} // namespace picture_header

// The size a PNG, JPEG, GIF or BMP file states in its header; {0, 0} when
// the bytes are none of those or too short to tell.
inline PixelSize statedPictureSize(std::span<const std::uint8_t> b)
{
    using namespace picture_header;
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

// Whether bytes may go to a decoder: a header that states a size over the
// limits is refused; bytes whose size the header does not tell are left to
// the decoder, which must check the size itself before allocating.
inline bool statedSizeAllowed(std::span<const std::uint8_t> bytes)
{
    const PixelSize stated = statedPictureSize(bytes);
    return !stated.drawable() || pictureSizeAllowed(stated);
}

} // namespace zq
