#include "zqs/controls/labelcontrol.h"

#include "zqs/termmodel/colourtable.h"
#include "zqs/windows/colours.h"

#include <wx/brush.h>
#include <wx/pen.h>

namespace zq::client {

zqNativeLabel::zqNativeLabel(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqPaintedControl(parent, sizer, control)
{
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
    // A label given its font again has measured with it already.
    if (m_charHeight > 0 && m_font.IsOk() && font.IsSameAs(m_font))
        return;
    m_font = font;
    measureLabelText();
}

wxFont zqNativeLabel::shownFont() const
{
    if (m_font.IsOk())
        return m_font;
    return holder() ? holder()->GetFont() : *wxNORMAL_FONT;
}

void zqNativeLabel::measureLabelText()
{
    // Measured through the holder: its text context is made once for all
    // its labels, and depends on the screen alone.
    int width = 0, height = 0;
    const wxFont font = shownFont();
    if (wxWindow* measurer = holder())
        measurer->GetTextExtent(m_text.empty() ? wxString("X") : m_text, &width, &height, nullptr, nullptr, &font);
    m_charHeight = height;
    m_textWidth = m_text.empty() ? 0 : width;
    invalidate();
}

void zqNativeLabel::applyColours(const wxColour& background, const wxColour& foreground)
{
    if (background == m_shownBackground && foreground == m_shownForeground)
        return;
    m_shownBackground = background;
    m_shownForeground = foreground;
    invalidate();
}

void zqNativeLabel::showActiveState(bool active)
{
    if (active)
        applyColours(ownBackground(), ownForeground());
    else
        applyColours(colourFromTable(COLOUR_INACTIVE_BACKGROUND), colourFromTable(COLOUR_INACTIVE_FOREGROUND));
}

void zqNativeLabel::applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute)
{
    const bool wasTransparent = transparent();
    zqPaintedControl::applyAttributes(entry, windowAttribute);
    if (transparent() != wasTransparent)
        invalidate();
}

wxRect zqNativeLabel::area() const
{
    wxRect r = wxRectangle();
    const term::ScreenControl* c = screenControl();
    if (c && c->textPiece && r.width < m_textWidth) {
        const int growth = m_textWidth - r.width;
        r.width = m_textWidth;
        if (c->alignment == term::ALIGN_RIGHT)
            r.x -= growth;
        else if (c->alignment == term::ALIGN_CENTRE)
            r.x -= growth / 2;
    }
    return r;
}

void zqNativeLabel::paint(wxDC& dc)
{
    const wxRect r = area();
    setShown(r);
    if (r.IsEmpty())
        return;
    wxDCClipper clip(dc, r);
    if (!transparent()) {
        const wxColour background =
            m_shownBackground.IsOk() ? m_shownBackground : (holder() ? holder()->GetBackgroundColour() : *wxWHITE);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(background));
        dc.DrawRectangle(r);
        dc.SetBrush(wxNullBrush);
        dc.SetPen(wxNullPen);
    }
    if (m_text.empty())
        return;
    dc.SetFont(shownFont());
    dc.SetTextForeground(m_shownForeground.IsOk() ? m_shownForeground
                                                  : (holder() ? holder()->GetForegroundColour() : *wxBLACK));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    int x = 0;
    const term::ScreenControl* c = screenControl();
    if (m_textWidth < r.width && c) {
        const int free = r.width - m_textWidth;
        if (c->alignment == term::ALIGN_RIGHT)
            x = free;
        else if (c->alignment == term::ALIGN_CENTRE)
            x = free / 2;
    }
    dc.DrawText(m_text, r.x + x, r.y + (r.height - m_charHeight) / 2);
}

} // namespace zq::client
