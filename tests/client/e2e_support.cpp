#include "e2e_support.h"

#include "screen_grab.h"
#include "zqs/windows/settings.h"

#include <wx/image.h>

#include <algorithm>
#include <ctime>

namespace zq::e2e {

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

std::string artifact(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir + "/" + name;
}

void savePicture(const Geometry& where, const std::vector<std::uint8_t>& rgb, const std::string& name)
{
    std::ofstream out(artifact(name), std::ios::binary);
    out << "P6\n" << where.width << " " << where.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

} // namespace zq::e2e
