// Writing a laid-out job as a PDF document through the bound PDF library:
// the document, its pictures, one PDF page per laid-out page.
#pragma once

#include "zqs/print/printcontext.h"
#include "zqs/print/spoollayout.h"

#include <string>

namespace zq::client {

class PdfLibraryBinding;

// Gives each picture of the cache a PDF image handle: its pixels as JPEG,
// or as PNG when it has a mask or transparency. 0 for the pictures that
// cannot be converted.
void makePdfPictures(PdfLibraryBinding& pdf, PictureCache& pictures);

// Whether the laid-out job prints anything: a page, and more than blanks
// and line and page ends (a program's blank lines spool as one blank each).
bool hasPrintableContent(const SpoolLayout& layout);

// Lays the job out from its start onto a new document of the page's size
// (height and width exchanged in landscape) in file. The library must be
// bound and initialised. 0, 6254 when the document cannot be created, 6255
// when a page cannot be added, an escape's error, or 6256 when the
// document cannot be ended (in place of any earlier error). A job with
// nothing to print writes no document (a PDF file needs a page to open)
// and leaves the file as it was: 0, with written (when given) false.
int writeSpoolPdf(SpoolLayout& layout, PdfLibraryBinding& pdf, const std::string& file, const PageSetup& page,
                  PictureCache& pictures, bool* written = nullptr);

} // namespace zq::client
