// Fonts of the PDF library: the twelve internal fonts, each drawn with an
// installed face of its kind, and TrueType fonts given as bytes. A font
// knows its glyphs and advances for the 256 Windows-1252 bytes, so widths
// are measured and glyphs placed from the same numbers.
#pragma once

#include "zqs/pdflib/pdfhandles.h"

#include <cairo.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zq::pdf {

class PdfFont {
public:
    ~PdfFont();
    PdfFont(const PdfFont&) = delete;
    PdfFont& operator=(const PdfFont&) = delete;

    // A face from a font file, or from bytes (copied); null on failure.
    static std::unique_ptr<PdfFont> fromFile(const std::string& path, int index);
    static std::unique_ptr<PdfFont> fromBytes(const std::uint8_t* data, std::size_t length);

    cairo_font_face_t* cairoFace() const { return m_cairoFace; }
    const std::string& familyName() const { return m_family; }
    // Metrics as fractions of the font size.
    double ascent() const { return m_ascent; }
    double descent() const { return m_descent; }
    double advance(std::uint8_t byte) const { return m_advance[byte]; }
    unsigned long glyph(std::uint8_t byte) const { return m_glyph[byte]; }
    // Sum of the advances of the bytes, as a fraction of the font size.
    double textAdvance(const char* text, std::size_t length) const;

private:
    PdfFont() = default;
    static std::unique_ptr<PdfFont> adopt(void* faceHolder);
    bool setUp(void* face);  // an FT_Face

    cairo_font_face_t* m_cairoFace = nullptr;
    std::string m_family;
    double m_ascent = 0;
    double m_descent = 0;
    std::array<double, 256> m_advance{};
    std::array<unsigned long, 256> m_glyph{};
};

class FontTable {
public:
    // Handle of internal font 0-11 (made on first use); 0 for another
    // number or when no face of its kind is installed.
    std::int32_t internalFont(std::int32_t number);
    std::int32_t embed(const std::uint8_t* data, std::size_t length);
    const PdfFont* find(std::int32_t handle) const { return m_fonts.find(handle); }
    void clear();

private:
    HandleTable<PdfFont> m_fonts;
    std::array<std::int32_t, 12> m_internal{};
};

} // namespace zq::pdf
