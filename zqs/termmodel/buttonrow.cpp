/*
 * Turns sizes in points into whole pixels for a display's density, places a button by scaling its
 * text columns to the width of the row window, and finds the placed buttons that share columns
 * with a new one. The metrics are worked out first, because buttonRect takes its vertical position
 * and height from them.
 */
#include "zqs/termmodel/buttonrow.h"

namespace zq::client {
namespace {

constexpr int POINTS_PER_INCH = 72;

int pointsToPixels(int points, int pixelsPerInch) { return points * pixelsPerInch / POINTS_PER_INCH; }

} // namespace

ButtonRowMetrics buttonRowMetrics(int pixelsPerInch)
{
    ButtonRowMetrics m;
    m.rowHeight = pointsToPixels(BUTTON_ROW_POINTS, pixelsPerInch);
    m.buttonHeight = pointsToPixels(BUTTON_POINTS, pixelsPerInch);
    m.gap = pointsToPixels(BUTTON_GAP_POINTS, pixelsPerInch);
    while (m.buttonHeight > 0 && m.buttonHeight + m.gap > m.rowHeight)
        --m.buttonHeight;
    return m;
}

ButtonPixels buttonRect(const ButtonSpan& span, int rowWidth, int columns, const ButtonRowMetrics& metrics)
{
    ButtonPixels r;
    if (columns <= 0)
        return r;
    // Multiplying before dividing keeps the fraction to the end: column 40 of 80 in 805 pixels
    // gives 402, where 805 / 80 first would give 400.
    r.x = rowWidth * span.column / columns;
    r.y = span.row * metrics.rowHeight + metrics.gap;
    r.width = rowWidth * span.width / columns;
    r.height = metrics.buttonHeight;
    return r;
}

bool buttonsOverlap(const ButtonSpan& a, const ButtonSpan& b)
{
    // A span of no columns covers nothing.
    if (a.row != b.row || a.width <= 0 || b.width <= 0)
        return false;
    // Last columns are inclusive, so a span over columns 0 to 4 does not overlap one starting at
    // 5.
    const int aLast = a.column + a.width - 1;
    const int bLast = b.column + b.width - 1;
    return a.column <= bLast && b.column <= aLast;
}

std::vector<std::size_t> displacedButtons(const std::vector<ButtonSpan>& placed, const ButtonSpan& added)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (buttonsOverlap(placed[i], added))
            out.push_back(i);
    return out;
}

} // namespace zq::client
