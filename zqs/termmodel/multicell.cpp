// The multi-cell model: positions, the display maps, row changes, columns.
#include "zqs/termmodel/multicell.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>

namespace zq::term {

namespace {

constexpr std::int32_t NUMERIC_ELEMENT = 8;
constexpr std::int32_t LENGTH_WORD = 4;
constexpr std::int32_t HORIZONTAL_SCROLL_UNIT = 20;
constexpr std::int32_t COLUMN_MARGIN_CELLS = 3;  // a column is at most the field's width less these

// The deleter of m_cellControl. It detaches the view first, so that deleting the record cannot
// reach a view it does not own.
void dropCellControl(ScreenControl* control)
{
    if (!control)
        return;
    control->nativeControl = nullptr;  // the view belongs to the grid, not to the record
    delete control;
}

// Stands in until noteContext has supplied a configuration. Built once, on first use, and shared
// by the controls, so its address stays good for formatContext to hand out.
const FieldsConfig& fallbackConfig()
{
    static const FieldsConfig config = [] {
        FieldsConfig c;
        c.separator1 = ',';
        c.separator2 = '.';
        c.roundingDigits = 6;
        c.executorSetting = 1;
        return c;
    }();
    return config;
}

} // namespace

// ---- free helpers ------------------------------------------------------------

int compareCountedStrings(std::string_view a, std::string_view b)
{
    // Bytes decide first and length only breaks a tie: "ab" comes before "abc", but "b" after
    // "abc". Zero bytes count like others. An empty view may have a null data pointer, hence no
    // memcmp for n equal to 0.
    const std::size_t n = std::min(a.size(), b.size());
    if (n) {
        const int c = std::memcmp(a.data(), b.data(), n);
        if (c)
            return c < 0 ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Widens the columns in proportion to their widths until they fill the available space. If they
// are already too wide they stay as they are and the scroll unit is returned; otherwise the result
// is 0.
int spreadColumnWidths(std::vector<std::int32_t>& widths, std::int32_t available)
{
    std::int64_t used = 0;
    for (std::int32_t w : widths)
        used += w;
    if (used > available)
        return HORIZONTAL_SCROLL_UNIT;
    // Guards the division below: without any width there is no proportion to share by.
    if (used <= 0)
        return 0;
    const double spare = double(available - used);
    double fraction = 0;
    // The rounding error is carried to the next column, so the total comes out right. Widths 1, 1,
    // 1 in 5 leave 2 spare, about 0.67 each: the first rounds up to 2 and carries -0.33, the
    // second has 0.33 and stays 1, the third reaches 1 and becomes 2.
    for (std::int32_t& w : widths) {
        fraction += spare / double(used) * double(w);
        const auto whole = std::int32_t(fraction);
        w += whole;
        fraction -= whole;
        if (fraction > 0.5) {
            ++w;
            fraction -= 1;
        }
    }
    return 0;
}

// ---- columns -----------------------------------------------------------------

int ColumnSpecifiers::compileSpec(std::string_view text, const MultiDataContext& context, std::int32_t controlType)
{
    // Compiled into a local record, so a text that fails leaves the column's present spec as it
    // was.
    FieldRecord f;
    f.window = context.window;
    if (const int error = compileFieldSpec(context.compile(), f, text))
        return error;
    if (f.format == FORMAT_CONTROL)
        return ERR_CONTROL_IN_GRID;
    f.controlType = controlType;
    spec = f;
    const std::int32_t length = std::max(spec.datalen, 0);
    // A string of datalen 20 takes 24 bytes, of which maxDataLength is 20 again. Types other than
    // numeric and string get at least the size of a number: datalen 2 would give 6 and is raised
    // to 8, leaving 4 for data.
    switch (spec.dataType) {
    case DATATYPE_NUMERIC: elementSize = NUMERIC_ELEMENT; break;
    case DATATYPE_STRING: elementSize = length + LENGTH_WORD; break;
    default: elementSize = std::max(length + LENGTH_WORD, NUMERIC_ELEMENT); break;
    }
    maxDataLength = elementSize - LENGTH_WORD;
    spec.capacity = maxDataLength;
    specText.assign(text);
    return 0;
}

// Discards the column's values, even when the type stays the same, and starts with rows of 0 or
// empty text. Only the vector that fits the type is filled; the other stays empty.
void ColumnSpecifiers::setDataType(std::int32_t dataType, std::int32_t rows)
{
    spec.dataType = dataType;
    numbers.clear();
    texts.clear();
    if (dataType == DATATYPE_NUMERIC) {
        numbers.assign(std::size_t(std::max(rows, 0)), 0.0);
        elementSize = NUMERIC_ELEMENT;
    } else {
        texts.assign(std::size_t(std::max(rows, 0)), std::string());
        elementSize = std::max(spec.datalen, 0) + LENGTH_WORD;
    }
    maxDataLength = elementSize - LENGTH_WORD;
    spec.capacity = maxDataLength;
}

// The pointer goes straight into the column's storage, so it is good only until setDataType or
// resizeStorage touches the vector. A row out of range leaves both pointers null, which
// displayText takes as nothing to show.
FieldDatum ColumnSpecifiers::datum(std::int32_t row)
{
    FieldDatum d;
    d.isString = !numeric();
    if (numeric()) {
        if (row >= 0 && std::size_t(row) < numbers.size())
            d.number = &numbers[std::size_t(row)];
    } else {
        if (row >= 0 && std::size_t(row) < texts.size())
            d.text = &texts[std::size_t(row)];
        d.capacity = std::uint32_t(std::max(maxDataLength, 0));
    }
    return d;
}

std::string ColumnSpecifiers::displayText(std::int32_t row, const FieldFormatContext& format) const
{
    FieldDatum d = const_cast<ColumnSpecifiers*>(this)->datum(row);
    if (!d.text && !d.number)
        return {};
    std::string shown;
    if (formatFieldForDisplay(spec, d, REQUEST_OUTPUT, format, shown) != 0)
        return {};
    return shown;
}

// Brings the storage in line with a row change. count is negative for a deletion, and newRows is
// the row count afterwards as worked out by changeRows.
void ColumnSpecifiers::resizeStorage(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows)
{
    auto move = [&](auto& v, auto fresh) {
        const auto oldSize = std::int32_t(v.size());
        switch (kind) {
        case ROWS_APPEND: v.resize(std::size_t(newRows), fresh); break;
        // Ignores row and inserts at the top. changeRows shifts its cell positions by row, so the
        // two agree only when row is 0 for this kind.
        case ROWS_INSERT_FIRST: v.insert(v.begin(), std::size_t(std::max(count, 0)), fresh); break;
        case ROWS_INSERT_AT: {
            const std::int32_t at = std::clamp(row, 0, oldSize);
            v.insert(v.begin() + at, std::size_t(std::max(count, 0)), fresh);
            break;
        }
        // With 10 rows, row 2 and count -3, at is 2 and n is 3, so rows 2, 3 and 4 go. A count
        // reaching past the end is cut to the rows that exist.
        case ROWS_DELETE: {
            const std::int32_t at = std::clamp(row, 0, oldSize);
            const std::int32_t n = std::clamp(-count, 0, oldSize - at);
            v.erase(v.begin() + at, v.begin() + at + n);
            break;
        }
        case ROWS_REPLACE:
            v.assign(std::size_t(std::max(newRows, 0)), fresh);
            break;
        default: break;
        }
        // Whatever the case above did, the column ends with newRows entries; columns of different
        // lengths would break the shared row count.
        v.resize(std::size_t(std::max(newRows, 0)), fresh);
    };
    if (numeric())
        move(numbers, 0.0);
    else
        move(texts, std::string());
}

// ---- construction ----------------------------------------------------------------

MultiCellControl::MultiCellControl(std::int32_t controlType)
    : m_controlType(controlType), m_cellControl(nullptr, dropCellControl)
{
}

MultiCellControl::~MultiCellControl() = default;

// The result points into this control, so it must not outlive it or be kept across noteContext.
FieldFormatContext MultiCellControl::formatContext() const
{
    FieldFormatContext f;
    f.config = m_config ? m_config : &fallbackConfig();
    f.state = &m_formatState;
    return f;
}

// The format state is copied, while the configuration is kept as a pointer and has to stay alive
// as long as this control uses it. A null state leaves the earlier copy in force.
void MultiCellControl::noteContext(const MultiDataContext& context)
{
    m_config = context.config;
    if (context.state)
        m_formatState = *context.state;
    m_window = context.window;
    m_names = context.names;
}

ColumnSpecifiers* MultiCellControl::columnSpec(std::int32_t c)
{
    return c >= 0 && std::size_t(c) < m_columns.size() ? m_columns[std::size_t(c)].get() : nullptr;
}

const ColumnSpecifiers* MultiCellControl::columnSpec(std::int32_t c) const
{
    return c >= 0 && std::size_t(c) < m_columns.size() ? m_columns[std::size_t(c)].get() : nullptr;
}

std::int32_t MultiCellControl::displayColumnSource(std::int32_t c) const
{
    return c >= 0 && std::size_t(c) < m_displayColMap.size() ? m_displayColMap[std::size_t(c)] : -1;
}

std::string MultiCellControl::internalCellText(std::int32_t row, std::int32_t c) const
{
    const ColumnSpecifiers* col = columnSpec(c);
    if (!col || row < 0 || row >= internalRowCount)
        return {};
    return col->displayText(row, formatContext());
}

// Two lookups lead to the value: the display row goes through the row map and the display column
// through the column map. An unmapped column gives -1, which internalCellText answers with an
// empty text.
std::string MultiCellControl::displayCellText(std::int32_t row, std::int32_t c) const
{
    if (row < 0 || row >= displayRowCount)
        return {};
    return internalCellText(displayToInternalRow(row), displayColumnSource(c));
}

// Counting starts at 0 only with a configuration whose executorSetting is 0; without a
// configuration it starts at 1.
int MultiCellControl::arrayBase() const { return m_config && m_config->executorSetting == 0 ? 0 : 1; }

bool MultiCellControl::rowShown(std::int32_t r) const
{
    if (r < 0 || r >= internalRowCount)
        return false;
    // An empty map means no sort and no filter, so display and internal rows are the same.
    // Otherwise -1 marks a hidden row.
    return m_internalRowMap.empty() || m_internalRowMap[std::size_t(r)] >= 0;
}

void MultiCellControl::beep()
{
    if (controlSurface().beep)
        controlSurface().beep();
}

// ---- positions -------------------------------------------------------------------

bool MultiCellControl::validDisplayPosition(std::int64_t p) const
{
    // The product is taken in 64 bits, so large counts cannot overflow before the comparison.
    return p >= 0 && p < std::int64_t(displayRowCount) * displayColCount;
}

bool MultiCellControl::validInternalPosition(std::int64_t p) const
{
    return p >= 0 && p < std::int64_t(internalColCount) * internalRowCount;
}

// A row outside the map comes back unchanged instead of as an error, so callers check the range
// themselves.
std::int32_t MultiCellControl::displayToInternalRow(std::int32_t row) const
{
    if (row >= 0 && std::size_t(row) < m_displayRowMap.size())
        return m_displayRowMap[std::size_t(row)];
    return row;
}

std::int32_t MultiCellControl::internalCellPosition(std::int32_t row, std::int32_t column) const
{
    // Positions run along the rows: with 5 columns, row 2 and column 3 give 13. A stored position
    // therefore loses its meaning when the column count changes.
    return column + row * internalColCount;
}

std::int32_t MultiCellControl::displayCellPosition(std::int32_t row, std::int32_t column) const
{
    return column + row * displayColCount;
}

std::int32_t MultiCellControl::displayToInternal(std::int32_t p) const
{
    if (!validDisplayPosition(p))
        return -1;
    const std::int32_t row = displayToInternalRow(displayRowOf(p));
    const std::int32_t col = displayColumnSource(displayColOf(p));
    if (row < 0 || row >= internalRowCount || col < 0 || col >= internalColCount)
        return -1;
    return internalCellPosition(row, col);
}

// The way back from displayToInternal. The result is -1 for a cell whose row is filtered out or
// whose column is not displayed.
std::int32_t MultiCellControl::internalToDisplay(std::int32_t p) const
{
    if (!validInternalPosition(p))
        return -1;
    const std::int32_t r = internalRowOf(p);
    const std::int32_t c = internalColOf(p);
    const std::int32_t row = m_internalRowMap.empty() ? r : m_internalRowMap[std::size_t(r)];
    const std::int32_t col = std::size_t(c) < m_internalColMap.size() ? m_internalColMap[std::size_t(c)] : -1;
    if (row < 0 || col < 0 || row >= displayRowCount || col >= displayColCount)
        return -1;
    return displayCellPosition(row, col);
}

// Counts down the columns instead of along the rows: with 4 rows and 3 columns, position 5 is row
// 1, column 2 and gives 1 + 2 * 4 = 9.
std::int64_t MultiCellControl::columnMajorIndex(std::int32_t p) const
{
    return std::int64_t(internalRowOf(p)) + std::int64_t(internalColOf(p)) * internalRowCount;
}

// With rows set, p is a row number and not a cell position. A hidden row maps to -1, which makes
// the index negative, so its cells order before the shown ones.
std::int64_t MultiCellControl::displayOrderIndex(std::int32_t p, bool rows) const
{
    auto displayRowOfInternal = [&](std::int32_t r) -> std::int64_t {
        if (m_internalRowMap.empty() || r < 0 || std::size_t(r) >= m_internalRowMap.size())
            return r;
        return m_internalRowMap[std::size_t(r)];
    };
    if (rows)
        return displayRowOfInternal(p);
    return displayRowOfInternal(internalRowOf(p)) * internalColCount + internalColOf(p);
}

// Carries a position over to a new grid size, keeping row and column as far as they fit. It splits
// p by the present display counts, so it must run before those change. Position 13 in 5 columns is
// row 2, column 3; for 3 columns and enough rows it becomes 2 + 2 * 3 = 8.
std::int32_t MultiCellControl::clampPosition(std::int32_t p, std::int32_t rows, std::int32_t columns) const
{
    if (!validDisplayPosition(p) || rows <= 0 || columns <= 0)
        return 0;
    const std::int32_t row = std::min(displayRowOf(p), rows - 1);
    const std::int32_t col = std::min(displayColOf(p), columns - 1);
    return col + row * columns;
}

// Only notes the target; the cursor itself moves when applyNextPosition runs. An invalid position
// becomes 0, and the result tells whether the target differs from the present cursor.
bool MultiCellControl::moveTo(std::int32_t position, bool select)
{
    if (!validCursorIndex(position))
        position = 0;
    displayNextApiCellIndex = position;
    selectOnMove = select;
    return position != cursorIndex;
}

bool MultiCellControl::moveToCell(std::int32_t row, std::int32_t column, bool select)
{
    if (row < 0 || row >= displayRowCount || column < 0 || column >= displayColCount)
        return false;
    return moveTo(displayCellPosition(row, column), select);
}

bool MultiCellControl::moveBy(std::int32_t rows, std::int32_t columns, bool select)
{
    if (displayRowCount <= 0 || displayColCount <= 0)
        return false;
    // Added in 64 bits and then clamped, so a huge step stops at the edge instead of overflowing.
    const std::int64_t row = std::clamp<std::int64_t>(std::int64_t(displayRowOf(cursorIndex)) + rows, 0,
                                                      displayRowCount - 1);
    const std::int64_t col = std::clamp<std::int64_t>(std::int64_t(displayColOf(cursorIndex)) + columns, 0,
                                                      displayColCount - 1);
    return moveTo(displayCellPosition(std::int32_t(row), std::int32_t(col)), select);
}

void MultiCellControl::applyNextPosition()
{
    if (!validDisplayPosition(displayNextApiCellIndex))
        return;
    // A pending selection is carried out even when the cursor already stands on the target. The
    // flag is cleared afterwards so that it does not leak into the next move.
    if (displayNextApiCellIndex != cursorIndex || selectOnMove)
        setCursor(displayNextApiCellIndex, selectOnMove);
    selectOnMove = false;
}

// Brings the cursor and the pending position back into the grid after its size changed. 0 is the
// resting value and is accepted even when the grid has no cells.
void MultiCellControl::revalidateCursor()
{
    if (cursorIndex != 0 && !validCursorIndex(cursorIndex)) {
        if (validDisplayPosition(displayNextApiCellIndex))
            applyNextPosition();
        else
            cursorIndex = 0;
    }
    // Tested again because applyNextPosition may have left the cursor on a position that is still
    // not valid.
    if (cursorIndex != 0 && !validCursorIndex(cursorIndex))
        cursorIndex = 0;
    if (displayNextApiCellIndex != 0 && !validCursorIndex(displayNextApiCellIndex))
        displayNextApiCellIndex = 0;
}

void MultiCellControl::setCursor(std::int32_t position, bool)
{
    cursorIndex = validCursorIndex(position) ? position : 0;
}

void MultiCellControl::saveCursor()
{
    // Kept as an internal position, since display positions change meaning with the sort or
    // filter. It has to be worked out before the maps are cleared below.
    const std::int32_t internal = validDisplayPosition(cursorIndex) ? displayToInternal(cursorIndex) : -1;
    savedCursor = internal >= 0 ? internal : 0;
    clearSelection();
    // From here until rebuildDisplayMap the maps are empty while displayRowCount still has its old
    // value, so the two calls belong together.
    m_displayRowMap.clear();
    m_internalRowMap.clear();
}

void MultiCellControl::rebuildDisplayMap()
{
    m_displayRowMap.clear();
    m_internalRowMap.clear();
    std::int32_t count = internalRowCount;
    // Order 3, 1, 0, 2 with row 1 masked out shows rows 3, 0, 2. The display map is then 3, 0, 2
    // and the internal map 1, -1, 2, 0. Without order and mask both maps stay empty.
    if (!m_rowOrder.empty() || !m_rowMask.empty()) {
        m_internalRowMap.assign(std::size_t(internalRowCount), -1);
        m_displayRowMap.reserve(std::size_t(internalRowCount));
        for (std::int32_t k = 0; k < internalRowCount; ++k) {
            // Rows beyond the end of the order stand for themselves, while rows beyond the end of
            // a mask are hidden.
            const std::int32_t r = std::size_t(k) < m_rowOrder.size() ? m_rowOrder[std::size_t(k)] : k;
            if (r < 0 || r >= internalRowCount)
                continue;
            if (!m_rowMask.empty() && (std::size_t(r) >= m_rowMask.size() || !m_rowMask[std::size_t(r)]))
                continue;
            m_internalRowMap[std::size_t(r)] = std::int32_t(m_displayRowMap.size());
            m_displayRowMap.push_back(r);
        }
        count = std::int32_t(m_displayRowMap.size());
    }
    const std::int32_t keptCursor = cursorIndex, keptNext = displayNextApiCellIndex;
    // Parked at 0 so that the revalidation inside rowCountChanged leaves them alone; the old
    // values return once the new count is set.
    cursorIndex = displayNextApiCellIndex = 0;
    if (count != displayRowCount)
        rowCountChanged(0, count, ROWS_REPLACE, count);
    cursorIndex = keptCursor;
    displayNextApiCellIndex = keptNext;

    // Puts the cursor back on the cell saveCursor noted, wherever it is shown now. If that cell is
    // hidden, the cursor goes to 0.
    std::int32_t target = internalToDisplay(savedCursor);
    if (target < 0)
        target = 0;
    if (target != cursorIndex || !validCursorIndex(displayNextApiCellIndex)) {
        displayNextApiCellIndex = target;
        selectOnMove = false;
        if (validDisplayPosition(target))
            setCursor(target, false);
        else
            cursorIndex = 0;
    }
    if (cursorIndex != 0 && !validCursorIndex(cursorIndex))
        cursorIndex = validDisplayPosition(displayNextApiCellIndex) ? displayNextApiCellIndex : 0;
    if (displayNextApiCellIndex != 0 && !validCursorIndex(displayNextApiCellIndex))
        displayNextApiCellIndex = 0;
}

// Element k of order is the internal row to show as display row k. The cursor is saved before the
// order changes and restored by the rebuild, so it stays on its cell.
void MultiCellControl::installRowOrder(std::vector<std::int32_t> order)
{
    saveCursor();
    m_rowOrder = std::move(order);
    rebuildDisplayMap();
}

void MultiCellControl::removeSort()
{
    std::fill(m_sortRanks.begin(), m_sortRanks.end(), 0);
    m_sortColumn = -1;
    // Without an order the maps would come out the same, so the rebuild is spared.
    if (m_rowOrder.empty())
        return;
    installRowOrder({});
}

void MultiCellControl::recordChangedCell()
{
    // Changes are kept as internal positions, which a later sort or filter does not disturb, and
    // each cell is listed once.
    const std::int32_t p = displayToInternal(cursorIndex);
    if (p < 0)
        return;
    if (std::find(m_changedCells.begin(), m_changedCells.end(), p) == m_changedCells.end())
        m_changedCells.push_back(p);
}

void MultiCellControl::compactChangedCells()
{
    m_changedCells.erase(std::remove(m_changedCells.begin(), m_changedCells.end(), -1), m_changedCells.end());
}

// ---- view operations: the model's part -------------------------------------------

void MultiCellControl::setCellEditing(bool on)
{
    // Calls the view only on a real change; lists do not take part in cell editing.
    if (isList() || on == m_editingEnabled)
        return;
    m_editingEnabled = on;
    showCellEditor(on);
}

void MultiCellControl::setDisplayColCount(std::int32_t n)
{
    n = std::max(n, 0);
    // Both positions are converted while displayColCount still has the old value, because
    // clampPosition needs it to split them into row and column.
    cursorIndex = clampPosition(cursorIndex, displayRowCount, n);
    displayNextApiCellIndex = clampPosition(displayNextApiCellIndex, displayRowCount, n);
    displayColCount = n;
    m_cellAttributes.clearAll();
    revalidateCursor();
}

void MultiCellControl::rowCountChanged(std::int32_t, std::int32_t, int, std::int32_t newRows)
{
    displayRowCount = std::max(newRows, 0);
    revalidateCursor();
}

// The one path by which the row count changes. It ends editing, removes sort and filter, shifts
// the changed cells and attributes, resizes the columns and then adjusts the cursor. count is
// negative for ROWS_DELETE and the new total for ROWS_REPLACE.
void MultiCellControl::changeRows(std::int32_t row, std::int32_t count, int kind)
{
    setCellEditing(false);
    // Any row change removes the sort and then the filter.
    saveCursor();
    m_rowOrder.clear();
    std::fill(m_sortRanks.begin(), m_sortRanks.end(), 0);
    m_sortColumn = -1;
    rebuildDisplayMap();
    // Saved a second time because the first rebuild consumed the maps the earlier save was made
    // for. After the second rebuild, display rows equal internal rows.
    saveCursor();
    m_rowMask.clear();
    rebuildDisplayMap();

    const std::int64_t columns = internalColCount;
    const std::int64_t first = std::int64_t(row) * columns;
    const std::int64_t moved = std::int64_t(count) * columns;
    // With 4 columns, deleting 2 rows from row 2 gives first 8 and moved -8: positions 8 to 15
    // become -1, position 17 moves to 9, and position 5 stays.
    if (kind == ROWS_INSERT_FIRST || kind == ROWS_INSERT_AT || kind == ROWS_DELETE) {
        for (std::int32_t& p : m_changedCells) {
            if (p < first)
                continue;
            if (kind == ROWS_DELETE && p < first - moved)
                p = -1;
            else
                p = std::int32_t(p + moved);
        }
        if (kind == ROWS_DELETE)
            m_cellAttributes.deleteCells(std::int32_t(std::min<std::int64_t>(first, MAX_ATTRIBUTE_CELL)),
                                         std::int32_t(std::min<std::int64_t>(-moved, MAX_GRID_CELLS)));
        else
            m_cellAttributes.insertCells(std::int32_t(std::min<std::int64_t>(first, MAX_ATTRIBUTE_CELL)),
                                         std::int32_t(std::min<std::int64_t>(moved, MAX_GRID_CELLS)));
    } else if (kind == ROWS_REPLACE) {
        m_changedCells.clear();
    }
    compactChangedCells();

    std::int32_t rows = internalRowCount;
    // Relies on the numeric order of the kinds: those from ROWS_APPEND to ROWS_DELETE change the
    // count by a difference.
    if (kind >= ROWS_APPEND && kind <= ROWS_DELETE)
        rows = std::max(internalRowCount + count, 0);
    else if (kind == ROWS_REPLACE)
        rows = std::max(count, 0);
    if (kind != ROWS_KEEP)
        for (auto& c : m_columns)
            c->resizeStorage(row, count, kind, rows);
    // Set before the filter below, because validInternalPosition tests against it.
    internalRowCount = rows;
    m_changedCells.erase(std::remove_if(m_changedCells.begin(), m_changedCells.end(),
                                        [&](std::int32_t p) { return !validInternalPosition(p); }),
                         m_changedCells.end());
    // Runs before rowCountChanged, while the display counts still describe the grid the positions
    // were made for.
    cursorIndex = clampPosition(cursorIndex, internalRowCount, displayColCount);
    displayNextApiCellIndex = clampPosition(displayNextApiCellIndex, internalRowCount, displayColCount);
    rowCountChanged(row, count, kind, internalRowCount);
}

void MultiCellControl::layoutColumns()
{
    // Widths count characters until the last step. With 40 cells the limit is 37, so a column of
    // 50 gets 37 times the character width.
    const std::int32_t limit = std::max(cellsWide() - COLUMN_MARGIN_CELLS, 0);
    for (auto& c : m_columns)
        c->pixelWidth = std::min(c->width, limit) * characterWidth();
}

// first and last are internal positions, both included. The attributes are stored for the whole
// range, even for cells that do not exist yet; selection is then applied only to existing cells
// that are shown.
void MultiCellControl::applyCellAttributes(std::int32_t first, std::int32_t last, std::uint32_t flags,
                                           const AttributeEntry& entry)
{
    last = std::min(last, MAX_ATTRIBUTE_CELL);
    first = std::max(first, 0);
    if (first > last)
        return;
    CellAttribute a;
    a.entry = entry;
    a.flags = flags;
    m_cellAttributes.apply(first, last, a);
    if (!(flags & (fieldflag::SELECT | fieldflag::DESELECT)) || !shownActive())
        return;
    // An empty grid gives -1 here, so the loop does not run.
    const std::int64_t end = std::min<std::int64_t>(last, std::int64_t(internalRowCount) * internalColCount - 1);
    for (std::int64_t p = first; p <= end; ++p) {
        selectOnMove = false;
        m_singleSelection = false;
        const std::int32_t d = internalToDisplay(std::int32_t(p));
        if (d >= 0)
            selectDisplayCell(d, (flags & fieldflag::SELECT) != 0);
    }
}

void MultiCellControl::clearCellAttributes(std::int32_t first, std::int32_t last)
{
    m_cellAttributes.clear(first, last);
}

void MultiCellControl::gotoPosition(std::int32_t n)
{
    // In a grid n is a cell counted along the rows: with base 1 and 5 columns, 14 means internal
    // 13, row 2, column 3. In a list n is a row, which is also selected.
    const std::int64_t internal = std::int64_t(n) - arrayBase();
    if (isList()) {
        // rowShown also guards the map lookup below, so the row taken from it is not negative.
        if (internal < 0 || internal >= internalRowCount || !rowShown(std::int32_t(internal)) || displayColCount <= 0)
            return;
        const std::int32_t row = m_internalRowMap.empty() ? std::int32_t(internal)
                                                           : m_internalRowMap[std::size_t(internal)];
        moveToCell(row, 0, true);
        applyNextPosition();
        return;
    }
    if (!validInternalPosition(internal))
        return;
    const std::int32_t d = internalToDisplay(std::int32_t(internal));
    if (d < 0)
        return;
    moveTo(d, false);
    applyNextPosition();
}

ScreenControl* MultiCellControl::cellControl(std::int32_t datalen)
{
    // Clamped before the comparison, so a length out of range does not create a new record on each
    // call.
    datalen = std::clamp(datalen, 1, MAX_CONTROL_DATA);
    if (!m_cellControl || m_cellControl->data.capacity() != datalen) {
        m_cellControl.reset(createDetachedScreenControl(m_window.number, m_controlType, datalen));
        if (!m_cellControl)
            return nullptr;
    }
    // Refreshed on each call, since a reused record may predate the present window or view. The
    // record stays owned by this control, and a call with another length replaces it.
    m_cellControl->channel = m_window.number;
    m_cellControl->nativeControl = cellView();
    return m_cellControl.get();
}

void MultiCellControl::destroyColumns()
{
    // Without columns there are no rows, changes, order or mask either.
    cursorIndex = displayNextApiCellIndex = 0;
    // Runs while the columns and their count are still there, because it resizes their storage and
    // computes positions from internalColCount.
    changeRows(0, 0, ROWS_REPLACE);
    m_maskValues.clear();
    m_subscripts.clear();
    m_columns.clear();
    m_hasColumns = false;
    internalColCount = 0;
    m_sortRanks.clear();
    m_sortColumn = -1;
    m_displayColMap.clear();
    m_internalColMap.clear();
    // Comes last: it clears the cell attributes and settles the cursor on the now empty grid.
    setDisplayColCount(0);
}

} // namespace zq::term
