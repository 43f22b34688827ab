// A screen of 200 fields shown and read back through the real programs: the
// real zqserver runs a program that puts 200 fields (10 across, 20 rows)
// on the screen with PRINT FIELDS and reads them back with INPUT FIELDS
// ending at once (NOWAIT), SCREENS times; the time between the files it
// writes before and after is divided by SCREENS. Text mode and GUI mode.
//
// Needs an X display and xdotool (the start-up window is answered with the
// pointer):  scripts/xvfb-test.sh build/bin/bench_fields_screen
// ZQ_BENCH_BIN_DIR names another folder of zqserver and the terminal (a
// copy of an older build) to time against in the same sitting.
#include "../tests/client/e2e_fields_session.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

using namespace zq::fieldsession;

constexpr int SCREENS = 50;

std::string program()
{
    return "10 DIM S$(200)*30, I$(200)*40, V$(200)*7\n"
           "20 FOR N = 1 TO 200\n"
           "30 LET R = INT((N - 1) / 10) + 1 : C = (N - 1 - 10 * INT((N - 1) / 10)) * 8 + 1\n"
           "40 LET S$(N) = STR$(R) & \",\" & STR$(C) & \",C 7\" : I$(N) = S$(N) & \",N,NOWAIT\"\n"
           "50 LET V$(N) = \"F\" & STR$(N)\n"
           "60 NEXT N\n" +
           marker(70, "t0") + "90 FOR K = 1 TO " + std::to_string(SCREENS) +
           "\n"
           "100 PRINT FIELDS MAT S$: MAT V$\n"
           "110 INPUT FIELDS MAT I$: MAT V$\n"
           "120 NEXT K\n" +
           marker(130, "t1") +
           "150 SYSTEM\n";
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
        if (!error.empty() || !waitFor([&] { return session.exists("t1"); }, std::chrono::minutes(5))) {
            state.SkipWithError(("the program did not finish: " + error + session.log()).c_str());
            return;
        }
        const double seconds = session.writtenAt("t1") - session.writtenAt("t0");
        state.SetIterationTime(seconds / SCREENS);
        state.counters["ms_per_screen"] = seconds / SCREENS * 1000;
    }
}

BENCHMARK(fieldsScreen)
    ->ArgName("gui")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
