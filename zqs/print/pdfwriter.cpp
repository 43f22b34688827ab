#include "zqs/print/pdfwriter.h"

#include "zqs/print/pdfbinding.h"
#include "zqs/print/printcontext_pdf.h"
#include "zqs/print/printcontext_wx.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/windowhooks.h"

#include <wx/mstream.h>

#include <limits>

namespace zq::client {

void makePdfPictures(PdfLibraryBinding& pdf, PictureCache& pictures)
{
    for (auto& [name, picture] : pictures) {
        auto* wx = dynamic_cast<PrintPictureWX*>(picture.get());
        if (!wx || !wx->image().IsOk())
            continue;
        const wxImage& image = wx->image();
        const bool jpeg = !image.HasMask() && !image.HasAlpha();
        wxMemoryOutputStream out;
        if (!image.SaveFile(out, jpeg ? wxBITMAP_TYPE_JPEG : wxBITMAP_TYPE_PNG))
            continue;
        const std::size_t size = out.GetSize();
        if (size == 0 || size > std::size_t(std::numeric_limits<std::int32_t>::max()))
            continue;
        std::vector<std::uint8_t> bytes(size);
        out.CopyTo(bytes.data(), size);
        picture->pdfHandle = pdf.pdfMakeImage(bytes.data(), std::int32_t(size), jpeg ? 1 : 0);
    }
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
    const float width = page.landscape ? page.height : page.width;
    const float height = page.landscape ? page.width : page.height;
    int error = 0;
    if (pdf.pdfCreateDocument(file.c_str(), width, height) != 0)
        error = ERR_PDF_CREATE;
    if (!error)
        makePdfPictures(pdf, pictures);
    for (int n = 1; !error && n <= layout.pageCount(); ++n) {
        if (pdf.pdfAddPage() != 0)
            error = ERR_PDF_ADD_PAGE;
        else
            error = layout.drawPage(n, context);
    }
    if (pdf.pdfEndDocument() != 0)
        error = ERR_PDF_END;
    return error;
}

} // namespace zq::client
