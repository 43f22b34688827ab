#include "zqs/controls/labelcontrol.h"

#include "zqs/controls/screenwindow.h"

#include <wx/dcclient.h>

#include <cmath>
#include <cstdio>
#include <typeinfo>

namespace zq::client {

namespace {

std::string cellNumber(float value)
{
    char text[32];
    const double n = double(value) + 1;
    if (std::fabs(n - std::round(n)) < 0.001)
        std::snprintf(text, sizeof text, "%i", int(std::round(n)));
    else
        std::snprintf(text, sizeof text, "%0.3f", n);
    return text;
}

} // namespace

std::string labelTitle(float row, float column) { return "R" + cellNumber(row) + "C" + cellNumber(column); }

zqNativeLabel::zqNativeLabel(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ Label", wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), wxCLIP_SIBLINGS)
{
    SetLabel(labelTitle(control.row, control.column));
    // Labels lie under every other control of their window.
    Lower();
    bindInput(this, true);
    Bind(wxEVT_PAINT, &zqNativeLabel::onPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &zqNativeLabel::onErase, this);
    setHandCursor(control.hotKey != 0);
}

WidgetKind zqNativeLabel::widgetKind() const
{
    // A derived label could not serve a plain field.
    return typeid(*this) == typeid(zqNativeLabel) ? kindFor() : WidgetKind{};
}

void zqNativeLabel::reattach(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
{
    // The font and its height stay with the window; the text is the new
    // control's.
    m_text.clear();
    m_textWidth = 0;
    zqNativeControl::reattach(parent, sizer, control);
    SetLabel(labelTitle(control.row, control.column));
    setHandCursor(control.hotKey != 0);
    Refresh();
}

int zqNativeLabel::displayText(const char* text, int length)
{
    const wxString shown = stripGraphicCharacters(text, length);
    if (shown != m_text) {
        m_text = shown;
        measureLabelText();
    }
    return 0;
}

void zqNativeLabel::setFont(const wxFont& font)
{
    // A kept label given its font again has measured with it already.
    if (m_charHeight > 0 && m_font.IsOk() && font.IsSameAs(m_font))
        return;
    m_font = font;
    measureLabelText();
}

void zqNativeLabel::measureLabelText()
{
    // Measured through the parent: a window makes its text context on its
    // first measure, which costs more than the measure, and the parent's is
    // made once for all its labels. The context depends on the screen alone.
    int width = 0, height = 0;
    const wxFont font = m_font.IsOk() ? m_font : GetFont();
    wxWindow* measurer = GetParent() ? GetParent() : this;
    measurer->GetTextExtent(m_text.empty() ? wxString("X") : m_text, &width, &height, nullptr, nullptr, &font);
    m_charHeight = height;
    if (m_text.empty())
        width = 0;
    if (width != m_textWidth) {
        m_textWidth = width;
        applyPixelRect();
    }
    if (transparent()) {
        Hide();
        Show();
    } else {
        Refresh();
    }
}

void zqNativeLabel::applyPixelRect()
{
    PixelRect r = rect();
    const term::ScreenControl* c = screenControl();
    if (c && c->textPiece && r.width < m_textWidth) {
        const int growth = m_textWidth - r.width;
        r.width = m_textWidth;
        if (c->alignment == term::ALIGN_RIGHT)
            r.x -= growth;
        else if (c->alignment == term::ALIGN_CENTRE)
            r.x -= growth / 2;
    }
    SetSize(r.x, r.y, r.width, r.height, wxSIZE_AUTO);
}

void zqNativeLabel::refreshState()
{
    const term::ScreenControl* c = screenControl();
    setHandCursor(c && c->hotKey != 0);
}

void zqNativeLabel::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (m_font.IsOk())
        dc.SetFont(m_font);
    dc.SetTextForeground(GetForegroundColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxSize size = GetClientSize();
    int x = 0;
    const term::ScreenControl* c = screenControl();
    if (m_textWidth < size.GetWidth() && c) {
        const int free = size.GetWidth() - m_textWidth;
        if (c->alignment == term::ALIGN_RIGHT)
            x = free;
        else if (c->alignment == term::ALIGN_CENTRE)
            x = free / 2;
    }
    dc.DrawText(m_text, x, (size.GetHeight() - m_charHeight) / 2);
}

void zqNativeLabel::onErase(wxEraseEvent& event)
{
    if (!transparent())
        event.Skip();
}

} // namespace zq::client
