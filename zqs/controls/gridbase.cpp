/*
 * Puts a wxGrid inside a native control and makes it the view of the multi-cell model. The table
 * holds no cells: it answers the toolkit's questions about counts, texts and attributes from the
 * model. Model changes run through overridden methods that let the base class work first and then
 * tell the toolkit grid, which reads the new state back through the table. In the other direction,
 * clicks are turned into model calls and queued keys, and key events go to the hooks. Cursor moves
 * made by the program run under CursorMove, so the selection handlers do not take them for the
 * user's.
 */
#include "zqs/controls/gridbase.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/colours.h"

#include <wx/settings.h>

#include <algorithm>

namespace zq::client {

namespace {

constexpr std::uint32_t WINDOW_COLOURS = 0x100;  // attribute word: the window's system colours
constexpr int HEADING_EXTRA = 4;                 // heading height over the character height
constexpr int ROW_LESS = 2;                      // row height under the character height
constexpr int SCROLL_UNIT = 20;

// A new attribute object carries one reference, which belongs to the caller. It is given back with
// DecRef and never deleted directly.
wxGridCellAttr* freshAttribute()
{
    return new wxGridCellAttr();
}

int wxAlignmentOf(int alignment)
{
    switch (alignment) {
    case term::ALIGN_RIGHT: return wxALIGN_RIGHT;
    case term::ALIGN_CENTRE: return wxALIGN_CENTRE;
    default: return wxALIGN_LEFT;
    }
}

// Sets the cursor of the toolkit grid without the selection handler acting on it.
class CursorMove {
public:
    // The former value is restored rather than false, so guards can nest: an inner one does not
    // switch the flag off while an outer one still needs it.
    explicit CursorMove(GridFromwxGrid* grid) : m_grid(grid), m_was(grid->inSelectCell) { grid->inSelectCell = true; }
    ~CursorMove() { m_grid->inSelectCell = m_was; }

private:
    GridFromwxGrid* m_grid;
    bool m_was;
};

} // namespace

// ---- the toolkit grid and its table ----------------------------------------------

GridFromwxGrid::GridFromwxGrid(wxWindow* parent, zqNativeGridBase& o, const wxSize& size)
    : wxGrid(parent, wxID_ANY, wxPoint(0, 0), size, wxWANTS_CHARS | wxBORDER_NONE), owner(o)
{
}

int GridTable::GetNumberRows() { return m_owner.displayRowCount; }
int GridTable::GetNumberCols() { return m_owner.displayColCount; }

wxString GridTable::GetValue(int row, int col)
{
    const std::string text = m_owner.displayCellText(row, col);
    return codePageText(text.data(), int(text.size()));
}

wxString GridTable::GetColLabelValue(int col)
{
    // col is a display column and has to be turned into its source column before the specifiers
    // are looked up. Without specifiers the heading is empty.
    const term::ColumnSpecifiers* c = m_owner.columnSpec(m_owner.displayColumnSource(col));
    return c ? codePageText(c->heading.data(), int(c->heading.size())) : wxString();
}

wxGridCellAttr* GridTable::GetAttr(int row, int col, wxGridCellAttr::wxAttrKind)
{
    return m_owner.cellAttribute(row, col);
}

// The message only announces a change the model has already made, since the counts are read from
// there. That is why the result is true even without a view. For inserting and deleting, a is the
// position and b the count; for appending, a is the count.
bool GridTable::notify(int message, int a, int b)
{
    if (wxGrid* view = GetView()) {
        wxGridTableMessage m(this, message, a, b);
        view->ProcessTableMessage(m);
    }
    return true;
}

bool GridTable::InsertRows(size_t pos, size_t count)
{
    return notify(wxGRIDTABLE_NOTIFY_ROWS_INSERTED, int(pos), int(count));
}
bool GridTable::AppendRows(size_t count) { return notify(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, int(count), 0); }
bool GridTable::DeleteRows(size_t pos, size_t count)
{
    return notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, int(pos), int(count));
}
bool GridTable::InsertCols(size_t pos, size_t count)
{
    return notify(wxGRIDTABLE_NOTIFY_COLS_INSERTED, int(pos), int(count));
}
bool GridTable::AppendCols(size_t count) { return notify(wxGRIDTABLE_NOTIFY_COLS_APPENDED, int(count), 0); }
bool GridTable::DeleteCols(size_t pos, size_t count)
{
    return notify(wxGRIDTABLE_NOTIFY_COLS_DELETED, int(pos), int(count));
}

