// The number form of the window and monitor information replies
// (GET_WINDOW_INFO_RET, MONITOR_INFO_RET): pixel values as 64-bit signed
// big-endian integers, four for a rectangle (x, y, width, height), two for a
// cell size (height, width). Both sides encode and decode through here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zq {

inline constexpr std::uint32_t GEOMETRY_VALUE_SIZE = 8;
inline constexpr std::uint32_t GEOMETRY_RECT_VALUES = 4;
inline constexpr std::uint32_t GEOMETRY_CELL_VALUES = 2;

std::vector<std::uint8_t> encodeGeometryReply(std::span<const std::int64_t> values);
// False (values untouched) unless the block holds exactly values.size()
// numbers.
bool decodeGeometryReply(const std::uint8_t* block, std::uint32_t length, std::span<std::int64_t> values);

} // namespace zq
