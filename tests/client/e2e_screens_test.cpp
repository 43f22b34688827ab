// Data-entry screens as a clerk sees them, end to end on a virtual display:
// the real zqserver with the real terminal library, keys typed with
// xdotool, and what the screen shows read from its pixels (pictures under
// the build's test-artifacts/client):
// - in text mode the underline, reverse, highlight and blink attributes are
//   drawn, for output and for the field being edited, and so are the
//   colours a SCREEN letter gives (a colour part is skipped, as GUI mode is
//   off);
// - in GUI mode a text box shows a value that fills its field whole (the
//   first character's pixels are found inside the box);
// - an empty C, N, PIC or DATE field is left with Esc and with Enter in
//   both modes, and a typed date that does not read opens the date picker,
//   which Esc closes keeping the field's value;
// - a program with the decimal comma shows its N and PIC fields with ","
//   and "." exchanged, and reads a number typed with the decimal comma,
//   also with the keypad's decimal key;
// - the status line's message and position fields do not go stale.
#include "e2e_support.h"
#include "terminal_fixture.h"

#include <wx/colour.h>
#include <wx/image.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The box, within the pictures, of the pixels where they differ; width 0
// when none do (or the sizes differ).
wxRect differingBox(const wxImage& a, const wxImage& b, int* count = nullptr)
{
    if (count)
        *count = 0;
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return {};
    const unsigned char* p = a.GetData();
    const unsigned char* q = b.GetData();
    int left = a.GetWidth(), top = a.GetHeight(), right = -1, bottom = -1;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) {
            const std::size_t i = 3 * (std::size_t(y) * std::size_t(a.GetWidth()) + std::size_t(x));
            if (p[i] == q[i] && p[i + 1] == q[i + 1] && p[i + 2] == q[i + 2])
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            if (count)
                ++*count;
        }
    if (right < 0)
        return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// How many pixels of the rectangle of the picture have exactly the colour.
int pixelsOfColour(const wxImage& image, const wxRect& r, unsigned char red, unsigned char green, unsigned char blue)
{
    int n = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.GetBottom() + 1, image.GetHeight()); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.GetRight() + 1, image.GetWidth()); ++x)
            n += image.GetRed(x, y) == red && image.GetGreen(x, y) == green && image.GetBlue(x, y) == blue;
    return n;
}

// A step of a program: it writes the marker file, then waits at a one-cell
// field in the screen's last row until the test presses Enter there.
std::string step(int line, const std::string& name)
{
    return marker(line, name) + std::to_string(line + 2) + " INPUT FIELDS \"24,79,C 1\": Z$\n";
}

// The line of full blocks a text-mode program prints in row 2, columns 2
// to 79, from which the cells are measured.
const std::string MEASURE_LINE = "2 PRINT FIELDS \"2,2,C 78\": RPT$(CHR$(219), 78)\n";

