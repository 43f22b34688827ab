// Sessions sharing one PostgreSQL table, for bench/database_scale.cpp and
// its short version among the language tests: each zqserver session runs
// read-modify-write transactions (BEGIN; SELECT ... FOR UPDATE through one
// SQL channel; UPDATE through another; COMMIT) on a few counters and counts
// them; the counters must add up to what the sessions counted.
#pragma once

#include "harness.h"
#include "odbc_fixture.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dbsessions {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqodbc::PostgresServer;

// Fewer counters than the default eight sessions, so several sessions work on the same row and a
// lost update can occur.
constexpr int COUNTERS = 4;

// One statement on the server, straight through ODBC (set-up and check).
class Direct {
public:
    Direct(const PostgresServer& server, const std::string& dataSource)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
        // The ODBC version must be set before a connection handle can be allocated from this
        // environment.
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
        std::string user = server.user(), password = server.password();
        // The connection result alone decides ok(); callers check it before running statements.
        m_ok = SQL_SUCCEEDED(SQLConnect(m_dbc, (SQLCHAR*)dataSource.c_str(), SQL_NTS, (SQLCHAR*)user.c_str(), SQL_NTS,
                                        (SQLCHAR*)password.c_str(), SQL_NTS));
        SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_st);
    }
    ~Direct()
    {
        // Handles go in reverse order of creation, and the connection must be closed before its
        // handle can be freed.
        SQLFreeHandle(SQL_HANDLE_STMT, m_st);
        SQLDisconnect(m_dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    }
    bool ok() const { return m_ok; }
    bool run(const std::string& text)
    {
        // Closes the cursor a previous SELECT may have left open, which would make the next
        // execution on this shared statement handle fail; with no cursor open it does nothing.
        SQLFreeStmt(m_st, SQL_CLOSE);
        return SQL_SUCCEEDED(SQLExecDirect(m_st, (SQLCHAR*)text.c_str(), SQL_NTS));
    }
    double number(const std::string& text)
    {
        // Stays -1 when the statement fails or yields no row.
        double v = -1;
        SQLLEN ind = 0;
        if (run(text) && SQL_SUCCEEDED(SQLFetch(m_st)))
            SQLGetData(m_st, 1, SQL_C_DOUBLE, &v, sizeof v, &ind);
        return v;
    }

private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    SQLHSTMT m_st = SQL_NULL_HSTMT;
    bool m_ok = false;
};

// Builds one session's program. Sessions start on staggered counters and then rotate: session 5
// begins with K = MOD(0 + 5, 4) + 1 = 2, then takes 3, 4 and 1. C grows only after COMMIT, and the
// clock is tested last, so a session finishes the transaction it is in and runs at least one.
inline std::vector<std::string> program(int seconds, int session, bool lock)
{
    // Without the row lock two sessions can both read 7 and both write 8: two transactions
    // reported, one counted.
    const std::string select = std::string("SELECT n FROM counters WHERE id = ?") + (lock ? " FOR UPDATE" : "");
    return {
        "10 E = TIMER + " + std::to_string(seconds),
        "20 K = MOD(C + " + std::to_string(session) + ", " + std::to_string(COUNTERS) + ") + 1",
        "30 OPEN #1: \"DATABASE=PG\", SQL \"BEGIN\", OUTPUT",
        "40 WRITE #1:",
        "50 CLOSE #1:",
        "60 OPEN #1: \"DATABASE=PG\", SQL \"" + select + "\", OUTIN",
        "70 WRITE #1: K",
        "80 READ #1: N",
        "90 CLOSE #1:",
        "100 OPEN #1: \"DATABASE=PG\", SQL \"UPDATE counters SET n = ? WHERE id = ?\", OUTPUT",
        "110 WRITE #1: N + 1, K",
        "120 CLOSE #1:",
        "130 OPEN #1: \"DATABASE=PG\", SQL \"COMMIT\", OUTPUT",
        "140 WRITE #1:",
        "150 CLOSE #1:",
        "160 C = C + 1",
        "170 IF TIMER < E THEN GOTO 20",
        "180 PRINT \"TRANSACTIONS\"; C",
    };
}

struct Outcome {
    long long reported = 0;   // transactions the sessions counted
    // -1 also marks a failed sum query, so it can never equal a reported total.
    long long counted = -1;   // what the counters add up to
    int failedSessions = 0;
};

// processes sessions on the data source for seconds; lock: SELECT ... FOR UPDATE.
inline Outcome runSessions(const PostgresServer& server, const std::string& dataSource, Direct& db, int processes,
                           int seconds, bool lock)
{
    Outcome out;
    // A fresh table for each call, so an earlier run's counts don't enter the sum.
    db.run("DROP TABLE IF EXISTS counters");
    db.run("CREATE TABLE counters (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)");
    // The ids 1 to COUNTERS match the values K takes in the program.
    for (int i = 1; i <= COUNTERS; ++i)
        db.run("INSERT INTO counters VALUES (" + std::to_string(i) + ", 0)");
    std::vector<std::unique_ptr<Console>> consoles;
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
        auto c = std::make_unique<Console>();
        c->file("zqconfig.sys",
                "DATABASE PG DSN=" + dataSource + " USER=" + server.user() + " PASSWORD=" + server.password() + "\n");
        for (const std::string& line : program(seconds, p, lock))
            c->type(line);
        c->type("RUN");
        // All sessions are started before the loop below waits for one, so that they overlap.
        pids.push_back(c->start());
        consoles.push_back(std::move(c));
    }
    for (int p = 0; p < processes; ++p) {
        ConsoleRun r = consoles[static_cast<std::size_t>(p)]->finish(pids[static_cast<std::size_t>(p)]);
        // Tells a session that printed no total from one that printed zero.
        long long n = -1;
        for (const std::string& text : r.screenTexts())
            std::sscanf(text.c_str(), "TRANSACTIONS %lld", &n);
        if (n < 0) {
            ++out.failedSessions;
            std::fprintf(stderr, "session %d reported nothing:\n%s\n", p, r.dump().c_str());
            // A failed session adds nothing to reported, though what it committed still shows in
            // counted.
            continue;
        }
        out.reported += n;
    }
    // The cast suits number(), which fetches a double; whole numbers stay exact up to 2^53.
    out.counted = static_cast<long long>(db.number("SELECT CAST(SUM(n) AS DOUBLE PRECISION) FROM counters"));
    return out;
}

} // namespace dbsessions
