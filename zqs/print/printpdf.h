// A PDF file that a print job places on its pages: its bytes, fetched from
// the interpreter by name, and the handle the PDF library gave them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {

class PrintPdf {
public:
    PrintPdf(const std::uint8_t* bytes, std::size_t length);
    virtual ~PrintPdf() = default;
    PrintPdf(const PrintPdf&) = delete;
    PrintPdf& operator=(const PrintPdf&) = delete;

    // The import handle, importing the bytes into the bound PDF library on
    // first use (the bytes are then released). A failed import (0) is not
    // tried again.
    std::int32_t importHandle();
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::int32_t m_handle = 0;
    bool m_imported = false;
};

// A job's PDF files by name.
using PdfCache = std::map<std::string, std::unique_ptr<PrintPdf>>;

// The PDF file of that name: from the cache, else fetched from the
// interpreter (the print hooks' request) and kept in the cache. 0, or the
// interpreter's error.
int fetchPdfData(const std::string& name, PdfCache& cache, PrintPdf*& pdf);

} // namespace zq::client
