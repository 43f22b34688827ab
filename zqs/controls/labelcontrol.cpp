/*
 * Paints one line of text into a rectangle of the holder window; the label keeps only text, font,
 * colours and measured size. The setters compare with what is held, store the change and
 * invalidate, and paint draws later from that state. Text sizes come from a process-wide cache by
 * font and text, and feed both area, which may widen the rectangle, and paint, which places the
 * text. So a change of text or font has to be measured before area is right.
 */
#include "zqs/controls/labelcontrol.h"

#include "zqs/termmodel/colourtable.h"
#include "zqs/windows/colours.h"

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/pen.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace zq::client {

namespace {

// Text sizes by font: a screen shows the same texts at every request, as
// new labels, and each measure costs a text layout. A font is told by its
// shared data, held here so that no other font can take it over.
struct MeasuredFont {
    wxFont font;
    std::unordered_map<std::string, std::pair<int, int>> sizes;
};

// At most 8 fonts with 4096 texts each, so the cache never holds more than 32768 sizes.
constexpr std::size_t MEASURED_FONTS = 8;
constexpr std::size_t MEASURED_TEXTS = 4096;

std::deque<MeasuredFont> g_measured;

wxSize measuredText(wxWindow& measurer, const wxFont& font, const wxString& text)
{
    // Fonts are compared by the address of their shared data, so an equal font built separately
    // gets an entry of its own.
    auto it = g_measured.begin();
    while (it != g_measured.end() && it->font.GetRefData() != font.GetRefData())
        ++it;
    if (it == g_measured.end()) {
        // The font added longest ago goes, however lately it was used, since a hit doesn't move
        // its entry. The iterator is taken afresh after push_back, which invalidates deque
        // iterators.
        if (g_measured.size() >= MEASURED_FONTS)
            g_measured.pop_front();
        g_measured.push_back({font, {}});
        it = std::prev(g_measured.end());
    }
    std::string key(text.utf8_str());
    if (const auto found = it->sizes.find(key); found != it->sizes.end())
        return {found->second.first, found->second.second};
    int width = 0, height = 0;
    measurer.GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
    // A full table is emptied at once instead of tracking the age of each text.
    if (it->sizes.size() >= MEASURED_TEXTS)
        it->sizes.clear();
    it->sizes.emplace(std::move(key), std::make_pair(width, height));
    return {width, height};
}

} // namespace

zqNativeLabel::zqNativeLabel(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqPaintedControl(parent, sizer, control)
{
}

int zqNativeLabel::displayText(const char* text, int length)
{
    // Compared after blanking, so texts that differ only in their graphic characters count as the
    // same and cost no repaint.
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
    wxSize size;
    // An empty text is measured as "X" to get a line height, and its width is set to 0 below.
    // Without a holder both sizes stay 0, and the zero height makes the next setFont measure
    // again.
    if (wxWindow* measurer = holder())
        size = measuredText(*measurer, shownFont(), m_text.empty() ? wxString("X") : m_text);
    m_charHeight = size.GetHeight();
    m_textWidth = m_text.empty() ? 0 : size.GetWidth();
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
    // The base call may leave the colours as they were and so repaint nothing, yet paint fills the
    // background only when not transparent; a flip needs its own invalidate.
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
        // A text of 60 pixels in a width of 40 grows by 20: right aligned it starts 20 further
        // left, centred 10.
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
    // A text wider than an area that doesn't grow is cut off here.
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
    const wxColour foreground =
        m_shownForeground.IsOk() ? m_shownForeground : (holder() ? holder()->GetForegroundColour() : *wxBLACK);
    int x = 0;
    const term::ScreenControl* c = screenControl();
    if (m_textWidth < r.width && c) {
        // With 100 pixels for a text of 60, x becomes 40 right aligned and 20 centred.
        const int free = r.width - m_textWidth;
        if (c->alignment == term::ALIGN_RIGHT)
            x = free;
        else if (c->alignment == term::ALIGN_CENTRE)
            x = free / 2;
    }
    const int y = r.y + (r.height - m_charHeight) / 2;
    // Through the paint context's own drawing when it has one: the context
    // would measure every text again to track what it drew.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
        gc->SetFont(shownFont(), foreground);
        gc->DrawText(m_text, r.x + x, y);
        return;
    }
    dc.SetFont(shownFont());
    dc.SetTextForeground(foreground);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(m_text, r.x + x, y);
}

} // namespace zq::client
