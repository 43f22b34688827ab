/*
 * Works out which window owns each screen cell and which parts of a control lie under which
 * window, and renders windows as plain text for a dump. buildWindowGrid paints window numbers into
 * a WindowGrid; runsUnderWindows and coveredSpan then read that grid over a control's rectangle.
 * Fractional rectangles become whole cells through one shared rounding, so painting and reading
 * agree. windowAtCell works on the exact rectangles instead, and the dump and tooltip functions
 * need no grid.
 */
#include "zqs/termmodel/windowgrid.h"

#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/screencontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace zq::term {

namespace {

// The whole cells a rectangle covers: [first, last] in each direction.
struct CellSpan {
    int first = 0, last = -1;
};
// Rounds outwards, so a partly covered cell counts: start 2.5 and size 3 end at 5.5 and give cells
// 2 to 5, while start 2 and size 3 give 2 to 4. A negative size counts as 0, and a non-finite
// value gives the empty span 0 to -1, which loops skip.
CellSpan spanOf(float start, float size)
{
    if (!std::isfinite(start) || !std::isfinite(size))
        return {};
    // Clamped while still float, because converting a float beyond the range of int is undefined.
    const float s = std::clamp(start, -MAX_CONTROL_CELLS, MAX_CONTROL_CELLS);
    const float e = std::clamp(start + std::max(size, 0.0f), -MAX_CONTROL_CELLS, MAX_CONTROL_CELLS);
    CellSpan span;
    span.first = int(std::floor(s));
    span.last = int(std::ceil(e)) - 1;
    return span;
}

constexpr int DUMP_WINDOWS = 1000;
constexpr int DUMP_BUFFER_ROWS_FACTOR = 10;

} // namespace

// The corners are inclusive, so rows 3 to 5 make three rows; a bottom above the top, or a right
// before the left, leaves a grid without cells.
WindowGrid::WindowGrid(int top, int left, int bottom, int right)
    : m_top(top), m_left(left), m_rows(std::max(0, bottom - top + 1)), m_columns(std::max(0, right - left + 1))
{
    // A rectangle is bounded by the screen positions the controls can have.
    const int limit = int(MAX_CONTROL_CELLS);
    m_rows = std::min(m_rows, limit);
    m_columns = std::min(m_columns, limit);
    m_cells.assign(std::size_t(m_rows) * std::size_t(m_columns), 0);
}

bool WindowGrid::contains(int row, int column) const
{
    return row >= m_top && row < m_top + m_rows && column >= m_left && column < m_left + m_columns;
}

// Answers 0 both outside the grid and for a cell that no window was painted on.
int WindowGrid::at(int row, int column) const
{
    if (!contains(row, column))
        return 0;
    return m_cells[std::size_t(row - m_top) * std::size_t(m_columns) + std::size_t(column - m_left)];
}

void WindowGrid::set(int row, int column, int number)
{
    if (contains(row, column))
        m_cells[std::size_t(row - m_top) * std::size_t(m_columns) + std::size_t(column - m_left)] = number;
}

// Later windows overwrite earlier ones, so the vector must run from the bottommost to the topmost.
// Leaving out the excluded window uncovers what lies beneath it.
WindowGrid buildWindowGrid(const std::vector<WindowCells>& windows, int excluded, int top, int left, int bottom,
                           int right)
{
    WindowGrid grid(top, left, bottom, right);
    for (const WindowCells& w : windows) {
        if (w.number == WINDOW_INNER_PART || w.number == excluded)
            continue;
        const CellSpan rows = spanOf(w.row, w.height), columns = spanOf(w.column, w.width);
        for (int r = std::max(rows.first, grid.top()); r <= std::min(rows.last, grid.bottom()); ++r)
            for (int c = std::max(columns.first, grid.left()); c <= std::min(columns.last, grid.right()); ++c)
                grid.set(r, c, w.number);
    }
    return grid;
}

// The last match wins, the same stacking order as in buildWindowGrid. Edges are half open: a
// window at row 2 with height 3 holds 2.0 but not 5.0. Without a match the answer is -1.
int windowAtCell(const std::vector<WindowCells>& windows, float row, float column)
{
    int found = -1;
    for (const WindowCells& w : windows)
        if (w.number != WINDOW_INNER_PART && row >= w.row && row < w.row + w.height && column >= w.column &&
            column < w.column + w.width)
            found = w.number;
    return found;
}

// Splits each visible row of the control into the longest stretches with one window number; a run
// never continues on the next row. With only at -1 every number qualifies except skip, including 0
// for unpainted cells.
std::vector<CellRun> runsUnderWindows(const WindowGrid& grid, const WindowCells& control, int only, int skip)
{
    std::vector<CellRun> runs;
    const CellSpan rows = spanOf(control.row, control.height), columns = spanOf(control.column, control.width);
    const int firstRow = int(control.row), firstColumn = int(control.column);
    const int across = int(control.width);
    for (int r = std::max(rows.first, grid.top()); r <= std::min(rows.last, grid.bottom()); ++r) {
        const int from = std::max(columns.first, grid.left()), to = std::min(columns.last, grid.right());
        for (int c = from; c <= to;) {
            const int number = grid.at(r, c);
            int end = c + 1;
            while (end <= to && grid.at(r, end) == number)
                ++end;
            if (number != skip && (only == -1 || number == only)) {
                CellRun run;
                run.row = r;
                run.column = c;
                run.length = end - c;
                // Index into the control's row-by-row data. For a control at row 2, column 10, 20
                // wide, the cell at row 3, column 15 has offset 5 + 20 x 1 = 25.
                run.dataOffset = (c - firstColumn) + across * (r - firstRow);
                run.window = number;
                runs.push_back(run);
            }
            c = end;
        }
    }
    return runs;
}

