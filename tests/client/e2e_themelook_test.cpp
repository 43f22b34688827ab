// The theme's look of a checked box and of a list's headings beside the
// field's own colours, end to end on a virtual display: the real zqserver
// with the real terminal library shows them, and the screen is grabbed and
// read by its pixels. A printed (inactive) check box shows its text in the
// inactive colour, yet its box keeps the theme's light mark on the theme's
// blue; a list's headings are bold. GUI ON, on the console's channel and in
// window 0 opened by the program.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The theme's blue of a checked box.
const Rgb CHECK_BLUE{53, 132, 228};

// Parameter: whether the program opens window 0 itself first.
class ThemeLook : public SessionTest<bool> {
protected:
    std::string where() const { return GetParam() ? "opened" : "console"; }
    std::string tag() const override { return "e2e-themelook-" + where(); }

    // The program: a checked box and a list with headings, then a wait.
    void start()
    {
        const std::string open = GetParam() ? "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" : "";
        startProgram("GUI ON\n",
                     open +
                         "10 DIM H$(2)*10, W(2), S$(2)*10, N$(3)*10, C$(3)*10\n"
                         "20 READ MAT H$, MAT W, MAT S$\n"
                         "30 DATA \"Name\",\"Code\",12,12,\"C 10\",\"C 10\"\n"
                         "40 FOR I = 1 TO 3 : LET N$(I) = \"Name\" : LET C$(I) = \"Code\" : NEXT I\n"
                         "50 PRINT FIELDS \"3,5,CHECK 20\": \"^Check on 0\"\n"
                         "60 PRINT FIELDS \"6,5,LIST 4/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
                         "70 PRINT FIELDS \"6,5,LIST 4/30,=\": (MAT N$, MAT C$)\n" +
                         marker(80, "shown") + "90 INPUT FIELDS \"22,5,C 1\": X$\n");
    }
};

// The box of the pixels near the colour inside the frame's top half.
Geometry boxOf(const Grab& shot, const Rgb& colour, int tolerance)
{
    return shot.box(colour, tolerance, {0, 0, shot.where.width, shot.where.height / 2});
}

// The pixel rows between y0 and y1 whose pixels in the columns differ from
// the background, as bands of ink: {first row, last row}.
std::vector<std::pair<int, int>> inkRows(const Grab& shot, const Rgb& background, int x0, int x1, int y0, int y1)
{
    std::vector<std::pair<int, int>> bands;
    for (int y = y0; y < y1; ++y) {
        bool inked = false;
        for (int x = x0; x < x1 && !inked; ++x)
            inked = !shot.at(x, y).near(background, 60);
        if (!inked)
            continue;
        if (bands.empty() || y > bands.back().second + 1)
            bands.emplace_back(y, y);
        else
            bands.back().second = y;
    }
    return bands;
}

// The mean length of the runs of dark pixels (text, not the light lines of
// a heading's button) along the pixel rows of a band; 0 when none.
double darkRunLength(const Grab& shot, const Rgb& background, int x0, int x1, const std::pair<int, int>& rows)
{
    int runs = 0, pixels = 0;
    for (int y = rows.first; y <= rows.second; ++y) {
        int run = 0;
        for (int x = x0; x <= x1; ++x) {
            const bool dark = x < x1 && shot.at(x, y).light() < background.light() - 300;
            if (dark) {
                ++run;
                ++pixels;
            } else if (run > 0) {
                ++runs;
                run = 0;
            }
        }
    }
    return runs > 0 ? double(pixels) / runs : 0;
}

TEST_P(ThemeLook, CheckedBoxKeepsTheThemesMarkAndListHeadingsAreBold)
{
    start();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Grab shot = grab(m_session->frame());
    ASSERT_TRUE(shot.ok());
    savePicture(shot.where, shot.rgb, "e2e_themelook_" + where() + ".ppm");

    // The checked box: the theme's blue square; the mark inside it is the
    // theme's light one (near white), not the text's colour.
    const Geometry box = boxOf(shot, CHECK_BLUE, 40);
    ASSERT_GT(box.width, 8) << "no checked box; see e2e_themelook_" << where() << ".ppm";
    int light = 0, dark = 0;
    for (int y = box.y + 2; y < box.y + box.height - 2; ++y)
        for (int x = box.x + 2; x < box.x + box.width - 2; ++x) {
            const Rgb p = shot.at(x, y);
            light += p.r > 225 && p.g > 225 && p.b > 225;
            dark += p.b < p.r + 30 && p.light() < 3 * 200;
        }
    EXPECT_GT(light, 10) << "the checked box shows no light mark";
    EXPECT_LT(dark, 3) << "the checked box shows a dark mark";

    // The list below the box: its heading "Name" is the first band of ink
    // in the list's left part. Bold strokes are wider: the runs of dark
    // pixels across the heading's text are longer than a regular face's
    // (about 3 pixels against 2 at this size).
    const Rgb background = shot.at(shot.where.width - 3, shot.where.height / 2);
    const int x0 = std::max(box.x - 4, 0), x1 = std::min(box.x + shot.where.width / 5, shot.where.width);
    const std::vector<std::pair<int, int>> bands =
        inkRows(shot, background, x0, x1, box.y + box.height + 4, shot.where.height * 3 / 4);
    ASSERT_GE(bands.size(), 2u) << "no list heading and rows; see e2e_themelook_" << where() << ".ppm";
    const double stroke = darkRunLength(shot, background, x0, x1, bands.front());
    EXPECT_GT(stroke, 2.3) << "the list's heading is not bold; see e2e_themelook_" << where() << ".ppm";
}

INSTANTIATE_TEST_SUITE_P(Windows, ThemeLook, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "OpenedWindowZero" : "ConsoleChannel");
});

} // namespace
} // namespace zq::testing
