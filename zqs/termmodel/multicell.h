// The multi-cell model of grids and lists: the data in the order the program
// sent it (internal rows and columns), the view of it (display rows and
// columns: sorted, filtered or masked rows, columns of nonzero width), the
// cursor, the cells the user changed, and one compiled column format
// with storage per data column.
//
// Positions:
//   internal position  internal row x internalColCount + internal column
//                      (every data cell, hidden or not)
//   display position   display row x displayColCount + display column
//   cursor index       a display position, or 0 when there is no cell
//
// The rows of the data never move: a sort installs a row order, a filter or
// mask a row mask, and the display rows are rebuilt from both. Any change of
// rows drops the sort and the filter.
//
// The toolkit grid that shows the model derives from it and overrides the
// view operations below (cursor, selection, repainting, the cell editor);
// here they only keep the model's own state, so the model runs and tests
// without a display. Data exchange with the program's arrays is in
// multicell_exchange.cpp, sorting, filtering and searching in
// multicell_sort.cpp, keys in multicell_keys.cpp. GUI thread only.
#pragma once

#include "zqs/termmodel/cellattrs.h"
#include "zqs/termmodel/multidata.h"
#include "zqs/termmodel/screencontrol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zq::term {

// Most cells a grid or list holds: every cell has a position below the
// attribute limit.
inline constexpr std::int64_t MAX_GRID_CELLS = std::int64_t(MAX_ATTRIBUTE_CELL) + 1;
// Widest column, in characters (wider ones are cut to it).
inline constexpr std::int32_t MAX_COLUMN_WIDTH = 32767;

// Row operations (changeRows kinds).
enum RowChange : int {
    ROWS_APPEND = 0,
    ROWS_INSERT_FIRST = 1,
    ROWS_INSERT_AT = 2,
    ROWS_DELETE = 3,
    ROWS_REPLACE = 4,
    ROWS_KEEP = 5,
};

// The editor position of a cell that stands for the end of its text.
inline constexpr int EDITOR_AT_END = -2;

// Filter kinds and case modes (the FILTER box's operation and selection).
inline constexpr int FILTER_LEADING = GRIDOP_LEADING;
inline constexpr int FILTER_WORD = GRIDOP_WORD;
inline constexpr int FILTER_ALL = GRIDOP_ALL;
inline constexpr int FILTER_CASE = SELECTION_FILTER_CASE;
inline constexpr int FILTER_FULL_ROW = -1;

// Word delimiters of WORD filters: FILTER_DELIMITERS_ASYNC's text, or the
// default set when none (or an empty text) was sent.
void setFilterDelimiters(const std::string& text);
const std::string& filterDelimiters();

// Whether filter text f matches text t by the kind (LEADING, WORD, ALL);
// caseMode FILTER_CASE compares exact bytes.
bool filterMatches(std::string_view t, std::string_view f, int kind, int caseMode);

// Program sort keys into ranks: columns by |value| (values less than 1 apart
// count as equal), ranked 1, 2, ... with the sign of their value; 0 keys and
// columns beyond the values get 0.
void normalizeSortKeys(const double* values, std::int32_t count, std::vector<std::int32_t>& ranks);

// Spare width spread over columns in proportion to their widths (pixels):
// 0 when they fit (no horizontal scrolling), else the scroll unit, 20, and
// nothing is spread.
int spreadColumnWidths(std::vector<std::int32_t>& widths, std::int32_t available);

// Bytewise over the shorter length, the shorter text first when equal.
int compareCountedStrings(std::string_view a, std::string_view b);

// One data column.
struct ColumnSpecifiers {
    std::int32_t width = 0;        // characters; 0 hides the column
    std::int32_t pixelWidth = 0;
    bool holdsNumbers = false;     // numbers are shown right-aligned
    std::int32_t maxDataLength = 0;
    std::int32_t elementSize = 0;
    FieldRecord spec;              // compiled column format
    std::string heading;
    std::string specText;
    std::vector<double> numbers;       // numeric columns: one per internal row
    std::vector<std::string> texts;    // string and untyped columns

