// Grids and lists end to end on a virtual display: the real zqserver with
// the real terminal library runs programs that show grids and lists from
// grouped arrays, keys and clicks come from xdotool, and what the programs
// collect afterwards is read from the files they write. The screen is
// grabbed (PPM pictures in the build's test-artifacts/client) and checked
// by its pixels: blue grid lines, headings, numbers at the right of their
// column, rows a filter hides.
#include "e2e_fields_fixture.h"
#include "screen_grab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace zq::testing {
namespace {

using namespace fieldsession;

struct Picture {
    Geometry where;
    std::vector<std::uint8_t> rgb;
    bool ok() const { return rgb.size() == std::size_t(where.width) * std::size_t(where.height) * 3; }
    struct Pixel {
        int r = 0, g = 0, b = 0;
        bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
        bool operator!=(const Pixel& o) const { return !(*this == o); }
    };
    // (x, y) counted from the picture's top left.
    Pixel at(int x, int y) const
    {
        const std::size_t i = 3 * (std::size_t(y) * std::size_t(where.width) + std::size_t(x));
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    bool blue(int x, int y) const { return at(x, y) == Pixel{0, 0, 255}; }
};

Picture grab(const Geometry& g) { return {g, grabScreenRgb(g.x, g.y, g.width, g.height)}; }

// The program's lines of a file it wrote.
std::vector<std::string> resultLines(const Session& s, const std::string& name) { return e2e::lines(s.read(name)); }

// Where the grid's blue lines run in a picture of its area: the x of every
// vertical line (seen on the pixel row y) and the y of every horizontal line
// (seen on the pixel column x).
std::vector<int> blueColumns(const Picture& p, int y)
{
    std::vector<int> xs;
    for (int x = 0; x < p.where.width; ++x)
        if (p.blue(x, y) && (xs.empty() || xs.back() != x - 1))
            xs.push_back(x);
    return xs;
}

std::vector<int> blueRows(const Picture& p, int x)
{
    std::vector<int> ys;
    for (int y = 0; y < p.where.height; ++y)
        if (p.blue(x, y) && (ys.empty() || ys.back() != y - 1))
            ys.push_back(y);
    return ys;
}

// The horizontal extent of the pixels inside a box that differ from the
// box's first pixel (its background): {first, last}, or {-1, -1}.
std::pair<int, int> inkColumns(const Picture& p, int x0, int y0, int x1, int y1)
{
    const Picture::Pixel background = p.at(x0, y0);
    int first = -1, last = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (p.at(x, y) != background && !p.blue(x, y)) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

// The pixel rows between x0 and x1 that hold ink (a pixel that differs from
// the row's pixel at x1 - 1, its background), grouped into bands of text:
// {top, bottom} each; bands thinner than a line of text (borders) are left
// out.
std::vector<std::pair<int, int>> inkBands(const Picture& p, int x0, int x1, int y0, int y1)
{
    std::vector<std::pair<int, int>> bands;
    for (int y = y0; y < y1; ++y) {
        const Picture::Pixel background = p.at(x1 - 1, y);
        bool ink = false;
        for (int x = x0; x < x1 && !ink; ++x)
            ink = p.at(x, y) != background;
        if (!ink)
            continue;
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.push_back({y, y});
    }
    constexpr int TEXT_HEIGHT = 4;
    bands.erase(std::remove_if(bands.begin(), bands.end(),
                               [](const std::pair<int, int>& b) { return b.second - b.first + 1 < TEXT_HEIGHT; }),
                bands.end());
    return bands;
}

class GridEndToEnd : public SessionTest<int> {
protected:
    std::string tag() const override
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return "e2e-grid-" + name;
    }
    int base() const { return GetParam(); }

    // The program under OPTION BASE of the parameter in a 24 x 80 window.
    void start(const std::string& program)
    {
        startProgram("GUI ON\nSCREEN N=3007\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n2 OPTION BASE " +
                                                    std::to_string(base()) + "\n" + program);
        if (HasFatalFailure())
            return;
        const Geometry& f = m_session->frame();
        m_cellWidth = f.width / 80.0;
        m_cellHeight = f.height / 26.0;
    }
    // The pixels of the grid at cell (row, column), 0-based, of the given size.
    Geometry area(int row, int column, int rows, int columns) const
    {
        const Geometry& f = m_session->frame();
        return {f.x + int(column * m_cellWidth), f.y + int(row * m_cellHeight), int(columns * m_cellWidth),
                int(rows * m_cellHeight)};
    }
    // The upper bound that gives n elements under the parameter's base.
    std::string bound(int n) const { return std::to_string(base() ? n : n - 1); }

    double m_cellWidth = 10, m_cellHeight = 20;
};

// HEADERS from three grouped arrays and 50 rows with "=": headings, blue
// lines, numbers at the right of the N column. Down and Right, then 42
// typed into the cell (editing starts with the first key) and Enter: SUB,
// CHG gives that cell's position counted from the base, CELL,CHG its value.
TEST_P(GridEndToEnd, ShowsAndEditsACell)
{
    start("10 DIM H$(" + bound(3) + ")*20, W(" + bound(3) + "), S$(" + bound(3) + ")*20\n"
          "20 DIM N$(" + bound(50) + ")*10, A(" + bound(50) + "), C$(" + bound(50) + ")*8, P(1), R$(1)*20\n"
          "30 FOR I = " + std::to_string(base()) + " TO " + bound(3) + "\n"
          "40 READ H$(I), W(I), S$(I)\n"
          "50 NEXT I\n"
          "60 DATA \"Name\",10,\"C 10\",\"Code\",8,\"C 8\",\"Amount\",8,\"N 8.2\"\n"
          "70 FOR I = " + std::to_string(base()) + " TO " + bound(50) + "\n"
          "80 LET N$(I) = \"Row \" & STR$(I) : LET C$(I) = \"K\" & STR$(I) : LET A(I) = I * 1.5\n"
          "90 NEXT I\n"
          "100 PRINT FIELDS \"2,2,GRID 14/60,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "110 PRINT FIELDS \"2,2,GRID 14/60,=\": (MAT N$, MAT C$, MAT A)\n" +
          marker(120, "shown") +
          "140 INPUT FIELDS \"2,2,GRID 14/60,SUB,CHG\": MAT P\n"
          "150 INPUT FIELDS \"2,2,GRID 14/60,CELL,CHG,NOWAIT\": MAT R$\n"
          "160 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "170 PRINT #8: STR$(UDIM(P)) & \" \" & STR$(P(" + std::to_string(base()) + "))\n"
          "180 PRINT #8: STR$(UDIM(R$)) & \" \" & R$(" + std::to_string(base()) + ")\n"
          "190 CLOSE #8\n"
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Picture shown = grab(area(1, 1, 14, 60));
    savePicture(shown.where, shown.rgb, "e2e_grid_shown_" + std::to_string(base()) + ".ppm");
    ASSERT_TRUE(shown.ok());

    // Row lines down a column of cells, the grid's left edge where they
    // start, column lines along a row of cells.
    const std::vector<int> rows = blueRows(shown, shown.where.width / 4);
    ASSERT_GE(rows.size(), 5u) << "blue lines between the rows";
    int left = 0;
    while (left < shown.where.width && !shown.blue(left, rows[1]))
        ++left;
    const std::vector<int> columns = blueColumns(shown, (rows[1] + rows[2]) / 2);
    ASSERT_GE(columns.size(), 3u) << "blue lines between the three columns";
    // The headings stand above the first row line.
    for (std::size_t c = 0; c < 3; ++c) {
        const int from = c == 0 ? left + 2 : columns[c - 1] + 2;
        EXPECT_GE(inkColumns(shown, from, 2, columns[c] - 2, rows[0] - 2).first, 0) << "a heading over column " << c;
    }
    // A name stands at the left of its cell, a number at the right.
    const int row = 3;
    const auto name = inkColumns(shown, left + 2, rows[row] + 2, columns[0] - 1, rows[row + 1] - 1);
    const auto amount = inkColumns(shown, columns[1] + 2, rows[row] + 2, columns[2] - 1, rows[row + 1] - 1);
    ASSERT_GE(name.first, 0);
    ASSERT_GE(amount.first, 0);
    EXPECT_LT(name.first - left, columns[0] - name.second) << "names are at the left";
    EXPECT_LT(columns[2] - amount.second, amount.first - columns[1]) << "numbers are at the right";

    m_session->pointAtFrame();
    m_session->keys("Down Right");
    m_session->type("42");
    e2e::settled();
    const Picture editing = grab(area(1, 1, 14, 60));
    savePicture(editing.where, editing.rgb, "e2e_grid_editing_" + std::to_string(base()) + ".ppm");
    m_session->keys("Return");
    e2e::settled();
    const Picture entered = grab(area(1, 1, 14, 60));
    savePicture(entered.where, entered.rgb, "e2e_grid_entered_" + std::to_string(base()) + ".ppm");
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    const std::vector<std::string> result = resultLines(*m_session, "result.txt");
    ASSERT_EQ(result.size(), 2u) << m_session->read("result.txt");
    EXPECT_EQ(result[0], std::to_string(base() ? 1 : 0) + " " + std::to_string(4 + base()))
        << "one changed cell: row 1, column 1 counted from the base";
    EXPECT_EQ(result[1], std::to_string(base() ? 1 : 0) + " 42");
}

INSTANTIATE_TEST_SUITE_P(Bases, GridEndToEnd, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return "Base" + std::to_string(info.param); });

// The sessions below run under base 1.
class GridSessions : public GridEndToEnd {
protected:
    // A program line that writes the lines given (expressions) to a file.
    static std::string report(int line, const std::string& name, const std::vector<std::string>& expressions)
    {
        std::string text = std::to_string(line) + " OPEN #8: \"NAME=" + name + ",REPLACE\", DISPLAY, OUTPUT\n";
        for (std::size_t i = 0; i < expressions.size(); ++i)
            text += std::to_string(line + 1 + int(i)) + " PRINT #8: " + expressions[i] + "\n";
        text += std::to_string(line + 1 + int(expressions.size())) + " CLOSE #8\n";
        return text;
    }
    // The screen point of a picture's pixel.
    static void clickAt(const Picture& p, int x, int y) { e2e::click(p.where.x + x, p.where.y + y); }
};

// Shift+Down twice from row 2 selects three rows: ROWSUB,SEL gives them once
// each, ascending, and F2 is the FKEY. Down on the last row wraps to row 0;
// after "=L" it leaves the field, which ends input.
TEST_P(GridSessions, SelectsWrapsAndLeaves)
{
    start("10 DIM H$(2)*10, W(2), S$(2)*10, N$(5)*10, C$(5)*10, R(3)\n"
          "20 READ MAT H$, MAT W, MAT S$\n"
          "30 DATA \"Name\",\"Code\",10,10,\"C 10\",\"C 10\"\n"
          "40 FOR I = 1 TO 5 : LET N$(I) = \"Row \" & STR$(I) : LET C$(I) = \"K\" & STR$(I) : NEXT I\n"
          "50 PRINT FIELDS \"2,2,GRID 10/40,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "60 PRINT FIELDS \"2,2,GRID 10/40,=\": (MAT N$, MAT C$)\n" +
          marker(70, "shown") +
          "90 INPUT FIELDS \"2,2,GRID 10/40,ROWSUB,SEL\": MAT R\n"
          "100 LET K = FKEY : LET U = UDIM(R)\n"
          "110 INPUT FIELDS \"2,2,GRID 10/40,ROWSUB,CUR\": MAT R\n"
          "120 LET W1 = R(1)\n"
          "130 PRINT FIELDS \"2,2,GRID 10/40,=L\": (MAT N$, MAT C$)\n"
          "140 INPUT FIELDS \"2,2,GRID 10/40,ROWSUB,CUR\": MAT R\n" +
          report(150, "result.txt", {"STR$(U) & \" \" & STR$(K)", "STR$(W1)", "STR$(R(1))"}) +
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    m_session->pointAtFrame();
    m_session->keys("Down shift+Down shift+Down");
    e2e::settled();
    const Picture selected = grab(area(1, 1, 10, 40));
    savePicture(selected.where, selected.rgb, "e2e_grid_selected.ppm");
    m_session->keys("F2");
    e2e::settled();
    // From row 2: rows 3, 4 and 5, then row 1 again, Enter leaves.
    m_session->keys("Down Down Down Down Return");
    e2e::settled();
    m_session->keys("Down Down Down Down Down");
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    const std::vector<std::string> result = resultLines(*m_session, "result.txt");
    ASSERT_EQ(result.size(), 3u) << m_session->read("result.txt");
    EXPECT_EQ(result[0], "3 2") << "three rows and F2";
    EXPECT_EQ(result[1], "1") << "Down on the last row wraps to the first";
    EXPECT_EQ(result[2], "5") << "with L Down on the last row ends input there";
}

// A click on the sixth row of a SELONE list selects it alone; in a list
// that selects several, Space adds the row Ctrl+Down moved to and Tab
// leaves; ROW,SEL gives the rows' cells.
TEST_P(GridSessions, ListsSelectRowsByClickAndSpace)
{
    start("10 DIM H$(2)*10, W(2), S$(2)*10, N$(8)*10, C$(8)*10, R$(1)*10, A$*40\n"
          "20 READ MAT H$, MAT W, MAT S$\n"
          "30 DATA \"Name\",\"Code\",12,12,\"C 10\",\"C 10\"\n"
          "40 FOR I = 1 TO 8 : LET N$(I) = \"Item \" & STR$(I) : LET C$(I) = \"C\" & STR$(I) : NEXT I\n"
          "50 PRINT FIELDS \"2,2,LIST 12/40,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "60 PRINT FIELDS \"2,2,LIST 12/40,=\": (MAT N$, MAT C$)\n" +
          marker(70, "shown") +
          "90 INPUT FIELDS \"2,2,LIST 12/40,ROW,SELONE\": MAT R$\n"
          "100 LET A$ = R$(1) & \"/\" & R$(2) : LET U = UDIM(R$)\n"
          "110 INPUT FIELDS \"2,2,LIST 12/40,ROW,SEL;16,2,C 5\": MAT R$, X$\n"
          "120 LET F = CURFLD\n" +
          report(150, "result.txt",
                 {"STR$(U) & \" \" & A$", "STR$(UDIM(R$)) & \" \" & R$(1) & \"/\" & R$(3) & \" \" & STR$(F)"}) +
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Picture list = grab(area(1, 1, 12, 40));
    savePicture(list.where, list.rgb, "e2e_list_shown.ppm");
    // Rows of text in the list's left column: the heading, then the items.
    const std::vector<std::pair<int, int>> bands = inkBands(list, list.where.width / 6, list.where.width / 3, 0,
                                                           list.where.height);
    ASSERT_GE(bands.size(), 9u) << "the heading and eight items";
    // The sixth item (row 5 counted from 0) is clicked.
    clickAt(list, list.where.width / 5, (bands[6].first + bands[6].second) / 2);
    e2e::settled();
    const Picture clicked = grab(list.where);
    savePicture(clicked.where, clicked.rgb, "e2e_list_clicked.ppm");
    m_session->pointAtFrame();
    m_session->keys("Return");
    e2e::settled();
    const Picture second = grab(list.where);
    savePicture(second.where, second.rgb, "e2e_list_second.ppm");
    // Down selects the next row alone, Ctrl+Down moves on, Space adds that
    // row, Tab leaves for the text field, where Enter ends input.
    m_session->keys("Down ctrl+Down space Tab Return");
    const bool done = m_session->reached("result.txt", 300ms);
    const Picture whole = grab(m_session->frame());
    savePicture(whole.where, whole.rgb, "e2e_list_end.ppm");
    ASSERT_TRUE(done) << m_session->log();
    const std::vector<std::string> result = resultLines(*m_session, "result.txt");
    ASSERT_EQ(result.size(), 2u) << m_session->read("result.txt");
    EXPECT_EQ(result[0], "2 Item 6    /C6") << "the clicked row alone";
    EXPECT_EQ(result[1], "4 Item 7    /Item 8     2") << "two rows of two cells; Tab left the list";
}

// A click on a heading sorts ascending, again descending; another column
// then sorts keeping that order among equal values; a NOSORT column does
// not sort. SORT_ORDER reads 1 for the last column sorted, -2 for the first.
TEST_P(GridSessions, HeadingClicksSort)
{
    start("10 DIM H$(3)*10, W(3), S$(3)*20, N$(4)*10, G$(4)*10, C$(4)*10, R(4), O(3)\n"
          "20 READ MAT H$, MAT W, MAT S$, MAT N$, MAT G$, MAT C$\n"
          "30 DATA \"Name\",\"Group\",\"Code\",12,12,12,\"C 10\",\"C 10\",\"C 10,^NOSORT\"\n"
          "40 DATA \"d\",\"b\",\"a\",\"c\",\"x\",\"y\",\"x\",\"y\",\"4\",\"2\",\"1\",\"3\"\n"
          "50 PRINT FIELDS \"2,2,GRID 8/50,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "60 PRINT FIELDS \"2,2,GRID 8/50,=\": (MAT N$, MAT G$, MAT C$)\n" +
          marker(70, "shown") +
          "90 INPUT FIELDS \"2,2,GRID 8/50,ROWSUB,CUR\": MAT R\n"
          "100 INPUT FIELDS \"2,2,GRID 8/50,SORT_ORDER,NOWAIT\": MAT O\n"
          "110 INPUT FIELDS \"2,2,GRID 8/50,ROWSUB,ALL,DISPLAYED_ORDER,NOWAIT\": MAT R\n" +
          report(150, "result.txt",
                 {"STR$(O(1)) & \" \" & STR$(O(2)) & \" \" & STR$(O(3))",
                  "STR$(R(1)) & STR$(R(2)) & STR$(R(3)) & STR$(R(4))"}) +
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Picture grid = grab(area(1, 1, 8, 50));
    const std::vector<int> rows = blueRows(grid, grid.where.width / 4);
    ASSERT_GE(rows.size(), 2u);
    const std::vector<int> columns = blueColumns(grid, (rows[0] + rows[1]) / 2);
    ASSERT_GE(columns.size(), 3u);
    int left = 0;
    while (left < grid.where.width && !grid.blue(left, rows[0]))
        ++left;
    const int headingY = rows[0] / 2 + 2;
    auto clickHeading = [&](int c) {
        const int from = c == 0 ? left : columns[std::size_t(c - 1)];
        const auto clicked = std::chrono::steady_clock::now();
        clickAt(grid, (from + columns[std::size_t(c)]) / 2, headingY);
        e2e::settled();
        // Two clicks on one heading are two clicks, not a double click:
        // the toolkit's double-click time lies between them (not a wait).
        std::this_thread::sleep_until(clicked + 600ms);
    };
    clickHeading(0);
    clickHeading(0);
    clickHeading(1);
    clickHeading(2);
    const Picture sorted = grab(grid.where);
    savePicture(sorted.where, sorted.rgb, "e2e_grid_sorted.ppm");
    m_session->pointAtFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    const std::vector<std::string> result = resultLines(*m_session, "result.txt");
    ASSERT_EQ(result.size(), 2u) << m_session->read("result.txt");
    EXPECT_EQ(result[0], "-2 1 0");
    // Group x: d (row 1) before a (row 3); group y: c (row 4) before b (row 2).
    EXPECT_EQ(result[1], "1342");
}

// A list in the program's own window #5, its headings and rows given as
// grouped arrays after the channel: they show inside that window and not
// where the same field would stand on window 0; a click on the third item
// and Enter give that row's cells in the grouped arrays of INPUT #5.
TEST_P(GridSessions, ListInAProgramWindow)
{
    start("10 DIM H$(2)*10, W(2), F$(2)*10, N$(4)*10, C$(4)*10, R$(1)*10, S$(1)*10\n"
          "20 READ MAT H$, MAT W, MAT F$\n"
          "30 DATA \"Name\",\"Code\",12,12,\"C 10\",\"C 10\"\n"
          "40 FOR I = 1 TO 4 : LET N$(I) = \"Item \" & STR$(I) : LET C$(I) = \"C\" & STR$(I) : NEXT I\n"
          "50 OPEN #5: \"SROW=8,SCOL=30,EROW=20,ECOL=75,BORDER=S\", DISPLAY, OUTIN\n"
          "60 PRINT #5, FIELDS \"2,2,LIST 8/40,HEADERS\": (MAT H$, MAT W, MAT F$)\n"
          "70 PRINT #5, FIELDS \"2,2,LIST 8/40,=\": (MAT N$, MAT C$)\n" +
          marker(80, "shown") +
          "90 INPUT #5, FIELDS \"2,2,LIST 8/40,ROW,SELONE\": (MAT R$, MAT S$)\n" +
          report(150, "result.txt", {"STR$(UDIM(R$)) & \" \" & R$(1) & \"/\" & S$(1)"}) +
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    e2e::settled();
    // The list's cells: window #5's row 2, column 2 on the screen.
    const Picture list = grab(area(8, 30, 8, 40));
    savePicture(list.where, list.rgb, "e2e_list_window5.ppm");
    const Picture mainWindow = grab(area(1, 1, 6, 28));
    savePicture(mainWindow.where, mainWindow.rgb, "e2e_list_window0.ppm");
    // Rows of text in the list's first column: the heading, then the items.
    const auto bands = inkBands(list, list.where.width / 40, list.where.width * 2 / 5, 0, list.where.height);
    ASSERT_EQ(bands.size(), 5u) << "the heading and four items in window #5";
    EXPECT_TRUE(inkBands(mainWindow, 0, mainWindow.where.width, 0, mainWindow.where.height).empty())
        << "nothing of the list on window 0";
    clickAt(list, list.where.width / 5, (bands[3].first + bands[3].second) / 2);
    e2e::settled();
    m_session->pointAtFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    const std::vector<std::string> result = resultLines(*m_session, "result.txt");
    ASSERT_EQ(result.size(), 1u) << m_session->read("result.txt");
    EXPECT_EQ(result[0], "1 Item 3    /C3") << "the clicked row's cells, one in each array";
}

// A FILTER box linked to the list: typing "ap" leaves the rows that hold it
// on the screen, and MASK collected afterwards names exactly those. A
// SEARCH box over the list sorted by its column moves the cursor to the
// first row not before its text.
TEST_P(GridSessions, FilterAndSearchBoxes)
{
    start("10 DIM H$(1)*10, W(1), S$(1)*10, F$(6)*10, M(6), R(1)\n"
          "20 READ MAT H$, MAT W, MAT S$, MAT F$\n"
          "30 DATA \"Fruit\",20,\"C 10\",\"banana\",\"apple\",\"cherry\",\"grape\",\"papaya\",\"kiwi\"\n"
          "40 PRINT FIELDS \"2,2,LIST 10/30,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "50 PRINT FIELDS \"2,2,LIST 10/30,=\": MAT F$\n" +
          marker(60, "shown") +
          "80 INPUT FIELDS \"14,2,FILTER 10,,2,2,FULLROW,ALL\": B$\n"
          "90 INPUT FIELDS \"2,2,LIST 10/30,MASK,NOWAIT\": MAT M\n"
          "100 PRINT FIELDS \"2,2,LIST 10/30,SORT\": 1\n"
          "110 INPUT FIELDS \"14,2,SEARCH 10,,2,2\": S$\n"
          "120 INPUT FIELDS \"2,2,LIST 10/30,ROWSUB,CUR,NOWAIT\": MAT R\n" +
          report(150, "result.txt",
                 {"STR$(M(1)) & STR$(M(2)) & STR$(M(3)) & STR$(M(4)) & STR$(M(5)) & STR$(M(6))", "STR$(R(1))"}) +
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Picture all = grab(area(1, 1, 10, 30));
    savePicture(all.where, all.rgb, "e2e_list_unfiltered.ppm");
    const auto before = inkBands(all, all.where.width / 6, all.where.width / 2, 0, all.where.height);
    m_session->pointAtFrame();
    m_session->type("ap");
    e2e::settled();
    const Picture filtered = grab(all.where);
    savePicture(filtered.where, filtered.rgb, "e2e_list_filtered.ppm");
    const auto after = inkBands(filtered, filtered.where.width / 6, filtered.where.width / 2, 0, filtered.where.height);
    EXPECT_EQ(before.size(), 7u) << "the heading and six fruits";
    EXPECT_EQ(after.size(), 4u) << "the heading and apple, grape, papaya";
    m_session->keys("Return");
    e2e::settled();
    m_session->type("gr");
    e2e::settled();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    const std::vector<std::string> result = resultLines(*m_session, "result.txt");
    ASSERT_EQ(result.size(), 2u) << m_session->read("result.txt");
    EXPECT_EQ(result[0], "010110") << "the rows the filter showed";
    EXPECT_EQ(result[1], "4") << "grape";
}

// 10,000 rows: two Ctrl+End reach the last row (the first starts editing the
// cell at the end of its text, the second goes to the last cell) and the
// grid shows it; ROWSUB,CUR gives 10,000.
TEST_P(GridSessions, TenThousandRowsToTheEnd)
{
    start("10 DIM H$(2)*10, W(2), S$(2)*10, N$(10000)*10, A(10000), R(1)\n"
          "20 READ MAT H$, MAT W, MAT S$\n"
          "30 DATA \"Name\",\"Amount\",12,12,\"C 10\",\"N 10.2\"\n"
          "40 FOR I = 1 TO 10000 : LET N$(I) = \"Row \" & STR$(I) : LET A(I) = I : NEXT I\n"
          "50 PRINT FIELDS \"2,2,GRID 12/40,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "60 PRINT FIELDS \"2,2,GRID 12/40,=\": (MAT N$, MAT A)\n" +
          marker(70, "shown") +
          "90 INPUT FIELDS \"2,2,GRID 12/40,ROWSUB,CUR\": MAT R\n" +
          report(150, "result.txt", {"STR$(R(1))"}) + "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Picture top = grab(area(1, 1, 12, 40));
    m_session->pointAtFrame();
    m_session->keys("ctrl+End ctrl+End");
    e2e::settled();
    const Picture end = grab(top.where);
    savePicture(end.where, end.rgb, "e2e_grid_end.ppm");
    EXPECT_GT(changedBox(top.where, top.rgb, end.rgb).height, top.where.height / 2) << "the rows shown changed";
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "10000");
}

// HEADERS of seven elements answer 871, the data after them 870, and the
// terminal goes on: the same program then shows the grid with good headers.
TEST_P(GridSessions, BadHeadersAreAnsweredAndInputGoesOn)
{
    start("5 ON ERROR GOTO 300\n"
          "10 DIM H$(7)*10, N$(2)*10, G$(1)*10, W(1), S$(1)*10, R(1)\n"
          "20 READ MAT H$, MAT G$, MAT W, MAT S$\n"
          "30 DATA \"A\",\"5\",\"C 5\",\"B\",\"5\",\"C 5\",\"X\",\"One\",8,\"C 8\"\n"
          "40 PRINT FIELDS \"2,2,GRID 5/20,HEADERS\": MAT H$\n"
          "50 PRINT FIELDS \"2,2,GRID 5/20,=\": MAT N$\n"
          "60 PRINT FIELDS \"2,2,GRID 5/20,HEADERS\": (MAT G$, MAT W, MAT S$)\n"
          "70 PRINT FIELDS \"2,2,GRID 5/20,=\": MAT N$\n"
          "80 INPUT FIELDS \"2,2,GRID 5/20,ROWCNT,ALL,NOWAIT\": R\n"
          "90 GOTO 400\n"
          "300 LET E$ = E$ & STR$(ERR) & \" \"\n"
          "310 CONTINUE\n" +
          report(400, "result.txt", {"E$ & STR$(R)"}) + "450 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "871 870 2") << "errors, then two rows";
}

// In text mode a grid answers 877 (there is no toolkit grid to show it).
TEST_P(GridSessions, TextModeAnswers877)
{
    startProgram("SCREEN N=3007\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                                     "5 ON ERROR GOTO 300\n"
                                     "10 DIM N$(2)*10\n"
                                     "20 PRINT FIELDS \"2,2,GRID 5/20,=\": MAT N$\n"
                                     "30 GOTO 400\n"
                                     "300 LET E = ERR\n"
                                     "310 CONTINUE\n" +
                                         report(400, "result.txt", {"STR$(E)"}) + "450 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("result.txt", 300ms)) << m_session->log();
    EXPECT_EQ(firstLine(m_session->read("result.txt")), "877");
}

INSTANTIATE_TEST_SUITE_P(Base1, GridSessions, ::testing::Values(1),
                         [](const ::testing::TestParamInfo<int>&) { return std::string("Session"); });

} // namespace
} // namespace zq::testing
