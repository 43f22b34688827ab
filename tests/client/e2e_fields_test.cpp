// Input fields end to end on a virtual display: the real zqserver with the
// real terminal library runs data-entry programs, keys are typed with
// xdotool, and the values the program got back are read from the files it
// writes. The screen is grabbed around each step (saved as PPM pictures in
// the build's test-artifacts/client): field output must appear where the
// fields are, typed text in the entry fields, the help window beside its
// field on Ctrl+Y, and a window's field output with its line drawing.
// Each test runs in text mode and in GUI mode.
#include "e2e_fields_fixture.h"
#include "screen_grab.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zq::testing {
namespace {

using namespace fieldsession;

struct Picture {
    Geometry where;
    std::vector<std::uint8_t> rgb;
    bool ok() const { return rgb.size() == std::size_t(where.width) * std::size_t(where.height) * 3; }
};

Picture grab(const Geometry& g) { return {g, grabScreenRgb(g.x, g.y, g.width, g.height)}; }

// The area once it stops changing (two grabs 300 ms apart alike), or as it
// is after 15 s: a busy machine draws late.
Picture settled(const Geometry& g)
{
    Picture last = grab(g);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(300ms);
        Picture next = grab(g);
        if (next.ok() && next.rgb == last.rgb)
            return next;
        last = std::move(next);
    }
    return last;
}

// The bounding box of the changed pixels, in cells of the frame's text area
// (rows and columns counted from the frame's top left); width 0 when none.
struct CellBox {
    double row = 0, column = 0, rows = 0, columns = 0;
};

CellBox changedCells(const Picture& before, const Picture& after, double cellWidth, double cellHeight)
{
    const Geometry box = changedBox(after.where, before.rgb, after.rgb);
    if (box.width == 0)
        return {};
    return {(box.y - after.where.y) / cellHeight, (box.x - after.where.x) / cellWidth, box.height / cellHeight,
            box.width / cellWidth};
}

// The area once at least `columns` cells of it differ from `from` and it
// stopped changing, or as it is after 30 s: keys reach the program late
// on a busy machine, and an area that has not changed yet is settled too.
Picture changedFrom(const Picture& from, double columns, double cellWidth, double cellHeight)
{
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        const Picture now = grab(from.where);
        if (now.ok() && changedCells(from, now, cellWidth, cellHeight).columns >= columns)
            break;
        std::this_thread::sleep_for(200ms);
    }
    return settled(from.where);
}

// How many pixels differ.
int changedPixels(const Picture& before, const Picture& after)
{
    if (!before.ok() || !after.ok() || before.rgb.size() != after.rgb.size())
        return 0;
    int n = 0;
    for (std::size_t i = 0; i + 2 < after.rgb.size(); i += 3)
        n += !std::equal(before.rgb.begin() + std::ptrdiff_t(i), before.rgb.begin() + std::ptrdiff_t(i + 3),
                         after.rgb.begin() + std::ptrdiff_t(i));
    return n;
}

