// Keyed files on the terminal's machine beside the same work on a file of
// the interpreter's, in one run of the real zqserver with the real terminal
// library in process (stand-alone mode): WRITEs of new records with keys in
// no order, READ KEY= of each, and a READ NEXT scan in key order, on each
// index engine; the terminal's file once more opened SHR (every operation
// under the file's locks, its key file checked for others' changes). The
// program times itself through marker files it writes; the files take
// turns for a number of rounds, and each figure is the best of them (a
// busy machine slows single passes at random).
//
// Needs an X display:
//   scripts/xvfb-test.sh build/bin/bench_keyed_terminal [records] [rounds]
// ZQ_BENCH_BIN_DIR names another folder of the programs to time.
#include "../tests/client/e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zq::e2e;

constexpr const char* KEY_EXPRESSION = "STR$(10000000 + MOD(I * 7919, 9999991))";

// Lines from `first` on (24 of them) that time the three passes over one
// keyed file; markers p0 to p3 (p the prefix) fall between them.
std::string passes(int first, const std::string& prefix, const std::string& data, const std::string& key, int records,
                   const std::string& share = "")
{
    auto n = [&](int i) { return std::to_string(first + i); };
    return n(0) + " OPEN #1: \"NAME=" + data + ",KFNAME=" + key + ",KPS=1,KLN=8,RECL=40,REPLACE" + share +
           "\", INTERNAL, OUTIN, KEYED\n" +
           marker(first + 2, prefix + "0") + n(4) + " FOR I = 1 TO " + std::to_string(records) + "\n" + n(5) +
           " WRITE #1, USING 9900: " + KEY_EXPRESSION + ", \"payload\"\n" + n(6) + " NEXT I\n" +
           marker(first + 7, prefix + "1") + n(9) + " FOR I = 1 TO " + std::to_string(records) + "\n" + n(10) +
           " K$ = " + KEY_EXPRESSION + "\n" + n(11) + " READ #1, USING 9900, KEY=K$: X$, Y$\n" + n(12) + " NEXT I\n" +
           marker(first + 13, prefix + "2") + n(15) + " RESTORE #1:\n" + n(16) + " READ #1, USING 9900: X$, Y$ EOF " +
           n(19) + "\n" + n(17) + " C = C + 1\n" + n(18) + " GOTO " + n(16) + "\n" + marker(first + 19, prefix + "3") +
           n(21) + " CLOSE #1:\n" + n(22) + " IF C <> " + std::to_string(records) + " THEN PRINT \"SHORT\"\n" + n(23) +
           " C = 0\n";
}

struct Figures {
    double write = 0, read = 0, scan = 0; // microseconds per record
    std::string error;
};

// The best of the rounds of one file (prefix, then the round's number).
Figures figures(const Session& s, const std::string& prefix, int records, int rounds)
{
    Figures f;
    for (int r = 1; r <= rounds; ++r) {
        double t[4];
        for (int i = 0; i < 4; ++i)
            t[i] = s.writtenAt(prefix + std::to_string(r) + "_" + std::to_string(i));
        if (t[0] < 0 || t[1] < t[0] || t[2] < t[1] || t[3] < t[2]) {
            f.error = "the program's times are missing";
            return f;
        }
        const double write = (t[1] - t[0]) * 1e6 / records, read = (t[2] - t[1]) * 1e6 / records,
                     scan = (t[3] - t[2]) * 1e6 / records;
        f.write = r == 1 ? write : std::min(f.write, write);
        f.read = r == 1 ? read : std::min(f.read, read);
        f.scan = r == 1 ? scan : std::min(f.scan, scan);
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (run under scripts/xvfb-test.sh)\n");
        return 2;
    }
    const int records = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = std::clamp(argc > 2 ? std::atoi(argv[2]) : 3, 1, 25);
    const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
    const std::string bin = other && *other ? other : ZQ_BIN_DIR;
    struct Engine {
        const char* name;
        const char* tag;
        const char* config;
    };
    const Engine engines[] = {{"B-tree v1", "v1", ""}, {"B-tree v2", "v2", "OPTION 22\n"}, {"ISAM", "isam", "OPTION 5\n"}};
    int failures = 0;
    std::printf("%-10s %-10s %12s %12s %12s   (us per record, %d records, best of %d rounds)\n", "engine", "file",
                "WRITE", "READ KEY=", "READ NEXT", records, rounds);
    std::fflush(stdout); // before the sessions' processes start
    for (const Engine& e : engines) {
        SessionOptions options;
        options.server.argument = "PROC run.prc";
        Session s(std::string("bench-keyterm-") + e.tag, options);
        std::string program = "5 DIM Y$*32\n";
        for (int r = 1; r <= rounds; ++r) {
            const std::string round = std::to_string(r) + "_";
            // The files take turns: the server's, the terminal's, then the
            // terminal's shared.
            program += passes(1000 + 300 * r, "s" + round, "s.dat", "s.key", records) +
                       passes(1100 + 300 * r, "t" + round, "@:t.dat", "@:t.key", records) +
                       passes(1200 + 300 * r, "u" + round, "@:u.dat", "@:u.key", records, ",SHR");
        }
        program += marker(9500, "done") + "9900 FORM C 8, C 32\n";
        s.configure(e.config);
        s.write("prog.txt", program);
        s.write("run.prc", "LOAD prog.txt SOURCE\nRUN\nSYSTEM\n");
        std::string error = s.launch(bin);
        if (error.empty() && !waitFor([&] { return s.exists("done"); }, std::chrono::minutes(20), 200ms))
            error = "the program did not finish:\n" + s.log();
        Figures server, terminal, shared;
        if (error.empty()) {
            server = figures(s, "s", records, rounds);
            terminal = figures(s, "t", records, rounds);
            shared = figures(s, "u", records, rounds);
            error = !server.error.empty() ? server.error : !terminal.error.empty() ? terminal.error : shared.error;
        }
        if (!error.empty()) {
            std::printf("%-10s failed: %s\n", e.name, error.c_str());
            ++failures;
            continue;
        }
        std::printf("%-10s %-10s %12.2f %12.2f %12.2f\n", e.name, "server", server.write, server.read, server.scan);
        std::printf("%-10s %-10s %12.2f %12.2f %12.2f\n", e.name, "terminal", terminal.write, terminal.read,
                    terminal.scan);
        std::printf("%-10s %-10s %12.2f %12.2f %12.2f\n", e.name, "ratio", terminal.write / server.write,
                    terminal.read / server.read, terminal.scan / server.scan);
        std::printf("%-10s %-10s %12.2f %12.2f %12.2f\n", e.name, "term. SHR", shared.write, shared.read,
                    shared.scan);
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
