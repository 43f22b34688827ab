// The drawing contexts for real: the GUI one on a memory device (pixels
// read back), and spool data laid out into a PDF document through the
// binding and our PDF library (read back with poppler's tools).
#include "tests/pdflib/pdftools.h"
#include "tests/print/recordingcontext.h"

#include "zqs/client/printsetup.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/client/fontregistry.h"
#include "zqs/print/pdfbinding.h"
#include "zqs/print/pdfwriter.h"
#include "zqs/print/printcontext_pdf.h"
#include "zqs/print/printcontext_wx.h"
#include "zqs/controls/controlhooks.h"
#include "zqs/controls/imagebase.h"
#include "zqs/print/printframework.h"
#include "zqs/print/printpage.h"
#include "zqs/print/printpdf.h"
#include "zqs/print/printpicture.h"
#include "zqs/shared/imagespectext.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/initwx.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <map>
#include <string>

using namespace zq;
using namespace zq::client;
using namespace zq::testing;

namespace {

constexpr int DPI = 100;

std::string spool(std::string text)
{
    for (char& c : text)
        if (c == '~')
            c = 27;
    return text;
}

// A job whose pictures are decoded by the toolkit.
class GuiHost : public FakeLayoutHost {
public:
    int loadPicture(const std::string& spec, const PrintPicture*& picture, term::ImageOptions& options) override
    {
        ImageSpecText parsed;
        parseImageSpecText(spec, true, parsed);
        options = {parsed.noResize, parsed.tile, parsed.isotropic};
        auto it = cache.find(parsed.name);
        picture = it == cache.end() ? nullptr : it->second.get();
        return 0;
    }
    PictureCache cache;
};

// A page of Letter paper at 100 pixels per inch, white.
struct Page {
    wxBitmap bitmap{850, 1100, 24};
    wxMemoryDC dc{bitmap};
    Page()
    {
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    // The pixel at (x, y) inches as 0xRRGGBB.
    long pixel(double x, double y)
    {
        dc.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        dc.SelectObject(bitmap);
        const int px = int(x * DPI), py = int(y * DPI);
        return (long(image.GetRed(px, py)) << 16) | (image.GetGreen(px, py) << 8) | image.GetBlue(px, py);
    }
    // Dark pixels in the rectangle (inches).
    int darkPixels(double x, double y, double w, double h)
    {
        dc.SelectObject(wxNullBitmap);
        const wxImage image = bitmap.ConvertToImage();
        dc.SelectObject(bitmap);
        int n = 0;
        for (int py = int(y * DPI); py < int((y + h) * DPI); ++py)
            for (int px = int(x * DPI); px < int((x + w) * DPI); ++px)
                n += image.GetRed(px, py) < 128 && image.GetGreen(px, py) < 128 && image.GetBlue(px, py) < 128;
        return n;
    }
};

class PrintGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool started = initGuiLibrary();
        ASSERT_TRUE(started);
        // Error boxes of library loading go to stderr, not to a modal box.
        client::host().unattended = true;
        installPrintHooks();
    }
    void TearDown() override
    {
        pdfBinding().pdfClearLib();
        pdfBinding().reset();
    }
    std::string tempFile(const char* name)
    {
        if (m_dir.empty()) {
            char pattern[] = "/tmp/zq-print-gui-XXXXXX";
            m_dir = mkdtemp(pattern);
        }
        return m_dir + "/" + name;
    }
    ~PrintGui() override
    {
        if (!m_dir.empty())
            runCommand("rm -rf '" + m_dir + "'");
    }
    std::string m_dir;
};

} // namespace

