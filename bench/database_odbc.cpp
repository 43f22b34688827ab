// SQL channels of the real zqserver side by side with the same ODBC calls
// made directly from C (bench/odbc_raw.c), on the same driver: the SQLite
// driver on a file, then a throwaway PostgreSQL server on a private socket.
//
//   bench_database_odbc [rows]        (100000 by default)
//
// Each side creates a fresh table, inserts the rows with parameters in one
// transaction (id, name, amount, timestamp) and reads them all back. Every
// run is made three times and its best pass counts: the machine's other
// work only ever adds time. Prints microseconds per row and the channel's
// overhead over the direct calls.
#include "harness.h"
#include "odbc_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqodbc::OdbcEnvironment;
using zqodbc::PostgresServer;

constexpr int PASSES = 3;

struct Times {
    double insert = 1e30, read = 1e30;
    std::string rows; // "rows n sum s" as the side reported it
};

void keepBest(Times& best, double insert, double read)
{
    best.insert = std::min(best.insert, insert);
    best.read = std::min(best.read, read);
}

struct Target {
    std::string label, dataSource, user, password;
};

// The C program's pass.
bool runDirect(const Target& t, int rows, Times& best)
{
    const std::string command = std::string(ZQ_ODBC_RAW_PROGRAM) + " " + t.dataSource + " '" + t.user + "' '" +
                                t.password + "' " + std::to_string(rows);
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return false;
    char line[256];
    double insert = -1, read = -1;
    while (std::fgets(line, sizeof line, p)) {
        std::sscanf(line, "insert %lf", &insert);
        std::sscanf(line, "read %lf", &read);
        if (std::string(line).rfind("rows ", 0) == 0)
            best.rows = std::string(line, std::strlen(line) - 1);
    }
    if (::pclose(p) != 0 || insert < 0 || read < 0)
        return false;
    keepBest(best, insert, read);
    return true;
}

std::vector<std::string> program(int rows)
{
    return {
        "10 DIM N$*20, D$*14",
        "20 R = " + std::to_string(rows),
        "30 D$ = SQL_DATE$(\"20240305\", \"CCYYMMDD\")",
        "40 OPEN #1: \"DATABASE=B\", SQL \"DROP TABLE IF EXISTS bench\", OUTPUT",
        "50 WRITE #1:",
        "60 CLOSE #1:",
        "70 OPEN #1: \"DATABASE=B\", SQL \"CREATE TABLE bench (id INTEGER, name VARCHAR(20), amount DOUBLE "
        "PRECISION, day TIMESTAMP)\", OUTPUT",
        "80 WRITE #1:",
        "90 CLOSE #1:",
        "100 T0 = TIMER",
        "110 OPEN #1: \"DATABASE=B\", SQL \"BEGIN\", OUTPUT",
        "120 WRITE #1:",
        "130 CLOSE #1:",
        "140 OPEN #1: \"DATABASE=B\", SQL \"INSERT INTO bench (id, name, amount, day) VALUES (?, ?, ?, ?)\", OUTPUT",
        "150 FOR I = 1 TO R",
        "160 N$ = \"N\" & STR$(I)",
        "170 WRITE #1: I, N$, I * 1.5, D$",
        "180 NEXT I",
        "190 CLOSE #1:",
        "200 OPEN #1: \"DATABASE=B\", SQL \"COMMIT\", OUTPUT",
        "210 WRITE #1:",
        "220 CLOSE #1:",
        "230 T1 = TIMER",
        "240 OPEN #1: \"DATABASE=B\", SQL \"SELECT id, name, amount, day FROM bench\", OUTIN",
        "250 WRITE #1:",
        "260 READ #1: K, N$, A, D$ EOF 300",
        "270 S = S + A",
        "280 C = C + 1",
        "290 GOTO 260",
        "300 T2 = TIMER",
        "310 PRINT \"MICROS\"; INT((T1 - T0) * 1000000); INT((T2 - T1) * 1000000)",
        "320 PRINT \"ROWS\"; C; \"SUM\"; INT(S / 1000)",
    };
}

// The program's pass through zqserver.
bool runProgram(const Target& t, int rows, Times& best, std::string& failure)
{
    Console c;
    c.file("zqconfig.sys", "DATABASE B DSN=" + t.dataSource +
                               (t.user.empty() ? "" : " USER=" + t.user + " PASSWORD=" + t.password) + "\n");
    for (const std::string& line : program(rows))
        c.type(line);
    c.type("RUN");
    ConsoleRun r = c.finish(c.start());
    double insert = -1, read = -1;
    for (const std::string& text : r.screenTexts()) {
        long long a = 0, b = 0;
        if (std::sscanf(text.c_str(), "MICROS %lld %lld", &a, &b) == 2) {
            insert = static_cast<double>(a) / 1e6;
            read = static_cast<double>(b) / 1e6;
        }
        if (text.rfind("ROWS", 0) == 0)
            best.rows = text;
    }
    if (insert < 0) {
        failure = r.dump();
        return false;
    }
    keepBest(best, insert, read);
    return true;
}

void report(const char* side, const Times& t, int rows)
{
    std::printf("  %-22s insert %7.2f us/row   read %6.2f us/row   (%s)\n", side, t.insert * 1e6 / rows,
                t.read * 1e6 / rows, t.rows.c_str());
}

int compare(const Target& t, int rows)
{
    Times direct, channel;
    std::string failure;
    for (int pass = 0; pass < PASSES; ++pass) {
        if (!runDirect(t, rows, direct)) {
            std::fprintf(stderr, "%s: the direct ODBC program failed\n", t.label.c_str());
            return 1;
        }
        if (!runProgram(t, rows, channel, failure)) {
            std::fprintf(stderr, "%s: the zqserver program failed:\n%s\n", t.label.c_str(), failure.c_str());
            return 1;
        }
    }
    std::printf("%s, %d rows (best of %d):\n", t.label.c_str(), rows, PASSES);
    report("direct ODBC from C", direct, rows);
    report("zqserver SQL channel", channel, rows);
    const double total = channel.insert + channel.read, base = direct.insert + direct.read;
    std::printf("  overhead: insert %+.1f%%, read %+.1f%%, both %+.1f%%\n\n",
                100.0 * (channel.insert / direct.insert - 1), 100.0 * (channel.read / direct.read - 1),
                100.0 * (total / base - 1));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    OdbcEnvironment& env = OdbcEnvironment::instance();
    if (!env.unavailable().empty()) {
        std::fprintf(stderr, "%s\n", env.unavailable().c_str());
        return 1;
    }
    int failed = compare({"SQLite (libsqliteodbc)", env.sqliteDataSource("bench"), "", ""}, rows);
    PostgresServer server;
    if (!server.start("benchpg")) {
        std::fprintf(stderr, "%s\n%s\n", server.unavailable().c_str(), server.log().c_str());
        return 1;
    }
    failed |= compare({"PostgreSQL (psqlODBC)", "benchpg", server.user(), server.password()}, rows);
    return failed;
}