    bool numeric() const { return spec.dataType == DATATYPE_NUMERIC; }
    std::int32_t elementCount() const { return std::int32_t(numeric() ? numbers.size() : texts.size()); }
    // Compiles the column's format text (as in HEADERS) for the control type. 0, an error of
    // the compiler, or 885 for a control (X) format.
    int compileSpec(std::string_view text, const MultiDataContext& context, std::int32_t controlType);
    // The column takes a data type: its storage is made again, empty.
    void setDataType(std::int32_t dataType, std::int32_t rows);
    // The stored element of a row as the field editor and formats read it.
    FieldDatum datum(std::int32_t row);
    // The row's value as the column's format shows it ("" when it cannot).
    std::string displayText(std::int32_t row, const FieldFormatContext& format) const;
    // Rows as changeRows moves them (kind, at row, count rows).
    void resizeStorage(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows);
};

class MultiCellControl : public MultiDataControl {
public:
    explicit MultiCellControl(std::int32_t controlType);
    ~MultiCellControl() override;
    MultiCellControl(const MultiCellControl&) = delete;
    MultiCellControl& operator=(const MultiCellControl&) = delete;

    bool isList() const { return m_controlType == CONTROL_LIST; }
    std::int32_t controlKind() const { return m_controlType; }

    // ---- the multi-data operations (multicell_exchange.cpp)
    int beginTransfer(FieldRecord& field, std::int32_t total, std::int32_t operation,
                      std::int32_t selection) override;
    int transferElement(FieldRecord& field, std::int32_t index, StackedDataInfo& info, std::int32_t operation,
                        std::int32_t selection) override;
    int endTransfer(FieldRecord& field, std::int32_t total, std::int32_t operation,
                    std::int32_t selection) override;
    int displayData(FieldRecord& field, const MultiDataContext& context) override;
    int prepareInput(FieldRecord& field, const MultiDataContext& context) override;
    int collectData(FieldRecord& field, const MultiDataContext& context) override;
    int resolveCell(FieldRecord& field, CellEdit& cell) override;
    void releaseCell(FieldRecord& field, CellEdit& cell) override;
    // multicell_keys.cpp
    int handleKey(FieldRecord& field, CellEdit& cell, int& action) override;
    // The key map: 0 no editing action (the editor handles the key), 1 the
    // key is used up, 2 the edit ends with action.
    int filterKey(FieldRecord& field, int key, int& action);

    // ---- view operations; the toolkit grid overrides them
    virtual void setCellEditing(bool on);
    virtual bool isEditingCell() const { return m_editingCell; }
    virtual void setDisplayColCount(std::int32_t n);
    virtual void changeRows(std::int32_t row, std::int32_t count, int kind);
    virtual void rowCountChanged(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows);
    virtual void layoutColumns();
    virtual void beginBatch() {}
    virtual void endBatch() {}
    virtual void applyCellAttributes(std::int32_t first, std::int32_t last, std::uint32_t flags,
                                     const AttributeEntry& entry);
    virtual void clearCellAttributes(std::int32_t first, std::int32_t last);
    virtual void restrictSelection() {}
    virtual void refreshFocus() {}
    virtual void setCursor(std::int32_t position, bool select);
    virtual void clearSelection() {}
    virtual void gotoPosition(std::int32_t n);
    virtual void applyFontMetrics() {}
    virtual void refreshColumnAttributes() {}
    virtual void applyDefaultColours(const AttributeEntry& fieldAttribute, const AttributeEntry& windowDefault) {}
    virtual void setGridLines(bool on) { m_gridLines = on; }
    // The display cells selected, in any order.
    virtual void selectedDisplayCells(std::vector<std::int32_t>& out) const {}
    virtual bool displayRowSelected(std::int32_t row) const { return false; }
    virtual void selectDisplayCell(std::int32_t position, bool on) {}
    virtual void selectDisplayRow(std::int32_t row, bool on) {}
    // Shift with a cursor key: the block selection grows by rows and columns.
    virtual void extendSelection(std::int32_t rows, std::int32_t columns) {}
    // The in-place editor shown or hidden, and its record (null: none).
    virtual void showCellEditor(bool on) {}
    virtual ScreenControl* cellEditorControl() { return nullptr; }
    // The native view a cell's editing record reports its keys to.
    virtual NativeView* cellView() { return nullptr; }
    // Cells changed in place: repaint.
    virtual void refreshCells() {}
    // Whether the control is shown active (cell attributes and selections
    // apply only then).
    virtual bool shownActive() const { return true; }
    virtual void beep();
    // Pixels of a character of the window, and the control's width in cells.
    virtual std::int32_t characterWidth() const { return 8; }
    virtual std::int32_t cellsWide() const { return m_cellsWide; }
    void setCellsWide(std::int32_t cells) { m_cellsWide = cells; }

