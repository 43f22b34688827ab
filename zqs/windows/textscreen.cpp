/*
 * Shows a grid of character cells in a window and turns mouse events over it into queued key
 * codes. A change to the cells comes back through the observer callbacks, which draw it into an
 * off-screen bitmap and invalidate the matching pixels; the paint handler later copies that bitmap
 * out and adds the caret, which is never stored in it. The bitmap's size must equal cell size
 * times grid size, so font, cell-size and grid changes go through applyCellSize to rebuild it. A
 * timer redraws blinking cells and stops itself once none is left.
 */
#include "zqs/windows/textscreen.h"

#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/windows/linedraw.h"
#include "zqs/windows/painter.h"
#include "zqs/windows/screenactions.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/fontenum.h>

#include <algorithm>
#include <cctype>

namespace zq::client {

namespace {

// The first window constructed takes this slot, and its destructor empties it; another window that
// still exists is not promoted in its place.
TextScreenWindow* g_current = nullptr;
bool g_mouseClicked = false;

// Default point size of the face when no cell size was given.
constexpr int DEFAULT_POINT_SIZE = 11;
// A glyph strip holds 256 cells side by side and bitmaps stay below 32768
// pixels a side.
constexpr int MAX_CELL_WIDTH = 127;
// The width limit keeps a strip at 256 * 127 = 32512 pixels, where 128 would already reach 32768.
// The height is not multiplied by the strip, so it can be larger.
constexpr int MAX_CELL_HEIGHT = 255;
// Half a blink period.
constexpr int BLINK_MILLISECONDS = 500;

// The sizes are compared first because std::equal gets no end for b and would read past a shorter
// one. The casts are needed because std::tolower is undefined for negative char values.
bool sameFace(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

AttributeEntry consoleDefault()
{
    return terminalDefaultAttribute();
}

} // namespace

std::string& screenMainFontName()
{
    static std::string name = "SystemPC";
    return name;
}

std::string& screen3dFontName()
{
    static std::string name;
    return name;
}

bool& screenMouseClicked()
{
    return g_mouseClicked;
}

TextScreenWindow* currentTextScreen()
{
    return g_current;
}

void setCurrentTextScreen(TextScreenWindow* window)
{
    g_current = window;
}

wxBEGIN_EVENT_TABLE(TextScreenWindow, zq::ClearBaseWindow)
    EVT_PAINT(TextScreenWindow::onPaint)
    EVT_ERASE_BACKGROUND(TextScreenWindow::onEraseBackground)
    EVT_MOUSE_EVENTS(TextScreenWindow::onMouse)
wxEND_EVENT_TABLE()

TextScreenWindow::TextScreenWindow(wxWindow* parent, int rows, int columns)
    : zq::ClearBaseWindow(parent, wxID_ANY, "TextWin", wxDefaultPosition, wxDefaultSize, 0, "TextWin"),
      m_cells(rows, columns, consoleDefault()), m_painter(std::make_unique<CharacterPainter>()), m_blinkTimer(this)
{
    Bind(wxEVT_TIMER, &TextScreenWindow::onBlinkTimer, this, m_blinkTimer.GetId());
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The order from here matters: reloadFonts decides whether the main face is installed,
    // measureDefaultCell reads that answer, and applyCellSize needs the measured size. The cell
    // size is still 0 during reloadFonts, so that call builds no buffer.
    m_cells.setDefaultAttribute(consoleDefault());
    m_cells.setObserver(this);
    reloadFonts();
    measureDefaultCell();
    applyCellSize();
    if (!g_current)
        g_current = this;
}

// The observer is detached so that the cells cannot call back into a window that is being taken
// apart.
TextScreenWindow::~TextScreenWindow()
{
    m_blinkTimer.Stop();
    m_cells.setObserver(nullptr);
    if (g_current == this)
        g_current = nullptr;
}

void TextScreenWindow::writeText(int row, int column, const std::string& cp437Bytes)
{
    m_cells.writeText(row, column, cp437Bytes, m_cells.defaultAttribute(), 0);
}

void TextScreenWindow::setCaret(int row, int column)
{
    m_cells.moveCursor(row, column);
    m_cells.showCaret(true);
}

void TextScreenWindow::clearScreen()
{
    m_cells.clearScreen();
}

std::string TextScreenWindow::rowText(int row) const
{
    return m_cells.rowText(row);
}

// A grid change reported during resize finds a buffer of the old size, which allChanged skips;
// applyCellSize then builds and paints the new one once.
void TextScreenWindow::resizeCells(int rows, int columns)
{
    m_cells.resize(rows, columns);
    applyCellSize();
}

// Takes the extent of "M" as the cell. The memory DC needs a selected bitmap before it can
// measure, hence the small probe. If the main face was not found, no face name is set and wx picks
// a teletype face.
void TextScreenWindow::measureDefaultCell()
{
    wxBitmap probe(8, 8, 24);
    wxMemoryDC dc(probe);
    wxFontInfo info(DEFAULT_POINT_SIZE);
    info.Family(wxFONTFAMILY_TELETYPE);
    if (isCurrentFontGood())
        info.FaceName(screenMainFontName());
    dc.SetFont(wxFont(info));
    wxCoord w = 0, h = 0;
    dc.GetTextExtent("M", &w, &h);
    m_cellWidth = std::clamp(int(w), 4, MAX_CELL_WIDTH);
    m_cellHeight = std::clamp(int(h), 8, MAX_CELL_HEIGHT);
}

// A zero or negative size is ignored and the present one stays; a large one is cut, so a width of
// 200 becomes 127.
void TextScreenWindow::setCellSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    m_cellWidth = std::min(width, MAX_CELL_WIDTH);
    m_cellHeight = std::min(height, MAX_CELL_HEIGHT);
    applyCellSize();
}

void TextScreenWindow::applyCellSize()
{
    m_painter->setCellSize(m_cellWidth, m_cellHeight);
    wxSize size = screenPixelSize();
    SetMinSize(size);
    SetSize(size);
    // Dropping the buffer forces a repaint even when the pixel size is unchanged, as after a
    // change of face. Otherwise ensureBuffer would see a matching size and keep the old glyphs.
    m_buffer = wxBitmap();
    ensureBuffer();
    Refresh(false);
}

void TextScreenWindow::ensureBuffer()
{
    wxSize size = screenPixelSize();
    if (m_buffer.IsOk() && m_buffer.GetWidth() == size.x && m_buffer.GetHeight() == size.y)
        return;
    m_buffer = wxBitmap(std::max(1, size.x), std::max(1, size.y), 24);
    repaintAll();
}

// Does not call ensureBuffer, which itself calls this after creating the bitmap. The buffer is
// deselected at the end because a bitmap can be selected into only one DC at a time.
void TextScreenWindow::repaintAll()
{
    if (!m_buffer.IsOk() || m_cellWidth <= 0 || m_cellHeight <= 0)
        return;
    wxMemoryDC dc(m_buffer);
    for (int r = 0; r < m_cells.rows(); ++r)
        m_painter->drawCells(dc, m_cells, r, 0, m_cells.columns(), false, false);
    dc.SelectObject(wxNullBitmap);
    Refresh(false);
    watchBlink();
}

void TextScreenWindow::watchBlink()
{
    // takeDrewBlink stands first so that it is called after every drawing pass, even while the
    // timer is running.
    if (m_painter->takeDrewBlink() && !m_blinkTimer.IsRunning())
        m_blinkTimer.Start(BLINK_MILLISECONDS);
}

// Flips the blink phase and redraws only runs of blinking cells. With blinking cells at columns 4
// to 6, end stops at 7, three cells are drawn from column 4, and the scan goes on at 7.
void TextScreenWindow::onBlinkTimer(wxTimerEvent&)
{
    if (!m_buffer.IsOk() || m_cellWidth <= 0 || m_cellHeight <= 0)
        return;
    m_painter->setBlinkHidden(!m_painter->blinkHidden());
    bool any = false;
    wxMemoryDC dc(m_buffer);
    const int columns = m_cells.columns();
    for (int r = 0; r < m_cells.rows(); ++r)
        for (int c = 0; c < columns;) {
            int end = c;
            while (end < columns && (cellEffects(m_cells.attributeAt(r * columns + end)) & EFFECT_BLINK))
                ++end;
            if (end == c) {
                ++c;
                continue;
            }
            any = true;
            m_painter->drawCells(dc, m_cells, r, c, end - c, false, false);
            refreshCells(r, c, end - c);
            c = end;
        }
    dc.SelectObject(wxNullBitmap);
    // The result is dropped: whether the timer goes on is decided by the scan above.
    m_painter->takeDrewBlink();
    if (!any) {
        // With no blinking cell left the phase returns to visible, so that text which blinks later
        // is not first drawn hidden.
        m_blinkTimer.Stop();
        m_painter->setBlinkHidden(false);
    }
}

void TextScreenWindow::refreshCells(int row, int column, int count)
{
    // One cell more on each side: 3-D frames reach into the neighbours.
    int x = std::max(0, (column - 1) * m_cellWidth);
    // With cells 8 pixels wide, column 5 and count 3, the invalidated strip runs from x 32 to 72,
    // cut at the screen's edges.
    int right = std::min(screenPixelSize().x, (column + count + 1) * m_cellWidth);
    RefreshRect(wxRect(x, row * m_cellHeight, right - x, m_cellHeight), false);
}

// Splits a run at row ends and drops what passes the last row. On 80 columns, 5 cells from column
// 78 become 2 cells there and 3 at the start of the next row. The column must lie inside the row,
// since the first piece is measured from it.
void TextScreenWindow::drawSpan(int row, int column, int count, bool repaintLeft, bool repaintRight)
{
    ensureBuffer();
    if (m_cellWidth <= 0 || m_cellHeight <= 0)
        return;
    wxMemoryDC dc(m_buffer);
    const int columns = m_cells.columns();
    while (count > 0 && row < m_cells.rows()) {
        int piece = std::min(count, columns - column);
        m_painter->drawCells(dc, m_cells, row, column, piece, repaintLeft, repaintRight);
        refreshCells(row, column, piece);
        count -= piece;
        ++row;
        column = 0;
    }
    dc.SelectObject(wxNullBitmap);
    watchBlink();
}

void TextScreenWindow::cellsChanged(int row, int column, int count, bool repaintLeft, bool repaintRight)
{
    drawSpan(row, column, count, repaintLeft, repaintRight);
}

void TextScreenWindow::rectangleScrolled(int firstRow, int firstColumn, int lastRow, int lastColumn, bool up)
{
    ensureBuffer();
    if (lastRow <= firstRow || m_cellWidth <= 0 || m_cellHeight <= 0)
        return;
    // Move the pixels one row; the vacated row is drawn when it is blanked.
    const int x = firstColumn * m_cellWidth, w = (lastColumn - firstColumn + 1) * m_cellWidth;
    const int h = (lastRow - firstRow) * m_cellHeight;
    const int fromY = (up ? firstRow + 1 : firstRow) * m_cellHeight;
    const int toY = (up ? firstRow : firstRow + 1) * m_cellHeight;
    // Source and target overlap, so the strip is copied out first. Scrolling rows 2 to 5 up with
    // 16-pixel cells moves 48 pixels from y 48 to y 32; the refresh covers all 64, including the
    // vacated row.
    wxBitmap moved = m_buffer.GetSubBitmap(wxRect(x, fromY, w, h));
    wxMemoryDC dc(m_buffer);
    dc.DrawBitmap(moved, x, toY);
    dc.SelectObject(wxNullBitmap);
    RefreshRect(wxRect(x, firstRow * m_cellHeight, w, h + m_cellHeight), false);
}

// A buffer of another size means that a resize is under way, and applyCellSize will repaint
// everything afterwards.
void TextScreenWindow::allChanged()
{
    if (m_buffer.IsOk() && m_buffer.GetWidth() == screenPixelSize().x &&
        m_buffer.GetHeight() == screenPixelSize().y)
        repaintAll();
}

// The second byte of the shape is the caret's first line and the low byte its last, in thirteenths
// of the cell height. For 0x0C0D and 26-pixel cells, top is 24 and bottom 26 is cut to 25, giving
// a height of 2.
wxRect TextScreenWindow::caretRect() const
{
    const std::uint32_t shape = m_cells.cursorShape();
    int top = m_cellHeight * int((shape >> 8) & 0xFF) / 13;
    int bottom = m_cellHeight * int(shape & 0xFF) / 13;
    top = std::min(top, m_cellHeight - 1);
    bottom = std::min(bottom, m_cellHeight - 1);
    CellPosition at = m_cells.cursor();
    int height = std::max(1, bottom - top + 1);
    return wxRect(at.column * m_cellWidth, at.row * m_cellHeight + top, std::max(1, m_cellWidth), height);
}

// Only invalidates the old and new places. The buffer holds no caret, so copying it over the old
// place erases the caret there. An empty m_lastCaret means there is nothing to erase.
void TextScreenWindow::caretChanged()
{
    if (!m_lastCaret.IsEmpty())
        RefreshRect(m_lastCaret, false);
    CellPosition at = m_cells.cursor();
    if (m_cells.caretShown() && m_cells.contains(at.row, at.column)) {
        m_lastCaret = caretRect();
        RefreshRect(m_lastCaret, false);
    } else {
        m_lastCaret = wxRect();
    }
}

void TextScreenWindow::onPaint(wxPaintEvent&)
{
    // The paint DC must be created even if nothing can be drawn, since on Windows it is what
    // validates the update region.
    wxPaintDC dc(this);
    ensureBuffer();
    if (!m_buffer.IsOk())
        return;
    wxMemoryDC source(m_buffer);
    wxRegionIterator it(GetUpdateRegion());
    for (; it; ++it) {
        wxRect r = it.GetRect();
        dc.Blit(r.x, r.y, r.width, r.height, &source, r.x, r.y);
    }
    source.SelectObject(wxNullBitmap);
    CellPosition at = m_cells.cursor();
    if (m_cells.caretShown() && m_cells.contains(at.row, at.column)) {
        wxRect caret = caretRect();
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(foregroundColour(m_cells.cellAttribute(at.row, at.column))));
        dc.DrawRectangle(caret);
        dc.SetBrush(wxNullBrush);
        dc.SetPen(wxNullPen);
        m_lastCaret = caret;
    }
}

