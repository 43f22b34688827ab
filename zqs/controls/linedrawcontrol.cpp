#include "zqs/controls/linedrawcontrol.h"

#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"

#include <wx/dcbuffer.h>

namespace zq::client {

zqNativeLineDrawControl::zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer,
                                                 term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ Linedraw", wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), wxCLIP_SIBLINGS),
      m_attribute(control.normalAttribute)
{
    Lower();
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    bindInput(this, true);
    Bind(wxEVT_PAINT, &zqNativeLineDrawControl::onPaint, this);
    setHandCursor(control.hotKey != 0);
}

void zqNativeLineDrawControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry&)
{
    // Lines are drawn in the colours of the attribute; only a change of the
    // background needs a new picture.
    if (getBackgroundColour(entry) == getBackgroundColour(m_attribute) && m_attribute.attribute == entry.attribute)
        return;
    m_attribute = entry;
    Refresh();
}

int zqNativeLineDrawControl::displayText(const char* text, int length)
{
    m_text.assign(text, std::size_t(std::max(length, 0)));
    return 0;
}

void zqNativeLineDrawControl::refreshState()
{
    const term::ScreenControl* c = screenControl();
    setHandCursor(c && c->hotKey != 0);
}

void zqNativeLineDrawControl::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(getBackgroundColour(m_attribute)));
    dc.Clear();
    const term::ScreenControl* c = screenControl();
    const int count = std::max(1, c ? int(c->displayLength) : int(m_text.size()));
    const int width = std::max(1, size.GetWidth() / count);
    CharacterPainter painter;
    painter.setCellSize(width, std::max(1, size.GetHeight()));
    for (int i = 0; i < std::min(count, int(m_text.size())); ++i)
        painter.drawGlyph(dc, i * width, 0, static_cast<std::uint8_t>(m_text[std::size_t(i)]), m_attribute, false);
}

} // namespace zq::client