// ---- construction ------------------------------------------------------------------

zqNativeGridBase::zqNativeGridBase(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false), term::MultiCellControl(control.controlType),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ Grid Base", wxPoint(rect().x, rect().y),
                 wxSize(std::max(rect().width, 1), std::max(rect().height, 1))),
      m_table(*this)
{
    m_grid = new GridFromwxGrid(this, *this, GetClientSize());
    // The false leaves the table with this object, as m_table is a member the grid must not
    // delete. Lists select whole rows, grids single cells.
    m_grid->SetTable(&m_table, false, isList() ? wxGrid::wxGridSelectRows : wxGrid::wxGridSelectCells);
    m_grid->SetRowLabelSize(0);
    m_grid->SetColLabelAlignment(wxALIGN_CENTRE, wxALIGN_CENTRE);
    // Lets layoutColumns set a column to width 0, as it may for one without specifiers.
    m_grid->SetColMinimalAcceptableWidth(0);
    // The toolkit's cell frame stays off until the grid gets the focus; showFocus then gives it a
    // width.
    m_grid->SetCellHighlightPenWidth(0);
    m_grid->SetCellHighlightROPenWidth(0);
    m_grid->SetMargins(0, 0);
    m_grid->EnableEditing(false);
    m_grid->DisableDragColMove();
    m_grid->SetScrollLineX(SCROLL_UNIT);
    // Kept because layoutColumns subtracts it from the room for the columns.
    m_scrollBarWidth = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);

    m_grid->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &zqNativeGridBase::onCellLeftClick, this);
    m_grid->Bind(wxEVT_GRID_CELL_LEFT_DCLICK, &zqNativeGridBase::onCellLeftDouble, this);
    m_grid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &zqNativeGridBase::onRightClick, this);
    m_grid->Bind(wxEVT_GRID_LABEL_RIGHT_CLICK, &zqNativeGridBase::onRightClick, this);
    m_grid->Bind(wxEVT_GRID_CELL_RIGHT_DCLICK, &zqNativeGridBase::onRightDouble, this);
    m_grid->Bind(wxEVT_GRID_LABEL_RIGHT_DCLICK, &zqNativeGridBase::onRightDouble, this);
    m_grid->Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &zqNativeGridBase::onLabelLeftClick, this);
    m_grid->Bind(wxEVT_GRID_LABEL_LEFT_DCLICK, &zqNativeGridBase::onLabelLeftDouble, this);
    m_grid->Bind(wxEVT_GRID_SELECT_CELL, &zqNativeGridBase::onSelectCell, this);
    m_grid->Bind(wxEVT_GRID_RANGE_SELECTED, &zqNativeGridBase::onRangeSelected, this);
    // Bound to the grid and to its cell window, so keys arrive at the same handlers whichever of
    // the two has the focus.
    for (wxWindow* w : {static_cast<wxWindow*>(m_grid), m_grid->GetGridWindow()}) {
        w->Bind(wxEVT_KEY_DOWN, &zqNativeGridBase::onGridKeyDown, this);
        w->Bind(wxEVT_KEY_UP, &zqNativeGridBase::onGridKeyUp, this);
        w->Bind(wxEVT_CHAR, &zqNativeGridBase::onGridChar, this);
    }
    wxWindow* cells = m_grid->GetGridWindow();
    cells->Bind(wxEVT_MOTION, &zqNativeGridBase::onGridMouse, this);
    cells->Bind(wxEVT_MOUSEWHEEL, &zqNativeGridBase::onGridMouse, this);
    cells->Bind(wxEVT_SET_FOCUS, &zqNativeGridBase::onGridFocus, this);
    cells->Bind(wxEVT_KILL_FOCUS, &zqNativeGridBase::onGridFocusLost, this);
    Bind(wxEVT_SET_FOCUS, &zqNativeGridBase::onBaseFocus, this);
    bindInput(this, false);
    setCellsWide(std::int32_t(control.width));
    applyFontMetrics();
}

// The children have to go in the body, because members such as m_table are destroyed before the
// window base class would get to them. The attribute references held here are given back only
// after the grid has gone.
zqNativeGridBase::~zqNativeGridBase()
{
    // The toolkit grid and the cell editor read this object while they go.
    DestroyChildren();
    m_grid = nullptr;
    dropCellAttributeCache();
    for (wxGridCellAttr* a : m_columnAttrs)
        a->DecRef();
    m_columnAttrs.clear();
}

