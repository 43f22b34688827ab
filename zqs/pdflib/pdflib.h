// The calling interface of the PDF library (pdflib4-Linux.so): twenty C
// functions that the terminal binds by name. One document is open at a time.
//
// Units: positions and sizes are inches from the top-left corner of the page,
// y growing downwards; text is drawn with its baseline at y. Font sizes are
// inches (the height of the em square). Colours are 0xRRGGBB. Texts are
// Windows-1252 bytes with an explicit length.
//
// Handles (fonts, pictures, imported documents) are positive numbers given
// out by the library; 0 means none or failure. They stay valid until
// pdfClearLib, across documents.
//
// Internal fonts 0 to 11: base + 2 x bold + italic, base 0 Courier,
// 4 Helvetica, 8 Times; each is drawn with an installed face of its kind.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PDFLIB_VERSION 4
#define PDFLIB_INTERNAL_FONTS 12

typedef void (*PdfMessageCallback)(const char* message);

// 4.
int pdfGetVersion(void);
// Sets up the library; messages about failures go to the callback (may be
// null). 0 on success.
int pdfInitLib(PdfMessageCallback callback);
// Ends an open document unwritten and frees every handle.
void pdfClearLib(void);

// Starts a document of pages width x height inches written to the file.
// 0 on success; nonzero when a document is open, the size is not positive
// or the file cannot be created.
int pdfCreateDocument(const char* fileName, double width, double height);
// Starts the next page. 0 on success.
int pdfAddPage(void);
// Writes and closes the document (one that got no pages gets one blank
// page: viewers refuse a PDF file without any).
// 0 on success.
int pdfEndDocument(void);

// Colour of the text and boxes that follow.
void pdfSetFillColor(int32_t colour);
// Text in the current font, baseline at (x, y).
void pdfDrawText(const char* text, int32_t length, double x, double y);
// Advance width of the text in the font at that size, in inches, scaled by
// the current width scale. 0 on success.
int pdfGetTextWidth(const char* text, int32_t length, int32_t font, double size, double* width);
// Fills a rectangle in the fill colour; no outline.
void pdfDrawBox(double x, double y, double width, double height);

// Handle of internal font 0-11; 0 for another number.
int32_t pdfGetInternalFont(int32_t number);
// Handle of a TrueType (or OpenType) font file's bytes, embedded in the
// documents that use it; 0 when the bytes are not a font.
int32_t pdfEmbedTrueType(const uint8_t* data, int32_t length);
// Ascent and descent (both positive) and the width of a blank, in inches,
// at that size; the width follows the current width scale. 0 on success.
int pdfGetFontMetrics(int32_t font, double size, double* ascent, double* descent, double* charWidth);
// Font and size of the text that follows.
void pdfSetCurrentFont(int32_t font, double size);

// Handle of a picture made from PNG or JPEG bytes (isJpeg: the bytes are
// JPEG and are embedded as they are); 0 when they cannot be decoded.
int32_t pdfMakeImage(const uint8_t* data, int32_t length, int32_t isJpeg);
// Draws the picture stretched into the rectangle.
void pdfDrawImage(int32_t image, double x, double y, double width, double height);

// Handle of an existing PDF document's pages; 0 when the bytes are not one.
int32_t pdfMakeImportPage(const uint8_t* data, int32_t length);
// Draws page `page` (from 1) of the document at the top-left of the
// current page, at its own size, as vectors.
void pdfDrawImportPage(int32_t import, int32_t page);

// 1: following drawing multiplies with what is below (what is under a box
// stays visible); 0: it covers. 0 on success.
int pdfSetTransparencyMode(int32_t transparent);
// Horizontal scale of the glyphs that follow (1 = natural). 0 on success.
int pdfSetWidthScale(float scale);

#ifdef __cplusplus
}
#endif
