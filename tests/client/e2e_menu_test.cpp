// Program menus end to end on a virtual display: the real zqserver with the
// real terminal library runs a program whose DISPLAY MENU puts an "Orders"
// menu on the main frame's bar (the bar's pixels change; screenshots under
// the build's test-artifacts/client). The item is chosen with the keyboard
// (Alt and the title's letter, Down, Enter); the program's key wait ends
// with the menu key, and MENU, MENU$ and INPUT MENU give it the item and
// the menu's texts, data and status, which it writes to a file. When the program ends its menu goes and the default
// Preferences menu returns; its item saves the frame's font, size and
// position in the terminal settings.
#include "screen_grab.h"
#include "terminal_fixture.h"

#include <wx/filename.h>
#include <wx/image.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::vector<Geometry> visibleWindows(const std::string& name)
{
    std::vector<Geometry> found;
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
        found.push_back(g);
    }
    return found;
}

wxImage grabScreen(const Geometry& r)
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

bool haveXdotool() { return !run("command -v xdotool").empty(); }

std::string marker(int line, const std::string& name)
{
    return std::to_string(line) + " OPEN #9: \"NAME=" + name + ",REPLACE\", DISPLAY, OUTPUT\n" +
           std::to_string(line + 1) + " CLOSE #9\n";
}

// A menu "Orders" with two items that send the menu key; the program waits
// for keys until that one comes, then writes what MENU, MENU$ and INPUT
// MENU say and ends.
std::string menuProgram()
{
    return "10 DIM T$(3)*20, D$(3)*20, S$(3)*20, X$(1)*20, A$(1)*20, B$(1)*20, C$(1)*20\n" + marker(20, "before") +
           "30 LET X = SLEEP(2)\n"
           "40 LET T$(1) = \"&Orders\"\n"
           "50 LET T$(2) = \"  &New order\"\n"
           "60 LET D$(2) = \"NEWORDER\"\n"
           "70 LET S$(2) = \"E\"\n"
           "80 LET T$(3) = \"  &Close day\"\n"
           "90 LET D$(3) = \"CLOSEDAY\"\n"
           "100 LET S$(3) = \"E\"\n"
           "110 DISPLAY MENU: MAT T$, MAT D$, MAT S$\n" +
           marker(120, "shown") +
           "130 LET K$ = KSTAT$(1)\n"
           "140 IF FKEY <> 98 THEN GOTO 130\n"
           "150 INPUT MENU DATA: MAT X$\n"
           "155 INPUT MENU: MAT A$, MAT B$, MAT C$\n"
           "160 OPEN #8: \"NAME=chosen.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "170 PRINT #8: \"OPTION \"&STR$(MENU)&\" DATA \"&MENU$&\" ENTRIES \"&STR$(UDIM(X$))&\" \"&X$(3)\n"
           "175 PRINT #8: A$(2)&\"/\"&B$(2)&\"/\"&C$(2)\n"
           "180 CLOSE #8\n"
           "190 PRINT \"CHOSEN \"&MENU$\n"
           "200 END\n";
}

class MenuEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        m_dir = fs::temp_directory_path() / ("zq-e2e-menu-" + std::to_string(::getpid()));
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
    std::string read(const fs::path& name) const
    {
        std::ostringstream text;
        text << std::ifstream(m_dir / name, std::ios::binary).rdbuf();
        return text.str();
    }

    void startProgram(const std::string& program)
    {
        write("zqconfig.sys", "LOGGING 10, session.log\n");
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
        ASSERT_TRUE(waitFor([] { return !visibleWindows("^Veltrane!$").empty(); }, 30s)) << "no start-up window";
        std::this_thread::sleep_for(500ms);
        const Geometry splash = visibleWindows("^Veltrane!$").front();
        run("xdotool mousemove " + std::to_string(splash.x + splash.width / 2) + " " +
            std::to_string(splash.y + splash.height - 24) + " click 1");
        ASSERT_TRUE(waitFor(
            [&] {
                for (const Geometry& g : visibleWindows("^Veltrane!$"))
                    if (g.width >= 600 && g.height >= 400) {
                        m_frame = g;
                        return true;
                    }
                return false;
            },
            20s))
            << "no main window";
        std::this_thread::sleep_for(1s);
        pointAtFrame();
        run("xdotool type --delay 40 'PROC run.prc'");
        run("xdotool key Return");
    }

    void pointAtFrame()
    {
        run("xdotool mousemove " + std::to_string(m_frame.x + m_frame.width / 2) + " " +
            std::to_string(m_frame.y + m_frame.height / 2));
        std::this_thread::sleep_for(300ms);
    }

    bool reached(const std::string& file)
    {
        const bool found = waitFor([&] { return exists(file); }, 30s);
        std::this_thread::sleep_for(1500ms);
        return found;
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

    // The strip at the top of the frame's client area that holds the bar.
    wxImage menuBarStrip() { return grabScreen({m_frame.x, m_frame.y, m_frame.width / 2, 28}); }

    std::string log() const { return read("session.log") + read("server.out"); }

    fs::path m_dir;
    pid_t m_server = -1;
    Geometry m_frame;
};

TEST_F(MenuEndToEnd, KeyboardChoiceReachesTheProgramAndPreferencesSaveThePlacement)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    startProgram(menuProgram());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("before")) << log();
    const wxImage preferences = menuBarStrip();
    preferences.SaveFile(artifact("e2e_menu_default.png"), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(reached("shown")) << log();
    const wxImage orders = menuBarStrip();
    orders.SaveFile(artifact("e2e_menu_program.png"), wxBITMAP_TYPE_PNG);
    EXPECT_GT(differingPixels(preferences, orders), 30) << "the bar did not change; see e2e_menu_*.png";

    // Alt+O opens Orders with its first item selected; Down and Enter
    // choose the second.
    pointAtFrame();
    run("xdotool key alt+o");
    std::this_thread::sleep_for(700ms);
    grabScreen(m_frame).SaveFile(artifact("e2e_menu_open.png"), wxBITMAP_TYPE_PNG);
    run("xdotool key Down");
    std::this_thread::sleep_for(300ms);
    run("xdotool key Return");
    ASSERT_TRUE(reached("chosen.txt")) << log();
    EXPECT_EQ(read("chosen.txt"), "OPTION 3 DATA CLOSEDAY ENTRIES 3 CLOSEDAY\r\n&New order/NEWORDER/E\r\n") << log();

    // The program has ended: its menu went, Preferences is back.
    ASSERT_TRUE(waitFor([&] { return differingPixels(preferences, menuBarStrip()) == 0; }, 10s))
        << "the default menu did not return";
    const fs::path settings = fs::path("config") / "RQT" / "Veltrane!.conf";
    const std::string settingsBefore = read(settings);
    pointAtFrame();
    run("xdotool key alt+p");
    std::this_thread::sleep_for(700ms);
    run("xdotool key Return");
    ASSERT_TRUE(waitFor([&] { return read(settings).find("TerminalWindow") != std::string::npos; }, 10s))
        << "nothing saved:\n" << settingsBefore << "\n---\n" << read(settings);
    EXPECT_EQ(settingsBefore.find("TerminalWindow"), std::string::npos) << settingsBefore;

    pointAtFrame();
    run("xdotool type --delay 40 'SYSTEM'");
    run("xdotool key Return");
}

} // namespace
} // namespace zq::testing
