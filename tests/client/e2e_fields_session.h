// A session of the real zqserver with the real terminal library on the
// current X display, driven with xdotool: the program is written to a
// folder, loaded by a procedure file whose name is typed at READY, and
// reports through files it writes there. Used by the field tests and the
// field-screen benchmark. Header only; needs xdotool.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zq::fieldsession {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string run(const std::string& command)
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
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline std::vector<Geometry> visibleWindows(const std::string& name)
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

inline bool haveXdotool() { return !run("command -v xdotool").empty(); }

// A program line that writes a marker file the session waits for.
inline std::string marker(int line, const std::string& name)
{
    return std::to_string(line) + " OPEN #9: \"NAME=" + name + ",REPLACE\", DISPLAY, OUTPUT\n" +
           std::to_string(line + 1) + " CLOSE #9\n";
}

class Session {
public:
    explicit Session(const std::string& tag)
    {
        m_dir = fs::temp_directory_path() / ("zq-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "config");
    }
    ~Session()
    {
        stop();
        if (!m_keep) {
            std::error_code ignored;
            fs::remove_all(m_dir, ignored);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void keep() { m_keep = true; }
    const fs::path& dir() const { return m_dir; }
    const Geometry& frame() const { return m_frame; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(m_dir / name) << text; }
    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }
    std::string read(const std::string& name) const
    {
        std::ostringstream text;
        text << std::ifstream(m_dir / name, std::ios::binary).rdbuf();
        return text.str();
    }
    std::string log() const { return read("session.log") + read("server.out"); }

    // Starts zqserver (binDir/zqserver) with the configuration lines, answers
    // the start-up window and runs the program. An empty error is success.
    std::string start(const std::string& binDir, const std::string& config, const std::string& program)
    {
        write("zqconfig.sys", "LOGGING 2, session.log\n" + config);
        write("prog.txt", program);
        write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
        const std::string server = binDir + "/zqserver";
        const std::string configHome = (m_dir / "config").string();
        m_server = ::fork();
        if (m_server < 0)
            return "fork failed";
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
        if (!waitFor([] { return !visibleWindows("^Veltrane!$").empty(); }, 30s))
            return "no start-up window";
        std::this_thread::sleep_for(500ms);
        const Geometry splash = visibleWindows("^Veltrane!$").front();
        run("xdotool mousemove " + std::to_string(splash.x + splash.width / 2) + " " +
            std::to_string(splash.y + splash.height - 24) + " click 1");
        const bool framed = waitFor(
            [&] {
                for (const Geometry& g : visibleWindows("^Veltrane!$"))
                    if (g.width >= 600 && g.height >= 400) {
                        m_frame = g;
                        return true;
                    }
                return false;
            },
            20s);
        if (!framed)
            return "no main window";
        std::this_thread::sleep_for(1s);
        pointAtFrame();
        run("xdotool type --delay 40 'PROC run.prc'");
        run("xdotool key Return");
        return {};
    }

    // Without a window manager the keyboard follows the pointer.
    void pointAtFrame() const
    {
        run("xdotool mousemove " + std::to_string(m_frame.x + m_frame.width / 2) + " " +
            std::to_string(m_frame.y + m_frame.height / 2));
        std::this_thread::sleep_for(200ms);
    }
    void keys(const std::string& names) const { run("xdotool key --delay 80 " + names); }
    void type(const std::string& text) const { run("xdotool type --delay 80 '" + text + "'"); }

    bool reached(const std::string& name, std::chrono::milliseconds settle = 1500ms) const
    {
        const bool found = waitFor([&] { return exists(name); }, 30s);
        std::this_thread::sleep_for(settle);
        return found;
    }

    // The modification time of a file the program wrote, in seconds.
    double writtenAt(const std::string& name) const
    {
        struct stat st {};
        if (::stat((m_dir / name).c_str(), &st) != 0)
            return -1;
        return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    }

    void stop()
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

private:
    fs::path m_dir;
    pid_t m_server = -1;
    Geometry m_frame;
    bool m_keep = false;
};

} // namespace zq::fieldsession
