// The start-up window and the status line end to end on a virtual display:
// the real zqserver with the real terminal library.
//
// The day's first start holds the start-up window; the next start the same
// day, with nothing to read, reaches the main window at once. While a
// program loops the status line shows RUN, after it fails ERROR and the
// error number, each field on the colours of the interpreter's attribute
// (screenshots compared with the library's own bar drawn here).
#include "screen_grab.h"
#include "terminal_fixture.h"

#include "zqs/client/mainframe.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/initwx.h"

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zq::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

struct Geometry {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<Geometry> visibleWindows(const std::string& name)
{
    std::vector<Geometry> found;
    std::istringstream ids(run("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        std::istringstream shell(run("xdotool getwindowgeometry --shell " + id));
        Geometry g;
        g.id = id;
        for (std::string line; std::getline(shell, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        found.push_back(g);
    }
    return found;
}

// The start-up window is the smaller of the two windows of that title.
bool findWindow(bool mainWindow, Geometry& out)
{
    for (const Geometry& g : visibleWindows("^Veltrane!$")) {
        const bool big = g.width >= 700 && g.height >= 480;
        if (big == mainWindow) {
            out = g;
            return true;
        }
    }
    return false;
}

wxImage grabScreen(const wxRect& r)
{
    std::vector<std::uint8_t> rgb = grabScreenRgb(r.x, r.y, r.width, r.height);
    if (rgb.size() != std::size_t(r.width) * std::size_t(r.height) * 3)
        return wxImage();
    wxImage image(r.width, r.height);
    std::copy(rgb.begin(), rgb.end(), image.GetData());
    return image;
}

std::string artifact(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir + "/" + name;
}

void click(int x, int y) { run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }

class StatusEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        m_dir = fs::temp_directory_path() / ("zq-e2e-status-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "config");
    }
    void TearDown() override
    {
        stopServer();
        std::error_code ignored;
        if (!HasFailure())
            fs::remove_all(m_dir, ignored);
    }

    void write(const std::string& name, const std::string& text) { std::ofstream(m_dir / name) << text; }
    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }
    std::string read(const fs::path& path) const
    {
        std::ostringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    }

    void startServer(const std::string& config)
    {
        write("zqconfig.sys", "LOGGING 10, session.log\n" + config);
        const std::string server = std::string(ZQ_BIN_DIR) + "/zqserver";
        const std::string configHome = (m_dir / "config").string();
        m_server = ::fork();
        ASSERT_GE(m_server, 0);
        if (m_server == 0) {
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(126);
            ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            const std::string out = (m_dir / "server.out").string();
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(out.c_str(), "a", stderr);
            ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // The start-up window's buttons sit centred at its foot, OK left of the
    // middle.
    void clickOk(const Geometry& splash) { click(splash.x + splash.width / 2 - 45, splash.y + splash.height - 24); }

    void waitForMainWindow(std::chrono::milliseconds limit = 20s)
    {
        ASSERT_TRUE(waitFor([&] { return findWindow(true, m_frame); }, limit)) << "no main window\n" << log();
        std::this_thread::sleep_for(1s);
    }

    void typeLine(const std::string& text)
    {
        run("xdotool mousemove " + std::to_string(m_frame.x + m_frame.width / 2) + " " +
            std::to_string(m_frame.y + m_frame.height / 2));
        std::this_thread::sleep_for(300ms);
        run("xdotool type --delay 40 '" + text + "'");
        run("xdotool key Return");
    }

    void endSession()
    {
        typeLine("SYSTEM");
        stopServer();
    }

    void stopServer()
    {
        if (m_server <= 0)
            return;
        int status = 0;
        if (!waitFor([&] { return ::waitpid(m_server, &status, WNOHANG) == m_server; }, 10s)) {
            ::kill(m_server, SIGTERM);
            ::waitpid(m_server, &status, 0);
        }
        m_server = -1;
    }

    std::string log() const { return read(m_dir / "session.log") + read(m_dir / "server.out"); }

    fs::path m_dir;
    pid_t m_server = -1;
    Geometry m_frame;
};

bool haveXdotool() { return !run("command -v xdotool").empty(); }

// (Wait and OK themselves are the console tests' business.)
TEST_F(StatusEndToEnd, OnlyTheDaysFirstStartHoldsTheStartUpWindow)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    startServer("");
    if (HasFatalFailure())
        return;
    Geometry splash;
    ASSERT_TRUE(waitFor([&] { return findWindow(false, splash); }, 30s)) << "no start-up window\n" << log();
    std::this_thread::sleep_for(500ms);
    clickOk(splash);
    waitForMainWindow();
    if (HasFatalFailure())
        return;
    endSession();

    // The same day again, nothing to read: the main window comes at once.
    const auto start = std::chrono::steady_clock::now();
    startServer("");
    if (HasFatalFailure())
        return;
    waitForMainWindow(15s);
    if (HasFatalFailure())
        return;
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 12) << "the second start waited";
    EXPECT_FALSE(findWindow(false, splash)) << "the start-up window stayed";
    endSession();
}

// The library's bar drawn here as wide as the session's frame, its fields
// holding the texts and attributes given; its picture and field rectangles.
struct ReferenceBar {
    wxImage picture;
    std::vector<wxRect> fields;
};

struct FieldLook {
    std::string text;
    std::uint32_t attribute = 0x3007;
};

ReferenceBar referenceBar(const Geometry& session, const std::map<int, FieldLook>& looks)
{
    client::resetStatusLineModel();
    if (!client::colourTableBuilt())
        client::buildColourTable();
    for (int field = 0; field < 8; ++field) {
        const auto given = looks.find(field);
        AttributeEntry attribute;
        attribute.attribute = given == looks.end() ? 0x3007 : given->second.attribute;
        client::setStatusLineText(field, attribute, given == looks.end() ? "" : given->second.text.c_str());
    }
    auto* host = new wxFrame(nullptr, wxID_ANY, "reference", wxPoint(session.x, 40), wxSize(session.width, 120));
    auto* line = new client::StatusLine(host, 1);
    host->SetStatusBar(line);
    host->Show();
    const auto end = std::chrono::steady_clock::now() + 700ms;
    while (std::chrono::steady_clock::now() < end) {
        processIdleEvents();
        std::this_thread::sleep_for(20ms);
    }
    line->refresh();
    processIdleEvents();
    std::this_thread::sleep_for(200ms);
    processIdleEvents();
    ReferenceBar bar;
    bar.picture = grabScreen(line->GetScreenRect());
    for (int i = 0; i < line->GetFieldsCount(); ++i) {
        wxRect r;
        line->GetFieldRect(i, r);
        bar.fields.push_back(r);
    }
    host->Destroy();
    pumpPendingEvents();
    client::resetStatusLineModel();
    return bar;
}

// Field n of the session's bar (the foot of its frame) as the reference's.
bool sameField(const wxImage& frame, const ReferenceBar& reference, int n)
{
    if (!reference.picture.IsOk() || n >= int(reference.fields.size()) ||
        reference.picture.GetWidth() != frame.GetWidth())
        return false;
    const wxRect r = reference.fields[std::size_t(n)];
    const int top = frame.GetHeight() - reference.picture.GetHeight();
    for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x)
            for (int c = 0; c < 3; ++c)
                if (frame.GetData()[3 * ((top + y) * frame.GetWidth() + x) + c] !=
                    reference.picture.GetData()[3 * (y * reference.picture.GetWidth() + x) + c])
                    return false;
    return true;
}

// The colour at the right end of field n, clear of its text and edge.
std::uint32_t fieldBackground(const wxImage& frame, const ReferenceBar& reference, int n)
{
    const wxRect r = reference.fields[std::size_t(n)];
    const int top = frame.GetHeight() - reference.picture.GetHeight();
    const unsigned char* p = frame.GetData() + 3 * ((top + r.y + r.height / 2) * frame.GetWidth() + r.GetRight() - 4);
    return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

TEST_F(StatusEndToEnd, StatusLineShowsRunThenTheErrorInTheirColours)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    // The status line's entry: yellow on dark blue.
    startServer("SCREEN S=1E\n");
    if (HasFatalFailure())
        return;
    Geometry splash;
    ASSERT_TRUE(waitFor([&] { return findWindow(false, splash); }, 30s)) << "no start-up window\n" << log();
    std::this_thread::sleep_for(500ms);
    clickOk(splash);
    waitForMainWindow();
    if (HasFatalFailure())
        return;
    for (const char* line : {"10 FOR I=1 TO 60", "20 LET X=SLEEP(0.1)", "30 NEXT I", "40 LET Y=1/0", "RUN"})
        typeLine(line);
    std::this_thread::sleep_for(2s);
    const wxRect frame(m_frame.x, m_frame.y, m_frame.width, m_frame.height);
    const wxImage running = grabScreen(frame);
    ASSERT_TRUE(running.SaveFile(artifact("e2e_status_colours_running.png"), wxBITMAP_TYPE_PNG));
    std::this_thread::sleep_for(6s);
    const wxImage failed = grabScreen(frame);
    ASSERT_TRUE(failed.SaveFile(artifact("e2e_status_colours_error.png"), wxBITMAP_TYPE_PNG));

    const ReferenceBar atRun = referenceBar(m_frame, {{0, {"RUN", 0x1E}}});
    const ReferenceBar atError = referenceBar(m_frame, {{0, {"ERROR", 0x1E}}, {2, {"   6"}}, {3, {"00040:01"}}});
    ASSERT_TRUE(atError.picture.SaveFile(artifact("e2e_status_colours_reference.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(sameField(running, atRun, 0)) << "see e2e_status_colours_running.png";
    EXPECT_EQ(fieldBackground(running, atRun, 0), 0x000080u) << "see e2e_status_colours_running.png";
    EXPECT_TRUE(sameField(failed, atError, 0)) << "see e2e_status_colours_error.png";
    EXPECT_TRUE(sameField(failed, atError, 2)) << "see e2e_status_colours_error.png";
    EXPECT_TRUE(sameField(failed, atError, 3)) << "see e2e_status_colours_error.png";
    EXPECT_FALSE(sameField(failed, atRun, 0));
    // The program stopped in error: the session ends with the test.
    ::kill(m_server, SIGTERM);
    stopServer();
}

} // namespace
} // namespace zq::testing
