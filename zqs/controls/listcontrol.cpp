/*
 * Turns the grid base into a row picker by switching off lines and dragging and keeping the
 * toolkit's selected row in step with the model's cursor position.
 */
#include "zqs/controls/listcontrol.h"

namespace zq::client {

zqNativeListControl::zqNativeListControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeGridBase(parent, sizer, control)
{
    m_grid->SetGridLineColour(wxColour(0, 0, 255));
    m_grid->EnableGridLines(false);
    term::MultiCellControl::setGridLines(false);
    m_grid->DisableDragRowSize();
    m_grid->DisableDragColSize();
}

void zqNativeListControl::showFocus()
{
    if (displayRowCount <= 0 || displayColCount <= 0)
        return;
    // Under single selection the highlight frame gets width 0 and disappears.
    m_grid->SetCellHighlightPenWidth(singleSelection() ? 0 : focusPenWidth());
    m_grid->ForceRefresh();
}

void zqNativeListControl::setCursor(std::int32_t position, bool select)
{
    // Before preparation only the model's cursor moves.
    if (!prepared()) {
        term::MultiCellControl::setCursor(position, select);
        return;
    }
    if (select && validDisplayPosition(position)) {
        m_grid->savedPenWidth = m_grid->GetCellHighlightPenWidth();
        m_grid->SelectRow(displayRowOf(position), false);
        m_grid->SetCellHighlightPenWidth(m_grid->savedPenWidth);
    }
    // Runs for an invalid position too, which has selected no row above.
    zqNativeGridBase::setCursor(position, select);
}

void zqNativeListControl::restrictSelection()
{
    if (displayRowCount <= 0 || displayColCount <= 0 || !validDisplayPosition(cursorIndex))
        return;
    const int row = displayRowOf(cursorIndex);
    const wxArrayInt rows = m_grid->GetSelectedRows();
    // Already just the cursor's row, so no repaint; otherwise SelectRow with false drops the other
    // rows.
    if (rows.size() == 1 && rows[0] == row)
        return;
    m_grid->SelectRow(row, false);
    m_grid->Refresh();
}

} // namespace zq::client
