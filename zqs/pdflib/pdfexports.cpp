// The library's twenty entry points over its one process-wide state.
#include "zqs/pdflib/pdflib.h"

#include "zqs/pdflib/pdfdocument.h"
#include "zqs/pdflib/pdffonts.h"
#include "zqs/pdflib/pdfimages.h"
#include "zqs/pdflib/pdfimports.h"
#include "zqs/pdflib/pdfmessages.h"

#include <cmath>
#include <memory>

namespace zq::pdf {
namespace {

// Drawing settings live here beside the document, so they can be set before one is open and carry
// over from one document to the next. Fonts, pictures and imports also outlast a document. The
// document is declared last and so destroyed first, while the fonts it was handed still exist.
struct Library {
    bool initialised = false;
    FontTable fonts;
    ImageTable images;
    ImportTable imports;
    std::unique_ptr<PdfDocument> document;
    // Kept outside the document: a font may be chosen before the first one.
    std::int32_t fontHandle = 0;
    // Size 0 goes with handle 0: no font chosen yet.
    double fontSize = 0;
    double widthScale = 1;
    std::int32_t colour = 0;
    bool transparent = false;
};

Library& lib()
{
    // Built on the first call. Nothing here takes a lock, so calls into the library must come one
    // at a time.
    static Library l;
    return l;
}

// Infinity is greater than 0, so the comparison alone would let it through.
bool usableSize(double size) { return std::isfinite(size) && size > 0; }

} // namespace
} // namespace zq::pdf

using namespace zq::pdf;

// C linkage keeps the plain name for callers that bind by name; default visibility keeps it
// exported when the build hides symbols.
#define PDFLIB_EXPORT extern "C" __attribute__((visibility("default")))

// A build for tests may report an older version (and leave out what that
// version lacks, through its export list).
#ifndef PDFLIB_REPORTED_VERSION
#define PDFLIB_REPORTED_VERSION PDFLIB_VERSION
#endif

PDFLIB_EXPORT int pdfGetVersion(void) { return PDFLIB_REPORTED_VERSION; }

PDFLIB_EXPORT int pdfInitLib(PdfMessageCallback callback)
{
    // A second call just replaces the callback; an open document and existing handles stay as they
    // are.
    setMessageCallback(callback);
    lib().initialised = true;
    return 0;
}

PDFLIB_EXPORT void pdfClearLib(void)
{
    Library& l = lib();
    // The document goes before the tables, because it was given pointers to their fonts. It is
    // dropped without end().
    l.document.reset();
    l.fonts.clear();
    l.images.clear();
    l.imports.clear();
    l.fontHandle = 0;
    l.fontSize = 0;
    l.widthScale = 1;
    l.colour = 0;
    l.transparent = false;
    l.initialised = false;
    // Last, so that a message raised during the teardown still reaches the caller.
    setMessageCallback(nullptr);
}

PDFLIB_EXPORT int pdfCreateDocument(const char* fileName, double width, double height)
{
    Library& l = lib();
    if (!l.initialised || l.document) {
        report("A document is already open or the library is not set up");
        return 1;
    }
    l.document = PdfDocument::create(fileName, width, height);
    if (!l.document)
        return 1;
    // A new document starts with its own defaults, so the kept settings are replayed into it. With
    // no font chosen, find(0) gives null, and setFont receives a null font with size 0.
    l.document->setFont(l.fonts.find(l.fontHandle), l.fontSize);
    l.document->setWidthScale(l.widthScale);
    l.document->setFillColour(l.colour);
    l.document->setTransparent(l.transparent);
    return 0;
}

PDFLIB_EXPORT int pdfAddPage(void)
{
    Library& l = lib();
    return l.document && l.document->addPage() ? 0 : 1;
}

PDFLIB_EXPORT int pdfEndDocument(void)
{
    Library& l = lib();
    if (!l.document)
        return 1;
    // The result is taken before the document is dropped. It is dropped even when end() fails, so
    // the next pdfCreateDocument is not refused.
    const bool ok = l.document->end();
    l.document.reset();
    return ok ? 0 : 1;
}

PDFLIB_EXPORT void pdfSetFillColor(int32_t colour)
{
    lib().colour = colour;
    if (lib().document)
        lib().document->setFillColour(colour);
}

PDFLIB_EXPORT void pdfDrawText(const char* text, int32_t length, double x, double y)
{
    // The length is tested before the cast: a negative one would turn into a huge size_t.
    if (lib().document && text && length > 0 && std::isfinite(x) && std::isfinite(y))
        lib().document->drawText(text, std::size_t(length), x, y);
}

