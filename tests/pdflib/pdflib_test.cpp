// The PDF library on its own: documents, pages, text, fonts, boxes,
// pictures and imported pages, read back with poppler's tools.
#include "zqs/pdflib/pdflib.h"

#include "tests/pdflib/pdftools.h"

#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

using namespace zq::testing;

namespace {

// Messages the library has reported since the last clear. The callback is a plain function and
// cannot carry a test object, so the list is global. SetUp empties it, and tests that count
// messages clear it again just before the calls they count.
std::vector<std::string> g_messages;
void collect(const char* message) { g_messages.emplace_back(message); }

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Cairo may deliver the PNG in several pieces, so each call appends to the vector passed as the
// closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A 4 x 2 picture with transparent pixels.
std::vector<std::uint8_t> pngBytes()
{
    // Half-transparent red in every pixel gives the PNG an alpha channel, which the picture test
    // later looks for as a soft mask in the PDF.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 2);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, 1, 0, 0, 0.5);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(s, appendBytes, &out);
    cairo_surface_destroy(s);
    return out;
}

std::vector<std::uint8_t> jpegBytes()
{
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 8);
    // The fill value is RGBA, so 0x3366CCFF is the colour 33 66 CC. The pixbuf has no alpha
    // channel, so the last byte has no effect.
    gdk_pixbuf_fill(p, 0x3366CCFF);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &buffer, &size, "jpeg", nullptr, nullptr);
    // The bytes are copied out first because the buffer belongs to the caller and has to be
    // released with g_free.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(p);
    return out;
}

std::string fontFile(const char* family)
{
    // The format prints only the path, with no newline, so the result can be opened as it is.
    // fc-match answers with the closest font when the family is not installed, which is why the
    // caller also checks the embedded font's name.
    std::string path = runCommand(std::string("fc-match -f '%{file}' '") + family + "'");
    return path;
}

// Gives each test a freshly initialised library and its own temporary directory. Fonts, pictures
// and documents belong to the library's global state, so TearDown clears that before it deletes
// the directory.
class PdfLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_messages.clear();
        ASSERT_EQ(pdfInitLib(collect), 0);
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zq-pdflib-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        pdfClearLib();
        runCommand("rm -rf '" + m_dir + "'");
    }
    // Only builds a path inside the test's directory; nothing is created.
    std::string file(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

} // namespace

