/*
 * Works out how large character cells can be in a given space, whether scroll bars are needed, and
 * which pixels a rectangle of cells covers. Both functions are pure arithmetic on their arguments.
 */
#include "zqs/windows/sizermath.h"

#include <algorithm>

namespace zq {

CellLayout decideCellLayout(const CellLayoutInput& in)
{
    const int cols = in.columns;
    const int rows = in.rows;
    const int mw = in.minCellWidth;
    const int mh = in.minCellHeight;

    // The 0 values assume no scroll bars, the 1 values assume them. With 800 x 600 pixels, 80 x 24
    // cells and overheads of 4 and 20 both ways, cw0 = 796 / 80 = 9 and ch1 = 580 / 24 = 24; a
    // minimum of 10 x 20 then gives cells of 10 x 24 with horizontal scrolling only.
    const int cw0 = (in.availableWidth - in.overheadWidth) / cols;
    const int ch0 = (in.availableHeight - in.overheadHeight) / rows;
    const int cw1 = (in.availableWidth - in.scrolledOverheadWidth) / cols;
    const int ch1 = (in.availableHeight - in.scrolledOverheadHeight) / rows;

    CellLayout out;
    if (cw0 < mw) {
        // ch1 is tested too: rows that fit without a horizontal bar may no longer fit once it
        // takes its height.
        if (ch0 < mh || ch1 < mh) {
            out.cellWidth = mw;
            out.cellHeight = mh;
            out.scrollHorizontally = out.scrollVertically = true;
        } else {
            // Only the width is short: a horizontal scroll bar eats height.
            out.cellWidth = mw;
            out.cellHeight = ch1;
            out.scrollHorizontally = true;
        }
    } else if (ch0 < mh) {
        if (cw1 < mw) {
            out.cellWidth = mw;
            out.cellHeight = mh;
            out.scrollHorizontally = out.scrollVertically = true;
        } else {
            out.cellWidth = cw1;
            out.cellHeight = mh;
            out.scrollVertically = true;
        }
    } else {
        out.cellWidth = cw0;
        out.cellHeight = ch0;
    }

    out.virtualWidth = cols * out.cellWidth;
    out.virtualHeight = rows * out.cellHeight;
    // A scrolling direction uses the whole space offered; the other shrinks to the cells plus
    // overhead, in the example above 24 * 24 + 20 = 596 pixels high.
    out.windowWidth = out.scrollHorizontally
        ? in.availableWidth
        : out.virtualWidth + (out.scrollVertically ? in.scrolledOverheadWidth : in.overheadWidth);
    out.windowHeight = out.scrollVertically
        ? in.availableHeight
        : out.virtualHeight + (out.scrollHorizontally ? in.scrolledOverheadHeight : in.overheadHeight);
    return out;
}

PixelRect computeCellRect(int cellWidth, int cellHeight, float column, float row,
                          float width, float height, bool pad)
{
    const float w = static_cast<float>(cellWidth);
    const float h = static_cast<float>(cellHeight);
    PixelRect r;
    r.x = static_cast<int>(w * column);
    r.y = static_cast<int>(h * row);
    r.width = static_cast<int>(w * width);
    r.height = static_cast<int>(h * height);
    if (pad) {
        // The left edge stops at 0 while the right side still gains 3: x = 2 moves to 0 and adds 5
        // to the width, x = 10 moves to 7 and adds 6.
        const int left = std::min(r.x, 3);
        r.x -= left;
        r.width += left + 3;
    }
    return r;
}

} // namespace zq
