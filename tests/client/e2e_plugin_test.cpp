// The terminal inside a plug-in host's window, over loopback: the real
// zqlistener and the zqserver it starts, the real terminal library loaded
// by zqpluginhost into a coloured window of its own.
#include "tests/client/clientserver_site.h"
#include "tests/client/screen_grab.h"

#include <gtest/gtest.h>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

// The host's window and the part of it the terminal takes.
constexpr Geometry HOST{40, 30, 900, 600};
constexpr int PLUGIN_WIDTH = 640, PLUGIN_HEIGHT = 400;
constexpr std::uint8_t HOST_RGB[3] = {0xC0, 0x20, 0x80};

struct Coverage {
    int hostInside = 0;    // host-coloured pixels inside the terminal's corner
    int otherOutside = 0;  // other pixels outside it
};

Coverage coverage(const std::vector<std::uint8_t>& rgb, int width, int height, int cornerWidth, int cornerHeight)
{
    Coverage c;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgb[std::size_t(y * width + x) * 3];
            const bool host = p[0] == HOST_RGB[0] && p[1] == HOST_RGB[1] && p[2] == HOST_RGB[2];
            const bool corner = x < cornerWidth && y < cornerHeight;
            c.hostInside += corner && host;
            c.otherOutside += !corner && !host;
        }
    return c;
}

class PluginEndToEnd : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        ASSERT_EQ(open("plugin", "1 REM\n"), "");
        std::ofstream(dir / "app" / "run.prc") << "LOAD prog.txt SOURCE\n";
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\nhost:\n%s\n", diagnostics().c_str(), hostOutput().c_str());
        close(HasFailure());
    }
    void startHost()
    {
        fs::copy_file(site.cert, dir / "client" / "zqserver.crt", fs::copy_options::overwrite_existing);
        char geometry[64], colour[16], size[32];
        std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", HOST.width, HOST.height, HOST.x, HOST.y);
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", HOST_RGB[0], HOST_RGB[1], HOST_RGB[2]);
        std::snprintf(size, sizeof size, "%dx%d", PLUGIN_WIDTH, PLUGIN_HEIGHT);
        client = spawnIn(dir / "client",
                         {bin + "/zqpluginhost", "--geometry", geometry, "--colour", colour, "--size", size,
                          "--stay", "127.0.0.1:" + std::to_string(port), "app"},
                         dir / "host.out", (dir / "client" / "config").string());
    }
    std::string hostOutput() const { return readFile(dir / "host.out"); }
    std::vector<std::uint8_t> hostPixels() const
    {
        return zq::testing::grabScreenRgb(HOST.x, HOST.y, HOST.width, HOST.height);
    }
};

// The terminal covers exactly its WIDTH x HEIGHT corner of the host's
// window, runs what is typed into it, and leaves the window wholly the
// host's again once the session ended.
TEST_F(PluginEndToEnd, TheTerminalRunsInItsCornerOfTheHostsWindow)
{
    startHost();
    ASSERT_TRUE(waitFor([&] { return hostOutput().find("window 0x") != std::string::npos; }, 30s)) << hostOutput();
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();

    Coverage shown;
    const bool covered = waitFor(
        [&] {
            shown = coverage(hostPixels(), HOST.width, HOST.height, PLUGIN_WIDTH, PLUGIN_HEIGHT);
            return shown.hostInside == 0 && shown.otherOutside == 0;
        },
        60s, 250ms);
    savePicture(HOST, hostPixels(), "plugin-window.ppm");
    ASSERT_TRUE(covered) << "host-coloured pixels in the corner: " << shown.hostInside
                         << ", other pixels outside it: " << shown.otherOutside << diagnostics();

    pointAt(Geometry{HOST.x, HOST.y, PLUGIN_WIDTH, PLUGIN_HEIGHT});
    settled();
    ASSERT_TRUE(typeAndRunSumProgram()) << readFile(dir / "app" / "typed.txt") << diagnostics();

    typeLine("SYSTEM");
    ASSERT_TRUE(
        waitFor([&] { return hostOutput().find("the terminal ended with 0") != std::string::npos; }, 60s))
        << hostOutput() << diagnostics();
    // The keyboard is the host's again.
    const std::size_t named = hostOutput().find("window 0x");
    const unsigned long hostWindow = std::strtoul(hostOutput().c_str() + named + 7, nullptr, 16);
    EXPECT_EQ(std::strtoul(run("xdotool getwindowfocus").c_str(), nullptr, 10), hostWindow);
    Coverage after;
    EXPECT_TRUE(waitFor(
        [&] {
            after = coverage(hostPixels(), HOST.width, HOST.height, 0, 0);
            return after.otherOutside == 0;
        },
        20s, 250ms))
        << after.otherOutside << " pixels are not the host's colour";
    ::kill(client, SIGTERM);
    EXPECT_EQ(endedWith(client, 20s), 0) << hostOutput();
}

} // namespace
