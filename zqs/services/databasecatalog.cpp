#include "zqs/services/databasecatalog.h"

#include "zqs/services/database.h"
#include "zqs/services/sqldiagnostics.h"

#include <sqlext.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zq {

namespace {

constexpr int CATALOG_TEXT_SIZE = 1000;

// One bound character column of a catalog result.
struct CatalogText {
    SQLCHAR text[CATALOG_TEXT_SIZE] = {};
    SQLLEN indicator = 0;

    std::string value() const
    {
        if (indicator == SQL_NULL_DATA)
            return {};
        std::size_t n = 0;
        while (n < sizeof text && text[n])
            ++n;
        return std::string(reinterpret_cast<const char*>(text), n);
    }
};

struct CatalogNumber {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;

    int get() const { return indicator == SQL_NULL_DATA ? 0 : static_cast<int>(value); }
};

// One row of SQLTables.
struct TableInfo {
    std::string catalog, schema, name, type, remarks;

    std::string qualifiedName() const { return schema.empty() ? name : schema + "." + name; }
};

// One row of SQLColumns.
struct ColumnStatusInfo {
    std::string name, typeName;
    int size = 0, decimals = 0;
};

std::string format(const char* pattern, const std::string& a)
{
    std::string out(a.size() + 64, '\0');
    out.resize(static_cast<std::size_t>(std::snprintf(out.data(), out.size(), pattern, a.c_str())));
    return out;
}

// Text lines stop once the writer asks; the keyword levels go on.
struct Writer {
    StatusListing& out;
    bool stopped = false;

    void text(const std::string& line)
    {
        if (!stopped && !line.empty() && out.writeText(line.c_str()) == 1)
            stopped = true;
    }
    void leaf(const char* name, const std::string& value, const std::string& line)
    {
        if (out.pushKeyword(name, value.c_str()))
            text(line);
        out.popKeyword();
    }
};

bool bindText(SQLHSTMT statement, int column, CatalogText& target, const char* label)
{
    const SQLRETURN r = SQLBindCol(statement, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, target.text,
                                   sizeof target.text, &target.indicator);
    if (SQL_SUCCEEDED(r))
        return true;
    reportSqlDiagnostics(label, r, SQL_HANDLE_STMT, statement);
    return false;
}

bool bindNumber(SQLHSTMT statement, int column, CatalogNumber& target, const char* label)
{
    const SQLRETURN r = SQLBindCol(statement, static_cast<SQLUSMALLINT>(column), SQL_C_SLONG, &target.value,
                                   sizeof target.value, &target.indicator);
    if (SQL_SUCCEEDED(r))
        return true;
    reportSqlDiagnostics(label, r, SQL_HANDLE_STMT, statement);
    return false;
}

// Fetches every row, calling keep for each; a row that comes with
// information is kept, a failure ends the rows. The cursor is closed and
// the columns unbound afterwards.
template <typename Keep>
void fetchAll(SQLHSTMT statement, const char* label, Keep keep)
{
    for (;;) {
        const SQLRETURN r = SQLFetch(statement);
        if (r == SQL_NO_DATA)
            break;
        if (r != SQL_SUCCESS)
            reportSqlDiagnostics(label, r, SQL_HANDLE_STMT, statement);
        if (!SQL_SUCCEEDED(r))
            break;
        keep();
    }
    SQLFreeStmt(statement, SQL_CLOSE);
    SQLFreeStmt(statement, SQL_UNBIND);
}

bool readTables(SQLHSTMT statement, std::vector<TableInfo>& tables)
{
    const SQLRETURN r = SQLTables(statement, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics("SQLTables", r, SQL_HANDLE_STMT, statement);
        return false;
    }
    static const char* const LABELS[5] = {"SQLBindCol-tables1", "SQLBindCol-tables2", "SQLBindCol-tables3",
                                          "SQLBindCol-tables4", "SQLBindCol-tables5"};
    std::vector<CatalogText> row(5);
    for (int i = 0; i < 5; ++i)
        if (!bindText(statement, i + 1, row[static_cast<std::size_t>(i)], LABELS[i])) {
            SQLFreeStmt(statement, SQL_CLOSE);
            SQLFreeStmt(statement, SQL_UNBIND);
            return false;
        }
    fetchAll(statement, "SQLFetch-tables", [&] {
        tables.push_back({row[0].value(), row[1].value(), row[2].value(), row[3].value(), row[4].value()});
    });
    return true;
}

bool readColumns(SQLHSTMT statement, const TableInfo& table, std::vector<ColumnStatusInfo>& columns)
{
    auto text = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
    auto length = [](const std::string& s) { return static_cast<SQLSMALLINT>(s.size()); };
    std::string pattern = "%";
    const SQLRETURN r = SQLColumns(statement, table.catalog.empty() ? nullptr : text(table.catalog),
                                   length(table.catalog), table.schema.empty() ? nullptr : text(table.schema),
                                   length(table.schema), text(table.name), length(table.name), text(pattern),
                                   length(pattern));
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics("SQLColumns", r, SQL_HANDLE_STMT, statement);
        return false;
    }
    CatalogText name, typeName;
    CatalogNumber size, decimals;
    if (!bindText(statement, 4, name, "SQLBindCol-columns4") ||
        !bindText(statement, 6, typeName, "SQLBindCol-columns6") ||
        !bindNumber(statement, 7, size, "SQLBindCol-columns7") ||
        !bindNumber(statement, 9, decimals, "SQLBindCol-columns9")) {
        SQLFreeStmt(statement, SQL_CLOSE);
        SQLFreeStmt(statement, SQL_UNBIND);
        return false;
    }
    fetchAll(statement, "SQLFetch-columns",
             [&] { columns.push_back({name.value(), typeName.value(), size.get(), decimals.get()}); });
    return true;
}

