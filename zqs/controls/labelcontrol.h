// The label of field output (control type 3): one line of text painted by
// the window it lies in (paintedcontrol.h), graphic characters as blanks. A
// text piece grows to its text, right or centre aligned by moving left.
// GUI thread only.
#pragma once

#include "zqs/controls/paintedcontrol.h"

#include <wx/font.h>

#include <string>

namespace zq::client {

class zqNativeLabel : public zqPaintedControl {
public:
    zqNativeLabel(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    int displayText(const char* text, int length) override;
    void setFont(const wxFont& font) override;
    void applyColours(const wxColour& background, const wxColour& foreground) override;
    void showActiveState(bool active) override;
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    bool isAlwaysActive() const override { return true; }
    wxRect area() const override;
    void paint(wxDC& dc) override;

    const wxString& text() const { return m_text; }
    int textWidth() const { return m_textWidth; }
    // The font it draws in, and the colours it shows now (invalid: the
    // holder's).
    wxFont shownFont() const;
    const wxColour& shownBackground() const { return m_shownBackground; }
    const wxColour& shownForeground() const { return m_shownForeground; }

private:
    void measureLabelText();

    wxFont m_font;
    wxString m_text;
    wxColour m_shownBackground;
    wxColour m_shownForeground;
    int m_textWidth = 0;
    int m_charHeight = 0;
};

} // namespace zq::client
