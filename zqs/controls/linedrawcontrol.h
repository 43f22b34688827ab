// Box-drawing runs of field output (control type 8): each code page 437
// line character of the text shown as a glyph of its sizer window's strip
// (windows/linedraw: the line-draw mode, its picture or grooves),
// recoloured to the field's background. With the mode off the lines are
// drawn in the field's colours by the character painter.
//
// A line drawing has no toolkit window: the window it lies in (the sizer's
// canvas or a screen window's contents) paints it over its background and
// under its child windows, and passes on the clicks that land on it. A
// screen full of box lines is hundreds of these, and the toolkit charges
// every child window on every exposure (style, layout, paint context).
// Always active, never focused. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/linedraw.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <memory>
#include <string>

namespace zq::client {

// The resources of a sizer window, made on first use.
LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer);

class zqNativeLineDrawControl : public zqNativeControl {
public:
    zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeLineDrawControl() override;

    // No window of its own.
    wxWindow* window() override { return nullptr; }
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    void applyPixelRect() override;
    void destroyControl() override;
    int displayText(const char* text, int length) override;
    bool isAlwaysActive() const override { return true; }
    void refreshState() override;
    // Kept for the holder to show while the pointer is over the control.
    void setToolTip(const std::string& escapedText) override { m_toolTip = escapedText; }
    const std::string& toolTip() const { return m_toolTip; }
    const std::string& text() const { return m_text; }
    bool prepareLineDrawBitmap();

    // The window it is painted in, and where it lies there and on the
    // screen.
    wxWindow* holder() const { return m_holder; }
    wxRect area() const { return wxRectangle(); }
    wxRect screenRect() const;
    // Draws the control on its holder's paint context.
    void paint(wxDC& dc);
    // A mouse event on the holder inside the control.
    void mouse(wxMouseEvent& event) { onMouse(event); }
    // The holder went first: the control goes with it, as a child window would.
    void holderGone() { m_holder = nullptr; }

private:
    // Has the holder paint the control's area again.
    void invalidate(const wxRect& r);
    void releaseLineDrawBitmaps();
    // Whether the strip draws every character of the text (no shades or
    // blocks, which take the field's foreground).
    bool linesOnly() const;
    // Without a strip: the characters drawn in the field's colours.
    bool prepareCharacterBitmap();

    wxWindow* m_holder = nullptr;
    // Where the holder last showed the control.
    wxRect m_shown;
    std::string m_text;
    std::string m_toolTip;
    AttributeEntry m_attribute;
    // The attribute m_bitmap was composed for, and the strip it came from.
    AttributeEntry m_bitmapAttribute;
    std::unique_ptr<wxBitmap> m_bitmap;
    std::unique_ptr<wxMemoryDC> m_bitmapDC;
    int m_textMode = 0;
    unsigned m_stripBuild = 0;
    // m_bitmap holds the characters drawn by the character painter.
    bool m_characters = false;
};

// Paints the line drawings that lie in the window onto its paint context,
// the earliest made on top; nothing when it holds none.
void paintLineDrawings(wxWindow& holder, wxDC& dc);
bool holdsLineDrawings(const wxWindow& holder);
// Gives a mouse event on the window to the line drawing under it, and shows
// that one's hand cursor and tool tip on the window while the pointer is
// over it; false when none is there.
bool routeMouseToLineDrawing(wxWindow& holder, wxMouseEvent& event);

} // namespace zq::client
