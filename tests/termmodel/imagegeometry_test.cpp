/*
 * Checks the arithmetic that places pictures in an area: the size a picture ends up with, its
 * centred position, and the tiles that cover an area. Further tests cover the largest size
 * accepted and the size read from the first bytes of PNG, JPEG, GIF and BMP data. An empty
 * PixelSize is the answer when no size can be read.
 */
#include "zqs/termmodel/imagegeometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace zq::term {
namespace {

// With no option set, the picture takes the size of the area, whatever its proportions.
constexpr ImageOptions STRETCH{};
constexpr ImageOptions OWN_SIZE{true, false, false};
// Tiling is combined with the picture's own size, so the tile count below follows the picture and
// not the area.
constexpr ImageOptions TILED{true, true, false};
constexpr ImageOptions ISOTROPIC{false, false, true};

TEST(ImageGeometry, FinalSizeAndCentre)
{
    struct Case {
        ImageOptions options;
        PixelSize picture, area;
        PixelRect placed;
    } cases[] = {
        {STRETCH, {200, 100}, {100, 100}, {0, 0, 100, 100}},
        {OWN_SIZE, {40, 30}, {100, 100}, {30, 35, 40, 30}},
        {OWN_SIZE, {200, 100}, {100, 100}, {-50, 0, 200, 100}},
        {ISOTROPIC, {200, 100}, {100, 100}, {0, 25, 100, 50}},
        {ISOTROPIC, {100, 200}, {100, 100}, {25, 0, 50, 100}},
        {ISOTROPIC, {50, 50}, {300, 100}, {100, 0, 100, 100}},
        // A side that truncates to nothing: not drawable.
        {ISOTROPIC, {1000, 1}, {100, 100}, {0, 50, 100, 0}},
    };
    // Half the space left over goes before the picture: (100 - 40) / 2 = 30. A larger picture gets
    // a negative offset, (100 - 200) / 2 = -50. Keeping proportions takes the smaller scale: 200 x
    // 100 is halved to 100 x 50.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.picture.width << "x" << c.picture.height);
        EXPECT_EQ(centredRect(c.options, c.picture, c.area), c.placed);
    }
    // Scaling 1000 x 1 by a tenth leaves a height of 0.1, which truncates to 0.
    EXPECT_FALSE(finalSize(ISOTROPIC, {1000, 1}, {100, 100}).drawable());
    EXPECT_EQ(tileCount(ISOTROPIC, {1000, 1}, {100, 100}, {10, 10}), (PixelSize{0, 0}));
}

TEST(ImageGeometry, TilesCoverTheAreaCutAtItsEdges)
{
    const std::vector<PixelRect> tiles = tileRects({100, 70}, {40, 30});
    // Three columns and three rows, listed row by row; the last column keeps 100 - 80 = 20 pixels
    // and the last row 70 - 60 = 10.
    ASSERT_EQ(tiles.size(), 9u);
    EXPECT_EQ(tiles[0], (PixelRect{0, 0, 40, 30}));
    EXPECT_EQ(tiles[2], (PixelRect{80, 0, 20, 30}));
    EXPECT_EQ(tiles[8], (PixelRect{80, 60, 20, 10}));
    // A tile without width could never cover the area, so the list is empty.
    EXPECT_TRUE(tileRects({100, 70}, {0, 30}).empty());
    // Counted over the final size, at least one each way.
    EXPECT_EQ(tileCount(TILED, {100, 70}, {10, 10}, {40, 30}), (PixelSize{2, 2}));
    // Whole tiles are counted, unlike the cut ones above: 100 / 40 gives 2, and 30 / 40 gives 0,
    // which is raised to 1.
    EXPECT_EQ(tileCount(TILED, {30, 20}, {10, 10}, {40, 30}), (PixelSize{1, 1}));
}

TEST(ImageGeometry, PictureSizeLimits)
{
    // 16384 x 4096 is exactly 64 x 1024 x 1024 pixels, so both limits are inclusive.
    EXPECT_TRUE(pictureSizeAllowed({16384, 4096}));
    EXPECT_FALSE(pictureSizeAllowed({16385, 1}));
    EXPECT_FALSE(pictureSizeAllowed({1, 16385}));
    EXPECT_FALSE(pictureSizeAllowed({16384, 4097}));  // over 64 megapixels
    EXPECT_FALSE(pictureSizeAllowed({0, 10}));
}

TEST(ImageGeometry, StatedSizesFromHeaders)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0,    0,   0x01, 0x2C, 0, 0, 0, 0x64};
    // Width and height are stored with the high byte first: 0x012C is 300.
    EXPECT_EQ(statedPictureSize(png), (PixelSize{300, 100}));
    png[16] = 0x7F;  // a huge width is reported just over the limit
    EXPECT_EQ(statedPictureSize(png), (PixelSize{MAX_PICTURE_SIDE + 1, 100}));
    // Twenty bytes end before the height, so no size is reported.
    png.resize(20);
    EXPECT_EQ(statedPictureSize(png), (PixelSize{}));

    // JPEG: an APP0 segment, then the frame header.
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0, 50, 0, 80};
    // The segment length 4 includes its own two bytes. The frame header states the height before
    // the width.
    EXPECT_EQ(statedPictureSize(jpeg), (PixelSize{80, 50}));
    // A segment length of 1 is less than the length field itself takes, so reading stops.
    const std::vector<std::uint8_t> badJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 0xFF, 0xC0};
    EXPECT_EQ(statedPictureSize(badJpeg), (PixelSize{}));

    const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0};
    EXPECT_EQ(statedPictureSize(gif), (PixelSize{10, 20}));
    // 26 bytes reach just to the end of the height field.
    std::vector<std::uint8_t> bmp(26, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[18] = 7;
    bmp[22] = 0xFE;  // height -2: stored top down
    bmp[23] = bmp[24] = bmp[25] = 0xFF;
    EXPECT_EQ(statedPictureSize(bmp), (PixelSize{7, 2}));
    EXPECT_EQ(statedPictureSize(std::vector<std::uint8_t>{'n', 'o'}), (PixelSize{}));
}

} // namespace
} // namespace zq::term
