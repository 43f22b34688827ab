/*
 * Turns a laid-out spool job into a PDF file by replaying its pages through a PrinterContextPDF.
 * The page loop stops at the first error, but once a document has been attempted the code still
 * goes on to end it. Nothing reaches the library for a job without printable content.
 */
#include "zqs/print/pdfwriter.h"

#include "zqs/print/pdfbinding.h"
#include "zqs/print/printcontext_pdf.h"
#include "zqs/print/printpicture.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/windowhooks.h"

namespace zq::client {

void makePdfPictures(PdfLibraryBinding& pdf, PictureCache& pictures)
{
    // Only pictures decoded as PrintPictureWX with a valid image are converted; others keep the
    // handle they had.
    for (auto& [name, picture] : pictures)
        if (auto* wx = dynamic_cast<PrintPictureWX*>(picture.get()); wx && wx->image().IsOk())
            picture->pdfHandle = makePdfPicture(pdf, wx->image());
}

bool hasPrintableContent(const SpoolLayout& layout)
{
    if (layout.pageCount() <= 0)
        return false;
    // Escapes may draw (boxes, pictures, imported pages): only blanks and
    // line and page ends are nothing to print.
    for (std::uint8_t c : layout.data())
        if (c != ' ' && c != '\r' && c != '\n' && c != '\f' && c != '\t')
            return true;
    return false;
}

int writeSpoolPdf(SpoolLayout& layout, PdfLibraryBinding& pdf, const std::string& file, const PageSetup& page,
                  PictureCache& pictures, bool* written)
{
    if (written)
        *written = false;
    if (!hasPrintableContent(layout)) {
        logWindowEvent(2, "PDF document %s has nothing to print: no file written", file.c_str());
        return 0;
    }
    if (written)
        *written = true;
    layout.startPass();
    PrinterContextPDF context(pdf);
    // Landscape swaps the sides: an 8.5 by 11 page becomes 11 wide and 8.5 high.
    const float width = page.landscape ? page.height : page.width;
    const float height = page.landscape ? page.width : page.height;
    int error = 0;
    if (pdf.pdfCreateDocument(file.c_str(), width, height) != 0)
        error = ERR_PDF_CREATE;
    // Must come before the page loop, because drawImage passes on the handles stored here.
    if (!error)
        makePdfPictures(pdf, pictures);
    for (int n = 1; !error && n <= layout.pageCount(); ++n) {
        if (pdf.pdfAddPage() != 0)
            error = ERR_PDF_ADD_PAGE;
        else
            error = layout.drawPage(n, context);
    }
    // Runs after a failed page too, and its own failure replaces that error.
    if (pdf.pdfEndDocument() != 0)
        error = ERR_PDF_END;
    return error;
}

} // namespace zq::client
