/*
 * Turns drawing requests into lines of text, so that a test can compare what layout drew with
 * expected strings. runLayout feeds job data to SpoolLayout, which asks FakeLayoutHost for paper,
 * pictures and PDF files and draws on a RecordingContext; the context appends to calls in the
 * order the requests arrive. Text widths come from simple arithmetic on the font height or width,
 * so they do not depend on installed fonts. The host keeps its state for the whole run, while each
 * page gets a new context.
 */
#include "tests/print/recordingcontext.h"

#include "zqs/print/printstate.h"
#include "zqs/shared/imagespectext.h"

#include <cstdio>

namespace zq::testing {

using namespace client;

namespace {

// Three decimals make positions comparable as text. Negative zero compares equal to 0 and is
// replaced by 0.0, as it would otherwise print as -0.000.
std::string number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", double(v) == 0 ? 0.0 : double(v));
    return text;
}

// Masking to 24 bits keeps the text at six digits: -1 gives #FFFFFF.
std::string colour(std::int32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", unsigned(c) & 0xFFFFFFu);
    return text;
}

} // namespace

float RecordingContext::characterShare(char c)
{
    switch (c) {
    case 'i':
    case 'l':
    case '.':
    case ' ':
        return 0.25f;
    case 'M':
    case 'W':
    case 'm':
    case 'w':
        return 0.9f;
    default:
        return 0.5f;
    }
}

void RecordingContext::setTextColour(std::int32_t c) { calls.push_back("colour " + colour(c)); }

void RecordingContext::drawText(const char* text, int length, const FontContext& font, float x, float y)
{
    // The select line has to precede the text line, so that the record shows which font the text
    // was drawn with.
    if (fontChanged(font))
        selectFont();
    calls.push_back("text '" + std::string(text, std::size_t(length)) + "' " + number(x) + " " + number(y));
}

float RecordingContext::textWidth(const char* text, int length, const FontContext& font)
{
    if (font.fixedPitch)
        return float(length) * font.charWidth;
    // For example, "Mil" at height 0.2 measures (0.9 + 0.25 + 0.25) * 0.2 = 0.28.
    float width = 0;
    for (int i = 0; i < length; ++i)
        width += characterShare(text[i]) * font.height;
    return width;
}

void RecordingContext::setDrawMode(int mode) { calls.push_back("mode " + std::to_string(mode)); }

void RecordingContext::drawBox(float x, float y, float width, float height)
{
    calls.push_back("box " + number(x) + " " + number(y) + " " + number(width) + " " + number(height));
}

void RecordingContext::setFill(int type, int kind, std::int32_t c)
{
    calls.push_back("fill " + std::to_string(type) + " " + std::to_string(kind) + " " + colour(c));
}

std::unique_ptr<FontContext> RecordingContext::createFontContext(float width, float height, int family,
                                                                 const std::string& face, bool italic, bool bold)
{
    auto font = std::make_unique<RecordingFont>();
    font->fixedPitch = family == PRINT_FAMILY_MODERN;
    font->height = height;
    font->ascent = 0.8f * height;
    font->descent = 0.2f * height;
    // A proportional font ignores the requested width and reports that of a blank, a quarter of
    // the height. The line recorded below still shows the width as requested.
    font->charWidth = font->fixedPitch ? width : characterShare(' ') * height;
    calls.push_back("font '" + face + "' " + std::to_string(family) + " " + number(width) + " " + number(height) +
                    (italic ? " italic" : "") + (bold ? " bold" : ""));
    return font;
}

void RecordingContext::drawImage(float x, float y, float width, float height, const PrintPicture& picture)
{
    // The cast is unchecked: a picture drawn here must be a NamedPicture, as those handed out by
    // FakeLayoutHost::loadPicture are.
    const auto& named = static_cast<const NamedPicture&>(picture);
    calls.push_back("picture " + named.name + " " + number(x) + " " + number(y) + " " + number(width) + " " +
                    number(height));
}

void RecordingContext::drawTiledImage(float x, float y, float width, float height, const PrintPicture& picture)
{
    const auto& named = static_cast<const NamedPicture&>(picture);
    calls.push_back("tiles " + named.name + " " + number(x) + " " + number(y) + " " + number(width) + " " +
                    number(height));
}

void RecordingContext::selectFont() { calls.push_back("select " + std::to_string(m_lastFontId)); }

int RecordingContext::placePdfPage(PrintPdf& pdf, int page)
{
    // With acceptsPdf off the base class decides the result, and no pdf line is recorded here.
    if (!acceptsPdf)
        return PrinterContext::placePdfPage(pdf, page);
    calls.push_back("pdf " + std::to_string(pdf.bytes().size()) + " bytes page " + std::to_string(page));
    return 0;
}

PageSetup FakeLayoutHost::pageSetup()
{
    PageSetup setup;
    // Sizes are in inches: A4 is 2100 tenths of a millimetre / 254 = 8.268 wide. Other paper
    // values keep the defaults of PageSetup. Landscape is passed on as a flag, without swapping
    // width and height.
    switch (PrintPaper(applied.paper.value)) {
    case PrintPaper::A4:
        setup.width = 2100 / 254.0f;
        setup.height = 2970 / 254.0f;
        break;
    case PrintPaper::LEGAL:
        setup.width = 8.5f;
        setup.height = 14;
        break;
    default:
        break;
    }
    setup.landscape = applied.orientation.value == 2;
    return setup;
}

void FakeLayoutHost::applyJobSettings(const JobSettings& settings)
{
    applied = settings;
    ++applyCount;
}

int FakeLayoutHost::loadPicture(const std::string& spec, const PrintPicture*& picture, term::ImageOptions& options)
{
    // Cleared first, so a specification that does not parse leaves no stale picture behind its
    // error.
    picture = nullptr;
    ImageSpecText parsed;
    if (const int r = parseImageSpecText(spec, true, parsed))
        return r;
    options = {parsed.noResize, parsed.tile, parsed.isotropic};
    auto it = pictures.find(parsed.name);
    // An unknown name is not an error: the result is 0 with a null picture. A found picture stays
    // owned by the map.
    picture = it == pictures.end() ? nullptr : &it->second;
    return 0;
}

int FakeLayoutHost::fetchPdf(const std::string& name, PrintPdf*& pdf)
{
    // The map keeps ownership of the PDF. Only a miss counts in pdfFetches, so a test can tell how
    // often layout asked for an absent file.
    if (auto it = pdfs.find(name); it != pdfs.end()) {
        pdf = it->second.get();
        return 0;
    }
    ++pdfFetches;
    pdf = nullptr;
    return 4152;  // file not found
}

void FakeLayoutHost::log(int level, const std::string& text) { logLines.push_back(std::to_string(level) + ": " + text); }

LayoutRun runLayout(const std::string& data, FakeLayoutHost& host, bool acceptsPdf)
{
    LayoutRun run;
    SpoolLayout layout(host);
    layout.setData(std::vector<std::uint8_t>(data.begin(), data.end()));
    run.error = layout.paginate();
    run.pageCount = layout.pageCount();
    // A pagination error returns before anything is drawn, with pages empty.
    if (run.error)
        return run;
    for (int page = 1; page <= run.pageCount; ++page) {
        RecordingContext ctx;
        ctx.acceptsPdf = acceptsPdf;
        const int error = layout.drawPage(page, ctx);
        // The calls are stored before the error is looked at, so the failing page is kept too. If
        // page 3 of 5 fails, pages has three entries while pageCount stays 5.
        run.pages.push_back(ctx.calls);
        if (error) {
            run.error = error;
            break;
        }
    }
    return run;
}

} // namespace zq::testing
