/*
 * Turns a picture text into a decoded picture with drawing options and paints it in a window.
 * parseImageSpec looks the name up in an owner's map if given, then in the shared cache, then asks
 * the picture hook. zqNativeImageBase keeps the resulting spec and builds a bitmap from it only
 * when erasing or painting needs one; paint then copies it from a memory DC. The shared cache has
 * no lock, so its callers must stay on one thread.
 */
#include "zqs/controls/imagebase.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldsconfig.h"

#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/mstream.h>

namespace zq::client {

namespace {

PictureMap& pictureCache()
{
    static PictureMap cache;
    return cache;
}

bool cachingDefault() { return clientFieldsConfig().pictureCache != 0; }

term::PixelSize sizeOf(const wxImage& image) { return {image.GetWidth(), image.GetHeight()}; }

} // namespace

std::unique_ptr<ImageType> ImageType::clone() const
{
    // Copies of a wxImage share their pixels by reference count, so Copy() is needed to give the
    // clone pixels of its own.
    auto copy = std::make_unique<ImageType>();
    if (image)
        copy->image = std::make_unique<wxImage>(image->Copy());
    if (icon)
        copy->icon = std::make_unique<wxIcon>(*icon);
    return copy;
}

void ImageType::ensureIcon(bool wanted)
{
    if (!wanted || icon || !image)
        return;
    wxIcon made;
    made.CopyFromBitmap(wxBitmap(*image));
    icon = std::make_unique<wxIcon>(made);
}

term::PixelSize ImageSpec::pictureSize() const
{
    return image && image->image ? sizeOf(*image->image) : term::PixelSize{};
}

term::PixelSize ImageSpec::finalSize(term::PixelSize area) const
{
    return term::finalSize(options, pictureSize(), area);
}

wxImage ImageSpec::imageForArea(term::PixelSize area) const
{
    const term::PixelSize size = finalSize(area);
    // Callers must test IsOk(): a missing picture or an unusable size gives an invalid image. The
    // limit applies to the final size, since even a small picture can be scaled up to a huge one.
    if (!size.drawable() || !term::pictureSizeAllowed(size) || !image || !image->image)
        return {};
    if (size == pictureSize())
        return image->image->Copy();
    return image->image->Scale(size.width, size.height);
}

term::PixelRect ImageSpec::centredRect(term::PixelSize area) const
{
    return term::centredRect(options, pictureSize(), area);
}

void ImageSpec::drawTiled(wxDC& target, wxPoint origin, term::PixelSize area, int x, int y, int w, int h,
                          wxMemoryDC& source, bool useMask) const
{
    if (!options.tile) {
        target.Blit(origin.x + x, origin.y + y, w, h, &source, 0, 0, wxCOPY, useMask);
        return;
    }
    for (const term::PixelRect& t : term::tileRects(area, {w, h}))
        target.Blit(origin.x + t.x, origin.y + t.y, t.width, t.height, &source, 0, 0, wxCOPY, useMask);
}

wxImage decodePicture(const void* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return {};
    // A header that states a huge picture is refused before anything is
    // allocated for it.
    if (!statedSizeAllowed({static_cast<const std::uint8_t*>(bytes), length}))
        return {};
    wxMemoryInputStream in(bytes, length);
    wxImage image;
    wxLogNull quiet;
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk() || !term::pictureSizeAllowed(sizeOf(image)))
        return {};
    return image;
}

std::unique_ptr<ImageType> fetchPicture(const std::string& name, bool caching)
{
    PictureMap& cache = pictureCache();
    // With caching off a stored picture is dropped instead of returned, so this call fetches
    // afresh and a later caching call cannot get the old one.
    if (auto it = cache.find(name); it != cache.end()) {
        if (caching)
            return it->second->clone();
        cache.erase(it);
    }
    if (name.empty() || !controlHooks().picture)
        return nullptr;
    std::unique_ptr<wxImage> image = controlHooks().picture(name);
    if (!image || !image->IsOk())
        return nullptr;
    auto picture = std::make_unique<ImageType>();
    picture->image = std::move(image);
    if (!caching)
        return picture;
    // The cache keeps the original and the caller gets the clone, so an icon the caller adds does
    // not reach the cached entry.
    std::unique_ptr<ImageType> copy = picture->clone();
    cache[name] = std::move(picture);
    return copy;
}

std::unique_ptr<ImageType> fetchPictureWithOwnerMap(const std::string& name, bool caching, PictureMap& owner)
{
    // A name already in the owner's map is served from there even with caching off. Failed fetches
    // are not stored, so the next call tries again.
    if (auto it = owner.find(name); it != owner.end())
        return it->second->clone();
    std::unique_ptr<ImageType> picture = fetchPicture(name, caching);
    if (!picture)
        return nullptr;
    std::unique_ptr<ImageType> copy = picture->clone();
    owner[name] = std::move(picture);
    return copy;
}

int parseImageSpec(const std::string& text, bool icon, PictureMap* owner, std::unique_ptr<ImageSpec>& out)
{
    // Emptied first, so out is null on every error return.
    out.reset();
    ImageSpecText parsed;
    if (const int r = parseImageSpecText(text, cachingDefault(), parsed))
        return r;
    std::unique_ptr<ImageType> picture = owner ? fetchPictureWithOwnerMap(parsed.name, parsed.caching, *owner)
                                               : fetchPicture(parsed.name, parsed.caching);
    if (!picture)
        return ERR_IMAGE_NOT_LOADED;
    picture->ensureIcon(icon);
    auto spec = std::make_unique<ImageSpec>();
    spec->image = std::move(picture);
    spec->options = {parsed.noResize, parsed.tile, parsed.isotropic};
    out = std::move(spec);
    return 0;
}

