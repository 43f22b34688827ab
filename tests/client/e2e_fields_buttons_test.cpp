// Button-row fields and multi-line pastes end to end on a virtual display:
// the real zqserver with the real terminal library, a button row opened
// with window #0, a real click with xdotool, and a clipboard text the
// program puts on the display's clipboard with SETENV and the user pastes
// with Shift+Insert. The values the program got back are read from the
// files it writes. Each test runs in text mode and in GUI mode.
#include "e2e_fields_fixture.h"
#include "screen_grab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

// Pixels at the frame's bottom left to the status bar, which shows the run
// state and a clock that change on their own.
constexpr int STATUS_BAR_ROOM = 28;

class ButtonsAndPasteEndToEnd : public TextAndGuiTest {
protected:
    ButtonsAndPasteEndToEnd() : TextAndGuiTest("e2e-fields-buttons-") {}

    void start(const std::string& open, const std::string& program)
    {
        startProgram(modeConfig() + "SCREEN N=3007\n", "1 OPEN #0: \"" + open + "\", DISPLAY, OUTIN\n" + program);
    }

    // Clicks the middle of the box.
    void click(const Geometry& box) const
    {
        run("xdotool mousemove " + std::to_string(box.x + box.width / 2) + " " +
            std::to_string(box.y + box.height / 2) + " click 1");
    }

};

// DISPLAY BUTTONS puts a button on the row below the screen; a click on it
// during a later INPUT FIELDS ends that input with the button's key. RINPUT
// BUTTONS shows its own button and waits; its click ends the input too. The
// keyboard still reaches the fields after the clicks. An empty caption at
// the same columns takes the button away again.
TEST_P(ButtonsAndPasteEndToEnd, ClickedButtonEndsInputWithItsKey)
{
    start("ROWS=24,COLS=80,BUTTONROWS=1",
          "5 ON ERROR GOTO 900\n"
          "10 DIM N$*10\n" + marker(20, "started") +
          "30 LET X = SLEEP(5)\n"
          "40 DISPLAY BUTTONS \"1,10,C 8,,F5\": \"Save\"\n" +
          marker(50, "shown") +
          "55 LET X = SLEEP(2)\n" +
          marker(56, "input") +
          "60 INPUT FIELDS \"5,10,C 10\": N$\n"
          "70 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "80 PRINT #8: N$ & \"/\" & STR$(FKEY)\n"
          "90 CLOSE #8\n"
          "95 LET Q$ = \"Quit\" : X = SLEEP(1)\n"
          "100 RINPUT BUTTONS \"1,40,C 8,,F7\": Q$\n"
          "110 OPEN #8: \"NAME=second.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "120 LET K = FKEY\n"
          "125 INPUT FIELDS \"5,10,C 10\": N$\n"
          "130 PRINT #8: STR$(K) & \"/\" & N$ : CLOSE #8\n"
          "140 DISPLAY BUTTONS \"1,10,C 8,,F5\": \"\"\n" +
          marker(150, "cleared") + "160 LET K$ = KSTAT$(1)\n"
          "170 SYSTEM\n"
          "900 OPEN #7: \"NAME=error.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "910 PRINT #7: STR$(ERR) & \" \" & STR$(LINE)\n"
          "920 CLOSE #7\n"
          "930 SYSTEM\n");
    if (HasFatalFailure())
        return;
    // The screen before the program draws, once at rest: the program gives
    // it five seconds, room for a busy machine.
    ASSERT_TRUE(m_session->reached("started", 2s)) << m_session->log();
    // The band above the status bar where the button row stands.
    const Geometry& f = m_session->frame();
    const Geometry band{f.x, f.y + f.height * 3 / 4, f.width, f.height / 4 - STATUS_BAR_ROOM};
    const auto empty = grabScreenRgb(band.x, band.y, band.width, band.height);
    ASSERT_TRUE(m_session->reached("shown", 500ms)) << m_session->log();
    const auto shown = grabScreenRgb(band.x, band.y, band.width, band.height);
    savePicture(band, shown, "e2e_fields_buttons_" + mode() + ".ppm");
    const Geometry saveButton = changedBox(band, empty, shown);
    ASSERT_GT(saveButton.width, 0) << "DISPLAY BUTTONS showed nothing";
    EXPECT_NEAR(saveButton.x - f.x, f.width * 9 / 80, f.width / 80.0 + 2) << "the button starts in column 10";
    EXPECT_NEAR(saveButton.width, f.width * 8 / 80, f.width / 40.0 + 2) << "eight columns wide";

    ASSERT_TRUE(m_session->reached("input")) << m_session->log();
    m_session->pointAtFrame();
    m_session->type("Ann");
    e2e::settled();
    click(saveButton);
    m_session->pointAtFrame();
    ASSERT_TRUE(m_session->reached("result.txt", 200ms)) << m_session->log() << m_session->read("error.txt");
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "Ann       /5") << "the click ended input with F5";

    // The second button joins the first on the same row (the program
    // rests a second before it, so the session at rest is not the sign).
    std::vector<std::uint8_t> both;
    Geometry quit{};
    e2e::waitFor(
        [&] {
            both = grabScreenRgb(band.x, band.y, band.width, band.height);
            quit = changedBox(band, shown, both, saveButton.x + saveButton.width + 4);
            return quit.width > 0;
        },
        20s);
    e2e::settled();
    both = grabScreenRgb(band.x, band.y, band.width, band.height);
    quit = changedBox(band, shown, both, saveButton.x + saveButton.width + 4);
    savePicture(band, both, "e2e_fields_buttons_two_" + mode() + ".ppm");
    ASSERT_GT(quit.width, 0) << "RINPUT BUTTONS showed nothing";
    EXPECT_NEAR(quit.x - f.x, f.width * 39 / 80, f.width / 80.0 + 2) << "column 40";
    EXPECT_NEAR(quit.y, saveButton.y, 4) << "same button row";
    click(quit);
    e2e::settled();
    m_session->pointAtFrame();
    m_session->type("Bob");
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("second.txt", 200ms)) << m_session->log() << m_session->read("error.txt");
    EXPECT_EQ(firstLine(m_session->read("second.txt")), "7/Bob") << "F7 from the click; typing goes on";

    // Only the button row's strip is compared: the LINPUT that follows has
    // its line on the window's last row, in the band as well.
    ASSERT_TRUE(m_session->reached("cleared")) << m_session->log();
    const Geometry strip{band.x, saveButton.y, band.width, saveButton.height};
    std::vector<std::uint8_t> bothStrip;
    for (int y = strip.y - band.y; y < strip.y - band.y + strip.height; ++y)
        bothStrip.insert(bothStrip.end(), both.begin() + std::ptrdiff_t(3 * y * band.width),
                         both.begin() + std::ptrdiff_t(3 * (y + 1) * band.width));
    const auto cleared = grabScreenRgb(strip.x, strip.y, strip.width, strip.height);
    const Geometry gone = changedBox(strip, bothStrip, cleared);
    EXPECT_GT(gone.width, 0) << "the empty caption removed nothing";
    EXPECT_LT(gone.x + gone.width, quit.x) << "only the Save button went away";
    m_session->pointAtFrame();
    m_session->keys("Return");
}

