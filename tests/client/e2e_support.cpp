#include "e2e_support.h"

#include "screen_grab.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/textscreen.h"

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <regex.h>

namespace zq::e2e {

Geometry windowGeometry(const std::string& id)
{
    Geometry g;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return g;
    const ::Window window = ::Window(std::strtoul(id.c_str(), nullptr, 10));
    XWindowAttributes attributes;
    ::Window child = 0;
    int x = 0, y = 0;
    if (XGetWindowAttributes(display, window, &attributes) &&
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        g = {x, y, attributes.width, attributes.height};
    XCloseDisplay(display);
    return g;
}

namespace {

// One property of a window as the server holds it: its type, its format
// (8, 16 or 32) and its items (32-bit ones as longs); type None when the
// window has no such property or is gone.
struct WindowProperty {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    std::vector<unsigned char> bytes;
    unsigned long item(unsigned long i) const { return reinterpret_cast<const unsigned long*>(bytes.data())[i]; }
};

WindowProperty windowProperty(Display* display, ::Window window, const char* name, Atom type, long longs)
{
    WindowProperty p;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, longs, False, type, &p.type,
                           &p.format, &p.count, &after, &data) != Success)
        p = {};
    if (data) {
        const std::size_t size = p.format == 32 ? sizeof(unsigned long) : std::size_t(p.format / 8);
        p.bytes.assign(data, data + p.count * size);
        XFree(data);
    }
    return p;
}

// Whether one window matches what `xdotool search --onlyvisible --name`
// (with `--all --pid` for an owner) asks: viewable, the process's, and its
// title (none counting as empty) matching the pattern.
bool matchesSearch(Display* display, ::Window window, const regex_t& pattern, pid_t owner)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    if (owner > 0) {
        const WindowProperty pid = windowProperty(display, window, "_NET_WM_PID", XA_CARDINAL, 1);
        if (pid.format != 32 || pid.count != 1 || pid_t(pid.item(0)) != owner)
            return false;
    }
    XTextProperty title{};
    bool matched = false;
    if (XGetWMName(display, window, &title) && title.nitems > 0) {
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display, &title, &list, &count) >= Success && list) {
            for (int i = 0; i < count && !matched; ++i)
                matched = ::regexec(&pattern, list[i], 0, nullptr, 0) == 0;
            XFreeStringList(list);
        }
    } else {
        matched = ::regexec(&pattern, "", 0, nullptr, 0) == 0;
    }
    if (title.value)
        XFree(title.value);
    return matched;
}

// The matching windows below PARENT, each before those inside it.
void collectWindows(Display* display, ::Window parent, const regex_t& pattern, pid_t owner, std::string& ids)
{
    ::Window root = 0, up = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        if (matchesSearch(display, children[i], pattern, owner))
            ids += std::to_string(children[i]) + "\n";
        collectWindows(display, children[i], pattern, owner, ids);
    }
    if (children)
        XFree(children);
}

// Errors of windows that go while they are looked at are let pass.
class QuietXErrors {
public:
    explicit QuietXErrors(Display* display) : m_display(display), m_previous(XSetErrorHandler([](Display*, XErrorEvent*) { return 0; })) {}
    ~QuietXErrors()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    QuietXErrors(const QuietXErrors&) = delete;
    QuietXErrors& operator=(const QuietXErrors&) = delete;

private:
    Display* m_display;
    XErrorHandler m_previous;
};

} // namespace

std::string findWindows(const std::string& namePattern, pid_t owner)
{
    regex_t pattern;
    if (::regcomp(&pattern, namePattern.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
        return {};
    std::string ids;
    if (Display* display = XOpenDisplay(nullptr)) {
        {
            const QuietXErrors quiet(display);
            collectWindows(display, DefaultRootWindow(display), pattern, owner, ids);
        }
        XCloseDisplay(display);
    }
    ::regfree(&pattern);
    return ids;
}

std::string windowName(const std::string& id)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    std::string title;
    {
        const QuietXErrors quiet(display);
        const ::Window window = ::Window(std::strtoul(id.c_str(), nullptr, 10));
        for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
            const WindowProperty name = windowProperty(display, window, property, AnyPropertyType, 1024);
            if (name.format == 8 && name.count > 0) {
                title.assign(name.bytes.begin(), name.bytes.end());
                break;
            }
        }
    }
    XCloseDisplay(display);
    return title;
}

