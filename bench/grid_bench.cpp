// Grids on the paths users run, beside the toolkit's own grid.
//
//   program  the real zqserver with the real terminal library: a program
//            shows HEADERS of five columns (C 20, N 8, N 10.2, DATE, C 30),
//            fills 10,000 rows with "=", collects them with ROW,ALL and
//            appends 100 rows with "+"; milliseconds per request from the
//            files the program writes between them.
//   library  the terminal library in this process, its grid shown through
//            the field request: the 10,000-row fill and its heap growth,
//            1,000 Page Down moves each repainted at once, sorts by one
//            column and then a second, a WORD filter over whole rows.
//   toolkit  the toolkit's own grid on its string table, filled with the
//            same 50,000 texts and paged the same way.
//
// Needs an X display and xdotool:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/bench_grid
#include "../tests/client/e2e_fields_session.h"
#include "../tests/client/terminal_fixture.h"

#include "zqs/client/coreactions.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/inputfields.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/controls/gridbase.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/multicell.h"

#include <benchmark/benchmark.h>

#include <wx/frame.h>
#include <wx/grid.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace zq;
using namespace zq::client;
using Clock = std::chrono::steady_clock;

// The program, the library's grid and the toolkit's grid are all sized by these constants, so that
// their figures can be compared.
constexpr int ROWS = 10000;
constexpr int COLUMNS = 5;
constexpr int PAGE_MOVES = 1000;

// The duration is kept in floating point, so fractions of a millisecond survive.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- the program ------------------------------------------------------------------

std::string program()
{
    using zq::e2e::marker;
    // The row count is spliced into the DIM statements and the fill loop of the program text,
    // which keeps its arrays in step with ROWS.
    const std::string n = std::to_string(ROWS);
    // All values are computed before the first marker, so the marked intervals hold just the
    // requests: t0 to t1 is the fill, t1 to t2 the collection, t2 to t3 the append. The appended
    // rows are copies of the first 100. For I = 200 the row is "Customer 200", 400 (1400 mod
    // 1000), 250, 40200 and "apple pie 6".
    return "10 DIM H$(5)*10, W(5), S$(5)*20, A$(" + n + ")*20, B(" + n + "), C(" + n + "), D(" + n + "), E$(" + n +
           ")*30\n"
           "20 DIM P$(100)*20, Q(100), R(100), T(100), U$(100)*30\n"
           "30 READ MAT H$, MAT W, MAT S$\n"
           "40 DATA \"Name\",\"Count\",\"Amount\",\"Date\",\"Note\",20,8,10,10,30\n"
           "50 DATA \"C 20\",\"N 8\",\"N 10.2\",\"DATE(DD/MM/CCYY)\",\"C 30\"\n"
           "60 FOR I = 1 TO " + n + "\n"
           "70 LET A$(I) = \"Customer \" & STR$(I) : B(I) = MOD(I * 7, 1000) : C(I) = I * 1.25\n"
           "80 LET D(I) = 40000 + MOD(I, 3000) : E$(I) = \"apple pie \" & STR$(MOD(I, 97))\n"
           "90 NEXT I\n"
           "100 FOR I = 1 TO 100 : P$(I) = A$(I) : Q(I) = B(I) : R(I) = C(I) : T(I) = D(I) : U$(I) = E$(I) : NEXT I\n"
           "110 PRINT FIELDS \"2,2,GRID 20/76,HEADERS\": (MAT H$, MAT W, MAT S$)\n" +
           marker(120, "t0") +
           "140 PRINT FIELDS \"2,2,GRID 20/76,=\": (MAT A$, MAT B, MAT C, MAT D, MAT E$)\n" +
           marker(150, "t1") +
           "170 INPUT FIELDS \"2,2,GRID 20/76,ROW,ALL,NOWAIT\": (MAT A$, MAT B, MAT C, MAT D, MAT E$)\n" +
           marker(180, "t2") +
           "200 PRINT FIELDS \"2,2,GRID 20/76,+\": (MAT P$, MAT Q, MAT R, MAT T, MAT U$)\n" +
           marker(210, "t3") +
           "230 SYSTEM\n";
}

