// The terminal's settings file as a user may have edited it: every reader
// of the terminal takes what the file holds (placements, fonts, insert
// modes, the session id, dialog positions, zoom, the saved-session table),
// and a value the terminal then writes must read back unchanged, whatever
// the rest of the file looks like.
#include "scratch_folder.h"
#include "zqs/client/console.h"
#include "zqs/client/mainframe.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/settings.h"

#include <wx/log.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// The shipped faces are registered in fontconfig's process-wide
// configuration when the terminal code loads; it lives until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace {

void check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "settings: %s\n", what);
        std::abort();
    }
}

const std::string& folder()
{
    // Never destroyed: the exit handler that removes it runs after statics go.
    static const std::string* dir = [] {
        const std::string* made = &fuzzscratch::folder("zqfuzzsettings");
        ::setenv("XDG_CONFIG_HOME", made->c_str(), 1);
        // The toolkit's complaints about a malformed file are not for the fuzzer.
        wxLog::EnableLogging(false);
        std::atexit(zq::releaseClientConfig);
        return made;
    }();
    return *dir;
}

void readEverything()
{
    using namespace zq;
    int year = 0, month = 0, day = 0;
    loadLastUsedDate(year, month, day);
    wxPoint position(1, 1);
    wxSize size(10, 10);
    client::loadCommandConsolePlacement(position, size);
    bool setClientSize = false;
    client::loadTerminalWindowPlacement(0, position, size, setClientSize, "Fuzz Frame");
    int shortMode = 0, longMode = 0;
    exchangeInsertModes(true, shortMode, longMode);
    check(shortMode >= 1 && shortMode <= 3 && longMode >= 1 && longMode <= 3, "insert modes in range");
    std::array<std::uint8_t, 16> id{};
    exchangeSessionId(true, id);
    int x = 0, y = 0;
    exchangePasswordDialogPosition(true, x, y);
    exchangeSplashScreenSetting(true, x, y);
    int zoom = 0;
    exchangePreviewZoom(true, zoom);
    check(zoom > 0 && zoom <= 10000, "zoom in range");
    int first = 0, mask = 0;
    const int live = findLiveSessions(first, mask);
    check(live >= 0 && live <= SAVED_SESSION_SLOTS && (mask & ~0x3FE) == 0, "live sessions in range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq;
    if (size > 65536)
        return 0;
    folder();
    client::host().sessionNumber = 1 + (size % SAVED_SESSION_SLOTS);
    releaseClientConfig();
    std::filesystem::create_directories(folder() + "/RQT");
    {
        std::ofstream out(clientSettingsPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    readEverything();

    // What the terminal writes into that file reads back as written.
    WindowPlacement written{-12, 34, 640, 480, false};
    std::string font = "Fuzz Mono,12";
    exchangeSavedSize(false, "TerminalWindow", written, &font);
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); ++i)
        id[i] = std::uint8_t(i * 17);
    exchangeSessionId(false, id);
    saveSessionWindow(client::host().sessionNumber, 42);
    int zoom = 275;
    exchangePreviewZoom(false, zoom);

    releaseClientConfig();
    WindowPlacement read;
    std::string fontRead;
    exchangeSavedSize(true, "TerminalWindow", read, &fontRead);
    std::array<std::uint8_t, 16> idRead{};
    int zoomRead = 0;
    exchangePreviewZoom(true, zoomRead);
    check(read.x == written.x && read.y == written.y && read.width == written.width &&
              read.height == written.height,
          "placement read back");
    check(fontRead == font, "font read back");
    check(exchangeSessionId(true, idRead) && idRead == id, "session id read back");
    check(zoomRead == zoom, "zoom read back");
    int first = 0, mask = 0;
    check(findLiveSessions(first, mask) >= 1 && (mask & (1 << client::host().sessionNumber)), "own session live");
    saveSessionWindow(client::host().sessionNumber, 0);
    return 0;
}
