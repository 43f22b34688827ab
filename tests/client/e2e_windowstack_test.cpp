// A window opened later lies over every control of the windows under it,
// end to end on a virtual display under a window manager: the real
// zqserver (or zqcombined, or zqclient logged in through zqlistener) with
// the real terminal library. The screen where the later window lies is
// grabbed with nothing under it, then with controls of each kind under it
// (window 0's on the console's channel or opened by the program, or an
// earlier window's), and the two must match; closing the later window
// shows what lay under it again as it was. The later window is bordered
// with a caption, plain in colours of its own, or a tab page.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The later window's controls, in a subroutine at line 500 (its opening
// comes first): they leave its rows 13 to 19 empty.
const std::string LATER_CONTROLS =
    "510 PRINT #5, FIELDS \"2,2,LIST 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
    "511 PRINT #5, FIELDS \"2,2,LIST 5/20,=\": (MAT N$, MAT C$)\n"
    "520 PRINT #5, FIELDS \"2,24,GRID 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
    "521 PRINT #5, FIELDS \"2,24,GRID 5/20,=\": (MAT N$, MAT C$)\n"
    "530 PRINT #5, FIELDS \"9,2,COMBO 10,=\": MAT N$\n"
    "540 PRINT #5, FIELDS \"9,16,CHECK 10\": \"^Later\"\n"
    "550 PRINT #5, FIELDS \"9,30,RADIO 10\": \"^Later\"\n"
    "560 PRINT #5, FIELDS \"11,2,C 10,,B5\": \"Later\"\n"
    "570 PRINT #5, FIELDS \"11,16,P 2/10\": \"later.png\"\n"
    "590 RETURN\n";

// The later window's rows 3 to 21 and columns 34 to 78.
const std::string BORDERED = "SROW=3,SCOL=34,EROW=21,ECOL=78,BORDER=S,CAPTION=Later";
const std::string PLAIN = "SROW=3,SCOL=34,EROW=21,ECOL=78,N=/W:B";
const std::string TAB_PAGE = "SROW=3,SCOL=34,EROW=21,ECOL=78,TAB=Later";

const std::string NAMES = "1 DIM H$(2)*10, W(2), S$(2)*10, N$(3)*10, C$(3)*10, Q$(1)*20, P$(1)*40\n"
                          "2 READ MAT H$, MAT W, MAT S$\n"
                          "3 DATA \"Name\",\"Code\",9,9,\"C 10\",\"C 10\"\n"
                          "4 FOR I = 1 TO 3 : LET N$(I) = \"Name\" & STR$(I) : LET C$(I) = \"C\" & STR$(I) : NEXT I\n"
                          "5 LET Q$(1) = \"Calendar\" : LET P$(1) = \"Date=2026-03-02\"\n";

// A picture over the later window's caption and a calendar over its list
// and grid.
const std::string PICTURE_AND_COMPONENT = "50 PRINT FIELDS \"2,40,P 5/20\": \"under.png\"\n"
                                          "60 PRINT FIELDS \"8,40,COMP 9/30\": MAT Q$, MAT P$\n";

struct UnderCase {
    const char* name;
    std::string under;  // lines 41-69: what lies under the later window
    std::string later = BORDERED;
};

void PrintTo(const UnderCase& c, std::ostream* out) { *out << c.name; }

