// Screens of pictures, check boxes, radio buttons and a combo box through
// the real programs, side by side with the 200-label screen of
// bench_fields_screen: the real zqserver runs a program that shows 200
// fields (or fills the combo box) SCREENS times in GUI mode; the time
// between the files it writes before and after is divided by SCREENS.
//
//   labels      200 C 7 fields (PRINT FIELDS)
//   pictures    200 picture fields sharing 4 pictures, cached
//   nocache     the same with NOCACHE: every field asks for its picture
//   checks      100 check boxes and 100 radio buttons shown and read back
//               (INPUT FIELDS ending at once: NOWAIT in the hot-key item,
//               after the attribute item)
//   combo       one combo box filled with 5,000 items ("=")
//
// The picture screens also report how many pictures the interpreter sent
// per screen (its log). Needs an X display and xdotool:
//   scripts/xvfb-test.sh build/bin/bench_controls_screen
#include "../tests/client/e2e_fields_session.h"

#include <benchmark/benchmark.h>

#include <wx/image.h>

#include <cstdlib>
#include <string>

namespace {

using namespace zq::fieldsession;

constexpr int SCREENS = 20;

enum Kind { LABELS, PICTURES, NOCACHE, CHECKS, COMBO };

constexpr int COMBO_ITEMS = 5000;

// Row and column of field N (1-200): 10 across, 20 rows.
const char* PLACE = "30 LET R = INT((N - 1) / 10) + 1 : C = (N - 1 - 10 * INT((N - 1) / 10)) * 8 + 1\n";

std::string program(Kind kind)
{
    std::string setup = "10 DIM S$(200)*40, I$(200)*40, V$(200)*20\n20 FOR N = 1 TO 200\n" + std::string(PLACE);
    switch (kind) {
    case LABELS:
        setup += "40 LET S$(N) = STR$(R) & \",\" & STR$(C) & \",C 7\" : V$(N) = \"F\" & STR$(N)\n";
        break;
    case PICTURES:
    case NOCACHE:
        setup += "40 LET S$(N) = STR$(R) & \",\" & STR$(C) & \",P 1/7\"\n"
                 "45 LET V$(N) = \"pic\" & STR$(1 + N - 4 * INT(N / 4)) & \".png" +
                 std::string(kind == NOCACHE ? ":NOCACHE" : "") + "\"\n";
        break;
    case CHECKS:
        // A check box's first item is its attribute, a radio button's its
        // group: NOWAIT follows as the next item.
        setup += "40 IF N <= 100 THEN LET S$(N) = STR$(R) & \",\" & STR$(C) & \",CHECK 7\" : V$(N) = \"^C\"\n"
                 "45 IF N > 100 THEN LET S$(N) = STR$(R) & \",\" & STR$(C) & \",RADIO 7,\" & STR$(N - 100) : "
                 "V$(N) = \"^R\"\n"
                 "47 IF N <= 100 THEN LET I$(N) = S$(N) & \",,NOWAIT\"\n"
                 "48 IF N > 100 THEN LET I$(N) = S$(N) & \",NOWAIT\"\n";
        break;
    case COMBO:
        return "10 DIM A$(" + std::to_string(COMBO_ITEMS) + ")*12\n20 FOR N = 1 TO " + std::to_string(COMBO_ITEMS) +
               "\n30 LET A$(N) = \"Item \" & STR$(N)\n40 NEXT N\n"
               "65 PRINT FIELDS \"2,2,COMBO 12,=\": MAT A$\n" +
               marker(70, "t0") + "90 FOR K = 1 TO " + std::to_string(SCREENS) + "\n" +
               "100 PRINT FIELDS \"2,2,COMBO 12,=\": MAT A$\n120 NEXT K\n" + marker(130, "t1") + "150 SYSTEM\n";
    }
    setup += "60 NEXT N\n";
    const std::string show = kind == CHECKS ? "100 PRINT FIELDS MAT S$: MAT V$\n110 INPUT FIELDS MAT I$: MAT V$\n"
                                            : "100 PRINT FIELDS MAT S$: MAT V$\n";
    return setup + "65 PRINT FIELDS MAT S$: MAT V$\n" + marker(70, "t0") +
           "90 FOR K = 1 TO " + std::to_string(SCREENS) + "\n" + show + "120 NEXT K\n" + marker(130, "t1") +
           "150 SYSTEM\n";
}

int picturesSent(const std::string& log)
{
    int n = 0;
    for (std::size_t at = log.find("sent to the terminal"); at != std::string::npos;
         at = log.find("sent to the terminal", at + 1))
        ++n;
    return n;
}

void controlsScreen(benchmark::State& state)
{
    const Kind kind = Kind(state.range(0));
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        state.SkipWithError("needs an X display and xdotool (run under scripts/xvfb-test.sh)");
        return;
    }
    for (auto _ : state) {
        zq::e2e::SessionOptions options;
        options.logging = 8;  // the interpreter logs each picture it sends
        options.poll = std::chrono::milliseconds(50);
        zq::e2e::Session session("bench-controls-" + std::to_string(int(kind)), options);
        wxInitAllImageHandlers();
        const unsigned char colours[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}};
        for (int i = 0; i < 4; ++i) {
            wxImage picture(64, 32);
            picture.SetRGB(wxRect(0, 0, 64, 32), colours[i][0], colours[i][1], colours[i][2]);
            picture.SaveFile((session.dir() / ("pic" + std::to_string(i + 1) + ".png")).string(), wxBITMAP_TYPE_PNG);
        }
        const std::string error = session.start(ZQ_BIN_DIR, "GUI ON\n", program(kind));
        if (!error.empty() || !waitFor([&] { return session.exists("t1"); }, std::chrono::minutes(5))) {
            state.SkipWithError(("the program did not finish: " + error + session.log()).c_str());
            return;
        }
        const double seconds = session.writtenAt("t1") - session.writtenAt("t0");
        state.SetIterationTime(seconds / SCREENS);
        state.counters[kind == COMBO ? "ms_per_fill" : "ms_per_screen"] = seconds / SCREENS * 1000;
        if (kind == PICTURES || kind == NOCACHE)
            state.counters["pictures_sent_per_screen"] =
                double(picturesSent(session.read("session.log")) - (kind == PICTURES ? 4 : 200)) / SCREENS;
    }
}

BENCHMARK(controlsScreen)
    ->ArgName("kind")
    ->Arg(LABELS)
    ->Arg(PICTURES)
    ->Arg(NOCACHE)
    ->Arg(CHECKS)
    ->Arg(COMBO)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