int listColumns(SQLHSTMT statement, const TableInfo& table, Writer& w)
{
    std::vector<ColumnStatusInfo> columns;
    if (!readColumns(statement, table, columns))
        return 1;
    for (const ColumnStatusInfo& c : columns) {
        const std::string bracketed = "[" + c.name + "]";
        if (w.out.pushKeyword(bracketed.c_str(), c.typeName.c_str())) {
            char line[2 * CATALOG_TEXT_SIZE + 80];
            std::snprintf(line, sizeof line, "Column info for %s type=%s length=%i, decimals=%i\n", c.name.c_str(),
                          c.typeName.c_str(), c.size, c.decimals);
            w.text(line);
            w.leaf("TYPE", c.typeName, "");
            w.leaf("LENGTH", std::to_string(c.size), "");
            w.leaf("DECIMALS", std::to_string(c.decimals), "");
        }
        w.out.popKeyword();
    }
    return 0;
}

} // namespace

int listDatabaseTables(SQLHSTMT statement, StatusListing& out)
{
    std::vector<TableInfo> tables;
    if (!readTables(statement, tables))
        return 1;
    Writer w{out};
    int result = 0;
    if (out.pushKeyword("TABLES", nullptr)) {
        for (const TableInfo& table : tables) {
            const std::string qualified = table.qualifiedName();
            w.text(format("\nTable info for %s\n", qualified));
            if (out.pushKeyword(("[" + qualified + "]").c_str(), nullptr)) {
                w.leaf("REMARKS", table.remarks, format("Table remarks: \"%s\"\n", table.remarks));
                w.leaf("TYPE", table.type, format("Table Type: \"%s\"\n", table.type));
                if (out.pushKeyword("COLUMNS", nullptr) && listColumns(statement, table, w) != 0)
                    result = 1;
                out.popKeyword();
            }
            out.popKeyword();
        }
    }
    out.popKeyword();
    return result;
}

int listConnectionTables(const Database& database, StatusListing& out)
{
    if (database.connection() == SQL_NULL_HDBC)
        return 0;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, database.connection(), &statement)))
        return 0;
    const int result = listDatabaseTables(statement, out);
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
    return result;
}

} // namespace zq