// The longest run of changed pixels on one pixel row, in cells, over the
// pixel rows from top for height rows.
double longestRunInside(const Picture& before, const Picture& after, double cellWidth, int top, int height)
{
    if (!before.ok() || !after.ok() || before.rgb.size() != after.rgb.size())
        return 0;
    const int w = after.where.width;
    const int from = std::max(0, top), to = std::min(after.where.height, top + height);
    int best = 0;
    for (int y = from; y < to; ++y) {
        int run = 0;
        for (int x = 0; x < w; ++x) {
            const std::size_t i = 3 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
            const bool changed = !std::equal(before.rgb.begin() + std::ptrdiff_t(i),
                                             before.rgb.begin() + std::ptrdiff_t(i + 3),
                                             after.rgb.begin() + std::ptrdiff_t(i));
            run = changed ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best / cellWidth;
}

class FieldsEndToEnd : public TextAndGuiTest {
protected:
    FieldsEndToEnd() : TextAndGuiTest("e2e-fields-") {}

    // Starts the program; the frame's upper 24 text rows are where the
    // screen is compared, the cells taken as 1/80 of its width and 1/26 of
    // its height (24 rows, the status line and the console's line).
    void start(const std::string& program)
    {
        startProgram(modeConfig() + "SCREEN N=3007\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + program);
        if (HasFatalFailure())
            return;
        const Geometry& f = m_session->frame();
        m_cellWidth = f.width / 80.0;
        m_cellHeight = f.height / 26.0;
        m_screen = {f.x, f.y, f.width, int(m_cellHeight * 22)};
    }

    Geometry m_screen;
    double m_cellWidth = 10, m_cellHeight = 20;
};

// Character, N 8.2, date and PIC fields. A letter typed into the number
// field fails the request with error 2 when the field is left; the program
// asks again with RINPUT FIELDS, which shows the name already taken; the
// amount is typed over, Tab, Down and Up move between fields, F5 ends input
// and FKEY reports it; the values come back exactly as typed.
TEST_P(FieldsEndToEnd, DataEntryTakesTypedValuesBack)
{
    const std::string specs = "\"3,12,C 10;4,12,N 8.2;5,12,DATE(DD/MM/CCYY);6,12,PIC(#####)\": N$, A, D, P\n";
    start("5 ON ERROR GOTO 300\n"
          "10 DIM N$*10\n" +
          marker(20, "started") +
          "30 LET X = SLEEP(5)\n"
          "40 PRINT FIELDS \"3,2,C 8;4,2,C 8;5,2,C 8;6,2,C 8\": \"Name\", \"Amount\", \"Date\", \"Code\"\n" +
          marker(50, "ready") + "60 INPUT FIELDS " + specs +
          "70 GOTO 160\n"
          "160 RINPUT FIELDS " + specs +
          "170 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "180 PRINT #8: N$ & \"/\" & STR$(A) & \"/\" & DATE$(D, \"CCYYMMDD\") & \"/\" & STR$(P) & \"/\" & STR$(FKEY) "
          "& \"/\" & STR$(CURFLD)\n"
          "190 CLOSE #8\n"
          "200 SYSTEM\n"
          "300 OPEN #7: \"NAME=error.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "310 PRINT #7: STR$(ERR) & \" \" & STR$(LINE) & \" \" & STR$(CURFLD)\n"
          "320 CLOSE #7\n"
          "330 ON ERROR GOTO 400\n"
          "340 GOTO 160\n"
          "400 SYSTEM\n");
    if (HasFatalFailure())
        return;
    // The screen before the program draws, once at rest: the program gives
    // it five seconds, room for a busy machine.
    ASSERT_TRUE(m_session->reached("started", 2s)) << m_session->log();
    const Picture empty = grab(m_screen);
    ASSERT_TRUE(m_session->reached("ready")) << m_session->log();
    const Picture labels = grab(m_screen);
    savePicture(labels.where, labels.rgb, "e2e_fields_labels_" + mode() + ".ppm");
    const CellBox shown = changedCells(empty, labels, m_cellWidth, m_cellHeight);
    ASSERT_GT(shown.columns, 0) << "PRINT FIELDS showed nothing";
    EXPECT_NEAR(shown.row, 2.5, 1.5) << "labels start on row 3";
    EXPECT_LT(shown.column, 4.5) << "labels start in column 2";
    EXPECT_GT(shown.rows, 2.5) << "four rows of labels";

    m_session->pointAtFrame();
    m_session->type("Smith");
    const Picture typed = settled(m_screen);
    savePicture(typed.where, typed.rgb, "e2e_fields_typed_" + mode() + ".ppm");
    const CellBox entered = changedCells(labels, typed, m_cellWidth, m_cellHeight);
    ASSERT_GT(entered.columns, 0) << "typing showed nothing";
    EXPECT_NEAR(entered.column - shown.column, 10, 1.5) << "typed text is where the entry field starts";
    EXPECT_NEAR(entered.row, 2.5, 1.5);

    m_session->keys("Tab");
    m_session->type("12a34.5");
    m_session->keys("Tab");
    ASSERT_TRUE(m_session->reached("error.txt", 800ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("error.txt")), "2 60 2") << "error 2 at the amount field";

    m_session->pointAtFrame();
    m_session->keys("Tab shift+End");
    m_session->type("1234.5");
    m_session->keys("Tab");
    m_session->type("14122026");
    m_session->keys("Down");
    m_session->type("4711");
    m_session->keys("Up F5");
    ASSERT_TRUE(m_session->reached("result.txt", 200ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "Smith     /1234.5/20261214/4711/5/3")
        << "C fields come back blank-padded; RINPUT FIELDS kept the name; F5 ended input on the date field";
}

// INPUT SELECT returns the line chosen with the arrows.
TEST_P(FieldsEndToEnd, InputSelectReturnsTheChosenLine)
{
    start("10 DIM L$(3)*10, F$(3)*20\n"
          "20 LET L$(1) = \"Apples\" : L$(2) = \"Bananas\" : L$(3) = \"Cherries\"\n"
          "30 LET F$(1) = \"5,10,C 10\" : F$(2) = \"6,10,C 10\" : F$(3) = \"7,10,C 10\"\n" +
          marker(40, "ready") +
          "50 RINPUT SELECT MAT F$: MAT L$\n"
          "60 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "70 PRINT #8: STR$(CURFLD) & \" \" & L$(CURFLD) & \" \" & STR$(FKEY)\n"
          "80 CLOSE #8\n"
          "90 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ready")) << m_session->log();
    m_session->pointAtFrame();
    m_session->keys("Down Down Up Return");
    ASSERT_TRUE(m_session->reached("result.txt", 200ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "2 Bananas 0");
}

// A help text above the user level stays closed until Ctrl+Y opens it to
// the right of its field.
TEST_P(FieldsEndToEnd, CtrlYShowsTheHelpText)
{
    start("10 DIM N$*10\n" + marker(20, "ready") +
          "30 INPUT FIELDS \"5,10,C 10\", HELP \"4R/Customer name/\": N$\n"
          "40 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "50 PRINT #8: N$\n"
          "60 CLOSE #8\n"
          "70 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ready")) << m_session->log();
    m_session->pointAtFrame();
    const Picture waiting = settled(m_screen);
    m_session->type("Ann");
    const Picture before = changedFrom(waiting, 2.5, m_cellWidth, m_cellHeight);
    m_session->keys("ctrl+y");
    const Picture after = changedFrom(before, 1, m_cellWidth, m_cellHeight);
    savePicture(before.where, before.rgb, "e2e_fields_help_before_" + mode() + ".ppm");
    savePicture(after.where, after.rgb, "e2e_fields_help_" + mode() + ".ppm");
    const CellBox help = changedCells(before, after, m_cellWidth, m_cellHeight);
    ASSERT_GT(help.columns, 0) << "Ctrl+Y showed nothing";
    EXPECT_GE(help.column, 19) << "the help is right of the field (columns 10-19)";
    EXPECT_NEAR(help.columns, 13, 4) << "about as wide as its text";
    EXPECT_NEAR(help.row, 4, 2);
    // More ink than a bare border around the box: the text is in it.
    const double perimeter = 2 * (help.columns * m_cellWidth + help.rows * m_cellHeight);
    EXPECT_GT(changedPixels(before, after), perimeter + 150) << "the help shows no text";
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 200ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "Ann");
}

// A window with a border and a caption gets field output with a line of
// box-drawing characters: labels and a line drawing in GUI mode, cells in
// text mode; either way a line about ten cells long appears in the window.
TEST_P(FieldsEndToEnd, FieldOutputInABorderedWindow)
{
    start(marker(10, "started") +
          "20 LET X = SLEEP(5)\n"
          "30 OPEN #1: \"SROW=3,SCOL=5,EROW=10,ECOL=50,BORDER=S,CAPTION=Totals\", DISPLAY, OUTIN\n"
          "40 PRINT #1, FIELDS \"3,3,C 30\": \"Sum \" & RPT$(CHR$(196), 12) & \" 42\"\n" +
          marker(50, "shown") +
          "60 LET K$ = KSTAT$(1)\n"
          "70 SYSTEM\n");
    if (HasFatalFailure())
        return;
    // The screen before the program draws, once at rest: the program gives
    // it five seconds, room for a busy machine.
    ASSERT_TRUE(m_session->reached("started", 2s)) << m_session->log();
    const Picture before = grab(m_screen);
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Picture after = grab(m_screen);
    savePicture(after.where, after.rgb, "e2e_fields_window_" + mode() + ".ppm");
    const CellBox box = changedCells(before, after, m_cellWidth, m_cellHeight);
    ASSERT_GT(box.columns, 0) << "nothing was shown";
    EXPECT_NEAR(box.columns, 46, 6) << "the window's border spans columns 5-50";
    EXPECT_GE(longestRunInside(before, after, m_cellWidth, 0, after.where.height), 38) << "no border line";
    // Inside the border: the field's line drawing, a run of about twelve
    // cells on the field's row (letters never make runs that long).
    const int inset = int(1.5 * m_cellHeight);
    const Geometry inside{m_screen.x, m_screen.y + int(box.row * m_cellHeight) + inset, m_screen.width,
                          std::max(1, int(box.rows * m_cellHeight) - 2 * inset)};
    EXPECT_GE(longestRunInside(before, after, m_cellWidth, inside.y - m_screen.y, inside.height), 10)
        << "no line drawing in the window";
    m_session->pointAtFrame();
    m_session->keys("Return");
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, FieldsEndToEnd, ::testing::Values(false, true), textOrGui);

} // namespace
} // namespace zq::testing
