/*
 * Keeps a screen as a grid of cells in three parallel arrays (character, attribute entry, click
 * code) and tells an attached observer which cells to draw again. Text writes, attribute changes
 * and field edits end in storeSpan, which drops a write that would change nothing; clearing,
 * scrolling, restoring and resizing work on the arrays directly and report for themselves. The
 * write position of putChar and the cursor that places the caret are separate state, so writing
 * text does not move the caret. Rectangles are given by inclusive corners and clipped to the
 * screen.
 */
#include "zqs/termmodel/textcells.h"

#include <algorithm>
#include <cstring>

namespace zq::client {

// spanHolds relies on this to drop writes, so a member that matters for drawing has to be compared
// here, or a change in it alone would never reach the cells.
bool sameAttribute(const AttributeEntry& a, const AttributeEntry& b)
{
    return a.attribute == b.attribute && a.foreground == b.foreground && a.background == b.background &&
           a.fontFace == b.fontFace && a.fontFlags == b.fontFlags;
}

// Both sizes are at least 1, so there is a last cell for cellAttribute to fall back on. The
// initial entry is kept as the default that clearScreen and resize give to blank cells.
TextCells::TextCells(int rows, int columns, const AttributeEntry& initial)
    : m_rows(std::clamp(rows, 1, MAX_SCREEN_CELLS)), m_columns(std::clamp(columns, 1, MAX_SCREEN_CELLS)),
      m_default(initial)
{
    m_chars.assign(std::size_t(cellCount()), CELL_BLANK);
    m_attrs.assign(std::size_t(cellCount()), initial);
    m_clicks.assign(std::size_t(cellCount()), 0);
    // Off the screen until someone places the caret.
    m_cursorRow = m_rows;
}

std::uint8_t TextCells::character(int row, int column) const
{
    return contains(row, column) ? m_chars[offsetOf(row, column)] : 0;
}

std::int32_t TextCells::clickCode(int row, int column) const
{
    return contains(row, column) ? m_clicks[offsetOf(row, column)] : 0;
}

// Answers for positions off the screen too. On 24 rows of 80, (2, 95) gives the last cell of row
// 2, offset 239, and (30, 0) gives offset 2400, held to 1919. The reference points into m_attrs:
// later writes show through it and a resize ends it.
const AttributeEntry& TextCells::cellAttribute(int row, int column) const
{
    long long offset = (long long)row * m_columns + column;
    if (column >= m_columns)
        offset = (long long)row * m_columns + m_columns - 1;
    offset = std::clamp<long long>(offset, 0, cellCount() - 1);
    return m_attrs[std::size_t(offset)];
}

std::string TextCells::rowText(int row) const
{
    if (row < 0 || row >= m_rows)
        return {};
    return std::string(reinterpret_cast<const char*>(&m_chars[offsetOf(row, 0)]), std::size_t(m_columns));
}

// Reads on across row ends and stops at the last cell, so the result can be shorter than count. On
// 80 columns, 5 characters from column 78 are two of this row and three of the next.
std::string TextCells::readText(int row, int column, int count) const
{
    if (!contains(row, column) || count <= 0)
        return {};
    int p = offsetOf(row, column);
    count = std::min(count, cellCount() - p);
    return std::string(reinterpret_cast<const char*>(&m_chars[p]), std::size_t(count));
}

// A byte 0 counts as empty, just as a blank does.
bool TextCells::hasText() const
{
    return std::any_of(m_chars.begin(), m_chars.end(), [](std::uint8_t c) { return c != CELL_BLANK && c != 0; });
}

// The sunken bits stay in the cells' entries whichever way the switch stands. Cells anywhere may
// carry the bit, so the whole screen is reported.
void TextCells::setSunkenFields(bool on)
{
    if (m_sunken == on)
        return;
    m_sunken = on;
    if (m_observer)
        m_observer->allChanged();
}

bool TextCells::isSunkenAt(int offset) const
{
    return m_sunken && offset >= 0 && offset < cellCount() && (m_attrs[offset].attribute & ATTR_SUNKEN) != 0;
}

// The span is given by its first cell and a count, and may run over row ends. left and right tell
// the observer that the edge towards the neighbouring cell is affected as well.
void TextCells::changed(int offset, int count, bool left, bool right)
{
    if (m_observer && count > 0)
        m_observer->cellsChanged(offset / m_columns, offset % m_columns, count, left, right);
}

// With keepCharacters set, characters may be null and only entries and click codes are stored.
// Otherwise it must hold count bytes, as far as the span fits on the screen. The comparison with
// the old content has to come before the copy, or each write would look unchanged.
void TextCells::storeSpan(int p, int count, const std::uint8_t* characters, const AttributeEntry& entry,
                          std::int32_t clickCode, bool keepCharacters)
{
    if (p < 0 || p >= cellCount() || count <= 0)
        return;
    count = std::min(count, cellCount() - p);
    if (spanHolds(p, count, keepCharacters ? nullptr : characters, entry, clickCode))
        return;  // nothing changes: nothing to draw
    if (!keepCharacters)
        std::memcpy(&m_chars[p], characters, std::size_t(count));
    // Never leave half of a two-cell drop button.
    int last = p + count - 1;
    if (m_chars[last] == DROP_BUTTON_CHAR && last + 1 < cellCount() && m_chars[last + 1] == DROP_BUTTON_CHAR &&
        !keepCharacters) {
        m_chars[last + 1] = CELL_BLANK;
        ++count;
        ++last;
    }
    // Must run before the fill below, because it needs the old entries. The neighbour is compared
    // with both the old and the new sunken bit: a flat entry written over a sunken cell beside a
    // flat one matches its neighbour afterwards, yet the old edge still has to be drawn away.
    bool left = p >= 1 && (((m_attrs[p - 1].attribute ^ m_attrs[p].attribute) & ATTR_SUNKEN) != 0 ||
                           ((m_attrs[p - 1].attribute ^ entry.attribute) & ATTR_SUNKEN) != 0);
    bool right = last + 1 < cellCount() &&
                 (((m_attrs[last].attribute ^ m_attrs[last + 1].attribute) & ATTR_SUNKEN) != 0 ||
                  ((entry.attribute ^ m_attrs[last + 1].attribute) & ATTR_SUNKEN) != 0);
    std::fill(m_attrs.begin() + p, m_attrs.begin() + p + count, entry);
    std::fill(m_clicks.begin() + p, m_clicks.begin() + p + count, clickCode);
    changed(p, count, left, right);
}

// Null characters leave the character test out. The span must already lie inside the grid, since
// nothing is checked here; storeSpan cuts it first.
bool TextCells::spanHolds(int p, int count, const std::uint8_t* characters, const AttributeEntry& entry,
                          std::int32_t clickCode) const
{
    if (characters && std::memcmp(&m_chars[p], characters, std::size_t(count)) != 0)
        return false;
    // A span ending on the first half of a drop button changes its second half.
    const int last = p + count - 1;
    if (characters && m_chars[last] == DROP_BUTTON_CHAR && last + 1 < cellCount() &&
        m_chars[last + 1] == DROP_BUTTON_CHAR)
        return false;
    for (int i = p; i <= last; ++i)
        if (m_clicks[i] != clickCode || !sameAttribute(m_attrs[i], entry))
            return false;
    return true;
}

// The start column must lie in the row, but the text may run on: on 80 columns, 5 characters at
// column 78 fill two cells there and three in the next row. What passes the last cell is cut by
// storeSpan.
void TextCells::writeText(int row, int column, int count, const std::uint8_t* characters, const AttributeEntry& entry,
                          std::int32_t clickCode)
{
    if (row < 0 || column < 0 || column >= m_columns || !characters)
        return;
    storeSpan(offsetOf(row, column), count, characters, entry, clickCode, false);
}

void TextCells::writeText(int row, int column, const std::string& characters, const AttributeEntry& entry,
                          std::int32_t clickCode)
{
    // The size is bounded before it is narrowed to int, so a very long string cannot turn into a
    // negative count.
    writeText(row, column, int(std::min<std::size_t>(characters.size(), std::size_t(cellCount()))),
              reinterpret_cast<const std::uint8_t*>(characters.data()), entry, clickCode);
}

// Writes at the write position and steps on, from a row's end to the next row and from the last
// row back to row 0, without scrolling. On 24 rows of 80, a character at (23, 79) moves the
// position to (24, 0), which becomes (0, 0).
CellPosition TextCells::putChar(std::uint8_t character, const AttributeEntry& entry, std::int32_t clickCode)
{
    writeText(m_writeRow, m_writeColumn, 1, &character, entry, clickCode);
    ++m_writeColumn;
    if (m_writeColumn >= m_columns) {
        m_writeRow += m_writeColumn / m_columns;
        m_writeColumn %= m_columns;
    }
    if (m_writeRow >= m_rows)
        m_writeRow %= m_rows;
    return writePosition();
}

// The write position is left on this cell, not after it, so a putChar straight afterwards replaces
// the character. The cell keeps its entry but loses its click code.
void TextCells::putCharAt(int row, int column, std::uint8_t character)
{
    if (!contains(row, column))
        return;
    m_writeRow = row;
    m_writeColumn = column;
    AttributeEntry own = m_attrs[offsetOf(row, column)];
    writeText(row, column, 1, &character, own, 0);
}

// Leaves the write position on the cell as putCharAt does, but stores the given entry and click
// code.
void TextCells::putCharWithAttribute(int row, int column, std::uint8_t character, const AttributeEntry& entry,
                                     std::int32_t clickCode)
{
    if (!contains(row, column))
        return;
    m_writeRow = row;
    m_writeColumn = column;
    writeText(row, column, 1, &character, entry, clickCode);
}

// The span may run over row ends like text does; the characters under it stay.
void TextCells::setSpanAttribute(int row, int column, int count, const AttributeEntry& entry, std::int32_t clickCode)
{
    if (!contains(row, column))
        return;
    storeSpan(offsetOf(row, column), count, nullptr, entry, clickCode, true);
}

// With an entry this is an ordinary write that can be dropped as unchanged. A null entry leaves
// the cells' own entries alone. Click codes become 0 either way.
void TextCells::fillCells(int row, int column, int count, std::uint8_t character, const AttributeEntry* entry)
{
    if (!contains(row, column) || count <= 0)
        return;
    int p = offsetOf(row, column);
    count = std::min(count, cellCount() - p);
    if (entry) {
        std::vector<std::uint8_t> fill(std::size_t(count), character);
        storeSpan(p, count, fill.data(), *entry, 0, false);
        return;
    }
    // Entries stay as they are, so no sunken edge can change and both edge flags are false. This
    // path reports the span even if it held the same characters before.
    std::fill(m_chars.begin() + p, m_chars.begin() + p + count, character);
    std::fill(m_clicks.begin() + p, m_clicks.begin() + p + count, 0);
    changed(p, count, false, false);
}

// The observer is not told, so a new click code alone causes no redraw.
void TextCells::setClickCode(int row, int column, std::int32_t clickCode)
{
    if (contains(row, column))
        m_clicks[offsetOf(row, column)] = clickCode;
}

// Both the write position and the cursor go to the top left cell, which also brings in a caret
// that still stood below the screen since construction.
CellPosition TextCells::clearScreen()
{
    std::fill(m_chars.begin(), m_chars.end(), CELL_BLANK);
    std::fill(m_attrs.begin(), m_attrs.end(), m_default);
    std::fill(m_clicks.begin(), m_clicks.end(), 0);
    m_writeRow = m_writeColumn = 0;
    m_cursorRow = m_cursorColumn = 0;
    if (m_observer) {
        m_observer->allChanged();
        m_observer->caretChanged();
    }
    return {0, 0};
}

// Columns 70 to 100 on a screen of 80 become 70 to 79. Neither the cursor nor the write position
// moves, and a rectangle wholly outside the screen changes and reports nothing.
CellPosition TextCells::clearRectangle(int firstRow, int firstColumn, int lastRow, int lastColumn,
                                       const AttributeEntry& entry)
{
    firstRow = std::max(0, firstRow);
    firstColumn = std::max(0, firstColumn);
    lastRow = std::min(m_rows - 1, lastRow);
    lastColumn = std::min(m_columns - 1, lastColumn);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c) {
            int p = offsetOf(r, c);
            m_chars[p] = CELL_BLANK;
            m_attrs[p] = entry;
            m_clicks[p] = 0;
        }
    if (m_observer && firstRow <= lastRow && firstColumn <= lastColumn)
        m_observer->allChanged();
    return cursor();
}

