// Printer channels. A program prints by opening a display channel on a
// printer name (PRN:, WIN:, PREVIEW:, DIRECT:, PDF:, with "@" after the
// colon for the terminal's machine); everything printed goes into a spool
// file, which the close hands to the spool command (kind 1) or to the
// terminal's print job (kinds 2-5: raw, printer, preview, PDF).
//
// Spool files are "[SPOOLPATH]" + "qvspl" + the session's file tag + ".n",
// n the first free number from 0 to 99; a PDF made in stand-alone mode
// without a PRINTFILE= is "zqpdf" + WSID and session + ".nn.pdf" there.
#pragma once

#include "zqs/files/channels.h"

#include <cstdint>

namespace zq {

// The channel open and close of printer blocks (installed as the file
// layer's printer hooks by installSpoolServices).
int openPrinterChannel(ufcb& u, fcb& block, int& handle);
int closePrinterChannel(ufcb* u, fcb& block, bool cancel);

// Creates the default spool folder when it is still the default and
// missing: 0 or the error of creating it.
int makeSpoolDirectory();

// The spool command in force: SPOOLCMD when the configuration gave one
// (possibly empty), else lp (spoolcmd.h).
std::string spoolCommandInForce();

// Print redirection: while a handle is set, printer channels write into it
// instead of a spool file. The handle is not closed by the channels;
// closePrintRedirection forgets it and closes it.
void setPrintRedirection(int handle);
void closePrintRedirection();
bool printRedirectionActive();

// The paper bin and media type the terminal's last printer open reported.
struct PrinterOpenSettings {
    std::int32_t paperBin = 0;
    std::int32_t mediaType = 0;
};
const PrinterOpenSettings& printerOpenSettings();

// Frees the printer types and the selection list (at exit).
void freePrinterTables();

// Installs the printer hooks of the file layer and the print-screen writer
// of the request stubs.
void installSpoolServices();

// Print screen: opens channel 254 on the target ("name=PRN:/10"), writes the
// bytes and closes it, so they print like any report. 0 or an error.
int writePrintScreen(const char* target, bool replace, const std::string& bytes);

} // namespace zq
