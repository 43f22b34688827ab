// A report of 100,000 formatted lines written by PRINT to a display file
// (compiled program, executor, line machinery, raw writes), against a C++
// loop writing the same bytes with one write per line. The second
// benchmark reports the ratio of the two.
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/iostmt.h"
#include "zqs/files/closech.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zq;

constexpr int LINES = 100000;
// BM_PrintReport stores its mean time per run here and BM_CppLoopReport divides by its own. It
// stays 0 when the first benchmark has not run, and the ratio is then left out.
double g_interpreterSeconds = 0;

// Both senders answer 0 at once, so runReport needs no terminal session behind the status line or
// the closing of channels.
int quietStatus(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

struct Area {
    // mkdtemp replaces the X's in place, so the template has to be a writable array. The data
    // folder is created before drive C: is mapped with \DATA as its folder, which is how the
    // program's plain name report.txt ends up in root/data.
    Area()
    {
        char tmpl[] = "/tmp/zqprintbenchXXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/data").c_str(), 0755);
        resetDriveTable();
        applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA");
    }
    ~Area()
    {
        std::string cmd = "rm -rf " + root;
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    std::string root;
};

// Performs one whole life of an interpreter: stacks and control block, senders, compiling,
// checking, running and tearing down. BM_PrintReport times all of it, so the set-up is part of the
// reported figure. Nothing is carried over to the next call, and any failure aborts instead of
// yielding a false time.
void runReport()
{
    PCB* pc = nullptr;
    if (initInterpreterStacks(1000, 500000, 100, 100) != 0 || createProgramControlBlock(500, 2000, "BENCH", &pc) != 0)
        std::abort();
    pc->resetOnConditions();
    setStatusLineSender(&quietStatus);
    setCanCloseSender(&quietCanClose);
    // The execution state is global, so a fresh value keeps the previous run's state out of this
    // one.
    exec = ExecState{};
    makeCurrentProgram(pc);
    installIoStatements();
    const std::string lines[] = {
        "10 OPEN #1: \"NAME=report.txt,REPLACE,RECL=132\", DISPLAY, OUTPUT",
        "20 FOR I = 1 TO " + std::to_string(LINES),
        "30 PRINT #1: \"ITEM\";I,\"AMOUNT\";I * 2.5,\"X\"",
        "40 NEXT I",
        "50 CLOSE #1:",
        "60 END",
    };
    for (const auto& text : lines) {
        LineResult r;
        if (compileLine(*pc, text.c_str(), r) != 0)
            std::abort();
    }
    CheckOptions o;
    o.run = true;
    CheckReport report;
    // Success is 1 here, unlike the calls above, which return 0.
    if (checkProgramLines(*pc, o, &report) != 1)
        std::abort();
    pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
    makeCurrentProgram(pc);
    executeProgram();
    if (lastErrorNumber() != 0)
        std::abort();
    // The current-program pointer is cleared before the list goes, so it does not outlast the
    // program it points to.
    t.curpcb = nullptr;
    destroyProgramList();
    releaseInterpreterStacks();
}

// Whole values are written without a decimal point: 2 * 2.5 gives "5" and 1 * 2.5 gives "2.5". One
// decimal is exact for multiples of 2.5.
std::string number(double v)
{
    char b[32];
    if (v == static_cast<double>(static_cast<long long>(v)))
        std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v));
    else
        std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

void cppReport(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        std::abort();
    std::string line;
    for (int i = 1; i <= LINES; ++i) {
        line = "ITEM " + number(i) + " ";
        // Resizing pads with blanks to the next 24-column zone. It would cut longer text, but the
        // longest item, "ITEM 100000 ", has 12 characters, and the amount part at most 16, so each
        // line comes to 51 bytes with its CR and LF.
        line.resize(24, ' ');
        line += "AMOUNT " + number(i * 2.5) + " ";
        line.resize(48, ' ');
        line += "X\r\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
    }
    ::close(fd);
}

// A file that cannot be opened gives an empty string, which differs from any written report.
std::string readAll(const std::string& path)
{
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char b[65536];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0)
            out.append(b, n);
        std::fclose(f);
    }
    return out;
}

void BM_PrintReport(benchmark::State& state)
{
    Area area;
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        runReport();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_interpreterSeconds = total / static_cast<double>(state.iterations());
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(LINES) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrintReport)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CppLoopReport(benchmark::State& state)
{
    Area area;
    const std::string path = area.root + "/data/cpp.txt";
    double total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        cppReport(path);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double cpp = total / static_cast<double>(state.iterations());
    // Both ways must have written the same bytes.
    runReport();
    // The report of BM_PrintReport went with its own Area, so the program is run again in this
    // folder, after the timed loop, to have something to compare.
    if (readAll(path) != readAll(area.root + "/data/report.txt"))
        state.SkipWithError("the two reports differ");
    if (g_interpreterSeconds > 0 && cpp > 0) {
        state.counters["print_vs_cpp_ratio"] = g_interpreterSeconds / cpp;
        std::printf("PRINT report / C++ loop time ratio: %.2f\n", g_interpreterSeconds / cpp);
    }
}
// Registered second because the ratio needs the time BM_PrintReport leaves behind.
BENCHMARK(BM_CppLoopReport)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