namespace {

// The cells of a field that starts at (row, column) and wraps between the
// columns first and last, count of them at most.
std::vector<int> fieldCells(int rows, int columns, int row, int column, int first, int last, int count)
{
    // Returns cell offsets in reading order. On 80 columns, a start at (2, 8) with first 5, last 9
    // and count 6 gives 168 and 169 in row 2, then 245 to 248 in row 3. The list ends early at the
    // bottom of the screen.
    std::vector<int> cells;
    last = std::min(last, columns - 1);
    first = std::max(first, 0);
    if (first > last || row < 0 || row >= rows || column < 0)
        return cells;
    while (int(cells.size()) < count && row < rows) {
        if (column > last) {
            ++row;
            column = first;
            continue;
        }
        cells.push_back(row * columns + column);
        ++column;
    }
    return cells;
}

} // namespace

// The entry of the segment's first cell is spread over the whole segment, and its click codes
// become 0.
void TextCells::rewriteSegment(int row, int column, const std::vector<std::uint8_t>& characters)
{
    if (characters.empty())
        return;
    AttributeEntry own = m_attrs[offsetOf(row, column)];
    writeText(row, column, int(characters.size()), characters.data(), own, 0);
}

void TextCells::rewriteField(const std::vector<int>& cells, const std::vector<std::uint8_t>& shifted)
{
    // One write per row segment, each under its own first cell's entry.
    std::size_t start = 0;
    // A gap in the offsets ends a segment: 168, 169, 245 to 248 are written as two cells and then
    // four. The extra round at i == size writes the last one. Rows of a field as wide as the
    // screen have no gap between them, so they go out as one segment under one entry.
    for (std::size_t i = 1; i <= cells.size(); ++i)
        if (i == cells.size() || cells[i] != cells[i - 1] + 1) {
            rewriteSegment(cells[start] / m_columns, cells[start] % m_columns,
                           std::vector<std::uint8_t>(shifted.begin() + start, shifted.begin() + i));
            start = i;
        }
}