std::unique_ptr<ImageSpec> makeImageTypeHandle(const wxImage& image)
{
    auto spec = std::make_unique<ImageSpec>();
    spec->image = std::make_unique<ImageType>();
    spec->image->image = std::make_unique<wxImage>(image.Copy());
    return spec;
}

void clearPictureCacheIfOff()
{
    if (!cachingDefault())
        clearPictureCache();
}

void clearPictureCache() { pictureCache().clear(); }

std::size_t pictureCacheSize() { return pictureCache().size(); }

// ---- the picture in a window ------------------------------------------------

int zqNativeImageBase::loadImage(const std::string& text)
{
    releaseImage();
    std::unique_ptr<ImageSpec> spec;
    const int r = parseImageSpec(text, false, nullptr, spec);
    m_imageSpec = std::move(spec);
    m_window->Refresh(true);
    return r;
}

void zqNativeImageBase::setImage(std::unique_ptr<ImageSpec> spec)
{
    releaseImage();
    m_imageSpec = std::move(spec);
    m_window->Refresh(true);
}

void zqNativeImageBase::releaseImage()
{
    // The bitmap goes while the memory DC still exists, because it must be deselected from the DC
    // before it is destroyed.
    releaseBitmap();
    m_memoryDC.reset();
    m_imageSpec.reset();
}

void zqNativeImageBase::releaseBitmap()
{
    if (!m_bitmap)
        return;
    if (m_memoryDC)
        m_memoryDC->SelectObject(wxNullBitmap);
    m_bitmap.reset();
}

bool zqNativeImageBase::prepareBitmap()
{
    const wxSize client = m_window->GetClientSize();
    const term::PixelSize area{client.GetWidth(), client.GetHeight()};
    if (!area.drawable())
        return false;
    if (!m_memoryDC)
        m_memoryDC = std::make_unique<wxMemoryDC>();
    if (!m_imageSpec)
        return false;
    const term::ImageOptions& o = m_imageSpec->options;
    // Says whether a new client size makes the bitmap stale. With noResize set and no tiling, a
    // plain window keeps its bitmap when it grows from 200 to 300 pixels wide, but a composite one
    // rebuilds it, as its canvas is as large as the client area.
    const bool followsArea = !o.tile && (m_composite || !o.noResize);
    if (m_bitmap && (!followsArea || m_bitmap->GetSize() == client))
        return true;
    releaseBitmap();
    const wxImage image = m_imageSpec->imageForArea(area);
    if (!image.IsOk())
        return false;
    m_bitmap = std::make_unique<wxBitmap>(image);
    m_hasMask = m_bitmap->GetMask() != nullptr;
    // A window background shows its own colour through a picture's
    // transparent pixels (mask or alpha), not what lies under the window.
    const bool transparent = m_hasMask || image.HasAlpha();
    if (m_composite && (transparent || (o.noResize && !o.tile) || o.isotropic)) {
        // A tile is composed at its own size so that it can still be repeated; any other picture
        // is centred on a canvas of the client size, with the background colour around it.
        const wxSize size = o.tile ? m_bitmap->GetSize() : client;
        auto composed = std::make_unique<wxBitmap>(size);
        {
            // The inner block ends this DC's hold on the composed bitmap before m_memoryDC selects
            // it: a bitmap may be selected into only one DC at a time.
            wxMemoryDC to(*composed);
            to.SetBackground(wxBrush(m_window->GetBackgroundColour()));
            to.Clear();
            const term::PixelRect at = o.tile ? term::PixelRect{0, 0, size.GetWidth(), size.GetHeight()}
                                              : m_imageSpec->centredRect({size.GetWidth(), size.GetHeight()});
            to.DrawBitmap(*m_bitmap, at.x, at.y, true);
        }
        m_bitmap = std::move(composed);
        m_hasMask = false;
    }
    m_memoryDC->SelectObject(*m_bitmap);
    return true;
}

void zqNativeImageBase::paint(wxPaintEvent& event)
{
    // Created even when there is nothing to draw, since wxWidgets requires a wxPaintDC in every
    // paint handler; on Windows the area would otherwise stay invalid and be painted again and
    // again.
    wxPaintDC dc(m_window);
    if (!prepareBitmap()) {
        event.Skip();
        return;
    }
    const wxSize client = m_window->GetClientSize();
    const int w = m_bitmap->GetWidth(), h = m_bitmap->GetHeight();
    // The offsets centre an untiled bitmap: 80 by 40 in a client area of 200 by 100 starts at (60,
    // 30). When tiling, drawTiled ignores them.
    m_imageSpec->drawTiled(dc, wxPoint(0, 0), {client.GetWidth(), client.GetHeight()}, (client.GetWidth() - w) / 2,
                           (client.GetHeight() - h) / 2, w, h, *m_memoryDC, m_hasMask);
}

void zqNativeImageBase::onEraseBackground(wxEraseEvent& event)
{
    if (!prepareBitmap())
        event.Skip();
}

} // namespace zq::client
