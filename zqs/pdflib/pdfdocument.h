// One PDF document being written: a cairo PDF surface streaming into the
// output file, its pages, and the drawing state of the text and boxes that
// follow (fill colour, font and size, width scale, transparency).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zq::pdf {

class PdfFont;
class PdfImage;
class PdfImport;

class PdfDocument {
public:
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Creates the file; null when it cannot be created or the size is not
    // a positive number of inches.
    static std::unique_ptr<PdfDocument> create(const char* fileName, double width, double height);

    bool addPage();
    // Writes the rest and closes the file; false on any write failure.
    bool end();

    void setFillColour(std::int32_t colour) { m_colour = colour; }
    void setTransparent(bool on) { m_transparent = on; }
    void setFont(const PdfFont* font, double size) { m_font = font, m_size = size; }
    void setWidthScale(double scale) { m_widthScale = scale; }
    double widthScale() const { return m_widthScale; }

    void drawText(const char* text, std::size_t length, double x, double y);
    void drawBox(double x, double y, double width, double height);
    void drawImage(const PdfImage& image, double x, double y, double width, double height);
    bool drawImport(const PdfImport& import, int page);

private:
    PdfDocument() = default;
    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length);
    bool pageOpen() const { return m_pages > 0 && m_cr; }
    void applyFill();

    std::string m_fileName;
    std::FILE* m_file = nullptr;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    int m_pages = 0;
    bool m_writeFailed = false;
    bool m_discard = false;  // output of an abandoned document

    std::int32_t m_colour = 0;
    bool m_transparent = false;
    const PdfFont* m_font = nullptr;
    double m_size = 0;
    double m_widthScale = 1;
};

} // namespace zq::pdf
