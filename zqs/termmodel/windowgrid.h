// Overlapping screen windows as cells: which window is on top at each cell
// of a rectangle, the runs of a control's cells that lie under one window,
// the text of every window for the GUI print screen, and the escaping of a
// field's tool tip. Pure functions over what the windows and controls layer
// lists, so the rules test without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::term {

// A screen window (or a control) by its absolute cell rectangle.
struct WindowCells {
    int number = 0;
    float row = 0, column = 0, width = 0, height = 0;
};

// Window numbers per cell of a rectangle of absolute cells, both corners
// included; 0 where no window is listed.
class WindowGrid {
public:
    WindowGrid() = default;
    WindowGrid(int top, int left, int bottom, int right);
    int top() const { return m_top; }
    int left() const { return m_left; }
    int bottom() const { return m_top + m_rows - 1; }
    int right() const { return m_left + m_columns - 1; }
    bool contains(int row, int column) const;
    // 0 outside the rectangle.
    int at(int row, int column) const;
    void set(int row, int column, int number);

private:
    int m_top = 0, m_left = 0, m_rows = 0, m_columns = 0;
    std::vector<std::int32_t> m_cells;
};

// Every window other than the excluded number and the inner part (227)
// whose cells meet the rectangle writes its number into them; later
// windows overwrite earlier ones.
WindowGrid buildWindowGrid(const std::vector<WindowCells>& windows, int excluded, int top, int left, int bottom,
                           int right);
// The last listed window (not 227) that contains the cell; -1 when none.
int windowAtCell(const std::vector<WindowCells>& windows, float row, float column);

// A run of cells of one row (absolute cells) with the offset of its first
// cell in the control's data and the window under it.
struct CellRun {
    int row = 0;
    int column = 0;
    int length = 0;
    int dataOffset = 0;
    int window = 0;
};

// The control's cells inside the grid, in maximal runs per row of equal
// window numbers; only runs of the number `only` when it is not -1, and
// never runs of `skip`.
std::vector<CellRun> runsUnderWindows(const WindowGrid& grid, const WindowCells& control, int only, int skip);

// The span of a control's row that a closing window uncovers: from the
// first cell (row by row) whose grid entry is the control's own window to
// the end of the intersection on that row; length 0 when none.
CellRun coveredSpan(const WindowGrid& grid, const WindowCells& control);

// ---- the GUI print screen

struct DumpControl {
    int window = 0;
    float row = 0, column = 0;
    int controlType = 0;
    std::string text;  // what the control shows
};
struct DumpWindow {
    int number = 0;
    bool hasCaption = false;
    std::string caption;
};
struct WindowsDump {
    int rows = 0;
    int columns = 0;
    std::string text;  // rows x columns bytes
};
// The text of every window (0-999) that has a caption or controls: a header
// row "WINDOW #n:" (with " CAPTION = " and the caption), then its rows from
// the first control's row to the last copied byte's. w x h is the main
// frame's size in cells.
WindowsDump dumpWindowsText(int w, int h, const std::vector<DumpWindow>& windows,
                            const std::vector<DumpControl>& controls);

// A tool tip text with its ampersands doubled, and one more before each that
// follows another character (the toolkit would take it as a mnemonic).
std::string escapeToolTipText(const char* text);

} // namespace zq::term