// Sessions whose screen is looked at cell by cell.
class ScreensEndToEnd : public EndToEndTest {
protected:
    ScreensEndToEnd() : EndToEndTest("e2e-screens-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {}

    void startProgram(const std::string& config, const std::string& program)
    {
        const std::string failed = start(ZQ_BIN_DIR, config, program);
        ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
        cellWidth = m_frame.width / 80.0;
        cellHeight = m_frame.height / 26.0;
        left = m_frame.x;
        top = m_frame.y;
    }

    // Takes the cells' size and place from the line of MEASURE_LINE: the
    // pixel rows where dark ink runs across most of the frame.
    void measureCells()
    {
        const wxImage shot = grabScreen({m_frame.x, m_frame.y, m_frame.width, m_frame.height / 2});
        int first = -1, last = -1, x0 = 0, x1 = 0;
        for (int y = 0; y < shot.GetHeight(); ++y) {
            int runStart = 0, bestStart = 0, best = 0;
            for (int x = 0; x < shot.GetWidth(); ++x) {
                const bool dark = shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 200;
                if (!dark)
                    runStart = x + 1;
                else if (x - runStart + 1 > best) {
                    best = x - runStart + 1;
                    bestStart = runStart;
                }
            }
            if (best > shot.GetWidth() * 0.6) {
                if (first < 0) {
                    first = y;
                    x0 = bestStart;
                    x1 = bestStart + best;
                }
                last = y;
            }
        }
        ASSERT_GE(first, 0) << "the measuring line is not on the screen";
        cellWidth = (x1 - x0) / 78.0;
        cellHeight = last - first + 1;
        left = m_frame.x + x0 - cellWidth;
        top = m_frame.y + first - cellHeight;
    }

    // The cells rows first..last and columns first..last (1-based, as
    // programs count them).
    Geometry cells(int firstRow, int firstColumn, int lastRow, int lastColumn) const
    {
        return {int(left + (firstColumn - 1) * cellWidth), int(top + (firstRow - 1) * cellHeight),
                int((lastColumn - firstColumn + 1) * cellWidth), int((lastRow - firstRow + 1) * cellHeight)};
    }

    // The next step: Enter at the waiting cell, then the step's marker.
    bool nextStep(const std::string& marker)
    {
        pointAtFrame();
        keys("Return");
        return reached(marker, 800ms);
    }

    double cellWidth = 8, cellHeight = 18, left = 0, top = 0;
};

// Text mode: a date field keeps its separators while it is typed into and
// when INPUT FIELDS shows it again, as PRINT FIELDS shows the same date
// (rows 3 and 5 each read 12/25/202, the caret's cell aside); the value
// typed comes back.
TEST_F(ScreensEndToEnd, TextModeDateFieldsKeepTheirSeparators)
{
    startProgram("", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                     "10 LET D = DAYS(20261225, \"CCYYMMDD\")\n"
                     "20 PRINT FIELDS \"3,2,DATE(mm/dd/ccyy)\": D\n"
                     "30 LET D = 0\n" +
                         marker(40, "typing") +
                         "50 INPUT FIELDS \"5,2,DATE(mm/dd/ccyy)\": D\n" +
                         marker(60, "again") +
                         "80 INPUT FIELDS \"5,2,DATE(mm/dd/ccyy)\": D\n"
                         "90 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
                         "100 PRINT #8: DATE$(D, \"CCYYMMDD\")\n"
                         "110 CLOSE #8\n"
                         "120 SYSTEM\n");
    if (HasFatalFailure())
        return;
    // The frame cut below the first line of text (row 3): the date above
    // the cut and below it.
    auto twice = [&](const std::string& name) {
        const wxImage shot = grabScreen(m_frame);
        auto inked = [&](int y) {
            for (int x = 0; x < std::min(shot.GetWidth(), 300); ++x)
                if (shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 300)
                    return true;
            return false;
        };
        int y = int(cellHeight * 1.5);  // past the menu bar
        while (y < shot.GetHeight() && !inked(y))
            ++y;
        while (y < shot.GetHeight() && inked(y))
            ++y;
        int next = y;  // the blank row 4 lies between
        while (next < shot.GetHeight() && !inked(next))
            ++next;
        const int cut = std::min((y + next) / 2, shot.GetHeight() - 1);
        const wxImage upper = shot.GetSubImage(wxRect(0, 0, shot.GetWidth(), cut));
        const wxImage lower = shot.GetSubImage(wxRect(0, cut, shot.GetWidth(), shot.GetHeight() - cut));
        shot.SaveFile(artifact("e2e_screens_date_" + name + ".png"), wxBITMAP_TYPE_PNG);
        return consoleShows(upper, "12/25/202") && consoleShows(lower, "12/25/202");
    };
    ASSERT_TRUE(reached("typing", 1500ms)) << log();
    pointAtFrame();
    run("xdotool type --delay 120 12252026");
    e2e::settled();
    EXPECT_TRUE(twice("typed")) << "while typed into";
    ASSERT_TRUE(nextStep("again")) << log();
    // The field's text is selected on entry: a step left shows it plain.
    pointAtFrame();
    keys("Left");
    e2e::settled();
    EXPECT_TRUE(twice("again")) << "shown again";
    pointAtFrame();
    keys("Return");
    ASSERT_TRUE(reached("result.txt", 200ms)) << log();
    EXPECT_EQ(firstLine(read("result.txt")), "20261225");
}

// Text mode: an empty date field waiting for input is marked over all its
// ten cells, and the caret stands in its first cell, where the first digit
// goes (a blank marked cell further on looks different).
TEST_F(ScreensEndToEnd, TextModeEmptyDateFieldShowsItsWholeWidth)
{
    startProgram("", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + MEASURE_LINE + "10 LET D = 0\n" +
                         marker(20, "empty") + "30 INPUT FIELDS \"5,10,DATE(mm/dd/ccyy)\": D\n"
                                               "40 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("empty", 1500ms)) << log();
    measureCells();
    if (HasFatalFailure())
        return;
    const Geometry row = cells(5, 10, 5, 23);
    const wxImage shot = grabScreen(row);
    shot.SaveFile(artifact("e2e_screens_empty_date.png"), wxBITMAP_TYPE_PNG);
    const int w = int(cellWidth), h = int(cellHeight);
    auto cell = [&](int column) { return shot.GetSubImage(wxRect(int((column - 10) * cellWidth), 0, w, h)); };
    // The screen's own background: the last cell, beyond the field.
    const wxImage outside = cell(23);
    const wxColour background(outside.GetRed(w / 2, h / 2), outside.GetGreen(w / 2, h / 2), outside.GetBlue(w / 2, h / 2));
    auto marked = [&](int column) {
        const wxImage c = cell(column);
        int n = 0;
        for (int y = 0; y < c.GetHeight(); ++y)
            for (int x = 0; x < c.GetWidth(); ++x)
                n += c.GetRed(x, y) != background.Red() || c.GetGreen(x, y) != background.Green() ||
                     c.GetBlue(x, y) != background.Blue();
        return n > c.GetWidth() * c.GetHeight() / 2;
    };
    for (int column = 10; column <= 19; ++column)
        EXPECT_TRUE(marked(column)) << "cell " << column << " of the field is not marked";
    EXPECT_FALSE(marked(20)) << "the mark runs past the field";
    EXPECT_GT(differingPixels(cell(10), cell(11)), 0) << "no caret in the first cell";
    EXPECT_EQ(differingPixels(cell(11), cell(14)), 0) << "the caret stands elsewhere";
    pointAtFrame();
    keys("Escape");
}

// GUI mode: an empty date field's box shows its separators at its left,
// where the typed digits will stand beside them, not against its right
// edge.
TEST_F(ScreensEndToEnd, GuiEmptyDateFieldShowsItsSeparatorsFromTheLeft)
{
    startProgram("GUI ON\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                             "10 LET D = 0\n" +
                                 marker(20, "empty") + "30 INPUT FIELDS \"5,10,DATE(mm/dd/ccyy)\": D\n"
                                                       "40 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("empty", 1500ms)) << log();
    // A band of the frame around the field; the box is found by its focus
    // border (blue), the separators by their ink inside it.
    const Geometry band = {int(left + 4 * cellWidth), int(top + 2 * cellHeight), int(30 * cellWidth),
                           int(6 * cellHeight)};
    const wxImage shot = grabScreen(band);
    shot.SaveFile(artifact("e2e_screens_empty_date_gui.png"), wxBITMAP_TYPE_PNG);
    int boxLeft = shot.GetWidth(), boxRight = -1, boxTop = shot.GetHeight(), boxBottom = -1;
    for (int y = 0; y < shot.GetHeight(); ++y)
        for (int x = 0; x < shot.GetWidth(); ++x)
            if (shot.GetBlue(x, y) > shot.GetRed(x, y) + 80) {
                boxLeft = std::min(boxLeft, x);
                boxRight = std::max(boxRight, x);
                boxTop = std::min(boxTop, y);
                boxBottom = std::max(boxBottom, y);
            }
    ASSERT_GT(boxRight - boxLeft, 4 * cellWidth) << "no focused box; see " << artifact("e2e_screens_empty_date_gui.png");
    const int middle = (boxLeft + boxRight) / 2;
    int leftInk = 0, rightInk = 0;
    for (int y = boxTop + 3; y < boxBottom - 2; ++y)
        for (int x = boxLeft + 3; x < boxRight - 2; ++x)
            if (shot.GetRed(x, y) + shot.GetGreen(x, y) + shot.GetBlue(x, y) < 200)
                ++(x < middle ? leftInk : rightInk);
    EXPECT_GT(leftInk, 0) << "no separator in the left half; see " << artifact("e2e_screens_empty_date_gui.png");
    EXPECT_EQ(rightInk, 0) << "ink in the right half; see " << artifact("e2e_screens_empty_date_gui.png");
    pointAtFrame();
    keys("Escape");
}

// Text mode. The same five-letter text in a ten-cell field is shown plain,
// then with U, R, H and the colour part /W:B; each picture is compared
// with the plain one. Then two fields are edited, one underlined (empty:
// only its underline shows it) and one reversed.
TEST_F(ScreensEndToEnd, TextModeDrawsTheAttributesOfOutputAndOfTheFieldBeingEdited)
{
    const std::vector<std::string> looks = {"", "U", "R", "H", "/W:B"};
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + MEASURE_LINE +
                          "5 DIM A$*10, B$*10, Z$*1\n";
    int line = 10;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        program += std::to_string(line) + " PRINT FIELDS \"4,5,C 10" + (looks[i].empty() ? "" : "," + looks[i]) +
                   "\": \"Plain\"\n";
        program += step(line + 1, "look" + std::to_string(i));
        line += 10;
    }
    program += marker(line, "edit1") + std::to_string(line + 2) + " INPUT FIELDS \"10,5,C 10,U\": A$\n";
    line += 10;
    program += marker(line, "edit2") + std::to_string(line + 2) + " LET B$ = \"Edit\"\n" + std::to_string(line + 3) +
               " RINPUT FIELDS \"12,5,C 10,R\": B$\n";
    line += 10;
    program += std::to_string(line) + " OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n" +
               std::to_string(line + 1) + " PRINT #8: A$ & \"/\" & B$\n" + std::to_string(line + 2) + " CLOSE #8\n";
    startProgram("", program);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(reached("look0", 800ms)) << log();
    measureCells();
    if (HasFatalFailure())
        return;
    const Geometry field = cells(4, 5, 4, 14);
    const wxImage plain = grabScreen(field);
    // The rows of the two fields edited later, before they are there.
    const Geometry edited = cells(10, 5, 10, 14);
    const Geometry second = cells(12, 5, 12, 14);
    const wxImage editedBefore = grabScreen(edited);
    const wxImage secondBefore = grabScreen(second);
    plain.SaveFile(artifact("e2e_screens_plain.png"), wxBITMAP_TYPE_PNG);
    std::vector<wxImage> shots;
    for (std::size_t i = 1; i < looks.size(); ++i) {
        ASSERT_TRUE(nextStep("look" + std::to_string(i))) << log();
        shots.push_back(grabScreen(field));
        shots.back().SaveFile(artifact("e2e_screens_look" + std::to_string(i) + ".png"), wxBITMAP_TYPE_PNG);
    }
    const double cw = cellWidth, ch = cellHeight;
    // Underline: a line under all ten cells, blanks included.
    int count = 0;
    wxRect d = differingBox(plain, shots[0], &count);
    EXPECT_GT(d.width, 8.5 * cw) << "U: no line under the field; see e2e_screens_look1.png";
    EXPECT_LT(d.height, 0.3 * ch) << "U: more than a line changed";
    // Reverse: the field's whole area takes other colours.
    d = differingBox(plain, shots[1], &count);
    EXPECT_GT(d.width, 8.5 * cw) << "R: see e2e_screens_look2.png";
    EXPECT_GT(d.height, 0.8 * ch);
    EXPECT_GT(count, int(0.6 * d.width * d.height)) << "R: the field's background did not change";
    // Highlight: the letters are heavier, the blanks stay as they are.
    d = differingBox(plain, shots[2], &count);
    EXPECT_GT(count, 20) << "H: see e2e_screens_look3.png";
    EXPECT_LT(d.width, 6.5 * cw) << "H: more than the letters changed";
    // A colour part is skipped while GUI mode is off (text-mode colours
    // come from the SCREEN letters: see the next test).
    EXPECT_EQ(differingPixels(plain, shots[3]), 0) << "/W:B: see e2e_screens_look4.png";
    ASSERT_TRUE(nextStep("edit1")) << log();
    e2e::settled();

    // The field being edited: underlined and empty, it shows as a line.
    const wxImage editing = grabScreen(edited);
    editing.SaveFile(artifact("e2e_screens_edit_u.png"), wxBITMAP_TYPE_PNG);
    d = differingBox(editedBefore, editing);
    EXPECT_GT(d.width, 8.5 * cw) << "the empty underlined field is invisible; see e2e_screens_edit_u.png";
    EXPECT_LT(d.height, 0.35 * ch);
    type("ab");
    e2e::settled();
    const wxImage typed = grabScreen(edited);
    d = differingBox(editing, typed, &count);
    EXPECT_GT(count, 20) << "typed text does not show";
    keys("Return");

    // Reversed while edited: the whole field in the highlight colours.
    ASSERT_TRUE(reached("edit2", 800ms)) << log();
    const wxImage reversed = grabScreen(second);
    reversed.SaveFile(artifact("e2e_screens_edit_r.png"), wxBITMAP_TYPE_PNG);
    d = differingBox(secondBefore, reversed, &count);
    EXPECT_GT(d.width, 8.5 * cw) << "see e2e_screens_edit_r.png";
    EXPECT_GT(count, int(0.6 * d.width * d.height));
    keys("Return");
    ASSERT_TRUE(reached("result.txt", 200ms)) << log();
    EXPECT_EQ(firstLine(read("result.txt")), "ab        /Edit");
}

// Text mode: a blinking field shows its text in some pictures and not in
// others, while a field beside it stays as it is; that one takes the
// colours its SCREEN letter's attribute word gives (bright white on blue).
TEST_F(ScreensEndToEnd, TextModeBlinkingFieldsComeAndGoColouredFieldsStay)
{
    startProgram("SCREEN R=1F\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + MEASURE_LINE +
                                     "5 DIM Z$*1\n"
                                     "10 PRINT FIELDS \"4,5,C 10,B;6,5,C 10,R\": \"Blink\", \"Blink\"\n" +
                                         step(20, "shown"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("shown", 500ms)) << log();
    measureCells();
    if (HasFatalFailure())
        return;
    std::vector<wxImage> blinking, steady;
    for (int i = 0; i < 8; ++i) {
        blinking.push_back(grabScreen(cells(4, 5, 4, 14)));
        steady.push_back(grabScreen(cells(6, 5, 6, 14)));
        // Looks spread over two blink periods, not a wait.
        std::this_thread::sleep_for(230ms);
    }
    bool changed = false;
    for (std::size_t i = 1; i < blinking.size(); ++i) {
        int count = 0;
        differingBox(blinking[0], blinking[i], &count);
        changed = changed || count > 20;
        EXPECT_EQ(differingPixels(steady[0], steady[i]), 0) << "the plain field changed";
    }
    EXPECT_TRUE(changed) << "the blinking field stayed as it was";
    // One of the pictures shows the text: it differs from an empty field.
    int most = 0;
    for (const wxImage& shot : blinking) {
        wxImage blank(shot.GetWidth(), shot.GetHeight());
        blank.SetRGB(wxRect(0, 0, blank.GetWidth(), blank.GetHeight()), shot.GetRed(0, 0), shot.GetGreen(0, 0),
                     shot.GetBlue(0, 0));
        int count = 0;
        differingBox(blank, shot, &count);
        most = std::max(most, count);
    }
    EXPECT_GT(most, 20) << "the blinking text never showed";
    steady[0].SaveFile(artifact("e2e_screens_coloured.png"), wxBITMAP_TYPE_PNG);
    const wxRect all(0, 0, steady[0].GetWidth(), steady[0].GetHeight());
    const int blue = pixelsOfColour(steady[0], all, 0, 0, 128);
    EXPECT_GT(blue, all.width * all.height / 2) << "no blue background; see e2e_screens_coloured.png";
    EXPECT_GT(pixelsOfColour(steady[0], all, 255, 255, 255), 20) << "no bright white text";
    pointAtFrame();
    keys("Return");
}

// GUI mode: fields of several widths are filled to their end, first with
// values that begin with another character than the rest, then with the
// rest's character throughout; for each field the pixels that differ
// between the two lie at the field's start, a character wide (a box that
// scrolled its text would hide that character in both).
TEST_F(ScreensEndToEnd, GuiBoxesShowTheWholeValueOfAFullField)
{
    struct Field {
        std::string spec;  // row 3, 5, 7 ... column 10
        std::string first, second;
    };
    const std::vector<Field> fields = {
        {"C 1", "\"5\"", "\"0\""},
        {"C 2", "\"50\"", "\"00\""},
        {"C 8", "\"58888888\"", "\"88888888\""},
        {"DATE(mm/dd/ccyy)", "DAYS(20270102,\"CCYYMMDD\")", "DAYS(20271102,\"CCYYMMDD\")"},
        {"C 12", "\"555-123-4567\"", "\"955-123-4567\""},
        {"C 30", "\"5\" & RPT$(\"0\", 29)", "RPT$(\"0\", 30)"},
        {"C 60", "\"W\" & RPT$(\"N\", 59)", "RPT$(\"N\", 60)"},
    };
    std::string specs, firsts, seconds;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string sep = i ? ";" : "";
        specs += sep + std::to_string(3 + 2 * i) + ",10," + fields[i].spec + ",G";
        firsts += (i ? ", " : "") + fields[i].first;
        seconds += (i ? ", " : "") + fields[i].second;
    }
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                          "5 DIM Z$*1\n";
    program += "10 RINPUT FIELDS \"" + specs + "\": " + firsts + "\n" + marker(20, "first") +
               "30 LET K$ = KSTAT$(1)\n"
               "40 RINPUT FIELDS \"" + specs + "\": " + seconds + "\n" + marker(50, "second") +
               "60 LET K$ = KSTAT$(1)\n";
    startProgram("GUI ON\n", program);
    if (HasFatalFailure())
        return;
    const Geometry screen{m_frame.x, m_frame.y, m_frame.width, int(cellHeight * 20)};
    ASSERT_TRUE(reached("first")) << log();
    const wxImage first = grabScreen(screen);
    first.SaveFile(artifact("e2e_screens_boxes_first.png"), wxBITMAP_TYPE_PNG);
    pointAtFrame();
    keys("Return");
    ASSERT_TRUE(reached("second")) << log();
    const wxImage second = grabScreen(screen);
    second.SaveFile(artifact("e2e_screens_boxes_second.png"), wxBITMAP_TYPE_PNG);
    // The differing pixels of each field, taken as the groups of pixel rows
    // that differ, top to bottom: one group per field, with the columns
    // that differ in it. (A wider first letter widens the last box: its
    // right edge differs too.)
    struct Group {
        int top = 0, bottom = 0;
        std::vector<bool> columns;
    };
    std::vector<Group> groups;
    for (int y = 0; y < first.GetHeight(); ++y) {
        std::vector<bool> columns(std::size_t(first.GetWidth()), false);
        bool any = false;
        for (int x = 0; x < first.GetWidth(); ++x)
            if (first.GetRed(x, y) != second.GetRed(x, y) || first.GetGreen(x, y) != second.GetGreen(x, y) ||
                first.GetBlue(x, y) != second.GetBlue(x, y))
                any = columns[std::size_t(x)] = true;
        if (!any)
            continue;
        if (groups.empty() || y - groups.back().bottom > 2)
            groups.push_back({y, y, columns});
        groups.back().bottom = y;
        for (std::size_t x = 0; x < columns.size(); ++x)
            if (columns[x])
                groups.back().columns[x] = true;
    }
    ASSERT_EQ(groups.size(), fields.size()) << "a field's first character is not in its box; see "
                                               "e2e_screens_boxes_*.png";
    const auto start = [](const Group& g) {
        return int(std::find(g.columns.begin(), g.columns.end(), true) - g.columns.begin());
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].spec);
        const int x = start(groups[i]);
        EXPECT_NEAR(x, start(groups[0]), 1.5 * cellWidth) << "the difference is not at the field's start";
        const auto from = groups[i].columns.begin() + x;
        const int inFirst = int(std::count(from, from + std::min<std::ptrdiff_t>(int(2 * cellWidth),
                                                                                 groups[i].columns.end() - from),
                                           true));
        EXPECT_GE(inFirst, 0.6 * cellWidth) << "only part of the first character shows";
    }
    pointAtFrame();
    keys("Return");
}

