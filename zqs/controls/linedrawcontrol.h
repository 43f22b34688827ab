// Box-drawing runs of field output (control type 8): each code page 437
// line character of the text shown as a glyph of its sizer window's strip
// (windows/linedraw: the line-draw mode, its picture or grooves),
// recoloured to the field's background. With the mode off the lines are
// drawn in the field's colours by the character painter.
//
// A line drawing has no toolkit window (paintedcontrol.h). Always active,
// never focused. GUI thread only.
#pragma once

#include "zqs/controls/paintedcontrol.h"
#include "zqs/windows/linedraw.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <memory>
#include <string>

namespace zq::client {

// The resources of a sizer window, made on first use.
LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer);

class zqNativeLineDrawControl : public zqPaintedControl {
public:
    zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqNativeLineDrawControl() override;

    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    int displayText(const char* text, int length) override;
    bool isAlwaysActive() const override { return true; }
    const std::string& text() const { return m_text; }
    bool prepareLineDrawBitmap();
    void paint(wxDC& dc) override;

private:
    void releaseLineDrawBitmaps();
    // Whether the strip draws every character of the text (no shades or
    // blocks, which take the field's foreground).
    bool linesOnly() const;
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
