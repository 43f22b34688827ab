// A screen of 200 fields shown and read back through the real programs: the
// real zqserver runs a program that puts 200 fields (10 across, 20 rows)
// on the screen with PRINT FIELDS and reads them back with INPUT FIELDS
// ending at once (NOWAIT), SCREENS times; the time between the files it
// writes before and after is divided by SCREENS. Text mode and GUI mode,
// each with two screens: 200 plain text fields, and a mix of ten kinds
// (text fields underlined, highlighted, exiting when changed and coloured,
// a V field in reverse, N 7.2, G, two PIC forms and a protected N in every
// row) of which one value changes each round.
// The program rests a second before the first screen and after the last,
// while the CPU time (user and system) of zqserver is read: the difference,
// per screen, is reported too (it leaves out the X server's share).
// ZQ_BENCH_CALLGRIND=<folder> runs zqserver under callgrind instead and
// reports its instructions per screen (the figure to go by on a loaded
// machine); the profiles stay in the folder.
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
#include <filesystem>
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

// 200 plain text fields.
std::string plainProgram()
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

// The ten kinds of the mixed screen, one a column, each 7 cells wide: the
// format and the attribute item of the field. The first five take text
// (T$), the others numbers (V).
const char* const MIXED_KINDS[] = {
    "C 7,U", "C 7,H", "C 7,E", "C 7,/#203080:#F0E8C0", "V 7,R",
    "N 7.2,N", "G 7,N", "PIC(ZZZ#.##),N", "PIC(###.##-),N", "N 7,P",
};

// 200 fields of the ten kinds, 20 rows of 10, listed text fields first (row
// by row), then the number fields; one value changes a round, a text and a
// number in turn.
std::string mixedProgram()
{
    std::string kinds;
    for (int k = 0; k < 10; ++k)
        kinds += std::to_string(200 + k) + " DATA \"" + MIXED_KINDS[k] + "\"\n";
    return std::string(OPEN_SCREEN) +
           "10 DIM K$(10)*30, S$(200)*40, I$(200)*50, T$(100)*7, V(100)\n"
           "20 FOR N = 1 TO 10 : READ K$(N) : NEXT N\n"
           "30 FOR N = 1 TO 200\n"
           "40 LET F = N - 100 * INT((N - 1) / 100) - 1 : R = INT(F / 5) + 1 : K = F - 5 * INT(F / 5) + 1\n"
           "50 IF N > 100 THEN LET K = K + 5\n"
           "60 LET S$(N) = STR$(R) & \",\" & STR$((K - 1) * 8 + 1) & \",\" & K$(K) : I$(N) = S$(N) & \",NOWAIT\"\n"
           "70 NEXT N\n"
           "80 FOR N = 1 TO 100 : LET T$(N) = \"T\" & STR$(N) : V(N) = N + N / 100 : NEXT N\n" +
           kinds + marker(300, "t0") + "310 LET X = SLEEP(1)\n" + marker(320, "go") +
           "330 FOR K = 1 TO " + std::to_string(SCREENS) + "\n"
           "340 LET N = K - 100 * INT((K - 1) / 100)\n"
           "350 IF MOD(K, 2) THEN LET T$(N) = \"R\" & STR$(K) ELSE LET V(N) = V(N) + 1\n"
           "360 PRINT FIELDS MAT S$: MAT T$, MAT V\n"
           "370 INPUT FIELDS MAT I$: MAT T$, MAT V\n"
           "380 NEXT K\n" +
           marker(390, "t1") + "400 LET X = SLEEP(1)\n410 SYSTEM\n";
}

enum Screen { PLAIN = 0, MIXED = 1 };

std::string program(int screen)
{
    return screen == MIXED ? mixedProgram() : plainProgram();
}

// With ZQ_BENCH_CALLGRIND naming a folder, zqserver runs under callgrind,
// collecting only between the program's first marker and its last: a
// folder there holds links to the build's files and a zqserver that starts
// the real one under valgrind. Empty when no such run is asked for.
std::string callgrindFolder()
{
    const char* folder = std::getenv("ZQ_BENCH_CALLGRIND");
    return folder && *folder ? folder : "";
}

std::string callgrindBinaries(const std::string& binDir, const std::string& folder)
{
    const fs::path bin = fs::path(folder) / "bin";
    fs::create_directories(bin);
    for (const fs::directory_entry& e : fs::directory_iterator(binDir)) {
        const fs::path link = bin / e.path().filename();
        if (e.path().filename() != "zqserver" && !fs::exists(fs::symlink_status(link)))
            fs::create_symlink(fs::absolute(e.path()), link);
    }
    std::ofstream wrapper(bin / "zqserver");
    wrapper << "#!/bin/sh\nexec valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="
            << fs::absolute(folder).string() << "/callgrind.out.%p " << fs::absolute(binDir).string()
            << "/zqserver \"$@\"\n";
    wrapper.close();
    fs::permissions(bin / "zqserver", fs::perms::owner_all);
    return bin.string();
}

// Instructions callgrind counted in the process's first dump; -1 when none.
double dumpedInstructions(const std::string& folder, pid_t pid)
{
    std::ifstream in(folder + "/callgrind.out." + std::to_string(pid) + ".1");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            return std::stod(line.substr(line.find(':') + 1));
    return -1;
}

void fieldsScreen(benchmark::State& state)
{
    const bool gui = state.range(0) != 0;
    const int screen = int(state.range(1));
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        state.SkipWithError("needs an X display and xdotool (run under scripts/xvfb-test.sh)");
        return;
    }
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    std::string binDir = other && *other ? other : ZQ_BIN_DIR;
    const std::string callgrind = callgrindFolder();
    if (!callgrind.empty())
        binDir = callgrindBinaries(binDir, callgrind);
    const auto limit = std::chrono::minutes(callgrind.empty() ? 5 : 60);
    for (auto _ : state) {
        Session session(std::string(gui ? "bench-fields-gui" : "bench-fields-text") + (screen ? "-mixed" : ""));
        const std::string error = session.start(binDir, gui ? "GUI ON\n" : "", program(screen));
        if (!error.empty() || !waitFor([&] { return session.exists("t0"); }, limit)) {
            state.SkipWithError(("the program did not start: " + error + session.log()).c_str());
            return;
        }
        const std::string control = "callgrind_control " + std::to_string(session.server());
        if (!callgrind.empty() && (std::system((control + " -i on >/dev/null 2>&1").c_str()) != 0 || session.exists("go"))) {
            state.SkipWithError("callgrind did not start collecting before the first screen");
            return;
        }
        const double cpuBefore = cpuSeconds(session.server());
        if (!waitFor([&] { return session.exists("t1"); }, limit)) {
            state.SkipWithError(("the program did not finish: " + session.log()).c_str());
            return;
        }
        const double cpuAfter = cpuSeconds(session.server());
        if (!callgrind.empty()) {
            std::system((control + " -d >/dev/null 2>&1").c_str());
            const double instructions = dumpedInstructions(callgrind, session.server());
            if (instructions > 0)
                state.counters["M_instructions_per_screen"] = instructions / SCREENS / 1e6;
        }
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

// gui 0/1; screen 0 (plain text fields) or 1 (ten kinds mixed).
BENCHMARK(fieldsScreen)
    ->ArgNames({"gui", "mixed"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
