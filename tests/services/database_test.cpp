// The database layer on real drivers: connections and their password
// sources, statements on an SQL channel's file block, the conversions of
// result columns and parameters, diagnostics and the catalog listing.
#include "odbc_fixture.h"

#include "zqs/files/channels.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/values.h"
#include "zqs/services/database.h"
#include "zqs/services/databasecatalog.h"
#include "zqs/services/databaseservices.h"
#include "zqs/services/encryptorregistry.h"
#include "zqs/services/sqldiagnostics.h"
#include "zqs/services/sqlstatement.h"
#include "zqs/services/sqltimestamp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zq {
namespace {

namespace fs = std::filesystem;
using zqodbc::OdbcEnvironment;
using zqodbc::PostgresServer;

// ---- timestamps and names ----------------------------------------------------------------

TEST(SqlTimestamp, DateAndTimeSurviveTheDayNumber)
{
    // Time of day is kept as a fraction of a day number, so nanoseconds come back only roughly and
    // 2000 of them are allowed as error. The larger parts must match exactly.
    const DateSettings settings;
    const SqlDateTime cases[] = {
        {2024, 3, 5, 10, 30, 15, 0},         {1999, 12, 31, 23, 59, 59, 0}, {2000, 2, 29, 0, 0, 0, 0},
        {2100, 2, 28, 12, 0, 0, 250000000}, {1700, 1, 1, 0, 0, 1, 0},      {2399, 12, 31, 23, 59, 59, 500000000},
    };
    for (const SqlDateTime& c : cases) {
        DayNumber days = 0;
        ASSERT_EQ(joinDayNumber(settings, c, days), 0) << c.year;
        SqlDateTime back;
        ASSERT_EQ(splitDayNumber(settings, days, back), 0) << c.year;
        EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute, back.second}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}));
        EXPECT_NEAR(static_cast<double>(back.nanoseconds), static_cast<double>(c.nanoseconds), 2000.0);
        DayNumber decoded = 0;
        // The encoded form must give back the very same number, so this is compared for equality
        // and not for nearness.
        ASSERT_EQ(decodeSqlTimestamp(encodeSqlTimestamp(days), decoded), 0);
        EXPECT_EQ(decoded, days);
    }
    // A fraction a hair below midnight is the next day's midnight, not 23:59:60.
    DayNumber almost = 0;
    ASSERT_EQ(joinDayNumber(settings, {2024, 3, 5, 0, 0, 0, 0}, almost), 0);
    SqlDateTime next;
    // 1e-13 of a day is less than 9 nanoseconds, so the result has to carry into 6 March.
    ASSERT_EQ(splitDayNumber(settings, almost + 1 - 1e-13, next), 0);
    EXPECT_EQ(std::vector<int>({next.day, next.hour, next.minute, next.second}), std::vector<int>({6, 0, 0, 0}));
    SqlDateTime out;
    // Both ends of the range are refused: a day number far in the future, and a date in the year
    // 1.
    EXPECT_EQ(splitDayNumber(settings, 1e9, out), ERR_INVALID_DATE);
    EXPECT_EQ(joinDayNumber(settings, {1, 1, 1, 0, 0, 0, 0}, almost), ERR_INVALID_DATE);
}

// Date columns are read as text: the forms databases write, and what is no date.
TEST(SqlTimestamp, DateTextsParseInTheFormsDatabasesWrite)
{
    // Fraction digits after the ninth are dropped, and a short fraction is filled up, so .5 is
    // 500000000 nanoseconds. A zone such as +01 is accepted but not applied: 10:30 stays 10:30.
    // For texts that do not parse, want is not compared.
    struct Case {
        const char* text;
        bool parses;
        SqlDateTime want;
    } cases[] = {
        {"2026-12-25", true, {2026, 12, 25, 0, 0, 0, 0}},
        {"2026-12-25 10:11:12", true, {2026, 12, 25, 10, 11, 12, 0}},
        {"2026-12-25T10:11", true, {2026, 12, 25, 10, 11, 0, 0}},
        {"2024-03-05 10:30:15.5", true, {2024, 3, 5, 10, 30, 15, 500000000}},
        {"2024-03-05 10:30:15.1234567891", true, {2024, 3, 5, 10, 30, 15, 123456789}},
        {"2024-03-05 10:30:15+01", true, {2024, 3, 5, 10, 30, 15, 0}},
        {"2024-03-05 10:30:15.25-05:30", true, {2024, 3, 5, 10, 30, 15, 250000000}},
        {"2024-03-05T10:30:15Z", true, {2024, 3, 5, 10, 30, 15, 0}},
        // The calendar is joinDayNumber's: these parse and fail there.
        {"2026-13-45 99:99:99", true, {2026, 13, 45, 99, 99, 99, 0}},
        {"", false, {}},
        {"not a date", false, {}},
        {"12345", false, {}},
        {"20261225", false, {}},
        {"2026-12-5", false, {}},
        {"2026-12-25 ", false, {}},
        {"2026-12-25 10", false, {}},
        {"2026-12-25 10:11:", false, {}},
        {"2026-12-25 10:11:12.", false, {}},
        {"2026-12-25 10:11:12+1", false, {}},
        {"2026-12-25+01", false, {}},
        {"2026-12-25 10:11:12 BC", false, {}},
        {"-2026-12-25", false, {}},
        {"2026-12-25\n", false, {}},
    };
    for (const Case& c : cases) {
        // The target starts with ones everywhere, so the parser must itself clear the parts a text
        // leaves out: 2026-12-25 has to give hour 0 and not 1.
        SqlDateTime got{1, 1, 1, 1, 1, 1, 1};
        EXPECT_EQ(parseSqlDateText(c.text, got), c.parses) << c.text;
        if (!c.parses)
            continue;
        EXPECT_EQ(std::vector<long long>({got.year, got.month, got.day, got.hour, got.minute, got.second,
                                          got.nanoseconds}),
                  std::vector<long long>({c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute,
                                          c.want.second, c.want.nanoseconds}))
            << c.text;
    }
    DayNumber days = 0;
    SqlDateTime bad;
    // The text has the right form, but 2026 has no 29 February, so only the calendar step refuses
    // it.
    ASSERT_TRUE(parseSqlDateText("2026-02-29", bad));
    EXPECT_EQ(joinDayNumber(DateSettings{}, bad, days), ERR_INVALID_DATE);
}

