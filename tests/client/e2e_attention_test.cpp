// The attention key against a tight loop on the real console: zqserver with
// the real terminal library on the virtual display runs a program whose
// loop does nothing but count; Ctrl+A (the attention key) typed into the
// console window must reach it within 50 ms, through the GUI events the
// interpreter serves between lines. The program's ON ATTN handler writes the
// time it was entered; the key goes in through the XTest extension, timed
// as it is flushed to the display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

// Milliseconds within the current 1000 seconds of the wall clock, as the
// program computes them from TIMER.
double wallMilliseconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    return (seconds - 1000.0 * static_cast<long long>(seconds / 1000.0)) * 1000.0;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class AttentionKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("zq-attn-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "config");
        std::ofstream(m_dir / "zqconfig.sys") << "LOGGING 6, session.log\n";
        std::ofstream(m_dir / "loop.zqs") << "10 ON ATTN GOTO 100\n"
                                             "20 OPEN #9: \"NAME=started.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n"
                                             "30 PRINT #9: \"RUNNING\"\n"
                                             "40 CLOSE #9:\n"
                                             "50 DO\n"
                                             "60 I = I + 1\n"
                                             "70 LOOP\n"
                                             "100 T = TIMER\n"
                                             "110 T = (T - INT(T / 1000) * 1000) * 1000\n"
                                             "120 OPEN #9: \"NAME=stopped.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n"
                                             "130 PRINT #9: STR$(T)\n"
                                             "140 CLOSE #9:\n"
                                             "150 STOP\n";
        std::ofstream(m_dir / "run.prc") << "LOAD loop SOURCE\nRUN\n";
    }
    void TearDown() override
    {
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            int status = 0;
            ::waitpid(m_server, &status, 0);
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    void startServer()
    {
        const std::string server = std::string(ZQ_BIN_DIR) + "/zqserver";
        const std::string config = (m_dir / "config").string();
        m_server = ::fork();
        ASSERT_GE(m_server, 0);
        if (m_server == 0) {
            if (::chdir(m_dir.c_str()) != 0)
                ::_exit(126);
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            const std::string out = (m_dir / "server.out").string();
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(out.c_str(), "a", stderr);
            ::execl(server.c_str(), server.c_str(), "PROC run.prc", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // The visible windows titled "Veltrane!" (start-up window, console).
    static std::vector<Geometry> windows()
    {
        std::vector<Geometry> found;
        std::istringstream ids(run("xdotool search --onlyvisible --name '^Veltrane!$' 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
            std::istringstream shell(run("xdotool getwindowgeometry --shell " + id));
            Geometry g;
            for (std::string line; std::getline(shell, line);) {
                const auto eq = line.find('=');
                if (eq == std::string::npos)
                    continue;
                const int value = std::atoi(line.c_str() + eq + 1);
                const std::string key = line.substr(0, eq);
                if (key == "X") g.x = value;
                if (key == "Y") g.y = value;
                if (key == "WIDTH") g.width = value;
                if (key == "HEIGHT") g.height = value;
            }
            found.push_back(g);
        }
        return found;
    }
    static bool console(const Geometry& g) { return g.width >= 600 && g.height >= 400; }

    // Answers the start-up window (its OK button lets the session go on).
    bool answerStartupWindow()
    {
        for (const Geometry& g : windows())
            if (!console(g)) {
                std::this_thread::sleep_for(300ms);
                run("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
                    std::to_string(g.y + g.height - 24) + " click 1");
                return true;
            }
        return false;
    }

    // Puts the pointer (and with it the keyboard, no window manager) on the
    // console window.
    bool pointAtConsole()
    {
        for (const Geometry& g : windows())
            if (console(g)) {
                run("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " +
                    std::to_string(g.y + g.height / 2));
                return true;
            }
        return false;
    }

    fs::path m_dir;
    pid_t m_server = -1;
};

TEST_F(AttentionKey, StopsATightLoopWithin50Milliseconds)
{
    if (run("command -v xdotool").empty())
        GTEST_SKIP() << "xdotool is not installed";
    startServer();
    ASSERT_TRUE(waitFor([&] { return answerStartupWindow(); }, 30s)) << "no start-up window";
    ASSERT_TRUE(waitFor([&] { return fs::exists(m_dir / "started.txt"); }, 30s))
        << "the loop did not start:\n" << readFile(m_dir / "server.out") << readFile(m_dir / "session.log");
    ASSERT_TRUE(waitFor([&] { return pointAtConsole(); }, 10s)) << "no console window";
    // The loop has gone round for a while, polling as it does.
    std::this_thread::sleep_for(300ms);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode a = XKeysymToKeycode(display, XK_a);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, a, True, CurrentTime);
    XTestFakeKeyEvent(display, a, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
    const double sent = wallMilliseconds();
    XCloseDisplay(display);
    ASSERT_TRUE(waitFor([&] { return !readFile(m_dir / "stopped.txt").empty(); }, 5s))
        << "the attention key did not stop the loop:\n" << readFile(m_dir / "session.log");
    double handled = std::atof(readFile(m_dir / "stopped.txt").c_str());
    if (handled < sent - 500000)
        handled += 1000000; // the 1000-second window turned over
    EXPECT_LT(handled - sent, 50.0) << "the handler ran " << handled - sent << " ms after the key";
}

} // namespace
