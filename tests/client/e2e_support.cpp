#include "e2e_support.h"

#include "screen_grab.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/textscreen.h"

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ctime>
#include <thread>

#include <X11/Xlib.h>

namespace zq::e2e {

Geometry windowGeometry(const std::string& id)
{
    Geometry g;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return g;
    const ::Window window = ::Window(std::strtoul(id.c_str(), nullptr, 10));
    XWindowAttributes attributes;
    ::Window child = 0;
    int x = 0, y = 0;
    if (XGetWindowAttributes(display, window, &attributes) &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        g = {x, y, attributes.width, attributes.height};
    XCloseDisplay(display);
    return g;
}

namespace {

// Pixels that differ from the image's most common colour.
std::vector<std::uint8_t> inkMask(const wxImage& image)
{
    const int n = image.GetWidth() * image.GetHeight();
    const unsigned char* d = image.GetData();
    auto colourAt = [d](int i) { return std::uint32_t(d[3 * i] << 16 | d[3 * i + 1] << 8 | d[3 * i + 2]); };
    std::map<std::uint32_t, int> counts;
    for (int i = 0; i < n; ++i)
        ++counts[colourAt(i)];
    std::uint32_t background = 0;
    int best = -1;
    for (auto [colour, count] : counts)
        if (count > best) {
            best = count;
            background = colour;
        }
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        mask[std::size_t(i)] = colourAt(i) != background;
    return mask;
}

// Whether the ink of the template appears somewhere in the ink of the image.
bool containsInk(const std::vector<std::uint8_t>& image, int iw, int ih, const std::vector<std::uint8_t>& tmpl, int tw,
                 int th)
{
    for (int y = 0; y + th <= ih; ++y)
        for (int x = 0; x + tw <= iw; ++x) {
            bool match = true;
            for (int ty = 0; ty < th && match; ++ty)
                for (int tx = 0; tx < tw; ++tx)
                    if (image[std::size_t((y + ty) * iw + x + tx)] != tmpl[std::size_t(ty * tw + tx)]) {
                        match = false;
                        break;
                    }
            if (match)
                return true;
        }
    return false;
}

} // namespace

// The ink of text as the text screen draws it, at the cell sizes a 700 x 500
// frame can give, somewhere in the screenshot.
bool consoleShows(const wxImage& shot, const std::string& text)
{
    return consoleShows(shot, text, {6, 14}, {10, 24});
}

bool consoleShows(const wxImage& shot, const std::string& text, std::pair<int, int> minCell,
                  std::pair<int, int> maxCell)
{
    const std::vector<std::uint8_t> shotInk = inkMask(shot);
    auto* host = new wxFrame(nullptr, wxID_ANY, "reference");
    auto* reference = new zq::client::TextScreenWindow(host, 1, int(text.size()) + 1);
    bool found = false;
    for (int h = minCell.second; h <= maxCell.second && !found; ++h) {
        for (int w = minCell.first; w <= maxCell.first && !found; ++w) {
            reference->setCellSize(w, h);
            reference->clearScreen();
            reference->writeText(0, 0, " " + text);
            reference->setCaret(0, int(text.size()));
            reference->cells().showCaret(false);
            reference->repaintAll();
            const wxImage cells = reference->screenshot();
            // The letters without the leading blank cell.
            const wxImage letters = cells.GetSubImage(wxRect(w, 0, int(text.size()) * w, h));
            found = containsInk(shotInk, shot.GetWidth(), shot.GetHeight(), inkMask(letters), letters.GetWidth(),
                                letters.GetHeight());
        }
    }
    host->Destroy();
    zq::pumpPendingEvents();
    return found;
}

LabelInk labelInk(const std::string& text, int wrapWidth)
{
    auto* host = new wxDialog(nullptr, wxID_ANY, "reference");
    auto* label = new wxStaticText(host, wxID_ANY, wxString::FromUTF8(text));
    if (wrapWidth > 0)
        label->Wrap(wrapWidth);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(label, 0, wxALL, 10);
    host->SetSizerAndFit(column);
    host->Show();
    // Mapped and drawn, however slowly the window manager places it.
    for (int i = 0; i < 30; ++i) {
        zq::pumpPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const wxRect r = label->GetScreenRect();
    const wxImage picture = grabScreen({r.x, r.y, r.width, r.height});
    host->Destroy();
    zq::pumpPendingEvents();
    LabelInk ink;
    if (!picture.IsOk())
        return ink;
    ink.mask = inkMask(picture);
    ink.width = picture.GetWidth();
    ink.height = picture.GetHeight();
    return ink;
}

bool showsInk(const wxImage& shot, const LabelInk& ink)
{
    if (!shot.IsOk() || ink.mask.empty() || ink.width > shot.GetWidth() || ink.height > shot.GetHeight())
        return false;
    return containsInk(inkMask(shot), shot.GetWidth(), shot.GetHeight(), ink.mask, ink.width, ink.height);
}

void markStartedToday(const fs::path& configHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    storeLastUsedDate(1900 + utc.tm_year, utc.tm_mon + 1, utc.tm_mday);
    releaseClientConfig();
    if (saved)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

wxImage grabScreen(const Geometry& r)
{
    const std::vector<std::uint8_t> rgb = testing::grabScreenRgb(r.x, r.y, r.width, r.height);
    if (rgb.size() != std::size_t(r.width) * std::size_t(r.height) * 3)
        return wxImage();
    wxImage image(r.width, r.height);
    std::copy(rgb.begin(), rgb.end(), image.GetData());
    return image;
}

int differingPixels(const wxImage& a, const wxImage& b)
{
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return -1;
    int n = 0;
    const unsigned char* p = a.GetData();
    const unsigned char* q = b.GetData();
    for (int i = 0; i < a.GetWidth() * a.GetHeight(); ++i)
        if (p[3 * i] != q[3 * i] || p[3 * i + 1] != q[3 * i + 1] || p[3 * i + 2] != q[3 * i + 2])
            ++n;
    return n;
}

int changedBelow(const wxImage& a, const wxImage& b, int y)
{
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return -1;
    int n = 0;
    for (int row = std::max(y, 0); row < a.GetHeight(); ++row)
        for (int x = 0; x < a.GetWidth(); ++x)
            n += a.GetRed(x, row) != b.GetRed(x, row) || a.GetGreen(x, row) != b.GetGreen(x, row) ||
                 a.GetBlue(x, row) != b.GetBlue(x, row);
    return n;
}

double blackShare(const wxImage& image)
{
    if (!image.IsOk() || image.GetWidth() * image.GetHeight() == 0)
        return 1;
    int black = 0;
    const unsigned char* p = image.GetData();
    const int n = image.GetWidth() * image.GetHeight();
    for (int i = 0; i < n; ++i)
        black += p[3 * i] < 24 && p[3 * i + 1] < 24 && p[3 * i + 2] < 24;
    return double(black) / n;
}

double inkShare(const wxImage& image)
{
    if (!image.IsOk() || image.GetWidth() * image.GetHeight() == 0)
        return 0;
    const int corner = image.GetRed(2, 2) + image.GetGreen(2, 2) + image.GetBlue(2, 2);
    int ink = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            ink += image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < corner - 250;
    return double(ink) / (image.GetWidth() * image.GetHeight());
}

bool hasLongInkRow(const wxImage& image, double share)
{
    if (!image.IsOk())
        return false;
    const int corner = image.GetRed(2, 2) + image.GetGreen(2, 2) + image.GetBlue(2, 2);
    for (int y = 0; y < image.GetHeight(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < corner - 150) {
                left = left < 0 ? x : left;
                right = x;
            }
        if (left >= 0 && right - left > share * image.GetWidth())
            return true;
    }
    return false;
}

wxImage paintedPicture(const Geometry& where)
{
    wxImage picture;
    waitFor(
        [&] {
            picture = grabScreen(where);
            return blackShare(picture) < 0.25;
        },
        PAINTED_WITHIN, 20ms);
    return picture;
}

wxImage paintedPicture(const std::string& title)
{
    wxImage picture;
    waitFor(
        [&] {
            const std::vector<Geometry> found = visibleWindows(title);
            if (found.empty())
                return false;
            picture = grabScreen(found.front());
            return blackShare(picture) < 0.25 && inkShare(picture) > 0.002;
        },
        PAINTED_WITHIN, 20ms);
    return picture;
}

std::string artifact(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir + "/" + name;
}

void savePng(const wxImage& picture, const std::string& name)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (picture.IsOk())
        picture.SaveFile(artifact(name), wxBITMAP_TYPE_PNG);
}

void savePicture(const Geometry& where, const std::vector<std::uint8_t>& rgb, const std::string& name)
{
    std::ofstream out(artifact(name), std::ios::binary);
    out << "P6\n" << where.width << " " << where.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

} // namespace zq::e2e
