// Pictures of the PDF library: PNG or JPEG bytes decoded by the platform's
// image loader into cairo surfaces; JPEG bytes are also kept so the document
// embeds them as they are.
#pragma once

#include "zqs/pdflib/pdfhandles.h"

#include <cairo.h>

#include <cstdint>

namespace zq::pdf {

class PdfImage {
public:
    explicit PdfImage(cairo_surface_t* surface) : m_surface(surface) {}
    ~PdfImage() { cairo_surface_destroy(m_surface); }
    PdfImage(const PdfImage&) = delete;
    PdfImage& operator=(const PdfImage&) = delete;
    cairo_surface_t* surface() const { return m_surface; }
    int width() const { return cairo_image_surface_get_width(m_surface); }
    int height() const { return cairo_image_surface_get_height(m_surface); }

private:
    cairo_surface_t* m_surface;
};

class ImageTable {
public:
    std::int32_t make(const std::uint8_t* data, std::size_t length, bool isJpeg);
    const PdfImage* find(std::int32_t handle) const { return m_images.find(handle); }
    void clear() { m_images.clear(); }

private:
    HandleTable<PdfImage> m_images;
};

} // namespace zq::pdf
