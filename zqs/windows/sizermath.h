// Character-cell arithmetic of the sizer window, kept free of the GUI toolkit
// so the layout rules can be checked without a display.
#pragma once

namespace zq {

// Pixel rectangle of a sized area.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What layoutCells needs to know about a sizer window and the space it gets.
struct CellLayoutInput {
    int availableWidth = 0;   // pixels offered by the parent
    int availableHeight = 0;
    int columns = 0;          // screen size in characters (never 0)
    int rows = 0;
    int overheadWidth = 0;    // window size minus client size without scroll bars
    int overheadHeight = 0;
    int scrolledOverheadWidth = 0;   // the same with scroll bars shown
    int scrolledOverheadHeight = 0;
    int minCellWidth = 0;     // process-wide minimum set by the terminal core
    int minCellHeight = 0;
};

// Result of one layout decision.
struct CellLayout {
    int cellWidth = 0;
    int cellHeight = 0;
    bool scrollHorizontally = false;
    bool scrollVertically = false;
    int virtualWidth = 0;     // columns x cell width
    int virtualHeight = 0;    // rows x cell height
    int windowWidth = 0;      // the sizer window's own size
    int windowHeight = 0;
};

// Decides cell size and scrolling: the largest cells that fit without scroll
// bars, falling back to the minimum cell size with scrolling in the direction
// that does not fit. Columns and rows must be non-zero.
CellLayout decideCellLayout(const CellLayoutInput& in);

// Pixel rectangle of a cell rectangle (fractions allowed). Each product is
// formed in 32-bit floating point and truncated. With pad the rectangle grows
// left by min(x, 3) and right by 3 pixels.
PixelRect computeCellRect(int cellWidth, int cellHeight, float column, float row,
                          float width, float height, bool pad);

} // namespace zq
