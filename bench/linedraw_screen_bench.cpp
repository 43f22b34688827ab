// A window full of box drawing repainted, through the real zqserver with
// the real terminal library in GUI mode, side by side with the same window
// without line drawing, in one run:
//
//   raised    CONFIG GRAPHIC_LINEDRAW RAISED: glyphs cut from the strip picture
//   thinsunk  THINSUNK: glyphs drawn as grooves
//   off       OFF: the same characters drawn by the character painter
//   plain     the same window in "+", "-" and "|" (labels only)
//
// The window: 23 rows of 79 cells, rows of box lines with crossings between
// rows of 13 cells ("| Cell|"): 166 line drawings and 143 labels (the plain
// window: 23 labels). The program then polls the keyboard, so that the
// terminal serves its events at once.
//
// Two figures per window, ms from the X request until the frame's pixels
// are back to what they were (read from the X server):
//   repaint   a window of ours covering the frame is taken away: everything
//             is painted again, nothing rebuilt;
//   resize    the frame is made larger or smaller again: the cells and the
//             font change size, the glyph strip is drawn again and every
//             line drawing composed again at the new size.
// Medians of ROUNDS, with the slowest; "grab_ms" is what one read of the
// frame's pixels costs (the figures' resolution).
//
// The same window through the terminal library in this process (the field
// request the interpreter sends, answered by the library itself): the
// painting alone, without the X server's round trips and the toolkit's
// frame scheduling:
//   library_repaint   the frame refreshed and updated at once;
//   library_resize    the session's area laid out at the other size (cells,
//                     strip, controls) and updated at once;
// each also as processor time of the painting thread ("_cpu"), which the
// machine's load stretches less.
//
// Needs an X display and xdotool:
//   scripts/xvfb-test.sh build/bin/bench_linedraw_screen
#include "../tests/client/e2e_fields_session.h"
#include "../tests/client/terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/inputfields.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/linedrawglyphs.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zq::fieldsession;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 20;
constexpr auto ROUND_LIMIT = std::chrono::seconds(10);

enum Kind { RAISED, THINSUNK, OFF, PLAIN };

// Rows 1-23: box lines on odd rows, cells between them on even ones.
std::string program(Kind kind)
{
    const char* mode = kind == RAISED ? "RAISED" : kind == OFF ? "OFF" : "THINSUNK";
    // Top, middle and bottom lines, and the row of cells.
    std::string top, middle, bottom, cells;
    if (kind == PLAIN) {
        top = middle = bottom = "\"+\" & RPT$(RPT$(\"-\", 5) & \"+\", 13)";
        cells = "\"|\" & RPT$(\" Cell|\", 13)";
    } else {
        auto line = [](int left, int cross, int right) {
            return "CHR$(" + std::to_string(left) + ") & RPT$(RPT$(CHR$(205), 5) & CHR$(" + std::to_string(cross) +
                   "), 12) & RPT$(CHR$(205), 5) & CHR$(" + std::to_string(right) + ")";
        };
        top = line(201, 203, 187);
        middle = line(204, 206, 185);
        bottom = line(200, 202, 188);
        cells = "CHR$(186) & RPT$(\" Cell\" & CHR$(186), 13)";
    }
    return "5 EXECUTE \"CONFIG GRAPHIC_LINEDRAW " + std::string(mode) +
           "\"\n"
           "10 DIM S$(23)*20, V$(23)*80\n"
           "20 FOR R = 1 TO 23\n"
           "30 LET S$(R) = STR$(R) & \",1,C 79\"\n"
           "40 IF R = 1 THEN LET V$(R) = " + top + "\n"
           "45 IF R = 23 THEN LET V$(R) = " + bottom + "\n"
           "50 IF R > 1 AND R < 23 AND MOD(R, 2) = 1 THEN LET V$(R) = " + middle + "\n"
           "55 IF MOD(R, 2) = 0 THEN LET V$(R) = " + cells + "\n"
           "60 NEXT R\n"
           "70 PRINT FIELDS MAT S$: MAT V$\n" +
           marker(80, "shown") +
           "100 LET K$ = KSTAT$\n"
           "110 IF K$ = \"\" THEN GOTO 100\n"
           "120 SYSTEM\n";
}

