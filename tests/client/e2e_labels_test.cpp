// Labels of PRINT FIELDS in GUI mode stand where their field's alignment
// puts them: the real zqserver with the real terminal library on a virtual
// display, each label's ink found in a screenshot of the frame and measured
// against its cells.
#include "e2e_support.h"
#include "one_session_test.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

struct Alignment {
    const char* format;   // the field's format with its alignment modifier
    char where;           // 'L' left, 'R' right, 'C' centre
};

const Alignment ALIGNMENTS[] = {
    {"C", 'L'}, {"CR", 'R'}, {"CC", 'C'}, {"V", 'L'}, {"VR", 'R'}, {"VC", 'C'},
};

constexpr int FIRST_COLUMN = 11;   // 1-based
constexpr int FIELD_WIDTH = 40;    // cells, far wider than the text
const std::string LABEL = "Total due";

// The label of ALIGNMENTS[i] sits in row 3 + 2 * i.
int rowOf(std::size_t i) { return 3 + 2 * int(i); }

class LabelAlignment : public OneSessionTest {
protected:
    LabelAlignment() : OneSessionTest("labels") {}
};

TEST_F(LabelAlignment, LabelsStandWhereTheirFieldsAlignThem)
{
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n5 DIM Z$*1,Y$*1\n";
    int line = 10;
    for (std::size_t i = 0; i < std::size(ALIGNMENTS); ++i, line += 10)
        program += std::to_string(line) + " PRINT FIELDS \"" + std::to_string(rowOf(i)) + "," +
                   std::to_string(FIRST_COLUMN) + "," + ALIGNMENTS[i].format + " " + std::to_string(FIELD_WIDTH) +
                   "\": \"" + LABEL + "\"\n";
    // The labels stay while the program waits at two one-cell fields in
    // row 23, columns 2 and 79: their boxes give the cells' width and place.
    program += marker(100, "shown") + "102 INPUT FIELDS \"23,2,C 1;23,79,C 1\": Z$, Y$\n";
    const std::string failed = session.start(ZQ_BIN_DIR, "GUI ON\n", program);
    ASSERT_TRUE(failed.empty()) << failed << "\n" << session.log();
    ASSERT_TRUE(session.reached("shown")) << session.log();

    const Geometry frame = session.frame();
    const Grab shot = grab(frame);
    ASSERT_TRUE(shot.ok());
    savePicture(shot.where, shot.rgb, "e2e_labels.ppm");
    const Rgb background = shot.at(frame.width - 3, frame.height / 2);
    // Bands of pixel rows with something drawn, top to bottom, below the
    // menu bar: the six labels, then the row of the two boxes.
    const int menuBar = frame.height / 12;
    std::vector<Geometry> bands;
    for (int y = menuBar; y < frame.height * 9 / 10; ++y) {
        const Geometry row = shot.drawn(background, {0, y, frame.width, 1});
        if (row.width <= 0)
            continue;
        if (bands.empty() || y > bands.back().y + bands.back().height + 1)
            bands.push_back({0, y, frame.width, 1});
        else
            bands.back().height = y - bands.back().y + 1;
    }
    ASSERT_EQ(bands.size(), std::size(ALIGNMENTS) + 1) << "see e2e_labels.ppm";
    const Geometry boxRow = shot.drawn(background, bands.back());
    // The two boxes: the row's drawn pixels split at the widest gap.
    int gapStart = 0, gapWidth = 0, run = 0;
    for (int x = boxRow.x; x < boxRow.x + boxRow.width; ++x) {
        const bool empty = shot.drawn(background, {x, bands.back().y, 1, bands.back().height}).width <= 0;
        run = empty ? run + 1 : 0;
        if (run > gapWidth) {
            gapWidth = run;
            gapStart = x - run + 1;
        }
    }
    const int secondBox = gapStart + gapWidth;
    const double cellWidth = (secondBox - boxRow.x) / 77.0;
    ASSERT_GT(cellWidth, 4) << "see e2e_labels.ppm";
    const double left = boxRow.x + (FIRST_COLUMN - 2) * cellWidth;
    const double right = left + FIELD_WIDTH * cellWidth;
    for (std::size_t i = 0; i < std::size(ALIGNMENTS); ++i) {
        const Alignment& a = ALIGNMENTS[i];
        SCOPED_TRACE(std::string(a.format) + " " + std::to_string(FIELD_WIDTH));
        const Geometry ink = shot.drawn(background, bands[i]);
        // The text is much narrower than its cells: every alignment puts it
        // somewhere else, so one cell of slack tells them apart.
        ASSERT_LT(ink.width, FIELD_WIDTH * cellWidth / 2);
        const double inkLeft = ink.x, inkRight = ink.x + ink.width, middle = ink.x + ink.width / 2.0;
        switch (a.where) {
        case 'L':
            EXPECT_NEAR(inkLeft, left, cellWidth) << "cells from " << left << " to " << right;
            break;
        case 'R':
            EXPECT_NEAR(inkRight, right, cellWidth) << "cells from " << left << " to " << right;
            break;
        default:
            EXPECT_NEAR(middle, (left + right) / 2, cellWidth) << "cells from " << left << " to " << right;
        }
    }
    session.pointAtFrame();
    session.keys("Return");
}

} // namespace
} // namespace zq::testing
