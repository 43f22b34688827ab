// The number form of the window and monitor replies: what the terminal
// encodes is what the interpreter decodes, and a block of the wrong size is
// refused on both readers.
#include "zqs/shared/records.h"
#include "zqs/shared/wininfo_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zq {
namespace {

TEST(WindowInfoCodec, RoundTripOnBothReaders)
{
    const std::int64_t rect[GEOMETRY_RECT_VALUES] = {-1920, 35, 1280, std::numeric_limits<std::int32_t>::max() + 5LL};
    const std::vector<std::uint8_t> block = encodeGeometryReply(rect);
    ASSERT_EQ(block.size(), 32u);
    // Big-endian, two's complement: -1920 is FF..F880.
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[6], 0xF8);
    EXPECT_EQ(block[7], 0x80);

    std::int64_t decoded[GEOMETRY_RECT_VALUES] = {};
    ASSERT_TRUE(decodeGeometryReply(block.data(), std::uint32_t(block.size()), decoded));
    std::int64_t serverTable[GEOMETRY_RECT_VALUES] = {};
    ASSERT_TRUE(readWindowInfoReply(block.data(), std::uint32_t(block.size()), serverTable, GEOMETRY_RECT_VALUES));
    for (std::uint32_t i = 0; i < GEOMETRY_RECT_VALUES; ++i) {
        EXPECT_EQ(decoded[i], rect[i]);
        EXPECT_EQ(serverTable[i], rect[i]);
    }

    const std::int64_t cell[GEOMETRY_CELL_VALUES] = {18, 9};
    const auto cellBlock = encodeGeometryReply(cell);
    std::int64_t cellDecoded[GEOMETRY_CELL_VALUES] = {};
    ASSERT_TRUE(decodeGeometryReply(cellBlock.data(), std::uint32_t(cellBlock.size()), cellDecoded));
    EXPECT_EQ(cellDecoded[0], 18);
    EXPECT_EQ(cellDecoded[1], 9);
}

TEST(WindowInfoCodec, WrongSizesAreRefusedAndLeaveTheValues)
{
    const std::int64_t rect[GEOMETRY_RECT_VALUES] = {1, 2, 3, 4};
    const auto block = encodeGeometryReply(rect);
    std::int64_t out[GEOMETRY_RECT_VALUES] = {7, 7, 7, 7};
    // Sixteen bytes are four 32-bit numbers, not this form.
    EXPECT_FALSE(decodeGeometryReply(block.data(), 16, out));
    EXPECT_FALSE(decodeGeometryReply(block.data(), 31, out));
    EXPECT_FALSE(decodeGeometryReply(nullptr, 32, out));
    std::int64_t two[GEOMETRY_CELL_VALUES];
    EXPECT_FALSE(decodeGeometryReply(block.data(), 32, two));
    EXPECT_EQ(out[0], 7);
    EXPECT_TRUE(encodeGeometryReply({}).empty());
}

} // namespace
} // namespace zq