TEST(SqlDiagnostics, NamesOfTypesAndReturnCodes)
{
    EXPECT_EQ(sqlTypeName(SQL_CHAR), "SQL_CHAR");
    EXPECT_EQ(sqlTypeName(SQL_WLONGVARCHAR), "SQL_WLONGVARCHAR");
    EXPECT_EQ(sqlTypeName(SQL_INTERVAL_MINUTE_TO_SECOND), "SQL_INTERVAL_MINUTE_TO_SECOND");
    EXPECT_EQ(sqlTypeName(SQL_UNKNOWN_TYPE), "SQL_UNKNOWN_TYPE");
    // A number without a known name is still reported, as part of the text, so that a log shows
    // what the driver returned.
    EXPECT_EQ(sqlTypeName(4711), "unknown SQL data type identifier 4711");
    EXPECT_EQ(sqlReturnName(SQL_SUCCESS_WITH_INFO), "SQL Dagnostic Info");
    EXPECT_EQ(sqlReturnName(SQL_NO_DATA), "SQL_NO_DATA");
    EXPECT_EQ(sqlReturnName(-7), "unknown SQL return value -7");
}

TEST(DatabaseConnectString, PasswordsAreMaskedWhateverTheirForm)
{
    // A value in braces may contain semicolons, and }} inside it is one brace, so {a;b}}c} is
    // masked as a whole. A brace that is not closed takes in the rest of the text. The keyword is
    // compared without case but must match whole, which leaves XPWD alone, and even an empty
    // password becomes ****.
    const std::pair<const char*, const char*> cases[] = {
        {"DSN=a;UID=u;PWD=secret;X=1", "DSN=a;UID=u;PWD=****;X=1"},
        {"pwd={a;b}}c};DATABASE=d", "pwd=****;DATABASE=d"},
        {"PWD={unterminated", "PWD=****"},
        {"DRIVER={x};PWD=", "DRIVER={x};PWD=****"},
        {"XPWD=kept;PWD=gone", "XPWD=kept;PWD=****"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(maskConnectStringPasswords(in), out) << in;
}

// ---- the listener's key ------------------------------------------------------------------

TEST(ListenerKey, OnlyAPrivateFileOfSixtyFourHexDigitsIsTaken)
{
    // The process number in the name keeps test programs that run at the same time out of each
    // other's folder.
    const fs::path dir = fs::temp_directory_path() / ("zqkey-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string folder = dir.string() + "/";
    const fs::path file = dir / LISTENER_KEY_FILE;
    std::string key;
    EXPECT_EQ(readListenerKey(folder, key), ERR_ENCRYPTION_FAILED); // missing
    const std::string hex(64, 'a');
    // One line end after the digits is allowed. Any read right for the group or for others makes
    // the file unusable, and so do 62 digits or a letter that is no hex digit.
    struct Case {
        std::string text;
        mode_t mode;
        bool taken;
    } cases[] = {
        {hex + "\n", 0600, true}, {hex, 0400, true},        {hex, 0640, false},
        {hex, 0604, false},       {hex.substr(2), 0600, false}, {std::string(63, 'a') + "g", 0600, false},
    };
    for (const Case& c : cases) {
        // The second row leaves a file with mode 0400, which an ordinary user could not open for
        // writing again, so each row starts with a new file.
        fs::remove(file);
        std::ofstream(file) << c.text;
        ::chmod(file.c_str(), c.mode);
        EXPECT_EQ(readListenerKey(folder, key), c.taken ? 0 : ERR_ENCRYPTION_FAILED) << c.text << " " << c.mode;
        // Two digits make one byte, so 64 times a gives 32 bytes of 0xAA. A refused file must
        // leave key empty, although the second row has just filled it.
        EXPECT_EQ(key, c.taken ? std::string(32, '\xAA') : std::string());
    }
    fs::remove_all(dir);
}

// ---- connections and statements ----------------------------------------------------------

// A session of the database layer: hooks installed, a log to read, every
// connection closed afterwards.
class DatabaseLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp only, and TearDown still runs, with no blocks to free.
        if (!OdbcEnvironment::instance().unavailable().empty())
            GTEST_SKIP() << OdbcEnvironment::instance().unavailable();
        logPath = (OdbcEnvironment::instance().folder() / ("test" + std::to_string(::getpid()) + ".log")).string();
        ASSERT_EQ(setLogging(logPath.c_str(), 10), 0);
        installDatabaseServices();
        // These settings belong to the whole process, and some tests change them, so each test
        // starts by setting them again.
        configSettings().databaseColumnWidth = 2000;
        configSettings().option66Key.clear();
    }

    // The file blocks are freed while their connections are still open, then the connections are
    // closed, and logging stops last so that whatever the closing logs still has its file.
    void TearDown() override
    {
        for (fcb* b : blocks)
            freeFileBlock(b);
        closeAllDatabases();
        setLogging("", 0);
        closeLogFile();
    }

    std::string log() const
    {
        std::ifstream in(logPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static DatabaseConfig dsn(const std::string& name, const std::string& source)
    {
        DatabaseConfig c;
        c.name = name;
        c.dsn = source;
        return c;
    }

    // An SQL channel's file block running text on the connection.
    fcb* channel(const std::string& database, const std::string& text, int expected = 0)
    {
        // The block is entered in blocks before the statement is attached, so TearDown frees it
        // even if the attach is refused. The text is a copy of its own, so the caller's string may
        // go away.
        fcb* b = newFileBlock("");
        b->fileKind = FILETYPE_SQL;
        b->sqlText = strdup(text.c_str());
        blocks.push_back(b);
        EXPECT_EQ(attachSqlStatement(*b, database.c_str()), expected) << text;
        return b;
    }

    // Runs text with no values.
    void run(const std::string& database, const std::string& text)
    {
        fcb* b = channel(database, text);
        // A failed ASSERT leaves run only, not the calling test. The block then stays in blocks
        // and is freed by TearDown.
        ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0) << text << "\n" << log();
        drop(b);
    }

    // The block must come from channel and not have been dropped yet, since erase is not allowed
    // on an entry that was not found. Taking it off the list keeps TearDown from freeing it twice.
    // Dropping it also releases the connection for the next channel.
    void drop(fcb* b)
    {
        blocks.erase(std::find(blocks.begin(), blocks.end(), b));
        freeFileBlock(b);
    }

    std::string logPath;
    std::vector<fcb*> blocks;
};

// A program variable's element: a counted string of max bytes, or a number.
struct Element {
    // A number takes 8 bytes. A string takes a 4 byte length and then its maximum, so Element(5)
    // has 9 bytes. Any negative maximum means a number, while 0 is still a string.
    explicit Element(int max = -1) : bytes(max < 0 ? 8 : static_cast<std::size_t>(max) + 4, '\0'), isString(max >= 0)
    {
    }
    // The text is copied without a check, so s must not be longer than max.
    static Element text(const std::string& s, int max)
    {
        Element e(max);
        const std::int32_t n = static_cast<std::int32_t>(s.size());
        std::memcpy(e.bytes.data(), &n, 4);
        std::memcpy(e.bytes.data() + 4, s.data(), s.size());
        return e;
    }
    static Element number(double v)
    {
        Element e;
        std::memcpy(e.bytes.data(), &v, 8);
        return e;
    }
    // The result points into bytes and is no copy. The element must stay alive and must not be
    // assigned to until the read or write is done. The size includes the 4 length bytes.
    SqlValue value() { return {bytes.data(), static_cast<std::int64_t>(bytes.size()), isString}; }
    std::string str() const
    {
        std::int32_t n = 0;
        std::memcpy(&n, bytes.data(), 4);
        return std::string(bytes.data() + 4, static_cast<std::size_t>(n));
    }
    double num() const
    {
        double v;
        std::memcpy(&v, bytes.data(), 8);
        return v;
    }
    std::vector<char> bytes;
    bool isString;
};

// The elements are passed as pointers so that the row lands in the caller's variables. The number
// of columns stored is not handed on.
int readInto(fcb& b, std::vector<Element*> targets, bool soflowIgnored = false)
{
    std::vector<SqlValue> values;
    for (Element* e : targets)
        values.push_back(e->value());
    SqlReadSettings settings;
    settings.soflowIgnored = soflowIgnored;
    int stored = 0;
    return readSqlRow(b, values.data(), static_cast<int>(values.size()), settings, stored);
}

// The counterpart for parameters: the elements' order is the order of the question marks in the
// statement.
int writeFrom(fcb& b, std::vector<Element*> sources)
{
    std::vector<SqlValue> values;
    for (Element* e : sources)
        values.push_back(e->value());
    return executeSqlWrite(b, values.data(), static_cast<int>(values.size()), DateSettings{});
}

TEST_F(DatabaseLayer, ConnectionsThatCannotBeMadeFailWithTheDriversWords)
{
    // IM002 is the driver manager's state for a data source it cannot find. The driver's words
    // must reach both the stored error text and the log, and the failed connection must not be
    // found under its name afterwards.
    EXPECT_EQ(openConfiguredDatabase(dsn("BAD", "nosuch")), ERR_DATABASE_STATEMENT);
    EXPECT_NE(storedErrorText().find("not found"), std::string::npos) << storedErrorText();
    EXPECT_EQ(unmappedError().kind, UNMAPPED_KIND_TEXT);
    EXPECT_NE(log().find("SQLConnect: connecting to database failed  SQL_ERROR  SQLState:IM002"), std::string::npos)
        << log();
    Database* found = nullptr;
    EXPECT_EQ(findDatabase("BAD", found), ERR_DATABASE_NOT_FOUND);

    // With only a name there is neither a source nor a connect string to try, and the open is
    // refused.
    DatabaseConfig none;
    none.name = "NONE";
    EXPECT_EQ(openConfiguredDatabase(none), ERR_DATABASE_STATEMENT);

    // The driver manager has no desktop to ask the user on.
    DatabaseConfig prompt;
    prompt.name = "PROMPT";
    prompt.odbcManager = true;
    EXPECT_EQ(openConfiguredDatabase(prompt), ERR_DATABASE_STATEMENT);
    EXPECT_NE(log().find("SQLDriverConnect(prompt): connecting to database failed"), std::string::npos) << log();
    // Nothing was entered under this name, so there is nothing to close.
    EXPECT_EQ(closeDatabase("PROMPT"), ERR_DATABASE_NOT_FOUND);
}

TEST_F(DatabaseLayer, AConnectStringConnectsAndKeepsItsCompletionWithoutThePassword)
{
    const fs::path file = OdbcEnvironment::instance().folder() / "connectstring.db";
    DatabaseConfig c;
    c.name = "CS";
    c.connectString = "DRIVER=" + std::string(OdbcEnvironment::SQLITE_DRIVER) + ";Database=" + file.string();
    // The password is set apart from the connect string. Neither the completed string kept by the
    // connection nor the log may show it.
    c.password = "opensesame";
    ASSERT_EQ(openConfiguredDatabase(c), 0) << log();
    Database* db = nullptr;
    ASSERT_EQ(findDatabase("CS", db), 0);
    EXPECT_NE(db->completedConnectString().find("Database="), std::string::npos) << db->completedConnectString();
    EXPECT_EQ(db->completedConnectString().find("opensesame"), std::string::npos);
    EXPECT_EQ(log().find("opensesame"), std::string::npos);
    EXPECT_EQ(databaseMap().size(), 1u);
    EXPECT_EQ(closeAllDatabases(), 0);
    EXPECT_TRUE(databaseMap().empty());
}

class SqliteStatements : public DatabaseLayer {
protected:
    void SetUp() override
    {
        // A skip in the base SetUp returns from that function only, so it has to be asked for
        // here, or the code below would run without a driver.
        DatabaseLayer::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(openConfiguredDatabase(dsn("LITE", OdbcEnvironment::instance().sqliteDataSource("statements"))), 0)
            << log();
        // The table is created anew for each test, so the data source has to start without one.
        // The first row fills all columns. The second sets the id alone, and its other columns are
        // null.
        run("LITE", "CREATE TABLE t (id INTEGER, name VARCHAR(10), born DATE, seen TIMESTAMP)");
        run("LITE", "INSERT INTO t VALUES (1, 'abcdefghij', '2024-03-05', '2024-03-05 10:30:15')");
        run("LITE", "INSERT INTO t (id) VALUES (2)");
    }
};

TEST_F(SqliteStatements, OneChannelPerConnectionAndReadsWaitForAWrite)
{
    fcb* b = channel("LITE", "SELECT id FROM t ORDER BY id");
    // The first block still holds the connection, so a second statement is refused. The connection
    // is not shared between channels, whether or not the first one has been run.
    channel("LITE", "SELECT 1", ERR_DATABASE_IN_USE);
    EXPECT_EQ(checkSqlConnection("LITE"), ERR_DATABASE_IN_USE);
    EXPECT_EQ(checkSqlConnection("NOPE"), ERR_DATABASE_NOT_FOUND);
    Element id;
    // Attaching does not run the statement. A write does that, so a read before it has no rows to
    // take from.
    EXPECT_EQ(readInto(*b, {&id}), ERR_SQL_READ_BEFORE_WRITE);
    // A statement run without values takes none later; one run with values
    // always takes as many.
    Element one = Element::number(1);
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    EXPECT_EQ(writeFrom(*b, {&one}), ERR_SQL_PARAMETER_COUNT);
    // Freeing the block gives the connection back, which the next check confirms.
    drop(b);
    EXPECT_EQ(checkSqlConnection("LITE"), 0);

    fcb* p = channel("LITE", "SELECT id FROM t WHERE id >= ? ORDER BY id");
    // This first run settles the count at one value. Two values and no values are both refused
    // after it.
    ASSERT_EQ(writeFrom(*p, {&one}), 0);
    EXPECT_EQ(writeFrom(*p, {&one, &one}), ERR_SQL_PARAMETER_COUNT);
    EXPECT_EQ(executeSqlWrite(*p, nullptr, 0, DateSettings{}), ERR_SQL_PARAMETER_COUNT);
}

TEST_F(SqliteStatements, RowsRunOutWithEndOfFileAndAWriteRunsTheStatementAgain)
{
    fcb* b = channel("LITE", "SELECT id FROM t ORDER BY id");
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    Element id, extra;
    ASSERT_EQ(readInto(*b, {&id}), 0);
    EXPECT_EQ(id.num(), 1);
    // The row has one column for two variables. The error comes after the first variable was
    // stored, and the row is used up: id is 2 already and the next read finds the end.
    EXPECT_EQ(readInto(*b, {&id, &extra}), ERR_MORE_VARIABLES_THAN_FIELDS);
    EXPECT_EQ(id.num(), 2);
    EXPECT_EQ(readInto(*b, {&id}), ERR_END_OF_FILE);
    // The end of the rows is a lasting state: reading on gives the same error again.
    EXPECT_EQ(readInto(*b, {&id}), ERR_END_OF_FILE);
    // A new write starts the result from the beginning, so the next read gives row 1 again.
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    ASSERT_EQ(readInto(*b, {&id}), 0);
    EXPECT_EQ(id.num(), 1);
}

TEST_F(SqliteStatements, ColumnsConvertIntoTheirKindOfVariableOnly)
{
    fcb* b = channel("LITE", "SELECT name, id, born, seen FROM t WHERE id = ?");
    Element which = Element::number(1);
    ASSERT_EQ(writeFrom(*b, {&which}), 0);

    // A column goes only into its own kind of variable, a text or a date into a string and an
    // integer into a number. A string that is too short fails for a text, unless overflow is
    // ignored. A date needs its 14 bytes, so 8 are refused.
    struct Case {
        const char* what;
        int column; // 0 name, 1 id, 2 born, 3 seen
        int max;    // string maximum, -1 a number
        bool soflow;
        int error;
    } cases[] = {
        {"varchar into a string of 5", 0, 5, false, ERR_STRING_OVERFLOW_58},
        {"varchar cut to 5", 0, 5, true, 0},
        {"varchar whole", 0, 10, false, 0},
        {"varchar into a number", 0, -1, false, ERR_DATA_MAPPING},
        {"integer into a string", 1, 20, false, ERR_DATA_MAPPING},
        {"date into 20", 2, 20, false, 0},
        {"date into 8", 2, 8, false, ERR_NOT_SQL_TIMESTAMP},
        {"date into a number", 2, -1, false, ERR_DATA_MAPPING},
        {"timestamp into 14", 3, 14, false, 0},
    };
    for (const Case& c : cases) {
        // Running the statement again makes each case read the same row, even if the case before
        // failed halfway.
        ASSERT_EQ(writeFrom(*b, {&which}), 0);
        std::vector<Element> row(4, Element(40));
        row[static_cast<std::size_t>(c.column)] = Element(c.max);
        // The default targets are strings, but the id column needs a number. Unless the id is the
        // column under test, it gets a fitting variable, so an error can only come from the tested
        // column.
        row[1] = c.column == 1 ? Element(c.max) : Element();
        std::vector<Element*> targets;
        for (Element& e : row)
            targets.push_back(&e);
        // The targets end with the tested column: for column 2 they are name, id and born. Columns
        // after it are not asked for.
        targets.resize(static_cast<std::size_t>(c.column) + 1);
        EXPECT_EQ(readInto(*b, targets, c.soflow), c.error) << c.what;
        if (c.error)
            continue;
        const Element& got = row[static_cast<std::size_t>(c.column)];
        if (c.column == 0) {
            // With a maximum of 5 this expects abcde, with 10 the whole name.
            EXPECT_EQ(got.str(), std::string("abcdefghij").substr(0, static_cast<std::size_t>(c.max))) << c.what;
        }
        if (c.column >= 2) {
            // Dates arrive in the coded form of 14 bytes that begins with SQL, also in a string
            // with room for 20. A plain date decodes to midnight.
            ASSERT_EQ(got.str().size(), 14u) << c.what;
            EXPECT_EQ(got.str().substr(0, 3), "SQL");
            DayNumber days = 0;
            ASSERT_EQ(decodeSqlTimestamp(got.str(), days), 0);
            SqlDateTime parts;
            ASSERT_EQ(splitDayNumber(DateSettings{}, days, parts), 0);
            EXPECT_EQ(std::vector<int>({parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second}),
                      c.column == 2 ? std::vector<int>({2024, 3, 5, 0, 0, 0})
                                    : std::vector<int>({2024, 3, 5, 10, 30, 15}));
        }
    }
}

TEST_F(SqliteStatements, NullsReadAsZeroAndEmptyAndValuesBeyondTheWidthLimitFailTheRead)
{
    fcb* b = channel("LITE", "SELECT id, name, born, seen FROM t ORDER BY id");
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    Element id, name(20), born(20), seen(20);
    ASSERT_EQ(readInto(*b, {&id, &name, &born, &seen}), 0);
    // The first read filled the strings from row 1. Empty strings after this one show that a null
    // is really stored and does not just leave the old value.
    ASSERT_EQ(readInto(*b, {&id, &name, &born, &seen}), 0);
    EXPECT_EQ(id.num(), 2);
    EXPECT_EQ(name.str(), "");
    EXPECT_EQ(born.str(), "");
    EXPECT_EQ(seen.str(), "");
    drop(b);

    // A width of 4 holds 4 characters: a longer value is never cut
    // silently, only for a program that ignores string overflow. The
    // driver's note on the cut is logged.
    configSettings().databaseColumnWidth = 4;
    b = channel("LITE", "SELECT name FROM t WHERE id = 1");
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    // The variable has room for 20 characters, so it is the column width of 4 that makes the 10
    // characters fail here.
    EXPECT_EQ(readInto(*b, {&name}), ERR_STRING_OVERFLOW_58);
    // The failed read is not repeated on the same result. The statement runs again to get back to
    // the row.
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    ASSERT_EQ(readInto(*b, {&name}, true), 0);
    EXPECT_EQ(name.str(), "abcd");
    EXPECT_NE(log().find("SQLFetch  SQL Dagnostic Info  SQLState:01004"), std::string::npos) << log();
}

// The driver says 255 for an expression whatever it yields: the value is
// read again whole up to the width limit, and one beyond it fails the read
// (or is cut for a program that ignores string overflow).
TEST_F(SqliteStatements, TextsLongerThanTheDriverSaysArriveWhole)
{
    const std::string text(5000, 'x');
    run("LITE", "CREATE TABLE notes (id INTEGER, body TEXT)");
    run("LITE", "INSERT INTO notes VALUES (1, '" + text + "'), (2, 'short')");
    Element id, body(8000);
    // The limit of 6000 lies above the 5000 characters, so the long text must arrive whole. The
    // short row after it shows that the second reading of a value does not disturb the rows that
    // follow.
    configSettings().databaseColumnWidth = 6000;
    fcb* b = channel("LITE", "SELECT id, body || '' FROM notes ORDER BY id");
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    ASSERT_EQ(readInto(*b, {&id, &body}), 0) << log();
    EXPECT_EQ(body.str().size(), 5000u);
    EXPECT_EQ(body.str(), text);
    ASSERT_EQ(readInto(*b, {&id, &body}), 0);
    EXPECT_EQ(body.str(), "short");
    drop(b);

    // Now the limit is below the length, while the variable still has room for 8000, so the limit
    // alone decides: an error, or the first 2000 characters.
    configSettings().databaseColumnWidth = 2000;
    b = channel("LITE", "SELECT body || '' FROM notes WHERE id = 1");
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    EXPECT_EQ(readInto(*b, {&body}), ERR_STRING_OVERFLOW_58);
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    ASSERT_EQ(readInto(*b, {&body}, true), 0);
    EXPECT_EQ(body.str(), text.substr(0, 2000));
}

TEST_F(SqliteStatements, ValuesBindAsParametersAndTimestampsComeBackTheSame)
{
    DayNumber days = 0;
    ASSERT_EQ(joinDayNumber(DateSettings{}, {2031, 7, 14, 8, 5, 9, 0}, days), 0);
    // The quote and the dashes would break the statement if they were pasted into its text. Bound
    // as a parameter they are plain data and come back unchanged.
    Element id = Element::number(7), name = Element::text("it's; --", 20),
            stamp = Element::text(encodeSqlTimestamp(days), 14);
    fcb* w = channel("LITE", "INSERT INTO t (id, name, seen) VALUES (?, ?, ?)");
    ASSERT_EQ(writeFrom(*w, {&id, &name, &stamp}), 0) << log();
    Element id2 = Element::number(8), empty = Element::text("", 1);
    // The same statement runs a second time with other values, among them an empty string, which
    // must not keep anything of the longer name before it.
    ASSERT_EQ(writeFrom(*w, {&id2, &empty, &stamp}), 0) << log();
    // This has the right length of 14 and the right beginning, so it is refused for the 8 bytes of
    // its day number.
    Element bad = Element::text(std::string("SQL\x01TS") + std::string(8, '\xFF'), 14);
    EXPECT_EQ(writeFrom(*w, {&id2, &empty, &bad}), ERR_NOT_SQL_TIMESTAMP);
    drop(w);

    fcb* r = channel("LITE", "SELECT name, seen FROM t WHERE seen = ? ORDER BY id");
    // The rows are found only if the stamp is bound in the same form in which it was stored. Both
    // inserted rows carry it, so two reads succeed and the third meets the end.
    ASSERT_EQ(writeFrom(*r, {&stamp}), 0);
    Element gotName(20), gotStamp(14);
    ASSERT_EQ(readInto(*r, {&gotName, &gotStamp}), 0);
    EXPECT_EQ(gotName.str(), "it's; --");
    EXPECT_EQ(gotStamp.str(), stamp.str());
    ASSERT_EQ(readInto(*r, {&gotName, &gotStamp}), 0);
    EXPECT_EQ(gotName.str(), "");
    EXPECT_EQ(readInto(*r, {&gotName}), ERR_END_OF_FILE);
}

TEST_F(SqliteStatements, ABadStatementLeavesTheDriversMessageForSyserr)
{
    fcb* b = channel("LITE", "SELECT id FROM nowhere");
    // Without values the statement is executed directly, so the missing table shows up in that
    // step. With a value it is prepared first and already fails there, with an error of its own.
    EXPECT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), ERR_SQL_EXECUTE_DIRECT);
    EXPECT_NE(storedErrorText().find("no such table: nowhere"), std::string::npos) << storedErrorText();
    EXPECT_NE(log().find("SQLExecDirect  SQL_ERROR  SQLState:"), std::string::npos) << log();
    drop(b);
    b = channel("LITE", "SELECT id FROM nowhere WHERE id = ?");
    Element one = Element::number(1);
    EXPECT_EQ(writeFrom(*b, {&one}), ERR_SQL_PREPARE);
    EXPECT_NE(log().find("SQLPrepare  SQL_ERROR"), std::string::npos) << log();
}