    // ---- sorting, filtering, searching (multicell_sort.cpp)
    void sortByColumn(std::int32_t column, bool ascending);
    void toggleSortByColumn(std::int32_t column);
    void applyFilter(std::string_view text, std::int32_t column, int kind, int caseMode);
    void searchRows(std::string_view text);
    // Drops the sort (order, ranks) and rebuilds the display rows.
    void removeSort();

    // ---- positions
    bool validDisplayPosition(std::int64_t p) const;
    bool validInternalPosition(std::int64_t p) const;
    bool validCursorIndex(std::int64_t p) const { return p == 0 || validDisplayPosition(p); }
    std::int32_t displayToInternalRow(std::int32_t row) const;
    std::int32_t internalCellPosition(std::int32_t row, std::int32_t column) const;
    std::int32_t displayCellPosition(std::int32_t row, std::int32_t column) const;
    std::int32_t displayToInternal(std::int32_t position) const;
    std::int32_t internalToDisplay(std::int32_t position) const;
    std::int32_t displayRowOf(std::int32_t p) const { return displayColCount ? p / displayColCount : 0; }
    std::int32_t displayColOf(std::int32_t p) const { return displayColCount ? p % displayColCount : 0; }
    std::int32_t internalRowOf(std::int32_t p) const { return internalColCount ? p / internalColCount : 0; }
    std::int32_t internalColOf(std::int32_t p) const { return internalColCount ? p % internalColCount : 0; }
    std::int64_t columnMajorIndex(std::int32_t p) const;
    std::int64_t displayOrderIndex(std::int32_t p, bool rows) const;
    std::int32_t clampPosition(std::int32_t p, std::int32_t rows, std::int32_t columns) const;
    bool moveTo(std::int32_t position, bool select);
    bool moveToCell(std::int32_t row, std::int32_t column, bool select);
    bool moveBy(std::int32_t rows, std::int32_t columns, bool select);
    void applyNextPosition();
    void revalidateCursor();
    void rebuildDisplayMap();
    // Saves the cursor's data cell, clears the selection and drops the row
    // maps: the step before every rebuild.
    void saveCursor();
    void recordChangedCell();
    void compactChangedCells();

    // ---- what the view reads
    bool hasColumns() const { return m_hasColumns; }
    ColumnSpecifiers* columnSpec(std::int32_t internalColumn);
    const ColumnSpecifiers* columnSpec(std::int32_t internalColumn) const;
    // The internal column shown in a display column (-1 outside).
    std::int32_t displayColumnSource(std::int32_t displayColumn) const;
    // The text of a display cell as its column's format shows it.
    std::string displayCellText(std::int32_t displayRow, std::int32_t displayColumn) const;
    std::string internalCellText(std::int32_t row, std::int32_t column) const;
    const CellAttributeMap& cellAttributes() const { return m_cellAttributes; }
    const std::vector<std::int32_t>& changedCells() const { return m_changedCells; }
    const std::vector<std::int32_t>& sortRanks() const { return m_sortRanks; }
    const std::vector<std::int32_t>& subscriptArray() const { return m_subscripts; }
    bool hasRowMask() const { return !m_rowMask.empty(); }
    bool rowShown(std::int32_t internalRow) const;
    std::int32_t sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }
    bool singleSelection() const { return m_singleSelection; }
    bool leaveAtEdges() const { return m_leaveAtEdges; }
    bool gridLines() const { return m_gridLines; }
    bool editingEnabled() const { return m_editingEnabled; }
    bool prepared() const { return m_prepared; }
    bool shiftSelecting() const { return m_shiftSelecting; }
    bool ctrlMoving() const { return m_ctrlMoving; }
    FieldFormatContext formatContext() const;
    // The array base of the last request seen (1 before any).
    int arrayBase() const;

    // ---- the position list of the collect operations (exchange)
    int buildSubscriptArray(FieldRecord& field, std::int32_t operation, std::int32_t selection, int order);

    // Counts and cursor, as the Parts name them.
    std::int32_t displayColCount = 0;
    std::int32_t displayRowCount = 0;
    std::int32_t internalRowCount = 0;
    std::int32_t internalColCount = 0;
    std::int32_t savedCursor = 0;
    std::int32_t cursorIndex = 0;
    std::int32_t displayNextApiCellIndex = 0;
    bool selectOnMove = false;

