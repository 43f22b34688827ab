// Reading back a PDF with the poppler command-line tools: word boxes
// (pdftotext -bbox), document facts (pdfinfo), fonts (pdffonts), pictures
// (pdfimages -list) and pixels (pdftoppm).
#pragma once

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace zq::testing {

inline std::string runCommand(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// One word as pdftotext places it: page from 1, box in points from the
// page's top-left corner.
struct PdfWord {
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text;
};

inline std::vector<PdfWord> pdfWords(const std::string& file)
{
    const std::string html = runCommand("pdftotext -bbox '" + file + "' - 2>/dev/null");
    std::vector<PdfWord> words;
    int page = 0;
    static const std::regex pageOrWord(
        R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), pageOrWord); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m.str(0) == "<page ") {
            ++page;
            continue;
        }
        words.push_back({page, std::stod(m.str(1)), std::stod(m.str(2)), std::stod(m.str(3)), std::stod(m.str(4)),
                         m.str(5)});
    }
    return words;
}

// The first word with that text, or null.
inline const PdfWord* findWord(const std::vector<PdfWord>& words, const std::string& text)
{
    for (const PdfWord& w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

// pdfinfo's "Key: value" lines.
inline std::map<std::string, std::string> pdfInfo(const std::string& file)
{
    std::map<std::string, std::string> info;
    const std::string out = runCommand("pdfinfo '" + file + "' 2>&1");
    static const std::regex line(R"(([A-Za-z ]+):\s+(.*))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        info[(*it).str(1)] = (*it).str(2);
    return info;
}

inline std::string pdfFonts(const std::string& file) { return runCommand("pdffonts '" + file + "' 2>&1"); }
inline std::string pdfImages(const std::string& file) { return runCommand("pdfimages -list '" + file + "' 2>&1"); }

// Renders one page at `dpi` and returns the pixel (0xRRGGBB) at (x, y)
// inches, or -1 when the page cannot be rendered.
inline long pdfPixel(const std::string& file, int page, int dpi, double x, double y)
{
    const std::string base = file + ".render";
    runCommand("pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
               std::to_string(page) + " '" + file + "' '" + base + "' 2>/dev/null");
    cairo_surface_t* s = cairo_image_surface_create_from_png((base + ".png").c_str());
    std::remove((base + ".png").c_str());
    long pixel = -1;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        const int px = int(x * dpi), py = int(y * dpi);
        if (px >= 0 && py >= 0 && px < cairo_image_surface_get_width(s) && py < cairo_image_surface_get_height(s)) {
            const auto* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
            pixel = long(reinterpret_cast<const std::uint32_t*>(row)[px] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(s);
    return pixel;
}

// A two-page PDF of another maker, 300 x 200 points, with the word
// "Imported" on page 1 and "Second" on page 2, each at (36, 72) points.
inline std::vector<std::uint8_t> foreignPdf()
{
    std::vector<std::uint8_t> out;
    auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    cairo_surface_t* s = cairo_pdf_surface_create_for_stream(append, &out, 300, 200);
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 20);
    cairo_move_to(cr, 36, 72);
    cairo_show_text(cr, "Imported");
    cairo_show_page(cr);
    cairo_move_to(cr, 36, 72);
    cairo_show_text(cr, "Second");
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

} // namespace zq::testing
