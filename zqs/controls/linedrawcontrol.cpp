#include "zqs/controls/linedrawcontrol.h"

#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"
#include "zqs/windows/windowhooks.h"

#include <wx/dcbuffer.h>

namespace zq::client {

namespace {

int g_mode = 0;
std::unique_ptr<wxImage> g_picture;

bool sameRgb(const wxColour& a, const wxColour& b)
{
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

void replaceColour(wxImage& image, const wxColour& from, const wxColour& to)
{
    image.Replace(from.Red(), from.Green(), from.Blue(), to.Red(), to.Green(), to.Blue());
}

} // namespace

// ---- the mode and its picture -----------------------------------------------

void setLineDrawSource(int mode, const char* pictureName)
{
    if (mode == g_mode)
        return;
    g_picture.reset();
    g_mode = mode;
    if (term::lineDrawPictureName(mode) && pictureName && windowHooks().systemPicture)
        g_picture.reset(windowHooks().systemPicture(pictureName));
}

int lineDrawMode() { return g_mode; }
const wxImage* lineDrawPicture() { return g_picture.get(); }
void freeLineDrawPicture() { g_picture.reset(); }

// ---- the strip --------------------------------------------------------------

void drawLineDrawGlyphs(wxDC& dc, int w, int h, int mode)
{
    dc.SetBackground(wxBrush(colourFromTable(7)));
    dc.Clear();
    const term::GlyphPens pens = term::glyphPens(mode);
    const wxPen first(colourFromTable(pens.first), 1);
    const wxPen second(colourFromTable(pens.second), 1);
    for (int i = 0; i < term::LINE_DRAW_GLYPHS; ++i) {
        const int left = i * w;
        for (const term::GlyphLine& line : term::glyphLines(term::LINE_DRAW_FIRST + i, w, h)) {
            if (line.to < line.from)
                continue;
            dc.SetPen(line.pen == 1 ? first : second);
            // The toolkit leaves out a line's last point: one more is asked.
            if (line.vertical)
                dc.DrawLine(left + line.at, line.from, left + line.at, line.to + 1);
            else
                dc.DrawLine(left + line.from, line.at, left + line.to + 1, line.at);
        }
    }
    dc.SetPen(wxNullPen);
    dc.SetBackground(wxNullBrush);
}

LineDrawResources::~LineDrawResources()
{
    if (glyphDC)
        glyphDC->SelectObject(wxNullBitmap);
}

int LineDrawResources::prepare(int w, int h)
{
    const int current = lineDrawMode();
    if (current == term::LINE_DRAW_OFF || w <= 0 || h <= 0)
        return 0;
    if (glyphs && glyphs->GetWidth() == term::LINE_DRAW_GLYPHS * w && glyphs->GetHeight() == h && mode == current)
        return 1;
    if (glyphDC)
        glyphDC->SelectObject(wxNullBitmap);
    glyphDC.reset();
    glyphs.reset();
    mode = current;
    const bool fromPicture = term::lineDrawPictureName(current) != nullptr;
    const wxImage* picture = lineDrawPicture();
    if (fromPicture && (!picture || picture->GetWidth() < term::LINE_DRAW_GLYPHS * term::LINE_DRAW_SOURCE_WIDTH ||
                        picture->GetHeight() < term::LINE_DRAW_SOURCE_HEIGHT))
        return 0;
    glyphs = std::make_unique<wxBitmap>(term::LINE_DRAW_GLYPHS * w, h, 32);
    glyphDC = std::make_unique<wxMemoryDC>(*glyphs);
    if (fromPicture) {
        for (int i = 0; i < term::LINE_DRAW_GLYPHS; ++i) {
            const wxImage cell =
                picture
                    ->GetSubImage(wxRect(term::LINE_DRAW_SOURCE_WIDTH * i, 0, term::LINE_DRAW_SOURCE_WIDTH,
                                         term::LINE_DRAW_SOURCE_HEIGHT))
                    .Scale(w, h);
            glyphDC->DrawBitmap(wxBitmap(cell), i * w, 0, false);
        }
    } else {
        drawLineDrawGlyphs(*glyphDC, w, h, current);
    }
    ++builds;
    return 2;
}

LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer)
{
    if (!sizer.lineDrawResources())
        sizer.setLineDrawResources(std::make_shared<LineDrawResources>());
    return *static_cast<LineDrawResources*>(sizer.lineDrawResources());
}

wxImage prepareControlImage(const wxImage& picture, const AttributeEntry& entry)
{
    wxImage image = picture.Copy();
    const wxColour background = getBackgroundColour(entry);
    const bool face = sameRgb(background, colourFromTable(COLOUR_DEFAULT_BACKGROUND));
    for (const term::ColourSwap& swap : term::recolourSwaps(face, entry.attribute))
        replaceColour(image, colourFromTable(swap.from), swap.to < 0 ? background : colourFromTable(swap.to));
    return image;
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
    m_textImage.reset();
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
    const bool textCurrent = prepared == 1 && m_textImage && m_textImage->GetSize() == area &&
                             m_textMode == strip.mode && m_stripBuild == strip.builds;
    if (textCurrent && m_bitmap && m_bitmap->GetSize() == area &&
        getBackgroundColour(m_bitmapAttribute) == getBackgroundColour(m_attribute))
        return true;
    if (!textCurrent) {
        releaseLineDrawBitmaps();
        m_textMode = strip.mode;
        m_stripBuild = strip.builds;
        wxBitmap composed(area.GetWidth(), area.GetHeight(), 32);
        {
            wxMemoryDC to(composed);
            to.SetBackground(wxBrush(colourFromTable(7)));
            to.Clear();
            for (std::size_t p = 0; p < m_text.size(); ++p) {
                const int glyph = static_cast<std::uint8_t>(m_text[p]) - term::LINE_DRAW_FIRST;
                if (glyph >= 0 && glyph < term::LINE_DRAW_GLYPHS)
                    to.Blit(int(p) * w, 0, w, h, strip.glyphDC.get(), glyph * w, 0, wxCOPY);
            }
        }
        m_textImage = std::make_unique<wxImage>(composed.ConvertToImage());
    }
    if (m_bitmapDC)
        m_bitmapDC->SelectObject(wxNullBitmap);
    else
        m_bitmapDC = std::make_unique<wxMemoryDC>();
    m_bitmap = std::make_unique<wxBitmap>(prepareControlImage(*m_textImage, m_attribute));
    m_bitmapAttribute = m_attribute;
    m_bitmapDC->SelectObject(*m_bitmap);
    return true;
}

void zqNativeLineDrawControl::onErase(wxEraseEvent& event)
{
    if (!prepareLineDrawBitmap())
        event.Skip();
}

void zqNativeLineDrawControl::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    if (prepareLineDrawBitmap()) {
        const wxSize size = GetClientSize();
        dc.Blit(0, 0, size.GetWidth(), size.GetHeight(), m_bitmapDC.get(), 0, 0, wxCOPY);
        return;
    }
    paintWithCharacters(dc);
}

void zqNativeLineDrawControl::paintWithCharacters(wxDC& dc)
{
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