// Starts a fresh session per iteration, waits for the program's last marker and derives all three
// figures from the times at which the marker files were written.
void gridProgram(benchmark::State& state)
{
    using namespace zq::fieldsession;
    if (!std::getenv("DISPLAY") || !haveXdotool()) {
        state.SkipWithError("needs an X display and xdotool (run under xvfb-run)");
        return;
    }
    // An empty variable counts as unset, and the build's own folder is used.
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    const std::string binDir = other && *other ? other : ZQ_BIN_DIR;
    for (auto _ : state) {
        Session session("bench-grid");
        const std::string error = session.start(binDir, "GUI ON\n", program());
        // A start error ends the test at once; otherwise t3 is awaited for up to five minutes.
        // Since t3 is the last marker, the earlier ones have been passed by then.
        if (!error.empty() || !waitFor([&] { return session.exists("t3"); }, std::chrono::minutes(5))) {
            state.SkipWithError(("the program did not finish: " + error + session.log()).c_str());
            return;
        }
        const double fill = session.writtenAt("t1") - session.writtenAt("t0");
        const double collect = session.writtenAt("t2") - session.writtenAt("t1");
        const double append = session.writtenAt("t3") - session.writtenAt("t2");
        // The fill alone is the benchmark's reported time, in seconds; the collection and the
        // append appear as counters.
        state.SetIterationTime(fill);
        state.counters["fill_10000_ms"] = fill * 1000;
        state.counters["collect_ms"] = collect * 1000;
        state.counters["append_100_ms"] = append * 1000;
    }
}

// ---- the library in this process ---------------------------------------------------

std::vector<std::string> texts(int column)
{
    // Builds one column with the same formulas as the program, rows counted from 1. The amount
    // passes through std::to_string and so has six decimals: row 3 gives "3.750000". The library
    // gets such columns parsed back to numbers, while the toolkit's grid shows the text itself.
    std::vector<std::string> out;
    out.reserve(ROWS);
    for (int i = 1; i <= ROWS; ++i)
        switch (column) {
        case 0: out.push_back("Customer " + std::to_string(i)); break;
        case 1: out.push_back(std::to_string(i * 7 % 1000)); break;
        case 2: out.push_back(std::to_string(i * 1.25)); break;
        case 3: out.push_back(std::to_string(40000 + i % 3000)); break;
        default: out.push_back("apple pie " + std::to_string(i % 97)); break;
        }
    return out;
}

term::FieldValue stringValue(std::vector<std::string> list, std::uint32_t maxLength)
{
    term::FieldValue v;
    v.value.type = WireValue::STRING | 1;
    v.value.maxStringLength = maxLength;
    // The size must be taken before the list is moved from on the next line; afterwards the count
    // could be wrong.
    v.value.dimensions = {std::uint32_t(list.size())};
    v.value.strings = std::move(list);
    return v;
}

term::FieldValue numberValue(std::vector<double> list)
{
    term::FieldValue v;
    v.value.type = 1;
    // As in stringValue, the dimension is set while the list still holds its elements.
    v.value.dimensions = {std::uint32_t(list.size())};
    v.value.numbers = std::move(list);
    return v;
}

// The result of the one set-up that the library benchmarks and the toolkit benchmark share. If a
// step of the set-up fails, ready stays false and each of them skips with an error. The grid
// pointer is borrowed from the terminal's control list and is not freed here.
struct Library {
    bool ready = false;
    zqNativeGridBase* grid = nullptr;
    double fillMs = 0;
    double heapGrowthMb = 0;
};

