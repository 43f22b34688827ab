/*
 * Loads the PDF library at run time and forwards calls to it through function pointers. bind()
 * drops a previous library, lets load() try file names from the newest version to the oldest,
 * looks up the functions and starts the library; a failure on the way leaves nothing loaded. The
 * forwarders test their pointer first, so a call without a library is answered with -1, 0 or
 * nothing. Functions set in printHooks() take the place of the system's loader, symbol lookup and
 * message box.
 */
#include "zqs/print/pdfbinding.h"

#include "zqs/print/printhooks.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/msgbox.h"
#include "zqs/windows/windowhooks.h"

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zq::client {

namespace {

constexpr int CURRENT_VERSION = PDFLIB_VERSION;
// A library without pdfGetVersion is of the oldest kind.
constexpr int OLDEST_VERSION = 2;

// An empty directory leaves the bare name, which dlopen looks for on its own search path. A slash
// is added only where the directory lacks one: "/opt" and "/opt/" give the same path.
std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Where a loaded library was found.
std::string modulePath(void* module, const std::string& fallback)
{
    // The loader's own record of the file; the fallback serves when it has no name to give.
    link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
    return fallback;
}

// A hook replaces dlopen altogether and is the only user of report. RTLD_NOW makes a library with
// unresolved functions fail here, where an older one can still be tried, and not in the middle of
// a job.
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

// A missing function is logged (unless expected): the job's 4616 is what
// the program gets.
template <typename F>
bool resolve(void* module, const char* name, F& function, bool expected = true)
{
    void* address = printHooks().findSymbol ? printHooks().findSymbol(module, name, false) : ::dlsym(module, name);
    function = reinterpret_cast<F>(address);
    if (!function && expected)
        logWindowEvent(2, "Dll symbol error %s", name);
    return function != nullptr;
}

} // namespace

// The oldest kind has a fixed name without a platform part. Version 4 with the platform name "x"
// gives "pdflib4-x.so"; without a platform name it gives "pdflib4-.so".
std::string pdfLibraryName(int version)
{
    if (version <= OLDEST_VERSION)
        return "pdflib2.so";
    const char* platform = printHooks().platformName;
    return "pdflib" + std::to_string(version) + "-" + (platform ? platform : "") + ".so";
}

std::string terminalLibraryDirectory()
{
    // The function's own address makes dladdr name the file this code was linked into.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&terminalLibraryDirectory), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The one binding of the process, made at the first call.
PdfLibraryBinding& pdfBinding()
{
    static PdfLibraryBinding binding;
    return binding;
}

// Closes the library and takes over the members of a fresh object, so that no pointer into the
// closed library is used again. With nothing loaded it only clears.
void PdfLibraryBinding::reset()
{
    if (m_module)
        ::dlclose(m_module);
    *this = PdfLibraryBinding();
}

// Tries the current version, the one before it, then the oldest, and leaves the handle in
// m_module. recent turns false once the oldest name is tried, which tells bind() that a missing
// pdfGetVersion is no surprise. Only the fallback cases reach the notice at the end.
int PdfLibraryBinding::load(const std::string& directory, bool& recent)
{
    recent = true;
    const std::string current = joinPath(directory, pdfLibraryName(CURRENT_VERSION));
    m_module = loadLibrary(current, false);
    if (m_module)
        return 0;
    // Why the current library did not load, before the older names' tries
    // replace it.
    const int currentErrno = errno;
    // dlerror gives the latest failure only. It may have nothing to say, as when a hook did the
    // loading; then the errno saved above supplies the text.
    const char* reason = ::dlerror();
    const std::string currentReason = reason ? reason : std::strerror(currentErrno);
    std::string older = joinPath(directory, pdfLibraryName(CURRENT_VERSION - 1));
    m_module = loadLibrary(older, false);
    if (!m_module) {
        recent = false;
        older = joinPath(directory, pdfLibraryName(OLDEST_VERSION));
        m_module = loadLibrary(older, false);
    }
    if (!m_module) {
        // The job's 4616 is the one report the program gets: a box here
        // would hold the print (and in client/server mode the program)
        // until someone answers it.
        logWindowEvent(2, "Failed to find pdf library %s: %s", current.c_str(), currentReason.c_str());
        return ERR_PDF_LIBRARY;
    }
    // An older library works: the one notice that the current one is not
    // there.
    char text[1200];
    // A long path is cut to fit: at most 1199 characters and the terminator.
    std::snprintf(text, sizeof text, "LoadLibrary %s failed with syserr code %i", current.c_str(), currentErrno);
    errorBox(text);
    logWindowEvent(2,
             "Failed to find current pdflib version %i named %s.  Executable directory is %s.  Using older version "
             "of pdflib found at %s",
             CURRENT_VERSION, current.c_str(), directory.c_str(), modulePath(m_module, older).c_str());
    return 0;
}

int PdfLibraryBinding::bind(PdfMessageCallback callback, const std::string& directory)
{
    // The old library goes first: load() overwrites m_module, and its handle would be lost.
    reset();
    bool recent = true;
    if (load(directory, recent) != 0)
        return ERR_PDF_LIBRARY;
    // The oldest library has no pdfGetVersion.
    m_version = resolve(m_module, "pdfGetVersion", m_getVersion, recent) ? m_getVersion() : OLDEST_VERSION;
    bool ok = true;
    // Each missing function is logged, not only the first.
    ok &= resolve(m_module, "pdfInitLib", m_initLib);
    // &= does not short-circuit, so the later lookups still run after one has failed.
    ok &= resolve(m_module, "pdfClearLib", m_clearLib);
    ok &= resolve(m_module, "pdfSetFillColor", m_setFillColor);
    ok &= resolve(m_module, "pdfDrawText", m_drawText);
    ok &= resolve(m_module, "pdfGetTextWidth", m_getTextWidth);
    ok &= resolve(m_module, "pdfDrawBox", m_drawBox);
    ok &= resolve(m_module, "pdfGetInternalFont", m_getInternalFont);
    ok &= resolve(m_module, "pdfEmbedTrueType", m_embedTrueType);
    ok &= resolve(m_module, "pdfGetFontMetrics", m_getFontMetrics);
    ok &= resolve(m_module, "pdfMakeImportPage", m_makeImportPage);
    ok &= resolve(m_module, "pdfDrawImportPage", m_drawImportPage);
    ok &= resolve(m_module, "pdfMakeImage", m_makeImage);
    ok &= resolve(m_module, "pdfDrawImage", m_drawImage);
    ok &= resolve(m_module, "pdfSetCurrentFont", m_setCurrentFont);
    ok &= resolve(m_module, "pdfCreateDocument", m_createDocument);
    ok &= resolve(m_module, "pdfAddPage", m_addPage);
    ok &= resolve(m_module, "pdfEndDocument", m_endDocument);
    // These functions are demanded only of versions that should have them: version 2 needs
    // neither, version 3 the first, version 4 both. One that is not demanded stays unset, and its
    // forwarder reports that.
    if (ok && m_version > 2)
        ok = resolve(m_module, "pdfSetTransparencyMode", m_setTransparencyMode);
    if (ok && m_version > 3)
        ok = resolve(m_module, "pdfSetWidthScale", m_setWidthScale);
    // With a function missing, the test stops before m_initLib, which may itself be the missing
    // one. A start that returns anything but 0 also unloads the library.
    if (!ok || m_initLib(callback) != 0) {
        reset();
        return ERR_PDF_LIBRARY;
    }
    return 0;
}

// ---- forwarding ----

int PdfLibraryBinding::pdfGetVersion() { return m_version; }

// Without a library, calls that return a status give -1, and those that return a number for a
// font, image or import give 0.
int PdfLibraryBinding::pdfInitLib(PdfMessageCallback callback) { return m_initLib ? m_initLib(callback) : -1; }

void PdfLibraryBinding::pdfClearLib()
{
    if (m_clearLib)
        m_clearLib();
}

int PdfLibraryBinding::pdfCreateDocument(const char* fileName, double width, double height)
{
    // Cleared for each document, so each one may log a missing feature once more.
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

// On the -1 for a missing function, *width is not written, so callers must check the result before
// using it.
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

// As with the text width, the three outputs stay untouched when the function is missing.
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
    // Older libraries get here with the pointer unset. The first call for a document logs it,
    // later ones only return -1, so a long print does not fill the log.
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
    // The same once-per-document notice, with a flag of its own: a version 3 library has
    // transparency but may lack this.
    if (!m_setWidthScale) {
        if (!m_widthScaleWarned)
            logWindowEvent(2, "Older pdflib dll version does not support setting scaling text width.");
        m_widthScaleWarned = true;
        return -1;
    }
    return m_setWidthScale(scale);
}

} // namespace zq::client