bool windowManagerRuns()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const WindowProperty check =
        windowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
    XCloseDisplay(display);
    return check.type == XA_WINDOW && check.format == 32 && check.count == 1;
}

namespace {

// What one look saw of a thread: its state and, where counted, the CPU
// time it has spent (nanoseconds).
struct ThreadLook {
    char state = 'S';
    long long cpu = -1;   // -1: not counted
    std::string name;     // "pid (command)"
};
using ProcessLook = std::map<long, ThreadLook>;   // by thread id

// The numbers of the processes now running, each with its parent.
std::vector<std::pair<pid_t, pid_t>> processParents()
{
    std::vector<std::pair<pid_t, pid_t>> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        // After ") ": the state, then the parent.
        found.emplace_back(pid, pid_t(std::atoi(stat.c_str() + close + 4)));
    }
    ::closedir(proc);
    return found;
}

// This program's descendants: the session's servers, listener, terminal
// and what they started.
std::vector<pid_t> descendants()
{
    const std::vector<std::pair<pid_t, pid_t>> all = processParents();
    std::vector<pid_t> watched;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& [pid, ppid] : all)
            if (ppid == parent) {
                watched.push_back(pid);
                parents.push_back(pid);
            }
    }
    return watched;
}

// The X server and the window manager of scripts/xvfb-test.sh.
std::vector<pid_t> displayProcesses()
{
    std::vector<pid_t> found;
    for (const char* name : {"ZQ_XVFB_PID", "ZQ_XVFB_WM_PID"})
        if (const char* pid = std::getenv(name); pid && std::atoi(pid) > 0)
            found.push_back(pid_t(std::atoi(pid)));
    return found;
}

// The state of every thread of the processes, and their CPU time when
// counted (the X server's is not: the looks' own screen grabs cost it some).
void lookAt(const std::vector<pid_t>& processes, bool countTime, ProcessLook& look)
{
    for (const pid_t pid : processes) {
        const std::string task = "/proc/" + std::to_string(pid) + "/task";
        DIR* threads = ::opendir(task.c_str());
        if (!threads)
            continue;
        while (const dirent* entry = ::readdir(threads)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string stat = readFile(task + "/" + entry->d_name + "/stat");
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
                continue;
            ThreadLook& thread = look[std::atol(entry->d_name)];
            thread.state = stat[close + 2];
            thread.name = std::to_string(pid) + " " + stat.substr(open, close + 1 - open);
            if (countTime)
                thread.cpu = std::atoll(readFile(task + "/" + entry->d_name + "/schedstat").c_str());
        }
        ::closedir(threads);
    }
}

bool running(char state) { return state == 'R' || state == 'D'; }

// Why the session is not at rest between two looks; empty when it is: no
// thread came or went, none ran (or waited for the disk) at both looks, and
// together they spent under half the time between looks on the CPU (spent).
// A waiting program's timer that wakes it for a moment now and then leaves
// it at rest.
std::string unrestBetween(const ProcessLook& before, const ProcessLook& now, long long& spent)
{
    spent = 0;
    if (before.size() != now.size())
        return "threads came or went";
    for (const auto& [id, thread] : now) {
        const auto was = before.find(id);
        if (was == before.end())
            return "threads came or went";
        if (running(thread.state) && running(was->second.state))
            return "busy: " + thread.name + " " + thread.state;
        if (thread.cpu >= 0 && was->second.cpu >= 0)
            spent += thread.cpu - was->second.cpu;
    }
    if (spent >= 25000000)
        return "CPU time spent";
    return {};
}