// The frame on the X server: its pixels, a window of ours over it, its size.
class Frame {
public:
    explicit Frame(unsigned long window) : m_display(XOpenDisplay(nullptr)), m_window(window) {}
    ~Frame()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    bool ok() const { return m_display != nullptr; }

    // The frame's place on the screen.
    Geometry geometry() const
    {
        XWindowAttributes a{};
        Window child = 0;
        int x = 0, y = 0;
        XGetWindowAttributes(m_display, m_window, &a);
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // The pixels of the rectangle as the server holds them.
    std::vector<char> pixels(const Geometry& g) const
    {
        std::vector<char> out;
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), g.x, g.y, unsigned(g.width),
                                  unsigned(g.height), AllPlanes, ZPixmap);
        if (!image)
            return out;
        out.assign(image->data, image->data + std::size_t(image->bytes_per_line) * std::size_t(image->height));
        XDestroyImage(image);
        return out;
    }

    // Covers the rectangle with a window of ours until the server shows it.
    void cover(const Geometry& g)
    {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = 0xFF00FF;
        m_cover = XCreateWindow(m_display, DefaultRootWindow(m_display), g.x, g.y, unsigned(g.width),
                                unsigned(g.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(m_display, m_cover);
        XSync(m_display, False);
        const Geometry middle{g.x + g.width / 2, g.y + g.height / 2, 1, 1};
        waitFor([&] { return pixels(middle) == std::vector<char>{'\xFF', '\x00', '\xFF', '\x00'}; }, 5s);
    }
    void uncover()
    {
        XDestroyWindow(m_display, m_cover);
        XFlush(m_display);
        m_cover = 0;
    }
    void resize(int width, int height)
    {
        XResizeWindow(m_display, m_window, unsigned(width), unsigned(height));
        XFlush(m_display);
    }

private:
    Display* m_display;
    Window m_window;
    Window m_cover = 0;
};

// Waits until the frame shows the pixels again: ms from start, or -1 when
// it did not within the limit. Three rows across the frame are read until
// they match, then the whole frame confirms.
double untilShown(const Frame& frame, const Geometry& where, const std::vector<char>& expected, Clock::time_point start)
{
    const std::size_t row = expected.size() / std::size_t(std::max(where.height, 1));
    const int ys[] = {where.height / 4, where.height / 2, 3 * where.height / 4};
    while (Clock::now() - start < ROUND_LIMIT) {
        // A short pause: the X server draws for the terminal meanwhile.
        std::this_thread::sleep_for(200us);
        bool rows = true;
        for (int y : ys) {
            const std::vector<char> got = frame.pixels({where.x, where.y + y, where.width, 1});
            rows = rows && got.size() == row &&
                   std::memcmp(got.data(), expected.data() + std::size_t(y) * row, row) == 0;
        }
        if (!rows)
            continue;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (frame.pixels(where) == expected)
            return ms;
    }
    return -1;
}

// The pixels once they stopped changing for a while.
std::vector<char> settled(const Frame& frame, const Geometry& where)
{
    std::vector<char> last = frame.pixels(where);
    for (int same = 0; same < 5;) {
        std::this_thread::sleep_for(100ms);
        std::vector<char> now = frame.pixels(where);
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
    return last;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The main frame's X window.
unsigned long frameWindow()
{
    std::istringstream ids(zq::e2e::run("xdotool search --onlyvisible --name '^Veltrane!$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);)
        if (zq::e2e::isMainFrame(zq::e2e::windowGeometry(id)))
            return std::stoul(id);
    return 0;
}

// ---- the library in this process ---------------------------------------------

// The window's rows as the program builds them, in code page 437.
std::vector<std::string> rows(Kind kind)
{
    auto line = [&](char left, char cross, char right, char across) {
        std::string row(1, left);
        for (int i = 0; i < 12; ++i)
            row += std::string(5, across) + cross;
        return row + std::string(5, across) + right;
    };
    auto cells = [&](char bar) {
        std::string row(1, bar);
        for (int i = 0; i < 13; ++i)
            row += std::string(" Cell") + bar;
        return row;
    };
    std::vector<std::string> out;
    for (int r = 1; r <= 23; ++r) {
        if (kind == PLAIN)
            out.push_back(r % 2 ? line('+', '+', '+', '-') : cells('|'));
        else if (r % 2 == 0)
            out.push_back(cells(char(186)));
        else if (r == 1)
            out.push_back(line(char(201), char(203), char(187), char(205)));
        else if (r == 23)
            out.push_back(line(char(200), char(202), char(188), char(205)));
        else
            out.push_back(line(char(204), char(206), char(185), char(205)));
    }
    return out;
}

// The strip pictures the interpreter serves, from beside it.
std::vector<std::uint8_t> stripPicture(const char* name)
{
    std::ifstream in(std::string(ZQ_BIN_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of this thread, ms: what the painting itself costs,
// whatever else the machine runs.
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

struct InProcess {
    double repaint = -1, resize = -1;
    double repaintCpu = -1, resizeCpu = -1;
};

// The terminal library set up as the interpreter starts it, in GUI mode,
// showing the window; then repaints and size changes, each painted at once.
InProcess inProcess(Kind kind)
{
    using namespace zq;
    using namespace zq::client;
    zq::testing::resetTerminal();
    resetDispatcherState();
    resetKeyLayer();
    resetTerminalCore();
    installTerminalDispatcher();
    keyQueueHooks().beep = [] {};
    setStartupMessageBox([](const std::string&) {});
    initTerminalDefaults(clientFieldsConfig());
    // The interpreter's answer to the terminal's request for a strip.
    zq::testing::recordingHost().onSend = [](const zq::testing::SentPacket& sent) {
        if (sent.code != GET_SYSTEM_PICTURE_CALL)
            return;
        const std::vector<std::uint8_t> bytes = stripPicture(sent.text(0).c_str());
        RemoteArgs args;
        fillRemoteArgs(args, {remoteBytes(bytes.data(), std::int32_t(bytes.size())), remoteInt(0)});
        std::unique_ptr<SocketPacket> reply(buildRemotePacket(GET_SYSTEM_PICTURE_RET, args, 0));
        transferMessage(reply.get());
    };
    zq::testing::MainWindowCall window;
    window.sessionFlags = CONFIG_GUI_CONSOLE;
    zq::testing::sendMainWindow(window);
    WinTerm* frame = mainWinTerm();
    ScreenChain* chain = currentScreenChain();
    InProcess result;
    if (!frame || !chain)
        return result;
    frame->Show();
    zq::testing::pumpFor(300);
    clientFieldsConfig().lineDrawKind = kind == RAISED ? term::LINE_DRAW_RAISED
                                        : kind == OFF  ? term::LINE_DRAW_OFF
                                                       : term::LINE_DRAW_THINSUNK;
    term::FieldsRequest show;
    show.kind = term::REQUEST_OUTPUT;
    for (int r = 1; r <= 23; ++r)
        show.specs.push_back(std::to_string(r) + ",1,C 79");
    term::FieldValue values;
    values.value.type = WireValue::STRING | 1;
    values.value.maxStringLength = 80;
    values.value.dimensions = {23};
    values.value.strings = rows(kind);
    show.values = {values};
    if (handleInputFields(show) != 0)
        return result;
    zq::testing::pumpFor(500);

    std::vector<double> repaint, resize, repaintCpu, resizeCpu;
    for (int i = 0; i < 2 * ROUNDS; ++i) {
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        frame->Refresh();
        frame->Update();
        repaintCpu.push_back(threadCpuMs() - cpu);
        repaint.push_back(msSince(start));
    }
    const wxSize area = frame->mainArea()->GetClientSize();
    for (int i = 0; i < 2 * ROUNDS; ++i) {
        const bool shrink = i % 2 == 0;
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        chain->layoutTerminalArea(shrink ? area.GetWidth() * 4 / 5 : area.GetWidth(),
                                  shrink ? area.GetHeight() * 4 / 5 : area.GetHeight());
        frame->Update();
        resizeCpu.push_back(threadCpuMs() - cpu);
        resize.push_back(msSince(start));
    }
    result.repaint = median(repaint);
    result.resize = median(resize);
    result.repaintCpu = median(repaintCpu);
    result.resizeCpu = median(resizeCpu);
    zq::testing::recordingHost().onSend = nullptr;
    destroyTerminalFrames();
    zq::testing::pumpFor(200);
    return result;
}

void lineDrawScreen(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        state.SkipWithError("needs an X display and xdotool (run under scripts/xvfb-test.sh)");
        return;
    }
    for (auto _ : state) {
        zq::e2e::SessionOptions options;
        options.logging = 2;
        options.poll = 50ms;
        zq::e2e::Session session("bench-linedraw-" + std::to_string(int(kind)), options);
        const std::string error = session.start(ZQ_BIN_DIR, "GUI ON\n", program(kind));
        if (!error.empty() || !session.reached("shown")) {
            state.SkipWithError(("the window did not show: " + error + session.log()).c_str());
            return;
        }
        Frame frame(frameWindow());
        if (!frame.ok()) {
            state.SkipWithError("no frame");
            return;
        }
        const Geometry small = frame.geometry();
        const std::vector<char> smallPixels = settled(frame, small);

        // Repaints.
        std::vector<double> repaint;
        const auto grabStart = Clock::now();
        for (int i = 0; i < ROUNDS; ++i)
            frame.pixels(small);
        const double grabMs = std::chrono::duration<double, std::milli>(Clock::now() - grabStart).count() / ROUNDS;
        for (int i = 0; i < ROUNDS; ++i) {
            frame.cover(small);
            std::this_thread::sleep_for(50ms);
            const auto start = Clock::now();
            frame.uncover();
            repaint.push_back(untilShown(frame, small, smallPixels, start));
            std::this_thread::sleep_for(100ms);
        }

        // Size changes: one each way first, for the larger frame's pixels.
        frame.resize(small.width + 160, small.height + 120);
        std::this_thread::sleep_for(500ms);
        const Geometry large = frame.geometry();
        const std::vector<char> largePixels = settled(frame, large);
        frame.resize(small.width, small.height);
        std::this_thread::sleep_for(500ms);
        // (Labels keep the font of the larger cells: the small frame's
        // pixels are taken again.)
        const std::vector<char> smallAgain = settled(frame, small);
        std::vector<double> resize;
        for (int i = 0; i < ROUNDS; ++i) {
            const bool grow = i % 2 == 0;
            const Geometry& to = grow ? large : small;
            const auto start = Clock::now();
            frame.resize(to.width, to.height);
            resize.push_back(untilShown(frame, to, grow ? largePixels : smallAgain, start));
            std::this_thread::sleep_for(100ms);
        }
        session.pointAtFrame();
        session.keys("Return");

        if (std::count(repaint.begin(), repaint.end(), -1.0) || std::count(resize.begin(), resize.end(), -1.0)) {
            state.SkipWithError("the frame did not come back to its pixels");
            return;
        }
        state.SetIterationTime(median(repaint) / 1000);
        state.counters["repaint_ms"] = median(repaint);
        state.counters["repaint_max_ms"] = *std::max_element(repaint.begin(), repaint.end());
        state.counters["resize_ms"] = median(resize);
        state.counters["resize_max_ms"] = *std::max_element(resize.begin(), resize.end());
        state.counters["grab_ms"] = grabMs;
        const InProcess library = inProcess(kind);
        state.counters["library_repaint_ms"] = library.repaint;
        state.counters["library_resize_ms"] = library.resize;
        state.counters["library_repaint_cpu_ms"] = library.repaintCpu;
        state.counters["library_resize_cpu_ms"] = library.resizeCpu;
    }
}

BENCHMARK(lineDrawScreen)
    ->ArgName("kind")
    ->Arg(RAISED)
    ->Arg(THINSUNK)
    ->Arg(OFF)
    ->Arg(PLAIN)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