void zqNativeGridBase::destroyControl()
{
    // Editing ends while the control is still whole; the base class takes it down afterwards.
    setCellEditing(false);
    zqNativeControl::destroyControl();
}

// ---- native control --------------------------------------------------------------

int zqNativeGridBase::filterKey(term::FieldRecord& field, int key, void* extra)
{
    // The model reports its action separately, and it is passed on only with result 2. extra then
    // has to point to an int.
    int action = -1;
    const int result = term::MultiCellControl::filterKey(field, key, action);
    if (result == 2 && extra)
        *static_cast<int*>(extra) = action;
    return result;
}

void zqNativeGridBase::cursorCellOffset(term::ScreenControl&, term::CellPoint& cell)
{
    // Replaces the caller's cell with the cursor's row and column inside the grid, 0-based and in
    // the model's internal order rather than the displayed one. Without a matching internal
    // position it is 0, 0.
    const std::int32_t p = displayToInternal(cursorIndex);
    cell = p < 0 ? term::CellPoint{0, 0} : term::CellPoint{float(internalRowOf(p)), float(internalColOf(p))};
}

void zqNativeGridBase::markCellOffset(term::ScreenControl&, term::CellPoint& cell)
{
    // As in cursorCellOffset, but for the cell kept in displayNextApiCellIndex instead of the
    // cursor.
    const std::int32_t p = displayToInternal(displayNextApiCellIndex);
    cell = p < 0 ? term::CellPoint{0, 0} : term::CellPoint{float(internalRowOf(p)), float(internalColOf(p))};
}

void zqNativeGridBase::showActiveState(bool active)
{
    if (!active)
        clearSelection();
    else if (isList())
        restrictSelection();
    // Has to be set before the column attributes are rebuilt, because they choose active or
    // inactive colours by it.
    activeShown = active;
    refreshColumnAttributes();
    m_grid->ForceRefresh();
}

void zqNativeGridBase::setHighlight(bool) {}

void zqNativeGridBase::setFont(const wxFont& font) { m_grid->SetLabelFont(font); }

void zqNativeGridBase::applyPixelRect()
{
    zqNativeControl::applyPixelRect();
    // Without columns there is nothing to lay out. Otherwise the widths and the grid's own size
    // are redone in one batch, so it repaints once.
    if (!hasColumns())
        return;
    beginBatch();
    layoutColumns();
    applyFontMetrics();
    endBatch();
}

bool zqNativeGridBase::fieldBeingEdited() const
{
    return screenControl() && screenControl()->editing;
}

void zqNativeGridBase::queueKey(int key) { enqueueKey(key, keySourceOf(this)); }

// ---- the model's view ------------------------------------------------------------

std::int32_t zqNativeGridBase::characterWidth() const { return std::max(cellSize().GetWidth(), 1); }

std::int32_t zqNativeGridBase::cellsWide() const
{
    // The control's present width goes before the one stored in the model, which may date from
    // construction.
    return screenControl() ? std::int32_t(screenControl()->width) : term::MultiCellControl::cellsWide();
}

void zqNativeGridBase::beginBatch() { m_grid->BeginBatch(); }
void zqNativeGridBase::endBatch() { m_grid->EndBatch(); }

void zqNativeGridBase::setDisplayColCount(std::int32_t n)
{
    // Read before the base class changes it. The difference is then taken from the model's count,
    // not from n. Going from 5 columns to 3 deletes two at position 3, the end of what remains.
    const std::int32_t old = displayColCount;
    term::MultiCellControl::setDisplayColCount(n);
    if (displayColCount > old)
        m_table.AppendCols(std::size_t(displayColCount - old));
    else if (displayColCount < old)
        m_table.DeleteCols(std::size_t(displayColCount), std::size_t(old - displayColCount));
    // Attributes are kept by display column, so none can be carried over to the new arrangement.
    for (wxGridCellAttr* a : m_columnAttrs)
        a->DecRef();
    m_columnAttrs.clear();
    dropCellAttributeCache();
    refreshColumnAttributes();
}

