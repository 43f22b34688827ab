// SQL channels: the statement an OPEN ... SQL channel runs on its
// connection. A WRITE runs it (its values bound as parameters of the
// prepared text, or the text run directly when it writes none); a READ
// fetches the next row of its result into the READ's variables.
//
// Program values reach the database only as bound parameters: the SQL text
// is the program's own and nothing is pasted into it.
#pragma once

#include "zqs/services/resultcolumns.h"
#include "zqs/services/sqlparameters.h"

#include <sql.h>

#include <memory>

namespace zq {

class Database;
struct fcb;

// Owned by the channel's file block (fcb::sqlStatement). At most one exists
// per connection.
struct SqlStatement {
    SqlStatement(Database& database, fcb& block);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    Database* database;           // null once the connection has gone
    fcb* block;
    SQLHSTMT handle = SQL_NULL_HSTMT;
    bool prepared = false;
    bool executed = false;
    SqlParameterTable parameters;
    std::unique_ptr<ColumnDescriptions> columns; // described by the first READ
    std::unique_ptr<ColumnBindings> bindings;
};

// The file layer's hooks (SqlChannelHooks). checkSqlConnection: 0, 3022 (no
// such connection) or 3024 (a channel is open on it already).
int checkSqlConnection(const char* database);
int attachSqlStatement(fcb& block, const char* database);
void releaseSqlStatement(fcb& block);

// The connection is going: the statement's handle is freed and the
// statement no longer names it (its channel's READ and WRITE give 3022).
void detachStatement(SqlStatement& statement);
// Closes the channel whose block holds the statement (which frees it).
void closeStatementChannel(SqlStatement& statement);

// WRITE: runs the statement with count values. 0 or 3002, 3004, 3005,
// 3006, 3007, 3011, 3012, 3014, 3022, 724.
int executeSqlWrite(fcb& block, const SqlValue* values, int count, const DateSettings& dates);
// READ: the next row into count targets, column by column. 0, 4270 after
// the last row, 9502 before any WRITE, or the error of the first target
// that fails (stored then counts the targets filled before it).
int readSqlRow(fcb& block, const SqlValue* targets, int count, const SqlReadSettings& settings, int& stored);

} // namespace zq
