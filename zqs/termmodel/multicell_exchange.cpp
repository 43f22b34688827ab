// Grids and lists with the program's arrays: what each grid operation puts
// into the model when the field is shown and takes out of it after input.
//
//   code  operation       shown (arrays in)              collected (arrays out)
//    1    = + - [C][L]    cell data by rows (C: columns)  -
//    2/3  RANGE/CELL_RANGE data for ranges of rows/cells  -
//    4/5  HEADERS         heading, width, spec triples    the triples (5: prepared for input)
//    6    COLCNT          -                               the column count
//    7/8/9 CELL SUB CNT   -                               listed cells, positions, count
//   10/11/12 ROW ROWSUB ROWCNT -                          listed rows' cells, numbers, count
//   13/14/15 ATTR forms   attributes of ranges of cells   -
//   16    SORT_ORDER      -                               signed sort rank per column
//   17    SORT            sort keys or one column         -
//   18    GRIDLINES       lines on or off                 -
//   19/20 MASK            rows shown or hidden            whether each row is shown
//
// Positions and row numbers count from the array base. Every number from
// the program is checked before it becomes a position, a width or a count.
#include "zqs/termmodel/multicell.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cmath>

namespace zq::term {

namespace {

// Most columns a HEADERS list makes.
constexpr std::int32_t MAX_GRID_COLUMNS = 10000;

// A program number as a whole number within 32 bits (cut toward zero).
bool wholeNumber(double x, std::int64_t& out)
{
    // The bounds are open because the cast in the last step cuts toward zero: 2147483647.9 passes
    // and becomes 2147483647, while 2147483648.0 is refused. Infinities and NaN must go first,
    // since converting them to an integer is undefined.
    if (!std::isfinite(x) || x >= 2147483648.0 || x <= -2147483649.0)
        return false;
    out = std::int64_t(x);
    return true;
}

// The element's number: numeric directly, string parsed.
int readNumber(StackedDataInfo& info, const MultiDataContext* context, double& out)
{
    // Range lists are read in pairs, so this also catches an end list that runs out before its
    // start list.
    if (!info.atElement())
        return ERR_BAD_RANGE_CHANGE;
    if (!info.isString()) {
        out = info.numberValue();
        return 0;
    }
    std::string text = info.valueText();
    FieldDatum d;
    d.isString = true;
    d.text = &text;
    return readFieldNumber(d, context ? context->numbers() : NumberSettings{}, out);
}

// True for the operations that give back one number. beginTransfer demands exactly one receiving
// element for them and skips the array resizing that the list operations get.
bool countOperation(std::int32_t operation)
{
    return operation == GRIDOP_COLCNT || operation == GRIDOP_CNT || operation == GRIDOP_ROWCNT;
}

} // namespace

// ---- display, prepare, collect ---------------------------------------------------

int MultiCellControl::displayData(FieldRecord& field, const MultiDataContext& context)
{
    noteContext(context);
    const std::int32_t op = field.gridOperation;
    // Refuses the codes that work only in the collecting direction: HEADERS_INPUT, SORT_ORDER and,
    // as the one above MASK, MASK_INPUT. The test relies on the numeric order of the codes.
    if (op <= GRIDOP_NONE || op == GRIDOP_HEADERS_INPUT || op == GRIDOP_SORT_ORDER || op > GRIDOP_MASK)
        return ERR_INVALID_LEADING_ATTRIBUTE;
    // COLCNT to ROWCNT are neighbouring codes that give nothing to the model when shown, so they
    // succeed here and do their work in collectData.
    if (op >= GRIDOP_COLCNT && op <= GRIDOP_ROWCNT)
        return 0;
    beginBatch();
    // The error is held rather than returned at once, so that endBatch runs on failure too and a
    // view that overrides the pair never stays in batch mode.
    const int error = allocateStackedData(field, context, op, field.selectionKind);
    if (op == GRIDOP_HEADERS) {
        // A header list that fails part way leaves columns without width or format, so the whole
        // set is dropped.
        if (error)
            destroyColumns();
        else
            applyDefaultColours(field.attribute, context.window.defaultAttribute);
    }
    endBatch();
    return error;
}

// Runs the operations that have something to give back. Those that only bring data into the model
// succeed without a transfer, so a field may be shown and collected with the same operation.
int MultiCellControl::collectData(FieldRecord& field, const MultiDataContext& context)
{
    noteContext(context);
    std::int32_t op = field.gridOperation;
    if (op <= GRIDOP_NONE || op > GRIDOP_MASK_INPUT)
        return ERR_INVALID_LEADING_ATTRIBUTE;
    switch (op) {
    case GRIDOP_REPLACE:
    case GRIDOP_RANGE:
    case GRIDOP_CELL_RANGE:
    case GRIDOP_HEADERS:
    case GRIDOP_CELL_ATTR:
    case GRIDOP_ROW_ATTR:
    case GRIDOP_ATTR:
    case GRIDOP_SORT:
    case GRIDOP_GRIDLINES: return 0;
    // Only the local code changes; the field keeps MASK and can be shown again. HEADERS is treated
    // differently: prepareInput rewrites the field itself.
    case GRIDOP_MASK: op = GRIDOP_MASK_INPUT; break;
    default: break;
    }
    return allocateStackedData(field, context, op, field.selectionKind);
}

int MultiCellControl::prepareInput(FieldRecord& field, const MultiDataContext& context)
{
    noteContext(context);
    if (!m_hasColumns)
        return ERR_GRID_WITHOUT_HEADERS;
    // The switch to HEADERS_INPUT is what makes collectData return the triples. A HEADERS field
    // that was not prepared for input still carries the old code there and collects nothing.
    if (field.gridOperation == GRIDOP_HEADERS)
        field.gridOperation = GRIDOP_HEADERS_INPUT;
    // A list puts its cursor in place on the first preparation only; later ones leave the position
    // alone. The flag is set even when there are no cells yet, so the step isn't repeated once
    // rows arrive.
    if (isList() && !m_prepared) {
        m_prepared = true;
        if (displayRowCount > 0 && displayColCount > 0)
            setCursor(cursorIndex, true);
    }
    m_singleSelection = field.selectionKind == SELECTION_SELONE;
    if (m_singleSelection)
        restrictSelection();
    if (!(field.fieldFlags & fieldflag::NOWAIT))
        refreshFocus();
    return 0;
}

// ---- the transfer --------------------------------------------------------------------

int MultiCellControl::beginTransfer(FieldRecord& field, std::int32_t total, std::int32_t op, std::int32_t selection)
{
    // HEADERS is the one operation that works without columns, because it makes them. For the rest
    // this test also guarantees a nonzero column count, which the divisions here and in
    // transferElement need. An empty header list sets m_hasColumns with a count of 0, hence the
    // second half of the test.
    if (op != GRIDOP_HEADERS && (!m_hasColumns || internalColCount <= 0))
        return ERR_GRID_WITHOUT_HEADERS;
    const std::int64_t columns = internalColCount;
    switch (op) {
    case GRIDOP_REPLACE: {
        m_leaveAtEdges = (field.fieldFlags & fieldflag::LEAVE) != 0;
        // Rounds up so that a last, partly filled row counts: 7 elements in 3 columns give (7 + 2)
        // / 3 = 3 rows. No elements give 0 rows.
        const std::int64_t rows = (std::int64_t(total) + columns - 1) / columns;
        const std::int64_t kept = (field.fieldFlags & (fieldflag::APPEND | fieldflag::INSERT)) ? internalRowCount : 0;
        // The limit covers the rows that stay as well as the new ones, is worked out in 64 bits,
        // and is tested before changeRows touches any row.
        if ((kept + rows) * columns > MAX_GRID_CELLS)
            return ERR_INVALID_PARAMETER_COUNT;
        m_dataRowCount = std::int32_t(rows);
        m_dataRowOffset = 0;
        if (field.fieldFlags & fieldflag::APPEND) {
            // The old row count is where the appended data starts, so it has to be read before
            // changeRows raises it. Inserted and replacing data start at row 0.
            m_dataRowOffset = internalRowCount;
            changeRows(internalRowCount, m_dataRowCount, ROWS_APPEND);
        } else if (field.fieldFlags & fieldflag::INSERT) {
            changeRows(0, m_dataRowCount, ROWS_INSERT_FIRST);
        } else {
            changeRows(0, m_dataRowCount, ROWS_REPLACE);
        }
        return 0;
    }
    case GRIDOP_RANGE:
    case GRIDOP_CELL_RANGE: return beginRanges(field, total, op == GRIDOP_RANGE);
    case GRIDOP_HEADERS: {
        if (total % 3)
            return ERR_INVALID_PARAMETER_COUNT;
        if (total / 3 > MAX_GRID_COLUMNS)
            return ERR_INVALID_PARAMETER_COUNT;
        destroyColumns();
        const std::int32_t n = total / 3;
        // The columns start with width 0 and no format. transferHeaderElement then fills them
        // triple by triple, and endHeaders builds the column maps once every width is known.
        for (std::int32_t i = 0; i < n; ++i) {
            auto c = std::make_unique<ColumnSpecifiers>();
            c->spec.window = m_window;
            c->spec.controlType = m_controlType;
            m_columns.push_back(std::move(c));
        }
        internalColCount = n;
        m_sortRanks.assign(std::size_t(n), 0);
        m_hasColumns = true;
        return 0;
    }
    case GRIDOP_HEADERS_INPUT:
        if (total % 3)
            return ERR_INVALID_PARAMETER_COUNT;
        // The receiving array always gets the full list, three elements per column: 4 columns give
        // 12 elements, hidden columns included.
        return resizeArrays(3 * internalColCount);
    case GRIDOP_COLCNT:
        return total == 1 ? 0 : ERR_INVALID_PARAMETER_COUNT;
    case GRIDOP_CELL:
    case GRIDOP_SUB:
    case GRIDOP_CNT:
    case GRIDOP_ROW:
    case GRIDOP_ROWSUB:
    case GRIDOP_ROWCNT: {
        if (countOperation(op) && total != 1)
            return ERR_INVALID_PARAMETER_COUNT;
        // Order 0 is by internal position, 1 by columns, 2 as the rows are displayed. The
        // displayed order wins when the field also selects ALLC.
        const int order = (field.fieldFlags & fieldflag::DISPLAYED_ORDER) ? 2 : selection == SELECTION_ALLC ? 1 : 0;
        // The list is built once, before any element moves; transferElement then only indexes it,
        // or reports its size for the counts.
        if (const int error = buildSubscriptArray(field, op, selection, order))
            return error;
        // A count goes into its one element; the lists fill arrays of their size.
        return countOperation(op) ? 0 : resizeArrays(std::int32_t(m_subscripts.size()));
    }
    case GRIDOP_CELL_ATTR:
    case GRIDOP_ROW_ATTR:
    case GRIDOP_ATTR: return total % 3 ? ERR_INVALID_PARAMETER_COUNT : 0;
    case GRIDOP_SORT_ORDER: return resizeArrays(internalColCount);
    case GRIDOP_SORT:
        // A single element names one column to toggle. Two or more are sort keys, one per column,
        // and are gathered until endTransfer because their ranks depend on all of them.
        m_hasSortPriorities = total > 1;
        m_sortPriorities.clear();
        if (m_hasSortPriorities) {
            // Columns for which no key arrives keep 0, which means not sorted. The present sort is
            // dropped first, so the new keys don't build on its order.
            m_sortPriorities.assign(std::size_t(total), 0.0);
            removeSort();
        }
        return 0;
    case GRIDOP_GRIDLINES: return total == 1 ? 0 : ERR_INVALID_PARAMETER_COUNT;
    // The new mask is gathered apart from m_rowMask, which stays in force until endTransfer. It
    // starts with every row hidden, so rows beyond the program's array end up hidden: 5 rows with
    // the values 1, 0, 1 show rows 0 and 2 only.
    case GRIDOP_MASK: m_maskValues.assign(std::size_t(internalRowCount), 0); return 0;
    case GRIDOP_MASK_INPUT: return resizeArrays(internalRowCount);
    default: return 0;
    }
}

int MultiCellControl::transferElement(FieldRecord& field, std::int32_t index, StackedDataInfo& info,
                                      std::int32_t op, std::int32_t)
{
    const std::int32_t columns = internalColCount;
    const int base = transferContext() ? transferContext()->arrayBase() : arrayBase();
    switch (op) {
    case GRIDOP_REPLACE: {
        // Data normally runs along the rows: with 3 columns, index 5 is row 1, column 2.
        std::int32_t row = index / columns, col = index % columns;
        // Column-wise data runs down the rows of this transfer, not of the whole grid: with 3 data
        // rows, index 5 is row 2, column 1. Since beginTransfer rounded the rows up, the column
        // stays below the column count.
        if ((field.fieldFlags & fieldflag::COLUMN_WISE) && m_dataRowCount > 0) {
            row = index % m_dataRowCount;
            col = index / m_dataRowCount;
        }
        return storeCell(info, m_dataRowOffset + row, col);
    }
    case GRIDOP_RANGE:
    // The index isn't used: the ranges keep their own place in m_rangeCurrent and m_rangePosition,
    // so the elements must arrive once each and in order.
    case GRIDOP_CELL_RANGE: return transferRangeElement(info);
    case GRIDOP_HEADERS: return transferHeaderElement(index, info, false);
    case GRIDOP_HEADERS_INPUT: return transferHeaderElement(index, info, true);
    case GRIDOP_COLCNT: return info.storeNumber(columns);
    case GRIDOP_CELL:
    case GRIDOP_ROW: {
        // Receiving elements beyond the list are left as they are, without an error.
        if (std::size_t(index) >= m_subscripts.size())
            return 0;
        const std::int32_t p = m_subscripts[std::size_t(index)];
        ColumnSpecifiers* c = columnSpec(internalColOf(p));
        if (!c || !validInternalPosition(p))
            return ERR_BAD_RANGE_CHANGE;
        return copyOut(*c, internalRowOf(p), info);
    }
    case GRIDOP_SUB:
    case GRIDOP_ROWSUB:
        if (std::size_t(index) >= m_subscripts.size())
            return 0;
        // The list holds positions from 0 and the program counts from its array base, so position
        // 0 is reported as 1 under base 1. For ROWSUB the entries are row numbers already.
        return info.storeNumber(double(m_subscripts[std::size_t(index)]) + base);
    case GRIDOP_CNT:
    case GRIDOP_ROWCNT: return info.storeNumber(double(m_subscripts.size()));
    case GRIDOP_CELL_ATTR:
    case GRIDOP_ROW_ATTR:
    case GRIDOP_ATTR: return transferAttributeElement(field, index, info, op);
    case GRIDOP_SORT_ORDER:
        if (std::size_t(index) >= m_sortRanks.size())
            return 0;
        return info.storeNumber(m_sortRanks[std::size_t(index)]);
    case GRIDOP_SORT: {
        if (info.isString())
            return ERR_CONVERSION;
        const double x = info.numberValue();
        if (m_hasSortPriorities) {
            if (!std::isfinite(x))
                return ERR_BAD_SORT_COLUMN;
            if (std::size_t(index) < m_sortPriorities.size())
                m_sortPriorities[std::size_t(index)] = x;
            return 0;
        }
        std::int64_t n = 0;
        // The order of the tests matters, since n is meaningful only once wholeNumber has
        // succeeded. With base 1 and 4 columns, the numbers 1 to 4 are accepted.
        if (!wholeNumber(x, n) || n - base < 0 || n - base >= columns)
            return ERR_BAD_SORT_COLUMN;
        toggleSortByColumn(std::int32_t(n - base));
        return 0;
    }
    case GRIDOP_GRIDLINES:
        if (info.isString())
            return ERR_CONVERSION;
        setGridLines(info.numberValue() != 0);
        return 0;
    case GRIDOP_MASK: {
        bool shown = false;
        if (const int error = info.booleanValue(shown))
            return error;
        // Values for rows the data doesn't have are ignored.
        if (std::size_t(index) < m_maskValues.size())
            m_maskValues[std::size_t(index)] = shown ? 1 : 0;
        return 0;
    }
    case GRIDOP_MASK_INPUT:
        if (index >= internalRowCount)
            return 0;
        // An empty mask means that every row is shown, so it is tested before the mask is indexed.
        return info.storeBoolean(m_rowMask.empty() || m_rowMask[std::size_t(index)] ? 1 : 0);
    default: return 0;
    }
}

int MultiCellControl::endTransfer(FieldRecord&, std::int32_t, std::int32_t op, std::int32_t)
{
    switch (op) {
    case GRIDOP_RANGE:
    case GRIDOP_CELL_RANGE:
        m_rangeStarts.clear();
        m_rangeLengths.clear();
        compactChangedCells();
        [[fallthrough]];
    case GRIDOP_REPLACE:
        // The rows may have changed under the cursor, so it is set again at its index, provided
        // there is a cell to stand on.
        if (displayRowCount > 0 && displayColCount > 0)
            setCursor(cursorIndex, true);
        return 0;
    case GRIDOP_HEADERS: endHeaders(); return 0;
    case GRIDOP_SORT:
        if (m_hasSortPriorities) {
            std::vector<std::int32_t> ranks(std::size_t(internalColCount), 0);
            normalizeSortKeys(m_sortPriorities.data(), std::int32_t(m_sortPriorities.size()), ranks);
            // The least significant key first: the stable sorts leave rank 1 on top.
            for (std::int32_t r = internalColCount; r >= 1; --r)
                for (std::int32_t c = 0; c < internalColCount; ++c)
                    if (std::abs(ranks[std::size_t(c)]) == r)
                        sortByColumn(c, ranks[std::size_t(c)] > 0);
            m_sortPriorities.clear();
            m_hasSortPriorities = false;
        }
        return 0;
    case GRIDOP_MASK:
        // The cursor's data cell must be saved while the old row maps still say which cell that
        // is; after the new mask is in, its display position may belong to another row.
        saveCursor();
        m_rowMask = std::move(m_maskValues);
        // A vector that was moved from has an unspecified content, so it is emptied explicitly.
        m_maskValues.clear();
        rebuildDisplayMap();
        return 0;
    default: return 0;
    }
}

// ---- headers ----------------------------------------------------------------------------

int MultiCellControl::transferHeaderElement(std::int32_t index, StackedDataInfo& info, bool collect)
{
    // Every column takes three elements in turn: heading, width, format text. Index 7 is the width
    // of column 2.
    ColumnSpecifiers* c = columnSpec(index / 3);
    if (!c)
        return 0;
    switch (index % 3) {
    case 0:
        if (collect)
            return info.storeText(c->heading);
        c->heading = info.valueText();
        return 0;
    case 1: {
        if (info.isString())
            return ERR_CONVERSION;
        if (collect)
            return info.storeNumber(c->width);
        std::int64_t width = 0;
        if (!wholeNumber(info.numberValue(), width))
            return ERR_CONVERSION;
        // A width below 0 hides the column just as 0 does, and a fraction is cut: -4 becomes 0,
        // 12.9 becomes 12, 40000 becomes 32767.
        c->width = std::int32_t(std::clamp<std::int64_t>(width, 0, MAX_COLUMN_WIDTH));
        return 0;
    }
    default:
        if (!info.isString())
            return ERR_CONVERSION;
        if (collect)
            return info.storeText(c->specText);
        return c->compileSpec(info.valueText(), *transferContext(), m_controlType);
    }
}

// Builds the two column maps from the widths. Widths 10, 0, 5 give the display map 0, 2 and the
// internal map 0, -1, 1: the hidden column keeps its data and its internal positions but has no
// display column.
void MultiCellControl::endHeaders()
{
    m_displayColMap.clear();
    m_internalColMap.assign(std::size_t(internalColCount), -1);
    for (std::int32_t c = 0; c < internalColCount; ++c)
        if (m_columns[std::size_t(c)]->width > 0) {
            m_internalColMap[std::size_t(c)] = std::int32_t(m_displayColMap.size());
            m_displayColMap.push_back(c);
        }
    // Comes after the maps and before the layout, so that both work from the finished set of shown
    // columns.
    setDisplayColCount(std::int32_t(m_displayColMap.size()));
    layoutColumns();
}

// ---- cells ---------------------------------------------------------------------------------

int MultiCellControl::storeCell(StackedDataInfo& info, std::int32_t row, std::int32_t col)
{
    ColumnSpecifiers* c = columnSpec(col);
    if (!c || row < 0 || row >= internalRowCount || !info.atElement())
        return ERR_BAD_RANGE_CHANGE;
    // A column whose format names no data type takes that of the first element stored in it, and
    // keeps it for the elements that follow.
    if (c->spec.dataType == DATATYPE_UNSPECIFIED)
        c->setDataType(info.isString() ? DATATYPE_STRING : DATATYPE_NUMERIC, internalRowCount);
    // The rule is one-sided: a numeric column accepts strings and parses them, but a string column
    // refuses numbers.
    if (!c->numeric() && !info.isString())
        return ERR_MIXED_COLUMN;
    const FieldFormatContext format = formatContext();
    FieldDatum source;
    double number = 0;
    if (c->numeric()) {
        if (const int error = readNumber(info, transferContext(), number))
            return error;
        source.number = &number;
        // The first number switches the column to right alignment. The flag keeps the refresh from
        // running again for every further cell.
        if (!c->holdsNumbers) {
            c->holdsNumbers = true;
            refreshColumnAttributes();
        }
    } else {
        source = datumOf(info.value(), std::uint32_t(info.position()));
    }
    std::string shown;
    // The value goes through the display text and back into the storage. An error here returns
    // before the target is fetched, so the cell keeps its old value.
    if (const int error = formatFieldForDisplay(c->spec, source, REQUEST_OUTPUT, format, shown))
        return error;
    // The value is kept as the column's format shows it; the column's own
    // flags stay as compiled.
    FieldDatum target = c->datum(row);
    // A number the format shows as it is needs no second formatting.
    if (target.number)
        *target.number = number;
    // The record is shared by all rows of the column, so whatever the read-back does to its flags
    // must not reach the next cell. They are put back before the error is returned, hence on
    // failure too.
    const std::uint32_t flags = c->spec.fieldFlags;
    const int error = readFieldFromDisplay(c->spec, target, shown, true, false, format);
    c->spec.fieldFlags = flags;
    return error;
}

int MultiCellControl::copyOut(ColumnSpecifiers& c, std::int32_t row, StackedDataInfo& info)
{
    // Even reading can fix the type: a column that never received data takes the type of the
    // receiving array. This must precede the row test below, because setDataType makes the storage
    // that elementCount measures.
    if (c.spec.dataType == DATATYPE_UNSPECIFIED)
        c.setDataType(info.isString() ? DATATYPE_STRING : DATATYPE_NUMERIC, internalRowCount);
    if (!c.numeric() && !info.isString())
        return ERR_MIXED_COLUMN;
    if (row < 0 || row >= c.elementCount())
        return ERR_BAD_RANGE_CHANGE;
    // Numbers leave unformatted when the receiver is numeric. Only a numeric column read into a
    // string array needs the text conversion further down.
    if (!info.isString())
        return info.storeNumber(c.numbers[std::size_t(row)]);
    if (!c.numeric())
        return info.storeText(c.texts[std::size_t(row)]);
    char text[40];
    const NumberSettings numbers = transferContext() ? transferContext()->numbers() : NumberSettings{};
    const int n = formatTrimmedNumber(c.numbers[std::size_t(row)], text, numbers);
    if (n < 0)
        return ERR_CONVERSION;
    // A number that doesn't fit the receiving string is an error; cutting it would yield a
    // different number.
    if (n > info.maxLength())
        return ERR_STRING_OVERFLOW_58;
    return info.storeText(std::string_view(text, std::size_t(n)));
}

// ---- ranges -------------------------------------------------------------------------------------

int MultiCellControl::readRanges(const FieldRecord& field, bool rows, std::vector<std::int32_t>& starts,
                                 std::vector<std::int32_t>& lengths)
{
    starts.clear();
    lengths.clear();
    const MultiDataContext* context = transferContext();
    // The start and end lists are two neighbouring values of the request, so both indexes must
    // exist.
    if (!context || field.rangeValue < 0 || std::size_t(field.rangeValue) + 1 >= context->values->size())
        return ERR_BAD_RANGE_CHANGE;
    FieldValue& startValue = (*context->values)[std::size_t(field.rangeValue)];
    FieldValue& endValue = (*context->values)[std::size_t(field.rangeValue) + 1];
    if (startValue.isMarker() || endValue.isMarker())
        return ERR_BAD_RANGE_CHANGE;
    StackedDataInfo startInfo(startValue.value, *context);
    StackedDataInfo endInfo(endValue.value, *context);
    const std::int64_t unit = rows ? internalColCount : 1;
    const std::int64_t cells = std::int64_t(internalColCount) * internalRowCount;
    const int base = context->arrayBase();
    // The start list sets the number of ranges. Both lists advance together; a shorter end list
    // fails in readNumber, and surplus ends are ignored.
    for (; startInfo.atElement(); startInfo.advance(), endInfo.advance()) {
        double s = 0, e = 0;
        if (const int error = readNumber(startInfo, context, s))
            return error;
        if (const int error = readNumber(endInfo, context, e))
            return error;
        std::int64_t sv = 0, ev = 0;
        if (!wholeNumber(s, sv) || !wholeNumber(e, ev))
            return ERR_BAD_RANGE_CHANGE;
        // Rows become the positions of their first cells. With 3 columns and base 1, rows 2 to 3
        // give start 3 and end 6, and the length 6 - 3 + 3 = 6 covers both rows.
        const std::int64_t start = (sv - base) * unit;
        const std::int64_t end = (ev - base) * unit;
        std::int64_t length = 0;
        // An end before the start makes an empty range, which beginRanges uses as a pure insertion
        // point. An end past the data stops at the last cell.
        if (start >= 0 && start < cells)
            length = end < start ? 0 : end < cells ? end - start + unit : cells - start;
        if (start < INT32_MIN || start > INT32_MAX)
            return ERR_BAD_RANGE_CHANGE;
        starts.push_back(std::int32_t(start));
        lengths.push_back(std::int32_t(std::min<std::int64_t>(length, cells - std::max<std::int64_t>(start, 0))));
    }
    return 0;
}

int MultiCellControl::beginRanges(FieldRecord& field, std::int32_t total, bool rows)
{
    std::vector<std::int32_t> starts, lengths;
    // The old ranges go first, so that if the new ones are refused, none are left for
    // transferRangeElement to write into.
    m_rangeStarts.clear();
    m_rangeLengths.clear();
    if (const int error = readRanges(field, rows, starts, lengths))
        return error;
    std::int64_t covered = 0;
    for (std::int32_t n : lengths)
        covered += n;
    const std::int64_t columns = internalColCount;
    // Several ranges, or one that matches the data exactly, are overwritten in place, and the
    // sizes must agree. Only a single range may change the number of rows.
    if (starts.size() != 1 || covered == total) {
        if (covered != total)
            return ERR_BAD_RANGE_CHANGE;
        changeRows(0, 0, ROWS_KEEP);
    } else {
        // One range of whole rows takes the data's size: rows go or come at its start.
        const std::int64_t start = starts[0];
        const std::int64_t difference = std::int64_t(total) - covered;
        // A start just behind the last cell is allowed and adds rows at the end. Start, length and
        // difference must all be whole rows, since single cells can't be inserted into a row.
        if (start < 0 || start > std::int64_t(internalRowCount) * columns || start % columns ||
            lengths[0] % columns || difference % columns)
            return ERR_BAD_RANGE_CHANGE;
        if ((std::int64_t(internalRowCount) * columns + difference) > MAX_GRID_CELLS)
            return ERR_INVALID_PARAMETER_COUNT;
        // The difference isn't 0 here, so its sign alone picks the kind. With 3 columns, 9
        // elements for a range of 3 cells starting at position 3 have the difference 6: two rows
        // are inserted at row 1, and the range then covers positions 3 to 11.
        changeRows(std::int32_t(start / columns), std::int32_t(difference / columns),
                   difference < 1 ? ROWS_DELETE : ROWS_INSERT_AT);
        lengths[0] = total;
    }
    m_rangeStarts = std::move(starts);
    m_rangeLengths = std::move(lengths);
    m_rangeCurrent = 0;
    m_rangePosition = 0;
    return 0;
}

int MultiCellControl::transferRangeElement(StackedDataInfo& info)
{
    // A loop rather than a single test, so that empty ranges are skipped: with the lengths 2, 0, 3
    // the third element goes to the third range.
    while (std::size_t(m_rangeCurrent) < m_rangeStarts.size() &&
           m_rangePosition >= m_rangeLengths[std::size_t(m_rangeCurrent)]) {
        ++m_rangeCurrent;
        m_rangePosition = 0;
    }
    if (std::size_t(m_rangeCurrent) >= m_rangeStarts.size())
        return ERR_BAD_RANGE_CHANGE;
    const std::int64_t cell = std::int64_t(m_rangeStarts[std::size_t(m_rangeCurrent)]) + m_rangePosition++;
    // The position is tested in 64 bits before it is narrowed and before the changed cells are
    // touched.
    if (!validInternalPosition(cell))
        return ERR_BAD_RANGE_CHANGE;
    // A changed cell the range overwrites is no longer reported (also when
    // a later element of the range fails).
    const auto p = std::int32_t(cell);
    m_changedCells.erase(std::remove(m_changedCells.begin(), m_changedCells.end(), p), m_changedCells.end());
    return storeCell(info, internalRowOf(p), internalColOf(p));
}

// ---- attributes -----------------------------------------------------------------------------------

int MultiCellControl::transferAttributeElement(FieldRecord&, std::int32_t index, StackedDataInfo& info,
                                               std::int32_t op)
{
    const MultiDataContext* context = transferContext();
    const int base = context ? context->arrayBase() : arrayBase();
    // Elements come in threes: first, last, attribute text. The two numbers wait in members until
    // the text arrives, so the elements have to be handled in order.
    switch (index % 3) {
    case 0:
    case 1: {
        if (info.isString())
            return ERR_CONVERSION;
        std::int64_t n = 0;
        if (!wholeNumber(info.numberValue(), n))
            return ERR_BAD_RANGE_CHANGE;
        // Numbers far off the grid are kept at the 32-bit limits instead of failing; the text's
        // step cuts the range to the cells that can carry attributes.
        const auto at = std::int32_t(std::clamp<std::int64_t>(n - base, INT32_MIN, INT32_MAX));
        (index % 3 == 0 ? m_attributeRangeStart : m_attributeRangeEnd) = at;
        return 0;
    }
    default: {
        if (!info.isString())
            return ERR_CONVERSION;
        std::int64_t first = m_attributeRangeStart, last = m_attributeRangeEnd;
        // Whole rows become cells: with 3 columns, rows held as 1 and 2 cover cells 3 to 8. The
        // plain ATTR form counts rows in a list but cells in a grid. The arithmetic is in 64 bits
        // because a held number may be near the 32-bit limit.
        if (op == GRIDOP_ROW_ATTR || (op == GRIDOP_ATTR && isList())) {
            first *= internalColCount;
            last = (last + 1) * internalColCount - 1;
        }
        // The two limits differ on purpose. A range entirely off either end comes out with first
        // above last, thus empty, instead of shrinking onto the first or last cell.
        first = std::clamp<std::int64_t>(first, 0, MAX_GRID_CELLS);
        last = std::clamp<std::int64_t>(last, -1, MAX_ATTRIBUTE_CELL);
        const std::string& text = info.valueText();
        // An empty or blank text takes the attributes of the range away.
        if (text.find_first_not_of(' ') == std::string::npos) {
            clearCellAttributes(std::int32_t(first), std::int32_t(last));
            return 0;
        }
        ParsedAttributes parsed;
        const FieldCompileContext compile = context ? context->compile() : FieldCompileContext{};
        if (!compile.config)
            return 0;
        if (const int error = parseAttributeString(compile, m_window.defaultAttribute, text, parsed))
            return error;
        applyCellAttributes(std::int32_t(first), std::int32_t(last), parsed.fieldFlags, parsed.entry);
        return 0;
    }
    }
}

// ---- position lists ------------------------------------------------------------------------------------

int MultiCellControl::buildSubscriptArray(FieldRecord& field, std::int32_t op, std::int32_t selection, int order)
{
    // Works in stages: the selection gives internal cell positions, the operation turns them into
    // whole rows or row numbers where it needs to, and the result is sorted and freed of
    // duplicates.
    m_subscripts.clear();
    const std::int64_t cells = std::int64_t(internalColCount) * internalRowCount;
    switch (selection) {
    case SELECTION_ALL:
    case SELECTION_ALLC:
        m_subscripts.reserve(std::size_t(cells));
        for (std::int64_t p = 0; p < cells; ++p)
            m_subscripts.push_back(std::int32_t(p));
        break;
    case SELECTION_SEL:
    case SELECTION_SELONE: {
        std::vector<std::int32_t> shown;
        selectedDisplayCells(shown);
        for (std::int32_t d : shown) {
            // Selections are kept by the view in display positions; those without a data cell are
            // dropped.
            const std::int32_t p = displayToInternal(d);
            if (p >= 0)
                m_subscripts.push_back(p);
        }
        break;
    }
    case SELECTION_CHG:
        m_subscripts = m_changedCells;
        // Collecting the cells or rows uses the changes up, while positions and counts leave them.
        // A program that wants both must ask for the count or positions before the data.
        if (op == GRIDOP_CELL || op == GRIDOP_ROW)
            m_changedCells.clear();
        break;
    case SELECTION_CUR: {
        // The current cell must exist, so an empty grid is an error here, whereas the other
        // selections just give an empty list.
        if (displayRowCount <= 0 || displayColCount <= 0)
            return ERR_GRID_WITHOUT_CELLS;
        const std::int32_t p = displayToInternal(cursorIndex);
        if (p >= 0)
            m_subscripts.push_back(p);
        break;
    }
    case SELECTION_NEXT: {
        // When the next position isn't a valid display position, the first data cell stands in,
        // provided there is any data.
        const std::int32_t p = validDisplayPosition(displayNextApiCellIndex) ? displayToInternal(displayNextApiCellIndex)
                                                                              : -1;
        if (p >= 0)
            m_subscripts.push_back(p);
        else if (cells > 0)
            m_subscripts.push_back(0);
        break;
    }
    case SELECTION_RANGE: {
        std::vector<std::int32_t> starts, lengths;
        if (const int error = readRanges(field, true, starts, lengths))
            return error;
        for (std::size_t i = 0; i < starts.size(); ++i)
            for (std::int64_t k = 0; k < lengths[i]; ++k) {
                std::int64_t p = std::int64_t(starts[i]) + k;
                // In displayed order the ranges count display rows, so the row is translated while
                // the column stays. If display row 0 shows internal row 4 of a 3-column grid,
                // position 1 becomes 4 x 3 + 1 = 13.
                if (order == 2) {
                    const std::int32_t row = internalRowOf(std::int32_t(p));
                    if (row >= displayRowCount)
                        return ERR_BAD_RANGE_CHANGE;
                    p = internalCellPosition(displayToInternalRow(row), internalColOf(std::int32_t(p)));
                }
                if (!validInternalPosition(p))
                    return ERR_BAD_RANGE_CHANGE;
                m_subscripts.push_back(std::int32_t(p));
            }
        break;
    }
    default: return ERR_BAD_TRAILING_ATTRIBUTE;
    }

    if ((selection == SELECTION_ALL || selection == SELECTION_ALLC) && order == 0) {
        // Every cell, already in order: whole rows and row numbers follow directly.
        if (op == GRIDOP_ROWSUB || op == GRIDOP_ROWCNT) {
            m_subscripts.resize(std::size_t(internalRowCount));
            for (std::int32_t r = 0; r < internalRowCount; ++r)
                m_subscripts[std::size_t(r)] = r;
        }
        return 0;
    }
    // One listed cell brings in its whole row. With 3 columns, the positions 4, 5 and 10 lie in
    // rows 1, 1 and 3, which become 1 and 3 and then the cells 3, 4, 5, 9, 10, 11.
    if (op == GRIDOP_ROW) {
        std::vector<std::int32_t> rows;
        for (std::int32_t p : m_subscripts)
            rows.push_back(internalRowOf(p));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        m_subscripts.clear();
        for (std::int32_t r : rows)
            for (std::int32_t c = 0; c < internalColCount; ++c)
                m_subscripts.push_back(internalCellPosition(r, c));
    } else if (op == GRIDOP_ROWSUB || op == GRIDOP_ROWCNT) {
        // From here on the entries are row numbers, no longer positions. Cells of one row become
        // equal entries, which the last step merges: positions 4, 5 and 10 in 3 columns count as 2
        // rows.
        for (std::int32_t& p : m_subscripts)
            p = internalRowOf(p);
    }
    const bool rows = op == GRIDOP_ROWSUB || op == GRIDOP_ROWCNT;
    // The key must know what the entries are: a row number has no column-major index, so in column
    // order it stands for itself.
    auto key = [&](std::int32_t p) -> std::int64_t {
        if (order == 1)
            return rows ? p : columnMajorIndex(p);
        if (order == 2)
            return displayOrderIndex(p, rows);
        return p;
    };
    std::stable_sort(m_subscripts.begin(), m_subscripts.end(),
                     [&](std::int32_t a, std::int32_t b) { return key(a) < key(b); });
    // Removes equal neighbours only, so it depends on the sort before it.
    m_subscripts.erase(std::unique(m_subscripts.begin(), m_subscripts.end()), m_subscripts.end());
    return 0;
}

} // namespace zq::term

