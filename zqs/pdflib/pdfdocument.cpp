/*
 * Writes a PDF file through cairo, which hands its output in blocks to a callback that appends
 * them to the open file. A document is created, gets a page, is drawn on and is then ended;
 * drawing calls do nothing before the first page or after the end. Coordinates and font sizes are
 * in inches, because the context is scaled once at creation. A failed write is remembered and
 * reported by later page and end calls. Destroying a document that was not ended deletes its file.
 */
#include "zqs/pdflib/pdfdocument.h"

#include "zqs/pdflib/pdffonts.h"
#include "zqs/pdflib/pdfimages.h"
#include "zqs/pdflib/pdfimports.h"
#include "zqs/pdflib/pdfmessages.h"
#include "zqs/shared/cp1252.h"

#include <cairo-pdf.h>

#include <cmath>
#include <string>
#include <vector>

namespace zq::pdf {

namespace {

constexpr double POINTS_PER_INCH = 72.0;
// Sizes beyond any paper are refused (inches).
constexpr double MAX_PAGE_INCHES = 200.0;

// The finite test turns away infinity and NaN; 200 itself still passes.
bool usableLength(double v) { return std::isfinite(v) && v > 0 && v <= MAX_PAGE_INCHES; }

} // namespace

PdfDocument::~PdfDocument()
{
    if (m_cr)
        cairo_destroy(m_cr);
    if (m_surface) {
        // Finishing the surface makes cairo emit its remaining output through write, so the flag
        // must be set first for that output to be dropped.
        m_discard = true;
        cairo_surface_finish(m_surface);
        cairo_surface_destroy(m_surface);
    }
    // A document that was not ended leaves no half-written file behind.
    if (m_file) {
        std::fclose(m_file);
        std::remove(m_fileName.c_str());
    }
}

std::unique_ptr<PdfDocument> PdfDocument::create(const char* fileName, double width, double height)
{
    if (!fileName || !*fileName || !usableLength(width) || !usableLength(height)) {
        report("Document %s: no file name or a page size of %g x %g inches", fileName ? fileName : "", width, height);
        return nullptr;
    }
    std::unique_ptr<PdfDocument> doc(new PdfDocument);
    doc->m_fileName = fileName;
    doc->m_file = std::fopen(fileName, "wb");
    // With m_file null the destructor removes nothing, so an existing file that could not be
    // opened stays. The failure return further down does close and remove the new file.
    if (!doc->m_file) {
        report("Document file %s cannot be created", fileName);
        return nullptr;
    }
    // Cairo keeps the document's address for its callbacks, so the object must not move; moving
    // the unique_ptr leaves it in place. A page of 8.5 x 11 inches becomes 612 x 792 points.
    doc->m_surface = cairo_pdf_surface_create_for_stream(write, doc.get(), width * POINTS_PER_INCH,
                                                         height * POINTS_PER_INCH);
    if (cairo_surface_status(doc->m_surface) != CAIRO_STATUS_SUCCESS) {
        report("Document %s: %s", fileName, cairo_status_to_string(cairo_surface_status(doc->m_surface)));
        return nullptr;
    }
    cairo_pdf_surface_set_metadata(doc->m_surface, CAIRO_PDF_METADATA_CREATOR, "Veltrane");
    doc->m_cr = cairo_create(doc->m_surface);
    cairo_scale(doc->m_cr, POINTS_PER_INCH, POINTS_PER_INCH);
    // Widths are measured from the font files' own advances: the glyphs
    // are placed by them, unhinted.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(doc->m_cr, options);
    cairo_font_options_destroy(options);
    return doc;
}

cairo_status_t PdfDocument::write(void* closure, const unsigned char* data, unsigned int length)
{
    auto* doc = static_cast<PdfDocument*>(closure);
    if (doc->m_discard)
        return CAIRO_STATUS_SUCCESS;
    if (!doc->m_file || std::fwrite(data, 1, length, doc->m_file) != length) {
        doc->m_writeFailed = true;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

bool PdfDocument::addPage()
{
    if (!m_cr)
        return false;
    // The first page is the one the surface starts with. Later calls emit the page before them,
    // and the last page is emitted when end finishes the surface.
    if (m_pages > 0)
        cairo_show_page(m_cr);
    ++m_pages;
    return cairo_status(m_cr) == CAIRO_STATUS_SUCCESS && !m_writeFailed;
}

bool PdfDocument::end()
{
    if (!m_surface)
        return false;
    // A document that got no pages is written with one blank page: viewers
    // refuse to open a PDF file without any.
    cairo_destroy(m_cr);
    // A null context makes pageOpen false, which turns later drawing calls into no-ops.
    m_cr = nullptr;
    // Finishing still writes through the callback, so it has to come before the status test and
    // before the file is closed.
    cairo_surface_finish(m_surface);
    bool ok = cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS && !m_writeFailed;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    // fclose flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(m_file) != 0)
        ok = false;
    m_file = nullptr;
    if (!ok)
        report("Writing the document failed");
    return ok;
}

void PdfDocument::applyFill()
{
    // The colour is read as 0xRRGGBB: 0xFF8000 gives 1.0, about 0.5 and 0.
    cairo_set_source_rgb(m_cr, ((m_colour >> 16) & 0xFF) / 255.0, ((m_colour >> 8) & 0xFF) / 255.0,
                         (m_colour & 0xFF) / 255.0);
    cairo_set_operator(m_cr, m_transparent ? CAIRO_OPERATOR_MULTIPLY : CAIRO_OPERATOR_OVER);
}

void PdfDocument::drawText(const char* text, std::size_t length, double x, double y)
{
    // Written as a negated comparison so that a NaN size is refused as well.
    if (!pageOpen() || !m_font || !text || length == 0 || !(m_size > 0))
        return;
    const double scaleX = m_size * m_widthScale;
    std::string utf8;
    std::vector<cairo_glyph_t> glyphs(length);
    std::vector<cairo_text_cluster_t> clusters(length);
    double pen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = std::uint8_t(text[i]);
        const std::size_t before = utf8.size();
        appendUtf8(utf8, cp1252ToUnicode(byte));
        // Each byte makes one glyph, but its UTF-8 text may be longer: 0xE9 takes two bytes. The
        // cluster lengths must add up to the whole text, or cairo puts the context into an error
        // state.
        clusters[i] = {int(utf8.size() - before), 1};
        // The pen sums advances for a font of size 1, and scaleX turns them into inches. With size
        // 0.2, width scale 0.5 and a first advance of 0.6, the second glyph sits 0.06 right of x.
        glyphs[i] = {m_font->glyph(byte), x + pen * scaleX, y};
        pen += m_font->advance(byte);
    }
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, scaleX, m_size);
    cairo_set_font_face(m_cr, m_font->cairoFace());
    cairo_set_font_matrix(m_cr, &matrix);
    applyFill();
    cairo_show_text_glyphs(m_cr, utf8.data(), int(utf8.size()), glyphs.data(), int(glyphs.size()), clusters.data(),
                           int(clusters.size()), cairo_text_cluster_flags_t(0));
}

void PdfDocument::drawBox(double x, double y, double width, double height)
{
    if (!pageOpen() || !(width > 0) || !(height > 0))
        return;
    applyFill();
    cairo_rectangle(m_cr, x, y, width, height);
    cairo_fill(m_cr);
}

void PdfDocument::drawImage(const PdfImage& image, double x, double y, double width, double height)
{
    if (!pageOpen() || !(width > 0) || !(height > 0))
        return;
    cairo_save(m_cr);
    cairo_translate(m_cr, x, y);
    // Maps the image's own size onto the requested box: 400 units drawn 2 inches wide scale by
    // 0.005. The restore below undoes this, the shift and the operator.
    cairo_scale(m_cr, width / image.width(), height / image.height());
    cairo_set_operator(m_cr, m_transparent ? CAIRO_OPERATOR_MULTIPLY : CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(m_cr, image.surface(), 0, 0);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

bool PdfDocument::drawImport(const PdfImport& import, int page)
{
    if (!pageOpen())
        return false;
    cairo_save(m_cr);
    // Cancels the inch scale, so the imported page is drawn in points.
    cairo_scale(m_cr, 1 / POINTS_PER_INCH, 1 / POINTS_PER_INCH);
    // Set explicitly because an earlier transparent fill may have left the multiply operator in
    // the context.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_OVER);
    const bool drawn = import.drawPage(m_cr, page);
    cairo_restore(m_cr);
    return drawn;
}

} // namespace zq::pdf
