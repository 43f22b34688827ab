// The button row's arithmetic, free of the toolkit: the heights of its rows
// and buttons on a given display, where a button of a row stands, and which
// buttons a new one displaces.
#pragma once

#include <cstddef>
#include <vector>

namespace zq::client {

inline constexpr int BUTTON_ROW_POINTS = 30;
inline constexpr int BUTTON_POINTS = 24;
inline constexpr int BUTTON_GAP_POINTS = 3;

struct ButtonRowMetrics {
    int rowHeight = 0;
    int buttonHeight = 0;
    int gap = 0;
};

// Pixel heights at pixelsPerInch (vertical); the button shrinks a pixel at
// a time until it and the gap fit in a row.
ButtonRowMetrics buttonRowMetrics(int pixelsPerInch);

// Where a button stands: a row, its first text column and its width in
// columns.
struct ButtonSpan {
    int row = 0;
    int column = 0;
    int width = 0;
};

struct ButtonPixels {
    int x = 0, y = 0, width = 0, height = 0;
};

// The button's pixels in a row window of client width rowWidth on a screen
// of `columns` text columns.
ButtonPixels buttonRect(const ButtonSpan& span, int rowWidth, int columns, const ButtonRowMetrics& metrics);

// Whether the two buttons share a row and a column.
bool buttonsOverlap(const ButtonSpan& a, const ButtonSpan& b);

// Indexes into `placed` of the buttons that `added` displaces, ascending.
std::vector<std::size_t> displacedButtons(const std::vector<ButtonSpan>& placed, const ButtonSpan& added);

} // namespace zq::client