// Finds the first cell, in reading order, that carries the control's own number. The span runs
// from there to the control's last column inside the grid, whatever the cells after the first
// hold: columns 10 to 29 with a hit at 15 give length 15. Without a hit a default CellRun comes
// back.
CellRun coveredSpan(const WindowGrid& grid, const WindowCells& control)
{
    const CellSpan rows = spanOf(control.row, control.height), columns = spanOf(control.column, control.width);
    for (int r = std::max(rows.first, grid.top()); r <= std::min(rows.last, grid.bottom()); ++r) {
        const int from = std::max(columns.first, grid.left()), to = std::min(columns.last, grid.right());
        for (int c = from; c <= to; ++c)
            if (grid.at(r, c) == control.number) {
                CellRun span;
                span.row = r;
                span.column = c;
                span.length = to - c + 1;
                span.dataOffset = (c - int(control.column)) + int(control.width) * (r - int(control.row));
                span.window = control.number;
                return span;
            }
    }
    return {};
}

// Emits rows of exactly w characters with no line breaks, so a reader must cut the text by
// dump.columns. Windows appear in ascending number, each as a header row followed by the rows its
// controls occupy.
WindowsDump dumpWindowsText(int w, int h, const std::vector<DumpWindow>& windows,
                            const std::vector<DumpControl>& controls)
{
    WindowsDump dump;
    w = std::clamp(w, 1, int(MAX_CONTROL_CELLS));
    h = std::clamp(h, 1, int(MAX_CONTROL_CELLS));
    dump.columns = w;
    struct Placed {
        int position;
        const DumpControl* control;
    };
    std::vector<Placed> placed;
    for (const DumpControl& c : controls)
        placed.push_back({int(float(w) * c.row + c.column), &c});
    // The placing loop relies on ascending positions. Controls equal in position and window keep
    // their input order.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.position != b.position ? a.position < b.position : a.control->window < b.control->window;
    });
    std::map<int, const DumpWindow*> byNumber;
    for (const DumpWindow& window : windows)
        byNumber[window.number] = &window;

    // Texts pushed right by their predecessors can run past the screen, so the buffer holds ten
    // times h + 1 rows: 20000 characters for 80 x 24. Being a multiple of w, it always ends on a
    // full row.
    const std::size_t capacity = std::size_t(w) * std::size_t(h + 1) * DUMP_BUFFER_ROWS_FACTOR;
    std::string buffer;
    for (int number = 0; number < DUMP_WINDOWS; ++number) {
        const auto found = byNumber.find(number);
        const DumpWindow* window = found == byNumber.end() ? nullptr : found->second;
        const bool caption = window && window->hasCaption;
        const bool hasControls =
            std::any_of(placed.begin(), placed.end(), [&](const Placed& p) { return p.control->window == number; });
        if (!caption && !hasControls)
            continue;
        buffer.assign(capacity, ' ');
        int first = -1, last = -1, nextFree = 0;
        for (const Placed& p : placed) {
            if (p.control->window != number || p.control->controlType == CONTROL_LINE_DRAW)
                continue;
            // A text never overwrites the one before it but moves behind it: after ten characters
            // at 165, a control at 170 starts at 175.
            const int start = std::max({p.position, nextFree, 0});
            if (std::size_t(start) >= capacity)
                continue;
            const int n = int(std::min(p.control->text.size(), capacity - std::size_t(start)));
            std::copy_n(p.control->text.data(), n, buffer.begin() + start);
            if (first < 0)
                first = start;
            nextFree = start + n;
            // An empty text still marks its position, so its row is printed even if blank.
            if (n > 0)
                last = start + n - 1;
            else
                last = std::max(last, start);
        }
        std::string header = "WINDOW #" + std::to_string(number) + ":";
        if (caption)
            header += " CAPTION = " + window->caption;
        header.resize(std::size_t(w), ' ');
        dump.text += header;
        ++dump.rows;
        // A window with just a caption, or whose controls are all line drawings, gets its header
        // row alone.
        if (first < 0)
            continue;
        // Blank rows before the first text are dropped, those in between stay: with w 80, first
        // 165 and last 250 print rows 2 and 3.
        for (int r = first / w; r <= last / w; ++r) {
            dump.text.append(buffer, std::size_t(r) * std::size_t(w), std::size_t(w));
            ++dump.rows;
        }
    }
    return dump;
}

// A run of n ampersands becomes 2n + 1: the first of a run gives three, each further one two. So
// "a&b" turns into "a&&&b" and "a&&b" gets five. Null gives an empty string.
std::string escapeToolTipText(const char* text)
{
    std::string out;
    if (!text)
        return out;
    char before = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '&') {
            if (before != '&')
                out += '&';
            out += "&&";
        } else {
            out += *p;
        }
        before = *p;
    }
    return out;
}

} // namespace zq::term
