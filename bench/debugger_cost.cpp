// What debugging costs a running program, through the real zqserver beside
// the scripted terminal: a numeric loop with no debugger, with a debugger of
// our own attached but idle, with a DISPLAY watch on a variable the loop
// never touches, and profiled by sampling and by timing. Best of ROUNDS
// session times each; an empty session's time is taken off.
//
//   build/bin/bench_debugger_cost [loop count]
#include "harness.h"
#include "harness_debugger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 3;

std::vector<std::string> program(long count)
{
    return {"100 Z = 0", "110 S = 0", "120 FOR I = 1 TO " + std::to_string(count), "130 S = S + I * 2 - 1",
            "140 NEXT I", "150 PRINT S", "800 END"};
}

// Seconds of one session; setup types what comes before the program.
double session(long count, const std::vector<std::string>& before, const std::vector<std::string>& after,
               bool debugger)
{
    zqlang::TestDebugger d;
    std::atomic<bool> done{false};
    std::thread drain;
    zqlang::Console c;
    if (debugger)
        c.type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port()));
    c.type(before).type(program(count)).type("RUN").type(after);
    const auto start = Clock::now();
    const pid_t pid = c.start();
    if (debugger) {
        drain = std::thread([&] {
            if (!d.accept())
                return;
            while (!done && d.next(200).type != -1) {
            }
        });
    }
    zqlang::ConsoleRun r = c.finish(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    if (drain.joinable())
        drain.join();
    if (r.exitCode != 0)
        std::fprintf(stderr, "session ended with %d\n", r.exitCode);
    return seconds;
}

double best(const std::function<double()>& run)
{
    double b = 1e9;
    for (int i = 0; i < ROUNDS; ++i)
        b = std::min(b, run());
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 20000000;
    const double empty = best([&] { return session(1, {}, {}, false); });
    struct Row {
        const char* name;
        std::vector<std::string> before, after;
        bool debugger;
    } rows[] = {
        {"no debugger", {}, {}, false},
        {"debugger attached, idle", {}, {}, true},
        {"DISPLAY of an untouched variable", {}, {}, false},
        {"profile by sampling", {"DEBUG PROFILE SAMPLED prof.bin"}, {"DEBUG PROFILE STOP"}, false},
        {"profile by timing", {"DEBUG PROFILE TIMED prof.bin"}, {"DEBUG PROFILE STOP"}, false},
    };
    std::printf("loop of %ld, best of %d, empty session %.0f ms taken off\n", count, ROUNDS, empty * 1000);
    double base = 0;
    for (auto& row : rows) {
        std::vector<std::string> before = row.before;
        std::vector<std::string> after = row.after;
        double t = 0;
        if (std::string(row.name).rfind("DISPLAY", 0) == 0) {
            // DISPLAY needs the program's variables: typed after the program.
            t = best([&] {
                zqlang::Console c;
                c.type(program(count)).type("DISPLAY Z").type("RUN");
                const auto start = Clock::now();
                c.run();
                return std::chrono::duration<double>(Clock::now() - start).count();
            });
        } else {
            t = best([&] { return session(count, before, after, row.debugger); });
        }
        const double net = std::max(0.0, t - empty);
        if (base == 0)
            base = net;
        std::printf("%-34s %8.0f ms  %5.2fx\n", row.name, net * 1000, base > 0 ? net / base : 0);
    }
    return 0;
}
