// Programs run by the real zqserver reach real databases through ODBC: the
// SQLite driver on a file, and a throwaway PostgreSQL server started by the
// test. The same program gives the same results on both.
#include "harness.h"
#include "odbc_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqodbc::OdbcEnvironment;
using zqodbc::PostgresServer;

// The texts the program printed that start with prefix, in order.
std::vector<std::string> printed(const ConsoleRun& r, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& t : r.screenTexts())
        if (t.rfind(prefix, 0) == 0)
            found.push_back(t);
    return found;
}

#define SKIP_WITHOUT_DRIVERS()                                                                   \
    do {                                                                                         \
        if (!OdbcEnvironment::instance().unavailable().empty())                                  \
            GTEST_SKIP() << OdbcEnvironment::instance().unavailable();                           \
    } while (0)

// One table with a column of every kind the layer binds: rows written with
// parameters (dates through SQL_DATE$, a row of NULLs), read back in order.
const std::vector<std::string> EVERY_KIND = {
    "10 DIM N$*10, D$*20, T$*20, M$*30, L$*60",
    "20 OPEN #1: \"DATABASE=DB\", SQL \"CREATE TABLE people (id INTEGER, name VARCHAR(10), amount NUMERIC(10,2), "
    "born DATE, seen TIMESTAMP, note VARCHAR(30))\", OUTPUT",
    "30 WRITE #1:",
    "40 CLOSE #1:",
    "50 OPEN #1: \"DATABASE=DB\", SQL \"INSERT INTO people (id, name, amount, born, seen, note) VALUES (?, ?, ?, ?, "
    "?, ?)\", OUTPUT",
    "60 FOR I = 1 TO 3",
    "70 READ K, N$, A, D$, T$, M$",
    "80 WRITE #1: K, N$, A, SQL_DATE$(D$, \"CCYYMMDD\"), SQL_DATE$(T$, \"CCYYMMDD HHMMSS\"), M$",
    "90 NEXT I",
    "100 CLOSE #1:",
    "110 OPEN #1: \"DATABASE=DB\", SQL \"INSERT INTO people (id) VALUES (?)\", OUTPUT",
    "120 WRITE #1: 4",
    "130 CLOSE #1:",
    "140 OPEN #1: \"DATABASE=DB\", SQL \"SELECT id, name, amount, born, seen, note FROM people ORDER BY id\", OUTIN",
    "150 WRITE #1:",
    "160 READ #1: K, N$, A, D$, T$, M$ EOF 300",
    "170 L$ = \"-\"",
    "180 IF LEN(D$) = 14 THEN L$ = ZQ_DATE$(D$, \"CCYYMMDD\") & \" \" & ZQ_DATE$(T$, \"CCYYMMDDHHMMSS\")",
    "190 PRINT \"ROW \" & STR$(K) & \" [\" & N$ & \"] \" & STR$(A) & \" \" & L$ & \" [\" & M$ & \"] \" & STR$(LEN(D$))",
    "200 GOTO 160",
    "300 PRINT \"END\"",
    "400 DATA 1, \"Alice\", 12.5, \"20240305\", \"20240305 103015\", \"first\"",
    "410 DATA 2, \"Bob\", -3, \"19991231\", \"20000101 000000\", \"\"",
    "420 DATA 3, \"Zoe Ng\", 1234567.25, \"21000228\", \"21000228 235959\", \"it's; DROP TABLE t\"",
};

const std::vector<std::string> EVERY_KIND_ROWS = {
    "ROW 1 [Alice] 12.5 20240305 20240305103015 [first] 14",
    "ROW 2 [Bob] -3 19991231 20000101000000 [] 14",
    "ROW 3 [Zoe Ng] 1234567.25 21000228 21000228235959 [it's; DROP TABLE t] 14",
    "ROW 4 [] 0 - [] 0",
};

ConsoleRun runEveryKind(const std::string& databaseLine)
{
    Console c;
    c.file("zqconfig.sys", "LOGGING 3, session.log\n" + databaseLine + "\n");
    for (const std::string& line : EVERY_KIND)
        c.type(line);
    c.type("RUN");
    return c.run();
}

TEST(Database, EveryColumnKindRoundTripsThroughSqlite)
{
    SKIP_WITHOUT_DRIVERS();
    const std::string dsn = OdbcEnvironment::instance().sqliteDataSource("kinds");
    ConsoleRun r = runEveryKind("DATABASE DB DSN=" + dsn);
    EXPECT_EQ(printed(r, "ROW "), EVERY_KIND_ROWS) << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

TEST(Database, EveryColumnKindRoundTripsThroughPostgres)
{
    SKIP_WITHOUT_DRIVERS();
    PostgresServer server;
    ASSERT_TRUE(server.start("kindspg")) << server.unavailable() << "\n" << server.log();
    ConsoleRun r = runEveryKind("DATABASE DB DSN=kindspg USER=" + server.user() + " PASSWORD=" + server.password());
    EXPECT_EQ(printed(r, "ROW "), EVERY_KIND_ROWS) << r.dump() << server.log();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

} // namespace
