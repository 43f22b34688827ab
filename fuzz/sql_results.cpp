// Result sets as a driver reports them, built from arbitrary bytes in an
// in-memory SQLite database through the SQLite ODBC driver: column names
// and declared types (so the reported SQL types and sizes), values of every
// storage class (texts and blobs with any bytes, numbers, nulls), read
// through the layer's describe, bind and fetch into string and number
// targets of chosen sizes, with a chosen bound width. A statement naming a
// column that is not there gives the driver's diagnostics. Nothing may
// crash; a string read never holds more than its target takes.
//
// Date and time columns get any value too (the layer reads them as text:
// the SQLite driver's own conversion to a date structure reads and writes
// out of bounds on values that are no dates), and often a date and time
// as databases write them, fields out of range included.
//
// Input: column count, bound width, then per column a type, a size and a
// name; the row count; per row and column a value; per column a target.
#include "zqs/runtime/values.h"
#include "zqs/services/resultcolumns.h"
#include "zqs/services/sqldiagnostics.h"
#include "zqs/services/sqltimestamp.h"

#include <glob.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int MAX_ROWS = 4;
constexpr int MAX_NAME = 24;
constexpr int MAX_VALUE = 200;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A bounded reader over the input: zeros once it is used up.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::string bytes(std::size_t n)
    {
        n = std::min(n, size - pos);
        std::string out(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return out;
    }
};

// The SQLite ODBC driver, wherever the system keeps it ("" when missing).
std::string sqliteDriver()
{
    for (const char* pattern : {"/usr/lib/*/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so",
                                "/usr/lib64/libsqlite3odbc.so"}) {
        glob_t g{};
        std::string found;
        if (::glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0)
            found = g.gl_pathv[0];
        ::globfree(&g);
        if (!found.empty())
            return found;
    }
    return {};
}

// One in-memory database for the run.
struct Database {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    Database()
    {
        check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS);
        const std::string driver = sqliteDriver();
        check(!driver.empty()); // scripts/deps.sh installs it
        std::string connect = "DRIVER=" + driver + ";Database=:memory:;";
        const SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        check(SQL_SUCCEEDED(r));
    }
};

Database& database()
{
    static Database* d = new Database;
    return *d;
}

// Runs one statement of our own making; the statement handle stays open
// for a query (the caller frees it).
SQLHSTMT run(const std::string& sql)
{
    SQLHSTMT st = SQL_NULL_HSTMT;
    check(SQLAllocHandle(SQL_HANDLE_STMT, database().dbc, &st) == SQL_SUCCESS);
    const SQLRETURN r = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA)
        zq::reportSqlDiagnostics("SQLExecDirect", r, SQL_HANDLE_STMT, st);
    return st;
}

void runAndFree(const std::string& sql) { SQLFreeHandle(SQL_HANDLE_STMT, run(sql)); }

std::string quoted(const std::string& text, char quote)
{
    std::string out(1, quote);
    for (char c : text) {
        if (c == '\0')
            c = ' ';
        if (c == quote)
            out += quote;
        out += c;
    }
    return out + quote;
}

std::string hex(const std::string& bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out + "'";
}

constexpr const char* TYPES[] = {
        "TEXT", "VARCHAR(%d)", "CHAR(%d)", "INTEGER", "REAL", "NUMERIC", "DATE", "TIMESTAMP", "TIME", "BLOB",
        "BIGINT", "BIT", "TINYINT", "SMALLINT", "DOUBLE", "FLOAT", "DECIMAL(%d,2)", "LONGVARCHAR", "WVARCHAR(%d)",
        "DATETIME", "VARBINARY(%d)", "",
};
constexpr std::size_t TYPE_COUNT = sizeof TYPES / sizeof TYPES[0];

std::string columnType(std::size_t type, std::uint8_t size)
{
    char text[48];
    std::snprintf(text, sizeof text, TYPES[type], size);
    return text;
}

// A date and time of digits, with or without the time, a fraction or a zone.
std::string dateValue(Reader& in)
{
    const std::string b = in.bytes(8);
    auto field = [&b](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
    char text[80];
    int n = std::snprintf(text, sizeof text, "'%04u-%02u-%02u", (field(0) << 8 | field(1)) % 10000, field(2) % 100,
                          field(3) % 100);
    const unsigned form = field(7);
    if (form & 1)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%c%02u:%02u:%02u",
                           form & 2 ? 'T' : ' ', field(4) % 100, field(5) % 100, field(6) % 100);
    if (form & 4)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%u", form * 7919u);
    if (form & 8)
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%+03d:30", static_cast<int>(form % 29) - 14);
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "'");
    return text;
}

