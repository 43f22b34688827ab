// Help texts of input fields: one entry per field in the request's help
// value, checked when the request starts, given to the field's controls as
// tool tips in GUI mode, and opened in a small bordered window (number 220)
// next to the field when the user level allows it or on Ctrl+Y, or written
// into an open window the entry names.
//
//   entry   "&" n ";"                the help of earlier field n (1-based)
//           "X" | "x"                no help
//           level [where] d text d   level "1"-"4"; where: "A" "B" (each
//                                    optionally "<" or ">"), "L", "R", or
//                                    the digits of a window number; d any
//                                    character but a letter; "\n" or a line
//                                    feed starts a line
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq::client {

inline constexpr int HELP_WINDOW = 220;
inline constexpr int MAX_HELP_TEXT = 1001;

// Where a field's entry starts: element and offset of its level digit;
// element -1 for a field without help.
struct HelpRef {
    int element = -1;
    std::size_t offset = 0;
    bool present() const { return element >= 0; }
};

// One entry per field from the help value's elements (an element holds
// entries one after the other; one without any still counts one field).
// 0, 880, 881, 882 or 884.
int validateFieldHelp(int fieldCount, const std::vector<std::string>& elements, std::vector<HelpRef>& out);

// A help entry read from its level digit on.
struct HelpText {
    int level = 0;
    int window = -1;       // the window the text goes into; -1 a pop-up
    char position = 'R';   // A B L R
    char alignment = 0;    // '<' '>' or 0
    std::vector<std::string> lines;
    int width = 0;         // longest line
};
// 0, 880, 881, 882 or 883 (longer than MAX_HELP_TEXT).
int parseHelpText(std::string_view entry, HelpText& out);

// The help window's place: its inside's top row and left column within an
// area of rows x columns (the last row and column counted, 0-based).
struct HelpArea {
    int rows = 0;        // last row of the area
    int columns = 0;     // last column of the area
    int row = 0;         // the field's first cell
    int column = 0;
    int lastRow = 0;     // the field's last row and column
    int lastColumn = 0;
    bool border = false;
    bool shadow = false;
};
struct HelpPlace {
    int top = 0;
    int left = 0;
};
// 0 with the place, or 883 when it fits nowhere.
int placeHelpWindow(const HelpText& text, const HelpArea& area, HelpPlace& out);

// The text as a tool tip (lines joined by line feeds).
std::string helpToolTip(const HelpText& text);

// Opens the help for a field of the window (cells 0-based inside it): into
// the named window when it is open, else in window 220 beside the field.
// 0 or 883; shown is set when window 220 opened.
int showFieldHelp(const HelpText& text, int windowNumber, float row, float column, float width, bool& shown);
// Closes window 220 when it is open.
void closeFieldHelp(bool& shown);

} // namespace zq::client
