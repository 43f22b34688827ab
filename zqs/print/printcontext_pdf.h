// The drawing interface on a PDF document, through the bound PDF library.
// Fonts are chosen as the GUI would choose them and then given to the
// library: its internal fonts for the standard faces, otherwise the face's
// own font file, embedded. One context draws one document.
#pragma once

#include "zqs/print/printcontext.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace zq::client {

class PdfLibraryBinding;

class FontContextPDF : public FontContext {
public:
    std::unique_ptr<FontContext> clone() const override { return std::make_unique<FontContextPDF>(*this); }
    std::int32_t handle = 0;
    float widthScale = 1;  // the glyphs' horizontal scale for this font
};

// One resolved PDF font.
struct FontListPDF {
    int family = 0;
    std::string requestedFace;
    std::string actualFace;
    bool italic = false;
    bool bold = false;
    std::int32_t handle = 0;
    bool fixedPitch = false;
};

// A picture pixel is one point of the document at a picture's own size.
inline constexpr float PDF_PICTURE_RESOLUTION = 72;

class PrinterContextPDF : public PrinterContext {
public:
    explicit PrinterContextPDF(PdfLibraryBinding& pdf);
    ~PrinterContextPDF() override;

    void setTextColour(std::int32_t colour) override;
    void drawText(const char* text, int length, const FontContext& font, float x, float y) override;
    float textWidth(const char* text, int length, const FontContext& font) override;
    void setDrawMode(int mode) override;
    void drawBox(float x, float y, float width, float height) override;
    void setFill(int type, int kind, std::int32_t colour) override;
    std::unique_ptr<FontContext> createFontContext(float width, float height, int family, const std::string& face,
                                                   bool italic, bool bold) override;
    void drawImage(float x, float y, float width, float height, const PrintPicture& picture) override;
    void drawTiledImage(float x, float y, float width, float height, const PrintPicture& picture) override;
    PictureResolution pictureResolution() const override;
    void selectFont() override;
    int placePdfPage(PrintPdf& pdf, int page) override;

    const std::vector<FontListPDF>& fonts() const { return m_fonts; }

private:
    const FontListPDF& resolveFont(int family, const std::string& face, bool italic, bool bold);
    void useFont(const FontContext& font);
    void useWidthScale(float scale);

    PdfLibraryBinding& m_pdf;
    std::vector<FontListPDF> m_fonts;  // newest first
    wxBitmap m_bitmap;
    wxMemoryDC m_dc;  // builds and measures GUI fonts only
    std::int32_t m_selectedHandle = 0;
    float m_selectedSize = 0;
    float m_selectedScale = 1;
    float m_libraryScale = 1;
    // The tiled copies already given to the library, by picture and size.
    std::map<std::tuple<const PrintPicture*, float, float>, std::int32_t> m_tiled;
};

// The library's handle of a picture (0 when it cannot take it).
std::int32_t makePdfPicture(PdfLibraryBinding& pdf, const wxImage& picture);

} // namespace zq::client
