// Pictures of fields, window backgrounds and frame icons. The terminal reads
// no picture file itself: it asks the interpreter for the bytes by name (the
// picture hook), decodes them with the toolkit's handlers and keeps the
// decoded pictures in one process-wide cache by exact name, handing out
// copies so that scaling never touches the cached one. GUI thread only.
#pragma once

#include "zqs/shared/imagespectext.h"
#include "zqs/termmodel/imagegeometry.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/icon.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/window.h>

#include <map>
#include <memory>
#include <string>

namespace zq::client {

// One decoded picture, with an icon made from it on request.
struct ImageType {
    std::unique_ptr<wxImage> image;
    std::unique_ptr<wxIcon> icon;

    std::unique_ptr<ImageType> clone() const;
    void ensureIcon(bool wanted);
};

using PictureMap = std::map<std::string, std::unique_ptr<ImageType>>;

// A picture with its display options.
struct ImageSpec {
    std::unique_ptr<ImageType> image;
    term::ImageOptions options;

    term::PixelSize pictureSize() const;
    term::PixelSize finalSize(term::PixelSize area) const;
    // The picture at its final size in the area; not Ok when that size has
    // a zero side.
    wxImage imageForArea(term::PixelSize area) const;
    term::PixelRect centredRect(term::PixelSize area) const;
    // Copies the bitmap of size (w, h) held by source: once at origin +
    // (x, y), or with tile over the whole area from origin.
    void drawTiled(wxDC& target, wxPoint origin, term::PixelSize area, int x, int y, int w, int h, wxMemoryDC& source,
                   bool useMask) const;
};

// A new picture the caller owns, or null: from the cache (a copy) when
// caching, else from the interpreter. Without caching a cached entry of the
// name is dropped first.
std::unique_ptr<ImageType> fetchPicture(const std::string& name, bool caching);
// The same through an owner's own map (a print job's pictures).
std::unique_ptr<ImageType> fetchPictureWithOwnerMap(const std::string& name, bool caching, PictureMap& owner);
// The picture a picture text names: 0, ERR_IMAGE_SPEC_SYNTAX, or
// ERR_IMAGE_NOT_LOADED when no picture came.
int parseImageSpec(const std::string& text, bool icon, PictureMap* owner, std::unique_ptr<ImageSpec>& out);
// A picture text's parsed form holding a copy of the picture, every option off.
std::unique_ptr<ImageSpec> makeImageTypeHandle(const wxImage& image);

// The cache: emptied when the caching setting is off, and at shutdown.
void clearPictureCacheIfOff();
void clearPictureCache();
std::size_t pictureCacheSize();

// Decodes picture bytes with the toolkit's handlers; not Ok for bytes that
// are no picture or a picture over the size limits.
wxImage decodePicture(const void* bytes, std::size_t length);

// A picture shown in a window: the picture control and a screen window's
// background. The prepared bitmap follows the area's size; with composite
// (a window background) a picture that leaves part of the area free, or has
// a mask or transparent pixels, is laid once on the window's background
// colour.
class zqNativeImageBase {
public:
    zqNativeImageBase(wxWindow* window, bool composite) : m_window(window), m_composite(composite) {}
    ~zqNativeImageBase() { releaseImage(); }
    zqNativeImageBase(const zqNativeImageBase&) = delete;
    zqNativeImageBase& operator=(const zqNativeImageBase&) = delete;

    // Loads the picture the text names; 0, 760 or 762.
    int loadImage(const std::string& text);
    // Takes a picture already decoded (all options off unless given).
    void setImage(std::unique_ptr<ImageSpec> spec);
    void releaseImage();
    bool hasImage() const { return m_imageSpec != nullptr; }
    const ImageSpec* imageSpec() const { return m_imageSpec.get(); }

    // Paint and erase handlers of the window; both skip the event on when
    // there is nothing to draw.
    void paint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    bool prepareBitmap();

private:
    void releaseBitmap();

    wxWindow* m_window;
    bool m_composite;
    std::unique_ptr<ImageSpec> m_imageSpec;
    std::unique_ptr<wxBitmap> m_bitmap;
    std::unique_ptr<wxMemoryDC> m_memoryDC;
    bool m_hasMask = false;
};

} // namespace zq::client
