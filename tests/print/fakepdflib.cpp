// Stand-in PDF libraries for the binding tests: built once per variant with
// FAKE_VERSION (2 has no pdfGetVersion) and OMIT_<function> to leave one
// function out; FAKE_INIT_FAILS makes initialisation fail.
#include "zqs/pdflib/pdflib.h"

// C linkage keeps the plain names that the binding looks up, and default visibility exports them
// even in a build that hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#if FAKE_VERSION > 2
// Without this function the binding is expected to take the library for version 2.
FAKE_EXPORT int pdfGetVersion(void) { return FAKE_VERSION; }
#endif
#ifdef FAKE_INIT_FAILS
// A result other than 0 makes bind() refuse the library.
FAKE_EXPORT int pdfInitLib(PdfMessageCallback) { return 1; }
#else
FAKE_EXPORT int pdfInitLib(PdfMessageCallback) { return 0; }
#endif
FAKE_EXPORT void pdfClearLib(void) {}
FAKE_EXPORT int pdfCreateDocument(const char*, double, double) { return 0; }
FAKE_EXPORT int pdfAddPage(void) { return 0; }
FAKE_EXPORT int pdfEndDocument(void) { return 0; }
FAKE_EXPORT void pdfSetFillColor(int32_t) {}
FAKE_EXPORT void pdfDrawText(const char*, int32_t, double, double) {}
FAKE_EXPORT int pdfGetTextWidth(const char*, int32_t, int32_t, double, double* width)
{
    *width = 0;
    return 0;
}
#ifndef OMIT_pdfDrawBox
// The binding requires this one: leaving it out gets the library refused, with the name in the
// log.
FAKE_EXPORT void pdfDrawBox(double, double, double, double) {}
#endif
// The handle functions return different numbers, 1 to 4, so a test can tell which one answered:
// importHandle() gives 4.
FAKE_EXPORT int32_t pdfGetInternalFont(int32_t) { return 1; }
FAKE_EXPORT int32_t pdfEmbedTrueType(const uint8_t*, int32_t) { return 2; }
FAKE_EXPORT int pdfGetFontMetrics(int32_t, double, double* a, double* d, double* w)
{
    *a = *d = *w = 0;
    return 0;
}
FAKE_EXPORT void pdfSetCurrentFont(int32_t, double) {}
FAKE_EXPORT int32_t pdfMakeImage(const uint8_t*, int32_t, int32_t) { return 3; }
FAKE_EXPORT void pdfDrawImage(int32_t, double, double, double, double) {}
FAKE_EXPORT int32_t pdfMakeImportPage(const uint8_t*, int32_t) { return 4; }
FAKE_EXPORT void pdfDrawImportPage(int32_t, int32_t) {}
#if FAKE_VERSION >= 3
// Missing in version 2, where the binding still loads and answers -1 itself.
FAKE_EXPORT int pdfSetTransparencyMode(int32_t) { return 0; }
#endif
#if FAKE_VERSION >= 4 && !defined(OMIT_pdfSetWidthScale)
// A version 3 library loads without it, but a version 4 one that lacks it is refused.
FAKE_EXPORT int pdfSetWidthScale(float) { return 0; }
#endif
