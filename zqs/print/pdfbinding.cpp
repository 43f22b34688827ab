#include "zqs/print/pdfbinding.h"

#include "zqs/print/printhooks.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/msgbox.h"
#include "zqs/windows/windowhooks.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>

namespace zq::client {

namespace {

constexpr int CURRENT_VERSION = PDFLIB_VERSION;
// A library without pdfGetVersion is of the oldest kind.
constexpr int OLDEST_VERSION = 2;

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Where a loaded library was found.
std::string modulePath(void* module, const std::string& fallback)
{
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
    return fallback;
}

void* loadLibrary(const std::string& file, bool report)
{
    if (printHooks().loadLibrary)
        return printHooks().loadLibrary(file.c_str(), report);
    return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void errorBox(const char* text)
{
    if (printHooks().errorBox)
        printHooks().errorBox(text);
    else
        platform::showErrorBox(platform::MESSAGE_BOX_TITLE, text);
}

template <typename F>
bool resolve(void* module, const char* name, bool report, F& function)
{
    void* address = printHooks().findSymbol ? printHooks().findSymbol(module, name, report) : ::dlsym(module, name);
    function = reinterpret_cast<F>(address);
    return function != nullptr;
}

} // namespace

std::string pdfLibraryName(int version)
{
    if (version <= OLDEST_VERSION)
        return "pdflib2.so";
    const char* platform = printHooks().platformName;
    return "pdflib" + std::to_string(version) + "-" + (platform ? platform : "") + ".so";
}

std::string terminalLibraryDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&terminalLibraryDirectory), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

PdfLibraryBinding& pdfBinding()
{
    static PdfLibraryBinding binding;
    return binding;
}

void PdfLibraryBinding::reset()
{
    if (m_module)
        ::dlclose(m_module);
    *this = PdfLibraryBinding();
}

int PdfLibraryBinding::load(const std::string& directory, bool& recent)
{
    recent = true;
    const std::string current = joinPath(directory, pdfLibraryName(CURRENT_VERSION));
    m_module = loadLibrary(current, true);
    if (m_module)
        return 0;
    std::string older = joinPath(directory, pdfLibraryName(CURRENT_VERSION - 1));
    m_module = loadLibrary(older, false);
    if (!m_module) {
        recent = false;
        older = joinPath(directory, pdfLibraryName(OLDEST_VERSION));
        m_module = loadLibrary(older, false);
    }
    if (!m_module) {
        m_module = loadLibrary(current, true);
        if (m_module)
            return 0;
        char text[1200];
        std::snprintf(text, sizeof text, "Failed to find pdf library %s", current.c_str());
        errorBox(text);
        return ERR_PDF_LIBRARY;
    }
    logWindowEvent(2,
             "Failed to find current pdflib version %i named %s.  Executable directory is %s.  Using older version "
             "of pdflib found at %s",
             CURRENT_VERSION, current.c_str(), directory.c_str(), modulePath(m_module, older).c_str());
    return 0;
}

int PdfLibraryBinding::bind(PdfMessageCallback callback, const std::string& directory)
{
    reset();
    bool recent = true;
    if (load(directory, recent) != 0)
        return ERR_PDF_LIBRARY;
    m_version = resolve(m_module, "pdfGetVersion", recent, m_getVersion) ? m_getVersion() : OLDEST_VERSION;
    bool ok = true;
    // Each missing function is reported, not only the first.
    ok &= resolve(m_module, "pdfInitLib", true, m_initLib);
    ok &= resolve(m_module, "pdfClearLib", true, m_clearLib);
    ok &= resolve(m_module, "pdfSetFillColor", true, m_setFillColor);
    ok &= resolve(m_module, "pdfDrawText", true, m_drawText);
    ok &= resolve(m_module, "pdfGetTextWidth", true, m_getTextWidth);
    ok &= resolve(m_module, "pdfDrawBox", true, m_drawBox);
    ok &= resolve(m_module, "pdfGetInternalFont", true, m_getInternalFont);
    ok &= resolve(m_module, "pdfEmbedTrueType", true, m_embedTrueType);
    ok &= resolve(m_module, "pdfGetFontMetrics", true, m_getFontMetrics);
    ok &= resolve(m_module, "pdfMakeImportPage", true, m_makeImportPage);
    ok &= resolve(m_module, "pdfDrawImportPage", true, m_drawImportPage);
    ok &= resolve(m_module, "pdfMakeImage", true, m_makeImage);
    ok &= resolve(m_module, "pdfDrawImage", true, m_drawImage);
    ok &= resolve(m_module, "pdfSetCurrentFont", true, m_setCurrentFont);
    ok &= resolve(m_module, "pdfCreateDocument", true, m_createDocument);
    ok &= resolve(m_module, "pdfAddPage", true, m_addPage);
    ok &= resolve(m_module, "pdfEndDocument", true, m_endDocument);
    if (ok && m_version > 2)
        ok = resolve(m_module, "pdfSetTransparencyMode", true, m_setTransparencyMode);
    if (ok && m_version > 3)
        ok = resolve(m_module, "pdfSetWidthScale", true, m_setWidthScale);
    if (!ok || m_initLib(callback) != 0) {
        reset();
        return ERR_PDF_LIBRARY;
    }
    return 0;
}

// ---- forwarding ----

int PdfLibraryBinding::pdfGetVersion() { return m_version; }

int PdfLibraryBinding::pdfInitLib(PdfMessageCallback callback) { return m_initLib ? m_initLib(callback) : -1; }

void PdfLibraryBinding::pdfClearLib()
{
    if (m_clearLib)
        m_clearLib();
}

int PdfLibraryBinding::pdfCreateDocument(const char* fileName, double width, double height)
{
    m_transparencyWarned = false;
    m_widthScaleWarned = false;
    return m_createDocument ? m_createDocument(fileName, width, height) : -1;
}

int PdfLibraryBinding::pdfAddPage() { return m_addPage ? m_addPage() : -1; }

int PdfLibraryBinding::pdfEndDocument() { return m_endDocument ? m_endDocument() : -1; }

void PdfLibraryBinding::pdfSetFillColor(std::int32_t colour)
{
    if (m_setFillColor)
        m_setFillColor(colour);
}

void PdfLibraryBinding::pdfDrawText(const char* text, std::int32_t length, double x, double y)
{
    if (m_drawText)
        m_drawText(text, length, x, y);
}

int PdfLibraryBinding::pdfGetTextWidth(const char* text, std::int32_t length, std::int32_t font, double size,
                                       double* width)
{
    return m_getTextWidth ? m_getTextWidth(text, length, font, size, width) : -1;
}

void PdfLibraryBinding::pdfDrawBox(double x, double y, double width, double height)
{
    if (m_drawBox)
        m_drawBox(x, y, width, height);
}

std::int32_t PdfLibraryBinding::pdfGetInternalFont(std::int32_t number)
{
    return m_getInternalFont ? m_getInternalFont(number) : 0;
}

std::int32_t PdfLibraryBinding::pdfEmbedTrueType(const std::uint8_t* data, std::int32_t length)
{
    return m_embedTrueType ? m_embedTrueType(data, length) : 0;
}

int PdfLibraryBinding::pdfGetFontMetrics(std::int32_t font, double size, double* ascent, double* descent,
                                         double* charWidth)
{
    return m_getFontMetrics ? m_getFontMetrics(font, size, ascent, descent, charWidth) : -1;
}

void PdfLibraryBinding::pdfSetCurrentFont(std::int32_t font, double size)
{
    if (m_setCurrentFont)
        m_setCurrentFont(font, size);
}

std::int32_t PdfLibraryBinding::pdfMakeImage(const std::uint8_t* data, std::int32_t length, std::int32_t isJpeg)
{
    return m_makeImage ? m_makeImage(data, length, isJpeg) : 0;
}

void PdfLibraryBinding::pdfDrawImage(std::int32_t image, double x, double y, double width, double height)
{
    if (m_drawImage)
        m_drawImage(image, x, y, width, height);
}

std::int32_t PdfLibraryBinding::pdfMakeImportPage(const std::uint8_t* data, std::int32_t length)
{
    return m_makeImportPage ? m_makeImportPage(data, length) : 0;
}

void PdfLibraryBinding::pdfDrawImportPage(std::int32_t import, std::int32_t page)
{
    if (m_drawImportPage)
        m_drawImportPage(import, page);
}

int PdfLibraryBinding::pdfSetTransparencyMode(std::int32_t transparent)
{
    if (!m_setTransparencyMode) {
        if (!m_transparencyWarned)
            logWindowEvent(2, "Older pdflib dll version does not support setting transparency.");
        m_transparencyWarned = true;
        return -1;
    }
    return m_setTransparencyMode(transparent);
}

int PdfLibraryBinding::pdfSetWidthScale(float scale)
{
    if (!m_setWidthScale) {
        if (!m_widthScaleWarned)
            logWindowEvent(2, "Older pdflib dll version does not support setting scaling text width.");
        m_widthScaleWarned = true;
        return -1;
    }
    return m_setWidthScale(scale);
}

} // namespace zq::client
