// The theme's look of a checked box and of a list's headings beside the
// field's own colours, end to end on a virtual display: the real zqserver
// with the real terminal library shows them, and the screen is grabbed and
// read by its pixels. A printed (inactive) check box shows its text in the
// inactive colour, yet its box keeps the theme's light mark on the theme's
// blue; a list's headings are bold. A check box or radio button with field
// colours stands wholly on the field's background (its box too), with the
// theme's box and mark; a protected one looks insensitive (its box faded,
// its mark grey). GUI ON, on the console's channel and in window 0 opened
// by the program.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The theme's blue of a checked box.
const Rgb CHECK_BLUE{53, 132, 228};
// The red ground of /W:R (the system's text colour on red) and of #800000.
const Rgb FIELD_RED{128, 0, 0};

// Parameter: whether the program opens window 0 itself first.
class ThemeLook : public SessionTest<bool> {
protected:
    std::string where() const { return GetParam() ? "opened" : "console"; }
    std::string tag() const override { return "e2e-themelook-" + where(); }

    // The program, after OPEN #0 when the parameter asks for it.
    void start(const std::string& program)
    {
        const std::string open = GetParam() ? "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" : "";
        startProgram("GUI ON\n", open + program);
    }

    // A checked box and a list with headings, then a wait.
    void startBoxAndList()
    {
        start(
                         "10 DIM H$(2)*10, W(2), S$(2)*10, N$(3)*10, C$(3)*10\n"
                         "20 READ MAT H$, MAT W, MAT S$\n"
                         "30 DATA \"Name\",\"Code\",12,12,\"C 10\",\"C 10\"\n"
                         "40 FOR I = 1 TO 3 : LET N$(I) = \"Name\" : LET C$(I) = \"Code\" : NEXT I\n"
                         "50 PRINT FIELDS \"3,5,CHECK 20\": \"^Check on 0\"\n"
                         "60 PRINT FIELDS \"6,5,LIST 4/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
                         "70 PRINT FIELDS \"6,5,LIST 4/30,=\": (MAT N$, MAT C$)\n" +
                         marker(80, "shown") + "90 INPUT FIELDS \"22,5,C 1\": X$\n");
    }

    // Input on a row of buttons, each in a quarter of the screen's width: a
    // plain checked box, a protected one, one and a radio button in white on
    // red. Below, printed before (inactive during the input): a checked box
    // in a window of white on blue, and a protected radio button in a
    // window of its own.
    void startButtonRow()
    {
        start("10 OPEN #1: \"SROW=14,SCOL=5,EROW=18,ECOL=40,N=/W:B\", DISPLAY, OUTIN\n"
              "20 PRINT #1, FIELDS \"2,3,CHECK 12\": \"^In blue\"\n"
              "22 OPEN #2: \"SROW=14,SCOL=45,EROW=18,ECOL=75\", DISPLAY, OUTIN\n"
              "24 PRINT #2, FIELDS \"2,3,RADIO 12,P\": \"^Protected\"\n"
              "30 DIM F$(4)*20, V$(4)*20\n"
              "40 LET F$(1) = \"3,5,CHECK 12\" : V$(1) = \"^Plain\"\n"
              "50 LET F$(2) = \"3,25,CHECK 12,P\" : V$(2) = \"^Protected\"\n"
              "60 LET F$(3) = \"3,45,CHECK 12,/W:R\" : V$(3) = \"^Coloured\"\n"
              "70 LET F$(4) = \"3,65,RADIO 12,/W:R\" : V$(4) = \"^Radio\"\n" +
              marker(80, "shown") + "90 RINPUT FIELDS MAT F$: MAT V$\n");
    }
};

// The box of the pixels near the colour inside the frame's top half.
Geometry boxOf(const Grab& shot, const Rgb& colour, int tolerance)
{
    return shot.box(colour, tolerance, {0, 0, shot.where.width, shot.where.height / 2});
}

