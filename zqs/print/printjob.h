// Print jobs on the terminal. The interpreter opens a job on a printer
// name, prints into its own spool file, and at the close hands the file to
// the job, which prints it through the toolkit's print framework on one of
// the machine's CUPS printers (kind 3), shows it in a preview window (4),
// writes it as a PDF file (5) or sends its bytes unchanged to a CUPS queue
// (2). Jobs are known to the interpreter by small handles between the open
// and the close.
//
// Printer names: a device prefix ("PRN:", "WIN:", "PREVIEW:", "DIRECT:",
// "PDF:"), then after the first "/" the option up to a ",": none, "default"
// or "10" the default printer, "select" the printer dialog, anything else
// the first printer whose description holds it (any case).
#pragma once

#include "zqs/print/printcontext.h"
#include "zqs/print/printers.h"
#include "zqs/print/printpdf.h"
#include "zqs/print/spoollayout.h"

#include <wx/cmndata.h>
#include <wx/image.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {

// Seconds since 1970, the timer value of the print trace lines.
double currentTimeSeconds();

class PrintJob {
public:
    PrintJob(int copies, const char* title);
    virtual ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // A file or device to write to instead of a printer: 4152 unless the
    // job can.
    virtual int openFile(const std::string& name);
    // Chooses the printer of a printer name; 0 or an error. A cancelled
    // choice leaves a usable job (on the default printer where there is one)
    // that prints nothing.
    virtual int open(const std::string& spec);
    // Whether the job lives on after its close (the preview window owns it).
    virtual bool outlivesClose() const { return false; }
    // Whether the job fails without a printer (a preview does not).
    virtual bool needsPrinter() const { return true; }
    virtual int applySettings() = 0;
    virtual int selectPrinter() = 0;
    // Prints the spool file (skip: nothing to print). outputName: a file to
    // print into instead, or null.
    virtual int printSpoolFile(const std::string& spoolFile, const std::string* outputName, bool skip) = 0;
    // Prints the data (empty for a print-screen picture).
    virtual int writeData(std::vector<std::uint8_t> data) = 0;
    virtual void attachPicture(const wxImage& picture) = 0;
    virtual int paperBin() = 0;
    virtual int mediaType() = 0;

    int copies() const { return m_copies; }
    const std::string& description() const { return m_description; }
    const std::string& printerName() const { return m_printerName; }
    bool cancelled() const { return m_cancelled; }
    const std::string& title() const { return m_title; }
    // The job's title, or the program's title followed by " Document".
    std::string printoutTitle() const;

protected:
    // The default printer: 0 or the list's error (4152 without printers).
    int useDefaultPrinter();
    // The user cancelled the printer choice: a job that prints nothing; 0.
    int cancelChoice();
    void usePrinter(const PrinterInfo& p);

    int m_copies = 1;
    std::string m_description;
    std::string m_printerName;
    bool m_cancelled = false;
    std::string m_title;
};

// A new job of a kind: 2 raw, 4 preview, 5 PDF, any other framework
// printing. Null when the preview is refused (unattended).
std::unique_ptr<PrintJob> createPrintJob(int kind, int copies, const char* title);

// ---- the interpreter's requests ----

struct OpenedPrinter {
    int result = 0;
    int handle = 0;
    std::string description;
    int paperBin = 0;
    int mediaType = 0;
};
// PRINTER_OPEN_CALL: a new job on the printer name.
OpenedPrinter openPrinter(const std::string& spec, int kind, int copies, const char* title);
// PRINTER_CLOSE_CALL with local paths: abandons (abort) or prints the spool
// file through the job and ends it (a preview lives on in its window).
// deleteSpool: the spool file is the terminal's copy and goes afterwards.
int closePrinter(int handle, const std::string* spoolFile, const std::string* outputName, bool abort,
                 bool deleteSpool);
// Jobs still open (their interpreter went away): abandoned.
void abandonPrintJobs();
int openPrintJobCount();

// The program that shows PDF output (DEFAULT_PDF_ASYNC).
void setDefaultPdfViewer(const char* program);
void clearDefaultPdfViewer();
// Clears the PDF library when a job initialised it (shutdown).
void unloadPdfLibrary();
// The title the interpreter last set for the terminal.
void setPrintProgramTitle(const std::string& title);
// The folder of the last spool file name asked for (client/server PDF jobs).
void setRemotePrintSpoolDirectory(const std::string& localFolder, const std::string& sessionTag);

// Print screen: the picture of the screen on the configured printer (kind
// 3 for a "WIN" name, else the preview).
int printScreenPicture(const std::string& spec, const wxImage& picture);

} // namespace zq::client
