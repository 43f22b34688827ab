// The character painter of the text screen: draws runs of cells onto a DC.
//
// Glyphs are rendered once per code into strip bitmaps (256 cells side by
// side, one strip per colour pair and face) and copied cell by cell from
// there. The box-drawing and block characters of code page 437 are drawn as
// lines and blocks, so that they join across cells whatever the face; while
// the terminal's line-draw mode gives a glyph strip (windows/linedraw, the
// same as the field controls', at the painter's cell size), the characters
// the strip draws take its glyphs, recoloured for the cell background.
// Cells with the sunken bit get a 3-D frame, drop-button cells a button.
// GUI thread only.
#pragma once

#include "zqs/shared/records.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace zq::client {

class TextCells;
struct LineDrawResources;

// The unicode character a code page 437 byte shows.
wchar_t cp437ToUnicode(std::uint8_t code);
// Box-drawing, shade and block codes that are drawn rather than taken from
// the face.
bool isLineDrawCode(std::uint8_t code);

// Colours of attribute entries, from the terminal's colour table.
wxColour foregroundColour(const AttributeEntry& entry);
wxColour backgroundColour(const AttributeEntry& entry);
// Entry n (0-28) of the colour table: 16 console colours, then system ones.
wxColour colourTableEntry(int n);

// The colours of a 3-D frame: highlight, shadow, dark shadow, face.
struct BevelColours {
    wxColour highlight, shadow, darkShadow, face;
};
BevelColours bevelColours(const AttributeEntry& entry);

class CharacterPainter {
public:
    CharacterPainter();
    ~CharacterPainter();

    // Drops every rendered glyph.
    void setCellSize(int width, int height);
    int cellWidth() const { return m_cellWidth; }
    int cellHeight() const { return m_cellHeight; }
    // Face names of ordinary and of 3-D cells (empty: the default fixed face).
    void setFaceName(const std::string& face);
    void set3dFaceName(const std::string& face);
    // The line-draw strip at the cell size, for the current line-draw mode;
    // glyphs rendered for another strip are dropped. False when the mode
    // gives none (off, or a picture mode without its picture).
    bool followLineDraw();
    // The strips built so far (tests).
    unsigned lineDrawBuilds() const;

    // Draws length cells of one row from column (one attribute entry or
    // not: runs of equal entries are drawn in turn). The flags ask to draw
    // the neighbour cells again when a 3-D frame may reach into them.
    void drawCells(wxDC& dc, const TextCells& cells, int row, int column, int length, bool repaintLeft,
                   bool repaintRight);
    // One glyph at a pixel position in the entry's colours, underlined,
    // bold, reversed or blinking as its attribute word asks (cellEffects).
    void drawGlyph(wxDC& dc, int x, int y, std::uint8_t code, const AttributeEntry& entry, bool face3d);

    // Blinking cells show their glyphs while this is off and blanks while
    // it is on; the window flips it on a timer.
    void setBlinkHidden(bool hidden) { m_blinkHidden = hidden; }
    bool blinkHidden() const { return m_blinkHidden; }
    // A blinking cell was drawn since the last call (and the flag is reset).
    bool takeDrewBlink() { return std::exchange(m_drewBlink, false); }

    // 3-D pieces, in pixels.
    void drawSunkenEdges(wxDC& dc, int row, int column, int length, bool left, bool right, bool topAndBottom,
                         const AttributeEntry& entry);
    void drawBevel(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry, bool pressed);
    void drawDropButton(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry, bool pressed);
    void drawButtonBevel(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry, bool pressed);
    void drawDownArrow(wxDC& dc, int x, int y, int w, int h, const wxColour& colour);

    // Glyphs rendered since the cell size or face last changed (tests).
    int renderedGlyphs() const { return m_rendered; }

private:
    struct Strip {
        wxBitmap bitmap;
        std::unique_ptr<wxMemoryDC> dc;
        bool done[256] = {};
    };
    // (foreground, background, 3-D face, underline and bold effects)
    using StripKey = std::tuple<std::uint32_t, std::uint32_t, bool, unsigned>;

    void drawRun(wxDC& dc, const TextCells& cells, int row, int column, int length, bool repaintLeft,
                 bool repaintRight, const AttributeEntry& terminalDefault);
    Strip& stripFor(const wxColour& fg, const wxColour& bg, bool face3d, unsigned effects);
    void renderGlyph(Strip& strip, std::uint8_t code, const wxColour& fg, const wxColour& bg, bool face3d,
                     unsigned effects, std::uint32_t attributeWord);
    void applyEffects(wxImage& cell, unsigned effects) const;
    wxImage coverage(std::uint8_t code, bool face3d);
    wxFont& fontFor(bool face3d);
    void dropGlyphs();

    int m_cellWidth = 0;
    int m_cellHeight = 0;
    std::string m_face;
    std::string m_face3d;
    wxFont m_font;
    wxFont m_font3d;
    std::unique_ptr<LineDrawResources> m_lineDraw;
    // The strip build the rendered glyphs were drawn from (0 none).
    unsigned m_lineDrawDrawn = 0;
    std::map<StripKey, Strip> m_strips;
    int m_rendered = 0;
    bool m_blinkHidden = false;
    bool m_drewBlink = false;
};

// Pixel line including both ends, in a one-pixel pen of the colour.
void drawPixelLine(wxDC& dc, int x1, int y1, int x2, int y2, const wxColour& colour);

} // namespace zq::client
