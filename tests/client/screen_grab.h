// The pixels of a rectangle of the X screen, read from the server each time
// (the toolkit's screen context hands back its first picture again).
#pragma once

#include <cstdint>
#include <vector>

namespace zq::testing {

// RGB bytes, row by row; empty when the display cannot be read.
std::vector<std::uint8_t> grabScreenRgb(int x, int y, int width, int height);

} // namespace zq::testing
