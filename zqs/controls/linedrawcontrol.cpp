/*
 * Composes a run of line characters in an off-screen bitmap and copies that to the window in
 * paint. The bitmap comes from the sizer window's glyph strip or, when the strip gives nothing,
 * from the character painter. Both ways share one bitmap and its memory DC; a flag tells which
 * made it, and size, attribute and strip build tell whether it still fits. The text is not part of
 * that check, so a new text has to release the bitmap.
 */
#include "zqs/controls/linedrawcontrol.h"

#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"

#include <algorithm>
#include <vector>

namespace zq::client {

LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer)
{
    // Made once and stored in the sizer window, so its line drawings share one strip and one set
    // of painters.
    if (!sizer.lineDrawResources())
        sizer.setLineDrawResources(std::make_shared<LineDrawResources>());
    return *sizer.lineDrawResources();
}

zqNativeLineDrawControl::zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer,
                                                 term::ScreenControl& control)
    : zqPaintedControl(parent, sizer, control), m_attribute(control.normalAttribute)
{
}

zqNativeLineDrawControl::~zqNativeLineDrawControl() { releaseLineDrawBitmaps(); }

void zqNativeLineDrawControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry&)
{
    // Grooves take their colours from the background alone; the character
    // painter (the mode off, shades and blocks) draws in the foreground too.
    const bool drawn = lineDrawMode() != term::LINE_DRAW_OFF && linesOnly();
    // While the strip draws every character, a change of foreground alone is ignored; otherwise a
    // different attribute byte is enough to repaint.
    if (getBackgroundColour(entry) == getBackgroundColour(m_attribute) &&
        (drawn || m_attribute.attribute == entry.attribute))
        return;
    m_attribute = entry;
    invalidate();
}

int zqNativeLineDrawControl::displayText(const char* text, int length)
{
    const std::string shown(text ? text : "", std::size_t(std::max(length, 0)));
    if (shown == m_text)
        return 0;
    // The prepare methods don't compare the text, so only dropping the bitmap makes them compose
    // the new one.
    releaseLineDrawBitmaps();
    m_text = shown;
    invalidate();
    return 0;
}

void zqNativeLineDrawControl::releaseLineDrawBitmaps()
{
    // The bitmap has to leave the DC before it is freed, and the DC goes first for the same
    // reason.
    if (m_bitmapDC)
        m_bitmapDC->SelectObject(wxNullBitmap);
    m_bitmapDC.reset();
    m_bitmap.reset();
}

void zqNativeLineDrawControl::paint(wxDC& dc)
{
    const wxRect r = area();
    setShown(r);
    // The strip is tried first. Whichever method returns true has left m_bitmapDC set; when both
    // fail nothing is drawn.
    if (prepareLineDrawBitmap() || prepareCharacterBitmap())
        dc.Blit(r.x, r.y, r.width, r.height, m_bitmapDC.get(), 0, 0, wxCOPY);
}

bool zqNativeLineDrawControl::prepareLineDrawBitmap()
{
    const wxSize pixels = wxRectangle().GetSize();
    SizerWindow* sizer = owner();
    if (pixels.GetWidth() <= 0 || pixels.GetHeight() <= 0 || !sizer)
        return false;
    // Read at each call, so a changed mode setting is picked up by the next paint.
    const int mode = clientFieldsConfig().lineDrawKind;
    setLineDrawSource(mode, term::lineDrawPictureName(mode));
    LineDrawResources& strip = lineDrawResourcesOf(*sizer);
    const int w = sizer->cellWidth(), h = sizer->cellHeight();
    // On 0 paint turns to the character painter. Only 1 allows the held bitmap to be used again;
    // other results compose it anew.
    const int prepared = strip.prepare(w, h);
    if (prepared == 0)
        return false;
    const wxColour background = getBackgroundColour(m_attribute);
    // The foreground counts only when the text has characters the strip can't draw, as those are
    // painted in it.
    if (prepared == 1 && m_bitmap && !m_characters && m_bitmap->GetSize() == pixels && m_textMode == strip.mode &&
        m_stripBuild == strip.builds && getBackgroundColour(m_bitmapAttribute) == background &&
        (linesOnly() || sameAttribute(m_bitmapAttribute, m_attribute)))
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
    m_bitmap = std::make_unique<wxBitmap>(pixels.GetWidth(), pixels.GetHeight(), 32);
    m_bitmapDC = std::make_unique<wxMemoryDC>(*m_bitmap);
    m_bitmapDC->SetBackground(wxBrush(background));
    m_bitmapDC->Clear();
    // With cells 8 wide the character at index 2 lands at x 16, and the code 3 above
    // LINE_DRAW_FIRST is copied from x 24 of the strip.
    for (std::size_t p = 0; p < m_text.size(); ++p) {
        const auto code = static_cast<std::uint8_t>(m_text[p]);
        if (strip.drawsCharacter(code))
            m_bitmapDC->Blit(int(p) * w, 0, w, h, glyphs, (code - term::LINE_DRAW_FIRST) * w, 0, wxCOPY);
        else // shades and blocks, as the text screen draws them
            strip.characterPainter(w, h).drawGlyph(*m_bitmapDC, int(p) * w, 0, code, m_attribute, false);
    }
    m_bitmapDC->SetBackground(wxNullBrush);
    return true;
}

// True for an empty text as well.
bool zqNativeLineDrawControl::linesOnly() const
{
    return std::all_of(m_text.begin(), m_text.end(),
                       [](char c) { return term::isBoxLineCharacter(static_cast<std::uint8_t>(c)); });
}

bool zqNativeLineDrawControl::prepareCharacterBitmap()
{
    const wxSize pixels = wxRectangle().GetSize();
    SizerWindow* sizer = owner();
    if (pixels.GetWidth() <= 0 || pixels.GetHeight() <= 0 || !sizer)
        return false;
    // The whole attribute is compared here, since the painter draws in the foreground too.
    if (m_bitmap && m_characters && m_bitmap->GetSize() == pixels && sameAttribute(m_bitmapAttribute, m_attribute))
        return true;
    const term::ScreenControl* c = screenControl();
    // At least 1, which keeps the division below defined. 100 pixels for 12 characters give 8
    // each, and the last 4 pixels keep the background.
    const int count = std::max(1, c ? int(c->displayLength) : int(m_text.size()));
    const int width = std::max(1, pixels.GetWidth() / count);
    CharacterPainter& painter = lineDrawResourcesOf(*sizer).characterPainter(width, pixels.GetHeight());
    releaseLineDrawBitmaps();
    m_characters = true;
    m_bitmapAttribute = m_attribute;
    m_bitmap = std::make_unique<wxBitmap>(pixels.GetWidth(), pixels.GetHeight(), 32);
    m_bitmapDC = std::make_unique<wxMemoryDC>(*m_bitmap);
    m_bitmapDC->SetBackground(wxBrush(getBackgroundColour(m_attribute)));
    m_bitmapDC->Clear();
    m_bitmapDC->SetBackground(wxNullBrush);
    // Text beyond the display length is not drawn; a shorter text leaves the rest as background.
    for (int i = 0; i < std::min(count, int(m_text.size())); ++i)
        painter.drawGlyph(*m_bitmapDC, i * width, 0, static_cast<std::uint8_t>(m_text[std::size_t(i)]), m_attribute,
                          false);
    return true;
}

} // namespace zq::client
