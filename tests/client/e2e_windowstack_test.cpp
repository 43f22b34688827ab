// A window opened later lies over every control of the windows under it,
// end to end on a virtual display under a window manager: the real
// zqserver (or zqcombined, or zqclient logged in through zqlistener) with
// the real terminal library. The screen where the later window lies is
// grabbed with nothing under it, then with a control of each kind under
// it, and the two must match; closing the later window shows the control
// again as it was.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <ostream>
#include <string>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The later window: its border lies on rows 2 to 22 and columns 33 to 79;
// its controls leave its rows 13 to 19 empty.
const std::string LATER =
    "500 OPEN #5: \"SROW=3,SCOL=34,EROW=21,ECOL=78,BORDER=S,CAPTION=Later\", DISPLAY, OUTIN\n"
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

const std::string NAMES = "1 DIM H$(2)*10, W(2), S$(2)*10, N$(3)*10, C$(3)*10, Q$(1)*20, P$(1)*40\n"
                          "2 READ MAT H$, MAT W, MAT S$\n"
                          "3 DATA \"Name\",\"Code\",9,9,\"C 10\",\"C 10\"\n"
                          "4 FOR I = 1 TO 3 : LET N$(I) = \"Name\" & STR$(I) : LET C$(I) = \"C\" & STR$(I) : NEXT I\n"
                          "5 LET Q$(1) = \"Calendar\" : LET P$(1) = \"Date=2026-03-02\"\n";

struct UnderCase {
    const char* name;
    std::string controls;  // lines 50-69: controls of window 0 under the later window
};

void PrintTo(const UnderCase& c, std::ostream* out) { *out << c.name; }

const UnderCase CASES[] = {
    {"PictureAndComponent", "50 PRINT FIELDS \"2,40,P 5/20\": \"under.png\"\n"
                            "60 PRINT FIELDS \"8,40,COMP 9/30\": MAT Q$, MAT P$\n"},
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

    // The screen of cells rows r0..r1, columns c0..c1 (1-based, both
    // included), as the 80 x 26 cells of the frame.
    Geometry cells(int r0, int c0, int r1, int c1) const
    {
        const Geometry& f = m_session->frame();
        const double w = f.width / 80.0, h = f.height / 26.0;
        return {f.x + int((c0 - 1) * w), f.y + int((r0 - 1) * h), int((c1 - c0 + 1) * w), int((r1 - r0 + 1) * h)};
    }

    // Waits for the marker, grabs the later window's place and saves it.
    Grab grabAt(const std::string& step)
    {
        EXPECT_TRUE(m_session->reached(step)) << m_session->log();
        const Grab shot = grab(cells(2, 33, 22, 79));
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

// The pixels that differ by more than the tolerance.
int differing(const Grab& a, const Grab& b, int tolerance = 24)
{
    if (!a.ok() || !b.ok() || a.rgb.size() != b.rgb.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.where.height; ++y)
        for (int x = 0; x < a.where.width; ++x)
            n += !a.at(x, y).near(b.at(x, y), tolerance);
    return n;
}

TEST_P(WindowStack, ALaterWindowLiesOverEveryControlUnderIt)
{
    wxInitAllImageHandlers();
    ASSERT_TRUE(solidPicture(m_session->dir() / "under.png", 200, 40, 160));
    ASSERT_TRUE(solidPicture(m_session->dir() / "later.png", 40, 160, 80));
    startProgram("GUI ON\n", NAMES + "10 GOSUB 500\n" + marker(20, "alone") + "30 LET K$ = KSTAT$(1)\n40 CLOSE #5\n" +
                                 GetParam().controls + marker(70, "zero") + "80 LET K$ = KSTAT$(1)\n90 GOSUB 500\n" +
                                 marker(100, "over") + "110 LET K$ = KSTAT$(1)\n120 CLOSE #5\n" +
                                 marker(130, "closed") + "140 LET K$ = KSTAT$(1)\n150 SYSTEM\n" + LATER);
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
    EXPECT_GT(differing(alone, zero), 500) << "nothing of window 0's controls shows";
    EXPECT_LT(differing(alone, over), 40) << "window 0's controls show over the later window";
    EXPECT_LT(differing(zero, closed), 40) << "window 0's controls do not show again";
}

INSTANTIATE_TEST_SUITE_P(Under, WindowStack, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zq::testing
