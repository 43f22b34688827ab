// A screen of 200 fields shown and read back through the real programs: the
// real zqserver runs a program that puts 200 fields (10 across, 20 rows)
// on the screen with PRINT FIELDS and reads them back with INPUT FIELDS
// ending at once (NOWAIT), SCREENS times; the time between the files it
// writes before and after is divided by SCREENS. Text mode and GUI mode.
// The program rests a second before the first screen and after the last,
// while the CPU time (user and system) of zqserver is read: the difference,
// per screen, is reported too (it leaves out the X server's share).
//
// Needs an X display and xdotool (the start-up window is answered with the
// pointer):  scripts/xvfb-test.sh build/bin/bench_fields_screen
// ZQ_BENCH_BIN_DIR names another folder of zqserver and the terminal (a
// copy of an older build) to time against in the same sitting; with it,
// fieldsScreenPictures shows the screen once with each build (the labels,
// then the text boxes), counts the pixels of the frame that differ between
// them and keeps the pictures in the build's test artifacts.
#include "../tests/client/e2e_fields_session.h"

#include <benchmark/benchmark.h>

#include <wx/image.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace zq::fieldsession;

constexpr int SCREENS = 50;

// Line 1 gives GUI mode its screen (in text mode it changes nothing).
const char* OPEN_SCREEN = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n";

std::string program()
{
    return std::string(OPEN_SCREEN) +
           "10 DIM S$(200)*30, I$(200)*40, V$(200)*7\n"
           "20 FOR N = 1 TO 200\n"
           "30 LET R = INT((N - 1) / 10) + 1 : C = (N - 1 - 10 * INT((N - 1) / 10)) * 8 + 1\n"
           "40 LET S$(N) = STR$(R) & \",\" & STR$(C) & \",C 7\" : I$(N) = S$(N) & \",N,NOWAIT\"\n"
           "50 LET V$(N) = \"F\" & STR$(N)\n"
           "60 NEXT N\n" +
           marker(70, "t0") + "80 LET X = SLEEP(1)\n" + marker(84, "go") + "90 FOR K = 1 TO " + std::to_string(SCREENS) +
           "\n"
           "100 PRINT FIELDS MAT S$: MAT V$\n"
           "110 INPUT FIELDS MAT I$: MAT V$\n"
           "120 NEXT K\n" +
           marker(130, "t1") +
           "140 LET X = SLEEP(1)\n150 SYSTEM\n";
}

// User and system CPU seconds of the process so far; -1 when unreadable.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // The fields after the command, which may hold blanks, in brackets.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

void fieldsScreen(benchmark::State& state)
{
    const bool gui = state.range(0) != 0;
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        state.SkipWithError("needs an X display and xdotool (run under scripts/xvfb-test.sh)");
        return;
    }
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    const std::string binDir = other && *other ? other : ZQ_BIN_DIR;
    for (auto _ : state) {
        Session session(gui ? "bench-fields-gui" : "bench-fields-text");
        const std::string error = session.start(binDir, gui ? "GUI ON\n" : "", program());
        if (!error.empty() || !waitFor([&] { return session.exists("t0"); }, std::chrono::minutes(5))) {
            state.SkipWithError(("the program did not start: " + error + session.log()).c_str());
            return;
        }
        const double cpuBefore = cpuSeconds(session.server());
        if (!waitFor([&] { return session.exists("t1"); }, std::chrono::minutes(5))) {
            state.SkipWithError(("the program did not finish: " + session.log()).c_str());
            return;
        }
        const double cpuAfter = cpuSeconds(session.server());
        const double seconds = session.writtenAt("t1") - session.writtenAt("go");
        state.SetIterationTime(seconds / SCREENS);
        state.counters["ms_per_screen"] = seconds / SCREENS * 1000;
        if (cpuBefore >= 0 && cpuAfter >= 0)
            state.counters["cpu_ms_per_screen"] = (cpuAfter - cpuBefore) / SCREENS * 1000;
    }
}

// The screen's labels, then its text boxes, each until a key (an input
// field far below the labels waits with them).
std::string pictureProgram()
{
    return std::string(OPEN_SCREEN) +
           "10 DIM S$(200)*30, I$(200)*40, V$(200)*7\n"
           "20 FOR N = 1 TO 200\n"
           "30 LET R = INT((N - 1) / 10) + 1 : C = (N - 1 - 10 * INT((N - 1) / 10)) * 8 + 1\n"
           "40 LET S$(N) = STR$(R) & \",\" & STR$(C) & \",C 7\" : I$(N) = S$(N) & \",N\"\n"
           "50 LET V$(N) = \"F\" & STR$(N)\n"
           "60 NEXT N\n"
           "70 PRINT FIELDS MAT S$: MAT V$\n" +
           marker(80, "labels") + "90 INPUT FIELDS \"22,1,C 1\": X$\n" + marker(100, "boxes") +
           "110 INPUT FIELDS MAT I$: MAT V$\n" + marker(120, "done") + "150 SYSTEM\n";
}

// Pictures of the frame with the labels and with the text boxes, by the
// build in binDir; empty pictures when the program did not get there.
std::vector<wxImage> screenPictures(const std::string& binDir, const std::string& tag)
{
    std::vector<wxImage> shots;
    Session session("bench-fields-picture-" + tag);
    if (!session.start(binDir, "GUI ON\n", pictureProgram()).empty())
        return shots;
    for (const char* step : {"labels", "boxes"}) {
        if (!session.reached(step))
            return {};
        shots.push_back(zq::e2e::grabScreen(session.frame()));
        shots.back().SaveFile(zq::e2e::artifact(std::string("fields_screen_") + step + "_" + tag + ".png"),
                              wxBITMAP_TYPE_PNG);
        session.pointAtFrame();
        session.keys("Escape");
    }
    if (!session.reached("done", std::chrono::milliseconds(0)))
        return {};
    return shots;
}

void fieldsScreenPictures(benchmark::State& state)
{
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    if (!std::getenv("DISPLAY") || !haveXdotool() || !other || !*other) {
        state.SkipWithError("needs an X display, xdotool and ZQ_BENCH_BIN_DIR (the build to compare with)");
        return;
    }
    wxInitAllImageHandlers();
    for (auto _ : state) {
        const std::vector<wxImage> before = screenPictures(other, "other");
        const std::vector<wxImage> now = screenPictures(ZQ_BIN_DIR, "this");
        if (before.size() != 2 || now.size() != 2) {
            state.SkipWithError("a program did not show its screens");
            return;
        }
        state.counters["labels_pixels_differing"] = zq::e2e::differingPixels(before[0], now[0]);
        state.counters["boxes_pixels_differing"] = zq::e2e::differingPixels(before[1], now[1]);
    }
}

BENCHMARK(fieldsScreenPictures)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(fieldsScreen)
    ->ArgName("gui")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