void zqNativeGridBase::rowCountChanged(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows)
{
    const std::int32_t old = displayRowCount;
    // Wider than the counts, so that the sum cannot overflow. The sum also shows that a deletion
    // only matches with a negative count.
    std::int64_t expected = old;
    if (kind >= term::ROWS_APPEND && kind <= term::ROWS_DELETE)
        expected = std::int64_t(old) + count;
    else if (kind == term::ROWS_REPLACE)
        expected = count;
    std::int32_t at = row;
    // The kind and position of a change are trusted only if they explain the new total. From 10
    // rows, an insertion of 3 fits 13; if newRows is 11 instead, it is handled as a replacement
    // and the one extra row is appended.
    if (expected != newRows) {
        kind = term::ROWS_REPLACE;
        at = 0;
    }
    // The model has to be up to date before the toolkit is told, because the grid asks the table
    // for its counts.
    term::MultiCellControl::rowCountChanged(row, count, kind, newRows);
    const std::int32_t n = newRows - old;
    if (n < 0) {
        // Keeps the deleted range inside the old rows: with 10 rows and 3 to delete, the position
        // is at most 7.
        at = std::clamp(at, 0, old + n);
        m_table.DeleteRows(std::size_t(at), std::size_t(-n));
    } else if (n > 0) {
        if (kind == term::ROWS_INSERT_FIRST)
            m_table.InsertRows(0, std::size_t(n));
        else if (kind == term::ROWS_INSERT_AT)
            m_table.InsertRows(std::size_t(std::clamp(at, 0, old)), std::size_t(n));
        else
            m_table.AppendRows(std::size_t(n));
    }
    // Adding or deleting rows can leave the toolkit's cursor on another cell than the model's.
    placeToolkitCursor();
}