// The whole screen's pixels through shared memory: a look costs a
// millisecond, where a plain XGetImage of the screen costs the X server a
// tenth of a second or more on a busy machine.
class ScreenLook {
public:
    ScreenLook() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display || !XShmQueryExtension(m_display))
            return;
        const int screen = DefaultScreen(m_display);
        m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), unsigned(DefaultDepth(m_display, screen)),
                                  ZPixmap, nullptr, &m_segment, unsigned(DisplayWidth(m_display, screen)),
                                  unsigned(DisplayHeight(m_display, screen)));
        if (!m_image)
            return;
        m_segment.shmid = ::shmget(IPC_PRIVATE, std::size_t(m_image->bytes_per_line) * unsigned(m_image->height),
                                   IPC_CREAT | 0600);
        if (m_segment.shmid < 0)
            return;
        m_segment.shmaddr = m_image->data = static_cast<char*>(::shmat(m_segment.shmid, nullptr, 0));
        m_segment.readOnly = False;
        // A server that cannot attach it answers with an error, which must
        // not end the program: the plain way is taken then. The segment is
        // removed once both ends hold it, so nothing is left behind.
        s_refused = false;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            s_refused = true;
            return 0;
        });
        m_attached = m_segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(m_display, &m_segment);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        m_attached = m_attached && !s_refused;
        ::shmctl(m_segment.shmid, IPC_RMID, nullptr);
    }
    ~ScreenLook()
    {
        if (m_attached)
            XShmDetach(m_display, &m_segment);
        if (m_segment.shmaddr && m_segment.shmaddr != reinterpret_cast<char*>(-1))
            ::shmdt(m_segment.shmaddr);
        if (m_image) {
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }
    ScreenLook(const ScreenLook&) = delete;
    ScreenLook& operator=(const ScreenLook&) = delete;

    // A number that changes whenever the screen's pixels do; 0 without a
    // display. The last look is kept and compared, which costs a tenth of
    // what hashing the pixels did.
    std::size_t digest()
    {
        if (!m_display)
            return 0;
        const ::Window root = DefaultRootWindow(m_display);
        if (m_attached && XShmGetImage(m_display, root, m_image, 0, 0, AllPlanes))
            return versionOf(m_image->data, std::size_t(m_image->bytes_per_line) * unsigned(m_image->height));
        XImage* image = XGetImage(m_display, root, 0, 0, unsigned(DisplayWidth(m_display, DefaultScreen(m_display))),
                                  unsigned(DisplayHeight(m_display, DefaultScreen(m_display))), AllPlanes, ZPixmap);
        if (!image)
            return 0;
        const std::size_t version =
            versionOf(image->data, std::size_t(image->bytes_per_line) * unsigned(image->height));
        XDestroyImage(image);
        return version;
    }

private:
    std::size_t versionOf(const char* pixels, std::size_t size)
    {
        if (m_last.size() != size || std::memcmp(m_last.data(), pixels, size) != 0) {
            m_last.assign(pixels, pixels + size);
            ++m_version;
        }
        return m_version;
    }

    static inline std::atomic<bool> s_refused{false};
    std::vector<char> m_last;
    std::size_t m_version = 0;
    Display* m_display;
    XShmSegmentInfo m_segment{};
    XImage* m_image = nullptr;
    bool m_attached = false;
};

} // namespace

namespace {
thread_local std::string unrest;
}

const std::string& lastUnrest() { return unrest; }

bool restedFor(std::chrono::milliseconds calm, std::chrono::milliseconds limit, const std::function<bool()>& done)
{
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    const auto end = begin + limit;
    ScreenLook screenLook;
    ProcessLook before;
    std::size_t screenBefore = 0;
    bool first = true;
    auto calmSince = Clock::now();
    long long spentSince = 0;   // CPU nanoseconds spent since calmSince
    bool rested = false;
    unrest = "no look yet";
    for (;;) {
        if (done && done()) {
            rested = true;
            break;
        }
        ProcessLook now;
        lookAt(descendants(), true, now);
        lookAt(displayProcesses(), false, now);
        const std::size_t screen = screenLook.digest();
        long long spent = 0;
        std::string why = first ? "no look yet" : unrestBetween(before, now, spent);
        if (why.empty() && screen != screenBefore)
            why = "the screen changed";
        spentSince += spent;
        const auto quiet = Clock::now() - calmSince;
        // At rest: still at every look, and a tenth of a CPU at most since.
        if (why.empty() && quiet >= calm &&
            spentSince > std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count() / 10)
            why = "CPU time spent";
        if (!why.empty()) {
            calmSince = Clock::now();
            spentSince = 0;
            unrest = why;
        } else if (quiet >= calm) {
            rested = true;
            break;
        }
        if (Clock::now() >= end)
            break;
        before = std::move(now);
        screenBefore = screen;
        first = false;
        std::this_thread::sleep_for(50ms);
    }
    // ZQ_E2E_TRACE set: each wait says how long it took, to find the slow ones.
    if (std::getenv("ZQ_E2E_TRACE"))
        std::fprintf(stderr, "[rest] %s after %lld ms (last astir: %s)\n", rested ? "reached" : "not reached",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()),
                     unrest.c_str());
    return rested;
}

