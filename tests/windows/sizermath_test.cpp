#include "zqs/windows/sizermath.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

CellLayoutInput screen24x80(int width, int height, int ow1 = 4, int oh1 = 4)
{
    CellLayoutInput in;
    in.availableWidth = width;
    in.availableHeight = height;
    in.columns = 80;
    in.rows = 24;
    in.overheadWidth = 4;
    in.overheadHeight = 4;
    in.scrolledOverheadWidth = ow1;
    in.scrolledOverheadHeight = oh1;
    in.minCellWidth = 8;
    in.minCellHeight = 16;
    return in;
}

TEST(SizerMath, FitsWithoutScrolling)
{
    const CellLayout l = decideCellLayout(screen24x80(820, 500));
    EXPECT_EQ(l.cellWidth, 10);
    EXPECT_EQ(l.cellHeight, 20);
    EXPECT_FALSE(l.scrollHorizontally);
    EXPECT_FALSE(l.scrollVertically);
    EXPECT_EQ(l.windowWidth, 804);
    EXPECT_EQ(l.windowHeight, 484);
    EXPECT_EQ(l.virtualWidth, 800);
    EXPECT_EQ(l.virtualHeight, 480);
}

// Each row of the decision table, with scroll-bar overheads of (20, 20) so
// the two cell heights and widths differ.
TEST(SizerMath, DecisionTable)
{
    struct Case {
        int width, height;
        int cellW, cellH;
        bool h, v;
        int winW, winH;
    } cases[] = {
        // narrow and low: minimum cells, both scroll bars, window takes what it gets
        {300, 200, 8, 16, true, true, 300, 200},
        // narrow only: minimum width, height from the scrolled overhead
        {300, 500, 8, (500 - 20) / 24, true, false, 300, 24 * ((500 - 20) / 24) + 20},
        // low, and too narrow once a vertical bar is shown
        {645, 200, 8, 16, true, true, 645, 200},
        // low only: width from the scrolled overhead, minimum height
        {1000, 200, (1000 - 20) / 80, 16, false, true, 80 * ((1000 - 20) / 80) + 20, 200},
        // everything fits
        {1000, 600, (1000 - 4) / 80, (600 - 4) / 24, false, false, 80 * 12 + 4, 24 * 24 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const CellLayout l = decideCellLayout(screen24x80(c.width, c.height, 20, 20));
        EXPECT_EQ(l.cellWidth, c.cellW);
        EXPECT_EQ(l.cellHeight, c.cellH);
        EXPECT_EQ(l.scrollHorizontally, c.h);
        EXPECT_EQ(l.scrollVertically, c.v);
        EXPECT_EQ(l.windowWidth, c.winW);
        EXPECT_EQ(l.windowHeight, c.winH);
    }
}

TEST(SizerMath, SpaceSmallerThanOverheadFallsBackToMinimum)
{
    const CellLayout l = decideCellLayout(screen24x80(2, 2));
    EXPECT_EQ(l.cellWidth, 8);
    EXPECT_EQ(l.cellHeight, 16);
    EXPECT_TRUE(l.scrollHorizontally);
    EXPECT_TRUE(l.scrollVertically);
}

TEST(SizerMath, CellRectanglesAndPad)
{
    struct Case {
        int cw, ch;
        float col, row, w, h;
        bool pad;
        PixelRect want;
    } cases[] = {
        {10, 20, 0, 0, 5, 1, false, {0, 0, 50, 20}},
        {10, 20, 0, 0, 5, 1, true, {0, 0, 53, 20}},     // column 0 keeps x = 0
        {10, 20, 5, 2, 5, 1, true, {47, 40, 56, 20}},   // 3 left, 3 right
        {10, 20, 0.2f, 0, 1, 1, true, {0, 0, 15, 20}},  // x = 2: grows by 2 left
        {9, 16, 2.5f, 1.5f, 1.5f, 0.5f, false, {22, 24, 13, 8}},
    };
    for (const Case& c : cases) {
        const PixelRect r = computeCellRect(c.cw, c.ch, c.col, c.row, c.w, c.h, c.pad);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
    }
}

} // namespace
} // namespace zq
