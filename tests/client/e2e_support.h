// What the end-to-end terminal tests share: shell commands, polling, the X
// windows of a session as xdotool sees them, a zqserver process started in
// a folder of its own, and pictures of the screen. The pictures and the
// settings a session starts with are in e2e_support.cpp (with the terminal's
// settings unit and the GUI toolkit); the rest is header only.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

class wxImage;

namespace zq::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The standard output of a shell command.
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

// Polls until done() holds or the limit passes; done() once more at the end.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit, std::chrono::milliseconds poll = 100ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(poll);
    }
    return done();
}

// Waits until the session rests for `calm`: looked at every 50 ms, the
// threads of every process this test started (and what they started) use
// a tenth of a CPU at most and none of them, nor of the X server and the
// window manager, runs at two looks in a row; no process comes or goes and
// the screen stays as it was.
// It stands for "the terminal has drawn what it was sent and waits for the
// next key or click" where nothing on the screen names it (a program wrote
// its marker file just before its input). done() ends the wait early (true);
// false when the limit passed first.
bool restedFor(std::chrono::milliseconds calm, std::chrono::milliseconds limit,
               const std::function<bool()>& done = {});

// Why the last wait of restedFor saw the session astir last.
const std::string& lastUnrest();

// The session at rest (see restedFor) for about 150 ms, ten seconds at most:
// a busy machine gets there late, an idle one at once.
inline bool settled(std::chrono::milliseconds limit = 10s)
{
    if (restedFor(150ms, limit))
        return true;
    // Not a failure: the test goes on as a fixed wait would have. Seen often,
    // it names a wait that should look for something more precise.
    std::fprintf(stderr, "[settled] the session did not rest within %lld ms (%s)\n",
                 static_cast<long long>(limit.count()), lastUnrest().c_str());
    return false;
}

