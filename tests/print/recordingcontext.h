// A drawing context that records what layout asks of it, one line per call,
// with made-up but consistent font metrics: fixed-pitch faces (the modern
// family) are exactly as wide as asked, others measure characters by shape.
// Shared by the layout tests and the escape fuzz target.
#pragma once

#include "zqs/print/printcontext.h"
#include "zqs/print/printpdf.h"
#include "zqs/print/spoollayout.h"

#include <map>
#include <string>
#include <vector>

namespace zq::testing {

class RecordingFont : public client::FontContext {
public:
    std::unique_ptr<client::FontContext> clone() const override { return std::make_unique<RecordingFont>(*this); }
};

class RecordingContext : public client::PrinterContext {
public:
    // Lines recorded, e.g. "text 'Total' 0.250 0.625 font=3".
    std::vector<std::string> calls;
    bool acceptsPdf = true;

    void setTextColour(std::int32_t colour) override;
    void drawText(const char* text, int length, const client::FontContext& font, float x, float y) override;
    float textWidth(const char* text, int length, const client::FontContext& font) override;
    void setDrawMode(int mode) override;
    void drawBox(float x, float y, float width, float height) override;
    void setFill(int type, int kind, std::int32_t colour) override;
    std::unique_ptr<client::FontContext> createFontContext(float width, float height, int family,
                                                           const std::string& face, bool italic, bool bold) override;
    void drawImage(float x, float y, float width, float height, const client::PrintPicture& picture) override;
    void drawTiledImage(float x, float y, float width, float height, const client::PrintPicture& picture) override;
    // 100 picture pixels to the inch.
    client::PictureResolution pictureResolution() const override { return {100, 100}; }
    void selectFont() override;
    int placePdfPage(client::PrintPdf& pdf, int page) override;

    // The width a proportional character has at height 1.
    static float characterShare(char c);
};

class NamedPicture : public client::PrintPicture {
public:
    NamedPicture(std::string name, int w, int h) : name(std::move(name)), w(w), h(h) {}
    int width() const override { return w; }
    int height() const override { return h; }
    std::string name;
    int w, h;
};

// A job as layout sees it: Letter, A4 or Legal paper, pictures by their
// name in a picture specification (its options read), PDF files by name,
// and the log.
class FakeLayoutHost : public client::SpoolLayoutHost {
public:
    client::PageSetup pageSetup() override;
    void applyJobSettings(const client::JobSettings& settings) override;
    int loadPicture(const std::string& spec, const client::PrintPicture*& picture,
                    term::ImageOptions& options) override;
    int fetchPdf(const std::string& name, client::PrintPdf*& pdf) override;
    void log(int level, const std::string& text) override;

    client::JobSettings applied;
    int applyCount = 0;
    std::map<std::string, NamedPicture> pictures;
    client::PdfCache pdfs;
    int pdfFetches = 0;
    std::vector<std::string> logLines;  // "level: text"
};

// Runs pagination, then draws every page on a recording context; the calls
// of each page, or the error.
struct LayoutRun {
    int error = 0;
    int pageCount = 0;
    std::vector<std::vector<std::string>> pages;
};
LayoutRun runLayout(const std::string& data, FakeLayoutHost& host, bool acceptsPdf = true);

} // namespace zq::testing