// Shift+Insert of three clipboard lines in the first of four fields fills
// the first three fields a line each (each field's old text replaced); the
// protected field between them is passed over and the fourth field keeps its
// text. The numeric field takes its line as a number.
TEST_P(ButtonsAndPasteEndToEnd, MultiLinePasteFillsTheFieldsFromTheCurrentOne)
{
    start("ROWS=24,COLS=80",
          "10 DIM A$*10, B$*10, P$*10, D$*10\n"
          "20 LET A$ = \"old a\" : B$ = \"old b\" : P$ = \"fixed\" : D$ = \"old d\"\n"
          "30 X = SETENV(\"CLIPBOARD\", \"first\" & CHR$(13) & CHR$(10) & \"second\" & CHR$(10) & \"42.5\")\n" +
          marker(40, "ready") +
          "50 RINPUT FIELDS \"5,10,C 10;6,10,C 10;7,10,C 10,P;8,10,N 6.1;9,10,C 10\": A$, B$, P$, N, D$\n"
          "60 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "70 PRINT #8: A$ & \"/\" & B$ & \"/\" & P$ & \"/\" & STR$(N) & \"/\" & D$ & \"/\" & STR$(FKEY)\n"
          "80 CLOSE #8\n"
          "90 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ready")) << m_session->log();
    m_session->pointAtFrame();
    const Geometry& f = m_session->frame();
    const auto before = grabScreenRgb(f.x, f.y, f.width, f.height);
    m_session->keys("shift+Insert");
    e2e::settled();
    const auto after = grabScreenRgb(f.x, f.y, f.width, f.height);
    savePicture(f, after, "e2e_fields_paste_" + mode() + ".ppm");
    // The screen shows the pasted lines on rows 5 to 8; row 9 stays.
    const Geometry pasted = changedBox(f, before, after);
    const double cellHeight = f.height / 26.0;
    EXPECT_NEAR(pasted.height / cellHeight, 4, 0.8) << "the pasted fields span rows 5 to 8";
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 200ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "first     /second    /fixed     /42.5/old d     /0");
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, ButtonsAndPasteEndToEnd, ::testing::Values(false, true), textOrGui);

} // namespace
} // namespace zq::testing
