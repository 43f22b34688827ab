// What printing needs of the client layer above it: the font registry, the
// loading of outside libraries with their error boxes, the process launcher
// for the PDF viewer, and PDF files from the interpreter. The client
// installs the hooks when the library starts (installPrintHooks); unset,
// each does the plain thing noted. The client log comes through the window
// hooks (logWindowEvent).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class wxDC;
class wxFont;

namespace zq::client {

class PrintPdf;

struct PrintHooks {
    // A new font fitted on dc to a cell of width x height pixels with the
    // font flags of its size (unset: null).
    std::unique_ptr<wxFont> (*createFont)(wxDC& dc, int width, int height, std::uint16_t sizeFlags, int family,
                                          bool italic, bool bold, const std::string& face) = nullptr;
    // Whether the current font of dc is fixed-pitch (unset: not).
    bool (*isFixedPitchFont)(wxDC& dc) = nullptr;
    // The face the font system gives for a name (unset: the name).
    std::string (*actualFontFace)(const std::string& name) = nullptr;
    // dlopen and dlsym, with an error box when report is set (unset: no
    // box), and the error box itself (unset: standard error).
    void* (*loadLibrary)(const char* file, bool report) = nullptr;
    void* (*findSymbol)(void* module, const char* name, bool report) = nullptr;
    void (*errorBox)(const char* text) = nullptr;
    // The platform word of library file names (unset: none, so no library
    // is found).
    const char* platformName = nullptr;
    // Starts a command through the terminal's process launcher, with the
    // launcher's flags: 0 or an error (unset: the shared launcher itself,
    // nothing served while it runs).
    int (*runProcess)(const char* command, int flags) = nullptr;
    // Asks the interpreter for a PDF file: 0 and a new PrintPdf, or an
    // error number (unset: 6250).
    int (*requestPdfData)(const std::string& name, std::unique_ptr<PrintPdf>& pdf) = nullptr;
};
void setPrintHooks(const PrintHooks& hooks);
const PrintHooks& printHooks();

// The font hooks, each with its plain answer when unset.
std::unique_ptr<wxFont> createPrintFont(wxDC& dc, int width, int height, std::uint16_t sizeFlags, int family,
                                        bool italic, bool bold, const std::string& face);
bool isFixedPitchPrintFont(wxDC& dc);
std::string actualPrintFace(const std::string& name);

} // namespace zq::client
