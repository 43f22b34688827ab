// Printed pictures as the toolkit holds them: the decoded picture a job
// prints, the copy of it tiled over a rectangle at its own size, and its
// bytes for a PDF document.
#pragma once

#include "zqs/print/printcontext.h"

#include <wx/image.h>

#include <cstdint>
#include <vector>

namespace zq::client {

// A picture decoded by the toolkit.
class PrintPictureWX : public PrintPicture {
public:
    explicit PrintPictureWX(wxImage image) : m_image(std::move(image)) {}
    int width() const override { return m_image.IsOk() ? m_image.GetWidth() : 0; }
    int height() const override { return m_image.IsOk() ? m_image.GetHeight() : 0; }
    const wxImage& image() const { return m_image; }

private:
    wxImage m_image;
};

// Pictures are composed at most this large (pixels a side) before a device
// stretches them onto the page.
inline constexpr int MAX_RENDER_SIDE = 8000;

// A rectangle of width x height inches covered with copies of the picture,
// each of its own size at `resolution` picture pixels per inch, from the top
// left, the last column and row cut. An area over MAX_RENDER_SIDE a side is
// composed smaller (the tiles with it), to be stretched back by the device.
// Not Ok when the rectangle or the picture has no pixel.
wxImage tiledPicture(const wxImage& picture, float width, float height, PictureResolution resolution);

// The picture as PDF picture bytes: JPEG when it has neither mask nor
// transparency, else PNG. Empty when it cannot be written.
std::vector<std::uint8_t> pdfPictureBytes(const wxImage& picture, bool& jpeg);

} // namespace zq::client
