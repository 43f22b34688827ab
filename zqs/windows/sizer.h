// The character-cell sizer: a scrolled window that places areas given in
// character cells (fractions allowed) and recomputes their pixel rectangles
// whenever its cell size changes. The arithmetic is in sizermath.h.
//
// Areas register in their constructor and must leave through
// removeFromSizer before they are destroyed; a sizer window must be empty
// when it goes. GUI thread only.
#pragma once

#include "zqs/windows/basewindow.h"
#include "zqs/windows/sizermath.h"

#include <memory>
#include <vector>

namespace zq::client {
struct LineDrawResources;
}

namespace zq {

class zqSizedArea;

// A sizer window's menu as its session sees it: off the shared menu bar
// while the session is hidden, back on it when the session shows. The menu
// itself belongs to the client layer.
class SizerMenu {
public:
    virtual ~SizerMenu() = default;
    virtual void detach() = 0;
    virtual void attach() = 0;
};

class SizerWindow : public ClearScrollBaseWindow {
public:
    // rows and columns of the screen; both must be non-zero.
    SizerWindow(wxWindow* parent, wxFrame* menuOwner, float rows, float columns);
    ~SizerWindow() override;

    // Recomputes the cell size for the available pixels, the window's own
    // size, scrolling, and every area's rectangle.
    void layoutCells(int availableWidth, int availableHeight);
    PixelRect computeArea(float column, float row, float width, float height, bool pad) const;
    // Asserts that the area is no longer listed.
    void checkRemoved(const zqSizedArea* area) const;

    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // The window on which the areas' windows are placed.
    ClearBaseWindow* canvas() const { return m_canvas; }
    wxFrame* menuOwner() const { return m_menuOwner; }
    const std::vector<zqSizedArea*>& areas() const { return m_areas; }
    wxSize overhead() const { return m_overhead; }
    wxSize scrolledOverhead() const { return m_scrolledOverhead; }

    // Resources kept for the life of the window and released with it: the
    // glyph strip of line drawing, and the menu.
    void setLineDrawResources(std::shared_ptr<client::LineDrawResources> resources)
    {
        m_lineDraw = std::move(resources);
    }
    client::LineDrawResources* lineDrawResources() const { return m_lineDraw.get(); }
    void setMenuFrame(std::shared_ptr<SizerMenu> menu) { m_menuFrame = std::move(menu); }
    SizerMenu* menuFrame() const { return m_menuFrame.get(); }

    // Process-wide minimum cell size (screen action 4352).
    static void setMinimumCellSize(int width, int height);
    static wxSize minimumCellSize();

private:
    friend class zqSizedArea;

    std::vector<zqSizedArea*> m_areas;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
    std::shared_ptr<client::LineDrawResources> m_lineDraw;
    wxSize m_overhead;
    wxSize m_scrolledOverhead;
    wxFrame* m_menuOwner = nullptr;
    std::shared_ptr<SizerMenu> m_menuFrame;
    ClearBaseWindow* m_canvas = nullptr;
    int m_columns = 0;
    int m_rows = 0;
};

class zqSizedArea {
public:
    zqSizedArea(SizerWindow* owner, float column, float row, float width, float height, int pad);
    // Takes every list entry of this area out of its sizer window.
    virtual void removeFromSizer();
    virtual ~zqSizedArea();
    // Lays the area's window out from rect(); called when the cell size changes.
    virtual void resize() = 0;

    void recomputeRect();
    const PixelRect& rect() const { return m_rect; }
    wxRect wxRectangle() const { return wxRect(m_rect.x, m_rect.y, m_rect.width, m_rect.height); }
    SizerWindow* owner() const { return m_owner; }
    float column() const { return m_column; }
    float row() const { return m_row; }
    float width() const { return m_width; }
    float height() const { return m_height; }
    void setCells(float column, float row, float width, float height);
    // Lists the area again (after removeFromSizer) in owner at those cells.
    void attachTo(SizerWindow* owner, float column, float row, float width, float height);

private:
    float m_column;
    float m_row;
    float m_width;
    float m_height;
    int m_pad;
    SizerWindow* m_owner;
    PixelRect m_rect;
};

} // namespace zq
