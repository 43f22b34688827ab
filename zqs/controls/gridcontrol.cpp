/*
 * Edits grid cells in place with one text box laid over the cursor's cell. The box is made on the
 * first edit, hidden afterwards and reused, and it works on a record that the grid's constructor
 * creates and the grid owns. Row changes and destruction end cell editing before the base class
 * acts.
 */
#include "zqs/controls/gridcontrol.h"

#include "zqs/controls/textcontrol.h"

namespace zq::client {

zqNativeGridControl::zqNativeGridControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeGridBase(parent, sizer, control),
      m_editorRecord(term::createDetachedScreenControl(control.channel, term::CONTROL_GRID_EDITOR, 0))
{
    setGridLines(true);
}

zqNativeGridControl::~zqNativeGridControl()
{
    // The edit window reads its record while it goes: it goes first.
    if (m_editor)
        m_editor->Destroy();
    m_editor = nullptr;
}

void zqNativeGridControl::destroyControl()
{
    setCellEditing(false);
    zqNativeGridBase::destroyControl();
}

void zqNativeGridControl::makeEditor()
{
    // Later edits reuse the existing box. Without a record m_editor stays null, which
    // showCellEditor checks after this call.
    if (m_editor || !m_editorRecord)
        return;
    m_editor = new zqNativeTextControl(parentWindow(), owner(), *m_editorRecord, m_grid->GetGridWindow(), wxID_ANY);
    // Placed over its cell here, not by the sizer.
    m_editor->removeFromSizer();
    m_editor->Hide();
    m_editorRecord->nativeControl = m_editor;
}

void zqNativeGridControl::showCellEditor(bool on)
{
    if (!on) {
        // The keys go back to the grid before the edit window goes: a
        // hidden window that keeps the focus gets none.
        if (m_editor && m_editor->IsShown()) {
            setFocusSilently(m_grid->GetGridWindow());
            m_editor->Hide();
        }
        return;
    }
    if (!validDisplayPosition(cursorIndex))
        return;
    makeEditor();
    if (!m_editor)
        return;
    const int row = displayRowOf(cursorIndex), col = displayColOf(cursorIndex);
    // Scroll first: CellToRect gives unscrolled grid coordinates, and CalcScrolledPosition
    // converts them with the scroll offset of that moment. Scrolling later would leave the box
    // beside its cell.
    m_grid->MakeCellVisible(row, col);
    const wxRect cell = m_grid->CellToRect(row, col);
    const wxPoint at = m_grid->CalcScrolledPosition(cell.GetPosition());
    if (const term::ColumnSpecifiers* c = columnSpec(displayColumnSource(col)))
        if (const wxFont* f = cellFont(columnFont(*c)))
            m_editor->SetFont(*f);
    m_editor->SetSize(at.x, at.y, cell.GetWidth(), cell.GetHeight());
    m_editor->Show();
    setFocusSilently(m_editor);
}

void zqNativeGridControl::setCursor(std::int32_t position, bool select)
{
    zqNativeGridBase::setCursor(position, select);
    if (select)
        clearSelection();
}

void zqNativeGridControl::restrictSelection()
{
    // Passing true also clears the old selection, so an invalid cursor position returns below with
    // the selection cleared and no new block.
    setCursor(cursorIndex, true);
    if (!validDisplayPosition(cursorIndex))
        return;
    const int row = displayRowOf(cursorIndex), col = displayColOf(cursorIndex);
    m_grid->SelectBlock(row, col, row, col, false);
    m_grid->Refresh();
}

void zqNativeGridControl::rowCountChanged(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows)
{
    setCellEditing(false);
    zqNativeGridBase::rowCountChanged(row, count, kind, newRows);
}

} // namespace zq::client
