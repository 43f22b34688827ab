// Box-drawing runs of field output (control type 8): an owner-drawn window
// that draws each code page 437 line character of its text as lines that
// join across cells, on the field's background. Always active. GUI thread
// only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

#include <string>

namespace zq::client {

class zqNativeLineDrawControl : public zqNativeControl, public BaseWindow {
public:
    zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    int displayText(const char* text, int length) override;
    bool isAlwaysActive() const override { return true; }
    void refreshState() override;
    const std::string& text() const { return m_text; }

private:
    void onPaint(wxPaintEvent& event);

    std::string m_text;
    AttributeEntry m_attribute;
};

} // namespace zq::client