TEST(PrintContextWX, RoundsInchesToPixels)
{
    struct Case {
        double value;
        int pixels;
    } const cases[] = {{10.4, 10}, {10.5, 10}, {10.6, 11}, {-10.4, -10}, {-10.5, -10}, {-10.6, -11},
                       {1e30, 100000000}, {0.0 / 0.0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(nearestPixel(c.value), c.pixels) << c.value;
}

TEST_F(PrintGui, DrawsLaidOutTextAndBoxesOnADevice)
{
    Page page;
    FakeLayoutHost host;
    SpoolLayout layout(host);
    // Text at the top, a black box, a grey transparent box over half of it,
    // an opaque grey box over half of another, a hatched box of an unknown
    // style (solid) and one of style 1.
    const std::string data = spool("MMMMMMMM\r\n"
                                   "~*c720h720v0P~&a1440H~*c720h720v0P"
                                   "~&a360H~*c50G~*c720h720v2P"
                                   "~*v1O~&a1800H~*c720h720v2P~*v0O"
                                   "~*p0X~*p900Y~*c7G~*c720h360v3P"
                                   "~*p600X~*c1G~*c720h360v3P");
    ASSERT_EQ(layout.setData({data.begin(), data.end()}), 0);
    ASSERT_EQ(layout.paginate(), 0);
    ASSERT_EQ(layout.pageCount(), 1);
    ASSERT_EQ(printSpoolPage(layout, page.dc, DPI, DPI, DPI, DPI, 0, 0, 1), 0);

    // The text: 8 characters of 0.1 inch from 0.25 inch, above the baseline.
    EXPECT_GT(page.darkPixels(0.25, 0.45, 0.8, 0.2), 100);
    EXPECT_EQ(page.darkPixels(1.1, 0.45, 0.5, 0.2), 0);
    // Boxes from the second baseline (0.792): black at 0.25 and 2.25 inch.
    EXPECT_EQ(page.pixel(0.5, 1.2), 0x000000);
    EXPECT_EQ(page.pixel(0.9, 1.2), 0x000000);                 // the transparent grey keeps it black
    EXPECT_NEAR(page.pixel(1.5, 1.2) & 0xFF, 0x7F, 2);        // the grey itself
    EXPECT_EQ(page.pixel(2.4, 1.2), 0x000000);
    EXPECT_NEAR(page.pixel(2.9, 1.2) & 0xFF, 0x7F, 2);        // the opaque grey covers the black
    // From 3.5 inch down: hatch style 7 is solid; style 1 leaves white lines.
    EXPECT_EQ(page.pixel(0.6, 3.7), 0x000000);
    EXPECT_GT(page.darkPixels(2.3, 3.55, 0.9, 0.4), 0);
    EXPECT_LT(page.darkPixels(2.3, 3.55, 0.9, 0.4), 0.9 * 0.4 * DPI * DPI * 0.5);
}

TEST_F(PrintGui, MakesFontContextsWithMetrics)
{
    Page page;
    PrinterContextWX ctx(page.dc, DPI, DPI, DPI, DPI, 0, 0);
    auto mono = ctx.createFontContext(0.1f, 1.0f / 6, PRINT_FAMILY_MODERN, "Courier New", false, false);
    auto again = ctx.createFontContext(0.1f, 1.0f / 6, PRINT_FAMILY_MODERN, "Courier New", false, false);
    auto serif = ctx.createFontContext(0.1f, 0.25f, PRINT_FAMILY_ROMAN, "Times New Roman", true, true);
    EXPECT_NE(mono->id, again->id);
    EXPECT_TRUE(mono->fixedPitch);
    EXPECT_FALSE(serif->fixedPitch);
    EXPECT_NEAR(mono->charWidth, 0.1, 0.02);
    EXPECT_GT(mono->ascent, 0.08);
    EXPECT_GT(mono->descent, 0.01);
    EXPECT_LT(mono->ascent + mono->descent, 0.25);
    EXPECT_FLOAT_EQ(serif->height, 0.25f);
    EXPECT_GT(ctx.textWidth("WWW", 3, *serif), ctx.textWidth("iii", 3, *serif));
    // Only a PDF back end places PDF pages.
    const std::uint8_t bytes[] = {'%'};
    PrintPdf pdf(bytes, 1);
    EXPECT_EQ(ctx.placePdfPage(pdf, 1), ERR_PDF_IMPORT_SPEC);
}

TEST_F(PrintGui, DrawsPicturesStretched)
{
    Page page;
    PrinterContextWX ctx(page.dc, DPI, DPI, 300, 300, 0, 0);
    wxImage image(4, 2);
    image.SetRGB(wxRect(0, 0, 4, 2), 0, 0, 255);
    PrintPictureWX picture(image);
    ctx.drawImage(1, 1, 2, 1, picture);
    EXPECT_EQ(page.pixel(1.05, 1.05), 0x0000FF);
    EXPECT_EQ(page.pixel(2.95, 1.95), 0x0000FF);
    EXPECT_EQ(page.pixel(3.05, 1.5), 0xFFFFFF);
}

// TILE: copies of the picture at its own size (one pixel per printer dot
// on a device, per point in a PDF document) from the rectangle's top left,
// the last column and row cut at the rectangle's edge.
TEST_F(PrintGui, TilesPicturesAtTheirOwnSize)
{
    // Red on the left half, blue on the right.
    auto halves = [](int width, int height) {
        wxImage image(width, height);
        image.SetRGB(wxRect(0, 0, width / 2, height), 255, 0, 0);
        image.SetRGB(wxRect(width / 2, 0, width - width / 2, height), 0, 0, 255);
        return image;
    };
    struct Probe {
        double x, y;  // inches
        long colour;
    };
    {
        // A device of 100 dots per inch: the 20 x 10 picture is 0.2 x 0.1 inch.
        Page page;
        PrinterContextWX ctx(page.dc, DPI, DPI, DPI, DPI, 0, 0);
        const PrintPictureWX picture(halves(20, 10));
        ctx.drawTiledImage(1, 1, 0.5, 0.25, picture);
        const Probe probes[] = {{1.05, 1.05, 0xFF0000}, {1.15, 1.05, 0x0000FF}, {1.25, 1.05, 0xFF0000},
                                {1.35, 1.22, 0x0000FF}, {1.45, 1.05, 0xFF0000}, {1.55, 1.05, 0xFFFFFF},
                                {1.05, 1.27, 0xFFFFFF}};
        for (const Probe& p : probes)
            EXPECT_EQ(page.pixel(p.x, p.y), p.colour) << p.x << ", " << p.y;
    }
    // In a PDF document through the layout: 36 x 24 points a tile, three
    // columns (the last one half a tile) over 1.25 x 0.5 inches.
    ASSERT_EQ(pdfBinding().bind(nullptr, ZQ_BIN_DIR), 0);
    GuiHost host;
    host.cache["tile.png"] = std::make_unique<PrintPictureWX>(halves(36, 24));
    SpoolLayout layout(host);
    const std::string data = spool("~position='1,1'~picture='1.25,0.5,tile.png:TILE'");
    ASSERT_EQ(layout.setData({data.begin(), data.end()}), 0);
    ASSERT_EQ(layout.paginate(), 0);
    const std::string file = tempFile("tiles.pdf");
    ASSERT_EQ(writeSpoolPdf(layout, pdfBinding(), file, host.pageSetup(), host.cache), 0);
    const Probe probes[] = {{1 + 9 / 72.0, 1 + 6 / 72.0, 0xFF0000},  {1 + 27 / 72.0, 1 + 6 / 72.0, 0x0000FF},
                            {1 + 45 / 72.0, 1 + 30 / 72.0, 0xFF0000}, {1 + 81 / 72.0, 1 + 6 / 72.0, 0xFF0000},
                            {1 + 95 / 72.0, 1 + 6 / 72.0, 0xFFFFFF},  {1 + 9 / 72.0, 1 + 40 / 72.0, 0xFFFFFF}};
    for (const Probe& p : probes) {
        const long pixel = pdfPixel(file, 1, 72, p.x, p.y);
        // A JPEG copy: each component near the colour's.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR((pixel >> shift) & 0xFF, (p.colour >> shift) & 0xFF, 40) << p.x << ", " << p.y;
    }
}

// A print job's pictures come from the interpreter (the picture hook), once
// a job whatever the options; CACHE and NOCACHE decide whether the
// terminal's picture cache keeps them for the next job.
namespace {
std::vector<std::string> g_asked;
std::unique_ptr<wxImage> answerPicture(const std::string& name)
{
    g_asked.push_back(name);
    if (name == "missing.png")
        return nullptr;
    return std::make_unique<wxImage>(30, 10);
}
} // namespace

TEST_F(PrintGui, JobsAskTheInterpreterForPictures)
{
    const ControlHooks saved = controlHooks();
    ControlHooks hooks = saved;
    hooks.picture = answerPicture;
    setControlHooks(hooks);
    clearPictureCache();
    g_asked.clear();
    struct Step {
        int job;
        const char* spec;
        int error;
        bool tile, isotropic;
        std::size_t asked;   // requests to the interpreter so far
        std::size_t cached;  // pictures in the terminal's cache
    } const steps[] = {
        {1, "a.png:NOCACHE:TILE", 0, true, false, 1, 0},
        {1, "a.png:ISOTROPIC", 0, false, true, 1, 0},  // the job's own copy
        {2, "a.png:CACHE", 0, false, false, 2, 1},
        {3, "a.png:TILE:CACHE", 0, true, false, 2, 1},  // from the terminal's cache
        {3, "missing.png", ERR_PRINT_PICTURE, false, false, 3, 1},
        {3, "a.png:b:c", ERR_IMAGE_SPEC_SYNTAX, false, false, 3, 1},
    };
    std::map<int, std::unique_ptr<NWPrinting>> jobs;
    for (const Step& step : steps) {
        auto& job = jobs[step.job];
        if (!job)
            job = std::make_unique<NWPrinting>(1, nullptr);
        const PrintPicture* picture = nullptr;
        term::ImageOptions options;
        EXPECT_EQ(job->loadPicture(step.spec, picture, options), step.error) << step.spec;
        EXPECT_EQ(picture != nullptr, step.error == 0) << step.spec;
        if (picture)
            EXPECT_EQ(picture->width(), 30) << step.spec;
        EXPECT_EQ(options.tile, step.tile) << step.spec;
        EXPECT_EQ(options.isotropic, step.isotropic) << step.spec;
        EXPECT_EQ(g_asked.size(), step.asked) << step.spec;
        EXPECT_EQ(pictureCacheSize(), step.cached) << step.spec;
    }
    EXPECT_EQ(g_asked.front(), "a.png");
    clearPictureCache();
    setControlHooks(saved);
}

TEST_F(PrintGui, WritesSpoolDataAsPdf)
{
    ASSERT_EQ(pdfBinding().bind(nullptr, ZQ_BIN_DIR), 0);
    GuiHost host;
    const std::vector<std::uint8_t> form = foreignPdf();
    host.pdfs["form.pdf"] = std::make_unique<PrintPdf>(form.data(), form.size());
    wxImage logo(40, 20);
    logo.SetRGB(wxRect(0, 0, 40, 20), 200, 30, 30);
    host.cache["logo.png"] = std::make_unique<PrintPictureWX>(logo);

    SpoolLayout layout(host);
    const std::string data = spool("~pdf='1,form.pdf'"
                                   "~(s16901T~(s3B~(s18VTitle\r\n"
                                   "~(s0B~(s3T~(s10VBody in Courier\r\n"
                                   "~position='1,3'At one inch\r\n"
                                   "~position='1,5'~picture='2,1,logo.png'"
                                   "\fPage two\r\n");
    ASSERT_EQ(layout.setData({data.begin(), data.end()}), 0);
    ASSERT_EQ(layout.paginate(), 0);
    ASSERT_EQ(layout.pageCount(), 2);
    const std::string file = tempFile("job.pdf");
    ASSERT_EQ(writeSpoolPdf(layout, pdfBinding(), file, host.pageSetup(), host.cache), 0);

    auto info = pdfInfo(file);
    EXPECT_EQ(info["Pages"], "2");
    EXPECT_NE(info["Page size"].find("612 x 792 pts"), std::string::npos) << info["Page size"];

    const auto words = pdfWords(file);
    struct Expect {
        const char* text;
        int page;
        double x, baseline;  // points from the paper's top-left corner
    } const expected[] = {
        {"Title", 1, 18, 45},      // 0.25 inch inset, first baseline 0.625 inch
        {"Body", 1, 18, 57},       // a sixth of an inch lower
        {"At", 1, 72, 216},        // one inch from the paper's edge, three down
        {"Imported", 1, 36, 72},   // page 1 of the imported document, at its own place
        {"Page", 2, 18, 45},
    };
    for (const Expect& e : expected) {
        const PdfWord* w = findWord(words, e.text);
        ASSERT_NE(w, nullptr) << e.text;
        EXPECT_EQ(w->page, e.page) << e.text;
        EXPECT_NEAR(w->xMin, e.x, 1.5) << e.text;
        EXPECT_LT(w->yMin, e.baseline) << e.text;
        EXPECT_GT(w->yMax, e.baseline) << e.text;
    }
    // "Courier" lies 9 pitches after "Body " starts: fixed pitch is kept.
    const PdfWord* courier = findWord(words, "Courier");
    ASSERT_NE(courier, nullptr);
    EXPECT_NEAR(courier->xMin, 18 + 8 * 7.2, 1.5);

    const std::string fonts = pdfFonts(file);
    EXPECT_NE(fonts.find("DejaVuSerif-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
    std::istringstream lines(fonts);
    for (std::string line; std::getline(lines, line);) {
        if (line.find('+') != std::string::npos) {
            EXPECT_NE(line.find(" yes "), std::string::npos) << line;  // embedded
        }
    }
    const std::string pictures = pdfImages(file);
    EXPECT_NE(pictures.find("jpeg"), std::string::npos) << pictures;
    EXPECT_NEAR(pdfPixel(file, 1, 50, 2.0, 5.5) >> 16, 200, 8);  // the picture, 2 x 1 inch at (1, 5)
}

// A job with nothing to print (blank lines, which a program's PRINT of ""
// spools as one blank each, form feeds) writes no document, and a file
// already there stays as it was; a page of one character is written.
TEST_F(PrintGui, AJobWithNothingToPrintWritesNoDocument)
{
    ASSERT_EQ(pdfBinding().bind(nullptr, ZQ_BIN_DIR), 0);
    GuiHost host;
    SpoolLayout layout(host);
    const std::string one = "  .\r\n";
    ASSERT_EQ(layout.setData({one.begin(), one.end()}), 0);
    ASSERT_EQ(layout.paginate(), 0);
    EXPECT_TRUE(hasPrintableContent(layout));
    for (const std::string& data : {std::string(" \r\n"), std::string("\r\n \r\n\f\t"), std::string()}) {
        ASSERT_EQ(layout.setData({data.begin(), data.end()}), 0);
        ASSERT_EQ(layout.paginate(), 0);
        EXPECT_FALSE(hasPrintableContent(layout));
        const std::string fresh = tempFile("none.pdf");
        bool written = true;
        EXPECT_EQ(writeSpoolPdf(layout, pdfBinding(), fresh, host.pageSetup(), host.cache, &written), 0);
        EXPECT_FALSE(written);
        EXPECT_FALSE(std::filesystem::exists(fresh));
        const std::string kept = tempFile("kept.pdf");
        std::ofstream(kept) << "earlier report";
        EXPECT_EQ(writeSpoolPdf(layout, pdfBinding(), kept, host.pageSetup(), host.cache), 0);
        std::ifstream in(kept);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier report");
    }
}

TEST_F(PrintGui, WritesLandscapeAndReportsDocumentErrors)
{
    ASSERT_EQ(pdfBinding().bind(nullptr, ZQ_BIN_DIR), 0);
    GuiHost host;
    SpoolLayout layout(host);
    const std::string data = spool("~&l1OWide");
    ASSERT_EQ(layout.setData({data.begin(), data.end()}), 0);
    ASSERT_EQ(layout.paginate(), 0);
    const std::string file = tempFile("wide.pdf");
    ASSERT_EQ(writeSpoolPdf(layout, pdfBinding(), file, host.pageSetup(), host.cache), 0);
    EXPECT_NE(pdfInfo(file)["Page size"].find("792 x 612 pts"), std::string::npos);
    const auto words = pdfWords(file);
    const PdfWord* wide = findWord(words, "Wide");
    ASSERT_NE(wide, nullptr);
    EXPECT_NEAR(wide->xMin, 0.2 * 72, 1.5);  // the landscape inset

    // Creating fails, and so ends the document: the end's error is told.
    EXPECT_EQ(writeSpoolPdf(layout, pdfBinding(), tempFile("no/such/folder.pdf"), host.pageSetup(), host.cache),
              ERR_PDF_END);
    // A PDF page on a PDF context that the interpreter sent no file for.
    const std::string missing = spool("A~pdf='1,missing.pdf'");
    ASSERT_EQ(layout.setData({missing.begin(), missing.end()}), 0);
    EXPECT_EQ(layout.paginate(), ERR_FILE_NOT_FOUND);
}

TEST_F(PrintGui, FixedPitchFontsOnPdfKeepTheirPitch)
{
    // With width scaling the height stays; without it (a version 3
    // library) the size follows the pitch.
    struct Case {
        std::string directory;
        int version;
    } const cases[] = {{ZQ_BIN_DIR, 4}, {std::string(ZQ_FAKE_PDFLIBS) + "/ours3", 3}};
    for (const auto& c : cases) {
        ASSERT_EQ(pdfBinding().bind(nullptr, c.directory), 0) << c.directory;
        ASSERT_EQ(pdfBinding().version(), c.version);
        PrinterContextPDF ctx(pdfBinding());
        auto font = ctx.createFontContext(0.1f, 0.25f, PRINT_FAMILY_MODERN, "Courier New", false, false);
        EXPECT_TRUE(font->fixedPitch);
        EXPECT_NEAR(font->charWidth, 0.1, 1e-4) << c.version;
        if (c.version == 4)
            EXPECT_FLOAT_EQ(font->height, 0.25f);
        else
            EXPECT_LT(font->height, 0.2f);
        pdfBinding().pdfClearLib();
        pdfBinding().reset();
    }
}

TEST_F(PrintGui, SharesPdfFontsAndUsesInternalOnes)
{
    ASSERT_EQ(pdfBinding().bind(nullptr, ZQ_BIN_DIR), 0);
    PrinterContextPDF ctx(pdfBinding());
    // Two requested faces that the system resolves to one face share it.
    ctx.createFontContext(0.1f, 0.2f, PRINT_FAMILY_ROMAN, "Times New Roman", false, false);
    ctx.createFontContext(0.1f, 0.2f, PRINT_FAMILY_ROMAN, "Garamond", false, false);
    ASSERT_EQ(ctx.fonts().size(), 2u);
    EXPECT_EQ(ctx.fonts()[0].actualFace, ctx.fonts()[1].actualFace);
    EXPECT_EQ(ctx.fonts()[0].handle, ctx.fonts()[1].handle);

    // A face installed as "Times New Roman": bold italic is internal font 11.
    const std::string serif = runCommand("fc-match -f '%{file}' 'DejaVu Serif:bold:italic'");
    const std::string rule = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                             "<match target=\"scan\"><test name=\"file\"><string>" + serif +
                             "</string></test><edit name=\"family\" mode=\"assign\" binding=\"strong\">"
                             "<string>Times New Roman</string></edit></match></fontconfig>";
    FcConfig* config = FcConfigGetCurrent();
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcFalse));
    ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(serif.c_str())));
    ASSERT_EQ(actualFontFace("Times New Roman"), "Times New Roman");
    ctx.createFontContext(0.1f, 0.2f, PRINT_FAMILY_ROMAN, "Times New Roman", true, true);
    EXPECT_EQ(ctx.fonts()[0].handle, pdfBinding().pdfGetInternalFont(11));
}
