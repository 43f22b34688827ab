// Text output into a window of the text screen: the print actions'
// interpreter of control bytes (bell, backspace, tab, line feed, form feed,
// carriage return), ESC attribute sequences and attribute bytes 224-239,
// with wrapping, scrolling and padding; and the frame of a text window:
// border, shadow, caption and the area saved under it.
//
// A border specification is eight characters (top-left, top, top-right,
// right, bottom-right, bottom, bottom-left, left) followed by an optional
// caption; "<" in front aligns the caption left, ">" right, else centred.
// GUI thread only.
#pragma once

#include "zqs/shared/errnums.h"
#include "zqs/windows/screenactions.h"

#include <cstdint>
#include <string>

namespace zq::client {

// The interpreter of actions 225, 241, 305, 321 and 353: cellCount cells of
// text from the start offset (rowEnd: the end of its window row). entry is
// required for 305, 321 and 353. Returns 0, or -1 when a required entry is
// missing. newPage (when given) tells whether a form feed cleared the
// window: its controls go with its text, which is the caller's part.
int writeScreenText(TextCells& cells, ScreenWindowChannel& window, int action, int cellCount,
                    const AttributeEntry* entry, const std::uint8_t* text, int textLength, int startOffset,
                    int rowEnd, std::int32_t clickCode, bool* newPage = nullptr);

// The entry an attribute byte (224 + selector) selects from the fields
// configuration.
AttributeEntry attributesForSelector(int selector);

struct BorderSpec {
    std::uint8_t characters[8] = {};
    std::string caption;   // without its alignment sign
    int alignment = 0;     // -1 left, 0 centred, 1 right
    bool valid = false;    // eight characters were given
};
BorderSpec parseBorderSpec(const std::uint8_t* data, std::uint32_t length);

// Action 1536: border bits, the saved area under the window, and with a
// border the border itself. Returns what 1568 returns, or 0.
int openWindowArea(TextCells& cells, ScreenWindowChannel& window, int shadow, const AttributeEntry* entry,
                   const std::uint8_t* spec, std::uint32_t specLength);
// Action 1568: 0, ERR_BAD_BORDER, or -1 when the entry is missing.
int redrawWindowBorder(TextCells& cells, ScreenWindowChannel& window, int shadow, const AttributeEntry* entry,
                       const std::uint8_t* spec, std::uint32_t specLength);
void drawWindowBorder(TextCells& cells, ScreenWindowChannel& window, bool shadow, const AttributeEntry& entry,
                      const BorderSpec& spec);

// The rectangle a window covers with its border and shadow (cells, may
// lie partly off the screen).
CellPosition getWindowTopLeft(ScreenWindowChannel& window);
CellPosition getWindowBottomRight(ScreenWindowChannel& window);

} // namespace zq::client
