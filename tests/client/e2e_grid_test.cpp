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
#include <map>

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

// The pixel rows that hold ink (differ from the first pixel of their row
// part) between x0 and x1, grouped into bands: {top, bottom} each.
std::vector<std::pair<int, int>> inkBands(const Picture& p, int x0, int x1, int y0, int y1)
{
    std::vector<std::pair<int, int>> bands;
    const Picture::Pixel background = p.at(x1 - 1, y0);
    for (int y = y0; y < y1; ++y) {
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
    return bands;
}

class GridEndToEnd : public SessionTest<int> {
protected:
    std::string tag() const override { return "e2e-grid-" + std::to_string(GetParam()); }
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
    std::this_thread::sleep_for(500ms);
    const Picture editing = grab(area(1, 1, 14, 60));
    savePicture(editing.where, editing.rgb, "e2e_grid_editing_" + std::to_string(base()) + ".ppm");
    m_session->keys("Return");
    std::this_thread::sleep_for(500ms);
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

} // namespace
} // namespace zq::testing