std::string value(Reader& in)
{
    switch (in.byte() % 7) {
    case 0:
        return "NULL";
    case 1: {
        std::int64_t v = 0;
        const std::string b = in.bytes(8);
        std::memcpy(&v, b.data(), b.size());
        return std::to_string(v);
    }
    case 2: {
        double v = 0;
        const std::string b = in.bytes(8);
        std::memcpy(&v, b.data(), b.size());
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        return text[0] == 'n' || text[0] == 'i' || text[1] == 'i' || text[1] == 'n' ? "0.5" : text;
    }
    case 3:
        return hex(in.bytes(in.byte() % MAX_VALUE));
    case 4:
        // Dates and times as drivers like them, or not quite.
        return quoted(in.bytes(in.byte() % 32), '\'');
    case 5:
        return dateValue(in);
    default:
        return quoted(in.bytes(in.byte() % MAX_VALUE), '\'');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in{data, size};
    const int columns = 1 + in.byte() % 6;
    const int maxWidth = 1 + in.byte() * 4;
    std::string create = "CREATE TABLE t (";
    std::string names;
    for (int c = 0; c < columns; ++c) {
        const std::size_t kind = in.byte() % TYPE_COUNT;
        const std::uint8_t width = in.byte();
        std::string name = in.bytes(in.byte() % MAX_NAME);
        if (name.empty())
            name = "c";
        name += std::to_string(c); // names differ
        create += (c ? ", " : "") + quoted(name, '"') + " " + columnType(kind, width);
        names += (c ? ", " : "") + quoted(name, '"');
    }
    runAndFree("DROP TABLE IF EXISTS t");
    runAndFree(create + ")");
    const int rows = in.byte() % (MAX_ROWS + 1);
    for (int r = 0; r < rows; ++r) {
        std::string insert = "INSERT INTO t VALUES (";
        for (int c = 0; c < columns; ++c)
            insert += (c ? ", " : "") + value(in);
        runAndFree(insert + ")");
    }
    // Per column the program's variable: a number or a string of some size.
    struct Target {
        std::vector<std::uint8_t> storage;
        zq::SqlValue value;
    };
    std::vector<Target> targets(static_cast<std::size_t>(columns) + 1);
    for (Target& t : targets) {
        const std::uint8_t kind = in.byte();
        t.value.isString = (kind & 1) != 0;
        t.value.elementSize = t.value.isString ? 4 + (kind >> 1) : 8;
        t.storage.assign(static_cast<std::size_t>(t.value.elementSize), 0);
        t.value.value = t.storage.data();
    }
    zq::SqlReadSettings settings;
    settings.soflowIgnored = (in.byte() & 1) != 0;

    SQLHSTMT st = run("SELECT " + names + " FROM t");
    zq::ColumnDescriptions described;
    zq::ColumnBindings bound;
    if (zq::describeResultColumns(st, described) == 0 &&
        zq::bindResultColumns(st, described, maxWidth, bound) == 0) {
        check(described.columns.size() == static_cast<std::size_t>(columns));
        for (int r = 0; r <= rows && zq::sqlFetchRow(st) == 0; ++r) {
            for (int c = 0; c <= columns; ++c) {
                Target& t = targets[static_cast<std::size_t>(c)];
                const int e = zq::fetchSqlColumnValue(t.value, bound, c, settings);
                if (e == 0 && t.value.isString) {
                    const auto* s = static_cast<const zq::CountedString*>(t.value.value);
                    check(s->length >= 0 && s->length <= t.value.elementSize - 4);
                    // A date column gives no date or a timestamp value.
                    if (c < columns && bound.columns[static_cast<std::size_t>(c)].dateType != 0)
                        check(s->length == 0 || zq::isSqlTimestamp({s->bytes(), static_cast<std::size_t>(s->length)}));
                }
                if (c == columns)
                    check(e != 0);
            }
        }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    // A column that is not there: the driver's diagnostics, with our bytes.
    runAndFree("SELECT " + quoted(in.bytes(MAX_NAME), '"') + " FROM t");
    return 0;
}
