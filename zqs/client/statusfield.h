// One field of a status bar: a sunken box with its text on the colours of
// the field's attribute. Painted by hand so the colours hold on every
// theme (the toolkit's labels draw no background of their own).
#pragma once

#include <wx/colour.h>
#include <wx/window.h>

namespace zq::client {

class StatusFieldLabel : public wxWindow {
public:
    StatusFieldLabel(wxWindow* parent, const wxRect& rect);

    // False when nothing changed (no repaint).
    bool setText(const wxString& text);
    bool setColours(const wxColour& foreground, const wxColour& background);

    const wxString& text() const { return m_text; }
    const wxColour& foreground() const { return m_foreground; }
    const wxColour& background() const { return m_background; }

private:
    void onPaint(wxPaintEvent& event);

    wxString m_text;
    wxColour m_foreground;
    wxColour m_background;
};

} // namespace zq::client
