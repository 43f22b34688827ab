// The text-screen window: shows a TextCells grid in a fixed-width face and
// turns mouse presses over cells into terminal key codes.
//
// All drawing goes into the window's own back buffer (a bitmap of the whole
// screen) as soon as cells change; paint events only copy the changed part
// of it to the screen and put the caret on top. Reads of screen pixels
// (screenshots, the caret) come from that buffer. GUI thread only.
#pragma once

#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/windows/basewindow.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

namespace zq::client {

class CharacterPainter;

// The process-wide face names of the text screen (at most 31 characters).
inline constexpr int FONT_NAME_LIMIT = 31;
std::string& screenMainFontName();  // "SystemPC" at first
std::string& screen3dFontName();    // empty at first
// Set by every left press on the text screen; the field editor clears it.
bool& screenMouseClicked();

class TextScreenWindow : public zq::ClearBaseWindow, private CellsObserver {
public:
    TextScreenWindow(wxWindow* parent, int rows, int columns);
    ~TextScreenWindow() override;

    TextCells& cells() { return m_cells; }
    const TextCells& cells() const { return m_cells; }

    // Writes the bytes at (row, column) under the default attribute entry,
    // continuing on the following rows and cut at the end of the screen.
    void writeText(int row, int column, const std::string& cp437Bytes);
    void setCaret(int row, int column);
    void clearScreen();
    std::string rowText(int row) const;
    // New rows and columns keeping the content; the window's size follows.
    void resizeCells(int rows, int columns);

    // Pixel size of a cell; the font is made to fit it. Until a size is
    // given the window measures its face at the default size.
    void setCellSize(int width, int height);
    wxSize cellSize() const { return wxSize(m_cellWidth, m_cellHeight); }
    // The pixel size of the whole screen.
    wxSize screenPixelSize() const { return wxSize(m_cellWidth * m_cells.columns(), m_cellHeight * m_cells.rows()); }

    // Looks the face up among the installed fixed-width faces
    // (case-insensitive); true and in use when found.
    bool setFont(const std::string& faceName);
    bool set3dFont(const std::string& faceName);
    bool isCurrentFontGood() const { return m_mainFontMissing == 0; }
    bool isCurrent3dFontGood() const { return m_font3dMissing == 0; }
    // Looks up both process-wide face names again.
    void reloadFonts();
    // Installed fixed-width faces (every face when all is true).
    static std::vector<std::string> listFontNames(bool all);

    // The line-draw mode the screen draws box characters in (the fields
    // configuration's): the terminal's one mode, with its picture, strip and
    // recolouring (windows/linedraw), shared with the field controls.
    void setLineDrawStyle(int style) { m_lineDrawStyle = style; }
    int lineDrawStyle() const { return m_lineDrawStyle; }
    // Makes the held mode the terminal's (the interpreter is asked for the
    // picture of a new picture mode) and repaints when it changed: 0, or -1
    // when the mode's picture did not come (the lines are drawn instead).
    int loadLineDrawBitmaps();

    // Repaints every cell into the back buffer.
    void repaintAll();
    // A copy of the back buffer (with the caret when shown).
    wxImage screenshot() const;

    // The 3-D bevel of a combo button, drawn on dc in the colours of entry.
    void drawButtonBevel(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry, bool pressed);

private:
    // CellsObserver
    void cellsChanged(int row, int column, int count, bool repaintLeft, bool repaintRight) override;
    void rectangleScrolled(int firstRow, int firstColumn, int lastRow, int lastColumn, bool up) override;
    void allChanged() override;
    void caretChanged() override;

    void ensureBuffer();
    void drawSpan(int row, int column, int count, bool repaintLeft, bool repaintRight);
    void drawRow(int row, int firstColumn, int lastColumn);
    void refreshCells(int row, int column, int count);
    wxRect caretRect() const;
    void measureDefaultCell();
    void applyCellSize();

    // Blinking cells: the timer runs while any was drawn.
    void watchBlink();
    void onBlinkTimer(wxTimerEvent& event);

    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    void onMouse(wxMouseEvent& event);

    TextCells m_cells;
    std::unique_ptr<CharacterPainter> m_painter;
    wxBitmap m_buffer;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
    int m_mainFontMissing = -1;
    int m_font3dMissing = -1;
    int m_lineDrawStyle = 0;
    int m_loadedLineDrawStyle = 0;
    wxRect m_lastCaret;
    wxTimer m_blinkTimer;
    wxDECLARE_EVENT_TABLE();
};

// The text screen that screen actions write to (null when none).
TextScreenWindow* currentTextScreen();
void setCurrentTextScreen(TextScreenWindow* window);

} // namespace zq::client
