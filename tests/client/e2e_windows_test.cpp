// Program windows end to end on a virtual display: the real zqserver with
// the real terminal library runs a program (typed in through a procedure
// file) that opens a bordered window with a caption and a window nested in
// it, in text mode and in GUI mode. The screen is grabbed before and after
// the windows open (saved under the build's test-artifacts/client): the
// changed pixels must form the outer window's box at its cells, its top
// border broken by the centred caption's letters, and the nested window's
// line inside it. A program's file dialog opens the file chosen in it with
// the keyboard, and a cancelled dialog gives the program error 622.
#include "screen_grab.h"
#include "terminal_fixture.h"

#include "zqs/windows/initwx.h"

#include <wx/filename.h>
#include <wx/image.h>

#include <algorithm>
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

// The bounding box of the pixels that differ between two pictures of the
// same place; width 0 when none do.
Geometry changedBox(const wxImage& before, const wxImage& after)
{
    Geometry box;
    if (!before.IsOk() || !after.IsOk() || before.GetSize() != after.GetSize())
        return box;
    int left = after.GetWidth(), top = after.GetHeight(), right = -1, bottom = -1;
    const unsigned char* a = before.GetData();
    const unsigned char* b = after.GetData();
    for (int y = 0; y < after.GetHeight(); ++y)
        for (int x = 0; x < after.GetWidth(); ++x) {
            const int i = 3 * (y * after.GetWidth() + x);
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0)
        return box;
    return {left, top, right - left + 1, bottom - top + 1};
}

// Changed pixels per row of the box: the runs of them on each row.
struct RowRuns {
    std::vector<std::pair<int, int>> runs;  // start x, length
    int longest() const
    {
        int n = 0;
        for (const auto& r : runs)
            n = std::max(n, r.second);
        return n;
    }
};

std::vector<RowRuns> changedRuns(const wxImage& before, const wxImage& after, const Geometry& box)
{
    std::vector<RowRuns> rows;
    const unsigned char* a = before.GetData();
    const unsigned char* b = after.GetData();
    for (int y = box.y; y < box.y + box.height; ++y) {
        RowRuns row;
        int start = -1;
        for (int x = box.x; x <= box.x + box.width; ++x) {
            const int i = 3 * (y * after.GetWidth() + x);
            const bool changed = x < box.x + box.width && (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]);
            if (changed && start < 0)
                start = x;
            if (!changed && start >= 0) {
                row.runs.emplace_back(start, x - start);
                start = -1;
            }
        }
        rows.push_back(row);
    }
    return rows;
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
    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }
    std::string read(const std::string& name) const
    {
        std::ostringstream text;
        text << std::ifstream(m_dir / name, std::ios::binary).rdbuf();
        return text.str();
    }

    // Starts zqserver with logging and the configuration lines, answers the start-up window, and has the program run from a procedure
    // file (LOAD it as source, RUN) whose name is typed at READY.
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
        // The start-up window comes first; its OK button lets the session go on.
        ASSERT_TRUE(waitFor([] { return !visibleWindows("^Veltrane!$").empty(); }, 30s)) << "no start-up window";
        std::this_thread::sleep_for(500ms);
        const Geometry splash = visibleWindows("^Veltrane!$").front().second;
        run("xdotool mousemove " + std::to_string(splash.x + splash.width / 2 - 50) + " " +
            std::to_string(splash.y + splash.height - 24) + " click 1");
        // Then the main window; without a window manager the keyboard
        // follows the pointer.
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& [id, g] : visibleWindows("^Veltrane!$"))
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

    // Waits for the program's marker file, then lets the screen settle.
    bool reached(const std::string& marker)
    {
        const bool found = waitFor([&] { return exists(marker); }, 30s);
        std::this_thread::sleep_for(1500ms);
        return found;
    }

    // The program ends at its LINPUT with Enter, the session at SYSTEM.
    void endProgram()
    {
        pointAtFrame();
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

    std::string log() const { return read("session.log") + read("server.out"); }

    fs::path m_dir;
    pid_t m_server = -1;
    Geometry m_frame;
};

bool haveXdotool() { return !run("command -v xdotool").empty(); }

// A marker file the test waits for.
std::string marker(int line, const std::string& name)
{
    const std::string n = std::to_string(line);
    return n + " OPEN #9: \"NAME=" + name + ",REPLACE\", DISPLAY, OUTPUT\n" + std::to_string(line + 1) +
           " CLOSE #9\n";
}