// An empty C, N, PIC and DATE field is left with Esc and then with Enter:
// each gives its FKEY, the empty value (0 for the numbers) and no error,
// and no date picker opens. Then a date typed that does not read opens the
// picker; Esc closes it and the field keeps the date it had.
class EmptyForm : public EndToEndTest, public ::testing::WithParamInterface<bool> {
protected:
    EmptyForm() : EndToEndTest(std::string("e2e-emptyform-") + (GetParam() ? "gui" : "text")) {}

    int terminalWindowCount() { return int(visibleWindowsOf(server(), TERMINAL_TITLE_PATTERN).size()); }
};

TEST_P(EmptyForm, EscAndEnterLeaveEveryEmptyField)
{
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"C 10", "C$"}, {"N 8.2", "N"}, {"PIC(ZZZZ#.##)", "P"}, {"DATE(mm/dd/ccyy)", "D"}};
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                          "2 ON ERROR GOTO 900\n"
                          "3 DIM C$*10, R$*400\n"
                          "4 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n";
    int line = 10;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [format, variable] : kinds) {
            const std::string shown = variable == "C$" ? "RTRM$(C$)" : "STR$(" + variable + ")";
            program += std::to_string(line) + " LET C$ = \"\" : N = 0 : P = 0 : D = 0\n" + marker(line + 1, "ready") +
                       std::to_string(line + 3) + " INPUT FIELDS \"5,10," + format + "\": " + variable + "\n" +
                       std::to_string(line + 4) + " PRINT #8: \"" + variable + "/\" & STR$(FKEY) & \"/\" & " +
                       shown + "\n";
            line += 10;
        }
    program += std::to_string(line) + " LET D = DAYS(20270102, \"CCYYMMDD\") : K = D\n" + marker(line + 1, "bad") +
               std::to_string(line + 3) + " INPUT FIELDS \"7,10,DATE(mm/dd/ccyy)\": D\n" + std::to_string(line + 4) +
               " PRINT #8: \"KEPT/\" & STR$(FKEY) & \"/\" & STR$(D - K)\n" + std::to_string(line + 5) +
               " CLOSE #8\n" + std::to_string(line + 6) + " STOP\n"
               "900 PRINT #8: \"ERROR \" & STR$(ERR) & \" AT \" & STR$(LINE)\n"
               "910 CLOSE #8\n";
    const std::string failed = start(ZQ_BIN_DIR, GetParam() ? "GUI ON\n" : "", program);
    ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
    // The start-up window may still be on its way out under a window manager;
    // a search made while it goes can miss every window, so the count kept
    // is the one the wait saw.
    int windows = 0;
    waitFor([&] { return (windows = terminalWindowCount()) == 1; }, 10s);
    for (const char* key : {"Escape", "Escape", "Escape", "Escape", "Return", "Return", "Return", "Return"}) {
        ASSERT_TRUE(waitFor([&] { return exists("ready"); }, 20s)) << log() << read("result.txt");
        fs::remove(dir() / "ready");
        e2e::settled();
        pointAtFrame();
        keys(key);
        EXPECT_FALSE(waitFor([&] { return terminalWindowCount() > windows; }, 500ms))
            << "a window (the date picker) opened at " << key;
    }
    ASSERT_TRUE(reached("bad", 700ms)) << log() << read("result.txt");
    pointAtFrame();
    type("13392027");
    keys("Return");
    ASSERT_TRUE(waitFor([&] { return terminalWindowCount() > windows; }, 10s)) << "no date picker opened";
    e2e::settled();
    keys("Escape");
    EXPECT_TRUE(waitFor([&] { return terminalWindowCount() == windows; }, 10s)) << "Esc left the date picker open";
    ASSERT_TRUE(waitFor([&] { return read("result.txt").find("KEPT") != std::string::npos; }, 20s))
        << log() << read("result.txt");
    e2e::settled();
    EXPECT_EQ(read("result.txt"), "C$/99/\r\nN/99/0\r\nP/99/0\r\nD/99/0\r\nC$/0/\r\nN/0/0\r\nP/0/0\r\nD/0/0\r\n"
                                  "KEPT/0/0\r\n");
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, EmptyForm, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gui" : "Text"; });

