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

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself; inside a helper it would leave only the helper and the test would go on. The
// do/while makes it one statement that takes a semicolon.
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

// Takes the one configuration line that differs between the databases, without its line end, and
// runs the same program against it. The program creates the table people itself, so the database
// must not hold one yet.
ConsoleRun runEveryKind(const std::string& databaseLine)
{
    Console c;
    c.file("zqconfig.sys", "LOGGING 3, session.log\n" + databaseLine + "\n");
    for (const std::string& line : EVERY_KIND)
        c.type(line);
    // With no line number in front, RUN is carried out at once, while the lines typed before it
    // were only stored.
    c.type("RUN");
    return c.run();
}

TEST(Database, EveryColumnKindRoundTripsThroughSqlite)
{
    SKIP_WITHOUT_DRIVERS();
    const std::string dsn = OdbcEnvironment::instance().sqliteDataSource("kinds");
    ConsoleRun r = runEveryKind("DATABASE DB DSN=" + dsn);
    // Compares the whole list, so a missing, extra or misplaced row fails as surely as a wrong
    // value.
    EXPECT_EQ(r.screenTextsStartingWith("ROW "), EVERY_KIND_ROWS) << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

// SQLite keeps whatever a date column is given. Dates and date-times read
// as before; a value that is no date fails its READ with 724 and the next
// READ goes on with the next row; an empty text reads as no date. Before
// date columns were read as text, the driver's own conversion ended the
// interpreter on such values.
TEST(Database, SqliteDateColumnsHoldingNoDateFailTheirReadAlone)
{
    SKIP_WITHOUT_DRIVERS();
    const std::string dsn = OdbcEnvironment::instance().sqliteDataSource("nodates");
    Console c;
    c.file("zqconfig.sys", "DATABASE DB DSN=" + dsn + "\n");
    c.type({"10 DIM D$*20, T$*20, L$*60",
            "20 OPEN #1: \"DATABASE=DB\", SQL \"CREATE TABLE days (id INTEGER, d DATE, t DATETIME)\", OUTPUT",
            "30 WRITE #1:", "40 CLOSE #1:",
            "50 OPEN #1: \"DATABASE=DB\", SQL \"INSERT INTO days VALUES (1, '2026-12-25', '2026-12-25'), "
            "(2, 'not a date', 'not a date'), (3, '2026-12-25 10:11:12', '2026-12-25 10:11:12'), "
            "(4, 12345, 12345), (5, '', ''), (6, '2026-12-25', 'not a date')\", OUTPUT",
            "60 WRITE #1:", "70 CLOSE #1:",
            "80 OPEN #1: \"DATABASE=DB\", SQL \"SELECT d, t FROM days ORDER BY id\", OUTIN",
            "90 WRITE #1:",
            "100 FOR I = 1 TO 7",
            "110 READ #1: D$, T$ IOERR 200",
            "120 L$ = \"[\" & D$ & \"] [\" & T$ & \"]\"",
            "130 IF LEN(D$) = 14 THEN L$ = ZQ_DATE$(D$, \"CCYYMMDD\") & \" \" & ZQ_DATE$(T$, \"CCYYMMDDHHMMSS\")",
            "140 PRINT \"ROW \" & STR$(I) & \" \" & L$",
            "150 GOTO 210",
            "200 PRINT \"ROW \" & STR$(I) & \" ERROR \" & STR$(ERR)",
            "210 NEXT I",
            "300 PRINT \"END\"", "RUN"});
    ConsoleRun r = c.run();
    // Row 1 shows that a bare date in the DATETIME column reads as midnight, and row 3 that a time
    // in the same column is kept. Row 6 has a good d and a bad t: one bad column fails the whole
    // READ. The number 12345 in row 4 is no date either. Row 7 is the READ past the last row,
    // which has an error number of its own.
    EXPECT_EQ(r.screenTextsStartingWith("ROW "), std::vector<std::string>({
                                                     "ROW 1 20261225 20261225000000",
                                                     "ROW 2 ERROR 724",
                                                     "ROW 3 20261225 20261225101112",
                                                     "ROW 4 ERROR 724",
                                                     "ROW 5 [] []",
                                                     "ROW 6 ERROR 724",
                                                     "ROW 7 ERROR 4270",
                                                 }))
        << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

TEST(Database, EveryColumnKindRoundTripsThroughPostgres)
{
    SKIP_WITHOUT_DRIVERS();
    PostgresServer server;
    // The name given to start is the data source name the DATABASE line uses below, so the two
    // must match. ASSERT ends the test here, as nothing after it can work without a server.
    ASSERT_TRUE(server.start("kindspg")) << server.unavailable() << "\n" << server.log();
    ConsoleRun r = runEveryKind("DATABASE DB DSN=kindspg USER=" + server.user() + " PASSWORD=" + server.password());
    // Expects the very list the SQLite test uses, so a difference between the two drivers shows up
    // as a failure in one of them.
    EXPECT_EQ(r.screenTextsStartingWith("ROW "), EVERY_KIND_ROWS) << r.dump() << server.log();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

// Texts at the column width limit (2,000 until MAX_COLUMN_WIDTH says
// otherwise) arrive whole, one beyond it fails its READ with 58, and a text
// holding a NUL byte is refused at its WRITE (3011) rather than stored cut:
// the drivers take character values as C texts.
ConsoleRun runWidthAndNul(const std::string& databaseLine, const std::string& widthLine)
{
    Console c;
    // databaseLine gets its line end here, but widthLine must bring its own; an empty widthLine
    // adds nothing and leaves the default width in force.
    c.file("zqconfig.sys", "LOGGING 3, session.log\n" + databaseLine + "\n" + widthLine);
    c.type({"10 DIM R$*3000, W$*3000",
            "20 OPEN #1: \"DATABASE=DB\", SQL \"CREATE TABLE notes (id INTEGER, body VARCHAR(3000))\", OUTPUT",
            "30 WRITE #1:", "40 CLOSE #1:",
            "50 OPEN #1: \"DATABASE=DB\", SQL \"INSERT INTO notes (id, body) VALUES (?, ?)\", OUTPUT",
            "60 READ K, W",
            "70 IF K = 0 THEN GOTO 110",
            "80 W$ = RPT$(\"x\", W - 1) & \"z\"",
            "90 WRITE #1: K, W$",
            "100 GOTO 60",
            "110 WRITE #1: 9, \"ab\" & CHR$(0) & \"cd\" ERROR 130",
            "120 PRINT \"NUL STORED\"",
            "125 GOTO 140",
            "130 PRINT \"NUL ERROR \" & STR$(ERR)",
            "140 CLOSE #1:",
            "150 OPEN #1: \"DATABASE=DB\", SQL \"SELECT id, body FROM notes ORDER BY id\", OUTIN",
            "160 WRITE #1:",
            "170 FOR I = 1 TO 5",
            "180 READ #1: K, R$ EOF 300 ERROR 220",
            "190 PRINT \"ROW \" & STR$(K) & \" \" & STR$(LEN(R$)) & \" \" & R$(LEN(R$):LEN(R$))",
            "200 GOTO 230",
            "220 PRINT \"ROW ERROR \" & STR$(ERR)",
            "230 NEXT I",
            "300 PRINT \"END\"",
            "400 DATA 1, 1999, 2, 2000, 3, 2001, 0, 0", "RUN"});
    return c.run();
}

const std::vector<std::string> WIDTH_AND_NUL_ROWS = {"ROW 1 1999 z", "ROW 2 2000 z", "ROW ERROR 58"};

TEST(Database, TextsAtTheWidthArriveWholeAndNulBytesAreRefusedOnSqlite)
{
    SKIP_WITHOUT_DRIVERS();
    const std::string dsn = OdbcEnvironment::instance().sqliteDataSource("widths");
    ConsoleRun r = runWidthAndNul("DATABASE DB DSN=" + dsn, "");
    EXPECT_TRUE(r.shows("NUL ERROR 3011")) << r.dump();
    EXPECT_EQ(r.screenTextsStartingWith("ROW "), WIDTH_AND_NUL_ROWS) << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();

    // A width set in the configuration counts characters the same way.
    const std::string narrow = OdbcEnvironment::instance().sqliteDataSource("narrow");
    // Needs a data source of its own, since the program creates the table notes again. With the
    // limit at 1999 the first text just fits, and the one of 2000, which passed above, is now one
    // too long.
    r = runWidthAndNul("DATABASE DB DSN=" + narrow, "DATABASE MAX_COLUMN_WIDTH 1999\n");
    EXPECT_EQ(r.screenTextsStartingWith("ROW "),
              std::vector<std::string>({"ROW 1 1999 z", "ROW ERROR 58", "ROW ERROR 58"}))
        << r.dump();
}

TEST(Database, TextsAtTheWidthArriveWholeAndNulBytesAreRefusedOnPostgres)
{
    SKIP_WITHOUT_DRIVERS();
    PostgresServer server;
    ASSERT_TRUE(server.start("widthspg")) << server.unavailable() << "\n" << server.log();
    ConsoleRun r = runWidthAndNul(
        "DATABASE DB DSN=widthspg USER=" + server.user() + " PASSWORD=" + server.password(), "");
    EXPECT_TRUE(r.shows("NUL ERROR 3011")) << r.dump();
    // The server's log is added to the message because a statement the server turned down is
    // explained there.
    EXPECT_EQ(r.screenTextsStartingWith("ROW "), WIDTH_AND_NUL_ROWS) << r.dump() << server.log();
    EXPECT_TRUE(r.shows("END")) << r.dump();
}

} // namespace

namespace {

// Each failing statement prints its error and goes on.
TEST(Database, StatementsThatCannotRunGiveTheirErrors)
{
    SKIP_WITHOUT_DRIVERS();
    const std::string dsn = OdbcEnvironment::instance().sqliteDataSource("errors");
    Console c;
    c.file("zqconfig.sys", "DATABASE LITE DSN=" + dsn + "\nDATABASE LITE2 DSN=" + dsn + "\n");
    c.type({"10 DIM K$*10, S$*5, M$*200",
            "20 OPEN #1: \"DATABASE=LITE\", SQL \"CREATE TABLE t (id INTEGER, name VARCHAR(10))\", OUTPUT",
            "30 WRITE #1:", "40 CLOSE #1:",
            "50 OPEN #1: \"DATABASE=lite\", SQL \"INSERT INTO t VALUES (?, ?)\", OUTIN",
            "60 WRITE #1: 1, \"abcdefghij\"",
            "70 OPEN #2: \"DATABASE=LITE\", SQL \"SELECT 1\", OUTIN IOERR 75", "72 GOTO 80",
            "75 PRINT \"IN USE\"; ERR",
            "80 WRITE #1: 2 IOERR 85", "82 GOTO 90", "85 PRINT \"COUNT\"; ERR",
            "90 CLOSE #1:",
            "100 OPEN #1: \"DATABASE=LITE\", SQL \"SELECT name, id FROM t\", OUTIN",
            "110 READ #1: K$ IOERR 115", "112 GOTO 120", "115 PRINT \"NO WRITE\"; ERR",
            "120 WRITE #1:",
            "130 READ #1: S$ IOERR 135", "132 GOTO 140", "135 PRINT \"TOO LONG\"; ERR",
            "140 WRITE #1:", "150 READ #1: K$, N$ IOERR 155", "152 GOTO 160", "155 PRINT \"MAPPING\"; ERR",
            "160 OPEN #3: \"DATABASE=NONE\", SQL \"SELECT 1\", OUTIN IOERR 165", "162 GOTO 170",
            "165 PRINT \"NOT CONNECTED\"; ERR",
            "170 OPEN #3: \"NAME=x\", SQL \"SELECT 1\", OUTIN IOERR 175", "172 GOTO 180",
            "175 PRINT \"NO DATABASE\"; ERR",
            "180 OPEN #3: \"DATABASE=LITE2\", SQL \"SELECT id FROM nowhere\", OUTIN",
            "190 WRITE #3: IOERR 195", "192 GOTO 200", "195 M$ = SYSERR$", "196 PRINT \"BAD SQL\"; ERR",
            "197 PRINT \"SAYS \" & M$(1:60)",
            "200 REWRITE #1: K$ IOERR 205", "202 GOTO 210", "205 PRINT \"REWRITE\"; ERR",
            "210 PRINT \"DONE\"", "RUN"});
    ConsoleRun r = c.run();
    // PRINT puts a space before a number that follows a semicolon, hence the space between each
    // label and its error.
    for (const char* line : {"IN USE 3024", "COUNT 3007", "NO WRITE 9502", "TOO LONG 58", "MAPPING 726",
                             "NOT CONNECTED 3022", "NO DATABASE 605", "BAD SQL 3006", "REWRITE 721", "DONE"})
        EXPECT_TRUE(r.shows(line)) << line << "\n" << r.dump();
    EXPECT_TRUE(r.shows("no such table: nowhere")) << r.dump();
}

// The console's CONFIG: a data source that does not exist is refused with
// 3020; DATABASE CLEAR closes the channel open on the connection, and of a
// name never connected answers 3022.
TEST(Database, ConfigConnectsAndClearClosesTheChannel)
{
    SKIP_WITHOUT_DRIVERS();
    const std::string dsn = OdbcEnvironment::instance().sqliteDataSource("clear");
    Console c;
    c.file("zqconfig.sys", "DATABASE LITE DSN=" + dsn + "\n");
    // An OPEN with SQL but no statement text takes the statement from the file in NAME=, here one
    // of two lines.
    c.file("query.sql", "SELECT 40 + 2\nAS answer\n");
    // The checks below find these commands by position, counted from 1: the refused CONFIG is 1,
    // the WRITE after CLEAR is 7, the second OPEN is 9 and CLEAR NOPE is 10. Adding or moving a
    // command means renumbering them.
    c.type({"CONFIG DATABASE BAD DSN=nosuch", "OPEN #1: \"NAME=query.sql, DATABASE=LITE\", SQL, OUTIN",
            "WRITE #1:", "READ #1: A", "PRINT \"ANSWER\"; A", "CONFIG DATABASE CLEAR LITE", "WRITE #1:",
            "CONFIG DATABASE LITE DSN=" + dsn, "OPEN #1: \"DATABASE=LITE\", SQL \"SELECT 1\", OUTIN",
            "CONFIG DATABASE CLEAR NOPE"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(2, 1), "3020") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(2, 10), "3022") << r.dump();
    EXPECT_TRUE(r.shows("ANSWER 42")) << r.dump();
    // CLEAR closed channel 1 along with the connection, so this WRITE finds no open channel.
    EXPECT_EQ(r.statusAtPrompt(2, 7), "704") << r.dump();
    // An empty error field: once LITE is connected again, the same channel number opens on it.
    EXPECT_EQ(r.statusAtPrompt(2, 9), "") << r.dump();
}

} // namespace

namespace {

// A bad statement's diagnostics carry the server's message (SYSERR$, the
// log); USER=LOGIN_NAME logs in as the session's user; no password reaches
// the log.
TEST(Database, PostgresDiagnosticsLoginNameAndNoPasswordInTheLog)
{
    SKIP_WITHOUT_DRIVERS();
    PostgresServer server;
    ASSERT_TRUE(server.start("diagpg")) << server.unavailable() << "\n" << server.log();
    Console c;
    c.file("zqconfig.sys", "LOGGING 10, session.log\nDATABASE PG DSN=diagpg USER=" + server.user() +
                               " PASSWORD=" + server.password() + "\n");
    // The role must exist before the fourth command logs in with it, so it is created over PG
    // first. Closing channel 1 then frees PG for channel 3, while channel 2 runs on ERIN and asks
    // the server who is logged in.
    c.type({"OPEN #1: \"DATABASE=PG\", SQL \"CREATE ROLE erin LOGIN PASSWORD 'erin-pw'\", OUTPUT", "WRITE #1:",
            "CLOSE #1:", "CONFIG DATABASE ERIN DSN=diagpg USER=LOGIN_NAME PASSWORD=erin-pw",
            "OPEN #2: \"DATABASE=ERIN\", SQL \"SELECT CAST(current_user AS VARCHAR(20))\", OUTIN", "WRITE #2:",
            "READ #2: U$", "PRINT \"USER \" & U$", "OPEN #3: \"DATABASE=PG\", SQL \"SELECT id FROM nowhere\", OUTIN",
            "WRITE #3:", "PRINT \"SAYS \" & SYSERR$"});
    // The argument sets the session's user, the name that USER=LOGIN_NAME stands for; the role
    // created above has to bear the same name.
    ConsoleRun r = c.run("@erin");
    EXPECT_TRUE(r.shows("USER erin")) << r.dump();
    // The tenth command is WRITE #3, where the SELECT on the missing table is run.
    EXPECT_EQ(r.statusAtPrompt(2, 10), "3006") << r.dump();
    EXPECT_TRUE(r.shows("SAYS ERROR: relation \"nowhere\" does not exist")) << r.dump();
    // Joins the session log with the error output, so that both searches below cover both places.
    const std::string log = c.read("session.log") + r.err;
    // 42P01 is PostgreSQL's SQLSTATE for a table that does not exist.
    EXPECT_NE(log.find("SQLExecDirect  SQL_ERROR  SQLState:42P01"), std::string::npos) << log;
    EXPECT_EQ(log.find(server.password()), std::string::npos) << log;
}

} // namespace

// The short version of bench/database_scale: sessions sharing one table
// through read-modify-write transactions lose no update.
#include "bench/database_sessions.h"

namespace {

TEST(Database, SessionsSharingAPostgresTableLoseNoUpdate)
{
    SKIP_WITHOUT_DRIVERS();
    PostgresServer server;
    ASSERT_TRUE(server.start("sessionspg")) << server.unavailable() << "\n" << server.log();
    dbsessions::Direct db(server, "sessionspg");
    // Checked before the connection is handed to runSessions, which works with it.
    ASSERT_TRUE(db.ok());
    const dbsessions::Outcome out = dbsessions::runSessions(server, "sessionspg", db, 3, 3, true);
    EXPECT_EQ(out.failedSessions, 0);
    // Without this, a run in which nothing happened would pass the next check with 0 equal to 0.
    EXPECT_GT(out.reported, 0);
    EXPECT_EQ(out.counted, out.reported);
}

} // namespace