// The windows' program: window 0 of the screen, then window 1 with a double
// border and a caption at rows 3-10, columns 5-50, and window 2 inside it.
std::string windowsProgram()
{
    return "10 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + marker(20, "before") +
           "30 LET X = SLEEP(3)\n"
           "40 OPEN #1: \"SROW=3,SCOL=5,EROW=10,ECOL=50,BORDER=S,CAPTION=Orders\", DISPLAY, OUTIN\n"
           "50 OPEN #2: \"SROW=2,SCOL=3,EROW=4,ECOL=20,BORDER=S,CAPTION=Lines,PARENT=1\", DISPLAY, OUTIN\n"
           "60 PRINT #2: \"HELLO\"\n" +
           marker(70, "after") +
           "80 LINPUT A$\n"
           "90 SYSTEM\n";
}

class WindowsByMode : public WindowsEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowsByMode, BorderedWindowWithCaptionAndANestedWindow)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    const bool gui = GetParam();
    const std::string mode = gui ? "gui" : "text";
    startProgram(std::string(gui ? "GUI ON\n" : "") + "SCREEN N=3007\n", windowsProgram());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("before")) << log();
    // The upper part of the frame, away from the status line and the
    // console's input line, which change as the program runs.
    const Geometry upper{m_frame.x, m_frame.y, m_frame.width, m_frame.height * 11 / 20};
    const wxImage before = grabScreen(upper);
    ASSERT_TRUE(reached("after")) << log();
    const wxImage after = grabScreen(upper);
    after.SaveFile(artifact("e2e_window_" + mode + ".png"), wxBITMAP_TYPE_PNG);

    // What changed is the outer window: its border around rows 3-10 and
    // columns 5-50 of the 24 x 80 screen (about 48 cells with the border)
    // near the top left, its top border broken in the middle by the
    // caption, whose letters change pixels there.
    const Geometry box = changedBox(before, after);
    ASSERT_GT(box.width, 0) << "nothing changed on the screen";
    const std::string where = std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) +
                              "x" + std::to_string(box.height) + ", see e2e_window_" + mode + ".png";
    EXPECT_LT(box.y, upper.height / 3) << where;
    const std::vector<RowRuns> rows = changedRuns(before, after, box);
    int top = 0;
    for (int y = 0; y < int(rows.size()) / 3; ++y)
        if (rows[std::size_t(y)].longest() > rows[std::size_t(top)].longest())
            top = y;
    std::vector<std::pair<int, int>> segments;  // the line's long runs
    for (const auto& r : rows[std::size_t(top)].runs)
        if (r.second >= 16)
            segments.push_back(r);
    ASSERT_GE(segments.size(), 2u) << "no top border broken by a caption; " << where;
    const int left = segments.front().first;
    const int span = segments.back().first + segments.back().second - left;
    EXPECT_NEAR(double(span) / m_frame.width, 47.5 / 80, 0.06) << where;
    EXPECT_LT(left - m_frame.x, m_frame.width / 10) << where;
    const double cell = span / 47.5;
    int gapStart = 0, gapWidth = 0;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const int start = segments[i].first + segments[i].second;
        if (segments[i + 1].first - start > gapWidth) {
            gapStart = start;
            gapWidth = segments[i + 1].first - start;
        }
    }
    EXPECT_NEAR(gapWidth / cell, 6, 2.5) << "the caption's gap is not six letters wide; " << where;
    EXPECT_NEAR(gapStart + gapWidth / 2.0, left + span / 2.0, 2 * cell) << "caption not centred; " << where;
    int captionInk = 0;
    for (int y = 0; y < std::min<int>(int(rows.size()), top + int(cell * 2)); ++y)
        for (const auto& r : rows[std::size_t(y)].runs)
            if (r.first >= gapStart && r.first < gapStart + gapWidth)
                captionInk += r.second;
    EXPECT_GT(captionInk, 20) << "no letters in the caption's gap; " << where;

    // The nested window: a line about 20 cells long (its bottom border or
    // its shadow) between the outer window's top and bottom borders,
    // starting a few cells in.
    bool nested = false;
    for (std::size_t y = std::size_t(top) + 2; y + 4 < rows.size() && !nested; ++y)
        for (const auto& r : rows[y].runs)
            if (std::abs(r.second / cell - 20) <= 2.5 && r.first - left > 1.5 * cell && r.first - left < 6 * cell)
                nested = true;
    EXPECT_TRUE(nested) << "no nested window in the outer one; " << where;
    endProgram();
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, WindowsByMode, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gui" : "Text"; });

