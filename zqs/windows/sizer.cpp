/*
 * Keeps a scrolled window divided into character cells and tells the areas placed on it when the
 * cells change size. The constructor measures the window's frame with and without scroll bars;
 * layoutCells hands these figures to decideCellLayout, applies the answer and then calls resize()
 * on the listed areas. Areas hold a plain pointer to their window and the window a plain pointer
 * to them, so an area has to leave the list before either side is destroyed.
 */
#include "zqs/windows/sizer.h"

#include "zqs/shared/zqassert.h"
#include "zqs/windows/initwx.h"

#include <algorithm>

namespace zq {
namespace {

// Shared by all sizer windows. A new value takes effect at a window's next layoutCells, not at
// once.
wxSize g_minimumCell(0, 0);

wxSize measureOverhead(wxWindow* w)
{
    const wxSize outer = w->GetSize();
    const wxSize inner = w->GetClientSize();
    wxSize d(outer.GetWidth() - inner.GetWidth(), outer.GetHeight() - inner.GetHeight());
    // If either difference is below 1 the measurement is dropped as a whole and 4 pixels are
    // assumed both ways.
    if (d.GetWidth() < 1 || d.GetHeight() < 1)
        d = wxSize(4, 4);
    return d;
}

} // namespace

void SizerWindow::setMinimumCellSize(int width, int height)
{
    g_minimumCell = wxSize(width, height);
}

wxSize SizerWindow::minimumCellSize()
{
    return g_minimumCell;
}

SizerWindow::SizerWindow(wxWindow* parent, wxFrame* menuOwner, float rows, float columns)
    : ClearScrollBaseWindow(parent, wxID_ANY, "SizerWindow", wxDefaultPosition, wxSize(100, 100), wxSUNKEN_BORDER),
      m_menuOwner(menuOwner)
{
    m_canvas = new ClearBaseWindow(this, wxID_ANY, "Fixed Position Window", wxPoint(0, 0), wxSize(10000, 10000), 0);
    ZQ_ASSERT(rows != 0 && columns != 0);
    // Has to come before SetVirtualSize: the 10000 pixel area then forces scroll bars onto the 100
    // pixel window, and the second measurement, after pending events have run, includes them.
    m_overhead = measureOverhead(this);
    SetVirtualSize(10000, 10000);
    SetScrollRate(10, 10);
    AdjustScrollbars();
    processPendingEvents();
    m_scrolledOverhead = measureOverhead(this);
    // Fractions are dropped but at least one cell remains, as decideCellLayout divides by these:
    // 24.9 becomes 24 and 0.5 becomes 1.
    m_columns = std::max(1, static_cast<int>(columns));
    m_rows = std::max(1, static_cast<int>(rows));
}

SizerWindow::~SizerWindow()
{
    ZQ_ASSERT(m_areas.empty());
}

PixelRect SizerWindow::computeArea(float column, float row, float width, float height, bool pad) const
{
    return computeCellRect(m_cellWidth, m_cellHeight, column, row, width, height, pad);
}

void SizerWindow::checkRemoved(const zqSizedArea* area) const
{
    if (std::find(m_areas.begin(), m_areas.end(), area) != m_areas.end())
        assertionFailed("checkRemoved failed in sizer window", __FILE__, __LINE__);
}

void SizerWindow::layoutCells(int availableWidth, int availableHeight)
{
    CellLayoutInput in;
    in.availableWidth = availableWidth;
    in.availableHeight = availableHeight;
    in.columns = m_columns;
    in.rows = m_rows;
    in.overheadWidth = m_overhead.GetWidth();
    in.overheadHeight = m_overhead.GetHeight();
    in.scrolledOverheadWidth = m_scrolledOverhead.GetWidth();
    in.scrolledOverheadHeight = m_scrolledOverhead.GetHeight();
    in.minCellWidth = g_minimumCell.GetWidth();
    in.minCellHeight = g_minimumCell.GetHeight();
    const CellLayout l = decideCellLayout(in);

    m_cellWidth = l.cellWidth;
    m_cellHeight = l.cellHeight;
    SetVirtualSize(l.virtualWidth, l.virtualHeight);
    // One scroll step is one cell; a rate of 0 turns scrolling off in that direction.
    SetScrollRate(l.scrollHorizontally ? l.cellWidth : 0, l.scrollVertically ? l.cellHeight : 0);
    SetSize(wxDefaultCoord, wxDefaultCoord, l.windowWidth, l.windowHeight, wxSIZE_USE_EXISTING);
    AdjustScrollbars();
    Centre(wxBOTH);

    // Areas are placed in unscrolled canvas coordinates.
    const wxPoint view = GetViewStart();
    Scroll(0, 0);
    // Runs over a copy, because a resize() that lists or removes areas would invalidate iterators
    // of m_areas.
    for (zqSizedArea* area : std::vector<zqSizedArea*>(m_areas))
        area->resize();
    Scroll(view.x, view.y);
}

zqSizedArea::zqSizedArea(SizerWindow* owner, float column, float row, float width, float height, int pad)
    : m_column(column), m_row(row), m_width(width), m_height(height), m_pad(pad), m_owner(owner)
{
    recomputeRect();
    if (m_owner)
        m_owner->m_areas.push_back(this);
}

void zqSizedArea::removeFromSizer()
{
    if (!m_owner)
        return;
    auto& list = m_owner->m_areas;
    // m_owner stays set, so the destructor can still check the list and a second call does no
    // harm.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

zqSizedArea::~zqSizedArea()
{
    if (m_owner)
        m_owner->checkRemoved(this);
}

void zqSizedArea::recomputeRect()
{
    if (m_owner)
        m_rect = m_owner->computeArea(m_column, m_row, m_width, m_height, m_pad != 0);
}

void zqSizedArea::setCells(float column, float row, float width, float height)
{
    m_column = column;
    m_row = row;
    m_width = width;
    m_height = height;
    recomputeRect();
}

void zqSizedArea::attachTo(SizerWindow* owner, float column, float row, float width, float height)
{
    // Must run while m_owner still names the old window, or that window would keep a pointer to
    // this area. With a null owner the area ends up unlisted and keeps its last rectangle.
    removeFromSizer();
    m_owner = owner;
    setCells(column, row, width, height);
    if (m_owner)
        m_owner->m_areas.push_back(this);
}

} // namespace zq
