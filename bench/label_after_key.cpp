// How soon a label a program prints after a key reaches the screen: the real
// zqserver with the real terminal library in GUI mode runs a program that
// alternates PRINT FIELDS of a new label (row 5) with INPUT FIELDS of a text
// field (row 10). Each round sends Enter through XTest, then reads the
// label's pixels from the root window every half millisecond until they
// change; the time from the key to the change is one sample. The rounds
// are spaced unevenly (150-350 ms), so the keys fall at every point of the
// terminal's waits. Reports the median and the 90th percentile, in GUI mode
// and in text mode, and what the terminal's process and the X server then
// cost over 10 s while the terminal waits for a key: CPU milliseconds and
// wakeups (context switches) a second (idle_*, idle_x_*; the X server's
// when scripts/xvfb-test.sh names it). labelAfterEnter runs stand-alone (the terminal in
// zqserver); labelAfterEnterClientServer the same program in zqclient
// logged in through zqlistener over loopback TLS.
//
// Part of bench_fields_screen (beside the field screens):
//   scripts/xvfb-test.sh build/bin/bench_fields_screen --benchmark_filter=labelAfterEnter
// ZQ_BENCH_BIN_DIR names another build's folder of the programs (zqserver,
// the terminal, zqlistener, zqclient) to time instead, in the same sitting.
#include "../tests/client/clientserver_site.h"
#include "../tests/client/e2e_fields_session.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zq::fieldsession;
using zq::e2e::activateWindow;
using zq::e2e::endedWith;
using zq::e2e::ListenerSite;
using zq::e2e::openMainFrame;
using zq::e2e::pointAt;
using zq::e2e::SITE_PASSWORD;
using zq::e2e::TERMINAL_TITLE_PATTERN;
using zq::e2e::visibleWindowsOf;
using zq::e2e::waitFor;
using zq::e2e::windowManagerRuns;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measured rounds; one more comes first to find the label's pixels.
constexpr int ROUNDS = 30;
// After the rounds, what the terminal and the X server cost while the
// terminal waits for a key.
constexpr std::chrono::seconds IDLE{10};

// The threads of a process: their /proc folders.
std::vector<fs::path> threadsOf(pid_t pid)
{
    std::vector<fs::path> out;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        out.push_back(task.path());
    return out;
}

