// The binding of the PDF library: loading it by name (with the fallback to
// older versions), the table of its bound functions, and one forwarding
// operation per function. The library stays loaded for the rest of the
// process once bound.
#pragma once

#include "zqs/pdflib/pdflib.h"

#include <cstdint>
#include <string>

namespace zq::client {

// The library's file names: "pdflib4-Linux.so", "pdflib3-Linux.so" and the
// oldest, "pdflib2.so".
std::string pdfLibraryName(int version);

class PdfLibraryBinding {
public:
    // Loads a version of the library from directory; recent is cleared
    // when only the oldest one was found. 0 or 4616.
    int load(const std::string& directory, bool& recent);
    // Loads and binds the library and initialises it with the callback.
    // 0 or 4616.
    int bind(PdfMessageCallback callback, const std::string& directory);
    bool loaded() const { return m_module != nullptr; }
    int version() const { return m_version; }
    // Forgets the library (tests).
    void reset();

    int pdfGetVersion();
    int pdfInitLib(PdfMessageCallback callback);
    void pdfClearLib();
    // Also clears the once-per-document warnings.
    int pdfCreateDocument(const char* fileName, double width, double height);
    int pdfAddPage();
    int pdfEndDocument();
    void pdfSetFillColor(std::int32_t colour);
    void pdfDrawText(const char* text, std::int32_t length, double x, double y);
    int pdfGetTextWidth(const char* text, std::int32_t length, std::int32_t font, double size, double* width);
    void pdfDrawBox(double x, double y, double width, double height);
    std::int32_t pdfGetInternalFont(std::int32_t number);
    std::int32_t pdfEmbedTrueType(const std::uint8_t* data, std::int32_t length);
    int pdfGetFontMetrics(std::int32_t font, double size, double* ascent, double* descent, double* charWidth);
    void pdfSetCurrentFont(std::int32_t font, double size);
    std::int32_t pdfMakeImage(const std::uint8_t* data, std::int32_t length, std::int32_t isJpeg);
    void pdfDrawImage(std::int32_t image, double x, double y, double width, double height);
    std::int32_t pdfMakeImportPage(const std::uint8_t* data, std::int32_t length);
    void pdfDrawImportPage(std::int32_t import, std::int32_t page);
    // -1 (logged once per document) when the library is older than 3.
    int pdfSetTransparencyMode(std::int32_t transparent);
    // -1 (logged once per document) when the library is older than 4.
    int pdfSetWidthScale(float scale);

    // Short names for PrintPdf and the contexts.
    std::int32_t makeImportPage(const std::uint8_t* data, std::int32_t length)
    {
        return pdfMakeImportPage(data, length);
    }

private:
    void* m_module = nullptr;
    int m_version = 0;
    bool m_transparencyWarned = false;
    bool m_widthScaleWarned = false;

    decltype(&::pdfGetVersion) m_getVersion = nullptr;
    decltype(&::pdfInitLib) m_initLib = nullptr;
    decltype(&::pdfClearLib) m_clearLib = nullptr;
    decltype(&::pdfCreateDocument) m_createDocument = nullptr;
    decltype(&::pdfAddPage) m_addPage = nullptr;
    decltype(&::pdfEndDocument) m_endDocument = nullptr;
    decltype(&::pdfSetFillColor) m_setFillColor = nullptr;
    decltype(&::pdfDrawText) m_drawText = nullptr;
    decltype(&::pdfGetTextWidth) m_getTextWidth = nullptr;
    decltype(&::pdfDrawBox) m_drawBox = nullptr;
    decltype(&::pdfGetInternalFont) m_getInternalFont = nullptr;
    decltype(&::pdfEmbedTrueType) m_embedTrueType = nullptr;
    decltype(&::pdfGetFontMetrics) m_getFontMetrics = nullptr;
    decltype(&::pdfSetCurrentFont) m_setCurrentFont = nullptr;
    decltype(&::pdfMakeImage) m_makeImage = nullptr;
    decltype(&::pdfDrawImage) m_drawImage = nullptr;
    decltype(&::pdfMakeImportPage) m_makeImportPage = nullptr;
    decltype(&::pdfDrawImportPage) m_drawImportPage = nullptr;
    decltype(&::pdfSetTransparencyMode) m_setTransparencyMode = nullptr;
    decltype(&::pdfSetWidthScale) m_setWidthScale = nullptr;
};

// The process's one binding.
PdfLibraryBinding& pdfBinding();

// The folder the terminal library was loaded from, where the PDF library
// is looked for.
std::string terminalLibraryDirectory();

} // namespace zq::client
