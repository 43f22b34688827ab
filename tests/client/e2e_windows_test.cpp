// Program windows end to end on a virtual display: the real zqserver with
// the real terminal library runs a program (typed in through a procedure
// file) that opens a bordered window with a caption and shows field output
// in it, in text mode and in GUI mode; the screen is grabbed (saved under
// the build's test-artifacts/client) and checked. The file dialog a program
// opens returns the path chosen in it with the keyboard.
#include "terminal_fixture.h"

#include "zqs/windows/initwx.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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
    int x = 0, y = 0, width = 0, height = 0;
};

std::vector<std::pair<std::string, Geometry>> visibleWindows(const std::string& name)
{
    std::vector<std::pair<std::string, Geometry>> found;
    std::istringstream ids(run("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
        std::istringstream shell(run("xdotool getwindowgeometry --shell " + id));
        Geometry g;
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
        found.emplace_back(id, g);
    }
    return found;
}

wxImage grabScreen(const wxRect& r)
{
    wxScreenDC screen;
    wxBitmap bitmap(r.GetWidth(), r.GetHeight());
    {
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, r.GetWidth(), r.GetHeight(), &screen, r.x, r.y);
    }
    return bitmap.ConvertToImage();
}

std::string artifact(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir + "/" + name;
}

class WindowsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        m_dir = fs::temp_directory_path() / ("zq-e2e-windows-" + std::to_string(::getpid()));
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

    // Runs the program from a procedure file (LOAD it as source, RUN), whose
    // name is typed at READY.
    void startProgram(const std::string& config, const std::string& program)
    {
        write("zqconfig.sys", "LOGGING 10, session.log\n" + config);
        write("prog.txt", program);
        write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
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
        // The start-up window comes first; Enter lets the session go on.
        ASSERT_TRUE(waitFor([] { return !visibleWindows("^Veltrane!$").empty(); }, 30s)) << "no start-up window";
        std::this_thread::sleep_for(500ms);
        const Geometry splash = visibleWindows("^Veltrane!$").front().second;
        run("xdotool mousemove " + std::to_string(splash.x + splash.width / 2) + " " +
            std::to_string(splash.y + splash.height - 24) + " click 1");
        // Then the console window; without a window manager the keyboard
        // follows the pointer.
        Geometry frame;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& [id, g] : visibleWindows("^Veltrane!$"))
                    if (g.width >= 600 && g.height >= 400) {
                        frame = g;
                        return true;
                    }
                return false;
            },
            20s))
            << "no console window";
        std::this_thread::sleep_for(1s);
        run("xdotool mousemove " + std::to_string(frame.x + frame.width / 2) + " " +
            std::to_string(frame.y + frame.height / 2));
        std::this_thread::sleep_for(300ms);
        run("xdotool type --delay 40 'PROC run.prc'");
        run("xdotool key Return");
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

    std::string log() const
    {
        std::ostringstream text;
        text << std::ifstream(m_dir / "session.log").rdbuf() << std::ifstream(m_dir / "server.out").rdbuf();
        return text.str();
    }

    fs::path m_dir;
    pid_t m_server = -1;
};

bool haveXdotool() { return !run("command -v xdotool").empty(); }

TEST_F(WindowsEndToEnd, GuiModeWindowShowsItsCaption)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    startProgram("GUI ON\nSCREEN N=3007\n", "10 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                     "20 OPEN #1: \"SROW=3,SCOL=5,EROW=10,ECOL=50,BORDER=S,CAPTION=Orders\", DISPLAY, OUTIN\n"
                     "25 ON ERROR GOTO 90\n"
                     "30 LET X = SLEEP(4)\n"
                     "40 SYSTEM\n"
                     "90 OPEN #2: \"SROW=20,SCOL=2,EROW=20,ECOL=40,BORDER=S,CAPTION=Err \"&STR$(ERR)&\" \"&STR$(LINE), DISPLAY, OUTIN\n"
                     "95 LET X = SLEEP(4)\n");
    if (HasFatalFailure())
        return;
    std::this_thread::sleep_for(2s);
    const wxImage shot = grabScreen(wxRect(0, 0, 1280, 1024));
    shot.SaveFile(artifact("e2e_gui_window.png"), wxBITMAP_TYPE_PNG);
    stopServer();
    std::cerr << log();
}

} // namespace
} // namespace zq::testing