// A file's bytes; empty when it cannot be read.
inline std::string readFile(const fs::path& path)
{
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// The lines of a text the program wrote, each without its line end and
// trailing blanks.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The first of those lines; empty when there is none.
inline std::string firstLine(const std::string& text)
{
    const std::vector<std::string> all = lines(text);
    return all.empty() ? std::string() : all.front();
}

inline bool haveXdotool() { return !run("command -v xdotool").empty(); }

// A window on the screen, as the X server places it.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// The window's client area on the screen, as the X server places it (a
// window manager puts it in a frame of its own; xdotool's own geometry then
// counts the frame's offset twice). Zero size when the window is gone.
Geometry windowGeometry(const std::string& id);

// The ids of the visible windows whose title matches the extended regular
// expression (case aside), one a line, as `xdotool search --onlyvisible
// --name` prints them; with an owner, only that process's windows (`--all
// --pid`). The search runs in this process: a test looks for windows over
// and over while it waits.
std::string findWindows(const std::string& namePattern, pid_t owner = 0);

// A window's title as `xdotool getwindowname` gives it (without the line's
// end); empty when it has none or is gone.
std::string windowName(const std::string& id);

inline std::vector<Geometry> searchWindows(const std::string& namePattern, pid_t owner = 0)
{
    std::vector<Geometry> found;
    std::istringstream ids(findWindows(namePattern, owner));
    for (std::string id; std::getline(ids, id);)
        found.push_back(windowGeometry(id));
    return found;
}

// The visible windows whose title matches the pattern.
inline std::vector<Geometry> visibleWindows(const std::string& name)
{
    return searchWindows(name);
}

// The same, of one process only (frames a test draws itself share titles).
inline std::vector<Geometry> visibleWindowsOf(pid_t owner, const std::string& name)
{
    return searchWindows(name, owner);
}

// The title of both the start-up window and the main frame, as a pattern.
inline const std::string TERMINAL_TITLE_PATTERN = "^Veltrane!$";

// The main frame (700 x 500 at first) as against the start-up window.
inline bool isMainFrame(const Geometry& g) { return g.width >= 600 && g.height >= 400; }

inline void click(int x, int y)
{
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Without a window manager the keyboard follows the pointer.
inline void pointAt(const Geometry& g)
{
    run("xdotool mousemove " + std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height / 2));
}

// Whether a window manager owns the screen (scripts/xvfb-test.sh starts one
// unless ZQ_XVFB_WM=none): the root window names its check window.
bool windowManagerRuns();

// Gives the keys to the process's visible window with the title, the
// largest when several match: a window manager activates it (and waits
// until it is active); without one the pointer goes to it.
inline void activateWindow(pid_t owner, const std::string& title)
{
    std::istringstream ids(findWindows(title, owner));
    std::string best;
    Geometry largest;
    for (std::string id; std::getline(ids, id);) {
        const Geometry g = windowGeometry(id);
        if (g.width * g.height > largest.width * largest.height) {
            largest = g;
            best = id;
        }
    }
    if (best.empty())
        return;
    if (windowManagerRuns())
        run("xdotool windowactivate --sync " + best + " 2>/dev/null");
    pointAt(largest);
}

// The window manager of scripts/xvfb-test.sh (ZQ_XVFB_WM_PID) stopped for
// as long as this lives: windows asked for meanwhile are mapped only once it
// goes on, as on a desktop too busy to answer at once. Does nothing without
// one.
class PausedWindowManager {
public:
    PausedWindowManager()
    {
        const char* pid = std::getenv("ZQ_XVFB_WM_PID");
        m_pid = pid && *pid ? pid_t(std::atoi(pid)) : 0;
        if (m_pid > 0 && ::kill(m_pid, SIGSTOP) != 0)
            m_pid = 0;
    }
    ~PausedWindowManager()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    PausedWindowManager(const PausedWindowManager&) = delete;
    PausedWindowManager& operator=(const PausedWindowManager&) = delete;
    bool paused() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};

// A line typed at the prompt and entered.
inline void typeLine(const std::string& text)
{
    run("xdotool type --delay 40 '" + text + "'");
    run("xdotool key Return");
}

// Typed at READY: statements that fail, each followed by RETRY or CONTINUE
// (which have nothing to go back to once the next line is typed), the error
// each answered kept in a variable, and a last line that writes those to
// answers.txt after "ANSWERS".
inline std::vector<std::string> retryAfterTypedErrorLines()
{
    return {"X = 1 / Z",
            "RETRY",
            "E1 = ERR",
            "PRINT \"A\" : PRINT \"B\" : PRINT \"C\" : X = 1 / Z",
            "CONTINUE",
            "E2 = ERR",
            "PRINT \"A\" : X = 1 / Z",
            "CONTINUE",
            "E3 = ERR",
            "OPEN #1: \"NAME=answers.txt,REPLACE\", DISPLAY, OUTPUT : PRINT #1: \"ANSWERS\"; E1; E2; E3 : CLOSE #1"};
}

// How many of the answers written by those lines are 211; -1 before the
// file holds them.
inline int answersOf211(const std::string& written)
{
    if (written.find("ANSWERS") == std::string::npos || written.find('\n') == std::string::npos)
        return -1;
    int count = 0;
    for (std::size_t at = written.find("211"); at != std::string::npos; at = written.find("211", at + 3))
        ++count;
    return count;
}

// A program line that writes a marker file the session waits for.
inline std::string marker(int line, const std::string& name)
{
    return std::to_string(line) + " OPEN #9: \"NAME=" + name + ",REPLACE\", DISPLAY, OUTPUT\n" +
           std::to_string(line + 1) + " CLOSE #9\n";
}

// In a child about to start a program: its files may grow to bytes at most
// (as on a nearly full disk; 0 leaves them be), and a write past that fails
// instead of ending the program (the limit's signal is ignored).
inline void limitFileSize(rlim_t bytes)
{
    if (bytes == 0)
        return;
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

struct ServerOptions {
    std::string argument;        // one command-line argument, or none
    bool dataHome = false;       // XDG_DATA_HOME in the folder too
    bool programsFirst = false;  // the folder first on PATH (programs the test provides)
    std::string program;         // the program in binDir (empty: serverProgram())
    rlim_t fileSizeLimit = 0;    // limitFileSize for the server
};

// The program the sessions start: zqserver with the terminal library beside
// it, or the one ZQ_E2E_PROGRAM names (zqcombined, with the terminal linked
// in, runs the same sessions).
inline std::string serverProgram()
{
    const char* named = std::getenv("ZQ_E2E_PROGRAM");
    return named && *named ? named : "zqserver";
}

// Starts binDir/zqserver (serverProgram()) in dir, its settings under
// dir/config and its output in dir/server.out. -1 when it cannot fork.
inline pid_t launchServer(const std::string& binDir, const fs::path& dir, const ServerOptions& options = {})
{
    const std::string server = binDir + "/" + (options.program.empty() ? serverProgram() : options.program);
    const std::string config = (dir / "config").string();
    const std::string data = (dir / "data").string();
    const std::string out = (dir / "server.out").string();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::chdir(dir.c_str()) != 0)
        ::_exit(126);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (options.dataHome)
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    if (options.programsFirst) {
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (dir.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(out.c_str(), "a", stderr);
    limitFileSize(options.fileSizeLimit);
    if (options.argument.empty())
        ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
    else
        ::execl(server.c_str(), server.c_str(), options.argument.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

// Ends a server at once.
inline void killServer(pid_t& server)
{
    if (server <= 0)
        return;
    ::kill(server, SIGTERM);
    int status = 0;
    ::waitpid(server, &status, 0);
    server = -1;
}

// Where the start-up window is clicked, from the middle of its foot (OK
// sits left of the middle, Wait right of it).
struct StartupClick {
    int fromMiddle = -50;
    int fromFoot = 24;
};

// Settings (under configHome, as XDG_CONFIG_HOME) of a user who already
// started the terminal today: the start-up window then waits only when it
// shows messages. Written through the terminal's own settings unit.
void markStartedToday(const fs::path& configHome);

// Answers the start-up window, when it is still up, and waits for the main
// frame (frame). The windows come from windows(); an empty answer is success.
template <class Lister>
std::string openMainFrame(Lister windows, StartupClick where, Geometry& frame,
                          std::chrono::milliseconds poll = 100ms)
{
    if (!waitFor([&] { return !windows().empty(); }, 30s, poll))
        return "no start-up window";
    // A start that does not wait closes the start-up window by itself: once
    // the session rests, what is up is what needs an answer.
    settled();
    const std::vector<Geometry> first = windows();
    bool framedAlready = false;
    for (const Geometry& g : first)
        framedAlready = framedAlready || isMainFrame(g);
    if (!framedAlready && !first.empty()) {
        const Geometry splash = first.front();
        click(splash.x + splash.width / 2 + where.fromMiddle, splash.y + splash.height - where.fromFoot);
    }
    const bool framed = waitFor(
        [&] {
            for (const Geometry& g : windows())
                if (isMainFrame(g)) {
                    frame = g;
                    return true;
                }
            return false;
        },
        20s, poll);
    if (!framed)
        return "no main window";
    // Drawn and waiting for keys.
    settled();
    return {};
}

inline std::string openMainFrame(StartupClick where, Geometry& frame, std::chrono::milliseconds poll = 100ms)
{
    return openMainFrame([] { return visibleWindows(TERMINAL_TITLE_PATTERN); }, where, frame, poll);
}

struct SessionOptions {
    int logging = 10;                              // the LOGGING level of zqconfig.sys
    StartupClick click;                            // where the start-up window is answered
    std::chrono::milliseconds poll = 100ms;        // between looks at windows and files
    ServerOptions server;
};

// A session of the real zqserver with the real terminal library on the
// current X display, driven with xdotool: it works in a folder of its own
// (zq-<tag>-<pid> in the temporary folder, removed at the end unless kept),
// where the program reports through files it writes.
class Session {
public:
    explicit Session(const std::string& tag, SessionOptions options = {})
        : m_options(std::move(options)),
          m_dir(fs::temp_directory_path() / ("zq-" + tag + "-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "config");
    }
    virtual ~Session()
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
    pid_t server() const { return m_server; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(m_dir / name) << text; }
    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }
    // Waits up to first for a file the program writes; an input still
    // waiting (a key it never got) is then ended with Esc, up to three
    // times, so that the program can go on. False when it had to.
    bool writtenOrEscaped(const std::string& name, std::chrono::milliseconds first)
    {
        if (waitFor([&] { return exists(name); }, first))
            return true;
        for (int i = 0; i < 3 && !exists(name); ++i) {
            keys("Escape");
            waitFor([&] { return exists(name); }, std::chrono::seconds(3));
        }
        return false;
    }
    std::string read(const std::string& name) const { return readFile(m_dir / name); }
    std::string log() const { return read("session.log") + read("server.out"); }

    // zqconfig.sys: logging to session.log, then the lines given.
    void configure(const std::string& config) const
    {
        write("zqconfig.sys", "LOGGING " + std::to_string(m_options.logging) + ", session.log\n" + config);
    }

    // The next launch is the user's first of the day (fresh settings): the
    // start-up window waits for its time unless answered.
    void startFirstOfDay() { m_firstOfDay = true; }

    // Starts binDir/zqserver in the folder; an empty answer is success.
    std::string launch(const std::string& binDir)
    {
        if (!m_firstOfDay)
            markStartedToday(m_dir / "config");
        m_server = launchServer(binDir, m_dir, m_options.server);
        return m_server < 0 ? "fork failed" : "";
    }

    // Answers the start-up window and waits for the main frame.
    std::string openFrame() { return openMainFrame(m_options.click, m_frame, m_options.poll); }

    // Starts zqserver with the configuration lines, answers the start-up
    // window and runs the program from a procedure file (LOAD it as
    // source, RUN) whose name is typed at READY, after the line typedFirst
    // when there is one. An empty answer is success.
    std::string start(const std::string& binDir, const std::string& config, const std::string& program,
                      const std::string& typedFirst = "")
    {
        configure(config);
        write("prog.txt", program);
        write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
        if (std::string failed = launch(binDir); !failed.empty())
            return failed;
        if (std::string failed = openFrame(); !failed.empty())
            return failed;
        pointAtFrame();
        if (!typedFirst.empty()) {
            typeLine(typedFirst);
            settled();
            pointAtFrame();
        }
        typeLine("PROC run.prc");
        return {};
    }

    // The session's window that waits for keys gets them: the console when
    // it is shown (READY after a GUI-mode program), else the main frame. A
    // window manager activates it; without one the keyboard follows the
    // pointer.
    void pointAtFrame() const
    {
        if (m_server > 0 && windowManagerRuns()) {
            const std::string console = "^Command Console$";
            activateWindow(m_server, visibleWindowsOf(m_server, console).empty() ? TERMINAL_TITLE_PATTERN : console);
        }
        pointAt(m_frame);
        settled();
    }
    // The session's visible window with the title gets the keys.
    void activate(const std::string& title) const { activateWindow(m_server, title); }
    void keys(const std::string& names) const { run("xdotool key --delay 80 " + names); }
    void type(const std::string& text) const { run("xdotool type --delay 80 '" + text + "'"); }

    // Waits for a file the program writes, then for the session to rest
    // (settled()): the program's next input is drawn and takes keys. settle
    // bounds that second wait.
    bool reached(const std::string& name, std::chrono::milliseconds settle = 10s) const
    {
        const bool found = waitFor([&] { return exists(name); }, 30s, m_options.poll);
        settled(settle);
        return found;
    }

    // The first line of a file the program writes, once its line end is
    // there (the file exists as soon as it is opened); what it holds when
    // ten seconds passed first.
    std::string firstLineOf(const std::string& name) const
    {
        waitFor([&] { return read(name).find('\n') != std::string::npos; }, 10s, m_options.poll);
        return firstLine(read(name));
    }

    // The modification time of a file the program wrote, in seconds.
    double writtenAt(const std::string& name) const
    {
        struct stat st {};
        if (::stat((m_dir / name).c_str(), &st) != 0)
            return -1;
        return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    }

    // Whether the server ended within the limit (its wait status in status).
    bool ended(std::chrono::milliseconds limit, int& status)
    {
        if (m_server <= 0 || !waitFor([&] { return ::waitpid(m_server, &status, WNOHANG) == m_server; }, limit,
                                      m_options.poll))
            return false;
        m_server = -1;
        return true;
    }

    // Gives the server ten seconds to end by itself, then ends it; a
    // session that rests a second meanwhile waits for keys that will not
    // come, and is ended then.
    void stop()
    {
        if (m_server <= 0)
            return;
        int status = 0;
        bool gone = false;
        restedFor(1s, 10s, [&] { return gone = ::waitpid(m_server, &status, WNOHANG) == m_server; });
        if (gone)
            m_server = -1;
        else
            kill();
    }

    // Ends the server at once.
    void kill() { killServer(m_server); }

protected:
    // The process whose windows the session shows and whose end ends it
    // (a terminal started otherwise than by launch()).
    void adopt(pid_t process) { m_server = process; }
    bool kept() const { return m_keep; }
    std::chrono::milliseconds poll() const { return m_options.poll; }

    Geometry m_frame;

private:
    SessionOptions m_options;
    fs::path m_dir;
    pid_t m_server = -1;
    bool m_keep = false;
    bool m_firstOfDay = false;
};

// Pictures (e2e_support.cpp, with the GUI toolkit).

// The pixels of a rectangle of the screen; not IsOk() when unreadable.
wxImage grabScreen(const Geometry& r);

// Whether the text appears in a screenshot as the console's text screen
// draws it (at any cell size a 700 x 500 frame can give).
bool consoleShows(const wxImage& shot, const std::string& text);
// The same at any cell size from minCell to maxCell (width, height).
bool consoleShows(const wxImage& shot, const std::string& text, std::pair<int, int> minCell,
                  std::pair<int, int> maxCell);

// The ink of a text as a dialog's label draws it on this display (a dialog
// of the test's own shows it a moment); empty when it could not be read.
struct LabelInk {
    std::vector<std::uint8_t> mask;
    int width = 0, height = 0;
};
// wrapWidth: the label wrapped at that many pixels, as a dialog wraps a
// long message.
LabelInk labelInk(const std::string& text, int wrapWidth = 0);
// Whether that ink appears somewhere in a screenshot (of a dialog).
bool showsInk(const wxImage& shot, const LabelInk& ink);

// How many pixels of two pictures of one size differ; -1 when the sizes do.
int differingPixels(const wxImage& a, const wxImage& b);

// How many pixels of the two pictures differ in the rows from y on; -1
// when their sizes do.
int changedBelow(const wxImage& a, const wxImage& b, int y);

// The share of the picture's pixels that are (near) black; 1 for no picture.
double blackShare(const wxImage& image);

// The share of the picture's pixels much darker than its corner (text).
double inkShare(const wxImage& image);

// A pixel row of the picture with ink (darker than its corner) across at
// least that share of its width.
bool hasLongInkRow(const wxImage& image, double share);

// How long after its map a window may take to show its picture.
constexpr auto PAINTED_WITHIN = 1s;

// The picture of a window just mapped, once it is painted (not mostly
// black, and showing text) or when its time is up; the window is not moved.
wxImage paintedPicture(const Geometry& where);

// The picture of the first visible window of the title, looked up again at
// each look (a window manager may place it after its map), once it is
// painted and shows text (ink), or when its time is up.
wxImage paintedPicture(const std::string& title);

// A path in the build's test-artifacts/client folder (made when missing).
std::string artifact(const std::string& name);

// Keeps the picture as a PNG file of that name in the artifacts folder.
void savePng(const wxImage& picture, const std::string& name);

// Keeps the RGB pixels of the area as a PPM picture of that name in the
// artifacts folder, for a look after a run.
void savePicture(const Geometry& where, const std::vector<std::uint8_t>& rgb, const std::string& name);

} // namespace zq::e2e
