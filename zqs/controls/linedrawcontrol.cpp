#include "zqs/controls/linedrawcontrol.h"

#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"

#include <wx/dcbuffer.h>

namespace zq::client {

LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer)
{
    if (!sizer.lineDrawResources())
        sizer.setLineDrawResources(std::make_shared<LineDrawResources>());
    return *sizer.lineDrawResources();
}

// ---- the control ------------------------------------------------------------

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
    Bind(wxEVT_ERASE_BACKGROUND, &zqNativeLineDrawControl::onErase, this);
    setHandCursor(control.hotKey != 0);
}

void zqNativeLineDrawControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry&)
{
    // Grooves take their colours from the background alone; the character
    // painter of the mode off draws in the foreground too.
    const bool drawn = lineDrawMode() != term::LINE_DRAW_OFF;
    if (getBackgroundColour(entry) == getBackgroundColour(m_attribute) &&
        (drawn || m_attribute.attribute == entry.attribute))
        return;
    m_attribute = entry;
    Refresh();
}

int zqNativeLineDrawControl::displayText(const char* text, int length)
{
    if (!m_text.empty())
        releaseLineDrawBitmaps();
    m_text.assign(text ? text : "", std::size_t(std::max(length, 0)));
    return 0;
}

void zqNativeLineDrawControl::refreshState()
{
    const term::ScreenControl* c = screenControl();
    setHandCursor(c && c->hotKey != 0);
}

void zqNativeLineDrawControl::releaseLineDrawBitmaps()
{
    if (m_bitmapDC)
        m_bitmapDC->SelectObject(wxNullBitmap);
    m_bitmapDC.reset();
    m_bitmap.reset();
}

bool zqNativeLineDrawControl::prepareLineDrawBitmap()
{
    const wxSize area = GetClientSize();
    SizerWindow* sizer = owner();
    if (area.GetWidth() <= 0 || area.GetHeight() <= 0 || !sizer)
        return false;
    const int mode = clientFieldsConfig().lineDrawKind;
    setLineDrawSource(mode, term::lineDrawPictureName(mode));
    LineDrawResources& strip = lineDrawResourcesOf(*sizer);
    const int w = sizer->cellWidth(), h = sizer->cellHeight();
    const int prepared = strip.prepare(w, h);
    if (prepared == 0)
        return false;
    const wxColour background = getBackgroundColour(m_attribute);
    if (prepared == 1 && m_bitmap && !m_characters && m_bitmap->GetSize() == area && m_textMode == strip.mode &&
        m_stripBuild == strip.builds && getBackgroundColour(m_bitmapAttribute) == background)
        return true;
    // Composed from the strip recoloured for the background: what the text
    // composed in the console greys gives once recoloured, light grey
    // (where no glyph is) becoming the background.
    wxMemoryDC* glyphs = strip.recoloured(background, m_attribute.attribute);
    if (!glyphs)
        return false;
    releaseLineDrawBitmaps();
    m_characters = false;
    m_textMode = strip.mode;
    m_stripBuild = strip.builds;
    m_bitmapAttribute = m_attribute;
    m_bitmap = std::make_unique<wxBitmap>(area.GetWidth(), area.GetHeight(), 32);
    m_bitmapDC = std::make_unique<wxMemoryDC>(*m_bitmap);
    m_bitmapDC->SetBackground(wxBrush(background));
    m_bitmapDC->Clear();
    for (std::size_t p = 0; p < m_text.size(); ++p) {
        const int glyph = static_cast<std::uint8_t>(m_text[p]) - term::LINE_DRAW_FIRST;
        if (glyph >= 0 && glyph < term::LINE_DRAW_GLYPHS)
            m_bitmapDC->Blit(int(p) * w, 0, w, h, glyphs, glyph * w, 0, wxCOPY);
    }
    m_bitmapDC->SetBackground(wxNullBrush);
    return true;
}

bool zqNativeLineDrawControl::prepareCharacterBitmap()
{
    const wxSize area = GetClientSize();
    SizerWindow* sizer = owner();
    if (area.GetWidth() <= 0 || area.GetHeight() <= 0 || !sizer)
        return false;
    if (m_bitmap && m_characters && m_bitmap->GetSize() == area && sameAttribute(m_bitmapAttribute, m_attribute))
        return true;
    const term::ScreenControl* c = screenControl();
    const int count = std::max(1, c ? int(c->displayLength) : int(m_text.size()));
    const int width = std::max(1, area.GetWidth() / count);
    CharacterPainter& painter = lineDrawResourcesOf(*sizer).characterPainter(width, area.GetHeight());
    releaseLineDrawBitmaps();
    m_characters = true;
    m_bitmapAttribute = m_attribute;
    m_bitmap = std::make_unique<wxBitmap>(area.GetWidth(), area.GetHeight(), 32);
    m_bitmapDC = std::make_unique<wxMemoryDC>(*m_bitmap);
    m_bitmapDC->SetBackground(wxBrush(getBackgroundColour(m_attribute)));
    m_bitmapDC->Clear();
    m_bitmapDC->SetBackground(wxNullBrush);
    for (int i = 0; i < std::min(count, int(m_text.size())); ++i)
        painter.drawGlyph(*m_bitmapDC, i * width, 0, static_cast<std::uint8_t>(m_text[std::size_t(i)]), m_attribute,
                          false);
    return true;
}

void zqNativeLineDrawControl::onErase(wxEraseEvent& event)
{
    if (!prepareLineDrawBitmap() && !prepareCharacterBitmap())
        event.Skip();
}

void zqNativeLineDrawControl::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    if (prepareLineDrawBitmap() || prepareCharacterBitmap()) {
        const wxSize size = GetClientSize();
        dc.Blit(0, 0, size.GetWidth(), size.GetHeight(), m_bitmapDC.get(), 0, 0, wxCOPY);
    }
}

} // namespace zq::client