// The open dialog of OPEN "NAME=OPEN:..." in the program's folder: a name
// typed into it opens that file (a second dialog with the same text opens
// another one beside it); Escape cancels with error 622.
TEST_F(WindowsEndToEnd, FileDialogReturnsTheChosenPathAndCancelGives622)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    write("picked.txt", "PICKED LINE\n");
    write("other.txt", "OTHER LINE\n");
    // Errors are written with their line; the second dialog's error is 622.
    startProgram("", "10 OPEN #4: \"NAME=result.out,REPLACE\", DISPLAY, OUTPUT\n"
                     "20 ON ERROR GOTO 200\n"
                     "30 OPEN #3: \"NAME=OPEN:*.txt\", DISPLAY, INPUT\n"
                     "35 OPEN #6: \"NAME=OPEN:*.txt\", DISPLAY, INPUT\n"
                     "40 LINPUT #3: A$\n"
                     "45 LINPUT #6: B$\n"
                     "50 PRINT #4: A$\n"
                     "55 PRINT #4: B$&\" \"&FILE$(6)\n"
                     "70 CLOSE #3\n"
                     "80 OPEN #5: \"NAME=OPEN:*.txt\", DISPLAY, INPUT\n"
                     "90 PRINT #4: \"OPENED\"\n"
                     "100 GOTO 300\n"
                     "200 PRINT #4: \"ERROR \"&STR$(ERR)&\" AT \"&STR$(LINE)\n"
                     "300 CLOSE #4\n"
                     "310 SYSTEM\n");
    if (HasFatalFailure())
        return;
    auto dialog = [] {
        Geometry g;
        waitFor(
            [&] {
                const auto found = visibleWindows("^Open$");
                if (found.empty())
                    return false;
                g = found.front().second;
                return true;
            },
            20s);
        return g;
    };
    Geometry open = dialog();
    ASSERT_GT(open.width, 0) << "no open dialog\n" << read("result.out") << log();
    std::this_thread::sleep_for(1s);
    run("xdotool mousemove " + std::to_string(open.x + open.width / 2) + " " + std::to_string(open.y + open.height / 2));
    std::this_thread::sleep_for(300ms);
    grabScreen(open).SaveFile(artifact("e2e_file_dialog.png"), wxBITMAP_TYPE_PNG);
    run("xdotool key ctrl+l");
    std::this_thread::sleep_for(300ms);
    run("xdotool type --delay 30 '" + (m_dir / "picked.txt").string() + "'");
    run("xdotool key Return");

    // A second dialog with the same text, while the first file is open,
    // opens the file picked there.
    std::this_thread::sleep_for(1s);
    open = dialog();
    ASSERT_GT(open.width, 0) << "no dialog for the second file\n" << read("result.out") << log();
    run("xdotool mousemove " + std::to_string(open.x + open.width / 2) + " " + std::to_string(open.y + open.height / 2));
    std::this_thread::sleep_for(300ms);
    run("xdotool key ctrl+l");
    std::this_thread::sleep_for(300ms);
    run("xdotool type --delay 30 '" + (m_dir / "other.txt").string() + "'");
    run("xdotool key Return");

    // The second dialog is cancelled.
    std::this_thread::sleep_for(1s);
    open = dialog();
    ASSERT_GT(open.width, 0) << "no second open dialog\n" << read("result.out") << log();
    run("xdotool mousemove " + std::to_string(open.x + open.width / 2) + " " + std::to_string(open.y + open.height / 2));
    std::this_thread::sleep_for(300ms);
    run("xdotool key Escape");

    ASSERT_TRUE(waitFor([&] { return read("result.out").find("ERROR") != std::string::npos ||
                                     read("result.out").find("OPENED") != std::string::npos; },
                        20s))
        << read("result.out") << log();
    EXPECT_EQ(read("result.out").find(" AT 30"), std::string::npos) << read("result.out");
    std::istringstream lines(read("result.out"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 3u) << read("result.out");
    EXPECT_EQ(got[0], "PICKED LINE");
    EXPECT_EQ(got[1].rfind("OTHER LINE ", 0), 0u) << got[1];
    EXPECT_EQ(got[1].substr(got[1].size() - 9), "other.txt") << "FILE$ names the picked file: " << got[1];
    EXPECT_EQ(got[2], "ERROR 622 AT 80");
}

} // namespace
} // namespace zq::testing