// Handling the event without Skip suppresses the default erase, which would flicker before onPaint
// covers the area.
void TextScreenWindow::onEraseBackground(wxEraseEvent&)
{
}

wxImage TextScreenWindow::screenshot() const
{
    if (!m_buffer.IsOk())
        return wxImage();
    wxImage image = m_buffer.ConvertToImage();
    CellPosition at = m_cells.cursor();
    if (m_cells.caretShown() && m_cells.contains(at.row, at.column)) {
        wxColour c = foregroundColour(m_cells.cellAttribute(at.row, at.column));
        // Clipped because SetRGB needs a rectangle that lies inside the image.
        wxRect caret = caretRect().Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
        image.SetRGB(caret, c.Red(), c.Green(), c.Blue());
    }
    return image;
}

void TextScreenWindow::onMouse(wxMouseEvent& event)
{
    // Skipped first so that the default handling, such as taking the focus on a click, still
    // happens.
    event.Skip();
    if (m_cellHeight <= 0 || m_cellWidth <= 0)
        return;
    // With cells of 8 by 16 pixels, a press at (100, 40) is column 12, row 2.
    const int column = event.GetX() / m_cellWidth;
    const int row = event.GetY() / m_cellHeight;
    const float r = float(row), c = float(column);
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_RIGHT_DOWN) {
        enqueueKeyWithPosition(KEY_RIGHT_PRESS, r, c);
    } else if (type == wxEVT_RIGHT_DCLICK) {
        enqueueKeyWithPosition(KEY_RIGHT_DOUBLE, r, c);
    } else if (type == wxEVT_LEFT_DCLICK) {
        enqueueKeyWithPosition(KEY_LEFT_DOUBLE, r, c);
    } else if (type == wxEVT_LEFT_DOWN) {
        g_mouseClicked = true;
        std::int32_t click = m_cells.clickCode(row, column);
        if (click == 0) {
            enqueueKeyWithPosition(KEY_LEFT_PRESS, r, c);
        } else if (m_cells.character(row, column) == DROP_BUTTON_CHAR) {
            // Reported at the field's last cell, just before the button.
            int back = (column >= 1 && m_cells.character(row, column - 1) == DROP_BUTTON_CHAR) ? 2 : 1;
            // The button may be one or two cells wide. With button cells at 20 and 21, a press on
            // 20 steps back 1 and a press on 21 steps back 2, so both report column 19. Two keys
            // are queued, the button key before the field's click code.
            float at = float(std::max(0, column - back));
            enqueueKeyWithPosition(KEY_DROP_BUTTON, r, at);
            enqueueKeyWithPosition(click, r, at);
        } else {
            enqueueKeyWithPosition(click, r, c);
        }
    } else if (type == wxEVT_MOUSEWHEEL) {
        if (event.GetWheelRotation() != 0)
            enqueueKeyWithPosition(mouseWheelKeyCode(event.GetWheelRotation()), r, c);
    }
}

