/*
 * Opens PDF bytes with poppler, keeps the documents under handles and renders single pages onto a
 * cairo context.
 */
#include "zqs/pdflib/pdfimports.h"

#include "zqs/pdflib/pdfmessages.h"

#include <poppler.h>

namespace zq::pdf {

PdfImport::~PdfImport() { g_object_unref(m_document); }

int PdfImport::pageCount() const { return poppler_document_get_n_pages(m_document); }

bool PdfImport::drawPage(cairo_t* cr, int page) const
{
    if (page < 1 || page > pageCount())
        return false;
    // poppler counts pages from 0, so page 1 is index 0.
    PopplerPage* p = poppler_document_get_page(m_document, page - 1);
    if (!p)
        return false;
    // Printing mode keeps the output as vectors where it can, rather than rendering for a screen.
    poppler_page_render_for_printing(p, cr);
    g_object_unref(p);
    return true;
}

std::int32_t ImportTable::make(const std::uint8_t* data, std::size_t length)
{
    if (!data || length == 0) {
        report("PDF import data is empty");
        return 0;
    }
    // poppler reads from the bytes for as long as the document lives.
    GBytes* bytes = g_bytes_new(data, length);
    GError* error = nullptr;
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, &error);
    // The document holds its own reference to the bytes; this drops ours, also when opening
    // failed.
    g_bytes_unref(bytes);
    if (!document) {
        report("PDF import data is not a readable PDF document: %s", error ? error->message : "");
        g_clear_error(&error);
        return 0;
    }
    return m_imports.add(std::make_unique<PdfImport>(document));
}

} // namespace zq::pdf