// The box of the bluish pixels in the region: a checked box or selected
// button as the theme draws it, saturated or faded (greener than a text's
// edge blending into a blue ground).
Geometry bluishBox(const Grab& shot, const Geometry& region)
{
    int left = region.x + region.width, top = region.y + region.height, right = -1, bottom = -1;
    for (int y = region.y; y < region.y + region.height; ++y)
        for (int x = region.x; x < region.x + region.width; ++x) {
            const Rgb p = shot.at(x, y);
            if (p.b > p.r + 40 && p.b > 150 && p.g > p.r + 25) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return right < 0 ? Geometry{} : Geometry{left, top, right - left + 1, bottom - top + 1};
}

// The mark inside a box (two pixels in from its edge): pixels near white
// (the theme's light mark), and dark or grey ones (a mark in a text colour).
struct Mark {
    int light = 0;
    int dark = 0;
};

Mark markIn(const Grab& shot, const Geometry& box)
{
    Mark mark;
    for (int y = box.y + 2; y < box.y + box.height - 2; ++y)
        for (int x = box.x + 2; x < box.x + box.width - 2; ++x) {
            const Rgb p = shot.at(x, y);
            mark.light += p.r > 225 && p.g > 225 && p.b > 225;
            mark.dark += p.b < p.r + 30 && p.light() < 3 * 200;
        }
    return mark;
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
    startBoxAndList();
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
    const Mark mark = markIn(shot, box);
    EXPECT_GT(mark.light, 10) << "the checked box shows no light mark";
    EXPECT_LT(mark.dark, 3) << "the checked box shows a dark mark";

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

// What each button shows: where it lies (a quarter of the frame's width in
// its top third or its lower half), its look, and the colour that stands
// left of its box, inside the control.
enum class Look { THEME, INSENSITIVE };
enum class Under { IS, IS_NOT, ANY };

struct ButtonCase {
    const char* name;
    int quarter;
    bool lower;
    Look look;
    Under underIs;
    Rgb under;
};

TEST_P(ThemeLook, FieldColoursFillTheWholeButtonAndAProtectedOneLooksInsensitive)
{
    startButtonRow();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Grab shot = grab(m_session->frame());
    ASSERT_TRUE(shot.ok());
    const std::string picture = "e2e_themelook_buttons_" + where() + ".ppm";
    savePicture(shot.where, shot.rgb, picture);
    const int w = shot.where.width, h = shot.where.height;
    const Rgb screen = shot.at(w - 3, h / 2);
    // The blue window's colour, away from its box (at its inside's right).
    const Geometry window = shot.box(Rgb{0, 0, 128}, 30, {0, h / 2, w / 2, h / 2});
    ASSERT_GT(window.width, 20) << "no blue window; see " << picture;
    const Rgb windowColour = shot.at(window.x + window.width - 4, window.y + window.height / 2);

    const ButtonCase cases[] = {
        {"plain check box", 0, false, Look::THEME, Under::IS, screen},
        {"protected check box", 1, false, Look::INSENSITIVE, Under::IS, screen},
        {"check box in /W:R", 2, false, Look::THEME, Under::IS, FIELD_RED},
        {"radio button in /W:R", 3, false, Look::THEME, Under::IS, FIELD_RED},
        // Inactive: the inactive colours, not the window's.
        {"check box printed in white on blue", 0, true, Look::THEME, Under::IS_NOT, windowColour},
        {"protected radio button printed", 2, true, Look::INSENSITIVE, Under::ANY, {}},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry region = c.lower ? Geometry{c.quarter * w / 4, h / 2, w / 4, h / 2}
                                        : Geometry{c.quarter * w / 4, 0, w / 4, h / 3};
        const Geometry box = bluishBox(shot, region);
        ASSERT_GT(box.width, 8) << "no box; see " << picture;
        const Geometry saturated = shot.box(CHECK_BLUE, 30, region);
        const Mark mark = markIn(shot, box);
        if (c.look == Look::THEME) {
            EXPECT_GT(saturated.width, 8) << "the box is not the theme's blue";
            EXPECT_GT(mark.light, 5) << "no light mark";
            EXPECT_LT(mark.dark, 3) << "a dark mark";
        } else {
            EXPECT_EQ(saturated.width, 0) << "the box is the theme's saturated blue";
            EXPECT_EQ(mark.light, 0) << "a light mark";
            EXPECT_GT(mark.dark, 5) << "no grey mark";
        }
        const Rgb under = shot.at(box.x - 2, box.y + box.height / 2);
        if (c.underIs == Under::IS) {
            EXPECT_TRUE(under.near(c.under, 20)) << "left of the box " << under << ", wanted " << c.under;
        } else if (c.underIs == Under::IS_NOT) {
            EXPECT_FALSE(under.near(c.under, 20)) << "left of the box " << under << ", the window's colour";
        }
    }
}

// The colour of a button's text: of the pixels right of its box (up to
// eleven cells on), along the box's rows, the one farthest from the colour
// under the text (a letter's stem is drawn in the text's colour itself,
// its edges blend into the background).
Rgb textColour(const Grab& shot, const Geometry& box, const Rgb& under)
{
    Rgb farthest = under;
    int distance = 0;
    const int end = std::min(box.x + shot.where.width * 11 / 80, shot.where.width);
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x + box.width + 3; x < end; ++x) {
            const Rgb p = shot.at(x, y);
            const int d = std::abs(p.r - under.r) + std::abs(p.g - under.g) + std::abs(p.b - under.b);
            if (d > distance) {
                distance = d;
                farthest = p;
            }
        }
    return farthest;
}

// A button's colours on the screen, and what they should be: the field's
// own, or the inactive pair (alike for every inactive button, and neither
// of the field's).
struct ButtonColourCase {
    const char* name;
    int quarter;
    bool lower;  // in the frame's lower half, else in its top third
    bool inactive;
    Rgb background;
    Rgb foreground;
};

// Reads each button of the cases on the grab: under its box and its text.
void expectButtonColours(const Grab& shot, const std::string& picture, const std::vector<ButtonColourCase>& cases)
{
    const int w = shot.where.width, h = shot.where.height;
    bool haveInactive = false;
    Rgb inactiveUnder, inactiveText;
    for (const ButtonColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry region = c.lower ? Geometry{c.quarter * w / 4, h / 2, w / 4, h / 2}
                                        : Geometry{c.quarter * w / 4, 0, w / 4, h / 3};
        const Geometry box = bluishBox(shot, region);
        ASSERT_GT(box.width, 8) << "no box; see " << picture;
        const Rgb under = shot.at(box.x - 2, box.y + box.height / 2);
        const Rgb text = textColour(shot, box, under);
        if (!c.inactive) {
            EXPECT_TRUE(under.near(c.background, 20)) << "under the box " << under << ", wanted " << c.background;
            EXPECT_TRUE(text.near(c.foreground, 40)) << "the text " << text << ", wanted " << c.foreground;
            continue;
        }
        EXPECT_FALSE(under.near(c.background, 20)) << "an inactive button on the field's background " << under;
        EXPECT_FALSE(text.near(c.foreground, 40)) << "an inactive button's text in the field's colour " << text;
        if (!haveInactive) {
            haveInactive = true;
            inactiveUnder = under;
            inactiveText = text;
        }
        EXPECT_TRUE(under.near(inactiveUnder, 20)) << "under the box " << under << ", other inactive ones " << inactiveUnder;
        EXPECT_TRUE(text.near(inactiveText, 40)) << "the text " << text << ", other inactive ones " << inactiveText;
    }
}

// The field's colours reach a check box's and a radio button's text as well
// as the ground under them, on every way a program gives them: printed with
// colours, given colours by a later PRINT FIELDS over the shown box, taking
// a window's colours, protected (the inactive pair at once), and while an
// input takes them (they keep theirs; the window's buttons outside the
// input turn to the inactive pair).
TEST_P(ThemeLook, TheFieldsColoursReachTheButtonsTextOnEveryPath)
{
    const std::string red = "/#FFFFFF:#800000", inBlue = "N=/#FFFFFF:#000080";
    start("10 PRINT FIELDS \"3,5,CHECK 12," + red + "\": \"^Red\"\n"
          "20 PRINT FIELDS \"3,25,RADIO 12," + red + "\": \"^Red\"\n"
          "30 PRINT FIELDS \"3,45,CHECK 12\": \"^Plain\"\n"
          "40 PRINT FIELDS \"3,45,CHECK 12,/#FFFF00:#006000\": \"^Green\"\n"
          "50 PRINT FIELDS \"3,65,CHECK 12,P" + red + "\": \"^Protected\"\n"
          "60 OPEN #1: \"SROW=16,SCOL=3,EROW=21,ECOL=38," + inBlue + "\", DISPLAY, OUTIN\n"
          "70 PRINT #1, FIELDS \"2,3,CHECK 12;2,21,RADIO 12\": \"^Blue\", \"^Blue\"\n"
          "80 OPEN #2: \"SROW=16,SCOL=43,EROW=21,ECOL=78," + inBlue + "\", DISPLAY, OUTIN\n"
          "90 PRINT #2, FIELDS \"2,3,CHECK 12,P;2,21,RADIO 12,P\": \"^Blue\", \"^Blue\"\n" +
          marker(100, "printed") + "110 LET K$ = KSTAT$(1)\n"
          "120 DIM F$(3)*30, V$(3)*20\n"
          "130 LET F$(1) = \"3,5,CHECK 12," + red + "\" : LET F$(2) = \"3,25,RADIO 12," + red + "\"\n"
          "140 LET F$(3) = \"3,45,CHECK 12,/#FFFF00:#006000\" : FOR I = 1 TO 3 : LET V$(I) = \"^Input\" : NEXT I\n" +
          marker(150, "input") + "160 RINPUT FIELDS MAT F$: MAT V$\n");
    if (HasFatalFailure())
        return;
    const Rgb white{255, 255, 255}, yellow{255, 255, 0}, green{0, 96, 0}, blue{0, 0, 128};
    ASSERT_TRUE(m_session->reached("printed")) << m_session->log();
    const Grab printed = grab(m_session->frame());
    ASSERT_TRUE(printed.ok());
    const std::string printedPicture = "e2e_themelook_printed_" + where() + ".ppm";
    savePicture(printed.where, printed.rgb, printedPicture);
    expectButtonColours(printed, printedPicture,
                        std::vector<ButtonColourCase>{
                            {"check box in white on red", 0, false, false, FIELD_RED, white},
                            {"radio button in white on red", 1, false, false, FIELD_RED, white},
                            {"check box given yellow on green over its plain look", 2, false, false, green, yellow},
                            {"protected check box", 3, false, true, FIELD_RED, white},
                            {"check box in a window of white on blue", 0, true, false, blue, white},
                            {"radio button in a window of white on blue", 1, true, false, blue, white},
                            {"protected check box in a window of white on blue", 2, true, true, blue, white},
                            {"protected radio button in a window of white on blue", 3, true, true, blue, white},
                        });

    m_session->pointAtFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("input")) << m_session->log();
    const Grab input = grab(m_session->frame());
    ASSERT_TRUE(input.ok());
    const std::string inputPicture = "e2e_themelook_input_" + where() + ".ppm";
    savePicture(input.where, input.rgb, inputPicture);
    expectButtonColours(input, inputPicture,
                        std::vector<ButtonColourCase>{
                            {"check box in white on red", 0, false, false, FIELD_RED, white},
                            {"radio button in white on red", 1, false, false, FIELD_RED, white},
                            {"check box in yellow on green", 2, false, false, green, yellow},
                            {"protected check box", 3, false, true, FIELD_RED, white},
                            {"check box in a window, outside the input", 0, true, true, blue, white},
                            {"radio button in a window, outside the input", 1, true, true, blue, white},
                            {"protected check box in a window", 2, true, true, blue, white},
                        });
}

INSTANTIATE_TEST_SUITE_P(Windows, ThemeLook, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "OpenedWindowZero" : "ConsoleChannel");
});

} // namespace
} // namespace zq::testing
