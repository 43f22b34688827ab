// The parameters of a prepared SQL statement: the values a WRITE names,
// bound in order to the statement's "?" markers.
#pragma once

#include "zqs/services/resultcolumns.h"

#include <sql.h>

#include <vector>

namespace zq {

// One parameter position: what it was last bound as, and the buffer the
// driver reads when the statement runs (owned here; a new bind is made only
// when the type, size or buffer changes).
struct SqlParameter {
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT cType = 0;
    SQLLEN indicator = 0;
    std::vector<unsigned char> buffer;
    const void* boundBuffer = nullptr; // what the last SQLBindParameter was given
    SQLLEN boundSize = 0;
};

// Made once per prepared statement with one entry per parameter; its size
// never changes afterwards (the driver keeps the indicators' addresses).
using SqlParameterTable = std::vector<SqlParameter>;

// Binds value as the parameter at position (from 1): a number as a double,
// a 14-byte timestamp value as a timestamp, any other string as characters.
// 0, 3014 (a timestamp value that does not decode), 724 (its date is out of
// range) or 3011 (the driver refused the bind).
int bindSqlParameters(SQLHSTMT statement, const SqlValue& value, SqlParameterTable& parameters, int position,
                      const DateSettings& dates);

} // namespace zq