TEST_F(SqliteStatements, ClosingTheConnectionCutsItsStatementLoose)
{
    fcb* b = channel("LITE", "SELECT id FROM t");
    // The statement has been run and its rows are unread when the connection is closed, and
    // closing must succeed all the same.
    ASSERT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), 0);
    // The block is no program's channel: the statement stays, without its connection.
    EXPECT_EQ(closeDatabase("LITE"), 0);
    EXPECT_EQ(closeDatabase("LITE"), ERR_DATABASE_NOT_FOUND);
    Element id;
    // Reads and writes now report the missing connection and do not reach for the closed one.
    EXPECT_EQ(readInto(*b, {&id}), ERR_DATABASE_NOT_FOUND);
    EXPECT_EQ(executeSqlWrite(*b, nullptr, 0, DateSettings{}), ERR_DATABASE_NOT_FOUND);
}

// What the catalog listing wrote: text lines, and each keyword level as its
// path with the value.
class RecordingListing : public StatusListing {
public:
    // Returning true lets the listing go down into the level. A level is recorded as its whole
    // path, such as TABLES/[t]/COLUMNS/[name]=VARCHAR(10), and a null value leaves out the equals
    // sign.
    bool pushKeyword(const char* name, const char* value) override
    {
        path.push_back(name);
        std::string joined;
        for (const std::string& p : path)
            joined += (joined.empty() ? "" : "/") + p;
        levels.push_back(joined + (value ? "=" + std::string(value) : ""));
        return true;
    }
    // Each pop must follow its own push. The test checks at the end that path is empty.
    void popKeyword() override { path.pop_back(); }
    int writeText(const char* line) override
    {
        text += line;
        // The line is kept first and counted then. With stopAfter at 1 the first line returns 0
        // and the second returns 1, which asks the caller to stop.
        return ++lines > stopAfter ? 1 : 0;
    }
    std::vector<std::string> path, levels;
    std::string text;
    int lines = 0;
    int stopAfter = 1000;
};

