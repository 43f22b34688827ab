// Executor workloads compiled in-process by the statement compiler and run
// by the clause executor: the programs of bench/compare/workloads, which
// bench/compare/run.sh also runs through zqserver and in other interpreters.
//
// Lines below 100 of a workload prepare its data and are not timed; the
// timed part ends at line 800 (END). Workloads with channels (OPEN) find
// their files in a scratch folder, the default drive's directory, removed at
// the end. ZQ_BENCH_PROGRAMS names another folder
// of workloads; ZQ_BENCH_DIVISOR divides every whole number of 10000 or
// more in the timed part (shorter runs for instruction-count profiling).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <cctype>
#include <string>
#include <vector>

#include <unistd.h>

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/iostmt.h"
#include "zqs/files/handles.h"
#include "zqs/keyed/keyedio.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/server/cmdreset.h"

// Under callgrind with --collect-atstart=no only the timed part is counted
// (bench/compare/icount.sh).
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

namespace {

using namespace zq;
namespace fs = std::filesystem;

int quietSender(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

constexpr int TIMED_FROM = 100;

// The default drive on a scratch folder for the workloads' files, and the
// file services zqserver installs (keyed files among them).
struct Scratch {
    Scratch()
    {
        std::error_code ec;
        root = fs::temp_directory_path() / ("zqexecbench-" + std::to_string(::getpid()));
        fs::create_directories(root / "data", ec);
        resetDriveTable();
        applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA");
        installInterpreterFileServices();
        installKeyedFiles();
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// Every whole number of five digits or more in text divided by divisor.
std::string shortened(const std::string& text, long divisor)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            ++j;
        const bool word = i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.');
        if (j - i >= 5 && !word) {
            const long n = std::atol(text.substr(i, j - i).c_str()) / divisor;
            out += std::to_string(n > 0 ? n : 1);
        } else {
            out.append(text, i, j > i ? j - i : 1);
        }
        i = j > i ? j : i + 1;
    }
    return out;
}

// The workload's lines, the timed part shortened by ZQ_BENCH_DIVISOR.
std::vector<std::string> readWorkload(const fs::path& file)
{
    const char* d = std::getenv("ZQ_BENCH_DIVISOR");
    const long divisor = d ? std::atol(d) : 1;
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (divisor > 1 && std::atoi(line.c_str()) >= TIMED_FROM)
            line = shortened(line, divisor);
        lines.push_back(line);
    }
    // The run stops before the timed part; going on runs only that.
    lines.push_back(std::to_string(TIMED_FROM - 1) + " PAUSE");
    return lines;
}

// One program compiled from source lines and checked, stopped before its
// timed part.
struct Program {
    PCB* pc = nullptr;

    explicit Program(const std::vector<std::string>& lines)
    {
        initInterpreterStacks(1000, 500000, 100, 100);
        setStatusLineSender(&quietSender);
        setCanCloseSender(&quietCanClose);
        registerBuiltinFunctions();
        createProgramControlBlock(500, 2000, "BENCH", &pc);
        pc->resetOnConditions();
        makeCurrentProgram(pc);
        exec = ExecState{};
        installIoStatements(); // as zqserver does
        for (const std::string& text : lines) {
            LineResult r;
            if (int e = compileLine(*pc, text.c_str(), r); e != 0) {
                std::fprintf(stderr, "%s: error %d\n", text.c_str(), e);
                std::abort();
            }
        }
        CheckOptions o;
        o.run = true;
        if (checkProgramLines(*pc, o) != 1) {
            std::fprintf(stderr, "check failed\n");
            std::abort();
        }
        // The check releases values; RUN sets them up again.
        if (clearProgramState(*pc) != 0)
            std::abort();
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        makeCurrentProgram(pc);
        executeProgram();
        if (exec.runStatus != RUNSTAT_PAUSE) {
            std::fprintf(stderr, "stopped with error %d\n", lastErrorNumber());
            std::abort();
        }
    }
    ~Program()
    {
        t.curpcb = nullptr;
        destroyProgramList();
        releaseInterpreterStacks();
    }
    // The timed part, from the pause to the end.
    void run()
    {
        makeCurrentProgram(pc);
        executeProgram();
        if (exec.runStatus != RUNSTAT_READY)
            std::abort();
    }
};

void runWorkload(benchmark::State& state, const fs::path& file)
{
    const std::vector<std::string> lines = readWorkload(file);
    static Scratch scratch;
    for (auto _ : state) {
        state.PauseTiming();
        Program p(lines);
        state.ResumeTiming();
        CALLGRIND_TOGGLE_COLLECT;
        p.run();
        CALLGRIND_TOGGLE_COLLECT;
    }
}

// One benchmark per workload of the folder.
const bool registered = [] {
    const char* env = std::getenv("ZQ_BENCH_PROGRAMS");
    const fs::path folder = env ? fs::path(env) : fs::path(ZQ_BENCH_WORKLOADS);
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".zqs")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        benchmark::RegisterBenchmark(("BM_" + file.stem().string()).c_str(),
                                     [file](benchmark::State& s) { runWorkload(s, file); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