// ---- cells edited ---------------------------------------------------------------------------------------

namespace zq::term {

// Prepares the cursor's cell for the field editor: a record of its own, the stored element as its
// datum, and a control filled with the cell's text. releaseCell is the counterpart that notes the
// change.
int MultiCellControl::resolveCell(FieldRecord&, CellEdit& cell)
{
    if (displayRowCount <= 0 || displayColCount <= 0)
        return ERR_GRID_WITHOUT_CELLS;
    // Has to run before the cursor is read, since a pending position decides which cell is edited.
    applyNextPosition();
    const std::int32_t p = displayToInternal(cursorIndex);
    ColumnSpecifiers* c = columnSpec(internalColOf(p));
    // The position is tested as well as the column: in a one-column grid, -1 % 1 is 0, which would
    // pass for a real column.
    if (p < 0 || !c)
        return ERR_GRID_WITHOUT_CELLS;
    const std::int32_t row = internalRowOf(p);
    if (c->spec.dataType == DATATYPE_UNSPECIFIED)
        c->setDataType(DATATYPE_STRING, internalRowCount);  // a cell never given a value edits as text
    // The cell edits on a copy of the column's record, so attribute flags of this cell don't
    // spread to the rest of the column. CHANGED is cleared so that releaseCell sees only what this
    // edit did.
    cell.ownRecord = c->spec;
    cell.ownRecord.fieldFlags &= ~fieldflag::CHANGED;
    if (const CellAttribute* a = m_cellAttributes.find(p))
        cell.ownRecord.fieldFlags |= a->flags;
    cell.ownRecord.cursor = 0;
    cell.record = &cell.ownRecord;
    // The datum refers to the element in the column's storage, so the storage must not be resized
    // or made again while the edit uses it.
    cell.datum = c->datum(row);
    cell.ownValue = true;
    const std::string text = c->displayText(row, formatContext());
    m_editingCell = m_editingEnabled;
    // Room for the longer of the format's length and the text, and at least one character: a
    // length of 5 with a text of 8 gives 8, and an empty cell without a length gives 1.
    const std::int32_t length = std::clamp(std::max(c->spec.datalen, std::int32_t(text.size())), 1, MAX_CONTROL_DATA);
    // Without a cell editor, as in this base class, the detached record serves even when editing
    // is enabled.
    ScreenControl* control = m_editingCell ? cellEditorControl() : nullptr;
    if (control)
        control->takeData(FieldData(length));  // a fresh buffer of the cell's length
    else
        control = cellControl(length);
    if (!control)
        return ERR_GRID_WITHOUT_CELLS;
    control->setData(text.data(), int(text.size()));
    control->setScrollOffset(0);
    if (m_editingCell)
        control->displayData();
    cell.control = control;
    // The end of the text can be found only now that the control holds it. The stored position
    // serves one edit and is then reset, so the next cell doesn't inherit it.
    cell.editorPosition = m_editorPosition == EDITOR_AT_END ? control->trimmedDataLength() : m_editorPosition;
    m_editorPosition = -1;
    return 0;
}

void MultiCellControl::releaseCell(FieldRecord&, CellEdit& cell)
{
    // The pointer test accepts only an edit that resolveCell set up on the cell's own record. An
    // unchanged cell is neither recorded nor repainted.
    if (cell.record == &cell.ownRecord && (cell.ownRecord.fieldFlags & fieldflag::CHANGED)) {
        recordChangedCell();
        refreshCells();
    }
}

} // namespace zq::term
