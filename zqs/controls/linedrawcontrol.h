// Box-drawing runs of field output (control type 8): an owner-drawn window
// that shows each code page 437 line character of its text as a glyph of
// its sizer window's strip. The strip comes from the terminal's line-draw
// mode: cut from the interpreter's picture ("drawline.bmp" raised,
// "drawsunk.bmp" sunken) or drawn as grooves (thin sunken, thin raised), and
// is recoloured to the field's background. With the mode off the lines are
// drawn in the field's colours by the character painter. Always active.
// GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <memory>
#include <string>

namespace zq::client {

// The glyph strip of one sizer window: 48 cells of its cell size.
struct LineDrawResources {
    std::unique_ptr<wxBitmap> glyphs;
    std::unique_ptr<wxMemoryDC> glyphDC;
    int mode = 0;
    // Count of strips built, for the rebuild checks.
    unsigned builds = 0;

    ~LineDrawResources();
    // 0 nothing to draw, 1 the strip unchanged, 2 the strip rebuilt.
    int prepare(int cellWidth, int cellHeight);
};

// The resources of a sizer window, made on first use.
LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer);

// The process-wide mode and its picture: a new mode drops the picture and,
// for the modes that take one, asks the interpreter for it.
void setLineDrawSource(int mode, const char* pictureName);
int lineDrawMode();
const wxImage* lineDrawPicture();
void freeLineDrawPicture();

// Draws the grooves of the drawn modes into a strip of 48 cells of w x h.
void drawLineDrawGlyphs(wxDC& dc, int w, int h, int mode);
// A copy of a glyph picture recoloured for the attribute's background.
wxImage prepareControlImage(const wxImage& picture, const AttributeEntry& entry);

class zqNativeLineDrawControl : public zqNativeControl, public BaseWindow {
public:
    zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    int displayText(const char* text, int length) override;
    bool isAlwaysActive() const override { return true; }
    void refreshState() override;
    const std::string& text() const { return m_text; }
    bool prepareLineDrawBitmap();

private:
    void releaseLineDrawBitmaps();
    void onPaint(wxPaintEvent& event);
    void onErase(wxEraseEvent& event);
    void paintWithCharacters(wxDC& dc);

    std::string m_text;
    AttributeEntry m_attribute;
    AttributeEntry m_bitmapAttribute;
    std::unique_ptr<wxImage> m_textImage;
    std::unique_ptr<wxBitmap> m_bitmap;
    std::unique_ptr<wxMemoryDC> m_bitmapDC;
    int m_textMode = 0;
    unsigned m_stripBuild = 0;
};

} // namespace zq::client
