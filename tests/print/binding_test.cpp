// Loading and binding the PDF library by name: the current library, the
// fallbacks to older ones, and refusals.
#include "zqs/client/printsetup.h"
#include "zqs/print/pdfbinding.h"
#include "zqs/print/printhooks.h"
#include "zqs/print/printpdf.h"

#include "zqs/shared/errnums.h"
#include "zqs/windows/windowhooks.h"

#include <gtest/gtest.h>

#include <string>

using namespace zq;
using namespace zq::client;

namespace {

std::string fakes(const char* variant) { return std::string(ZQ_FAKE_PDFLIBS) + "/" + variant; }

struct PdfBinding : ::testing::Test {
    void SetUp() override { installPrintHooks(); }
    void TearDown() override { pdfBinding().reset(); }
};

} // namespace

TEST_F(PdfBinding, NamesTheLibrariesForThisPlatform)
{
    EXPECT_EQ(pdfLibraryName(4), "pdflib4-Linux.so");
    EXPECT_EQ(pdfLibraryName(3), "pdflib3-Linux.so");
    EXPECT_EQ(pdfLibraryName(2), "pdflib2.so");
}

TEST_F(PdfBinding, BindsOurLibrary)
{
    PdfLibraryBinding& b = pdfBinding();
    ASSERT_EQ(b.bind(nullptr, ZQ_BIN_DIR), 0);
    EXPECT_EQ(b.version(), 4);
    EXPECT_EQ(b.pdfGetInternalFont(12), 0);
    EXPECT_GT(b.pdfGetInternalFont(0), 0);
    EXPECT_EQ(b.pdfSetWidthScale(1), 0);
    EXPECT_EQ(b.pdfSetTransparencyMode(0), 0);
    b.pdfClearLib();
}

TEST_F(PdfBinding, FallsBackToOlderLibraries)
{
    struct Case {
        const char* variant;
        int version;
        int transparency;  // what pdfSetTransparencyMode answers
        int widthScale;
    } const cases[] = {
        {"only3", 3, 0, -1},
        {"only2", 2, -1, -1},
    };
    for (const auto& c : cases) {
        PdfLibraryBinding& b = pdfBinding();
        // Without a GUI the error boxes go to stderr.
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(b.bind(nullptr, fakes(c.variant)), 0) << c.variant;
        const std::string boxes = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(boxes, "Veltrane!: LoadLibrary " + fakes(c.variant) +
                             "/pdflib4-Linux.so failed with syserr code 2\n")
            << c.variant;  // the current name once, no symbol box for the version
        EXPECT_EQ(b.version(), c.version) << c.variant;
        EXPECT_EQ(b.pdfCreateDocument("unused.pdf", 8.5, 11), 0);
        EXPECT_EQ(b.pdfSetTransparencyMode(1), c.transparency) << c.variant;
        EXPECT_EQ(b.pdfSetWidthScale(0.5f), c.widthScale) << c.variant;
        EXPECT_EQ(b.pdfSetWidthScale(0.5f), c.widthScale) << c.variant;  // warned once, still refused
        EXPECT_EQ(b.pdfMakeImportPage(nullptr, 0), 4);                   // the rest passes through
        b.reset();
    }
}

// A library that is missing or incomplete is refused with 4616 and no box
// (the job's error is what the program gets): the reason goes to the log.
TEST_F(PdfBinding, RefusesIncompleteLibraries)
{
    static std::string logged;
    const WindowHooks saved = windowHooks();
    WindowHooks hooks = saved;
    hooks.logEvent = [](int, const char* text) { logged += std::string(text) + "\n"; };
    setWindowHooks(hooks);
    struct Case {
        const char* variant;
        const char* log;  // a line the log holds, or empty
    } const cases[] = {
        {"missing_box", "Dll symbol error pdfDrawBox"},
        {"missing_scale", "Dll symbol error pdfSetWidthScale"},
        {"init_fails", ""},
        {"nothing_here", "Failed to find pdf library "},
    };
    for (const auto& [variant, log] : cases) {
        logged.clear();
        PdfLibraryBinding& b = pdfBinding();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(b.bind(nullptr, fakes(variant)), ERR_PDF_LIBRARY) << variant;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << variant << ": no box";
        if (*log)
            EXPECT_NE(logged.find(log), std::string::npos) << variant << ": " << logged;
        EXPECT_FALSE(b.loaded()) << variant;
        // An unbound library answers every call harmlessly.
        EXPECT_NE(b.pdfCreateDocument("unused.pdf", 8.5, 11), 0);
        EXPECT_EQ(b.pdfGetInternalFont(0), 0);
        b.pdfDrawBox(0, 0, 1, 1);
    }
    // The missing library's line names it and why it did not load.
    EXPECT_NE(logged.find(fakes("nothing_here") + "/pdflib4-Linux.so: "), std::string::npos) << logged;
    setWindowHooks(saved);
}

// PDF files named by escapes are fetched once per job and imported once.
TEST_F(PdfBinding, FetchesPdfFilesOnceAndImportsOnce)
{
    static int requests = 0;
    requests = 0;
    PrintHooks hooks = printHooks();
    hooks.requestPdfData = [](const std::string& name, std::unique_ptr<PrintPdf>& pdf) {
        ++requests;
        if (name == "missing.pdf")
            return ERR_FILE_NOT_FOUND;
        const std::uint8_t bytes[] = {'%', 'P', 'D', 'F'};
        pdf = std::make_unique<PrintPdf>(bytes, sizeof bytes);
        return 0;
    };
    setPrintHooks(hooks);
    PdfCache cache;
    PrintPdf* first = nullptr;
    PrintPdf* second = nullptr;
    ASSERT_EQ(fetchPdfData("form.pdf", cache, first), 0);
    ASSERT_EQ(fetchPdfData("form.pdf", cache, second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(fetchPdfData("missing.pdf", cache, second), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(cache.count("missing.pdf"), 0u);
    EXPECT_EQ(fetchPdfData("missing.pdf", cache, second), ERR_FILE_NOT_FOUND);  // not remembered
    EXPECT_EQ(requests, 3);
    installPrintHooks();

    ASSERT_EQ(pdfBinding().bind(nullptr, fakes("only3")), 0);
    EXPECT_EQ(first->importHandle(), 4);
    EXPECT_TRUE(first->bytes().empty());  // released once imported
    EXPECT_EQ(first->importHandle(), 4);
}