// Opens a blank at the position and pushes the rest of the field on by one cell, across its row
// wraps; the last character drops out. "ABCD" becomes " ABC". Only characters move, the entries do
// not travel with them.
void TextCells::insertFieldChar(int row, int column, int first, int last, int count)
{
    if (!contains(row, column))
        return;
    count = std::min(count, cellCount() - offsetOf(row, column));
    std::vector<int> cells = fieldCells(m_rows, m_columns, row, column, first, last, count);
    if (cells.empty())
        return;
    // The shifted text is built in full before anything is written, because it is read from the
    // very cells that rewriteField overwrites.
    std::vector<std::uint8_t> shifted(cells.size());
    shifted[0] = CELL_BLANK;
    for (std::size_t i = 1; i < cells.size(); ++i)
        shifted[i] = m_chars[cells[i - 1]];
    rewriteField(cells, shifted);
}

// Closes up the field by one cell, the reverse of insertFieldChar: "ABCD" becomes "BCD " with a
// blank in the last cell taken. The count is raised to at least 1, so a count of 0 still blanks
// one cell.
void TextCells::deleteFieldChar(int row, int column, int first, int last, int count)
{
    if (!contains(row, column))
        return;
    count = std::max(1, std::min(count, cellCount() - offsetOf(row, column) - 1));
    std::vector<int> cells = fieldCells(m_rows, m_columns, row, column, first, last, count);
    if (cells.empty())
        return;
    std::vector<std::uint8_t> shifted(cells.size());
    for (std::size_t i = 0; i + 1 < cells.size(); ++i)
        shifted[i] = m_chars[cells[i + 1]];
    shifted.back() = CELL_BLANK;
    rewriteField(cells, shifted);
}

