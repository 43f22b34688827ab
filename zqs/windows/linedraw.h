// The line-draw resources of the terminal: the process-wide line-draw mode
// with its picture, the glyph strip of one cell size built for that mode, and
// the recolouring of glyphs for a background. The field controls of box
// drawing (one strip per sizer window) and the text screen's painter (a strip
// of its own cell size) both draw from here. GUI thread only.
//
// The mode is the fields configuration's: RAISED and SUNKEN cut the strip
// from the picture the interpreter supplies ("drawline.bmp", "drawsunk.bmp"),
// THINSUNK and THINRAISED draw it as grooves; OFF gives no strip.
#pragma once

#include "zqs/shared/records.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <cstdint>
#include <map>
#include <memory>

namespace zq::client {

class CharacterPainter;

// A new mode drops the picture and, for the modes that take one, asks the
// interpreter for it by name (none when that fails).
void setLineDrawSource(int mode, const char* pictureName);
int lineDrawMode();
const wxImage* lineDrawPicture();
// Deletes the picture and forgets the mode (terminal shutdown), so that the
// next session asks for its picture again.
void freeLineDrawPicture();

// The glyph strip of one cell size: 48 cells of w x h for the characters
// 176 to 223, in the console greys, and its copies recoloured for the
// backgrounds drawn on so far.
struct LineDrawResources {
    std::unique_ptr<wxBitmap> glyphs;
    std::unique_ptr<wxMemoryDC> glyphDC;
    int mode = 0;
    // Count of strips built, for the rebuild checks.
    unsigned builds = 0;

    LineDrawResources() = default;
    LineDrawResources(const LineDrawResources&) = delete;
    LineDrawResources& operator=(const LineDrawResources&) = delete;
    ~LineDrawResources();
    // 0 nothing to draw, 1 the strip unchanged, 2 the strip rebuilt.
    int prepare(int cellWidth, int cellHeight);
    // Whether the text screen takes the character from the strip: the 40
    // line characters, while a strip is built. Shades and blocks, which the
    // grooves leave out, stay with the painter in the cell's colours.
    bool drawsCharacter(int character) const;
    // The strip recoloured for a background (recolourLineDrawImage), made
    // once per background colour while the strip lasts; null without a
    // strip. Cell i holds the character 176 + i.
    wxMemoryDC* recoloured(const wxColour& background, std::uint32_t attributeWord);
    // One cell of that strip.
    wxImage glyph(int character, const wxColour& background, std::uint32_t attributeWord);
    // The character painter that draws the lines in the field's colours
    // while there is no strip (mode off, or no picture), kept so that its
    // glyphs are rendered once for all the controls of the sizer window;
    // its cell size set to w x h.
    CharacterPainter& characterPainter(int cellWidth, int cellHeight);

private:
    struct Recoloured {
        std::unique_ptr<wxBitmap> bitmap;
        std::unique_ptr<wxMemoryDC> dc;
        ~Recoloured();
    };
    void dropStrips();
    // By 0xRRGGBB of the background: the recolouring depends on it alone.
    std::map<std::uint32_t, Recoloured> m_recoloured;
    std::unique_ptr<CharacterPainter> m_painter;
};

// Draws the grooves of the drawn modes into a strip of 48 cells of w x h.
void drawLineDrawGlyphs(wxDC& dc, int w, int h, int mode);
// A copy of a glyph picture recoloured for a background colour: on the
// system face colour the console greys become the system 3D colours,
// otherwise light grey becomes the background (left alone when the
// attribute word's background is light grey, which changes nothing).
wxImage recolourLineDrawImage(const wxImage& picture, const wxColour& background, std::uint32_t attributeWord);
// The same for the background of an attribute entry.
wxImage prepareControlImage(const wxImage& picture, const AttributeEntry& entry);

} // namespace zq::client
