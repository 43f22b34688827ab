// The drawing interface on a GUI device context: a printer page or a
// preview page. Inches become device pixels by the page's scales and
// offsets; fonts are built with the font registry for the device.
#pragma once

#include "zqs/print/printcontext.h"
#include "zqs/print/printpicture.h"

#include <wx/brush.h>
#include <wx/font.h>
#include <wx/image.h>

#include <memory>

class wxDC;

namespace zq::client {

class FontContextWX : public FontContext {
public:
    explicit FontContextWX(std::unique_ptr<wxFont> font) : m_font(std::move(font)) {}
    FontContextWX(const FontContextWX& other)
        : FontContext(other), m_font(std::make_unique<wxFont>(*other.m_font))
    {
    }
    std::unique_ptr<FontContext> clone() const override { return std::make_unique<FontContextWX>(*this); }
    const wxFont& font() const { return *m_font; }

private:
    std::unique_ptr<wxFont> m_font;
};

// An inch value in device pixels: truncated, then one more when the
// dropped fraction is above a half (one less below minus a half). Values
// beyond any device are held at its edge.
int nearestPixel(double value);

class PrinterContextWX : public PrinterContext {
public:
    // scale: device pixels per inch; pictureScale: the printer's pixels per
    // inch; offset: device pixels taken off after scaling. The device
    // context is not owned.
    PrinterContextWX(wxDC& dc, float scaleX, float scaleY, float pictureScaleX, float pictureScaleY, float offsetX,
                     float offsetY);
    ~PrinterContextWX() override;

    void setTextColour(std::int32_t colour) override;
    void drawText(const char* text, int length, const FontContext& font, float x, float y) override;
    float textWidth(const char* text, int length, const FontContext& font) override;
    void setDrawMode(int mode) override;
    void drawBox(float x, float y, float width, float height) override;
    void setFill(int type, int kind, std::int32_t colour) override;
    std::unique_ptr<FontContext> createFontContext(float width, float height, int family, const std::string& face,
                                                   bool italic, bool bold) override;
    void drawImage(float x, float y, float width, float height, const PrintPicture& picture) override;
    void drawTiledImage(float x, float y, float width, float height, const PrintPicture& picture) override;
    PictureResolution pictureResolution() const override;
    void selectFont() override;

private:
    // Renders the image at no more than the printer's resolution and
    // stretches it onto the rectangle.
    void stretchImage(float x, float y, float width, float height, const wxImage& image);
    void useFont(const FontContext& font);
    int deviceX(float x) const { return nearestPixel(double(x) * m_scaleX) - int(m_offsetX); }
    int deviceY(float y) const { return nearestPixel(double(y) * m_scaleY) - int(m_offsetY); }

    wxDC& m_dc;
    float m_scaleX, m_scaleY;
    float m_pictureScaleX, m_pictureScaleY;
    float m_offsetX, m_offsetY;
    int m_fillType = -1;
    int m_fillKind = -1;
    std::int32_t m_fillColour = -1;
    std::int32_t m_textColour = -1;
    int m_drawMode = DRAW_OPAQUE;
    wxBrush m_brush;
    wxFont m_selectedFont;  // a copy: the font context may be gone
};

} // namespace zq::client
