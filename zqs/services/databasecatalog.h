// The tables and columns of a connection, as the DATABASE report of STATUS
// lists them: text lines and a tree of keyword levels (which ENV$ queries
// of the report walk as well).
#pragma once

#include <sql.h>

namespace zq {

class Database;

// The STATUS writer as the listing uses it. pushKeyword opens a level (with
// a value, or without when value is null) and says whether its content is
// wanted; writeText returns 1 once the listing is to stop writing.
class StatusListing {
public:
    virtual ~StatusListing() = default;
    virtual bool pushKeyword(const char* name, const char* value) = 0;
    virtual void popKeyword() = 0;
    virtual int writeText(const char* text) = 0;
};

// Level "TABLES" with one level per table ("[schema.table]", REMARKS, TYPE
// and COLUMNS with one level per column: TYPE, LENGTH, DECIMALS). statement
// is a fresh handle on the connection. 0, or 1 when the catalog could not
// be read.
int listDatabaseTables(SQLHSTMT statement, StatusListing& out);

// The tables of one connection through a statement of its own: what the
// DATABASE report of STATUS lists under each connection. A connection that
// is not open lists nothing. 0 or 1.
int listConnectionTables(const Database& database, StatusListing& out);

} // namespace zq
