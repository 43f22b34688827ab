/*
 * Decodes PNG or JPEG bytes into cairo image surfaces and stores them under handles. The data
 * passes a size check on its header, then the gdk-pixbuf loader, which has a second size check of
 * its own, and then a conversion to cairo's pixel layout. For JPEG, a copy of the source bytes is
 * attached to the surface as well. A failure in decoding or conversion is reported and gives
 * handle 0.
 */
#include "zqs/pdflib/pdfimages.h"

#include "zqs/pdflib/pdfmessages.h"
#include "zqs/shared/picturesize.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <memory>

namespace zq::pdf {

namespace {


struct LoaderDeleter {
    void operator()(GdkPixbufLoader* l) const
    {
        // A loader must be closed before its last reference goes. On the success path it is closed
        // already, and closing again does nothing.
        gdk_pixbuf_loader_close(l, nullptr);
        g_object_unref(l);
    }
};

// The loader tells the size it read before it allocates the pixels; a size
// of 0 makes it give up, for the headers statedPictureSize cannot walk.
void refuseOversized(GdkPixbufLoader* loader, int width, int height, gpointer)
{
    if (!pictureSizeAllowed({width, height}))
        gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// Decodes bytes of one format; a new reference, or null.
GdkPixbuf* decode(const std::uint8_t* data, std::size_t length, const char* format)
{
    // Done before a loader exists, so a picture whose header states too large a size costs no
    // decoding.
    if (!statedSizeAllowed({data, length})) {
        const PixelSize stated = statedPictureSize({data, length});
        report("Picture of %d x %d pixels is larger than allowed", stated.width, stated.height);
        return nullptr;
    }
    GError* error = nullptr;
    // The loader is bound to one format, so PNG bytes passed as JPEG fail instead of being
    // detected.
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(gdk_pixbuf_loader_new_with_type(format, &error));
    if (!loader) {
        report("No %s picture loader: %s", format, error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    // Connected before the first write, because the signal is emitted while data is being written.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuseOversized), nullptr);
    // Closing is part of decoding: it can still fail, for instance on data that ends too early.
    const bool ok = gdk_pixbuf_loader_write(loader.get(), data, length, &error) &&
                    gdk_pixbuf_loader_close(loader.get(), &error);
    if (!ok) {
        report("Picture data is not %s: %s", format, error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns the pixbuf and is freed on return; the extra reference keeps the pixbuf
    // alive for the caller.
    return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

// The pixels in cairo's premultiplied ARGB form; null when unsupported.
cairo_surface_t* toSurface(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (!pictureSizeAllowed({width, height}) || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels != (alpha ? 4 : 3))
        return nullptr;
    // RGB24 also uses 32 bits per pixel and ignores the top byte, so one loop serves both formats.
    cairo_surface_t* surface = cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // cairo requires a flush before its pixels are touched directly, and mark_dirty afterwards.
    cairo_surface_flush(surface);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    const int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Each side has its own stride, since rows may be padded. The product is taken in size_t
        // to stay clear of int overflow.
        const guchar* s = source + std::size_t(y) * std::size_t(sourceStride);
        auto* t = reinterpret_cast<std::uint32_t*>(target + std::size_t(y) * std::size_t(targetStride));
        for (int x = 0; x < width; ++x, s += channels) {
            const std::uint32_t a = alpha ? s[3] : 255;
            // Adding 127 rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. At
            // alpha 255 the value is unchanged.
            const auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            t[x] = (a << 24) | (pre(s[0]) << 16) | (pre(s[1]) << 8) | pre(s[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void freeBytes(void* bytes) { delete[] static_cast<std::uint8_t*>(bytes); }

} // namespace

std::int32_t ImageTable::make(const std::uint8_t* data, std::size_t length, bool isJpeg)
{
    if (!data || length == 0) {
        report("Picture data is empty");
        return 0;
    }
    GdkPixbuf* pixbuf = decode(data, length, isJpeg ? "jpeg" : "png");
    if (!pixbuf)
        return 0;
    cairo_surface_t* surface = toSurface(pixbuf);
    g_object_unref(pixbuf);
    if (!surface) {
        report("Picture of %zu bytes has a size or form that cannot be drawn", length);
        return 0;
    }
    if (isJpeg) {
        auto* copy = new std::uint8_t[length];
        std::memcpy(copy, data, length);
        // cairo frees the copy through freeBytes once it accepts it. If it refuses, the copy is
        // deleted here and the picture is still usable from its pixels.
        if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copy, length, freeBytes, copy) !=
            CAIRO_STATUS_SUCCESS)
            delete[] copy;
    }
    // The PdfImage owns the surface from here, so it is also freed if the table is full and add
    // returns 0.
    return m_images.add(std::make_unique<PdfImage>(surface));
}

} // namespace zq::pdf