// A program with the decimal comma, in both modes: an N field and a PIC
// field with thousands show "," as the decimal separator and "." between
// the thousands; a number typed with a decimal comma into an N field, one
// typed there with the keypad's decimal key (which types the decimal comma,
// not a '.' the field would skip as a thousands separator), and one edited
// in the text a PIC field offers to RINPUT, reach the program and
// show again in fields of their formats. Each number field has beside it,
// in the same row, a C field with the text it must show; the two must look
// alike (their ink, cut to its box, the same pixels).
class DecimalCommaFields : public EndToEndTest, public ::testing::WithParamInterface<bool> {
protected:
    DecimalCommaFields() : EndToEndTest(std::string("e2e-decimalcomma-") + (GetParam() ? "gui" : "text")) {}

    // Whether the upper two thirds of the frame come to show that many rows
    // with a text on the right (the expected one), each with a field on the
    // left that shows it alike. The last picture is kept under the name.
    ::testing::AssertionResult showsAlike(int count, const std::string& name)
    {
        Rows rows;
        const bool shown = waitFor(
            [&] {
                const wxImage shot = grabScreen({m_frame.x, m_frame.y, m_frame.width, m_frame.height * 2 / 3});
                shot.SaveFile(artifact(name), wxBITMAP_TYPE_PNG);
                rows = compareRows(shot);
                return rows.withText == count && rows.alike == count;
            },
            10s, 250ms);
        if (shown)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << rows.withText << " rows with a text, " << rows.alike
                                             << " shown alike; see " << name;
    }

private:
    struct Rows {
        int withText = 0;
        int alike = 0;
    };
    // The rows of ink of the picture (split at 40% of its width) with ink on
    // the right: how many, and how many show the same ink on the left.
    static Rows compareRows(const wxImage& shot)
    {
        const int split = int(shot.GetWidth() * 0.4);
        Rows rows;
        int y = 0;
        while (y < shot.GetHeight()) {
            if (!inkedRow(shot, y, 0, shot.GetWidth())) {
                ++y;
                continue;
            }
            const int top = y;
            while (y < shot.GetHeight() && inkedRow(shot, y, 0, shot.GetWidth()))
                ++y;
            const wxImage band = shot.GetSubImage(wxRect(0, top, shot.GetWidth(), y - top));
            const std::vector<std::string> expected = inkOf(band, split, band.GetWidth());
            if (expected.empty())
                continue;
            ++rows.withText;
            rows.alike += inkOf(band, 0, split) == expected;
        }
        return rows;
    }

