/*
 * Draws pages laid out in inches onto a wxDC, multiplying by the device scale and rounding with
 * nearestPixel. Text colour, fill and font are remembered here and sent to the DC when they
 * change, so other code that alters them on the same DC would leave this state stale.
 * createFontContext measures a font on the DC and returns its metrics in inches, which layout and
 * drawText then use. Plain and tiled pictures both end in stretchImage. Fonts and pictures passed
 * in must be of the wx types, as they are cast without a check.
 */
#include "zqs/print/printcontext_wx.h"

#include "zqs/print/fontfiles.h"
#include "zqs/print/printhooks.h"
#include "zqs/shared/cp1252.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fontflags.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/dcmemory.h>
#include <wx/pen.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace zq::client {

namespace {

// Device coordinates are held within this range.
constexpr double MAX_DEVICE_PIXELS = 1e8;
// Measured for its descent and leading; the blank's width is taken separately.
constexpr const char* METRICS_SAMPLE =
    "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234567890";

// Converts byte by byte from code page 1252, so one byte gives one character. A length of zero or
// less gives an empty string.
wxString printedText(const char* text, int length)
{
    wxString s;
    s.reserve(std::size_t(std::max(length, 0)));
    for (int i = 0; i < length; ++i)
        s += wxUniChar(cp1252ToUnicode(std::uint8_t(text[i])));
    return s;
}

// Unpacks 0xRRGGBB: 0xFF8000 becomes red 255, green 128, blue 0.
wxColour toColour(std::int32_t c) { return wxColour((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

wxBrushStyle hatchStyle(int kind)
{
    switch (kind) {
    case 1:
        return wxBRUSHSTYLE_HORIZONTAL_HATCH;
    case 2:
        return wxBRUSHSTYLE_VERTICAL_HATCH;
    case 3:
        return wxBRUSHSTYLE_FDIAGONAL_HATCH;
    case 4:
        return wxBRUSHSTYLE_BDIAGONAL_HATCH;
    case 5:
        return wxBRUSHSTYLE_CROSS_HATCH;
    case 6:
        return wxBRUSHSTYLE_CROSSDIAG_HATCH;
    default:
        return wxBRUSHSTYLE_SOLID;
    }
}

// Font cells beyond this are held at it (pixels).
constexpr int MAX_FONT_CELL = 1 << 16;

int pixels(double inches, double scale)
{
    return std::clamp(int(std::clamp(inches * scale, 0.0, MAX_DEVICE_PIXELS)), 1, MAX_FONT_CELL);
}

} // namespace

// Rounds to the nearest whole pixel with exact halves going towards zero: 2.5 gives 2, 2.6 gives 3
// and -2.6 gives -3. Infinities and NaN give 0, and the clamp keeps the conversion to int in
// range.
int nearestPixel(double value)
{
    if (!std::isfinite(value))
        return 0;
    value = std::clamp(value, -MAX_DEVICE_PIXELS, MAX_DEVICE_PIXELS);
    const double whole = std::trunc(value);
    const double fraction = value - whole;
    int n = int(whole);
    if (fraction > 0.5)
        ++n;
    else if (fraction < -0.5)
        --n;
    return n;
}

PrinterContextWX::PrinterContextWX(wxDC& dc, float scaleX, float scaleY, float pictureScaleX, float pictureScaleY,
                                   float offsetX, float offsetY)
    : m_dc(dc), m_scaleX(scaleX), m_scaleY(scaleY), m_pictureScaleX(pictureScaleX), m_pictureScaleY(pictureScaleY),
      m_offsetX(offsetX), m_offsetY(offsetY)
{
}

PrinterContextWX::~PrinterContextWX() = default;

void PrinterContextWX::setTextColour(std::int32_t colour)
{
    if (colour == m_textColour)
        return;
    m_textColour = colour;
    m_dc.SetTextForeground(toColour(colour));
}

void PrinterContextWX::useFont(const FontContext& font)
{
    if (fontChanged(font)) {
        // Kept as a member so that selectFont can restore the font without following m_lastFont,
        // whose context may be gone.
        m_selectedFont = static_cast<const FontContextWX&>(font).font();
        m_dc.SetFont(m_selectedFont);
    }
}

void PrinterContextWX::drawText(const char* text, int length, const FontContext& font, float x, float y)
{
    useFont(font);
    // The DC places text by its top edge, while y is the baseline, so the ascent is taken off
    // first. With y 1, ascent 0.125 and 200 pixels per inch the top is at 175, before the offset.
    m_dc.DrawText(printedText(text, length), deviceX(x), nearestPixel(double(y - font.ascent) * m_scaleY) - int(m_offsetY));
}

// Unlike the drawing calls this produces no output, but it does leave font selected on the DC. 150
// pixels at 600 per inch come back as 0.25.
float PrinterContextWX::textWidth(const char* text, int length, const FontContext& font)
{
    useFont(font);
    return float(m_dc.GetTextExtent(printedText(text, length)).GetWidth()) / m_scaleX;
}

void PrinterContextWX::setDrawMode(int mode)
{
    // The device keeps its own copy mode: transparent boxes are drawn by
    // multiplying with what is below (drawBox), as this toolkit's cairo
    // devices draw nothing at all in its AND mode, and its printer device
    // would take a replace operator for the copy mode.
    if (mode == DRAW_OPAQUE || mode == DRAW_TRANSPARENT)
        m_drawMode = mode;
}

void PrinterContextWX::drawBox(float x, float y, float width, float height)
{
    m_dc.SetPen(*wxTRANSPARENT_PEN);
    // The box starts one pixel further left and up and is one pixel larger, so its right and
    // bottom edges stay put: a start of 100 and a width of 200 cover 99 to 299.
    const int left = deviceX(x) - 1;
    const int top = deviceY(y) - 1;
    const int w = nearestPixel(double(width) * m_scaleX) + 1;
    const int h = nearestPixel(double(height) * m_scaleY) + 1;
    // Without a cairo handle the box is drawn in the ordinary way, even in transparent mode.
    auto* cr = m_drawMode == DRAW_TRANSPARENT ? static_cast<cairo_t*>(m_dc.GetHandle()) : nullptr;
    if (cr) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
    }
    m_dc.DrawRectangle(left, top, w, h);
    // Puts back the operator saved above, so later text and pictures are not multiplied.
    if (cr)
        cairo_restore(cr);
}

void PrinterContextWX::setFill(int type, int kind, std::int32_t colour)
{
    // Comparing all three values avoids rebuilding the brush for runs of boxes with the same fill.
    if (type == m_fillType && kind == m_fillKind && colour == m_fillColour)
        return;
    m_fillType = type;
    m_fillKind = kind;
    m_fillColour = colour;
    switch (type) {
    case FILL_SOLID:
        m_brush = colour == 0 ? *wxBLACK_BRUSH : wxBrush(toColour(colour), wxBRUSHSTYLE_SOLID);
        break;
    case FILL_WHITE:
        m_brush = *wxWHITE_BRUSH;
        break;
    case FILL_SHADE:
        ZQ_ASSERT(!"fill shade is not handled at the context level.");
        [[fallthrough]];
    case FILL_HATCH:
        m_brush = wxBrush(toColour(colour), hatchStyle(kind));
        break;
    default:
        // An unknown type leaves the previous brush on the DC.
        return;
    }
    m_dc.SetBrush(m_brush);
}

std::unique_ptr<FontContext> PrinterContextWX::createFontContext(float width, float height, int family,
                                                                 const std::string& face, bool italic, bool bold)
{
    constexpr auto SIZE_FLAGS = std::uint16_t(FONT_MAX | FONT_NOWIDTH | FONT_SIZEGLYPH);
    // Shared by both font requests below, so enlarging the height leaves the requested cell width
    // as it was.
    const int cellWidth = pixels(width, m_scaleX);
    std::unique_ptr<wxFont> font =
        createPrintFont(m_dc, cellWidth, pixels(height, m_scaleY), SIZE_FLAGS, family, italic, bold, face);
    if (!font)
        font = std::make_unique<wxFont>(*wxNORMAL_FONT);
    // The toolkit's pixel size is the line height: the character height
    // asked for is made the em of the face that was chosen.
    const float lineHeight = fontLineHeightPerEm(actualPrintFace(font->GetFaceName().utf8_string()), bold, italic);
    // With a ratio of 1.2, a height of 100 pixels is requested again as 120, which makes the em
    // about 100. Ratios up to 1.01 are not worth a second request, and if that request fails the
    // first font stays.
    if (lineHeight > 1.01f) {
        if (auto larger = createPrintFont(m_dc, cellWidth, pixels(height * lineHeight, m_scaleY), SIZE_FLAGS, family,
                                          italic, bold, face))
            font = std::move(larger);
    }
    // The measurements that follow read the DC's current font, so it has to be selected before
    // them.
    m_dc.SetFont(*font);
    const bool fixed = isFixedPitchPrintFont(m_dc);
    wxCoord sampleWidth = 0, sampleHeight = 0, descent = 0, leading = 0;
    m_dc.GetTextExtent(METRICS_SAMPLE, &sampleWidth, &sampleHeight, &descent, &leading);
    const wxCoord charHeight = m_dc.GetCharHeight();
    auto context = std::make_unique<FontContextWX>(std::move(font));
    context->fixedPitch = fixed;
    context->height = height;
    // What remains of the character height above the baseline: height 40, descent 8 and leading 0
    // give 32 pixels, or 0.16 inch at 200 per inch.
    context->ascent = float(charHeight - descent + leading) / m_scaleY;
    context->descent = float(descent) / m_scaleY;
    context->charWidth = float(m_dc.GetTextExtent(" ").GetWidth()) / m_scaleX;
    // The DC already holds this font, so recording it lets the next useFont with the same context
    // skip selecting it.
    m_lastFont = context.get();
    m_lastFontId = context->id;
    m_selectedFont = context->font();
    return context;
}

void PrinterContextWX::drawImage(float x, float y, float width, float height, const PrintPicture& picture)
{
    stretchImage(x, y, width, height, static_cast<const PrintPictureWX&>(picture).image());
}

void PrinterContextWX::drawTiledImage(float x, float y, float width, float height, const PrintPicture& picture)
{
    const wxImage tiled =
        tiledPicture(static_cast<const PrintPictureWX&>(picture).image(), width, height, pictureResolution());
    // When no tiled image could be composed, nothing is drawn.
    if (tiled.IsOk())
        stretchImage(x, y, width, height, tiled);
}

PictureResolution PrinterContextWX::pictureResolution() const
{
    // Each axis falls back to the device scale on its own when no picture scale was given.
    return {m_pictureScaleX > 0 ? m_pictureScaleX : m_scaleX, m_pictureScaleY > 0 ? m_pictureScaleY : m_scaleY};
}

void PrinterContextWX::stretchImage(float x, float y, float width, float height, const wxImage& image)
{
    const int destWidth = nearestPixel(double(width) * m_scaleX);
    const int destHeight = nearestPixel(double(height) * m_scaleY);
    if (!image.IsOk() || destWidth <= 0 || destHeight <= 0)
        return;
    // Rendered for the device at no more than the printer's resolution,
    // then stretched onto the rectangle.
    const PictureResolution printer = pictureResolution();
    // At 100 device pixels per inch against a printer's 600, a picture 2 inches wide is rendered
    // 200 pixels wide, not 1200. MAX_RENDER_SIDE then caps each side, and StretchBlit makes up the
    // difference.
    const double renderScaleX = std::min(double(m_scaleX), double(printer.x));
    const double renderScaleY = std::min(double(m_scaleY), double(printer.y));
    const int renderWidth = std::clamp(int(std::min(double(width) * renderScaleX, double(MAX_RENDER_SIDE))), 1,
                                       MAX_RENDER_SIDE);
    const int renderHeight = std::clamp(int(std::min(double(height) * renderScaleY, double(MAX_RENDER_SIDE))), 1,
                                        MAX_RENDER_SIDE);
    // An image that already has the render size is used as it is, which avoids a needless
    // resampling.
    const wxBitmap bitmap(image.GetWidth() == renderWidth && image.GetHeight() == renderHeight
                              ? image
                              : image.Scale(renderWidth, renderHeight, wxIMAGE_QUALITY_HIGH));
    wxMemoryDC source;
    source.SelectObjectAsSource(bitmap);
    // The mask is applied only when the bitmap has one, so masked areas keep what is below them.
    m_dc.StretchBlit(deviceX(x), deviceY(y), destWidth, destHeight, &source, 0, 0, renderWidth, renderHeight, wxCOPY,
                     bitmap.GetMask() != nullptr);
    source.SelectObject(wxNullBitmap);
}

void PrinterContextWX::selectFont()
{
    // No valid font is held until useFont or createFontContext has run.
    if (m_selectedFont.IsOk())
        m_dc.SetFont(m_selectedFont);
}

} // namespace zq::client
