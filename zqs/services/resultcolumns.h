// The result set of an executed SQL statement: its columns described and
// bound to buffers, rows fetched, and one column's value handed to one
// element of a program variable.
#pragma once

#include "zqs/shared/dates.h"

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// One element of a program variable: a number (8 bytes) or a counted
// string of elementSize - 4 bytes at most.
struct SqlValue {
    void* value = nullptr;
    std::int64_t elementSize = 0;
    bool isString = false;
};

// What the conversions of a read depend on.
struct SqlReadSettings {
    bool soflowIgnored = false; // a string too long is cut instead of failing (58)
    DateSettings dates;
};

struct ColumnDescription {
    std::string name;          // at most 99 bytes
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
};

struct ColumnDescriptions {
    std::vector<ColumnDescription> columns;
};

// How one column is bound: its C type, its buffer's width and place in the
// data block, and the length (or null) indicator the driver fills.
// A date or timestamp column is bound as text (dateType tells which) and
// read by the layer itself: a driver's own conversion of a stored value
// that is no date is not to be trusted.
// A character value longer than its buffer (a driver may report a narrow
// size for an expression) is read again whole, up to the maximum bound
// width, into `whole`; one longer still is `beyondWidth`.
struct ColumnBinding {
    SQLSMALLINT cType = 0;     // 0: not bound
    SQLSMALLINT dateType = 0;  // SQL_TYPE_DATE or SQL_TYPE_TIMESTAMP, else 0
    SQLLEN width = 0;
    std::size_t offset = 0;
    SQLLEN indicator = 0;
    bool readWhole = false;    // this row's value is in `whole`
    bool beyondWidth = false;  // this row's value is longer than the maximum bound width
    std::string whole;
};

// The buffers of every column side by side in one block. Neither vector
// changes size once bound: the driver holds addresses into both.
struct ColumnBindings {
    const ColumnDescriptions* descriptions = nullptr;
    std::vector<ColumnBinding> columns;
    std::vector<unsigned char> data;
};

// SQLNumResultCols and SQLDescribeCol of every column: 0 or 3008.
int describeResultColumns(SQLHSTMT statement, ColumnDescriptions& result);
// Binds every column by its SQL type (character buffers at most maxWidth
// bytes): 0, 3009 (a bind failed) or 3015 (a type this layer cannot bind).
int bindResultColumns(SQLHSTMT statement, const ColumnDescriptions& descriptions, int maxWidth,
                      ColumnBindings& result);
// SQLFetch: 0, 4270 after the last row, 3010 on failure.
int sqlFetchRow(SQLHSTMT statement);
// After a fetch: the character values among the first count columns that
// the driver cut at their buffer are read whole (SQLGetData) up to maxWidth
// bytes: 0, or 3010 when the driver cannot give them.
int readCutCharacterColumns(SQLHSTMT statement, ColumnBindings& bindings, int count, int maxWidth);
// Column column (from 0) of the fetched row into target: 0, 852 (no such
// column), 726 (a number into a string or the other way), 58 (too long for
// the string, or for the maximum bound width; cut instead when string
// overflow is ignored),
// 3014 (a date into a string shorter than 14) or 724 (a date out of range,
// or a value of a date column that is no date).
int fetchSqlColumnValue(const SqlValue& target, const ColumnBindings& bindings, int column,
                        const SqlReadSettings& settings);

} // namespace zq
