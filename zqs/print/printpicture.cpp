#include "zqs/print/printpicture.h"

#include "zqs/termmodel/imagegeometry.h"

#include <wx/mstream.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zq::client {

namespace {

// Pixels of a length in inches, held within what can be composed at all.
int pixelsOf(float inches, float perInch)
{
    const double pixels = double(inches) * double(perInch);
    if (!(pixels >= 1))
        return 0;
    return int(std::min(pixels, double(MAX_PICTURE_SIDE) * MAX_RENDER_SIDE));
}

} // namespace

wxImage tiledPicture(const wxImage& picture, float width, float height, PictureResolution resolution)
{
    const int areaWidth = pixelsOf(width, resolution.x);
    const int areaHeight = pixelsOf(height, resolution.y);
    if (!picture.IsOk() || areaWidth <= 0 || areaHeight <= 0)
        return {};
    // Composed smaller when the area is larger than a device gets at once.
    const double k = std::min({1.0, double(MAX_RENDER_SIDE) / areaWidth, double(MAX_RENDER_SIDE) / areaHeight});
    const term::PixelSize area{std::max(1, int(areaWidth * k)), std::max(1, int(areaHeight * k))};
    const term::PixelSize tile{std::max(1, int(picture.GetWidth() * k)), std::max(1, int(picture.GetHeight() * k))};
    wxImage source = tile.width == picture.GetWidth() && tile.height == picture.GetHeight()
                         ? picture.Copy()
                         : picture.Scale(tile.width, tile.height, wxIMAGE_QUALITY_HIGH);
    if (source.HasMask() && !source.HasAlpha())
        source.InitAlpha();  // the mask becomes transparent pixels
    wxImage out(area.width, area.height, false);
    if (source.HasAlpha()) {
        // Only the picture's own pixels: what it leaves open stays open.
        out.InitAlpha();
        std::fill_n(out.GetAlpha(), std::size_t(area.width) * std::size_t(area.height), wxIMAGE_ALPHA_TRANSPARENT);
    }
    for (const term::PixelRect& t : term::tileRects(area, tile))
        out.Paste(source, t.x, t.y);
    return out;
}

std::vector<std::uint8_t> pdfPictureBytes(const wxImage& picture, bool& jpeg)
{
    jpeg = !picture.HasMask() && !picture.HasAlpha();
    wxMemoryOutputStream out;
    if (!picture.IsOk() || !picture.SaveFile(out, jpeg ? wxBITMAP_TYPE_JPEG : wxBITMAP_TYPE_PNG))
        return {};
    const std::size_t size = out.GetSize();
    if (size == 0 || size > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return {};
    std::vector<std::uint8_t> bytes(size);
    out.CopyTo(bytes.data(), size);
    return bytes;
}

} // namespace zq::client
