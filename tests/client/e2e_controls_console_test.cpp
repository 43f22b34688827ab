// Controls a GUI-mode program prints on window 0 without opening it (the
// fields go on the console's channel) show at once, as after OPEN #0: each
// kind alone on the screen, the program then waiting for a key, and the
// screen grabbed and read by its pixels; the same after GUI mode was turned
// on by CONFIG GUI ON typed at READY, and controls refused with 877 after
// CONFIG GUI OFF. The real zqserver with the real terminal
// library on a virtual display under a window manager.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <ostream>
#include <string>

namespace zq::testing {
namespace {

using namespace fieldsession;

struct KindCase {
    const char* name;
    std::string program;  // lines 10-69: the control at row 5, column 5
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

const std::string NAMES = "10 DIM H$(2)*10, W(2), S$(2)*10, N$(3)*10, C$(3)*10\n"
                          "20 READ MAT H$, MAT W, MAT S$\n"
                          "30 DATA \"Name\",\"Code\",12,12,\"C 10\",\"C 10\"\n"
                          "40 FOR I = 1 TO 3 : LET N$(I) = \"Name\" & STR$(I) : LET C$(I) = \"C\" & STR$(I) : NEXT I\n";

const KindCase CASES[] = {
    {"List", NAMES + "50 PRINT FIELDS \"5,5,LIST 6/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
                     "60 PRINT FIELDS \"5,5,LIST 6/30,=\": (MAT N$, MAT C$)\n"},
    {"Grid", NAMES + "50 PRINT FIELDS \"5,5,GRID 6/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
                     "60 PRINT FIELDS \"5,5,GRID 6/30,=\": (MAT N$, MAT C$)\n"},
    {"Combo", NAMES + "50 PRINT FIELDS \"5,5,COMBO 10,=\": MAT N$\n"},
    {"CheckBox", "10 PRINT FIELDS \"5,5,CHECK 12\": \"^Checked\"\n"},
    {"RadioButton", "10 PRINT FIELDS \"5,5,RADIO 12\": \"^Selected\"\n"},
    {"Button", "10 PRINT FIELDS \"5,5,C 10,,B5\": \"Press\"\n"},
    {"Picture", "10 PRINT FIELDS \"5,5,P 4/10\": \"solid.png\"\n"},
    {"Component", "10 DIM N$(1)*20, P$(1)*40\n"
                  "20 LET N$(1) = \"Calendar\" : LET P$(1) = \"Date=2026-03-02\"\n"
                  "30 PRINT FIELDS \"5,5,COMP 8/30\": MAT N$, MAT P$\n"},
};

class ConsoleChannelControls : public SessionTest<KindCase> {
protected:
    std::string tag() const override { return std::string("e2e-consolecontrols-") + GetParam().name; }
};

// The pixels other than the background in the cells from row 4 to 14 and
// column 3 to 45 (at least: the frame's caption and margins make the cells
// start lower and further right).
int drawnPixels(const Grab& shot)
{
    const int w = shot.where.width, h = shot.where.height;
    const Rgb background = shot.at(w - 3, h / 2);
    int drawn = 0;
    for (int y = h * 3 / 26; y < h * 15 / 26; ++y)
        for (int x = w * 2 / 80; x < w * 45 / 80; ++x)
            drawn += !shot.at(x, y).near(background, 12);
    return drawn;
}

// GUI mode from the configuration, or from CONFIG GUI ON typed at READY
// before the program runs.
void showsTheControl(ConsoleChannelControls& test, fieldsession::Session& session, const std::string& config,
                     const std::string& typedFirst, const std::string& picturePrefix)
{
    wxInitAllImageHandlers();
    wxImage solid(40, 30);
    solid.SetRGB(wxRect(0, 0, 40, 30), 200, 40, 160);
    ASSERT_TRUE(solid.SaveFile((session.dir() / "solid.png").string(), wxBITMAP_TYPE_PNG));
    const std::string program = test.GetParam().program + marker(70, "shown") + "80 LET K$ = KSTAT$(1)\n90 SYSTEM\n";
    const std::string failed = session.start(ZQ_BIN_DIR, config, program, typedFirst);
    ASSERT_TRUE(failed.empty()) << failed << "\n" << session.log();
    ASSERT_TRUE(session.reached("shown")) << session.log();
    const Grab shot = grab(session.frame());
    ASSERT_TRUE(shot.ok());
    const std::string picture = picturePrefix + test.GetParam().name + ".ppm";
    savePicture(shot.where, shot.rgb, picture);
    EXPECT_GT(drawnPixels(shot), 150) << "nothing shows where the control lies; see " << picture;
    session.pointAtFrame();
    session.keys("Return");
}

TEST_P(ConsoleChannelControls, ShowAtOnce)
{
    showsTheControl(*this, *m_session, "GUI ON\n", "", "e2e_consolecontrols_");
}

TEST_P(ConsoleChannelControls, ShowAfterGuiModeIsTurnedOnAtReady)
{
    showsTheControl(*this, *m_session, "", "CONFIG GUI ON", "e2e_consolecontrols_guion_");
}

class GuiModeTurnedOff : public SessionTest<int> {
protected:
    std::string tag() const override { return "e2e-guimode-off"; }
};

// CONFIG GUI OFF typed at READY in a session the configuration started in
// GUI mode: the terminal refuses a combo with 877, and ENV$ says OFF.
TEST_F(GuiModeTurnedOff, ControlsAreRefused)
{
    const std::string program = NAMES + "45 ON ERROR GOTO 80\n"
                                         "50 PRINT FIELDS \"5,5,COMBO 10,=\": MAT N$\n"
                                         "60 LET A$ = \"shown\"\n"
                                         "70 GOTO 90\n"
                                         "80 LET A$ = \"refused\" & STR$(ERR) & ENV$(\"GUIMODE\")\n" +
                                "90 OPEN #9: \"NAME=\" & A$ & \",REPLACE\", DISPLAY, OUTPUT\n91 CLOSE #9\n"
                                "95 LET K$ = KSTAT$(1)\n99 SYSTEM\n";
    const std::string failed = m_session->start(ZQ_BIN_DIR, "GUI ON\n", program, "CONFIG GUI OFF");
    ASSERT_TRUE(failed.empty()) << failed << "\n" << m_session->log();
    EXPECT_TRUE(m_session->reached("refused877off")) << m_session->log();
    const Grab shot = grab(m_session->frame());
    if (shot.ok())
        savePicture(shot.where, shot.rgb, "e2e_guimode_off.ppm");
    m_session->pointAtFrame();
    m_session->keys("Return");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleChannelControls, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zq::testing
