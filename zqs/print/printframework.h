// Jobs printed through the toolkit's print framework: on a printer, in the
// preview window and into PDF files. Each holds the spool data laid out by
// the escape language, the job's pictures and imported PDF files (freed
// with the job), and the print dialog data that carries printer, copies,
// paper and orientation.
#pragma once

#include "zqs/controls/imagebase.h"
#include "zqs/print/printjob.h"

#include <wx/print.h>

#include <map>

namespace zq::client {

class NWPrinting : public PrintJob, public SpoolLayoutHost {
public:
    NWPrinting(int copies, const char* title);
    ~NWPrinting() override;

    int applySettings() override;
    int selectPrinter() override;
    int printSpoolFile(const std::string& spoolFile, const std::string* outputName, bool skip) override;
    int writeData(std::vector<std::uint8_t> data) override;
    void attachPicture(const wxImage& picture) override;
    int paperBin() override;
    int mediaType() override;

    // Lays the data out and shows or prints it.
    virtual int run();

    // SpoolLayoutHost.
    PageSetup pageSetup() override;
    void applyJobSettings(const JobSettings& settings) override;
    int loadPicture(const std::string& spec, const PrintPicture*& picture, term::ImageOptions& options) override;
    int fetchPdf(const std::string& name, PrintPdf*& pdf) override;
    void log(int level, const std::string& text) override;

    SpoolLayout& layout() { return m_layout; }
    wxPrintDialogData& dialogData() { return m_dialogData; }
    PictureCache& pictures() { return m_pictures; }
    // The dialog data as for printing: printer, pages 1 to 9999, all pages,
    // copies, Letter, and the settings taken from escapes.
    void prepareDialogData(wxPrintDialogData& data);
    // Prints one page (0: all) through the framework without a prompt:
    // 0, 6274 cancelled or 6270.
    int printPages(int page, wxWindow* parent);

protected:
    wxPrintDialogData m_dialogData;
    SpoolLayout m_layout;
    // The job's own picture map: each picture is asked of the interpreter
    // once a job, whatever the caching options say.
    PictureMap m_pictureMap;
    // The same pictures as the drawing contexts take them, by name.
    PictureCache m_pictures;
    // Each picture specification met, with its options.
    struct LoadedPicture {
        const PrintPicture* picture;
        term::ImageOptions options;
    };
    std::map<std::string, LoadedPicture> m_loaded;
    PdfCache m_pdfs;
    std::unique_ptr<PrintPicture> m_attached;
    std::int32_t m_media = 0;
};

// The framework's printout of a job: every page, or one.
class NWPrintingPrintout : public wxPrintout {
public:
    NWPrintingPrintout(NWPrinting& job, int page = 0);
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override;
    bool HasPage(int page) override;
    bool OnPrintPage(int page) override;
    void OnPreparePrinting() override;
    void OnBeginPrinting() override;
    bool OnBeginDocument(int startPage, int endPage) override;
    void OnEndDocument() override;
    void OnEndPrinting() override;
    int error() const { return m_error; }

private:
    NWPrinting& m_job;
    int m_page;
    int m_error = 0;
};

class NWPrintingPDF : public NWPrinting {
public:
    explicit NWPrintingPDF(const char* title);
    int open(const std::string& spec) override;
    int printSpoolFile(const std::string& spoolFile, const std::string* outputName, bool skip) override;
    int run() override;
    const std::string& viewer() const { return m_description; }

private:
    std::string m_output;
};

// Starts the PDF viewer named by a PDF job's viewer text on a file.
int startPdfViewer(const std::string& viewerText, const std::string& file);

} // namespace zq::client