    static bool dark(const wxImage& image, int x, int y)
    {
        return image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 300;
    }
    static bool inkedRow(const wxImage& image, int y, int from, int to)
    {
        for (int x = from; x < to; ++x)
            if (dark(image, x, y))
                return true;
        return false;
    }
    // The dark pixels of columns from..to of the picture, cut to their box:
    // one text of '#' and '.' a pixel row; empty when there are none.
    static std::vector<std::string> inkOf(const wxImage& image, int from, int to)
    {
        int left = to, right = -1, top = image.GetHeight(), bottom = -1;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = from; x < to; ++x)
                if (dark(image, x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        std::vector<std::string> rows;
        for (int y = top; y <= bottom; ++y) {
            std::string row;
            for (int x = left; x <= right; ++x)
                row += dark(image, x, y) ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_P(DecimalCommaFields, ShowAndReadNumbersWithTheProgramsSeparators)
{
    const std::string program =
        "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
        "2 OPTION INVP\n"
        "10 PRINT FIELDS \"3,2,N 7.2;3,40,C 7;5,2,PIC(#,###,###.##);5,40,C 12\": 1234.5, \"1234,50\", "
        "1234567.25, \"1.234.567,25\"\n"
        "20 LET X = 0\n"
        "22 LET Y = 0\n" +
        marker(30, "typing") +
        "50 INPUT FIELDS \"7,2,N 10.2\": X\n"
        "52 INPUT FIELDS \"15,2,N 10.2\": Y\n"
        "60 PRINT FIELDS \"9,2,N 10.3;9,40,C 7\": X, \"-12,500\"\n"
        "62 LET P = 1234.5\n" +
        marker(64, "editing") +
        "66 RINPUT FIELDS \"11,2,PIC(#,###.##)\": P\n"
        "68 PRINT FIELDS \"13,2,PIC(#,###.##);13,40,C 8\": P, \"1.234,75\"\n"
        "70 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
        "80 PRINT #8: STR$(X * 100) & \"/\" & STR$(P * 100) & \"/\" & STR$(Y * 100)\n"
        "90 CLOSE #8\n" +
        step(100, "echoed") + "200 SYSTEM\n";
    const std::string failed = start(ZQ_BIN_DIR, GetParam() ? "GUI ON\n" : "", program);
    ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
    const std::string mode = GetParam() ? "gui" : "text";
    ASSERT_TRUE(reached("typing", 1500ms)) << log();
    EXPECT_TRUE(showsAlike(2, "e2e_screens_comma_shown_" + mode + ".png")) << "N 7.2 or PIC";
    pointAtFrame();
    run("xdotool type --delay 120 -- -12,5");
    keys("Return");
    keys("minus 1 2 KP_Decimal 5 Return");
    // The PIC field offers 1.234,50: its last two digits become 75.
    ASSERT_TRUE(reached("editing", 1500ms)) << log();
    pointAtFrame();
    keys("End BackSpace BackSpace");
    type("75");
    keys("Return");
    ASSERT_TRUE(reached("echoed", 200ms)) << log();
    EXPECT_EQ(firstLine(read("result.txt")), "-1250/123475/-1250");
    EXPECT_TRUE(showsAlike(4, "e2e_screens_comma_echoed_" + mode + ".png")) << "N 10.3 or PIC";
    pointAtFrame();
    keys("Return");
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, DecimalCommaFields, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gui" : "Text"; });

// The status line: the loaded program's name goes with the next command
// (CLEAR here), and a program that ends cleanly leaves no stale error
// position. Field by field against the library's own bar.
TEST_F(ScreensEndToEnd, StatusLineFieldsFollowTheSession)
{
    configure("");
    write("prog.txt", "10 LET Y = 1\n20 LET Z = Y / W\n30 END\n");
    ASSERT_TRUE(launch(ZQ_BIN_DIR).empty());
    ASSERT_TRUE(openFrame().empty()) << log();
    const ReferenceBar empty = referenceBar(m_frame, {{0, {"READY"}}});
    const ReferenceBar failed = referenceBar(m_frame, {{0, {"ERROR"}}, {2, {"   6"}}, {3, {"00020:01"}}});
    const ReferenceBar clean = referenceBar(m_frame, {{0, {"READY"}}, {3, {"00000:00"}}});
    const auto bar = [&] {
        e2e::settled();
        return grabScreen(m_frame);
    };
    pointAtFrame();
    typeLine("LOAD prog.txt SOURCE");
    const wxImage loaded = bar();
    loaded.SaveFile(artifact("e2e_screens_status_loaded.png"), wxBITMAP_TYPE_PNG);
    EXPECT_FALSE(sameField(loaded, empty, 1)) << "LOAD named no program";
    typeLine("CLEAR");
    const wxImage cleared = bar();
    cleared.SaveFile(artifact("e2e_screens_status_cleared.png"), wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(sameField(cleared, empty, 1)) << "the name outlived CLEAR; see e2e_screens_status_cleared.png";

    typeLine("LOAD prog.txt SOURCE");
    typeLine("RUN");
    const wxImage stopped = bar();
    stopped.SaveFile(artifact("e2e_screens_status_error.png"), wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(sameField(stopped, failed, 3)) << "see e2e_screens_status_error.png";
    EXPECT_TRUE(sameField(stopped, empty, 1)) << "the name outlived the next command";
    typeLine("LET W = 2");
    typeLine("GO");
    const wxImage ended = bar();
    ended.SaveFile(artifact("e2e_screens_status_clean.png"), wxBITMAP_TYPE_PNG);
    EXPECT_TRUE(sameField(ended, clean, 3)) << "the error position stayed; see e2e_screens_status_clean.png";
    EXPECT_TRUE(sameField(ended, clean, 0));
    typeLine("SYSTEM");
}

} // namespace
} // namespace zq::testing