// Plain copy with no checks and no report. The two rows must differ, so that the ranges do not
// overlap, and the columns must already be clipped.
void TextCells::moveRow(int fromRow, int toRow, int firstColumn, int width)
{
    int from = offsetOf(fromRow, firstColumn), to = offsetOf(toRow, firstColumn);
    std::copy_n(m_chars.begin() + from, width, m_chars.begin() + to);
    std::copy_n(m_attrs.begin() + from, width, m_attrs.begin() + to);
    std::copy_n(m_clicks.begin() + from, width, m_clicks.begin() + to);
}

// Moves the rectangle one row at a time, n times, reporting each step. A rectangle of a single row
// has nothing to move and is just blanked.
void TextCells::scroll(bool up, int n, int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    firstRow = std::max(0, firstRow);
    firstColumn = std::max(0, firstColumn);
    lastRow = std::min(m_rows - 1, lastRow);
    lastColumn = std::min(m_columns - 1, lastColumn);
    if (firstRow > lastRow || firstColumn > lastColumn || n <= 0)
        return;
    const int width = lastColumn - firstColumn + 1;
    // More steps than rows leave nothing else to do.
    n = std::min(n, lastRow - firstRow + 1);
    // The vacated row takes the entry and click code of the corner cell.
    const int vacated = up ? lastRow : firstRow;
    const int corner = up ? offsetOf(lastRow, lastColumn) : offsetOf(firstRow, firstColumn);
    for (int step = 0; step < n; ++step) {
        // The copying starts at the row that is overwritten for good, so each row is read before
        // it is replaced. Going up over rows 0 to 3, row 1 goes to 0, 2 to 1 and 3 to 2; going
        // down runs the other way.
        if (up)
            for (int r = firstRow; r < lastRow; ++r)
                moveRow(r + 1, r, firstColumn, width);
        else
            for (int r = lastRow; r > firstRow; --r)
                moveRow(r - 1, r, firstColumn, width);
        // The corner lies in the vacated row, which the moves read but never write, so its entry
        // and click code are still the old ones. The fill below puts them back in the corner, so
        // further steps use the same pair.
        AttributeEntry entry = m_attrs[corner];
        std::int32_t click = m_clicks[corner];
        // The move is reported before the vacated row. The other moved rows get no cell report of
        // their own, so an observer has to take them from this call.
        if (m_observer)
            m_observer->rectangleScrolled(firstRow, firstColumn, lastRow, lastColumn, up);
        int p = offsetOf(vacated, firstColumn);
        std::fill_n(m_chars.begin() + p, width, CELL_BLANK);
        std::fill_n(m_attrs.begin() + p, width, entry);
        std::fill_n(m_clicks.begin() + p, width, click);
        changed(p, width, true, true);
    }
}

