// 24-bit BMP files of the pictures our tools draw at build time.
//
// Layout (little-endian): file header 14 bytes ("BM", file size, 0, 0,
// offset 54), info header 40 bytes (40, width, height, 1 plane, 24 bits, no
// compression, image size, 2835 x 2835 pixels per metre, 0, 0), then the
// rows from the bottom up, BGR, each padded to 4 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zqtools {

using Rgb = std::array<std::uint8_t, 3>;

namespace bmpdetail {

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace bmpdetail

// Writes width x height pixels, pixelAt(x, y) with y = 0 the top row, to
// path: false when the file cannot be written (errno tells why).
template <class PixelAt>
bool writeBmp24(const std::string& path, int width, int height, PixelAt pixelAt)
{
    using bmpdetail::put16;
    using bmpdetail::put32;
    const std::uint32_t rowBytes = (std::uint32_t(width) * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * std::uint32_t(height);
    std::vector<std::uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + imageBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, std::uint32_t(width));
    put32(out, std::uint32_t(height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, imageBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixelAt(x, y);
            out.push_back(c[2]);
            out.push_back(c[1]);
            out.push_back(c[0]);
        }
        for (std::uint32_t pad = std::uint32_t(width) * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace zqtools
