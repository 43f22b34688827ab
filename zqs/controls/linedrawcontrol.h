// Box-drawing runs of field output (control type 8): an owner-drawn window
// that shows each code page 437 line character of its text as a glyph of
// its sizer window's strip (windows/linedraw: the line-draw mode, its
// picture or grooves), recoloured to the field's background. With the mode
// off the lines are drawn in the field's colours by the character painter.
// Always active. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/linedraw.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <memory>
#include <string>

namespace zq::client {

// The resources of a sizer window, made on first use.
LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer);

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
    // Without a strip: the characters drawn in the field's colours.
    bool prepareCharacterBitmap();

    std::string m_text;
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

} // namespace zq::client
