// The button row's arithmetic: row and button heights from points on a
// display, where a button stands, and which buttons a new one displaces.
#include "zqs/termmodel/buttonrow.h"

#include <gtest/gtest.h>

namespace {

using namespace zq::client;

TEST(ButtonRowTest, HeightsFollowTheDisplayAndTheButtonFitsItsRow)
{
    struct Case {
        int ppi, row, button, gap;
    };
    const Case cases[] = {
        {72, 30, 24, 3},   // one pixel a point
        {96, 40, 32, 4},   // the ordinary display
        {120, 50, 40, 5},
        // 30 points = 2 pixels, 24 = 1, 3 = 0: fits as it is.
        {5, 2, 1, 0},
        // 30 points = 12, 24 = 9, 3 = 1: 10 fits in 12.
        {29, 12, 9, 1},
    };
    for (const Case& c : cases) {
        const ButtonRowMetrics m = buttonRowMetrics(c.ppi);
        EXPECT_EQ(m.rowHeight, c.row) << c.ppi;
        EXPECT_EQ(m.buttonHeight, c.button) << c.ppi;
        EXPECT_EQ(m.gap, c.gap) << c.ppi;
        EXPECT_LE(m.buttonHeight + m.gap, m.rowHeight) << c.ppi;
    }
}

TEST(ButtonRowTest, AButtonStandsAtItsColumnsOfTheRowWidth)
{
    const ButtonRowMetrics m{40, 32, 4};
    // 800 pixels for 80 columns: 10 a column; row 1 starts 40 down.
    const ButtonPixels r = buttonRect({1, 10, 15}, 800, 80, m);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 44);
    EXPECT_EQ(r.width, 150);
    EXPECT_EQ(r.height, 32);
    // Integer arithmetic: 796 / 80 columns.
    const ButtonPixels narrow = buttonRect({0, 79, 1}, 796, 80, m);
    EXPECT_EQ(narrow.x, 786);
    EXPECT_EQ(narrow.width, 9);
    // No columns known: nothing to place it by.
    EXPECT_EQ(buttonRect({0, 5, 5}, 800, 0, m).width, 0);
}

TEST(ButtonRowTest, ANewButtonDisplacesTheOverlappingOnesOfItsRow)
{
    // Row 0 columns 10-19, row 0 columns 30-34, row 1 columns 15-24.
    const std::vector<ButtonSpan> placed = {{0, 10, 10}, {0, 30, 5}, {1, 15, 10}};
    struct Case {
        ButtonSpan added;
        std::vector<std::size_t> gone;
    };
    const Case cases[] = {
        {{0, 15, 10}, {0}},      // overlaps the first on its row only
        {{0, 19, 11}, {0}},      // touches the first's last column
        {{0, 20, 10}, {}},       // between the two
        {{0, 0, 80}, {0, 1}},    // the whole row
        {{1, 24, 1}, {2}},
        {{2, 0, 80}, {}},        // a row without buttons
        {{0, 12, 0}, {}},        // no columns at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(displacedButtons(placed, c.added), c.gone)
            << c.added.row << "," << c.added.column << "," << c.added.width;
}

} // namespace