void zqNativeGridBase::layoutColumns()
{
    term::MultiCellControl::layoutColumns();
    std::vector<std::int32_t> widths;
    for (std::int32_t c = 0; c < displayColCount; ++c) {
        const term::ColumnSpecifiers* col = columnSpec(displayColumnSource(c));
        widths.push_back(col ? col->pixelWidth : 0);
    }
    // The room is the rectangle without the vertical scroll bar. A result of 0 hides the
    // horizontal scroll bar; any other value leaves it to the toolkit.
    const int unit = term::spreadColumnWidths(widths, rect().width - m_scrollBarWidth);
    m_grid->SetScrollLineX(SCROLL_UNIT);
    m_grid->ShowScrollbars(unit ? wxSHOW_SB_DEFAULT : wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    for (std::int32_t c = 0; c < displayColCount; ++c)
        m_grid->SetColSize(c, widths[std::size_t(c)]);
    refreshColumnAttributes();
}

void zqNativeGridBase::applyCellAttributes(std::int32_t first, std::int32_t last, std::uint32_t flags,
                                           const AttributeEntry& entry)
{
    term::MultiCellControl::applyCellAttributes(first, last, flags, entry);
    // Cached objects were built from the former entries. Once they are dropped, the repaint
    // fetches new ones through cellAttribute.
    dropCellAttributeCache();
    m_grid->ForceRefresh();
}

void zqNativeGridBase::clearCellAttributes(std::int32_t first, std::int32_t last)
{
    term::MultiCellControl::clearCellAttributes(first, last);
    dropCellAttributeCache();
    m_grid->ForceRefresh();
}

void zqNativeGridBase::showFocus()
{
    // An empty grid has no cell to frame.
    if (displayRowCount > 0 && displayColCount > 0) {
        m_grid->SetCellHighlightPenWidth(focusPenWidth());
        m_grid->ForceRefresh();
    }
}

void zqNativeGridBase::refreshFocus()
{
    if (fieldBeingEdited())
        showFocus();
}

void zqNativeGridBase::placeToolkitCursor()
{
    if (!validDisplayPosition(cursorIndex))
        return;
    const int row = displayRowOf(cursorIndex), col = displayColOf(cursorIndex);
    // SetGridCursor raises the same selection event as a user's click, which onSelectCell would
    // otherwise act on.
    CursorMove guard(m_grid);
    m_grid->SetGridCursor(row, col);
}

void zqNativeGridBase::setCursor(std::int32_t position, bool select)
{
    // The steps below use cursorIndex and not position, so the toolkit follows what the model made
    // of the request. Ending the extension makes the next one start from the new cursor.
    term::MultiCellControl::setCursor(position, select);
    m_extending = false;
    if (!validDisplayPosition(cursorIndex))
        return;
    m_grid->MakeCellVisible(displayRowOf(cursorIndex), displayColOf(cursorIndex));
    placeToolkitCursor();
}

void zqNativeGridBase::clearSelection()
{
    m_extending = false;
    // The pointer is tested because the destructor sets it to null.
    if (m_grid && m_grid->IsSelection()) {
        m_grid->ClearSelection();
        m_grid->Refresh();
    }
}

void zqNativeGridBase::selectedDisplayCells(std::vector<std::int32_t>& out) const
{
    out.clear();
    // Each block is cut to the present row and column counts, so that only cells the model has are
    // listed, row by row within a block.
    for (const wxGridBlockCoords& b : m_grid->GetSelectedBlocks())
        for (int r = std::max(b.GetTopRow(), 0); r <= b.GetBottomRow() && r < displayRowCount; ++r)
            for (int c = std::max(b.GetLeftCol(), 0); c <= b.GetRightCol() && c < displayColCount; ++c)
                out.push_back(displayCellPosition(r, c));
}

bool zqNativeGridBase::displayRowSelected(std::int32_t row) const
{
    // Column 0 stands for the whole row, which fits lists, where the toolkit selects entire rows.
    return row >= 0 && row < displayRowCount && displayColCount > 0 && m_grid->IsInSelection(row, 0);
}

void zqNativeGridBase::selectDisplayCell(std::int32_t p, bool on)
{
    if (!validDisplayPosition(p))
        return;
    const int row = displayRowOf(p), col = displayColOf(p);
    // A block of one cell; the last argument adds it to the selection instead of replacing what is
    // selected.
    if (on)
        m_grid->SelectBlock(row, col, row, col, true);
    else
        m_grid->DeselectCell(row, col);
}

void zqNativeGridBase::selectDisplayRow(std::int32_t row, bool on)
{
    if (row < 0 || row >= displayRowCount)
        return;
    if (on)
        m_grid->SelectRow(row, true);
    else
        m_grid->DeselectRow(row);
    m_grid->Refresh();
}

void zqNativeGridBase::extendSelection(std::int32_t rows, std::int32_t columns)
{
    if (!validDisplayPosition(cursorIndex))
        return;
    // The anchor stays while the end moves, and the cursor is not touched. From row 2, two calls
    // of one row down select rows 2 to 3 and then 2 to 4. If either position has become invalid,
    // the extension starts again at the cursor.
    if (!m_extending || !validDisplayPosition(m_extendAnchor) || !validDisplayPosition(m_extendEnd)) {
        m_extending = true;
        m_extendAnchor = m_extendEnd = cursorIndex;
    }
    const std::int32_t row = std::clamp(displayRowOf(m_extendEnd) + rows, 0, displayRowCount - 1);
    const std::int32_t col = std::clamp(displayColOf(m_extendEnd) + columns, 0, displayColCount - 1);
    m_extendEnd = displayCellPosition(row, col);
    // Replaces the previous block, so moving back towards the anchor makes the selection smaller.
    m_grid->SelectBlock(displayRowOf(m_extendAnchor), displayColOf(m_extendAnchor), row, col, false);
    m_grid->MakeCellVisible(row, col);
}

void zqNativeGridBase::refreshCells() { m_grid->ForceRefresh(); }

void zqNativeGridBase::setGridLines(bool on)
{
    term::MultiCellControl::setGridLines(on);
    m_grid->SetGridLineColour(wxColour(0, 0, 255));
    m_grid->EnableGridLines(on);
}

void zqNativeGridBase::applyDefaultColours(const AttributeEntry& fieldAttribute, const AttributeEntry& windowDefault)
{
    zqNativeControl::applyAttributes(fieldAttribute, windowDefault);
    // Headings take the field's colours, while the default cell background is the window's. Cells
    // with an attribute of their own get their colours through cellAttribute.
    m_grid->SetLabelBackgroundColour(getBackgroundColour(fieldAttribute));
    m_grid->SetLabelTextColour(getForegroundColour(fieldAttribute));
    m_grid->SetDefaultCellBackgroundColour(getBackgroundColour(windowDefault));
    m_grid->ForceRefresh();
}

// ---- fonts and attributes -----------------------------------------------------------

FontFlags zqNativeGridBase::columnFont(const term::ColumnSpecifiers& column) const
{
    // The column's own font is merged with the window's entry for grid cells; without a parent
    // window it is used alone.
    FontFlags own(std::int16_t(column.spec.attribute.fontFace), column.spec.attribute.fontFlags);
    if (parentWindow())
        return mergeFontFlags(own, parentWindow()->fontGroup().entry(term::CONTROL_GRID_EDITOR));
    return own;
}

namespace {

// A font without a size policy fills its cell.
FontFlags withSizePolicy(const FontFlags& font)
{
    FontFlags f(font.faceId(), font.flags());
    if (!(f.flags() & FONT_SIZE_POLICY_MASK))
        f.setFlags(std::uint16_t(f.flags() | FONT_MAX));
    return f;
}

} // namespace

const wxFont* zqNativeGridBase::cellFont(const FontFlags& font) const
{
    const wxSize cell = cellSize();
    const auto sized = controlHooks().sizedFont;
    // Null is a normal answer when there is no font hook or no cell size yet. Callers then leave
    // the font as it is.
    if (!sized || cell.GetWidth() <= 0 || cell.GetHeight() <= 0)
        return nullptr;
    return sized(term::CONTROL_GRID_EDITOR, withSizePolicy(font), cell.GetWidth(), cell.GetHeight());
}

void zqNativeGridBase::applyFont()
{
    const wxSize cell = cellSize();
    const auto sized = controlHooks().sizedFont;
    if (!sized || !parentWindow() || cell.GetWidth() <= 0 || cell.GetHeight() <= 0)
        return;
    // Concerns the headings only, since setFont sets the label font. Cell fonts are set in
    // applyFontMetrics and with the column attributes.
    FontFlags heading = withSizePolicy(parentWindow()->fontGroup().entry(controlType()));
    // A list's headings stand out in bold, as the toolkit draws them, unless
    // the window's fonts name a weight.
    if (isList() && !(heading.flags() & (FONT_BOLD | FONT_LIGHT)))
        heading.setFlags(std::uint16_t(heading.flags() | FONT_BOLD));
    if (const wxFont* f = sized(controlType(), heading, cell.GetWidth(), cell.GetHeight()))
        setFont(*f);
}

int zqNativeGridBase::columnAlignment(const term::ColumnSpecifiers& column) const
{
    // A column holding numbers gets the right flag on top of its own flags, and alignmentFor makes
    // the final choice.
    const std::uint32_t flags = column.spec.controlFlags | (column.holdsNumbers ? controlflag::RIGHT : 0);
    return wxAlignmentOf(term::alignmentFor(flags, term::CONTROL_GRID_EDITOR));
}

void zqNativeGridBase::applyFontMetrics()
{
    // The cached attributes hold fonts fitted to the former cell size.
    dropCellAttributeCache();
    const wxSize cell = cellSize();
    if (cell.GetHeight() > 0) {
        // A character height of 20 gives rows of 18 and headings of 24 pixels. The true also
        // resizes the rows that already exist.
        m_grid->SetDefaultRowSize(std::max(cell.GetHeight() - ROW_LESS, 1), true);
        m_grid->SetColLabelSize(cell.GetHeight() + HEADING_EXTRA);
    }
    const PixelRect& r = rect();
    m_grid->SetSize(0, 0, std::max(r.width, 1), std::max(r.height, 1));
    if (parentWindow())
        if (const wxFont* f = cellFont(parentWindow()->fontGroup().entry(term::CONTROL_GRID_EDITOR)))
            m_grid->SetDefaultCellFont(*f);
}

void zqNativeGridBase::refreshColumnAttributes()
{
    std::vector<wxGridCellAttr*> made;
    for (std::int32_t c = 0; c < displayColCount; ++c) {
        const term::ColumnSpecifiers* col = columnSpec(displayColumnSource(c));
        // Made even for a column without specifiers, so that the index in the vector always equals
        // the display column.
        wxGridCellAttr* a = freshAttribute();
        if (col) {
            AttributeEntry e = col->spec.attribute;
            // Set in a copy, so the column's stored attribute does not change.
            e.attribute |= WINDOW_COLOURS;
            a->SetBackgroundColour(activeShown ? getBackgroundColour(e) : colourFromTable(COLOUR_INACTIVE_BACKGROUND));
            a->SetTextColour(activeShown ? getForegroundColour(e) : colourFromTable(COLOUR_INACTIVE_FOREGROUND));
            if (const wxFont* f = cellFont(columnFont(*col)))
                a->SetFont(*f);
            a->SetAlignment(columnAlignment(*col), wxALIGN_CENTRE);
        }
        made.push_back(a);
    }
    // The new set is complete before the old one is released. DecRef only gives up this object's
    // share; an attribute the grid still holds lives on until the grid releases it.
    for (wxGridCellAttr* a : m_columnAttrs)
        a->DecRef();
    m_columnAttrs.swap(made);
    // Cell attributes take their font and alignment from the column as well, so they are out of
    // date now.
    dropCellAttributeCache();
    m_grid->Refresh();
}

void zqNativeGridBase::dropCellAttributeCache()
{
    for (auto& entry : m_cellAttrCache)
        entry.second->DecRef();
    m_cellAttrCache.clear();
}

wxGridCellAttr* zqNativeGridBase::cellAttribute(int row, int col)
{
    // The vector can be shorter or longer than the column count for a moment, because
    // setDisplayColCount tells the toolkit before it rebuilds the attributes.
    if (displayRowCount <= 0 || displayColCount <= 0 || col < 0 || std::size_t(col) >= m_columnAttrs.size() ||
        row < 0 || row >= displayRowCount)
        return freshAttribute();
    wxGridCellAttr* a = m_columnAttrs[std::size_t(col)];
    // An inactive control ignores the attributes of single cells and shows the column's inactive
    // colours throughout.
    if (activeShown) {
        // Cell attributes are stored by internal position, so the displayed position has to be
        // translated first.
        const std::int32_t p = displayToInternal(displayCellPosition(row, col));
        const term::CellAttribute* cell = p >= 0 ? cellAttributes().find(p) : nullptr;
        const term::ColumnSpecifiers* spec = p >= 0 ? columnSpec(internalColOf(p)) : nullptr;
        if (cell && spec) {
            // Serial in the upper half and display column in the lower: serial 3 in column 2 gives
            // 0x300000002. Cells with the same serial in one column share one object; the column
            // belongs in the key because font and alignment depend on it.
            const std::uint64_t key = (std::uint64_t(cell->serial) << 32) | std::uint32_t(col);
            auto it = m_cellAttrCache.find(key);
            if (it == m_cellAttrCache.end()) {
                wxGridCellAttr* made = freshAttribute();
                AttributeEntry e = cell->entry;
                e.attribute |= WINDOW_COLOURS;
                made->SetBackgroundColour(getBackgroundColour(e));
                made->SetTextColour(getForegroundColour(e));
                const FontFlags own(std::int16_t(e.fontFace), e.fontFlags);
                if (const wxFont* f = cellFont(mergeFontFlags(own, columnFont(*spec))))
                    made->SetFont(*f);
                made->SetAlignment(columnAlignment(*spec), wxALIGN_CENTRE);
                it = m_cellAttrCache.emplace(key, made).first;
            }
            a = it->second;
        }
    }
    // The toolkit releases one reference for each attribute it is given. The vector or the cache
    // needs to keep its own, so one is added here; the fresh object returned above already carries
    // the caller's.
    a->IncRef();
    return a;
}

// ---- toolkit events ---------------------------------------------------------------------

void zqNativeGridBase::onCellLeftClick(wxGridEvent& event)
{
    // Without the highlight the grid acts like a single button: the click gives the control's hot
    // key, or the mouse key if it has none, and no cell is selected.
    if (!highlighted) {
        const int hot = screenControl() ? screenControl()->hotKey : 0;
        queueKey(hot ? hot : KEY_LEFT_PRESS);
        return;
    }
    // A plain click is carried out by moveToCell and not passed on. With Ctrl or Shift the event
    // is skipped, so the toolkit can change its selection too.
    const bool plain = !event.ControlDown() && !event.ShiftDown();
    const bool moved = moveToCell(event.GetRow(), event.GetCol(), plain);
    // The other code is queued only if the field is being edited and the click really changed the
    // cell.
    queueKey(fieldBeingEdited() && moved ? 0xCE00 : KEY_LEFT_PRESS);
    if (!plain)
        event.Skip();
}

void zqNativeGridBase::onCellLeftDouble(wxGridEvent&) { queueKey(KEY_LEFT_DOUBLE); }
void zqNativeGridBase::onRightClick(wxGridEvent&) { queueKey(KEY_RIGHT_PRESS); }
void zqNativeGridBase::onRightDouble(wxGridEvent&) { queueKey(KEY_RIGHT_DOUBLE); }
// Bound although it does nothing: as the event is not skipped, the toolkit's own handling of the
// double click stays out.
void zqNativeGridBase::onLabelLeftDouble(wxGridEvent&) {}

void zqNativeGridBase::onLabelLeftClick(wxGridEvent& event)
{
    const term::ColumnSpecifiers* c = columnSpec(displayColumnSource(event.GetCol()));
    // Clicks on a heading without specifiers or with sorting switched off are dropped without
    // queuing a key.
    if (!c || (c->spec.fieldFlags & fieldflag::NOSORT))
        return;
    beginBatch();
    toggleSortByColumn(displayColumnSource(event.GetCol()));
    endBatch();
}

void zqNativeGridBase::onSelectCell(wxGridEvent& event)
{
    event.Skip();
    // The flag is set while the program itself moves the cursor; only the user's selections go
    // further.
    if (m_grid->inSelectCell || !singleSelection())
        return;
    // restrictSelection changes the selection and would come back here through the toolkit's
    // events.
    CursorMove guard(m_grid);
    // One block reaching outside the newly chosen row is enough, for example row 2 still selected
    // when row 5 is chosen. The loop ends there, as the blocks it walks no longer describe the
    // selection.
    for (const wxGridBlockCoords& b : m_grid->GetSelectedBlocks())
        if (b.GetTopRow() != event.GetRow() || b.GetBottomRow() != event.GetRow()) {
            restrictSelection();
            return;
        }
}

void zqNativeGridBase::onRangeSelected(wxGridRangeSelectEvent& event)
{
    event.Skip();
    if (m_grid->inSelectCell)
        return;
    // Only a range over several rows is cut back, and only while the field is edited; a range
    // within one row may stand.
    if (fieldBeingEdited() && event.Selecting() &&
        event.GetBottomRow() > event.GetTopRow() && singleSelection()) {
        CursorMove guard(m_grid);
        restrictSelection();
    }
}

void zqNativeGridBase::onGridKeyDown(wxKeyEvent& event)
{
    if (!controlHooks().keyDown) {
        event.Skip();
        return;
    }
    controlHooks().keyDown(event, keySourceOf(this));
    // The toolkit grid takes Space for its own selection and Esc for
    // clearing it, and no character follows: the character goes to the
    // keyboard layer from here, so Esc ends the input as in any field.
    const int code = event.GetKeyCode();
    // A skipped event means that the keyboard layer left the key to the toolkit. With a modifier
    // held, the toolkit keeps it.
    if (event.GetSkipped() && (code == WXK_SPACE || code == WXK_ESCAPE) && !event.HasAnyModifiers() &&
        controlHooks().charEvent) {
        // Cleared before the call so that the hook starts with an unskipped event, and again
        // afterwards so that the toolkit does not get the key even if the hook skips it.
        event.Skip(false);
        controlHooks().charEvent(event, keySourceOf(this));
        event.Skip(false);
    }
}

void zqNativeGridBase::onGridKeyUp(wxKeyEvent& event)
{
    // The toolkit ends its own Shift selection on this key.
    if (event.GetKeyCode() == WXK_SHIFT || !controlHooks().keyUp)
        event.Skip();
    else
        controlHooks().keyUp(event, keySourceOf(this));
}

void zqNativeGridBase::onGridChar(wxKeyEvent& event)
{
    // Without a hook the character is left to the toolkit.
    if (controlHooks().charEvent)
        controlHooks().charEvent(event, keySourceOf(this));
    else
        event.Skip();
}

void zqNativeGridBase::onGridMouse(wxMouseEvent& event)
{
    if (event.GetEventType() == wxEVT_MOUSEWHEEL) {
        // The wheel goes to the hook alone, so the grid does not scroll by itself as well; without
        // a hook the toolkit handles it.
        if (controlHooks().mouseWheel)
            controlHooks().mouseWheel(event);
        else
            event.Skip();
        return;
    }
    // Without the highlight a drag over the cells selects nothing.
    if (!highlighted && event.Dragging())
        return;
    event.Skip();
}

void zqNativeGridBase::onGridFocus(wxFocusEvent& event)
{
    event.Skip();
    showFocus();
}

void zqNativeGridBase::onGridFocusLost(wxFocusEvent& event)
{
    event.Skip();
    // Takes back the frame that showFocus gave the current cell.
    if (displayRowCount > 0 && displayColCount > 0) {
        m_grid->SetCellHighlightPenWidth(0);
        m_grid->ForceRefresh();
    }
}

void zqNativeGridBase::onBaseFocus(wxFocusEvent&)
{
    // Hands the focus on to the cell window, where the grid's key and focus handlers are bound.
    if (m_grid)
        m_grid->GetGridWindow()->SetFocus();
}

} // namespace zq::client
