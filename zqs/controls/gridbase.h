// The toolkit side of grids and lists: a native control that is also the
// multi-cell model (termmodel/multicell.h) and a plain window ("ZQ Grid
// Base") holding the toolkit grid, which reads the model through a data
// table. The model keeps data, cursor and order; the toolkit grid keeps the
// selection, scrolls and paints. Keys reach the terminal's keyboard layer,
// clicks become key codes, a click on a heading sorts.
//
// Two things the stock toolkit grid does not do are done here: while the
// control is not highlighted (its field takes no input) dragging over cells
// selects nothing, and Shift with a cursor key or Page Up/Down grows the
// block selection from where it started by a cell or a page. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/multicell.h"
#include "zqs/windows/basewindow.h"

#include <wx/grid.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zq::client {

class zqNativeGridBase;

// The toolkit grid of a grid or list.
class GridFromwxGrid : public wxGrid {
public:
    GridFromwxGrid(wxWindow* parent, zqNativeGridBase& owner, const wxSize& size);

    bool inSelectCell = false;  // the cell-selection handler is running, or the model moves the cursor
    int savedPenWidth = 0;
    zqNativeGridBase& owner;
};

// What the toolkit grid reads: counts, texts, headings and attributes of
// the display cells of its owner's model.
class GridTable : public wxGridTableBase {
public:
    explicit GridTable(zqNativeGridBase& owner) : m_owner(owner) {}
    int GetNumberRows() override;
    int GetNumberCols() override;
    wxString GetValue(int row, int col) override;
    void SetValue(int, int, const wxString&) override {}
    wxString GetColLabelValue(int col) override;
    wxString GetRowLabelValue(int) override { return wxString(); }
    bool CanHaveAttributes() override { return true; }
    wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override;
    // The model has already changed: these only tell the view.
    bool InsertRows(size_t pos, size_t count) override;
    bool AppendRows(size_t count) override;
    bool DeleteRows(size_t pos, size_t count) override;
    bool InsertCols(size_t pos, size_t count) override;
    bool AppendCols(size_t count) override;
    bool DeleteCols(size_t pos, size_t count) override;

private:
    bool notify(int message, int a, int b);
    zqNativeGridBase& m_owner;
};

class zqNativeGridBase : public zqNativeControl, public term::MultiCellControl, public BaseWindow {
public:
    zqNativeGridBase(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeGridBase() override;

    GridFromwxGrid* gridView() const { return m_grid; }
    // The highlight pen while the control has the focus: grid 2, list 3.
    virtual int focusPenWidth() const = 0;
    virtual void showFocus();
    // The attribute of a cell as the table hands it out (one reference added).
    wxGridCellAttr* cellAttribute(int row, int col);

    // ---- native control
    wxWindow* window() override { return this; }
    term::MultiDataControl* multiData() override { return this; }
    void destroyControl() override;
    int filterKey(term::FieldRecord& field, int key, void* extra) override;
    void cursorCellOffset(term::ScreenControl& control, term::CellPoint& cell) override;
    void markCellOffset(term::ScreenControl& control, term::CellPoint& cell) override;
    void showActiveState(bool active) override;
    void setHighlight(bool on) override;
    void applyAttributes(const AttributeEntry&, const AttributeEntry&) override {}
    void setFont(const wxFont& font) override;
    void applyFont() override;
    void applyPixelRect() override;

    // ---- the model's view
    void setDisplayColCount(std::int32_t n) override;
    void rowCountChanged(std::int32_t row, std::int32_t count, int kind, std::int32_t newRows) override;
    void layoutColumns() override;
    void beginBatch() override;
    void endBatch() override;
    void applyCellAttributes(std::int32_t first, std::int32_t last, std::uint32_t flags,
                             const AttributeEntry& entry) override;
    void clearCellAttributes(std::int32_t first, std::int32_t last) override;
    void refreshFocus() override;
    void setCursor(std::int32_t position, bool select) override;
    void clearSelection() override;
    void applyFontMetrics() override;
    void refreshColumnAttributes() override;
    void applyDefaultColours(const AttributeEntry& fieldAttribute, const AttributeEntry& windowDefault) override;
    void setGridLines(bool on) override;
    void selectedDisplayCells(std::vector<std::int32_t>& out) const override;
    bool displayRowSelected(std::int32_t row) const override;
    void selectDisplayCell(std::int32_t position, bool on) override;
    void selectDisplayRow(std::int32_t row, bool on) override;
    void extendSelection(std::int32_t rows, std::int32_t columns) override;
    term::NativeView* cellView() override { return this; }
    void refreshCells() override;
    bool shownActive() const override { return activeShown; }
    std::int32_t characterWidth() const override;
    std::int32_t cellsWide() const override;

protected:
    // Moves the toolkit's cursor to the model's without reporting it back.
    void placeToolkitCursor();
    // The toolkit font of control type 12 for a font merged with the column's.
    const wxFont* cellFont(const FontFlags& font) const;
    FontFlags columnFont(const term::ColumnSpecifiers& column) const;
    int columnAlignment(const term::ColumnSpecifiers& column) const;
    // Whether the control's field is the one being edited.
    bool fieldBeingEdited() const;

    GridFromwxGrid* m_grid = nullptr;
    GridTable m_table;

private:
    void dropCellAttributeCache();
    void onCellLeftClick(wxGridEvent& event);
    void onCellLeftDouble(wxGridEvent& event);
    void onRightClick(wxGridEvent& event);
    void onRightDouble(wxGridEvent& event);
    void onLabelLeftClick(wxGridEvent& event);
    void onLabelLeftDouble(wxGridEvent& event);
    void onSelectCell(wxGridEvent& event);
    void onRangeSelected(wxGridRangeSelectEvent& event);
    void onGridKeyDown(wxKeyEvent& event);
    void onGridKeyUp(wxKeyEvent& event);
    void onGridChar(wxKeyEvent& event);
    void onGridMouse(wxMouseEvent& event);
    void onGridFocus(wxFocusEvent& event);
    void onGridFocusLost(wxFocusEvent& event);
    void onBaseFocus(wxFocusEvent& event);
    void queueKey(int key);

    std::vector<wxGridCellAttr*> m_columnAttrs;
    std::unordered_map<std::uint64_t, wxGridCellAttr*> m_cellAttrCache;
    int m_scrollBarWidth = 0;
    // Shift selection: where the block started and where it now ends.
    bool m_extending = false;
    std::int32_t m_extendAnchor = 0;
    std::int32_t m_extendEnd = 0;
};

} // namespace zq::client