// The global name keeps the caller's spelling while the painter gets the installed one. When the
// face is not found, both stay as they were, but isCurrentFontGood turns false.
bool TextScreenWindow::setFont(const std::string& faceName)
{
    m_mainFontMissing = -1;
    for (const std::string& face : listFontNames(false))
        if (sameFace(face, faceName)) {
            screenMainFontName() = faceName;
            m_painter->setFaceName(face);
            m_mainFontMissing = 0;
            break;
        }
    if (m_mainFontMissing == 0)
        applyCellSize();
    return m_mainFontMissing == 0;
}

bool TextScreenWindow::set3dFont(const std::string& faceName)
{
    m_font3dMissing = -1;
    for (const std::string& face : listFontNames(false))
        if (sameFace(face, faceName)) {
            screen3dFontName() = faceName;
            m_painter->set3dFaceName(face);
            m_font3dMissing = 0;
            break;
        }
    if (m_font3dMissing == 0)
        applyCellSize();
    return m_font3dMissing == 0;
}

// Both faces are looked up in one pass, and the first match wins because a found flag of 0 stops
// further comparison. An empty 3-D name counts as not found.
void TextScreenWindow::reloadFonts()
{
    m_mainFontMissing = -1;
    m_font3dMissing = -1;
    for (const std::string& face : listFontNames(false)) {
        if (m_mainFontMissing && sameFace(face, screenMainFontName())) {
            m_painter->setFaceName(face);
            m_mainFontMissing = 0;
        }
        if (m_font3dMissing && !screen3dFontName().empty() && sameFace(face, screen3dFontName())) {
            m_painter->set3dFaceName(face);
            m_font3dMissing = 0;
        }
    }
    loadLineDrawBitmaps();
    if (m_cellWidth > 0)
        applyCellSize();
}

std::vector<std::string> TextScreenWindow::listFontNames(bool all)
{
    std::vector<std::string> names;
    // The second argument of GetFacenames asks for fixed-width faces only, hence the negation.
    // Names that are empty after conversion or longer than the limit are left out.
    for (const wxString& face : wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, !all)) {
        std::string name = face.ToStdString();
        if (!name.empty() && name.size() <= std::size_t(FONT_NAME_LIMIT))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The source is set on every call, but cells are repainted only when the mode differs from the one
// last loaded. A mode without a picture name returns 0.
int TextScreenWindow::loadLineDrawBitmaps()
{
    const char* picture = term::lineDrawPictureName(m_lineDrawStyle);
    setLineDrawSource(m_lineDrawStyle, picture);
    if (m_lineDrawStyle != m_loadedLineDrawStyle) {
        m_loadedLineDrawStyle = m_lineDrawStyle;
        repaintAll();
    }
    return picture && !lineDrawPicture() ? -1 : 0;
}

void TextScreenWindow::drawButtonBevel(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry,
                                       bool pressed)
{
    m_painter->drawButtonBevel(dc, x, y, w, h, entry, pressed);
}

} // namespace zq::client