void TextCells::scrollUp(int n, int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    scroll(true, n, firstRow, firstColumn, lastRow, lastColumn);
}

void TextCells::scrollDown(int n, int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    scroll(false, n, firstRow, firstColumn, lastRow, lastColumn);
}

std::unique_ptr<SavedCells> TextCells::saveScreen() const
{
    return saveRectangle(0, 0, m_rows - 1, m_columns - 1);
}

void TextCells::restoreScreen(const SavedCells& saved)
{
    restoreRectangle(saved);
}

// Returns null when nothing of the rectangle lies on the screen, so test the result before
// restoring from it. The clipped corners are stored with the copy; the cursor and the write
// position are not.
std::unique_ptr<SavedCells> TextCells::saveRectangle(int firstRow, int firstColumn, int lastRow, int lastColumn) const
{
    firstRow = std::max(0, firstRow);
    firstColumn = std::max(0, firstColumn);
    lastRow = std::min(m_rows - 1, lastRow);
    lastColumn = std::min(m_columns - 1, lastColumn);
    if (firstRow > lastRow || firstColumn > lastColumn)
        return nullptr;
    auto saved = std::make_unique<SavedCells>();
    saved->firstRow = firstRow;
    saved->firstColumn = firstColumn;
    saved->lastRow = lastRow;
    saved->lastColumn = lastColumn;
    for (int r = firstRow; r <= lastRow; ++r) {
        int p = offsetOf(r, firstColumn), w = saved->width();
        saved->characters.insert(saved->characters.end(), m_chars.begin() + p, m_chars.begin() + p + w);
        saved->attributes.insert(saved->attributes.end(), m_attrs.begin() + p, m_attrs.begin() + p + w);
        saved->clickCodes.insert(saved->clickCodes.end(), m_clicks.begin() + p, m_clicks.begin() + p + w);
    }
    return saved;
}