namespace {

// Pixels that differ from the image's most common colour.
std::vector<std::uint8_t> inkMask(const wxImage& image)
{
    const int n = image.GetWidth() * image.GetHeight();
    const unsigned char* d = image.GetData();
    auto colourAt = [d](int i) { return std::uint32_t(d[3 * i] << 16 | d[3 * i + 1] << 8 | d[3 * i + 2]); };
    std::unordered_map<std::uint32_t, int> counts;
    for (int i = 0; i < n; ++i)
        ++counts[colourAt(i)];
    std::uint32_t background = 0;
    int best = -1;
    for (auto [colour, count] : counts)
        if (count > best) {
            best = count;
            background = colour;
        }
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        mask[std::size_t(i)] = colourAt(i) != background;
    return mask;
}

// An ink mask with the places of its ink, to look for templates in.
struct InkImage {
    InkImage(std::vector<std::uint8_t> m, int w, int h) : mask(std::move(m)), width(w), height(h)
    {
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i])
                ink.push_back(i);
    }
    std::vector<std::uint8_t> mask;
    int width, height;
    std::vector<std::size_t> ink;
};

// Whether the ink of the template appears somewhere in the ink of the image:
// a window of the image equal to the template, ink and blank alike. A
// window can match only where the template's first ink lies on ink of the
// image, so only those places are compared (a screen has far less ink than
// places).
bool containsInk(const InkImage& image, const std::vector<std::uint8_t>& tmpl, int tw, int th)
{
    const int iw = image.width, ih = image.height;
    if (tw > iw || th > ih)
        return false;
    auto matchesAt = [&](int x, int y) {
        for (int ty = 0; ty < th; ++ty) {
            const std::uint8_t* row = &image.mask[std::size_t((y + ty) * iw + x)];
            const std::uint8_t* want = &tmpl[std::size_t(ty * tw)];
            if (!std::equal(want, want + tw, row))
                return false;
        }
        return true;
    };
    const auto first = std::find(tmpl.begin(), tmpl.end(), std::uint8_t(1));
    if (first == tmpl.end()) {
        // A template without ink: any blank window of its size.
        for (int y = 0; y + th <= ih; ++y)
            for (int x = 0; x + tw <= iw; ++x)
                if (matchesAt(x, y))
                    return true;
        return false;
    }
    const int anchorY = int(first - tmpl.begin()) / tw, anchorX = int(first - tmpl.begin()) % tw;
    for (const std::size_t at : image.ink) {
        const int x = int(at % std::size_t(iw)) - anchorX, y = int(at / std::size_t(iw)) - anchorY;
        if (x >= 0 && y >= 0 && x + tw <= iw && y + th <= ih && matchesAt(x, y))
            return true;
    }
    return false;
}

} // namespace

// The ink of text as the text screen draws it, at the cell sizes a 700 x 500
// frame can give, somewhere in the screenshot.
bool consoleShows(const wxImage& shot, const std::string& text)
{
    return consoleShows(shot, text, {6, 14}, {10, 24});
}

bool consoleShows(const wxImage& shot, const std::string& text, std::pair<int, int> minCell,
                  std::pair<int, int> maxCell)
{
    const InkImage shotInk(inkMask(shot), shot.GetWidth(), shot.GetHeight());
    auto* host = new wxFrame(nullptr, wxID_ANY, "reference");
    auto* reference = new zq::client::TextScreenWindow(host, 1, int(text.size()) + 1);
    bool found = false;
    for (int h = minCell.second; h <= maxCell.second && !found; ++h) {
        for (int w = minCell.first; w <= maxCell.first && !found; ++w) {
            reference->setCellSize(w, h);
            reference->clearScreen();
            reference->writeText(0, 0, " " + text);
            reference->setCaret(0, int(text.size()));
            reference->cells().showCaret(false);
            reference->repaintAll();
            const wxImage cells = reference->screenshot();
            // The letters without the leading blank cell.
            const wxImage letters = cells.GetSubImage(wxRect(w, 0, int(text.size()) * w, h));
            found = containsInk(shotInk, inkMask(letters), letters.GetWidth(), letters.GetHeight());
        }
    }
    host->Destroy();
    zq::pumpPendingEvents();
    return found;
}