bool has(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(SqliteStatements, TheCatalogListsTablesWithTheirColumns)
{
    run("LITE", "CREATE TABLE orders (no INTEGER, total NUMERIC(9,2))");
    Database* db = nullptr;
    ASSERT_EQ(findDatabase("LITE", db), 0);
    RecordingListing out;
    ASSERT_EQ(listConnectionTables(*db, out), 0) << log();
    EXPECT_NE(out.text.find("\nTable info for t\n"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("\nTable info for orders\n"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Table Type: \"TABLE\"\n"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Column info for name type=VARCHAR(10) length=10"), std::string::npos)
        << out.text;
    EXPECT_TRUE(has(out.levels, "TABLES/[orders]/TYPE=TABLE")) << ::testing::PrintToString(out.levels);
    EXPECT_TRUE(has(out.levels, "TABLES/[t]/COLUMNS/[name]=VARCHAR(10)"));
    EXPECT_TRUE(has(out.levels, "TABLES/[t]/COLUMNS/[name]/LENGTH=10"));
    EXPECT_TRUE(out.path.empty());

    // Once the writer says stop, the levels are still walked.
    RecordingListing stopped;
    stopped.stopAfter = 1;
    ASSERT_EQ(listConnectionTables(*db, stopped), 0);
    // Two lines mean that nothing more was written after the writer said stop, while the keyword
    // levels are the same as in the full listing.
    EXPECT_EQ(stopped.lines, 2);
    EXPECT_EQ(stopped.levels, out.levels);
}

// ---- PostgreSQL: the three password sources ----------------------------------------------

TEST_F(DatabaseLayer, PostgresTakesEachPasswordSourceAndNeverLogsOne)
{
    PostgresServer server;
    ASSERT_TRUE(server.start("pwpg")) << server.unavailable() << "\n" << server.log();
    DatabaseConfig plain = dsn("PLAIN", "pwpg");
    plain.user = server.user();
    plain.password = server.password();
    EXPECT_EQ(openConfiguredDatabase(plain), 0) << log();

    DatabaseConfig wrong = plain;
    // The copy needs another name because PLAIN is already connected. Its password contains the
    // real one, so the log check at the end covers a failed login too.
    wrong.name = "WRONG";
    wrong.password = "not-" + server.password();
    EXPECT_EQ(openConfiguredDatabase(wrong), ERR_DATABASE_STATEMENT);
    EXPECT_NE(storedErrorText().find("password authentication failed"), std::string::npos) << storedErrorText();

    // PASSWORDD=: encrypted with the OPTION 66 key; without the key the
    // connection is tried without a password.
    const Encryptor* aes = findEncryptor(DEFAULT_ENCRYPTION_METHOD);
    ASSERT_NE(aes, nullptr);
    std::string sealed;
    // The test seals the password itself with the key that is set as OPTION 66 further down.
    ASSERT_EQ(aes->encrypt(server.password(), "option 66 key", std::nullopt, sealed), 0);
    DatabaseConfig encrypted = dsn("SEALED", "pwpg");
    encrypted.user = server.user();
    encrypted.encryptedPassword.assign(sealed.begin(), sealed.end());
    // SetUp has cleared the key, so the server refuses this attempt. The same settings connect
    // once the key is there.
    EXPECT_EQ(openConfiguredDatabase(encrypted), ERR_DATABASE_STATEMENT);
    EXPECT_NE(log().find("without setting the encryption key is invalid"), std::string::npos);
    configSettings().option66Key = "option 66 key";
    EXPECT_EQ(openConfiguredDatabase(encrypted), 0) << log();
    // A wrong key must not open the password. The name changes because SEALED is connected by now.
    configSettings().option66Key = "another key";
    encrypted.name = "SEALED2";
    EXPECT_EQ(openConfiguredDatabase(encrypted), ERR_DATABASE_STATEMENT);

    // ZQ_PASSWORD: what the listener passed, under the installation's key.
    DatabaseConfig listener = dsn("LISTENER", "pwpg");
    listener.user = server.user();
    listener.listenerPassword = true;
    // The session holds no password from the listener yet, so the attempt fails and the log says
    // why.
    EXPECT_EQ(openConfiguredDatabase(listener), ERR_DATABASE_STATEMENT);
    EXPECT_NE(log().find("No password recieved from zqlistener."), std::string::npos);
    const fs::path keyDir = OdbcEnvironment::instance().folder() / "exe";
    fs::create_directories(keyDir);
    {
        // 64 times the digit 5 gives 32 bytes of 0x55, the key used for sealing below. Without
        // mode 0600 the key file could be refused for its read rights.
        std::ofstream(keyDir / LISTENER_KEY_FILE) << std::string(64, '5');
        ::chmod((keyDir / LISTENER_KEY_FILE).c_str(), 0600);
    }
    std::string fromListener;
    ASSERT_EQ(aes->encrypt(server.password(), std::string(32, '\x55'), std::nullopt, fromListener), 0);
    // The program's folder is process-wide and is pointed at the key file only for this
    // connection. It is put back and the session's password is cleared afterwards.
    const std::string savedDirectory = processPaths().exeDirectory;
    processPaths().exeDirectory = keyDir.string() + "/";
    sessionState().dbPassword = fromListener;
    EXPECT_EQ(openConfiguredDatabase(listener), 0) << log();
    sessionState().dbPassword.clear();
    processPaths().exeDirectory = savedDirectory;

    // PLAIN, SEALED and LISTENER are open. The four failed attempts have left no entries.
    EXPECT_EQ(databaseMap().size(), 3u);
    const std::string text = log();
    // The log is read after all attempts, so it covers each source of the password, with success
    // and with failure.
    EXPECT_EQ(text.find(server.password()), std::string::npos);
}

} // namespace
} // namespace zq
