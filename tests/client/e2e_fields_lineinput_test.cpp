// Line input end to end on a virtual display: the real zqserver with the real
// terminal library, keys typed with xdotool. LINPUT edits like a field of
// INPUT FIELDS: Home and a letter insert before the text, the Insert key
// turns to overwriting, End goes to the end, a marked text is copied and
// pasted; RINPUT of a 190-character value edits three rows ending on the
// window's last row, where the typed text shows; at READY (a line of type 2)
// Home and End move to the line's ends. Runs in text mode and in GUI mode.
#include "e2e_fields_fixture.h"
#include "screen_grab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

class LineInputEndToEnd : public TextAndGuiTest {
protected:
    LineInputEndToEnd() : TextAndGuiTest("e2e-lineinput-") {}
};

// The changed part of the frame's text area, in cells of 1/80 of its width
// and 1/26 of its height (24 rows, the status line and the console's line).
struct CellBox {
    double row = 0, column = 0, rows = 0, columns = 0;
};

CellBox changedCells(const Geometry& area, const std::vector<std::uint8_t>& before,
                     const std::vector<std::uint8_t>& after, double cellWidth, double cellHeight)
{
    const Geometry box = changedBox(area, before, after);
    if (box.width == 0)
        return {};
    return {(box.y - area.y) / cellHeight, (box.x - area.x) / cellWidth, box.height / cellHeight,
            box.width / cellWidth};
}

// The area once it stops changing (two grabs 300 ms apart alike).
std::vector<std::uint8_t> settled(const Geometry& g)
{
    std::vector<std::uint8_t> last = grabScreenRgb(g.x, g.y, g.width, g.height);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(300ms);
        std::vector<std::uint8_t> next = grabScreenRgb(g.x, g.y, g.width, g.height);
        if (next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

TEST_P(LineInputEndToEnd, LinputEditsLikeAField)
{
    startProgram(modeConfig() + "SCREEN N=3007\n",
                 "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                 "10 DIM A$*80, L$*200\n"
                 "20 OPEN #8: \"NAME=typed.txt,REPLACE,RECL=250\", DISPLAY, OUTPUT\n" +
                     marker(30, "ready1") + "40 LINPUT A$\n50 PRINT #8: A$\n" + marker(60, "ready2") +
                     "70 LINPUT A$\n80 PRINT #8: A$\n" + marker(90, "ready3") +
                     "100 LINPUT A$\n110 PRINT #8: A$\n"
                     "120 LET L$ = RPT$(\"a\", 190)\n" +
                     marker(130, "ready4") + "140 RINPUT L$\n150 PRINT #8: L$\n160 CLOSE #8\n" +
                     marker(170, "done"));
    if (HasFatalFailure())
        return;
    const Geometry& f = m_session->frame();
    const double cellWidth = f.width / 80.0, cellHeight = f.height / 26.0;
    const Geometry screen{f.x, f.y, f.width, int(cellHeight * 24)};

    ASSERT_TRUE(m_session->reached("ready1")) << m_session->log();
    m_session->pointAtFrame();
    const std::vector<std::uint8_t> empty = settled(screen);
    m_session->type("abc");
    m_session->keys("Home");
    m_session->type("X");
    const std::vector<std::uint8_t> typed = settled(screen);
    savePicture(screen, typed, "e2e_lineinput_typed_" + mode() + ".ppm");
    const CellBox shown = changedCells(screen, empty, typed, cellWidth, cellHeight);
    ASSERT_GT(shown.columns, 0) << "typing showed nothing";
    EXPECT_NEAR(shown.row, 22.5, 1.5) << "the line is typed on the window's last row";
    EXPECT_NEAR(shown.columns, 4, 1.5) << "four characters";
    m_session->keys("Return");

    ASSERT_TRUE(m_session->reached("ready2")) << m_session->log();
    m_session->type("abc");
    m_session->keys("Home Insert");
    m_session->type("X");
    m_session->keys("End");
    m_session->type("d");
    m_session->keys("Return");

    ASSERT_TRUE(m_session->reached("ready3")) << m_session->log();
    m_session->type("abc");
    m_session->keys("shift+Home ctrl+Insert End shift+Insert Return");

    // The value's 190 characters fill rows 22 and 23 (counted from 1) and
    // 30 cells of row 24; what is typed at its end shows there.
    ASSERT_TRUE(m_session->reached("ready4")) << m_session->log();
    m_session->keys("End");
    const std::vector<std::uint8_t> atEnd = settled(screen);
    m_session->type("XYZ");
    const std::vector<std::uint8_t> appended = settled(screen);
    savePicture(screen, appended, "e2e_lineinput_long_" + mode() + ".ppm");
    const CellBox xyz = changedCells(screen, atEnd, appended, cellWidth, cellHeight);
    ASSERT_GT(xyz.columns, 0) << "typing at the end of the long value showed nothing";
    EXPECT_NEAR(xyz.row, shown.row, 0.5) << "on the window's last row";
    // Cells are taken as 1/80 of the frame, a little wider than the text's.
    EXPECT_NEAR(xyz.column - shown.column, 30, 4) << "behind the value's 30 characters on that row";
    EXPECT_NEAR(xyz.columns, 3, 1.5);
    m_session->keys("Return");

    ASSERT_TRUE(m_session->reached("done")) << m_session->log();
    const std::vector<std::string> lines = e2e::lines(m_session->read("typed.txt"));
    ASSERT_EQ(lines.size(), 4u) << m_session->read("typed.txt");
    EXPECT_EQ(lines[0], "Xabc") << "Home and a letter insert, as in a field";
    EXPECT_EQ(lines[1], "Xbcd") << "Insert turns to overwriting; End goes to the end";
    EXPECT_EQ(lines[2], "abcabc") << "the marked text copied and pasted at the end";
    EXPECT_EQ(lines[3], std::string(190, 'a') + "XYZ");
}

// READY reads its lines as a line of type 2: Home and End end the line and
// the prompt puts the cursor at its start or end, so "YST", Home, "S", End,
// "EM" is the command SYSTEM, which ends the session.
TEST_P(LineInputEndToEnd, HomeAndEndAtThePrompt)
{
    startProgram(modeConfig(), "10 PRINT \"loaded\"\n");
    if (HasFatalFailure())
        return;
    e2e::settled();
    m_session->pointAtFrame();
    m_session->type("YST");
    m_session->keys("Home");
    m_session->type("S");
    m_session->keys("End");
    m_session->type("EM");
    m_session->keys("Return");
    int status = 0;
    EXPECT_TRUE(m_session->ended(30s, status)) << "SYSTEM did not end the session\n" << m_session->log();
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, LineInputEndToEnd, ::testing::Bool(), textOrGui);

} // namespace
} // namespace zq::testing