// Positions go in as inches from the top-left corner and come back from poppler as points, so
// every expectation is multiplied by 72. For "Beta", x 2.5 becomes 180 points and the baseline at
// 3.0 becomes 216.
TEST_F(PdfLibrary, TextLandsOnItsPagesAtItsPlaces)
{
    const std::string out = file("text.pdf");
    ASSERT_EQ(pdfCreateDocument(out.c_str(), 8.5, 11), 0);
    const int courier = pdfGetInternalFont(0);
    const int times = pdfGetInternalFont(11);
    ASSERT_GT(courier, 0);
    ASSERT_GT(times, 0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfSetCurrentFont(courier, 1.0 / 6);
    pdfDrawText("Alpha", 5, 1.0, 1.0);
    pdfSetCurrentFont(times, 0.25);
    pdfDrawText("Beta", 4, 2.5, 3.0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfSetCurrentFont(courier, 1.0 / 6);
    pdfDrawText("Gamma", 5, 0.5, 10.0);
    ASSERT_EQ(pdfEndDocument(), 0);

    auto info = pdfInfo(out);
    EXPECT_EQ(info["Pages"], "2");
    // 8.5 x 11 inches at 72 points per inch is 612 x 792.
    EXPECT_NE(info["Page size"].find("612 x 792 pts"), std::string::npos) << info["Page size"];
    const auto words = pdfWords(out);
    struct Expect {
        const char* text;
        int page;
        double x, baseline;
    } expected[] = {{"Alpha", 1, 1.0, 1.0}, {"Beta", 1, 2.5, 3.0}, {"Gamma", 2, 0.5, 10.0}};
    for (const Expect& e : expected) {
        const PdfWord* w = findWord(words, e.text);
        ASSERT_NE(w, nullptr) << e.text;
        EXPECT_EQ(w->page, e.page) << e.text;
        EXPECT_NEAR(w->xMin, e.x * 72, 1.5) << e.text;
        // The y passed to pdfDrawText is the baseline, not the top of the text, so the word's box
        // must begin above it and end below it.
        EXPECT_LT(w->yMin, e.baseline * 72) << e.text;
        EXPECT_GT(w->yMax, e.baseline * 72) << e.text;
    }
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(PdfLibrary, MeasuresWhatItDraws)
{
    const int mono = pdfGetInternalFont(0);
    const int sans = pdfGetInternalFont(4);
    double m = 0, i = 0, four = 0;
    ASSERT_EQ(pdfGetTextWidth("M", 1, mono, 1, &m), 0);
    ASSERT_EQ(pdfGetTextWidth("i", 1, mono, 1, &i), 0);
    EXPECT_DOUBLE_EQ(m, i);  // fixed pitch
    ASSERT_EQ(pdfGetTextWidth("MMMM", 4, mono, 0.5, &four), 0);
    // Width grows in proportion to both length and size: four glyphs at size 0.5 are twice as wide
    // as one glyph at size 1.
    EXPECT_NEAR(four, 4 * m * 0.5, 1e-9);
    ASSERT_EQ(pdfGetTextWidth("M", 1, sans, 1, &m), 0);
    ASSERT_EQ(pdfGetTextWidth("i", 1, sans, 1, &i), 0);
    EXPECT_GT(m, i);  // proportional

    double ascent = 0, descent = 0, blank = 0, blankWidth = 0;
    ASSERT_EQ(pdfGetFontMetrics(sans, 0.5, &ascent, &descent, &blank), 0);
    ASSERT_EQ(pdfGetTextWidth(" ", 1, sans, 0.5, &blankWidth), 0);
    // At size 0.5 these bounds put the ascent between 60% and 100% of the size. The descent is
    // reported as a positive distance.
    EXPECT_GT(ascent, 0.3);
    EXPECT_LT(ascent, 0.5);
    EXPECT_GT(descent, 0.05);
    EXPECT_DOUBLE_EQ(blank, blankWidth);

    // The width scale narrows the glyphs and what is measured of them.
    double natural = 0, narrow = 0, narrowBlank = 0;
    ASSERT_EQ(pdfGetTextWidth("X", 1, mono, 1, &natural), 0);
    ASSERT_EQ(pdfSetWidthScale(0.5f), 0);
    ASSERT_EQ(pdfGetTextWidth("X", 1, mono, 1, &narrow), 0);
    ASSERT_EQ(pdfGetFontMetrics(mono, 1, &ascent, &descent, &narrowBlank), 0);
    EXPECT_NEAR(narrow, natural / 2, 1e-6);
    // The blank can be compared with the width of "X" because this face has a fixed pitch.
    EXPECT_NEAR(narrowBlank, natural / 2, 1e-6);
    EXPECT_NE(pdfSetWidthScale(0), 0);
    EXPECT_NE(pdfSetWidthScale(-1), 0);
    // The scale stays in force until it is set again, so it goes back to 1 after the refused
    // values.
    ASSERT_EQ(pdfSetWidthScale(1), 0);

    // Refusals: unknown fonts and numbers, missing outputs.
    EXPECT_NE(pdfGetTextWidth("X", 1, 999, 1, &m), 0);
    EXPECT_NE(pdfGetTextWidth("X", -1, mono, 1, &m), 0);
    EXPECT_NE(pdfGetTextWidth("X", 1, mono, 1, nullptr), 0);
    EXPECT_NE(pdfGetFontMetrics(0, 1, &ascent, &descent, &blank), 0);
    // Valid indexes run from 0 to 11. Font ids are positive, which leaves 0 to mean failure.
    EXPECT_EQ(pdfGetInternalFont(12), 0);
    EXPECT_EQ(pdfGetInternalFont(-1), 0);
    EXPECT_EQ(pdfGetInternalFont(0), mono);  // made once
}

// Changes the scale in the middle of a page: text already drawn keeps its width and only later
// text narrows.
TEST_F(PdfLibrary, WidthScaleNarrowsDrawnText)
{
    const std::string out = file("scaled.pdf");
    ASSERT_EQ(pdfCreateDocument(out.c_str(), 8.5, 11), 0);
    const int mono = pdfGetInternalFont(0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfSetCurrentFont(mono, 0.5);
    pdfDrawText("WIDE", 4, 1, 2);
    ASSERT_EQ(pdfSetWidthScale(0.5f), 0);
    pdfDrawText("NARROW", 6, 1, 4);
    ASSERT_EQ(pdfEndDocument(), 0);
    double natural = 0;
    // The scale is still 0.5 here, so despite its name this value is the narrowed width. That is
    // why the expectation for "WIDE" doubles it and the one for "NARROW" does not. With a value of
    // 0.15 inch they would be 4 * 2 * 0.15 * 72 = 86.4 and 6 * 0.15 * 72 = 64.8 points.
    ASSERT_EQ(pdfGetTextWidth("X", 1, mono, 0.5, &natural), 0);
    const auto words = pdfWords(out);
    const PdfWord* wide = findWord(words, "WIDE");
    const PdfWord* narrow = findWord(words, "NARROW");
    ASSERT_TRUE(wide && narrow);
    EXPECT_NEAR(wide->xMax - wide->xMin, 4 * 2 * natural * 72, 2);
    EXPECT_NEAR(narrow->xMax - narrow->xMin, 6 * natural * 72, 2);
}

TEST_F(PdfLibrary, EmbedsTrueTypeAndInternalFaces)
{
    const std::string path = fontFile("DejaVu Serif:bold");
    const auto bytes = readFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    const int serif = pdfEmbedTrueType(bytes.data(), std::int32_t(bytes.size()));
    ASSERT_GT(serif, 0);
    const std::uint8_t junk[] = "not a font at all";
    EXPECT_EQ(pdfEmbedTrueType(junk, sizeof junk), 0);
    EXPECT_EQ(pdfEmbedTrueType(nullptr, 10), 0);
    EXPECT_EQ(pdfEmbedTrueType(bytes.data(), 0), 0);
    EXPECT_FALSE(g_messages.empty());

    const std::string out = file("fonts.pdf");
    ASSERT_EQ(pdfCreateDocument(out.c_str(), 8.5, 11), 0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfSetCurrentFont(serif, 0.3);
    // The length counts bytes: five letters and the single byte E9. Poppler returns the same
    // character as the two UTF-8 bytes C3 A9, which the last check searches for.
    pdfDrawText("Serif\xe9", 6, 1, 1);  // Windows-1252 e acute
    pdfSetCurrentFont(pdfGetInternalFont(4), 0.3);
    pdfDrawText("Sans", 4, 1, 2);
    ASSERT_EQ(pdfEndDocument(), 0);

    const std::string fonts = pdfFonts(out);
    EXPECT_NE(fonts.find("DejaVuSerif-Bold"), std::string::npos) << fonts;
    // Every font line says it is embedded.
    int fontLines = 0;
    std::istringstream lines(fonts);
    for (std::string line; std::getline(lines, line);)
        if (line.find('+') != std::string::npos) {
            // Embedded subsets are listed with a tag and a plus sign before the font name, so the
            // plus tells font rows from the table's heading.
            ++fontLines;
            EXPECT_NE(line.find(" yes "), std::string::npos) << line;
        }
    EXPECT_EQ(fontLines, 2) << fonts;
    // The word list is a temporary that lives until the end of this statement, so the returned
    // pointer may be compared here but not kept.
    EXPECT_NE(findWord(pdfWords(out), "Serif\xc3\xa9"), nullptr);
}

// Fill colour and transparency mode apply to the boxes drawn after them, so the order of these
// calls decides the result. Grey in transparent mode leaves black as black and turns white paper
// grey; in normal mode it replaces both.
TEST_F(PdfLibrary, BoxesFillAndTransparencyKeepsWhatIsBelow)
{
    const std::string out = file("boxes.pdf");
    ASSERT_EQ(pdfCreateDocument(out.c_str(), 4, 4), 0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfSetFillColor(0x000000);
    pdfDrawBox(0.5, 0.5, 1, 1);
    pdfDrawBox(2.5, 0.5, 1, 1);
    pdfSetFillColor(0x808080);
    ASSERT_EQ(pdfSetTransparencyMode(1), 0);
    pdfDrawBox(1.0, 0.5, 1, 1);  // over the right half of the first black box
    ASSERT_EQ(pdfSetTransparencyMode(0), 0);
    pdfDrawBox(3.0, 0.5, 1, 1);  // covers the right half of the second one
    pdfSetFillColor(0xFF0000);
    pdfDrawBox(0.5, 2.5, 1, 1);
    ASSERT_EQ(pdfEndDocument(), 0);

    // Sample points lie well inside their areas, away from blended edges. At 50 dpi, x 1.25 is
    // pixel column 62, while the overlap runs from column 50 to 75.
    EXPECT_EQ(pdfPixel(out, 1, 50, 1.25, 1.0), 0x000000);  // black under a transparent box
    EXPECT_EQ(pdfPixel(out, 1, 50, 1.75, 1.0), 0x808080);
    EXPECT_EQ(pdfPixel(out, 1, 50, 3.25, 1.0), 0x808080);  // black covered
    EXPECT_EQ(pdfPixel(out, 1, 50, 1.0, 3.0), 0xFF0000);
    EXPECT_EQ(pdfPixel(out, 1, 50, 2.0, 3.0), 0xFFFFFF);
}

TEST_F(PdfLibrary, PicturesFromPngAndJpeg)
{
    const auto png = pngBytes();
    const auto jpeg = jpegBytes();
    // The last argument names the format, 0 for PNG and 1 for JPEG. It has to match the bytes, as
    // the refusals below show.
    const int p = pdfMakeImage(png.data(), std::int32_t(png.size()), 0);
    const int j = pdfMakeImage(jpeg.data(), std::int32_t(jpeg.size()), 1);
    ASSERT_GT(p, 0);
    ASSERT_GT(j, 0);
    // Bytes of the other format, cut bytes and junk are refused.
    EXPECT_EQ(pdfMakeImage(png.data(), std::int32_t(png.size()), 1), 0);
    EXPECT_EQ(pdfMakeImage(jpeg.data(), std::int32_t(jpeg.size()) / 3, 1), 0);
    // Twenty bytes end right after the width in the PNG header, before the height.
    EXPECT_EQ(pdfMakeImage(png.data(), 20, 0), 0);
    EXPECT_EQ(pdfMakeImage(png.data(), -5, 0), 0);
    EXPECT_EQ(pdfMakeImage(nullptr, 5, 0), 0);

    const std::string out = file("pictures.pdf");
    ASSERT_EQ(pdfCreateDocument(out.c_str(), 8.5, 11), 0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfDrawImage(p, 1, 1, 2, 1);
    pdfDrawImage(j, 1, 3, 2, 1);
    pdfDrawImage(999, 1, 5, 2, 1);  // unknown: nothing
    ASSERT_EQ(pdfEndDocument(), 0);

    const std::string list = pdfImages(out);
    EXPECT_NE(list.find("jpeg"), std::string::npos) << list;  // embedded as it came
    EXPECT_NE(list.find("smask"), std::string::npos) << list;  // the PNG's transparency
    // The centre of the JPEG, which covers x 1 to 3 and y 3 to 4 inches.
    const long pixel = pdfPixel(out, 1, 50, 2.0, 3.5);  // JPEG is lossy: near the colour
    EXPECT_NEAR(pixel >> 16, 0x33, 3);
    EXPECT_NEAR((pixel >> 8) & 0xFF, 0x66, 3);
    EXPECT_NEAR(pixel & 0xFF, 0xCC, 3);
}

// A picture whose header states a size over the limits is refused before
// the decoder allocates for it, also when the header has bytes between its
// segments that the size reader does not walk (the decoder then checks the
// size it read itself).
TEST_F(PdfLibrary, PicturesOverTheSizeLimitAreRefusedBeforeDecoding)
{
    const auto jpeg = jpegBytes();
    // FF C0 marks a baseline JPEG frame header. After it come two bytes of length, one of
    // precision, two of height and two of width, so the height starts at offset 5 and the width at
    // 7.
    const std::uint8_t baseline[] = {0xFF, 0xC0};
    const auto frame = std::search(jpeg.begin(), jpeg.end(), std::begin(baseline), std::end(baseline));
    ASSERT_NE(frame, jpeg.end());
    const std::size_t at = std::size_t(frame - jpeg.begin());
    // The frame's height and width: 8704 x 64768 (1.7 GB unpacked).
    auto huge = jpeg;
    huge[at + 5] = 0x22, huge[at + 6] = 0x00, huge[at + 7] = 0xFD, huge[at + 8] = 0x00;
    auto hidden = huge;
    // Inserted only after the size was patched, because the two extra bytes shift everything from
    // the marker on and would make the offsets above wrong.
    hidden.insert(hidden.begin() + std::ptrdiff_t(at), {0x00, 0x00});
    auto png = pngBytes();
    // The width is a big-endian number at bytes 16 to 19, after the 8-byte signature and the
    // chunk's length and type. Changing its top two bytes turns 4 into 2139029508.
    png[16] = png[17] = 0x7F;  // IHDR width
    struct Case {
        const char* what;
        // A reference, so the vectors must outlive the table.
        const std::vector<std::uint8_t>& bytes;
        int isJpeg;
        const char* message;
    } cases[] = {
        {"JPEG frame over the limits", huge, 1, "larger than allowed"},
        {"JPEG frame after stray bytes", hidden, 1, "not jpeg"},
        {"PNG header over the limits", png, 0, "larger than allowed"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that exactly one message can be demanded and it must come from
        // this call.
        g_messages.clear();
        EXPECT_EQ(pdfMakeImage(c.bytes.data(), std::int32_t(c.bytes.size()), c.isJpeg), 0) << c.what;
        ASSERT_EQ(g_messages.size(), 1u) << c.what;
        EXPECT_NE(g_messages[0].find(c.message), std::string::npos) << c.what << ": " << g_messages[0];
    }
    // The same picture at its own size still decodes.
    EXPECT_GT(pdfMakeImage(jpeg.data(), std::int32_t(jpeg.size()), 1), 0);
}

TEST_F(PdfLibrary, ImportedPagesAreDrawnAsVectors)
{
    const auto source = foreignPdf();
    const int import = pdfMakeImportPage(source.data(), std::int32_t(source.size()));
    ASSERT_GT(import, 0);
    // Starts with a valid PDF header, so the refusal cannot rest on the signature alone.
    const std::uint8_t junk[] = "%PDF-1.4 nothing follows";
    EXPECT_EQ(pdfMakeImportPage(junk, sizeof junk), 0);
    EXPECT_EQ(pdfMakeImportPage(source.data(), 0), 0);

    const std::string out = file("import.pdf");
    ASSERT_EQ(pdfCreateDocument(out.c_str(), 8.5, 11), 0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfSetCurrentFont(pdfGetInternalFont(0), 0.2);
    pdfDrawText("Own", 3, 1, 5);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfDrawImportPage(import, 2);
    // Leaves only the messages of the next two calls to count. Page numbers start at 1 and the
    // source has two pages, so 3 and 0 are both out of range and each reports once.
    g_messages.clear();
    pdfDrawImportPage(import, 3);  // not in the document
    pdfDrawImportPage(import, 0);
    EXPECT_EQ(g_messages.size(), 2u);
    ASSERT_EQ(pdfEndDocument(), 0);

    const auto words = pdfWords(out);
    const PdfWord* second = findWord(words, "Second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->page, 2);
    // The source has the word at x = 36 points, so finding it there shows the page was placed at
    // the left edge without horizontal scaling.
    EXPECT_NEAR(second->xMin, 36, 1.5);
    EXPECT_EQ(findWord(words, "Imported"), nullptr);
    EXPECT_EQ(pdfImages(out).find("image"), pdfImages(out).rfind("image"));  // header only: no pictures
}

TEST_F(PdfLibrary, DocumentLifecycleAndRefusals)
{
    const std::string empty = file("empty.pdf");
    ASSERT_EQ(pdfCreateDocument(empty.c_str(), 8.5, 11), 0);
    // The refused call must leave the first document open, since ending it still succeeds.
    EXPECT_NE(pdfCreateDocument(file("second.pdf").c_str(), 8.5, 11), 0);  // one at a time
    ASSERT_EQ(pdfEndDocument(), 0);
    EXPECT_EQ(pdfInfo(empty)["Pages"], "1");  // one blank page: viewers refuse none

    EXPECT_NE(pdfEndDocument(), 0);
    EXPECT_NE(pdfAddPage(), 0);
    EXPECT_NE(pdfCreateDocument(file("no/such/folder.pdf").c_str(), 8.5, 11), 0);
    EXPECT_NE(pdfCreateDocument(file("zero.pdf").c_str(), 0, 11), 0);
    // 0.0 / 0.0 is NaN, which compares false with everything, so a plain test for "zero or less"
    // would let it through.
    EXPECT_NE(pdfCreateDocument(file("nan.pdf").c_str(), 8.5, 0.0 / 0.0), 0);
    EXPECT_NE(pdfCreateDocument(nullptr, 8.5, 11), 0);

    // Drawing outside a page is ignored.
    ASSERT_EQ(pdfCreateDocument(file("early.pdf").c_str(), 8.5, 11), 0);
    pdfSetCurrentFont(pdfGetInternalFont(0), 0.2);
    pdfDrawText("Early", 5, 1, 1);
    pdfDrawBox(1, 1, 1, 1);
    ASSERT_EQ(pdfAddPage(), 0);
    // No font is chosen after the page is added: the one set before any page existed must still be
    // in force.
    pdfDrawText("Late", 4, 1, 1);
    ASSERT_EQ(pdfEndDocument(), 0);
    const auto words = pdfWords(file("early.pdf"));
    EXPECT_EQ(findWord(words, "Early"), nullptr);
    EXPECT_NE(findWord(words, "Late"), nullptr);

    // A document still open when the library is cleared leaves no file.
    const std::string abandoned = file("abandoned.pdf");
    ASSERT_EQ(pdfCreateDocument(abandoned.c_str(), 8.5, 11), 0);
    ASSERT_EQ(pdfAddPage(), 0);
    pdfClearLib();
    EXPECT_FALSE(std::ifstream(abandoned).good());
    EXPECT_NE(pdfCreateDocument(abandoned.c_str(), 8.5, 11), 0);  // not set up
    // Sets the library up again, now without a message callback, so the version query and TearDown
    // run on an initialised library.
    ASSERT_EQ(pdfInitLib(nullptr), 0);
    EXPECT_EQ(pdfGetVersion(), 4);
}