LabelInk labelInk(const std::string& text, int wrapWidth)
{
    auto* host = new wxDialog(nullptr, wxID_ANY, "reference");
    auto* label = new wxStaticText(host, wxID_ANY, wxString::FromUTF8(text));
    if (wrapWidth > 0)
        label->Wrap(wrapWidth);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(label, 0, wxALL, 10);
    host->SetSizerAndFit(column);
    host->Show();
    // Mapped and drawn, however slowly the window manager places it.
    for (int i = 0; i < 30; ++i) {
        zq::pumpPendingEvents();
        // Not a wait: the events of this program's own dialog are served.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const wxRect r = label->GetScreenRect();
    const wxImage picture = grabScreen({r.x, r.y, r.width, r.height});
    host->Destroy();
    zq::pumpPendingEvents();
    LabelInk ink;
    if (!picture.IsOk())
        return ink;
    ink.mask = inkMask(picture);
    ink.width = picture.GetWidth();
    ink.height = picture.GetHeight();
    return ink;
}

bool showsInk(const wxImage& shot, const LabelInk& ink)
{
    if (!shot.IsOk() || ink.mask.empty() || ink.width > shot.GetWidth() || ink.height > shot.GetHeight())
        return false;
    return containsInk(InkImage(inkMask(shot), shot.GetWidth(), shot.GetHeight()), ink.mask, ink.width, ink.height);
}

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

int changedBelow(const wxImage& a, const wxImage& b, int y)
{
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return -1;
    int n = 0;
    for (int row = std::max(y, 0); row < a.GetHeight(); ++row)
        for (int x = 0; x < a.GetWidth(); ++x)
            n += a.GetRed(x, row) != b.GetRed(x, row) || a.GetGreen(x, row) != b.GetGreen(x, row) ||
                 a.GetBlue(x, row) != b.GetBlue(x, row);
    return n;
}

double blackShare(const wxImage& image)
{
    if (!image.IsOk() || image.GetWidth() * image.GetHeight() == 0)
        return 1;
    int black = 0;
    const unsigned char* p = image.GetData();
    const int n = image.GetWidth() * image.GetHeight();
    for (int i = 0; i < n; ++i)
        black += p[3 * i] < 24 && p[3 * i + 1] < 24 && p[3 * i + 2] < 24;
    return double(black) / n;
}

double inkShare(const wxImage& image)
{
    if (!image.IsOk() || image.GetWidth() * image.GetHeight() == 0)
        return 0;
    const int corner = image.GetRed(2, 2) + image.GetGreen(2, 2) + image.GetBlue(2, 2);
    int ink = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            ink += image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < corner - 250;
    return double(ink) / (image.GetWidth() * image.GetHeight());
}

bool hasLongInkRow(const wxImage& image, double share)
{
    if (!image.IsOk())
        return false;
    const int corner = image.GetRed(2, 2) + image.GetGreen(2, 2) + image.GetBlue(2, 2);
    for (int y = 0; y < image.GetHeight(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < corner - 150) {
                left = left < 0 ? x : left;
                right = x;
            }
        if (left >= 0 && right - left > share * image.GetWidth())
            return true;
    }
    return false;
}

namespace {

// A window's background comes before its text: a picture between the two
// shows a window that has not painted yet.
bool looksPainted(const wxImage& picture) { return blackShare(picture) < 0.25 && inkShare(picture) > 0.002; }

} // namespace

wxImage paintedPicture(const Geometry& where)
{
    wxImage picture;
    waitFor(
        [&] {
            picture = grabScreen(where);
            return looksPainted(picture);
        },
        PAINTED_WITHIN, 20ms);
    return picture;
}

wxImage paintedPicture(const std::string& title)
{
    wxImage picture;
    waitFor(
        [&] {
            const std::vector<Geometry> found = visibleWindows(title);
            if (found.empty())
                return false;
            picture = grabScreen(found.front());
            return looksPainted(picture);
        },
        PAINTED_WITHIN, 20ms);
    return picture;
}

std::string artifact(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir + "/" + name;
}

void savePng(const wxImage& picture, const std::string& name)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (picture.IsOk())
        picture.SaveFile(artifact(name), wxBITMAP_TYPE_PNG);
}

void savePicture(const Geometry& where, const std::vector<std::uint8_t>& rgb, const std::string& name)
{
    std::ofstream out(artifact(name), std::ios::binary);
    out << "P6\n" << where.width << " " << where.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

} // namespace zq::e2e