// The terminal library set up as the interpreter starts it, with a GUI
// main window, and the grid of the program above filled through the field
// request.
Library& library()
{
    // Runs once, on the first call of library(). The later benchmarks therefore work on the same
    // filled grid and see the state that earlier ones left in it.
    static Library lib = [] {
        Library l;
        zq::testing::resetTerminal();
        resetDispatcherState();
        resetKeyLayer();
        resetTerminalCore();
        installTerminalDispatcher();
        // The beep and the start-up message box are replaced by functions that do nothing, so the
        // set-up makes no sound and shows no box to be answered.
        keyQueueHooks().beep = [] {};
        setStartupMessageBox([](const std::string&) {});
        initTerminalDefaults(clientFieldsConfig());
        zq::testing::MainWindowCall window;
        window.sessionFlags = CONFIG_GUI_CONSOLE;
        zq::testing::sendMainWindow(window);
        if (mainWinTerm())
            mainWinTerm()->Show();
        // Events are handled for a while so that the window can appear before the first request is
        // sent to it.
        zq::testing::pumpFor(300);
        clientFieldsConfig().executorSetting = 1;
        clientFieldsConfig().roundingDigits = 6;

        term::FieldsRequest headers;
        headers.kind = term::REQUEST_OUTPUT;
        headers.specs = {"2,2,GRID 20/76,HEADERS"};
        term::FieldValue group;
        // The marker of the group value equals the number of values that follow it: three here
        // (titles, widths, formats), and COLUMNS for the fill below. Change it together with the
        // list.
        group.marker = 3;
        headers.values = {group, stringValue({"Name", "Count", "Amount", "Date", "Note"}, 10),
                          numberValue({20, 8, 10, 10, 30}),
                          stringValue({"C 20", "N 8", "N 10.2", "DATE(DD/MM/CCYY)", "C 30"}, 20)};
        // A result other than 0 returns the structure with ready still false.
        if (handleInputFields(headers) != 0)
            return l;
        term::FieldsRequest fill;
        fill.kind = term::REQUEST_OUTPUT;
        fill.specs = {"2,2,GRID 20/76,="};
        group.marker = COLUMNS;
        fill.values.push_back(group);
        for (int c = 0; c < COLUMNS; ++c) {
            // The name and the note travel as strings; the three columns between them are parsed
            // into doubles, so "3.750000" is sent as 3.75.
            if (c == 0 || c == 4) {
                fill.values.push_back(stringValue(texts(c), 30));
                continue;
            }
            std::vector<double> numbers;
            for (const std::string& t : texts(c))
                numbers.push_back(std::stod(t));
            fill.values.push_back(numberValue(numbers));
        }
        // Free heap memory is given back to the system first. The request is already built at this
        // point, so its own 50,000 values are part of heapBefore and do not count as growth of the
        // grid.
        malloc_trim(0);
        const std::size_t heapBefore = mallinfo2().uordblks;
        const auto start = Clock::now();
        if (handleInputFields(fill) != 0)
            return l;
        // The clock stops when the request returns, before events are pumped, so painting left to
        // the event loop is not part of the fill time.
        l.fillMs = msSince(start);
        l.heapGrowthMb = double(mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
        zq::testing::pumpFor(300);
        // Walks the session's controls and stops at the first whose native control is a grid; the
        // cast gives null for other kinds. Finding none leaves ready false.
        term::ControlList* list = term::currentControlList();
        for (term::LinkedScreenControl* c = list ? list->head() : nullptr; c && !l.grid; c = c->sessionNext())
            l.grid = dynamic_cast<zqNativeGridBase*>(c->nativeControl);
        l.ready = l.grid != nullptr;
        return l;
    }();
    return lib;
}

// Reports the figures saved during the set-up, since the fill happens once there; the loop just
// hands the stored time over in seconds.
void libraryFill(benchmark::State& state)
{
    Library& l = library();
    if (!l.ready) {
        state.SkipWithError("the grid could not be shown");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(l.fillMs / 1000);
    state.counters["fill_10000_ms"] = l.fillMs;
    state.counters["heap_growth_MB"] = l.heapGrowthMb;
}

// The page moves of a grid: ms per move with its repaint.
template <class Move>
double pageMoves(wxWindow* repainted, Move move)
{
    // Update paints at once what Refresh has marked. Without it the repaints of many moves could
    // be merged into one, and the average would no longer be the cost of a move with its repaint.
    const auto start = Clock::now();
    for (int i = 0; i < PAGE_MOVES; ++i) {
        move(i);
        repainted->Refresh(false);
        repainted->Update();
    }
    return msSince(start) / PAGE_MOVES;
}

// Handed from libraryPageDown to toolkitPageDown for the ratio; 0 means that the library's paging
// has not run.
double g_libraryPageMs = 0;

void libraryPageDown(benchmark::State& state)
{
    Library& l = library();
    if (!l.ready) {
        state.SkipWithError("the grid could not be shown");
        return;
    }
    GridFromwxGrid* view = l.grid->gridView();
    // The same step as in toolkitPageDown; change both together or the ratio compares different
    // moves.
    const int page = 18;
    for (auto _ : state) {
        // Paging starts from the first row, outside the timed moves. As in the loop below, the
        // move is followed by applyNextPosition before painting.
        l.grid->moveTo(0, true);
        l.grid->applyNextPosition();
        const double ms = pageMoves(view->GetGridWindow(), [&](int i) {
            // Goes back to the top when another page would pass the last displayed row: from row
            // 9990 of 10,000, 9990 + 18 is 10008, so the next move is to row 0. The cursor's index
            // is first turned into a display row, because the limit counts displayed rows.
            if (l.grid->displayRowOf(l.grid->cursorIndex) + page >= l.grid->displayRowCount) {
                l.grid->moveTo(0, true);
            } else {
                l.grid->moveBy(page, 0, true);
            }
            l.grid->applyNextPosition();
        });
        g_libraryPageMs = ms;
        state.SetIterationTime(ms / 1000);
        state.counters["ms_per_page"] = ms;
    }
}

void librarySort(benchmark::State& state)
{
    Library& l = library();
    if (!l.ready) {
        state.SkipWithError("the grid could not be shown");
        return;
    }
    for (auto _ : state) {
        // Drops the sort left by the previous iteration, so the first sort is timed from unsorted
        // rows again. The second is called with the first still in place.
        l.grid->removeSort();
        auto start = Clock::now();
        l.grid->sortByColumn(1, true);
        const double first = msSince(start);
        start = Clock::now();
        l.grid->sortByColumn(4, false);
        const double second = msSince(start);
        state.SetIterationTime((first + second) / 1000);
        state.counters["first_sort_ms"] = first;
        state.counters["second_sort_ms"] = second;
    }
}

void libraryFilter(benchmark::State& state)
{
    Library& l = library();
    if (!l.ready) {
        state.SkipWithError("the grid could not be shown");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        // The filter looks at whole rows rather than one column, so all five columns can take part
        // in the match.
        l.grid->applyFilter("pie 4", term::FILTER_FULL_ROW, term::FILTER_WORD, term::SELECTION_FILTER);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        state.counters["filter_ms"] = ms;
        // Read before the filter is cleared, while the count still reflects it. Clearing comes
        // after the clock has stopped and lets the next iteration start from the unfiltered grid.
        state.counters["rows_shown"] = l.grid->displayRowCount;
        l.grid->applyFilter("", term::FILTER_FULL_ROW, term::FILTER_WORD, term::SELECTION_FILTER);
    }
}

// ---- the toolkit's own grid --------------------------------------------------------

void toolkitPageDown(benchmark::State& state)
{
    // The library is needed here as well, because its grid supplies the size for this one.
    Library& l = library();
    if (!l.ready) {
        state.SkipWithError("the library could not be set up");
        return;
    }
    // The same size and place as the library's grid.
    const wxRect where = l.grid->GetRect();
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "toolkit grid", wxDefaultPosition, wxSize(900, 700));
    wxGrid* grid = new wxGrid(frame, wxID_ANY, wxPoint(0, 0), where.GetSize());
    grid->CreateGrid(ROWS, COLUMNS);
    grid->SetRowLabelSize(0);
    // The batch holds back repainting while the 50,000 cells are set. None of this filling is
    // timed.
    grid->BeginBatch();
    for (int c = 0; c < COLUMNS; ++c) {
        const std::vector<std::string> column = texts(c);
        for (int r = 0; r < ROWS; ++r)
            grid->SetCellValue(r, c, wxString::FromUTF8(column[std::size_t(r)]));
    }
    grid->EndBatch();
    frame->Show();
    zq::testing::pumpFor(300);
    const int page = 18;
    for (auto _ : state) {
        int row = 0;
        grid->SetGridCursor(0, 0);
        const double ms = pageMoves(grid->GetGridWindow(), [&](int) {
            // Wraps like the library's paging: row 9990 is followed by row 0. With 18 rows a move,
            // the 1,000 moves pass the end once.
            row = row + page >= ROWS ? 0 : row + page;
            grid->MakeCellVisible(row, 0);
            grid->SetGridCursor(row, 0);
        });
        state.SetIterationTime(ms / 1000);
        state.counters["ms_per_page"] = ms;
        // Above 1 the library's grid takes longer per page than the toolkit's. The counter is left
        // out when the library's paging was not run, for example under a benchmark filter.
        if (g_libraryPageMs > 0)
            state.counters["library_over_toolkit"] = g_libraryPageMs / ms;
    }
    // Destroy on a top-level window defers the deletion, so events are pumped afterwards to let it
    // take place; the grid goes with its parent frame.
    frame->Destroy();
    zq::testing::pumpFor(100);
}

// Manual time makes the benchmarks report what they pass to SetIterationTime, leaving out session
// start, set-up and clean-up.
BENCHMARK(gridProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(libraryFill)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// Registered before the sort and the filter, so in the normal order it pages through rows as they
// were filled, and before toolkitPageDown, which needs its result.
BENCHMARK(libraryPageDown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(librarySort)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(libraryFilter)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(toolkitPageDown)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
