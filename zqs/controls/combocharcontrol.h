// The drop-down button beside a character field with the drop-down combo
// attribute (control type 15): a bevelled button 20 pixels wide whose click
// queues 0xD200 and then the field's key. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

namespace zq::client {

inline constexpr int KEY_COMBO_DROP = 0xD200;
inline constexpr int COMBO_BUTTON_WIDTH = 20;

class zqNativeComboCharControl : public zqNativeControl, public BaseWindow {
public:
    zqNativeComboCharControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    void applyPixelRect() override;
    bool pressed() const { return m_pressed; }
    const AttributeEntry& attribute() const { return m_attribute; }

private:
    void setPressed(bool pressed);
    void onPaint(wxPaintEvent& event);
    void onMouseEvent(wxMouseEvent& event);

    AttributeEntry m_attribute;
    bool m_pressed = false;
};

} // namespace zq::client