// Puts the cells back where they were taken from. A copy whose arrays do not match its corners is
// ignored as a whole, since the loop indexes them without further checks.
void TextCells::restoreRectangle(const SavedCells& saved)
{
    int w = saved.width();
    std::size_t expected = std::size_t(std::max(0, saved.lastRow - saved.firstRow + 1)) * std::size_t(std::max(0, w));
    if (w <= 0 || saved.characters.size() != expected || saved.attributes.size() != expected ||
        saved.clickCodes.size() != expected)
        return;
    for (int r = saved.firstRow; r <= saved.lastRow; ++r)
        for (int c = saved.firstColumn; c <= saved.lastColumn; ++c) {
            // The screen may have shrunk since the save, so cells now outside are passed over. The
            // index therefore comes from the saved corners: with first row 5, first column 70 and
            // width 10, cell (7, 72) is entry 22.
            if (!contains(r, c))
                continue;
            std::size_t i = std::size_t(r - saved.firstRow) * std::size_t(w) + std::size_t(c - saved.firstColumn);
            int p = offsetOf(r, c);
            m_chars[p] = saved.characters[i];
            m_attrs[p] = saved.attributes[i];
            m_clicks[p] = saved.clickCodes[i];
        }
    if (m_observer)
        m_observer->allChanged();
}

void TextCells::placeDropButton(int row, int column, const AttributeEntry& entry, std::int32_t clickCode)
{
    if (!contains(row, column))
        return;
    const std::uint8_t button[2] = {DROP_BUTTON_CHAR, DROP_BUTTON_CHAR};
    // In the last column only one half is placed, because the second would wrap to the start of
    // the next row.
    writeText(row, column, column + 1 < m_columns ? 2 : 1, button, entry, clickCode);
}

// Only the click codes go; the buttons keep their characters and entries, so no redraw is asked
// for.
void TextCells::disableDropButtons()
{
    for (int p = 0; p < cellCount(); ++p)
        if (m_chars[p] == DROP_BUTTON_CHAR)
            m_clicks[p] = 0;
}

// Holds the position inside the screen and returns where the cursor really went, which can differ
// from what was asked.
CellPosition TextCells::moveCursor(int row, int column)
{
    m_cursorRow = std::clamp(row, 0, m_rows - 1);
    m_cursorColumn = std::clamp(column, 0, m_columns - 1);
    if (m_observer)
        m_observer->caretChanged();
    return cursor();
}

void TextCells::showCaret(bool shown)
{
    if (m_caretShown == shown)
        return;
    m_caretShown = shown;
    if (m_observer)
        m_observer->caretChanged();
}

void TextCells::setCursorShape(std::uint32_t shape)
{
    m_cursorShape = shape;
    if (m_observer)
        m_observer->caretChanged();
}

// Keeps the part that old and new size share, from the top left, and gives new cells a blank with
// the default entry. Asking for the present size does nothing, not even a report.
void TextCells::resize(int rows, int columns)
{
    rows = std::clamp(rows, 1, MAX_SCREEN_CELLS);
    columns = std::clamp(columns, 1, MAX_SCREEN_CELLS);
    if (rows == m_rows && columns == m_columns)
        return;
    std::vector<std::uint8_t> chars(std::size_t(rows) * std::size_t(columns), CELL_BLANK);
    std::vector<AttributeEntry> attrs(chars.size(), m_default);
    std::vector<std::int32_t> clicks(chars.size(), 0);
    for (int r = 0; r < std::min(rows, m_rows); ++r)
        for (int c = 0; c < std::min(columns, m_columns); ++c) {
            // The target offset uses the new column count while offsetOf still works with the old
            // one, so m_columns may change only after this copy.
            std::size_t to = std::size_t(r) * std::size_t(columns) + std::size_t(c);
            chars[to] = m_chars[offsetOf(r, c)];
            attrs[to] = m_attrs[offsetOf(r, c)];
            clicks[to] = m_clicks[offsetOf(r, c)];
        }
    // Must be read before m_rows changes. A cursor at row 24 of 24 is off the screen; growing to
    // 30 rows moves it to 30, since staying at 24 would put the caret on a visible row.
    bool caretOff = m_cursorRow >= m_rows;
    m_chars = std::move(chars);
    m_attrs = std::move(attrs);
    m_clicks = std::move(clicks);
    m_rows = rows;
    m_columns = columns;
    // Keeps the write position on an existing cell after shrinking, so that the next putChar is
    // not lost.
    m_writeRow = std::min(m_writeRow, rows - 1);
    m_writeColumn = std::min(m_writeColumn, columns - 1);
    m_cursorRow = caretOff ? rows : std::min(m_cursorRow, rows - 1);
    m_cursorColumn = std::min(m_cursorColumn, columns - 1);
    if (m_observer) {
        m_observer->allChanged();
        m_observer->caretChanged();
    }
}

} // namespace zq::client
