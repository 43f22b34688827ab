// The label of field output (control type 3): an owner-drawn window that
// shows one line of text, graphic characters as blanks. A text piece grows
// to its text, right or centre aligned by moving left. GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/windows/basewindow.h"

#include <wx/font.h>

#include <string>

namespace zq::client {

class zqNativeLabel : public zqNativeControl, public BaseWindow {
public:
    zqNativeLabel(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    int displayText(const char* text, int length) override;
    void setFont(const wxFont& font) override;
    void applyPixelRect() override;
    bool isAlwaysActive() const override { return true; }
    void refreshState() override;
    WidgetKind widgetKind() const override;
    void reattach(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control) override;
    static WidgetKind kindFor() { return {1, 0}; }

    const wxString& text() const { return m_text; }
    int textWidth() const { return m_textWidth; }

private:
    void measureLabelText();
    void onPaint(wxPaintEvent& event);
    void onErase(wxEraseEvent& event);

    wxFont m_font;
    wxString m_text;
    int m_textWidth = 0;
    int m_charHeight = 0;
};

// "R<row>C<column>" counting from 1; a position within 0.001 of a whole
// number is written whole, others with three decimals.
std::string labelTitle(float row, float column);

} // namespace zq::client
