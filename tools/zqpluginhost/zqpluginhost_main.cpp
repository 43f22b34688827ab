// zqpluginhost: a small plug-in host. It makes a coloured X window of its
// own, loads the terminal library beside it and hands it the window through
// the plug-in record, so the terminal runs inside that window:
//
//   zqpluginhost [options] host label
//     --geometry WxH+X+Y   the host's window (default 900x600+0+0)
//     --colour RRGGBB      its colour (default 2060a0)
//     --size WxH           WIDTH and HEIGHT in the record (default: none given)
//     --hidden             HIDDEN in the record
//     --window ID          names that window id instead of its own
//     --stay               once the terminal ended, keep the window until
//                          SIGTERM or SIGINT
//
// It prints "window 0x<id>" once its window is on the screen and "the
// terminal ended with <code>" when the library ends the client, and exits
// with that code. The current folder is the library's host folder (the
// installation's certificate zqserver.crt is looked for there).
#include "tools/zqclient/terminallibrary.h"
#include "zqs/termmodel/hostbinding.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* PROGRAM = "zqpluginhost";
constexpr int MAP_WAIT_MS = 10000;

struct Options {
    int x = 0, y = 0, width = 900, height = 600;
    unsigned long colour = 0x2060a0;
    std::string size;  // "WxH" or empty
    bool hidden = false;
    unsigned long window = 0;  // another window to name
    bool stay = false;
    std::string host, label;
};

volatile std::sig_atomic_t g_ended = 0;
volatile std::sig_atomic_t g_code = 0;
volatile std::sig_atomic_t g_stop = 0;

extern "C" void exitHook(void*, int code)
{
    g_code = code;
    g_ended = 1;
    std::printf("%s: the terminal ended with %d\n", PROGRAM, code);
    std::fflush(stdout);
}

// Before the terminal ended a signal ends the host at once; after it, it
// ends the wait of --stay.
extern "C" void onStopSignal(int signal)
{
    if (!g_ended)
        std::_Exit(128 + signal);
    g_stop = 1;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr,
                 "usage: %s [--geometry WxH+X+Y] [--colour RRGGBB] [--size WxH] [--hidden] [--window ID] [--stay] "
                 "host label\n",
                 PROGRAM);
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--geometry" && hasValue) {
            unsigned w = 0, h = 0;
            if (std::sscanf(argv[++i], "%ux%u+%d+%d", &w, &h, &o.x, &o.y) != 4 || !w || !h || w > 16384 || h > 16384)
                usage();
            o.width = int(w);
            o.height = int(h);
        } else if (a == "--colour" && hasValue) {
            o.colour = std::strtoul(argv[++i], nullptr, 16) & 0xFFFFFF;
        } else if (a == "--size" && hasValue) {
            o.size = argv[++i];
        } else if (a == "--window" && hasValue) {
            o.window = std::strtoul(argv[++i], nullptr, 0);
        } else if (a == "--hidden") {
            o.hidden = true;
        } else if (a == "--stay") {
            o.stay = true;
        } else if (!a.empty() && a[0] == '-') {
            usage();
        } else {
            rest.push_back(a);
        }
    }
    if (rest.size() != 2)
        usage();
    o.host = rest[0];
    o.label = rest[1];
    return o;
}

unsigned long pixelOf(Display* display, unsigned long rgb)
{
    XColor c{};
    c.red = std::uint16_t(((rgb >> 16) & 0xFF) * 257);
    c.green = std::uint16_t(((rgb >> 8) & 0xFF) * 257);
    c.blue = std::uint16_t((rgb & 0xFF) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &c))
        return BlackPixel(display, DefaultScreen(display));
    return c.pixel;
}

// The host's window, on the screen; None when it did not appear in time.
// The server paints it in its colour wherever no child covers it.
Window makeHostWindow(Display* display, const Options& o)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), o.x, o.y, unsigned(o.width),
                                              unsigned(o.height), 0, 0, pixelOf(display, o.colour));
    XStoreName(display, window, PROGRAM);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = o.x;
    hints.y = o.y;
    hints.width = o.width;
    hints.height = o.height;
    XSetWMNormalHints(display, window, &hints);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XFlush(display);
    const std::time_t end = std::time(nullptr) + MAP_WAIT_MS / 1000;
    bool mapped = false;
    while (!mapped && std::time(nullptr) <= end) {
        XEvent e;
        if (XCheckTypedWindowEvent(display, window, MapNotify, &e)) {
            mapped = true;
        } else {
            const timespec pause{0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    // Nothing more is read from this connection.
    XSelectInput(display, window, NoEventMask);
    XSync(display, True);
    return mapped ? window : None;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zqtools;
    const Options o = parse(argc, argv);
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: no X display\n", PROGRAM);
        return 1;
    }
    const Window window = makeHostWindow(display, o);
    if (window == None) {
        std::fprintf(stderr, "%s: the window did not appear\n", PROGRAM);
        return 1;
    }
    std::printf("%s: window 0x%lx\n", PROGRAM, window);
    std::fflush(stdout);

    const std::string exe = ownPath();
    void* library = openTerminalLibrary(PROGRAM, exe, "zqclientdll" ZQ_LIBRARY_VERSION "-Linux-Release-gui.so");
    const std::string hostDirectory = currentFolder();
    if (!library || hostDirectory.empty())
        return 1;
    auto initClient = bind<InitClient>(PROGRAM, library, "initClient");
    auto setPluginArguments = bind<SetPluginArguments>(PROGRAM, library, "setPluginArguments");
    auto connectToServer = bind<NoArguments>(PROGRAM, library, "connectToServer");
    auto enterClientMainLoop = bind<NoArguments>(PROGRAM, library, "enterClientMainLoop");
    if (initClient(1, PROGRAM, exe.c_str(), hostDirectory.c_str(), hostDirectory.c_str(), nullptr, exitHook, nullptr,
                   nullptr) != 0)
        return 1;

    std::vector<const char*> names{"HOST", "LABEL"};
    std::vector<const char*> values{o.host.c_str(), o.label.c_str()};
    std::string width, height;
    if (!o.size.empty()) {
        const std::size_t x = o.size.find('x');
        width = o.size.substr(0, x);
        height = x == std::string::npos ? std::string() : o.size.substr(x + 1);
        names.insert(names.end(), {"WIDTH", "HEIGHT"});
        values.insert(values.end(), {width.c_str(), height.c_str()});
    }
    if (o.hidden) {
        names.push_back("HIDDEN");
        values.push_back("1");
    }
    const unsigned long named = o.window ? o.window : window;
    const zq::client::PluginArgumentRecord record{reinterpret_cast<void*>(std::uintptr_t(named)),
                                                  std::int32_t(names.size()), names.data(), values.data()};
    static unsigned char unloaded = 0;
    setPluginArguments(&record, nullptr, &unloaded);
    if (connectToServer() != 0)
        return 1;
    enterClientMainLoop();

    if (o.stay) {
        while (!g_stop) {
            const timespec pause{0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return g_ended ? (g_code & 0xFF) : 0;
}