// Times the process's threads were switched out (they waited, or were
// preempted): one a wakeup at least; -1 when unreadable.
long contextSwitches(pid_t pid)
{
    long total = -1;
    for (const fs::path& task : threadsOf(pid)) {
        std::ifstream in(task / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total = std::max(total, 0L) + std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Seconds the process's threads ran on a CPU so far, to the nanosecond (the
// clock ticks of its stat file are too coarse for an idle process); -1
// when unreadable.
double runSeconds(pid_t pid)
{
    double total = -1;
    for (const fs::path& task : threadsOf(pid)) {
        std::ifstream in(task / "schedstat");
        double ns = 0;
        if (in >> ns)
            total = std::max(total, 0.0) + ns / 1e9;
    }
    return total;
}

// The CPU time and the switches of a process so far.
struct ProcessCost {
    double cpu = -1;
    long switches = -1;
    static ProcessCost of(pid_t pid)
    {
        return pid > 0 ? ProcessCost{runSeconds(pid), contextSwitches(pid)} : ProcessCost{};
    }
};

// The X server of the display (scripts/xvfb-test.sh names it); 0 unknown.
pid_t xServer()
{
    const char* pid = std::getenv("ZQ_XVFB_PID");
    return pid && *pid ? pid_t(std::atoi(pid)) : 0;
}

// Per second of idle: CPU milliseconds and switches of the process, as
// counters named after it.
void idleCounters(benchmark::State& state, const std::string& who, const ProcessCost& before,
                  const ProcessCost& after)
{
    const double seconds = double(IDLE.count());
    if (before.cpu >= 0 && after.cpu >= 0)
        state.counters[who + "_cpu_ms_per_s"] = (after.cpu - before.cpu) * 1000 / seconds;
    if (before.switches >= 0 && after.switches >= 0)
        state.counters[who + "_wakeups_per_s"] = double(after.switches - before.switches) / seconds;
}

std::string labelProgram()
{
    return "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
           "10 DIM X$*5\n"
           "20 PRINT FIELDS \"5,10,C 10\": \"0 round\"\n" +
           marker(30, "ready") + "40 FOR K = 1 TO " + std::to_string(ROUNDS + 2) +
           "\n"
           "50 INPUT FIELDS \"10,10,C 5\": X$\n"
           "60 PRINT FIELDS \"5,10,C 10\": STR$(MOD(K, 10)) & \" round\"\n"
           "70 NEXT K\n" +
           marker(80, "done") + "90 SYSTEM\n";
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// An area of the root window read again and again over one connection.
class RootArea {
public:
    RootArea(Display* display, const Geometry& where) : m_display(display), m_where(where) {}

    // The area's pixels as the server holds them now; empty when unreadable.
    std::vector<char> read() const
    {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_where.x, m_where.y,
                                  unsigned(m_where.width), unsigned(m_where.height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        std::vector<char> bytes(image->data, image->data + std::size_t(image->bytes_per_line) * unsigned(image->height));
        XDestroyImage(image);
        return bytes;
    }

    // RGB bytes of the area (for changedBox).
    std::vector<std::uint8_t> rgb() const
    {
        std::vector<std::uint8_t> out;
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), m_where.x, m_where.y,
                                  unsigned(m_where.width), unsigned(m_where.height), AllPlanes, ZPixmap);
        if (!image)
            return out;
        out.reserve(std::size_t(m_where.width) * std::size_t(m_where.height) * 3);
        for (int y = 0; y < m_where.height; ++y)
            for (int x = 0; x < m_where.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.push_back(std::uint8_t((p & image->red_mask) >> 16));
                out.push_back(std::uint8_t((p & image->green_mask) >> 8));
                out.push_back(std::uint8_t(p & image->blue_mask));
            }
        XDestroyImage(image);
        return out;
    }

    // Milliseconds from now until the pixels differ from before; -1 when
    // they do not within the limit.
    double msUntilChanged(const std::vector<char>& before, Clock::time_point from,
                          std::chrono::milliseconds limit) const
    {
        while (Clock::now() - from < limit) {
            if (read() != before)
                return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return -1;
    }

    const Geometry& where() const { return m_where; }

private:
    Display* m_display;
    Geometry m_where;
};

// Enter, pressed and released at once; returns when the server has it.
void pressEnter(Display* display)
{
    const KeyCode code = XKeysymToKeycode(display, XK_Return);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

double percentile(std::vector<double> samples, double share)
{
    std::sort(samples.begin(), samples.end());
    const std::size_t at = std::min(samples.size() - 1, std::size_t(share * double(samples.size() - 1) + 0.5));
    return samples[at];
}

// The rounds against a session whose program is ready: the first Enter
// finds the label's pixels, then ROUNDS samples and the CPU time the
// terminal (the process `terminal`) takes waiting for the last key. The
// caller's Enter after it lets the program end. Empty on success.
std::string timeRounds(benchmark::State& state, Display* display, const Geometry& frame, pid_t terminal)
{
    // Rows 1-8 of the frame: the label's row, not the text box's.
    const RootArea band(display, {frame.x, frame.y, frame.width, frame.height / 3});
    const std::vector<std::uint8_t> firstRgb = band.rgb();
    const std::vector<char> first = band.read();
    pressEnter(display);
    if (band.msUntilChanged(first, Clock::now(), std::chrono::seconds(5)) < 0)
        return "the first label did not change";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Geometry box = changedBox(band.where(), firstRgb, band.rgb());
    if (box.width == 0)
        return "no label pixels found";
    const RootArea label(display, box);
    std::vector<double> samples;
    unsigned seed = 12345;
    for (int round = 0; round < ROUNDS; ++round) {
        seed = seed * 1103515245u + 12345u;
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + (seed >> 16) % 200));
        const std::vector<char> before = label.read();
        const Clock::time_point sent = Clock::now();
        pressEnter(display);
        const double ms = label.msUntilChanged(before, sent, std::chrono::seconds(5));
        if (ms < 0)
            return "a label did not show";
        samples.push_back(ms);
    }
    // The terminal waiting for the key, left alone, and the X server beside
    // it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ProcessCost terminalBefore = ProcessCost::of(terminal), xBefore = ProcessCost::of(xServer());
    std::this_thread::sleep_for(IDLE);
    const ProcessCost terminalAfter = ProcessCost::of(terminal), xAfter = ProcessCost::of(xServer());
    std::ostringstream all;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    for (double ms : sorted)
        all << ' ' << int(ms + 0.5);
    state.SetLabel("ms, sorted:" + all.str());
    state.SetIterationTime(percentile(samples, 0.5) / 1000);
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p90_ms"] = percentile(samples, 0.9);
    state.counters["min_ms"] = sorted.front();
    state.counters["max_ms"] = sorted.back();
    idleCounters(state, "idle", terminalBefore, terminalAfter);
    idleCounters(state, "idle_x", xBefore, xAfter);
    return {};
}

// The X display the keys go to and the pixels come from; null (and the
// benchmark skipped) without one.
std::unique_ptr<Display, DisplayCloser> openDisplay(benchmark::State& state)
{
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        state.SkipWithError("needs an X display and xdotool (run under scripts/xvfb-test.sh)");
        return nullptr;
    }
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display.get(), &event, &error, &major, &minor)) {
        state.SkipWithError("needs the XTest extension");
        return nullptr;
    }
    return display;
}

