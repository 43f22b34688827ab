// Imported documents: the pages of an existing PDF file, read by poppler
// and drawn into the document as vectors.
#pragma once

#include "zqs/pdflib/pdfhandles.h"

#include <cairo.h>

#include <cstdint>

typedef struct _PopplerDocument PopplerDocument;

namespace zq::pdf {

class PdfImport {
public:
    explicit PdfImport(PopplerDocument* document) : m_document(document) {}
    ~PdfImport();
    PdfImport(const PdfImport&) = delete;
    PdfImport& operator=(const PdfImport&) = delete;
    int pageCount() const;
    // Draws page (from 1) with its top-left corner at the origin of cr's
    // user space, which must be in points; false for a page it lacks.
    bool drawPage(cairo_t* cr, int page) const;

private:
    PopplerDocument* m_document;
};

class ImportTable {
public:
    std::int32_t make(const std::uint8_t* data, std::size_t length);
    const PdfImport* find(std::int32_t handle) const { return m_imports.find(handle); }
    void clear() { m_imports.clear(); }

private:
    HandleTable<PdfImport> m_imports;
};

} // namespace zq::pdf
