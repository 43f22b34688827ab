/*
 * Keeps a job's PDF files by name, so a repeated name costs one request, and gives the bytes to
 * the PDF library when a handle is first wanted.
 */
#include "zqs/print/printpdf.h"

#include "zqs/print/pdfbinding.h"
#include "zqs/print/printhooks.h"
#include "zqs/shared/errnums.h"

namespace zq::client {

PrintPdf::PrintPdf(const std::uint8_t* bytes, std::size_t length)
{
    if (bytes && length > 0)
        m_bytes.assign(bytes, bytes + length);
}

std::int32_t PrintPdf::importHandle()
{
    if (!m_imported) {
        m_imported = true;
        if (m_bytes.size() <= std::size_t(INT32_MAX))
            m_handle = pdfBinding().makeImportPage(m_bytes.data(), std::int32_t(m_bytes.size()));
        // Swapping with an empty temporary releases the memory, which clear() need not do.
        std::vector<std::uint8_t>().swap(m_bytes);
    }
    return m_handle;
}

int fetchPdfData(const std::string& name, PdfCache& cache, PrintPdf*& pdf)
{
    pdf = nullptr;
    if (auto it = cache.find(name); it != cache.end()) {
        pdf = it->second.get();
        return 0;
    }
    if (!printHooks().requestPdfData)
        return ERR_PDF_IMPORT_SPEC;
    std::unique_ptr<PrintPdf> fetched;
    // A failed request leaves the cache as it was, so the next call for the name asks again.
    if (int error = printHooks().requestPdfData(name, fetched))
        return error;
    if (!fetched)
        return ERR_PDF_IMPORT_SPEC;
    pdf = fetched.get();
    cache[name] = std::move(fetched);
    return 0;
}

} // namespace zq::client
