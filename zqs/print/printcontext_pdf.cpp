/*
 * Draws pages into a PDF document through the library binding, using GUI fonts on a private memory
 * DC to learn which face the toolkit picks and whether it is fixed pitch. createFontContext
 * resolves a request to a library handle, fits size and width scale, and returns them in a
 * FontContextPDF that drawText and textWidth read back. The library holds a single width scale,
 * mirrored in m_libraryScale, so drawing and measuring first restore the font's own. Font contexts
 * passed in must come from this back end, since they are cast without a check.
 */
#include "zqs/print/printcontext_pdf.h"

#include "zqs/print/fontfiles.h"
#include "zqs/print/pdfbinding.h"
#include "zqs/print/printhooks.h"
#include "zqs/print/printpdf.h"
#include "zqs/print/printpicture.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fontflags.h"

#include <strings.h>

#include <cmath>
#include <limits>

namespace zq::client {

namespace {

constexpr std::int32_t WHITE = 0xFFFFFF;
// The cell the GUI font of a PDF font is built for (pixels).
constexpr int FONT_CELL_WIDTH = 200;
constexpr int FONT_CELL_HEIGHT = 600;

// The library's internal fonts: base + 2 x bold + italic.
constexpr struct {
    const char* face;
    int base;
} INTERNAL_FACES[] = {{"Courier", 0}, {"Helvetica", 4}, {"Times New Roman", 8}};

} // namespace

// The DC measures fonts with a 1 by 1 bitmap selected. m_bitmap is declared before m_dc in the
// class, so it already exists when the DC takes it; keep that order.
PrinterContextPDF::PrinterContextPDF(PdfLibraryBinding& pdf) : m_pdf(pdf), m_bitmap(1, 1), m_dc(m_bitmap) {}

// Takes the bitmap out of the DC while both members still exist.
PrinterContextPDF::~PrinterContextPDF() { m_dc.SelectObject(wxNullBitmap); }

void PrinterContextPDF::setTextColour(std::int32_t colour) { m_pdf.pdfSetFillColor(colour); }

// m_libraryScale changes only when the library accepts the value, so after a refusal it still
// tells the scale in force and the next use tries again.
void PrinterContextPDF::useWidthScale(float scale)
{
    if (scale != m_libraryScale && m_pdf.pdfSetWidthScale(scale) == 0)
        m_libraryScale = scale;
}

void PrinterContextPDF::useFont(const FontContext& font)
{
    // Each font keeps its own width scale: the library has one for all.
    useWidthScale(static_cast<const FontContextPDF&>(font).widthScale);
    // textWidth can change the scale without selecting a font, so the scale is set above even when
    // this test finds the same font.
    if (fontChanged(font)) {
        const auto& pdfFont = static_cast<const FontContextPDF&>(font);
        m_selectedHandle = pdfFont.handle;
        m_selectedSize = pdfFont.height;
        m_selectedScale = pdfFont.widthScale;
        selectFont();
    }
}

void PrinterContextPDF::drawText(const char* text, int length, const FontContext& font, float x, float y)
{
    useFont(font);
    m_pdf.pdfDrawText(text, length, x, y);
}

// Measures by handle and size, leaving the selected font alone. A failed measurement counts as
// width 0.
float PrinterContextPDF::textWidth(const char* text, int length, const FontContext& font)
{
    useWidthScale(static_cast<const FontContextPDF&>(font).widthScale);
    double width = 0;
    if (m_pdf.pdfGetTextWidth(text, length, static_cast<const FontContextPDF&>(font).handle, font.height, &width) != 0)
        return 0;
    return float(width);
}

void PrinterContextPDF::setDrawMode(int mode) { m_pdf.pdfSetTransparencyMode(mode == DRAW_TRANSPARENT ? 1 : 0); }

void PrinterContextPDF::drawBox(float x, float y, float width, float height) { m_pdf.pdfDrawBox(x, y, width, height); }

// Goes through the same library call as setTextColour, so a caller that alternates text and boxes
// has to set the colour again before each.
void PrinterContextPDF::setFill(int type, int kind, std::int32_t colour)
{
    if (type == FILL_WHITE)
        colour = WHITE;
    if (type == FILL_SHADE)
        ZQ_ASSERT(!"fill shade is not handled at the context level.");
    // Hatches are drawn solid.
    m_pdf.pdfSetFillColor(colour);
}

// Looks for an identical request, then for an earlier entry with the same actual face and style,
// and only then asks the library for a font. The result refers into m_fonts and is valid until the
// next insertion.
const FontListPDF& PrinterContextPDF::resolveFont(int family, const std::string& face, bool italic, bool bold)
{
    for (const FontListPDF& f : m_fonts)
        if (f.family == family && f.italic == italic && f.bold == bold &&
            strcasecmp(f.requestedFace.c_str(), face.c_str()) == 0)
            return f;

    constexpr auto SIZE_FLAGS = std::uint16_t(FONT_MAX | FONT_NOWIDTH | FONT_SIZEGLYPH | FONT_PRINT_SIZING);
    std::unique_ptr<wxFont> font =
        createPrintFont(m_dc, FONT_CELL_WIDTH, FONT_CELL_HEIGHT, SIZE_FLAGS, family, italic, bold, face);
    if (!font)
        font = std::make_unique<wxFont>(*wxNORMAL_FONT);
    m_dc.SetFont(*font);
    FontListPDF node;
    node.family = family;
    node.requestedFace = face;
    node.italic = italic;
    node.bold = bold;
    node.fixedPitch = isFixedPitchPrintFont(m_dc);
    node.actualFace = actualPrintFace(font->GetFaceName().utf8_string());
    m_dc.SetFont(wxNullFont);

    // Different requested names can end at one actual face; sharing its handle avoids embedding
    // the same font file twice. The new entry lets the next identical request stop at the first
    // loop.
    for (const FontListPDF& f : m_fonts)
        if (f.italic == italic && f.bold == bold && strcasecmp(f.actualFace.c_str(), node.actualFace.c_str()) == 0) {
            node.handle = f.handle;
            m_fonts.insert(m_fonts.begin(), node);
            return m_fonts.front();
        }
    bool internalFace = false;
    for (const auto& internal : INTERNAL_FACES)
        if (strcasecmp(node.actualFace.c_str(), internal.face) == 0) {
            internalFace = true;
            // Courier bold italic gives 0 + 2 + 1 = 3, Times New Roman italic 8 + 0 + 1 = 9.
            node.handle = m_pdf.pdfGetInternalFont(internal.base + 2 * int(bold) + int(italic));
        }
    if (!internalFace) {
        const std::vector<std::uint8_t> bytes = fontFileData(node.actualFace, bold, italic);
        // The library takes the length as a signed 32-bit number, so a larger file is not embedded
        // and the fallback below applies.
        if (!bytes.empty() && bytes.size() <= std::size_t(std::numeric_limits<std::int32_t>::max()))
            node.handle = m_pdf.pdfEmbedTrueType(bytes.data(), std::int32_t(bytes.size()));
    }
    // Handle 0 means no font was obtained; internal font 0, regular Courier, stands in.
    if (node.handle == 0)
        node.handle = m_pdf.pdfGetInternalFont(0);
    m_fonts.insert(m_fonts.begin(), node);
    return m_fonts.front();
}

std::unique_ptr<FontContext> PrinterContextPDF::createFontContext(float width, float height, int family,
                                                                  const std::string& face, bool italic, bool bold)
{
    const FontListPDF& node = resolveFont(family, face, italic, bold);
    const std::int32_t handle = node.handle;
    const bool fixed = node.fixedPitch;
    // "X" has to be measured unscaled, or the scale left by the previous font would distort the
    // quotient below.
    if (m_pdf.pdfSetWidthScale(1) == 0)
        m_libraryScale = 1;
    float size = height;
    float scale = 1;
    double one = 0;  // the width of "X" at size 1
    if (fixed && m_pdf.pdfGetTextWidth("X", 1, handle, 1, &one) == 0 && one > 0) {
        // Characters exactly `width` wide at size `height`; without width
        // scaling the pitch is kept and the height follows the face.
        const float wanted = float(width / (one * height));
        // For width 0.09, height 0.1 and an "X" 0.6 wide at size 1, the scale is 0.09 / 0.06 =
        // 1.5. If the library refuses it, the size becomes 0.09 / 0.6 = 0.15 instead. A height of
        // 0 makes the quotient non-finite and also ends there.
        if (std::isfinite(wanted) && m_pdf.pdfSetWidthScale(wanted) == 0) {
            scale = wanted;
            m_libraryScale = wanted;
        } else {
            size = float(width / one);
        }
    }
    double ascent = 0, descent = 0, charWidth = 0;
    // Asked for once size and scale are settled, so the metrics belong to the font as it will be
    // drawn.
    m_pdf.pdfGetFontMetrics(handle, size, &ascent, &descent, &charWidth);
    auto context = std::make_unique<FontContextPDF>();
    context->fixedPitch = fixed;
    context->height = size;
    context->ascent = float(ascent);
    context->descent = float(descent);
    context->charWidth = float(charWidth);
    context->handle = handle;
    context->widthScale = scale;
    return context;
}

void PrinterContextPDF::drawImage(float x, float y, float width, float height, const PrintPicture& picture)
{
    m_pdf.pdfDrawImage(picture.pdfHandle, x, y, width, height);
}

void PrinterContextPDF::drawTiledImage(float x, float y, float width, float height, const PrintPicture& picture)
{
    // Composed once per size and document: a page that repeats it, or
    // later pages, draw the same handle.
    const auto key = std::make_tuple(&picture, width, height);
    auto it = m_tiled.find(key);
    if (it == m_tiled.end()) {
        const auto* wx = dynamic_cast<const PrintPictureWX*>(&picture);
        const wxImage tiled = wx ? tiledPicture(wx->image(), width, height, pictureResolution()) : wxImage();
        // A failed conversion is stored as 0 as well, so it is not attempted again for this size.
        it = m_tiled.emplace(key, tiled.IsOk() ? makePdfPicture(m_pdf, tiled) : 0).first;
    }
    if (it->second != 0)
        m_pdf.pdfDrawImage(it->second, x, y, width, height);
}

PictureResolution PrinterContextPDF::pictureResolution() const
{
    return {PDF_PICTURE_RESOLUTION, PDF_PICTURE_RESOLUTION};
}

std::int32_t makePdfPicture(PdfLibraryBinding& pdf, const wxImage& picture)
{
    bool jpeg = false;
    const std::vector<std::uint8_t> bytes = pdfPictureBytes(picture, jpeg);
    return bytes.empty() ? 0 : pdf.pdfMakeImage(bytes.data(), std::int32_t(bytes.size()), jpeg ? 1 : 0);
}

void PrinterContextPDF::selectFont()
{
    // Handle 0 means that useFont has not selected a font yet.
    if (m_selectedHandle == 0)
        return;
    m_pdf.pdfSetCurrentFont(m_selectedHandle, m_selectedSize);
    useWidthScale(m_selectedScale);
}

int PrinterContextPDF::placePdfPage(PrintPdf& pdf, int page)
{
    m_pdf.pdfDrawImportPage(pdf.importHandle(), page);
    return 0;
}

} // namespace zq::client
