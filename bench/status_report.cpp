// STATUS of a loaded session through the real zqserver: a program holding
// about a thousand channels (every channel number a program may use), 10,000
// locked records and 200 library programs, paused; then STATUS ALL LIBRARY
// to a file, many times at its prompt. A session that types no STATUS is
// timed the same way and taken off, so the figure is the command alone.
//
//   bench_status_report [statuses] [items]   (items: "ALL LIBRARY" unless given)
//
// Each session is run three times and the best is kept: the machine's
// other work only ever adds time. The target is 50 ms a command.
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RUNS = 3;
constexpr int LOCK_FILES = 10;
constexpr int LOCKS_PER_FILE = 1000;
constexpr int LIBRARIES = 200;

std::vector<std::string> sessionLines()
{
    std::vector<std::string> lines;
    for (int n = 1; n <= LIBRARIES; ++n) {
        lines.push_back("10 DEF LIBRARY FNL" + std::to_string(n) + "(X) = X + " + std::to_string(n));
        lines.push_back("SAVE LIB" + std::to_string(n));
        lines.push_back("CLEAR");
    }
    const std::vector<std::string> program = {
        "10 FOR F=1 TO " + std::to_string(LOCK_FILES),
        "20 OPEN #F: \"NAME=lock\"&STR$(F)&\".int,RECL=16,REPLACE\", INTERNAL, OUTPUT",
        "30 FOR R=1 TO " + std::to_string(LOCKS_PER_FILE), "40 WRITE #F, USING 50: \"x\"", "50 FORM C 16",
        "60 NEXT R", "70 CLOSE #F:",
        "80 OPEN #F: \"NAME=lock\"&STR$(F)&\".int,SHR\", INTERNAL, OUTIN, RELATIVE",
        "90 FOR R=1 TO " + std::to_string(LOCKS_PER_FILE), "100 READ #F, USING 50, REC=R, RESERVE: X$",
        "110 NEXT R", "120 NEXT F",
        "130 FOR C=11 TO 999", "140 IF C>=200 AND C<=299 THEN GOTO 160",
        "150 OPEN #C: \"NAME=chan.txt,SHR\", DISPLAY, INPUT", "160 NEXT C"};
    lines.insert(lines.end(), program.begin(), program.end());
    for (int n = 1; n <= LIBRARIES; ++n) {
        const std::string number = std::to_string(1000 + 2 * n);
        lines.push_back(number + " LIBRARY \"LIB" + std::to_string(n) + "\": FNL" + std::to_string(n));
        lines.push_back(std::to_string(1001 + 2 * n) + " LET X = FNL" + std::to_string(n) + "(1)");
    }
    lines.push_back("2000 PAUSE");
    lines.push_back("RUN");
    return lines;
}

std::string g_items = "ALL LIBRARY";

double runSession(int statuses, std::string* report)
{
    double best = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        zqlang::Console c;
        c.file("chan.txt", "line\n");
        for (const std::string& line : sessionLines())
            c.type(line);
        for (int i = 0; i < statuses; ++i)
            c.type("STATUS " + g_items + " >status.txt");
        const auto start = Clock::now();
        zqlang::ConsoleRun r = c.run();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, s);
        if (report && statuses > 0)
            *report = c.read("status.txt");
        if (r.exitCode != 0)
            std::fprintf(stderr, "session ended with %d\n", r.exitCode);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int statuses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    if (argc > 2)
        g_items = argv[2];
    // About a thousand open files and the server's own.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096) {
        limit.rlim_cur = std::min<rlim_t>(4096, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::string report;
    const double without = runSession(0, nullptr);
    const double with = runSession(statuses, &report);
    int channels = 0, locks = 0, libraries = 0;
    std::size_t at = 0;
    while ((at = report.find("Open File #", at)) != std::string::npos) {
        ++channels;
        ++at;
    }
    at = 0;
    while ((at = report.find("Record Locked", at)) != std::string::npos) {
        ++locks;
        ++at;
    }
    at = 0;
    while ((at = report.find(" LIBRARY ", at)) != std::string::npos) {
        ++libraries;
        ++at;
    }
    std::printf("listed: %d open files, %d locked records, %d library programs, %zu bytes\n", channels, locks,
                libraries, report.size());
    std::printf("session without STATUS %.3f s, with %d STATUS %s %.3f s\n", without, statuses, g_items.c_str(), with);
    std::printf("STATUS %s: %.2f ms a command (target 50 ms)\n", g_items.c_str(), (with - without) * 1000.0 / statuses);
    return 0;
}
