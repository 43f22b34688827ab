// What debugging costs a running program, through the real zqserver beside
// the scripted terminal: a numeric loop with no debugger, with a debugger of
// our own attached but idle, with a DISPLAY watch on a variable the loop
// never touches, and profiled by sampling and by timing. Every round runs
// each row once, in turn, so that the machine's other work falls on all of
// them alike; each row's best round counts. Wall time and zqserver's CPU
// time (user and system), each with an empty session's taken off.
//
//   build/bin/bench_debugger_cost [loop count] [rounds]
//
// ZQ_CONSOLE_SERVER=<another build>/bin/zqserver measures that build's
// interpreter instead (the same rows, to set the figures side by side).
//
// ZQ_BENCH_COUNT=1 counts instructions instead: each row once under
// callgrind (valgrind must be installed), an empty session's count taken
// off. Counts do not depend on the machine's load; the time-driven parts
// (the debugger's poll every 4 ms at most, a sample each millisecond) come
// round about fifty times as often per instruction under callgrind, so
// their share is overstated there.
#include "harness.h"
#include "harness_debugger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int DEFAULT_ROUNDS = 5;
constexpr long DEFAULT_LOOP = 20000000;
constexpr long DEFAULT_COUNTED_LOOP = 2000000;
constexpr const char* CALLGRIND_OUT = "callgrind.out";

std::vector<std::string> program(long count)
{
    return {"100 Z = 0", "110 S = 0", "120 FOR I = 1 TO " + std::to_string(count), "130 S = S + I * 2 - 1",
            "140 NEXT I", "150 PRINT S", "800 END"};
}

struct Row {
    const char* name;
    std::vector<std::string> before; // typed before the program
    std::vector<std::string> watch;  // typed after it, before RUN
    std::vector<std::string> after;  // typed after RUN
    bool debugger;
};

// One session's cost: seconds of wall and CPU time, or instructions.
struct Cost {
    double wall = 0;
    double cpu = 0;
    double instructions = 0;
};

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// The instructions callgrind counted in the session's folder; 0 when none.
double countedInstructions(const zqlang::Console& c)
{
    std::ifstream in(c.dir() / CALLGRIND_OUT);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            return std::atof(line.c_str() + line.find(':') + 1);
    return 0;
}

Cost session(long count, const Row& row, bool counting)
{
    zqlang::TestDebugger d;
    std::atomic<bool> done{false};
    std::thread drain;
    zqlang::Console c;
    if (counting)
        c.through(std::string("valgrind --tool=callgrind --callgrind-out-file=") + CALLGRIND_OUT);
    if (row.debugger)
        c.type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port()));
    c.type(row.before).type(program(count)).type(row.watch).type("RUN").type(row.after);
    const auto start = Clock::now();
    const pid_t pid = c.start();
    if (row.debugger) {
        // The debugger reads whatever comes and asks for nothing.
        drain = std::thread([&] {
            if (!d.accept(120000))
                return;
            while (!done && d.next(200).type != -1) {
            }
        });
    }
    rusage usage{};
    zqlang::ConsoleRun r = c.finish(pid, usage);
    Cost cost;
    cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    done = true;
    if (drain.joinable())
        drain.join();
    if (r.exitCode != 0)
        std::fprintf(stderr, "%s: the session ended with %d\n", row.name, r.exitCode);
    if (counting)
        cost.instructions = countedInstructions(c);
    return cost;
}

std::string loadAverage()
{
    double load[3] = {};
    if (::getloadavg(load, 3) < 1)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", load[0]);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const char* countEnv = std::getenv("ZQ_BENCH_COUNT");
    const bool counting = countEnv && *countEnv && std::string(countEnv) != "0";
    const long count = argc > 1 ? std::atol(argv[1]) : counting ? DEFAULT_COUNTED_LOOP : DEFAULT_LOOP;
    const int rounds = counting ? 1 : argc > 2 ? std::max(1, std::atoi(argv[2])) : DEFAULT_ROUNDS;
    const std::vector<Row> rows = {
        {"no debugger", {}, {}, {}, false},
        {"debugger attached, idle", {}, {}, {}, true},
        {"DISPLAY of an untouched variable", {}, {"DISPLAY Z"}, {}, false},
        {"profile by sampling", {"DEBUG PROFILE SAMPLED prof.bin"}, {}, {"DEBUG PROFILE STOP"}, false},
        {"profile by timing", {"DEBUG PROFILE TIMED prof.bin"}, {}, {"DEBUG PROFILE STOP"}, false},
    };
    const Row empty{"empty session", {}, {}, {}, false};

    // Index 0: the empty session; then the rows. Each keeps its best round.
    std::vector<Cost> best(rows.size() + 1, Cost{1e18, 1e18, 1e18});
    const std::string loadBefore = loadAverage();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i <= rows.size(); ++i) {
            const Cost c = i == 0 ? session(1, empty, counting) : session(count, rows[i - 1], counting);
            best[i].wall = std::min(best[i].wall, c.wall);
            best[i].cpu = std::min(best[i].cpu, c.cpu);
            best[i].instructions = std::min(best[i].instructions, c.instructions);
        }
    }
    std::printf("loop of %ld, %s, load average %s before, %s after; an empty session taken off\n", count,
                counting ? "instructions under callgrind" : (std::to_string(rounds) + " rounds, best of each").c_str(),
                loadBefore.c_str(), loadAverage().c_str());
    if (counting) {
        std::printf("%-34s %12s %7s\n", "", "Minstr", "ratio");
        const double base = best[1].instructions - best[0].instructions;
        for (std::size_t i = 1; i <= rows.size(); ++i) {
            const double net = best[i].instructions - best[0].instructions;
            std::printf("%-34s %12.1f %7.3f\n", rows[i - 1].name, net / 1e6, base > 0 ? net / base : 0);
        }
        return 0;
    }
    std::printf("%-34s %9s %7s %9s %7s\n", "", "wall ms", "ratio", "CPU ms", "ratio");
    const double wallBase = std::max(0.0, best[1].wall - best[0].wall);
    const double cpuBase = std::max(0.0, best[1].cpu - best[0].cpu);
    for (std::size_t i = 1; i <= rows.size(); ++i) {
        const double wall = std::max(0.0, best[i].wall - best[0].wall);
        const double cpu = std::max(0.0, best[i].cpu - best[0].cpu);
        std::printf("%-34s %9.0f %7.2f %9.0f %7.2f\n", rows[i - 1].name, wall * 1000,
                    wallBase > 0 ? wall / wallBase : 0, cpu * 1000, cpuBase > 0 ? cpu / cpuBase : 0);
    }
    return 0;
}
