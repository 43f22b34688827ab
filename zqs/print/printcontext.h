// The drawing interface of printed pages. Page layout works in inches and
// draws through a PrinterContext; each back end (a printer or preview page,
// a PDF document) resolves fonts into FontContexts that carry the metrics
// layout needs. Nothing here knows the GUI toolkit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace zq::client {

class PrintPdf;

// Picture pixels per inch, across and down.
struct PictureResolution {
    float x = 0;
    float y = 0;
};

// A resolved font: metrics in inches. Every font context made gets a new
// id from one process-wide counter (equal ids mean the same font); a clone
// keeps the id.
class FontContext {
public:
    virtual ~FontContext() = default;
    virtual std::unique_ptr<FontContext> clone() const = 0;

    bool fixedPitch = false;
    float height = 0;     // the size asked for
    float ascent = 0;
    float descent = 0;
    float charWidth = 0;  // width of a blank
    std::int32_t id = 0;

protected:
    FontContext();
    FontContext(const FontContext&) = default;
    FontContext& operator=(const FontContext&) = default;
};

// A picture a job prints, decoded by the back end that loaded it; the PDF
// job gives it a PDF image handle before drawing.
class PrintPicture {
public:
    virtual ~PrintPicture() = default;
    virtual int width() const = 0;   // pixels
    virtual int height() const = 0;
    std::int32_t pdfHandle = 0;
};

// A job's pictures by name (the picture specification without options).
using PictureCache = std::map<std::string, std::unique_ptr<PrintPicture>>;

// Draw modes and fill types of the drawing interface.
enum : int {
    DRAW_OPAQUE = 1,
    DRAW_TRANSPARENT = 2,
};
enum : int {
    FILL_SOLID = 2,
    FILL_WHITE = 3,
    FILL_HATCH = 4,   // kind 1-6 a hatch style, others solid
    FILL_SHADE = 5,   // layout turns shading into a solid colour first
};

class PrinterContext {
public:
    virtual ~PrinterContext() = default;
    // Colour 0xRRGGBB of the text that follows.
    virtual void setTextColour(std::int32_t colour) = 0;
    // Text with its baseline at (x, y) inches.
    virtual void drawText(const char* text, int length, const FontContext& font, float x, float y) = 0;
    virtual float textWidth(const char* text, int length, const FontContext& font) = 0;
    virtual void setDrawMode(int mode) = 0;
    // Fills the rectangle with the current fill, no outline.
    virtual void drawBox(float x, float y, float width, float height) = 0;
    virtual void setFill(int type, int kind, std::int32_t colour) = 0;
    // A new font, owned by the caller; it becomes the last selected font.
    // family is the toolkit's family code (70-75).
    virtual std::unique_ptr<FontContext> createFontContext(float width, float height, int family,
                                                           const std::string& face, bool italic, bool bold) = 0;
    // The whole picture stretched into the rectangle.
    virtual void drawImage(float x, float y, float width, float height, const PrintPicture& picture) = 0;
    // The rectangle covered with copies of the picture at its own size
    // (pictureResolution), row by row from its top left, the last column
    // and row cut at its edges.
    virtual void drawTiledImage(float x, float y, float width, float height, const PrintPicture& picture) = 0;
    // Picture pixels per inch at which a picture has its own size here.
    virtual PictureResolution pictureResolution() const = 0;
    // Makes the last selected font current on the device.
    virtual void selectFont() = 0;
    // Places page `page` of an imported PDF; only a PDF back end can.
    virtual int placePdfPage(PrintPdf& pdf, int page);

protected:
    // True when font is not the one last selected (by pointer or id); it
    // then becomes the last selected.
    bool fontChanged(const FontContext& font);
    // Compared, never followed: the font context may be gone.
    const FontContext* m_lastFont = nullptr;
    std::int32_t m_lastFontId = 0;
};

} // namespace zq::client