protected:
    // Exchange helpers.
    int storeCell(StackedDataInfo& info, std::int32_t row, std::int32_t column);
    int copyOut(ColumnSpecifiers& column, std::int32_t row, StackedDataInfo& info);
    int beginRanges(FieldRecord& field, std::int32_t total, bool rows);
    int readRanges(const FieldRecord& field, bool rows, std::vector<std::int32_t>& starts,
                   std::vector<std::int32_t>& lengths);
    int transferRangeElement(StackedDataInfo& info);
    int transferAttributeElement(FieldRecord& field, std::int32_t index, StackedDataInfo& info,
                                 std::int32_t operation);
    int transferHeaderElement(std::int32_t index, StackedDataInfo& info, bool collect);
    void destroyColumns();
    void endHeaders();
    void noteContext(const MultiDataContext& context);
    // Keys.
    int moveVertical(int action, bool select);
    int moveLeft(int action, bool select, int& outAction);
    int moveRight(int action, bool select, int& outAction);
    int enterKey(int& action, bool select);
    // The detached record a cell that is not edited in place shows through.
    ScreenControl* cellControl(std::int32_t datalen);
    // Rows at the top of every rebuild and sort.
    void installRowOrder(std::vector<std::int32_t> order);

    std::int32_t m_controlType;
    std::int32_t m_cellsWide = 40;
    bool m_hasColumns = false;
    std::vector<std::unique_ptr<ColumnSpecifiers>> m_columns;
    std::vector<std::int32_t> m_rowOrder;        // empty: identity
    std::vector<std::uint8_t> m_rowMask;         // empty: every row shown
    std::vector<std::uint8_t> m_maskValues;
    std::vector<std::int32_t> m_displayRowMap;   // empty: identity
    std::vector<std::int32_t> m_internalRowMap;  // empty: identity
    std::vector<std::int32_t> m_displayColMap;
    std::vector<std::int32_t> m_internalColMap;
    std::vector<std::int32_t> m_subscripts;
    std::vector<std::int32_t> m_changedCells;
    std::vector<std::int32_t> m_sortRanks;
    std::vector<double> m_sortPriorities;
    bool m_hasSortPriorities = false;
    bool m_leaveAtEdges = false;
    bool m_singleSelection = false;
    std::int32_t m_dataRowOffset = 0;
    std::int32_t m_dataRowCount = 0;
    std::int32_t m_attributeRangeStart = 0;
    std::int32_t m_attributeRangeEnd = 0;
    std::vector<std::int32_t> m_rangeStarts;
    std::vector<std::int32_t> m_rangeLengths;
    std::int32_t m_rangeCurrent = 0;
    std::int32_t m_rangePosition = 0;
    std::int32_t m_sortColumn = -1;
    bool m_sortAscending = true;
    bool m_gridLines = true;
    CellAttributeMap m_cellAttributes;
    // Editing (grids) and keys.
    bool m_editingEnabled = false;
    bool m_editingCell = false;
    bool m_shiftSelecting = false;
    bool m_ctrlMoving = false;
    bool m_prepared = false;  // lists: prepared for input once
    std::int32_t m_editorPosition = -1;
    std::unique_ptr<ScreenControl, void (*)(ScreenControl*)> m_cellControl;
    // Formats read outside a transfer (the table, filters, searches).
    const FieldsConfig* m_config = nullptr;
    FieldsState m_formatState;
    FieldWindow m_window;
    const NamedAttributes* m_names = nullptr;
};

} // namespace zq::term
