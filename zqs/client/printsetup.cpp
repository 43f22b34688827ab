/*
 * Connects the print layer to the terminal by filling one PrintHooks table with the client's
 * functions for fonts, library loading, error boxes, PDF data and processes. Small adapters bridge
 * the places where a hook's arguments differ from those of the client function behind it.
 */
#include "zqs/client/printsetup.h"
#include "zqs/client/clientprocess.h"
#include "zqs/shared/launcher.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/remote.h"
#include "zqs/print/printhooks.h"
#include "zqs/print/printpdf.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"

#include <wx/font.h>

namespace zq::client {

namespace {

std::unique_ptr<wxFont> printFont(wxDC& dc, int width, int height, std::uint16_t sizeFlags, int family, bool italic,
                                  bool bold, const std::string& face)
{
    return createFont(dc, FontCellSize{width, height, sizeFlags}, family, italic ? FONT_CODE_ITALIC : FONT_CODE_NORMAL,
                      bold ? FONT_CODE_BOLD : FONT_CODE_NORMAL, false, face, 0);
}

// GET_PDF_DATA_CALL with the name; the reply's bytes become the PrintPdf.
int requestPdfData(const std::string& name, std::unique_ptr<PrintPdf>& pdf)
{
    // Starts as an error, so only a status received from the interpreter can turn it into success.
    // The reply is awaited only if the call was sent, and on any failure pdf is null, so a caller
    // never holds partial data.
    std::int32_t status = ERR_PDF_IMPORT_SPEC;
    if (CallFunctionRemote(GET_PDF_DATA_CALL, {remoteText(name.c_str())}) != 0 ||
        ReceiveFunctionRemote(GET_PDF_DATA_RET, {&pdf, &status}) != 0)
        return pdf = nullptr, ERR_PDF_IMPORT_SPEC;
    if (status != 0)
        pdf = nullptr;
    return status;
}

} // namespace

void installPrintHooks()
{
    PrintHooks hooks;
    hooks.createFont = printFont;
    hooks.isFixedPitchFont = isFixedPitchFont;
    hooks.actualFontFace = actualFontFace;
    hooks.loadLibrary = loadLibraryReporting;
    hooks.findSymbol = getProcAddressReporting;
    hooks.errorBox = showFatalMessageBox;
    hooks.platformName = getBuildPlatform();
    hooks.requestPdfData = requestPdfData;
    // The hook has no time limit argument: a process started for printing may run as long as it
    // needs.
    hooks.runProcess = [](const char* command, int flags) {
        return runClientProcess(0, command, flags, NO_TIME_LIMIT);
    };
    setPrintHooks(hooks);
}

} // namespace zq::client