// Stand-alone: zqserver with the terminal library in process.
void labelAfterEnter(benchmark::State& state)
{
    const bool gui = state.range(0) != 0;
    const auto display = openDisplay(state);
    if (!display)
        return;
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    const std::string binDir = other && *other ? other : ZQ_BIN_DIR;
    for (auto _ : state) {
        Session session(gui ? "bench-label-after-enter-gui" : "bench-label-after-enter-text");
        const std::string failed = session.start(binDir, gui ? "GUI ON\n" : "", labelProgram());
        if (!failed.empty() || !session.reached("ready")) {
            state.SkipWithError(("the program did not start: " + failed + session.log()).c_str());
            return;
        }
        session.pointAtFrame();
        if (const std::string error = timeRounds(state, display.get(), session.frame(), session.server());
            !error.empty()) {
            state.SkipWithError((error + ": " + session.log()).c_str());
            return;
        }
        pressEnter(display.get());
        session.reached("done", std::chrono::milliseconds(0));
    }
}

// Client/server: zqclient with the terminal library, logged in through
// zqlistener over loopback TLS, and the zqserver the listener starts.
void labelAfterEnterClientServer(benchmark::State& state)
{
    const bool gui = state.range(0) != 0;
    const auto display = openDisplay(state);
    if (!display)
        return;
    for (auto _ : state) {
        ListenerSite site;
        if (const std::string failed = site.open(gui ? "bench-label-cs-gui" : "bench-label-cs-text",
                                                 labelProgram(), gui ? "GUI ON\n" : "");
            !failed.empty()) {
            state.SkipWithError(("no listener: " + failed).c_str());
            site.close(true);
            return;
        }
        site.startClient(site.site.cert);
        Geometry frame;
        std::string failed = site.enterPassword(SITE_PASSWORD) ? "" : "no login dialog";
        if (failed.empty())
            failed = openMainFrame([&] { return visibleWindowsOf(site.client, TERMINAL_TITLE_PATTERN); }, {}, frame,
                                   std::chrono::milliseconds(50));
        if (failed.empty() &&
            !waitFor([&] { return fs::exists(site.dir / "app" / "ready"); }, std::chrono::seconds(30)))
            failed = "the program did not start";
        if (!failed.empty()) {
            state.SkipWithError((failed + site.diagnostics()).c_str());
            site.close(true);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (windowManagerRuns())
            activateWindow(site.client, TERMINAL_TITLE_PATTERN);
        pointAt(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (const std::string error = timeRounds(state, display.get(), frame, site.client); !error.empty()) {
            state.SkipWithError((error + site.diagnostics()).c_str());
            site.close(true);
            return;
        }
        pressEnter(display.get());
        waitFor([&] { return fs::exists(site.dir / "app" / "done"); }, std::chrono::seconds(10));
        endedWith(site.client, std::chrono::seconds(20));
        site.close(false);
    }
}

// gui 0 (text mode) or 1.
BENCHMARK(labelAfterEnter)
    ->ArgName("gui")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// gui 1 or 0, as above.
BENCHMARK(labelAfterEnterClientServer)
    ->ArgName("gui")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
