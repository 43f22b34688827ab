/*
 * Carries print jobs from opening to closing. openPrinter creates a job of the kind asked for,
 * lets it resolve its printer text and stores it under a handle; closePrinter takes it out again,
 * prints the spool file and destroys the job unless a window has taken it over. Framework jobs
 * read the spool data, lay it out in pages and pass them to the toolkit or the PDF writer, while
 * raw jobs hand the file to lp. A cancelled printer choice still gives an open job, which prints
 * nothing. The viewer, the remote folder and the PDF library's state are shared by the jobs.
 */
#include "zqs/print/printjob.h"

#include "zqs/platform/spawn.h"
#include "zqs/print/pdfbinding.h"
#include "zqs/print/pdfwriter.h"
#include "zqs/print/printcontext_wx.h"
#include "zqs/print/printframework.h"
#include "zqs/print/printpage.h"
#include "zqs/print/printpreview.h"
#include "zqs/print/printhooks.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/launcher.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/windowhooks.h"

#include <wx/log.h>
#include <wx/paper.h>
#include <wx/printdlg.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <strings.h>

namespace zq::client {
namespace {

constexpr std::size_t MAX_PRINTER_SPEC = 510;
constexpr int MAX_PAGE = 9999;
constexpr const char* CANCELED = "CANCELED";
constexpr const char* PRODUCT_NAME = "Veltrane!";

std::string g_programTitle;
std::string g_defaultViewer;
// Kept apart from the text because an empty viewer can be set on purpose: READER then starts
// nothing instead of falling back to the desktop's opener.
bool g_hasDefaultViewer = false;
std::string g_remoteSpoolFolder;
std::string g_remoteSessionTag;
// True from the first successful binding of the PDF library until unloadPdfLibrary, so that later
// jobs skip the binding.
bool g_pdfInitialised = false;

// Open jobs by handle, from 1.
std::map<int, std::unique_ptr<PrintJob>>& jobTable()
{
    static std::map<int, std::unique_ptr<PrintJob>> table;
    return table;
}

// Takes the lowest free handle: with 1 and 3 open the next job gets 2, so the number of a closed
// job comes back into use.
int registerJob(std::unique_ptr<PrintJob> job)
{
    auto& table = jobTable();
    int handle = 1;
    while (table.count(handle))
        ++handle;
    table[handle] = std::move(job);
    return handle;
}

// Moves the job out before its entry is erased, so the caller owns it and the handle is already
// free while the job prints. An unknown handle gives null.
std::unique_ptr<PrintJob> takeJob(int handle)
{
    auto& table = jobTable();
    auto it = table.find(handle);
    if (it == table.end())
        return nullptr;
    std::unique_ptr<PrintJob> job = std::move(it->second);
    table.erase(it);
    return job;
}

// Only the start of the text is compared, in any case, so "pdf:/READER" counts as a printer.
bool isPrinterSpec(const std::string& s)
{
    for (const char* prefix : {"PRN:", "WIN:", "PREVIEW:", "DIRECT:", "PDF:"})
        if (strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

// The option of a printer name: after the first "/" up to a ",".
std::string specOption(const std::string& spec)
{
    // "WIN:/Laser,x" gives "Laser". Without a comma the rest of the text is taken, and without a
    // slash the result is empty, which open() treats as the default printer.
    std::size_t slash = spec.find('/');
    if (slash == std::string::npos)
        return std::string();
    std::string option = spec.substr(slash + 1);
    return option.substr(0, option.find(','));
}

// Where a job needs a user that is not there.
bool refusedUnattended(const char* what)
{
    // True means the caller must give up its dialog or window; the hook, if set, has then been
    // told what was refused.
    if (!keyLayerState().unattendedMode)
        return false;
    if (keyQueueHooks().unattendedInput)
        keyQueueHooks().unattendedInput(what);
    return true;
}

int readWholeFile(const std::string& path, std::vector<std::uint8_t>& data)
{
    struct stat st {};
    // The size noted before reading is the measure for the check below: fewer bytes than this is a
    // spooling error, while a file that grew in the meantime passes.
    if (::stat(path.c_str(), &st) != 0)
        return ERR_FILE_NOT_FOUND;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ERR_FILE_NOT_FOUND;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (static_cast<std::uint64_t>(data.size()) < static_cast<std::uint64_t>(st.st_size)) {
        logWindowEvent(2, "Unable to fully read spoolfile read %i, size %i", int(data.size()), int(st.st_size));
        return ERR_SPOOLING;
    }
    return 0;
}

// A value that is not listed gives Letter, so an unknown paper code does not stop the job.
wxPaperSize paperOf(std::int32_t value)
{
    switch (static_cast<PrintPaper>(value)) {
    case PrintPaper::LEGAL: return wxPAPER_LEGAL;
    case PrintPaper::A4: return wxPAPER_A4;
    case PrintPaper::EXECUTIVE: return wxPAPER_EXECUTIVE;
    case PrintPaper::TABLOID: return wxPAPER_TABLOID;
    case PrintPaper::A3: return wxPAPER_A3;
    case PrintPaper::ENV_MONARCH: return wxPAPER_ENV_MONARCH;
    case PrintPaper::ENV_10: return wxPAPER_ENV_10;
    case PrintPaper::ENV_DL: return wxPAPER_ENV_DL;
    case PrintPaper::ENV_C5: return wxPAPER_ENV_C5;
    case PrintPaper::ENV_B5: return wxPAPER_ENV_B5;
    default: return wxPAPER_LETTER;
    }
}

// ---- raw printing ----

// Sends the spool file's bytes unchanged to a CUPS queue, once per copy,
// each copy its own raw job. The words go to lp as an argument vector.
class Passthrough : public PrintJob {
public:
    Passthrough(int copies, const char* title) : PrintJob(copies, title) {}
    int applySettings() override { return 0; }
    int selectPrinter() override
    {
        // CUPS queues have no print-setup dialog of their own: the printer
        // dialog's choice is the framework's, so the raw job takes the
        // default destination and keeps its copies.
        if (refusedUnattended("printer selection"))
            return cancelChoice();
        wxPrintDialogData data;
        data.GetPrintData().SetPrinterName(m_printerName);
        data.SetNoCopies(m_copies);
        data.SetMinPage(1);
        data.SetMaxPage(MAX_PAGE);
        wxPrintDialog dialog(mainTerminalFrame(), &data);
        if (dialog.ShowModal() != wxID_OK)
            return cancelChoice();
        PrinterInfo chosen;
        // The dialog gives only a name, so the printer is looked up among the CUPS destinations to
        // get its description too. A name CUPS does not list fails the selection.
        if (int e = findPrinterByName(dialog.GetPrintDialogData().GetPrintData().GetPrinterName().ToStdString(),
                                      chosen))
            return e;
        usePrinter(chosen);
        m_copies = dialog.GetPrintDialogData().GetNoCopies();
        return 0;
    }
    int printSpoolFile(const std::string& spoolFile, const std::string* outputName, bool skip) override
    {
        // A cancelled job reports success, so the program that opened it sees no error when it
        // closes it.
        if (skip || m_cancelled)
            return 0;
        if (outputName) {
            // A print file given by the program gets the bytes instead.
            std::vector<std::uint8_t> data;
            if (int e = readWholeFile(spoolFile, data))
                return e;
            std::ofstream out(*outputName, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
            // A stream that could not be opened stays failed through the write, so that failure
            // shows here too.
            return out ? 0 : ERR_ACCESS_DENIED;
        }
        // A count of zero or less still prints once. The first copy that fails ends the loop, and
        // copies already handed to lp are not taken back.
        for (int copy = 0; copy < std::max(1, m_copies); ++copy) {
            // "raw" asks CUPS to pass the bytes on unfiltered, and "--" ends the options, so a
            // file name that starts with a dash is not read as one.
            std::vector<std::string> argv = {"lp", "-d", m_printerName, "-o", "raw", "-t", printoutTitle(), "--",
                                             spoolFile};
            const int code = platform::runProgram(argv, true);
            if (code != 0) {
                logWindowEvent(2, "Raw printing to %s failed: lp ended with %i", m_printerName.c_str(), code);
                return ERR_SPOOLING;
            }
        }
        return 0;
    }
    // A raw job prints from a spool file only: data and pictures handed over directly are dropped
    // without an error.
    int writeData(std::vector<std::uint8_t>) override { return 0; }
    void attachPicture(const wxImage&) override {}
    int paperBin() override { return 0; }
    int mediaType() override { return 0; }
};

} // namespace

// Seconds since the Unix epoch with the microseconds as the fraction: 12 s and 500000 us give
// 12.5. It is the wall clock, so a change of the system time shows in the logged values.
double currentTimeSeconds()
{
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// ---- PrintJob ----

PrintJob::PrintJob(int copies, const char* title) : m_copies(copies), m_title(title ? title : "") {}
PrintJob::~PrintJob() = default;

// open() comes here for an option that begins with two backslashes and matches no printer; the
// base answer is that there is no such file.
int PrintJob::openFile(const std::string&) { return ERR_FILE_NOT_FOUND; }

void PrintJob::usePrinter(const PrinterInfo& p)
{
    m_printerName = p.name;
    m_description = p.description;
}

int PrintJob::useDefaultPrinter()
{
    std::vector<PrinterInfo> list;
    const int n = findDefaultPrinter(list);
    if (n < 0)
        return -n;
    if (n == 0) {
        // A preview shows its pages without any printer on the machine.
        if (needsPrinter())
            return ERR_FILE_NOT_FOUND;
        // The empty entry clears the name and the description. prepareDialogData then leaves the
        // printer name in the dialog data as it is.
        usePrinter(PrinterInfo());
        return applySettings();
    }
    // The list has the default at its front; when no destination is marked as default, this is
    // simply the first one CUPS gives.
    usePrinter(list.front());
    return applySettings();
}

// Turns a refused or cancelled choice into a successful open. The flag makes the later print calls
// return early, and the default printer is filled in only so that the job has usable settings;
// failing to find one is logged, not returned.
int PrintJob::cancelChoice()
{
    m_cancelled = true;
    // Nothing of the job is printed: a machine without a printer to fall
    // back on still gives the program its job.
    if (int e = useDefaultPrinter())
        logWindowEvent(3, "Printer choice cancelled without a default printer (error %i); the job prints nothing", e);
    return 0;
}

int PrintJob::open(const std::string& spec)
{
    if (!isPrinterSpec(spec) || spec.size() > MAX_PRINTER_SPEC)
        return ERR_FILE_NOT_FOUND;
    const std::string option = specOption(spec);
    // Three ways of naming no printer: "WIN:" and "WIN:/" give an empty option, "WIN:/default" the
    // word in any case, and "WIN:/10" the mark.
    if (option.empty() || strcasecmp(option.c_str(), "default") == 0 || option == "10")
        return useDefaultPrinter();
    if (strcasecmp(option.c_str(), "select") == 0) {
        const int r = selectPrinter();
        // This has to follow selectPrinter: cancelling fills in the default printer's description,
        // which is replaced here so that the caller can tell a cancelled job from an open one.
        if (m_cancelled)
            m_description = CANCELED;
        return r;
    }
    PrinterInfo found;
    int r = findPrinterByOption(option, found);
    // Printers are tried first, so a queue whose description holds the text wins over a file.
    // Errors other than "not found" are returned below without trying the file.
    if (r == ERR_FILE_NOT_FOUND && option.rfind("\\\\", 0) == 0)
        return openFile(option);
    if (r)
        return r;
    usePrinter(found);
    return applySettings();
}

// The job's own title comes first, then the program's, then the product name: a program title of
// "Orders" gives "Orders Document".
std::string PrintJob::printoutTitle() const
{
    if (!m_title.empty())
        return m_title;
    return (g_programTitle.empty() ? std::string(PRODUCT_NAME) : g_programTitle) + " Document";
}

// Unlisted kinds, among them the 3 that printScreenPicture passes, become framework jobs on a
// printer. The PDF kind takes no copy count, as its constructor sets one copy. Null comes back
// only for a preview in unattended mode, and callers must check for it.
std::unique_ptr<PrintJob> createPrintJob(int kind, int copies, const char* title)
{
    switch (kind) {
    case 2:
        return std::make_unique<Passthrough>(copies, title);
    case 4:
        if (refusedUnattended("print preview"))
            return nullptr;
        return std::make_unique<NWPrintingPreview>(copies, title);
    case 5:
        return std::make_unique<NWPrintingPDF>(title);
    default:
        return std::make_unique<NWPrinting>(copies, title);
    }
}

// ---- framework printing ----

NWPrinting::NWPrinting(int copies, const char* title) : PrintJob(copies, title), m_layout(*this)
{
    // Must stay in the body: it reads the settings of m_layout, which is built only once the
    // initialiser list is done.
    prepareDialogData(m_dialogData);
}

NWPrinting::~NWPrinting() = default;

void NWPrinting::prepareDialogData(wxPrintDialogData& data)
{
    wxPrintData& print = data.GetPrintData();
    // An empty name would overwrite the one in the dialog data, so it is skipped.
    if (!m_printerName.empty())
        print.SetPrinterName(m_printerName);
    data.SetFromPage(1);
    data.SetToPage(MAX_PAGE);
    data.SetMinPage(1);
    data.SetMaxPage(MAX_PAGE);
    data.SetAllPages(true);
    data.SetNoCopies(m_copies);
    print.SetNoCopies(m_copies);
    // Each call starts again from Letter and replaces it only if the layout's settings carry a
    // paper. The other settings below keep their earlier value in the data when nothing was taken.
    print.SetPaperId(wxPAPER_LETTER);
    const JobSettings& s = m_layout.settings();
    if (s.orientation.taken)
        print.SetOrientation(s.orientation.value == 2 ? wxLANDSCAPE : wxPORTRAIT);
    if (s.paper.taken)
        print.SetPaperId(paperOf(s.paper.value));
    if (s.quality.taken)
        print.SetQuality(s.quality.value);
    if (s.duplex.taken)
        print.SetDuplex(s.duplex.value == 1 ? wxDUPLEX_VERTICAL
                                            : s.duplex.value == 2 ? wxDUPLEX_HORIZONTAL : wxDUPLEX_SIMPLEX);
    // Only values strictly between the toolkit's default and user marks are set, so the cast
    // yields one of its own bins; others leave the bin unchanged.
    if (s.bin.taken && s.bin.value > wxPRINTBIN_DEFAULT && s.bin.value < wxPRINTBIN_USER)
        print.SetBin(static_cast<wxPrintBin>(s.bin.value));
    if (s.media.taken)
        m_media = s.media.value;
}

// Called by open() after usePrinter, so the new printer's name reaches the dialog data here.
int NWPrinting::applySettings()
{
    prepareDialogData(m_dialogData);
    return 0;
}

int NWPrinting::selectPrinter()
{
    if (refusedUnattended("printer selection"))
        return cancelChoice();
    prepareDialogData(m_dialogData);
    // Off only while the dialog is shown, so that a range or selection can be chosen there. Both
    // ways out switch it on again, since the job prints all its pages.
    m_dialogData.SetAllPages(false);
    m_dialogData.EnableSelection(true);
    logWindowEvent(10, "Creating print dialog for device context");
    wxPrintDialog dialog(mainTerminalFrame(), &m_dialogData);
    if (dialog.ShowModal() != wxID_OK) {
        m_dialogData.SetAllPages(true);
        return cancelChoice();
    }
    m_dialogData = dialog.GetPrintDialogData();
    m_dialogData.SetAllPages(true);
    PrinterInfo chosen;
    // The dialog data is already replaced at this point, but a printer CUPS does not list leaves
    // the job's own name, description and copies as they were.
    if (int e = findPrinterByName(m_dialogData.GetPrintData().GetPrinterName().ToStdString(), chosen))
        return e;
    usePrinter(chosen);
    m_copies = m_dialogData.GetNoCopies();
    return 0;
}

int NWPrinting::printSpoolFile(const std::string& spoolFile, const std::string* outputName, bool skip)
{
    if (skip || m_cancelled)
        return 0;
    std::vector<std::uint8_t> data;
    if (int e = readWholeFile(spoolFile, data))
        return e;
    // An empty spool file ends as a success before any layout. Only this path checks for it:
    // writeData accepts empty data, which printScreenPicture relies on.
    if (data.empty())
        return 0;
    // Name and mode go together: the mode makes the framework print to a file and the name says
    // which. prepareDialogData touches neither, so they survive until run().
    if (outputName) {
        m_dialogData.GetPrintData().SetFilename(*outputName);
        m_dialogData.GetPrintData().SetPrintMode(wxPRINT_MODE_FILE);
    }
    return writeData(std::move(data));
}

int NWPrinting::writeData(std::vector<std::uint8_t> data)
{
    if (m_cancelled)
        return 0;
    // The order matters: the data must be in the layout before it can be divided into pages, and
    // run() needs the pages.
    if (int e = m_layout.setData(std::move(data)))
        return e;
    if (int e = m_layout.paginate())
        return e;
    // Repeated after the pagination so that paper, orientation, copies and the other settings held
    // by the layout by then are in the dialog data before printing.
    prepareDialogData(m_dialogData);
    return run();
}

void NWPrinting::attachPicture(const wxImage& picture)
{
    // The image is moved out of the temporary handle into m_attached. The layout gets a bare
    // pointer, so the job must keep this object for as long as the layout may draw it.
    const std::unique_ptr<ImageSpec> handle = makeImageTypeHandle(picture);
    m_attached = std::make_unique<PrintPictureWX>(std::move(*handle->image->image));
    m_layout.attachPicture(m_attached.get());
}

int NWPrinting::paperBin() { return int(m_dialogData.GetPrintData().GetBin()); }
int NWPrinting::mediaType() { return m_media; }

int NWPrinting::printPages(int page, wxWindow* parent)
{
    wxPrinter printer(&m_dialogData);
    NWPrintingPrintout printout(*this, page);
    logWindowEvent(10, "About to start printing timer value %f", currentTimeSeconds());
    // The framework's own print operation starts by making the device.
    logWindowEvent(10, "Initializing printer device context %f", currentTimeSeconds());
    const wxString device = m_dialogData.GetPrintData().GetPrinterName();
    if (device.empty())
        logWindowEvent(10, "unknown device");
    else
        logWindowEvent(10, "device name was %s", device.utf8_str().data());
    const bool ok = printer.Print(parent, &printout, false);
    logWindowEvent(10, "Printing %s, timer value %f", ok ? "succeeded" : "failed", currentTimeSeconds());
    // The framework's success is not the whole answer: an error that a page left in the printout
    // is still returned.
    if (ok)
        return printout.error();
    switch (wxPrinter::GetLastError()) {
    case wxPRINTER_CANCELLED:
        logWindowEvent(3, "Printing cancelled by user.");
        return ERR_PRINT_CANCELLED;
    case wxPRINTER_ERROR:
        logWindowEvent(10, "CreateDC failed with error code %i", printout.error());
        logWindowEvent(3, "printing error during framework print processing");
        return ERR_SPOOLING;
    default:
        logWindowEvent(3, "Printing framework finished in an unexpected manner.");
        return 0;
    }
}

int NWPrinting::run()
{
    // Without a page the framework is not started at all, so no empty document reaches the
    // printer.
    if (m_layout.pageCount() == 0)
        return 0;
    return printPages(0, mainTerminalFrame());
}

PageSetup NWPrinting::pageSetup()
{
    PageSetup setup;
    const wxPrintData& print = m_dialogData.GetPrintData();
    wxPaperSize id = print.GetPaperId();
    if (id == wxPAPER_NONE)
        id = wxPAPER_LETTER;
    // When the database is missing or does not know the paper, the setup keeps the size it was
    // created with.
    if (wxThePrintPaperDatabase) {
        if (const wxPrintPaperType* type = wxThePrintPaperDatabase->FindPaperType(id)) {
            const wxSize tenths = type->GetSize(); // tenths of a millimetre
            // A tenth of a millimetre is 1/254 inch: Letter is 2159 by 2794 tenths, which gives
            // 8.5 by 11 inches.
            setup.width = float(tenths.x) / 254.0f;
            setup.height = float(tenths.y) / 254.0f;
        }
    }
    // Width and height stay as the paper database gives them; turning the page is left to whoever
    // reads this flag.
    setup.landscape = print.GetOrientation() == wxLANDSCAPE;
    return setup;
}

// The argument is not needed, as prepareDialogData reads the settings from the layout itself.
void NWPrinting::applyJobSettings(const JobSettings&) { prepareDialogData(m_dialogData); }

int NWPrinting::loadPicture(const std::string& spec, const PrintPicture*& picture, term::ImageOptions& options)
{
    picture = nullptr;
    // The key is the whole specification, so the same text met again costs no second request and
    // gets the same options.
    if (auto it = m_loaded.find(spec); it != m_loaded.end()) {
        picture = it->second.picture;
        options = it->second.options;
        return 0;
    }
    // The interpreter sends the picture's bytes (the job's map first, then
    // the terminal's cache as CACHE and NOCACHE say).
    std::unique_ptr<ImageSpec> loaded;
    // A picture that could not be loaded is reported with the printing error number; other errors
    // pass through unchanged.
    if (const int r = parseImageSpec(spec, false, &m_pictureMap, loaded))
        return r == ERR_IMAGE_NOT_LOADED ? ERR_PRINT_PICTURE : r;
    ImageSpecText parsed;
    parseImageSpecText(spec, true, parsed);
    // Pictures are shared by name while options belong to the specification: two texts that name
    // one picture with different options get two entries in m_loaded but a single PrintPicture. If
    // the name is already there, the image just loaded is dropped and only its options are used.
    std::unique_ptr<PrintPicture>& printed = m_pictures[parsed.name];
    if (!printed)
        printed = std::make_unique<PrintPictureWX>(std::move(*loaded->image->image));
    // The entry holds a bare pointer into m_pictures, so a picture must not be removed from there
    // while m_loaded still refers to it.
    m_loaded[spec] = {printed.get(), loaded->options};
    picture = printed.get();
    options = loaded->options;
    return 0;
}

int NWPrinting::fetchPdf(const std::string& name, PrintPdf*& pdf) { return fetchPdfData(name, m_pdfs, pdf); }

void NWPrinting::log(int level, const std::string& text) { logWindowEvent(level, "%s", text.c_str()); }

// ---- the printout ----

NWPrintingPrintout::NWPrintingPrintout(NWPrinting& job, int page)
    : wxPrintout(wxString::FromUTF8(job.printoutTitle())), m_job(job), m_page(page)
{
}

// Page 0 stands for the whole job. Printing page 3 of 7 gives a range of 1 to 7 with 3 as both
// first and last page to print.
void NWPrintingPrintout::GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo)
{
    const int count = m_job.layout().pageCount();
    *minPage = 1;
    *maxPage = count;
    *pageFrom = m_page ? m_page : 1;
    *pageTo = m_page ? m_page : count;
}

bool NWPrintingPrintout::HasPage(int page) { return page >= 1 && page <= m_job.layout().pageCount(); }

void NWPrintingPrintout::OnPreparePrinting()
{
    if (!IsPreview())
        logWindowEvent(10, "Printer device context initialized, examining printer settings %f",
                       currentTimeSeconds());
}

void NWPrintingPrintout::OnBeginPrinting()
{
    if (!IsPreview())
        logWindowEvent(10, "Printer settings examined, about to begin printing %f", currentTimeSeconds());
}

bool NWPrintingPrintout::OnBeginDocument(int startPage, int endPage)
{
    // The base class starts the document on the device context, so it goes first and its failure
    // ends the job. OnEndDocument calls its counterpart to finish the document.
    if (!wxPrintout::OnBeginDocument(startPage, endPage))
        return false;
    if (!IsPreview())
        logWindowEvent(10, "Printing page by page %f", currentTimeSeconds());
    return true;
}

void NWPrintingPrintout::OnEndDocument()
{
    if (!IsPreview())
        logWindowEvent(10, "finished printing page by page %f", currentTimeSeconds());
    wxPrintout::OnEndDocument();
}

void NWPrintingPrintout::OnEndPrinting()
{
    if (!IsPreview())
        logWindowEvent(10, "finished printing %f", currentTimeSeconds());
}

bool NWPrintingPrintout::OnPrintPage(int page)
{
    wxDC* dc = GetDC();
    if (!dc || !dc->IsOk())
        return false;
    if (!IsPreview())
        logWindowEvent(10, "Printing page %i %f", page, currentTimeSeconds());
    int ppiX = 0, ppiY = 0;
    GetPPIPrinter(&ppiX, &ppiY);
    // If either resolution is missing both become 72, which keeps the scales and the divisions
    // that depend on them usable.
    if (ppiX <= 0 || ppiY <= 0)
        ppiX = ppiY = 72;
    float scaleX = float(ppiX), scaleY = float(ppiY), offsetX = 0, offsetY = 0;
    if (IsPreview()) {
        // The preview's device is the whole sheet at the zoom.
        int width = 0, height = 0, pageWidth = 0, pageHeight = 0;
        dc->GetSize(&width, &height);
        GetPageSizePixels(&pageWidth, &pageHeight);
        if (width <= 0 || height <= 0 || pageWidth <= 0 || pageHeight <= 0)
            return false;
        // The printer's resolution is shrunk by the ratio of the preview to the page: 850 pixels
        // for a page of 5100 at 600 per inch give 100 pixels per inch.
        scaleX = float(width) * float(ppiX) / float(pageWidth);
        scaleY = float(height) * float(ppiY) / float(pageHeight);
    } else {
        // Printer pixels; positions are from the paper's corner, the
        // device's from the printable area.
        const wxRect paper = GetPaperRectPixels();
        // The paper's corner lies at or before the printable area's origin, so its coordinates are
        // negated. With the paper at -75 the offset is 75, and a point one inch in at 600 pixels
        // per inch lands on device pixel 525.
        offsetX = float(-paper.x);
        offsetY = float(-paper.y);
    }
    // The printer's own resolution is passed beside the scales, so pictures are measured against
    // the printer even when the page is drawn for the preview.
    const int error = printSpoolPage(m_job.layout(), *dc, scaleX, scaleY, float(ppiX), float(ppiY), offsetX, offsetY,
                                     page);
    // Only the first error is kept for printPages to return. The false below tells the framework
    // to stop the job.
    if (error && !m_error)
        m_error = error;
    return error == 0;
}

// ---- PDF output ----

NWPrintingPDF::NWPrintingPDF(const char* title) : NWPrinting(1, title) {}

int NWPrintingPDF::open(const std::string& spec)
{
    // No printer is looked up and nothing here fails. What follows the first slash is the viewer's
    // text, commas included, and is stored as the description: "PDF:/READER" gives "READER".
    const std::size_t slash = spec.find('/');
    m_description = slash == std::string::npos ? std::string() : spec.substr(slash + 1);
    m_dialogData.GetPrintData().SetPaperId(wxPAPER_LETTER);
    return 0;
}

int NWPrintingPDF::printSpoolFile(const std::string& spoolFile, const std::string* outputName, bool skip)
{
    if (outputName) {
        m_output = *outputName;
    } else {
        if (g_remoteSpoolFolder.empty()) {
            logWindowEvent(2, "Failed processing remote print spool directory %s", "");
            return ERR_FILE_NOT_FOUND;
        }
        std::string base = g_remoteSpoolFolder;
        if (base.back() != '/')
            base += '/';
        base += "zqpdf" + g_remoteSessionTag;
        m_output.clear();
        // Takes the first name of the hundred that stat does not find: with the tag "T1" it tries
        // zqpdfT1.00.pdf, then zqpdfT1.01.pdf and so on up to .99. If all exist the job fails.
        for (int n = 0; n < 100 && m_output.empty(); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, ".%02d.pdf", n);
            struct stat st {};
            if (::stat((base + suffix).c_str(), &st) != 0)
                m_output = base + suffix;
        }
        if (m_output.empty()) {
            logWindowEvent(2, "Failed making unique pdf file %s", base.c_str());
            return ERR_PRINTER_QUEUE_FULL;
        }
    }
    logWindowEvent(8, "PDF printing to output file %s", m_output.c_str());
    // The base method gets no output name, because it would switch the dialog data to printing
    // into a file. The name travels in m_output instead, which run() reads during this call and
    // which is cleared afterwards.
    const int r = NWPrinting::printSpoolFile(spoolFile, nullptr, skip);
    m_output.clear();
    return r;
}

int NWPrintingPDF::run()
{
    PdfLibraryBinding& pdf = pdfBinding();
    // A failed binding leaves the flag unset, so the next PDF job tries again.
    if (!g_pdfInitialised) {
        auto message = [](const char* text) { logWindowEvent(2, "PDF library message %s", text ? text : ""); };
        if (pdf.bind(message, terminalLibraryDirectory()) != 0)
            return ERR_PDF_LIBRARY;
        g_pdfInitialised = true;
    }
    bool written = false;
    if (int e = writeSpoolPdf(m_layout, pdf, m_output, pageSetup(), m_pictures, &written))
        return e;
    const std::string& viewer = m_description;
    // "10" is the interpreter's mark for a name without an option. A job
    // without a page, like an empty spool file, ends silently: no file,
    // nothing to view.
    if (!written || viewer.empty() || viewer == "10")
        return 0;
    startPdfViewer(viewer, m_output);
    return 0;
}

int startPdfViewer(const std::string& viewerText, const std::string& file)
{
    // Started directly and not waited for; the desktop's program for PDF
    // files (when no default viewer was named) with no window of its own.
    constexpr int VIEWER_FLAGS = SHELL_NO_WAIT | SHELL_DIRECT;
    constexpr int DESKTOP_OPENER_FLAGS = VIEWER_FLAGS | SHELL_HIDDEN;
    std::string program = viewerText;
    int flags = VIEWER_FLAGS;
    if (strcasecmp(viewerText.c_str(), "READER") == 0) {
        // A named default viewer replaces READER. Without one the desktop's opener is used, and
        // only then is the hidden flag added.
        program = g_hasDefaultViewer ? g_defaultViewer : std::string("xdg-open");
        flags = g_hasDefaultViewer ? VIEWER_FLAGS : DESKTOP_OPENER_FLAGS;
    }
    // A blank program, such as an empty default viewer, means that no viewer is wanted.
    if (program.find_first_not_of(" \t") == std::string::npos)
        return 0;
    // The file is one word whatever it holds: quoted with the quote it
    // does not contain.
    const char quote = file.find('"') == std::string::npos ? '"' : '\'';
    if (file.find(quote) != std::string::npos) {
        logWindowEvent(2, "The PDF file %s cannot be named to its viewer", file.c_str());
        return 0;
    }
    const std::string command = program + " " + quote + file + quote;
    const PrintHooks& hooks = printHooks();
    const int e = hooks.runProcess ? hooks.runProcess(command.c_str(), flags)
                                   : launchCommand(nullptr, command.c_str(), flags, NO_TIME_LIMIT, {}).error;
    // A viewer that does not start is only logged: the PDF is already written, so the job still
    // counts as done.
    if (e)
        logWindowEvent(2, "Starting the PDF viewer %s failed (error %d)", program.c_str(), e);
    return 0;
}

// ---- requests ----

OpenedPrinter openPrinter(const std::string& spec, int kind, int copies, const char* title)
{
    OpenedPrinter out;
    std::unique_ptr<PrintJob> job = createPrintJob(kind, copies, title);
    if (!job) {
        out.result = ERR_SPOOLING;
        return out;
    }
    // On an error the job is destroyed on return and no handle is given out, so the caller has
    // nothing to close.
    out.result = job->open(spec);
    if (out.result)
        return out;
    out.description = job->description();
    out.paperBin = job->paperBin();
    out.mediaType = job->mediaType();
    // Comes last because the move empties job: description, bin and media type have to be read
    // before it.
    out.handle = registerJob(std::move(job));
    return out;
}

int closePrinter(int handle, const std::string* spoolFile, const std::string* outputName, bool abort,
                 bool deleteSpool)
{
    // The handle is given up here whatever happens next, so a job whose printing fails cannot be
    // closed a second time.
    std::unique_ptr<PrintJob> job = takeJob(handle);
    if (!job)
        return ERR_INVALID_FILE_NUMBER;
    // An aborted job is destroyed unprinted; its spool file goes only if the caller asked for
    // that.
    if (abort) {
        if (deleteSpool && spoolFile)
            ::unlink(spoolFile->c_str());
        return 0;
    }
    int r = 0;
    if (spoolFile) {
        r = job->printSpoolFile(*spoolFile, outputName, false);
        if (r)
            logWindowEvent(2, "Error %i occurred while printing", r);
        // The spool file is deleted on request even when printing failed, so the same data cannot
        // be printed again from it.
        if (deleteSpool)
            ::unlink(spoolFile->c_str());
    }
    // A job that failed is destroyed here even if it could outlive the call.
    if (job->outlivesClose() && r == 0)
        static_cast<void>(job.release()); // its window owns it now
    return r;
}

// Destroys the open jobs without printing them; their spool files are left on disk.
void abandonPrintJobs() { jobTable().clear(); }
int openPrintJobCount() { return int(jobTable().size()); }

void setDefaultPdfViewer(const char* program)
{
    g_hasDefaultViewer = program != nullptr;
    g_defaultViewer = program ? program : "";
}

void clearDefaultPdfViewer()
{
    g_hasDefaultViewer = false;
    g_defaultViewer.clear();
}

// Clears the library only if it was bound. Resetting the flag makes the next PDF job bind it
// again.
void unloadPdfLibrary()
{
    if (g_pdfInitialised)
        pdfBinding().pdfClearLib();
    g_pdfInitialised = false;
}

void setPrintProgramTitle(const std::string& title) { g_programTitle = title; }

void setRemotePrintSpoolDirectory(const std::string& localFolder, const std::string& sessionTag)
{
    g_remoteSpoolFolder = localFolder;
    g_remoteSessionTag = sessionTag;
}

int printScreenPicture(const std::string& spec, const wxImage& picture)
{
    // Only a text starting with WIN, in any case, goes to the printer; other texts give a preview,
    // which createPrintJob refuses in unattended mode.
    const int kind = strncasecmp(spec.c_str(), "WIN", 3) == 0 ? 3 : 4;
    std::unique_ptr<PrintJob> job = createPrintJob(kind, 1, nullptr);
    if (!job)
        return ERR_SPOOLING;
    if (int e = job->open(spec))
        return e;
    // The picture has to be attached before writeData, which lays out and prints at once. The data
    // is empty because the picture is all there is to print.
    job->attachPicture(picture);
    const int r = job->writeData({});
    if (job->outlivesClose() && r == 0)
        static_cast<void>(job.release());
    return r;
}

} // namespace zq::client
