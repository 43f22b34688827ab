#include "zqs/services/sqlstatement.h"

#include "zqs/files/channels.h"
#include "zqs/files/closech.h"
#include "zqs/services/database.h"
#include "zqs/services/sqldiagnostics.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <sqlext.h>

#include <cstring>

namespace zq {

namespace {

SQLCHAR* statementText(const fcb& block)
{
    static char empty[1] = {};
    return reinterpret_cast<SQLCHAR*>(block.sqlText ? block.sqlText : empty);
}

// A call that worked, also with something to say (logged under label).
bool worked(SQLRETURN r, const char* label, SQLHSTMT handle)
{
    if (r == SQL_SUCCESS || r == SQL_NO_DATA)
        return true;
    reportSqlDiagnostics(label, r, SQL_HANDLE_STMT, handle);
    return r == SQL_SUCCESS_WITH_INFO;
}

void freeHandle(SqlStatement& s)
{
    if (s.handle != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, s.handle);
        s.handle = SQL_NULL_HSTMT;
    }
    s.prepared = s.executed = false;
    s.parameters.clear();
    s.bindings.reset();
    s.columns.reset();
}

// A first WRITE: the handle, and the prepared text when values are bound.
int startStatement(SqlStatement& s, int count)
{
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, s.database->connection(), &s.handle);
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics("SQLAllocHandle", r, SQL_HANDLE_DBC, s.database->connection());
        s.handle = SQL_NULL_HSTMT;
        return ERR_SQL_ALLOCATE_STATEMENT;
    }
    if (count == 0)
        return 0;
    r = SQLPrepare(s.handle, statementText(*s.block), SQL_NTS);
    if (!worked(r, "SQLPrepare", s.handle)) {
        freeHandle(s); // the next WRITE prepares again
        return ERR_SQL_PREPARE;
    }
    s.parameters.assign(static_cast<std::size_t>(count), SqlParameter{});
    s.prepared = true;
    return 0;
}

} // namespace

SqlStatement::SqlStatement(Database& connection, fcb& owner) : database(&connection), block(&owner)
{
    connection.statement = this;
}

SqlStatement::~SqlStatement() { detachStatement(*this); }

void detachStatement(SqlStatement& statement)
{
    freeHandle(statement);
    if (statement.database && statement.database->statement == &statement)
        statement.database->statement = nullptr;
    statement.database = nullptr;
}

void closeStatementChannel(SqlStatement& statement)
{
    const fcb* block = statement.block;
    for (FileChain* chain : allFileChains()) {
        for (ufcb* u = chain->head; u; u = u->ufnext) {
            if (u->uffcb == block) {
                if (int e = closeChannel(u, CloseOptions{}, *chain))
                    logMessage(2, "Closing SQL channel %i failed with %i.", u->ufnbr, e);
                return;
            }
        }
    }
}

int checkSqlConnection(const char* name)
{
    Database* database = nullptr;
    if (int e = findDatabase(name, database))
        return e;
    return database->statement ? ERR_DATABASE_IN_USE : 0;
}

int attachSqlStatement(fcb& block, const char* name)
{
    if (int e = checkSqlConnection(name))
        return e;
    Database* database = nullptr;
    findDatabase(name, database);
    delete block.sqlStatement;
    block.sqlStatement = new SqlStatement(*database, block);
    return 0;
}

void releaseSqlStatement(fcb& block)
{
    delete block.sqlStatement;
    block.sqlStatement = nullptr;
}

int executeSqlWrite(fcb& block, const SqlValue* values, int count, const DateSettings& dates)
{
    SqlStatement* s = block.sqlStatement;
    if (!s || !s->database)
        return ERR_DATABASE_NOT_FOUND;
    if (s->handle != SQL_NULL_HSTMT) {
        // The last run's results go first.
        const SQLRETURN r = SQLFreeStmt(s->handle, SQL_CLOSE);
        if (!SQL_SUCCEEDED(r)) {
            reportSqlDiagnostics("SQLFreeStmt", r, SQL_HANDLE_STMT, s->handle);
            return ERR_SQL_CLEAR_RESULTS;
        }
        if (s->prepared && static_cast<std::size_t>(count) != s->parameters.size())
            return ERR_SQL_PARAMETER_COUNT;
    } else if (int e = startStatement(*s, count)) {
        return e;
    }
    if (!s->prepared) {
        if (count > 0)
            return ERR_SQL_PARAMETER_COUNT;
        if (!worked(SQLExecDirect(s->handle, statementText(block), SQL_NTS), "SQLExecDirect", s->handle))
            return ERR_SQL_EXECUTE_DIRECT;
        s->executed = true;
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (int e = bindSqlParameters(s->handle, values[i], s->parameters, i + 1, dates))
            return e;
    if (!worked(SQLExecute(s->handle), "SQLExecute", s->handle))
        return ERR_SQL_EXECUTE;
    s->executed = true;
    return 0;
}

int readSqlRow(fcb& block, const SqlValue* targets, int count, const SqlReadSettings& settings, int& stored)
{
    stored = 0;
    SqlStatement* s = block.sqlStatement;
    if (!s || !s->database)
        return ERR_DATABASE_NOT_FOUND;
    if (!s->executed)
        return ERR_SQL_READ_BEFORE_WRITE;
    if (!s->columns) {
        auto columns = std::make_unique<ColumnDescriptions>();
        if (int e = describeResultColumns(s->handle, *columns))
            return e;
        s->columns = std::move(columns);
    }
    if (!s->bindings) {
        auto bindings = std::make_unique<ColumnBindings>();
        if (int e = bindResultColumns(s->handle, *s->columns, maxColumnWidth(), *bindings))
            return e;
        s->bindings = std::move(bindings);
    }
    if (int e = sqlFetchRow(s->handle))
        return e;
    if (int e = readCutCharacterColumns(s->handle, *s->bindings, count, maxColumnWidth()))
        return e;
    for (int i = 0; i < count; ++i) {
        if (int e = fetchSqlColumnValue(targets[i], *s->bindings, i, settings))
            return e;
        stored = i + 1;
    }
    return 0;
}

} // namespace zq