const UnderCase CASES[] = {
    {"PictureAndComponent", PICTURE_AND_COMPONENT},
    {"PictureAndComponentUnderAPlainWindow", PICTURE_AND_COMPONENT, PLAIN},
    {"PictureAndComponentUnderATabPage", PICTURE_AND_COMPONENT, TAB_PAGE},
    {"PictureAndComponentOfAnOpenedWindowZero",
     "41 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + PICTURE_AND_COMPONENT},
    // Window 0's, and an earlier window's over them.
    {"PictureComponentAndListOfAnEarlierWindow",
     PICTURE_AND_COMPONENT + "61 OPEN #6: \"SROW=5,SCOL=37,EROW=19,ECOL=75,BORDER=S,CAPTION=Earlier\", DISPLAY, OUTIN\n"
                             "62 PRINT #6, FIELDS \"1,20,P 3/15\": \"under.png\"\n"
                             "63 PRINT #6, FIELDS \"5,2,COMP 9/30\": MAT Q$, MAT P$\n"
                             "64 PRINT #6, FIELDS \"1,2,LIST 4/16,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
                             "65 PRINT #6, FIELDS \"1,2,LIST 4/16,=\": (MAT N$, MAT C$)\n"},
    {"List", "50 PRINT FIELDS \"2,40,LIST 6/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
             "51 PRINT FIELDS \"2,40,LIST 6/30,=\": (MAT N$, MAT C$)\n"
             "52 PRINT FIELDS \"14,40,LIST 5/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
             "53 PRINT FIELDS \"14,40,LIST 5/30,=\": (MAT N$, MAT C$)\n"},
    {"Grid", "50 PRINT FIELDS \"2,40,GRID 6/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
             "51 PRINT FIELDS \"2,40,GRID 6/30,=\": (MAT N$, MAT C$)\n"
             "52 PRINT FIELDS \"14,40,GRID 5/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
             "53 PRINT FIELDS \"14,40,GRID 5/30,=\": (MAT N$, MAT C$)\n"},
    {"Combo", "50 PRINT FIELDS \"2,40,COMBO 12,=\": MAT N$\n"
              "51 PRINT FIELDS \"15,40,COMBO 12,=\": MAT N$\n"},
    {"CheckBox", "50 PRINT FIELDS \"2,40,CHECK 12\": \"^Under\"\n"
                 "51 PRINT FIELDS \"15,40,CHECK 12\": \"^Under\"\n"},
    {"RadioButton", "50 PRINT FIELDS \"2,40,RADIO 12\": \"^Under\"\n"
                    "51 PRINT FIELDS \"15,40,RADIO 12\": \"^Under\"\n"},
    {"Button", "50 PRINT FIELDS \"2,40,C 10,,B5\": \"Under\"\n"
               "51 PRINT FIELDS \"15,40,C 10,,B5\": \"Under\"\n"},
    {"TextAndLabel", "50 PRINT FIELDS \"2,40,C 20\": \"Under label\"\n"
                     "51 PRINT FIELDS \"15,40,C 20;16,40,C 20\": \"Under label\", \"Under too\"\n"},
};

class WindowStack : public SessionTest<UnderCase> {
protected:
    std::string tag() const override { return std::string("e2e-windowstack-") + GetParam().name; }

    // Waits for the marker, grabs the frame's screen right of column 30 and
    // below its top line (the later window's place and around it) and
    // saves it.
    Grab grabAt(const std::string& step)
    {
        EXPECT_TRUE(m_session->reached(step)) << m_session->log();
        const Geometry& f = m_session->frame();
        const int left = f.width * 29 / 80, top = f.height / 26;
        const Grab shot = grab({f.x + left, f.y + top, f.width - left, f.height * 24 / 26 - top});
        savePicture(shot.where, shot.rgb, "e2e_windowstack_" + std::string(GetParam().name) + "_" + step + ".ppm");
        return shot;
    }

    void next()
    {
        m_session->pointAtFrame();
        m_session->keys("Return");
    }
};

bool solidPicture(const fs::path& file, int r, int g, int b)
{
    wxImage solid(40, 30);
    solid.SetRGB(wxRect(0, 0, 40, 30), r, g, b);
    return solid.SaveFile(file.string(), wxBITMAP_TYPE_PNG);
}

// The pixels of the region that differ by more than a little between two
// grabs of one place.
int differing(const Grab& a, const Grab& b, const Geometry& region)
{
    if (!a.ok() || !b.ok() || a.rgb.size() != b.rgb.size())
        return -1;
    int n = 0;
    for (int y = region.y; y < region.y + region.height; ++y)
        for (int x = region.x; x < region.x + region.width; ++x)
            n += !a.at(x, y).near(b.at(x, y), 24);
    return n;
}

// The later window alone on the screen is all that differs from the
// background there (its border, or its own colour) but the frame's line
// across the top.
Geometry laterWindowBox(const Grab& alone)
{
    const Rgb background = alone.at(alone.where.width - 3, alone.where.height / 2);
    int top = -1, bottom = -1, left = alone.where.width, right = -1;
    for (int y = 0; y < alone.where.height; ++y) {
        const Geometry row = alone.drawn(background, {0, y, alone.where.width, 1});
        if (row.width <= 0 || row.width >= alone.where.width - 2)
            continue;
        top = top < 0 ? y : top;
        bottom = y;
        left = std::min(left, row.x);
        right = std::max(right, row.x + row.width - 1);
    }
    return top < 0 ? Geometry{} : Geometry{left, top, right - left + 1, bottom - top + 1};
}

TEST_P(WindowStack, ALaterWindowLiesOverEveryControlUnderIt)
{
    wxInitAllImageHandlers();
    ASSERT_TRUE(solidPicture(m_session->dir() / "under.png", 200, 40, 160));
    ASSERT_TRUE(solidPicture(m_session->dir() / "later.png", 40, 160, 80));
    const UnderCase& c = GetParam();
    startProgram("GUI ON\n", NAMES + "10 GOSUB 500\n" + marker(20, "alone") + "30 LET K$ = KSTAT$(1)\n40 CLOSE #5\n" +
                                 c.under + marker(70, "zero") + "80 LET K$ = KSTAT$(1)\n90 GOSUB 500\n" +
                                 marker(100, "over") + "110 LET K$ = KSTAT$(1)\n120 CLOSE #5\n" +
                                 marker(130, "closed") + "140 LET K$ = KSTAT$(1)\n150 SYSTEM\n" + "500 OPEN #5: \"" +
                                 c.later + "\", DISPLAY, OUTIN\n" + LATER_CONTROLS);
    if (HasFatalFailure())
        return;
    const Grab alone = grabAt("alone");
    next();
    const Grab zero = grabAt("zero");
    next();
    const Grab over = grabAt("over");
    next();
    const Grab closed = grabAt("closed");
    next();
    ASSERT_TRUE(alone.ok() && zero.ok() && over.ok() && closed.ok());
    const Geometry later = laterWindowBox(alone);
    ASSERT_GT(later.width, alone.where.width / 2) << "no later window; see the pictures";
    const Geometry all{0, 0, alone.where.width, alone.where.height};
    EXPECT_GT(differing(alone, zero, later), 500) << "nothing lies where the later window opens";
    EXPECT_LT(differing(alone, over, later), 40) << "what lies under the later window shows over it";
    EXPECT_LT(differing(zero, closed, all), 40) << "what lay under the later window does not show again";
}

INSTANTIATE_TEST_SUITE_P(Under, WindowStack, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zq::testing
