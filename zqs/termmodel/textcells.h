// The cells of the text screen, free of the GUI library: rows x columns
// cells of one code page 437 byte, one attribute entry and one click code
// (the key code a left click on the cell queues), the caret, saved areas,
// scrolling of rectangles and the editing of wrapped fields.
//
// Positions are (row, column) from 0; a cell's offset is row x columns +
// column. Nothing here rejects a position: spans are cut at the end of the
// screen, a start beyond the last cell writes nothing, the caret is limited
// to the last row and column. Whoever draws the cells listens through a
// CellsObserver; every change is reported once, after it is stored.
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {

inline constexpr std::uint8_t CELL_BLANK = 0x20;
// Rows and columns of a screen: a cursor position packs them into a byte
// each (row x 256 + column).
inline constexpr int MAX_SCREEN_CELLS = 255;
inline constexpr std::uint8_t DROP_BUTTON_CHAR = 0xFE;
// Attribute word bit of a sunken (3-D) cell.
inline constexpr std::uint32_t ATTR_SUNKEN = 0x100;

// Attribute word, both colours, face and font flags all equal.
bool sameAttribute(const AttributeEntry& a, const AttributeEntry& b);

class CellsObserver {
public:
    virtual ~CellsObserver() = default;
    // count cells from (row, column), wrapping onto the following rows,
    // were stored. The flags ask to draw the neighbour cell before / after
    // the span again (a 3-D frame may reach into it).
    virtual void cellsChanged(int row, int column, int count, bool repaintLeft, bool repaintRight) = 0;
    // The rectangle moved one row up (or down); the vacated row is reported
    // through cellsChanged afterwards.
    virtual void rectangleScrolled(int firstRow, int firstColumn, int lastRow, int lastColumn, bool up) = 0;
    // Everything (or the size) changed.
    virtual void allChanged() = 0;
    // Caret position, shape or visibility changed.
    virtual void caretChanged() = 0;
};

// A saved copy of the whole screen or of a rectangle; restores characters,
// attribute entries and click codes exactly.
struct SavedCells {
    int firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
    std::vector<std::uint8_t> characters;
    std::vector<AttributeEntry> attributes;
    std::vector<std::int32_t> clickCodes;
    int width() const { return lastColumn - firstColumn + 1; }
};

struct CellPosition {
    int row = 0;
    int column = 0;
    int packed() const { return row * 256 + column; }
};

class TextCells {
public:
    // rows and columns are kept between 1 and MAX_SCREEN_CELLS.
    TextCells(int rows, int columns, const AttributeEntry& initial = AttributeEntry());

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int cellCount() const { return m_rows * m_columns; }
    bool contains(int row, int column) const
    {
        return row >= 0 && column >= 0 && row < m_rows && column < m_columns;
    }

    // Outside the screen: character 0, click code 0.
    std::uint8_t character(int row, int column) const;
    std::int32_t clickCode(int row, int column) const;
    // A position beyond the screen gives the last cell's entry (before it:
    // the first cell's).
    const AttributeEntry& cellAttribute(int row, int column) const;
    std::uint8_t characterAt(int offset) const { return m_chars[offset]; }
    const AttributeEntry& attributeAt(int offset) const { return m_attrs[offset]; }
    std::int32_t clickCodeAt(int offset) const { return m_clicks[offset]; }
    // The row's bytes (columns of them); empty outside the screen.
    std::string rowText(int row) const;
    // count characters from (row, column), cut at the end of the screen.
    std::string readText(int row, int column, int count) const;
    // Any cell other than blank or NUL.
    bool hasText() const;

    void setObserver(CellsObserver* observer) { m_observer = observer; }
    // The entry clearScreen gives every cell (the terminal's default).
    void setDefaultAttribute(const AttributeEntry& entry) { m_default = entry; }
    const AttributeEntry& defaultAttribute() const { return m_default; }
    // The 3-D fields setting: cells with ATTR_SUNKEN are drawn sunken.
    void setSunkenFields(bool on);
    bool sunkenFields() const { return m_sunken; }
    bool isSunkenAt(int offset) const;

    // Stores count characters from (row, column), continuing on the
    // following rows, with the entry and click code. A span that ends on
    // the first half of a two-cell drop button also blanks its second half.
    void writeText(int row, int column, int count, const std::uint8_t* characters, const AttributeEntry& entry,
                   std::int32_t clickCode);
    void writeText(int row, int column, const std::string& characters, const AttributeEntry& entry,
                   std::int32_t clickCode = 0);
    // Sequential writer: writes at the write position and advances it,
    // continuing at the top after the last cell; returns the new position.
    CellPosition putChar(std::uint8_t character, const AttributeEntry& entry, std::int32_t clickCode);
    // Sets the write position and writes there under the cell's own entry
    // and click code 0.
    void putCharAt(int row, int column, std::uint8_t character);
    void putCharWithAttribute(int row, int column, std::uint8_t character, const AttributeEntry& entry,
                              std::int32_t clickCode);
    // Rewrites count cells with their own characters under the entry.
    void setSpanAttribute(int row, int column, int count, const AttributeEntry& entry, std::int32_t clickCode);
    // Fills count cells with the character; with an entry all get it,
    // without each keeps its own. Click codes become 0.
    void fillCells(int row, int column, int count, std::uint8_t character, const AttributeEntry* entry);
    void setClickCode(int row, int column, std::int32_t clickCode);

    // All cells blank under the default entry; write and cursor position
    // (0, 0) recorded without moving the caret.
    CellPosition clearScreen();
    CellPosition clearRectangle(int firstRow, int firstColumn, int lastRow, int lastColumn,
                                const AttributeEntry& entry);

    // Editing of a field of count cells from (row, column) that wraps
    // between the columns first and last of the following rows.
    void insertFieldChar(int row, int column, int first, int last, int count);
    void deleteFieldChar(int row, int column, int first, int last, int count);

    // n single-row steps of a rectangle. The vacated row takes the entry and
    // click code of the bottom-right (up) or top-left (down) cell.
    void scrollUp(int n, int firstRow, int firstColumn, int lastRow, int lastColumn);
    void scrollDown(int n, int firstRow, int firstColumn, int lastRow, int lastColumn);

    std::unique_ptr<SavedCells> saveScreen() const;
    void restoreScreen(const SavedCells& saved);
    // Corners are cut to the screen; null when nothing of it is on screen.
    std::unique_ptr<SavedCells> saveRectangle(int firstRow, int firstColumn, int lastRow, int lastColumn) const;
    // Puts a saved block back where it was taken (cells now beyond the
    // screen are skipped).
    void restoreRectangle(const SavedCells& saved);

    // Drop button of two cells (one in the last column).
    void placeDropButton(int row, int column, const AttributeEntry& entry, std::int32_t clickCode);
    // Click codes of every drop-button cell become 0.
    void disableDropButtons();

    // Caret.
    CellPosition cursor() const { return {m_cursorRow, m_cursorColumn}; }
    // Clamps to the last row and column; returns the position.
    CellPosition moveCursor(int row, int column);
    void showCaret(bool shown);
    bool caretShown() const { return m_caretShown; }
    // High byte: top line, low byte: bottom line, in 13ths of the cell.
    void setCursorShape(std::uint32_t shape);
    std::uint32_t cursorShape() const { return m_cursorShape; }
    CellPosition writePosition() const { return {m_writeRow, m_writeColumn}; }

    // New size (kept between 1 and MAX_SCREEN_CELLS) keeping the top-left
    // content; new cells blank under the default entry.
    void resize(int rows, int columns);

private:
    int offsetOf(int row, int column) const { return row * m_columns + column; }
    void storeSpan(int offset, int count, const std::uint8_t* characters, const AttributeEntry& entry,
                   std::int32_t clickCode, bool keepCharacters);
    // The count cells from offset already hold these characters (null: any),
    // entry and click code.
    bool spanHolds(int offset, int count, const std::uint8_t* characters, const AttributeEntry& entry,
                   std::int32_t clickCode) const;
    void changed(int offset, int count, bool left, bool right);
    void moveRow(int fromRow, int toRow, int firstColumn, int width);
    void rewriteSegment(int row, int column, const std::vector<std::uint8_t>& characters);
    void rewriteField(const std::vector<int>& cells, const std::vector<std::uint8_t>& shifted);
    void scroll(bool up, int n, int firstRow, int firstColumn, int lastRow, int lastColumn);

    int m_rows = 0;
    int m_columns = 0;
    std::vector<std::uint8_t> m_chars;
    std::vector<AttributeEntry> m_attrs;
    std::vector<std::int32_t> m_clicks;
    AttributeEntry m_default;
    bool m_sunken = false;
    int m_writeRow = 0;
    int m_writeColumn = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    bool m_caretShown = false;
    std::uint32_t m_cursorShape = 0x0B0C;
    CellsObserver* m_observer = nullptr;
};

} // namespace zq::client