PDFLIB_EXPORT int pdfGetTextWidth(const char* text, int32_t length, int32_t font, double size, double* width)
{
    Library& l = lib();
    const PdfFont* f = l.fonts.find(font);
    // On failure *width is left untouched. Null text is accepted with length 0 and measures 0. As
    // an example, ten bytes of advance 0.6 at size 0.2 and width scale 0.5 give 6 x 0.2 x 0.5 =
    // 0.6 inches.
    if (!width || !f || length < 0 || (length > 0 && !text) || !std::isfinite(size))
        return 1;
    *width = length > 0 ? f->textAdvance(text, std::size_t(length)) * size * l.widthScale : 0;
    return 0;
}

PDFLIB_EXPORT void pdfDrawBox(double x, double y, double width, double height)
{
    if (lib().document && std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height))
        lib().document->drawBox(x, y, width, height);
}

PDFLIB_EXPORT int32_t pdfGetInternalFont(int32_t number) { return lib().fonts.internalFont(number); }

PDFLIB_EXPORT int32_t pdfEmbedTrueType(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    return lib().fonts.embed(data, std::size_t(length));
}

PDFLIB_EXPORT int pdfGetFontMetrics(int32_t font, double size, double* ascent, double* descent, double* charWidth)
{
    Library& l = lib();
    const PdfFont* f = l.fonts.find(font);
    // All three outputs are required, and none is written on failure. Only the blank's width takes
    // the width scale, since that scale is horizontal.
    if (!f || !ascent || !descent || !charWidth || !std::isfinite(size))
        return 1;
    *ascent = f->ascent() * size;
    *descent = f->descent() * size;
    *charWidth = f->advance(' ') * size * l.widthScale;
    return 0;
}

PDFLIB_EXPORT void pdfSetCurrentFont(int32_t font, double size)
{
    Library& l = lib();
    // A refused font leaves the earlier choice in force, both here and in the open document.
    if (!l.fonts.find(font) || !usableSize(size)) {
        report("Font %d at size %g cannot be used", int(font), size);
        return;
    }
    // The handle is kept rather than the pointer, so each new document looks the font up afresh.
    l.fontHandle = font;
    l.fontSize = size;
    if (l.document)
        l.document->setFont(l.fonts.find(font), size);
}

PDFLIB_EXPORT int32_t pdfMakeImage(const uint8_t* data, int32_t length, int32_t isJpeg)
{
    if (!data || length <= 0)
        return 0;
    return lib().images.make(data, std::size_t(length), isJpeg != 0);
}

PDFLIB_EXPORT void pdfDrawImage(int32_t image, double x, double y, double width, double height)
{
    Library& l = lib();
    const PdfImage* i = l.images.find(image);
    // An unknown handle is reported even with no document open, while a missing document or a
    // non-finite position is passed over silently.
    if (!i) {
        report("Picture %d is not known", int(image));
        return;
    }
    if (l.document && std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height))
        l.document->drawImage(*i, x, y, width, height);
}

PDFLIB_EXPORT int32_t pdfMakeImportPage(const uint8_t* data, int32_t length)
{
    if (!data || length <= 0)
        return 0;
    return lib().imports.make(data, std::size_t(length));
}

PDFLIB_EXPORT void pdfDrawImportPage(int32_t import, int32_t page)
{
    Library& l = lib();
    const PdfImport* i = l.imports.find(import);
    if (!i) {
        report("Imported document %d is not known", int(import));
        return;
    }
    // Without a document the test stops at its first half, so nothing is drawn or reported.
    if (l.document && !l.document->drawImport(*i, page))
        report("Page %d of imported document %d cannot be drawn", int(page), int(import));
}

PDFLIB_EXPORT int pdfSetTransparencyMode(int32_t transparent)
{
    lib().transparent = transparent != 0;
    if (lib().document)
        lib().document->setTransparent(transparent != 0);
    return 0;
}

PDFLIB_EXPORT int pdfSetWidthScale(float scale)
{
    Library& l = lib();
    // A refused scale leaves the old one in use.
    if (!std::isfinite(scale) || !(scale > 0))
        return 1;
    // Kept here as well as in the document because pdfGetTextWidth and pdfGetFontMetrics read it,
    // with or without an open document.
    l.widthScale = scale;
    if (l.document)
        l.document->setWidthScale(scale);
    return 0;
}
