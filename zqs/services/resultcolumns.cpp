/*
 * Brings the rows of an ODBC result into program variables. Columns are described, then bound to
 * slices of one shared data buffer; each sqlFetchRow lets the driver fill those slices and the
 * indicators, and fetchSqlColumnValue converts one column for its target. readCutCharacterColumns
 * belongs after each fetch and before the values are taken, because it also clears what the
 * previous row left in the bindings. While columns are bound, the driver holds addresses into the
 * data and column vectors, so neither may be resized or moved.
 */
#include "zqs/services/resultcolumns.h"

#include "zqs/runtime/values.h"
#include "zqs/services/sqldiagnostics.h"
#include "zqs/services/sqltimestamp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace zq {

namespace {

// Room for 99 bytes of a name and the terminator; the driver cuts a longer name and the call still
// succeeds.
constexpr int COLUMN_NAME_SIZE = 100;
// The longest date text ("CCYY-MM-DD HH:MM:SS.fffffffff+HH:MM") with room
// to spare; a longer value is no date.
constexpr SQLLEN DATE_TEXT_WIDTH = 48;
// The size of a C double, which is also the length the driver must report for a fetched number.
constexpr SQLLEN NUMBER_WIDTH = 8;
constexpr std::size_t BUFFER_ALIGNMENT = 8;

// RAW_CHARACTER is bound just like CHARACTER but logged, and UNDEFINED makes the whole bind fail.
// DATE and TIMESTAMP are both fetched as text and differ only in the dateType kept with the
// binding.
enum class Binding { CHARACTER, RAW_CHARACTER, NUMBER, DATE, TIMESTAMP, UNDEFINED };

Binding bindingOf(SQLSMALLINT type)
{
    switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return Binding::CHARACTER;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TINYINT:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return Binding::NUMBER;
    case SQL_TYPE_DATE:
        return Binding::DATE;
    case SQL_TYPE_TIMESTAMP:
        return Binding::TIMESTAMP;
    case SQL_UNKNOWN_TYPE:
    case SQL_TYPE_TIME:
    case SQL_INTERVAL_YEAR:
    case SQL_INTERVAL_MONTH:
    case SQL_INTERVAL_DAY:
    case SQL_INTERVAL_HOUR:
    case SQL_INTERVAL_MINUTE:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_DAY_TO_MINUTE:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
    case SQL_GUID:
    case SQL_WLONGVARCHAR:
    case SQL_BIT:
    // A 64-bit integer comes as text, which keeps all its digits; a double is exact only up to 2
    // to the power 53. Such a column can therefore be read into a string but not into a number.
    case SQL_BIGINT:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
        return Binding::RAW_CHARACTER;
    default:
        return Binding::UNDEFINED;
    }
}

// The bytes of the widest character buffer: maxWidth characters and the
// terminator, so a value of exactly maxWidth characters arrives whole.
SQLLEN widestBuffer(int maxWidth) { return static_cast<SQLLEN>(std::max(1, maxWidth)) + 1; }

// A character column's buffer: its size and the terminator, at most
// widestBuffer. A driver that cannot tell the size (0) gets the widest
// buffer rather than one that only holds the terminator.
SQLLEN characterWidth(SQLULEN size, int maxWidth)
{
    const SQLLEN widest = widestBuffer(maxWidth);
    // With maxWidth 2000 the widest buffer is 2001 bytes: a size of 20 gives 21, and a size of
    // 2000 or more gives 2001. Comparing before adding the terminator keeps a huge reported size
    // from overflowing.
    if (size == 0 || size >= static_cast<SQLULEN>(widest - 1))
        return widest;
    return static_cast<SQLLEN>(size + 1);
}

bool isNull(const ColumnBinding& b) { return b.indicator == SQL_NULL_DATA; }

// The length is not checked here; the caller must first make sure it is within maxLength.
void setString(const SqlValue& target, const char* bytes, std::int32_t length)
{
    auto* s = static_cast<CountedString*>(target.value);
    if (length > 0)
        std::memcpy(s->bytes(), bytes, static_cast<std::size_t>(length));
    s->length = length;
}

// Four bytes of an element are not available for text, so an elementSize of 84 takes 80 bytes.
std::int64_t maxLength(const SqlValue& target) { return target.elementSize - 4; }

// Whether the driver cut the value at the bound buffer (SQLFetch said so);
// SQL_NO_TOTAL and other negative lengths mean the same.
bool cutAtBuffer(const ColumnBinding& b)
{
    // A width of 21 holds 20 bytes and the terminator, so an indicator of 20 is whole and 21 is
    // cut. Null has to be ruled out first because SQL_NULL_DATA is negative too.
    return b.indicator != SQL_NULL_DATA && (b.indicator < 0 || b.indicator > b.width - 1);
}

int fetchCharacter(const SqlValue& target, const ColumnBinding& b, const unsigned char* buffer,
                   const SqlReadSettings& settings)
{
    if (!target.isString)
        return ERR_DATA_MAPPING;
    if (isNull(b)) {
        setString(target, "", 0);
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(buffer);
    SQLLEN length = b.indicator;
    // The value comes from the second read if there was one; otherwise from the bound buffer, of
    // which a cut value fills all but the terminator.
    if (b.readWhole) {
        bytes = b.whole.data();
        length = static_cast<SQLLEN>(b.whole.size());
    } else if (cutAtBuffer(b)) {
        length = b.width - 1;
    }
    // Only a program that ignores string overflow takes a value cut.
    const bool cut = b.beyondWidth || (!b.readWhole && cutAtBuffer(b));
    if (cut && !settings.soflowIgnored)
        return ERR_STRING_OVERFLOW_58;
    // A second limit, the target's own: 15 bytes for a string of 10 are an overflow, or their
    // first 10 are stored when overflow is ignored.
    if (length > maxLength(target)) {
        if (!settings.soflowIgnored)
            return ERR_STRING_OVERFLOW_58;
        length = maxLength(target);
    }
    setString(target, bytes, static_cast<std::int32_t>(length));
    return 0;
}

// One cut character value read again whole, or found longer than maxWidth
// (its first maxWidth bytes kept).
int readWholeValue(SQLHSTMT statement, ColumnBinding& b, int column, int maxWidth)
{
    const SQLLEN widest = widestBuffer(maxWidth);
    // The bound buffer already had the widest size, so another read would bring nothing more; its
    // first maxWidth bytes serve as the value.
    if (b.width >= widest) {
        b.beyondWidth = true;
        return 0;
    }
    b.whole.assign(static_cast<std::size_t>(widest), '\0');
    SQLLEN indicator = 0;
    // ODBC numbers columns from 1. The column is still bound, so this needs a driver that lets
    // SQLGetData read bound columns.
    const SQLRETURN r =
        SQLGetData(statement, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR, b.whole.data(), widest, &indicator);
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics("SQLGetData", r, SQL_HANDLE_STMT, statement);
        b.whole.clear();
        return ERR_SQL_FETCH;
    }
    // With maxWidth 2000, an indicator of 1500 leaves 1500 bytes, while 2500 or an unknown total
    // leaves 2000 and sets beyondWidth. The resize also drops the terminator.
    b.beyondWidth = indicator < 0 || indicator > widest - 1;
    b.whole.resize(static_cast<std::size_t>(b.beyondWidth ? widest - 1 : indicator));
    b.readWhole = true;
    return 0;
}

int fetchNumber(const SqlValue& target, const ColumnBinding& b, const unsigned char* buffer)
{
    if (target.isString)
        return ERR_DATA_MAPPING;
    // A null number reads as 0, so the program cannot tell it from a stored zero.
    if (isNull(b)) {
        storeNumberAt(target.value, 0.0);
        return 0;
    }
    if (b.indicator != NUMBER_WIDTH) {
        logMessage(2, "Invalid numeric result length %lli", static_cast<long long>(b.indicator));
        return ERR_DATA_MAPPING;
    }
    double v;
    // Copied bytewise, because the buffer is an array of bytes and not a double object.
    std::memcpy(&v, buffer, sizeof v);
    storeNumberAt(target.value, v);
    return 0;
}

int fetchDate(const SqlValue& target, const ColumnBinding& b, const unsigned char* buffer, const char* name,
              const SqlReadSettings& settings)
{
    if (!target.isString)
        return ERR_DATA_MAPPING;
    // No date: null, or an empty text (which some databases keep for one).
    if (isNull(b) || b.indicator == 0) {
        setString(target, "", 0);
        return 0;
    }
    // The encoded timestamp needs this much room; a shorter string is refused rather than given a
    // part of it.
    if (maxLength(target) < SQL_TIMESTAMP_LENGTH)
        return ERR_NOT_SQL_TIMESTAMP;
    SqlDateTime value;
    // Also keeps out negative indicators such as SQL_NO_TOTAL, so the cast to size_t below sees
    // only lengths inside the buffer.
    const bool whole = b.indicator > 0 && b.indicator < b.width;
    if (!whole || !parseSqlDateText({reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(b.indicator)},
                                    value)) {
        logMessage(2, "Column %s holds a value that is no date", name);
        return ERR_INVALID_DATE;
    }
    // A driver may send a time along with a date column; only year, month and day are kept.
    if (b.dateType == SQL_TYPE_DATE)
        value = SqlDateTime{value.year, value.month, value.day};
    DayNumber days = 0;
    if (int e = joinDayNumber(settings.dates, value, days))
        return e;
    const std::string encoded = encodeSqlTimestamp(days);
    setString(target, encoded.data(), static_cast<std::int32_t>(encoded.size()));
    return 0;
}

} // namespace

int describeResultColumns(SQLHSTMT statement, ColumnDescriptions& result)
{
    result.columns.clear();
    SQLSMALLINT count = 0;
    SQLRETURN r = SQLNumResultCols(statement, &count);
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics("SQLNumResultCols", r, SQL_HANDLE_STMT, statement);
        return ERR_SQL_DESCRIBE_COLUMNS;
    }
    // A statement without a result set has a count of 0 and gives an empty list, not an error.
    result.columns.resize(static_cast<std::size_t>(std::max<SQLSMALLINT>(count, 0)));
    for (SQLSMALLINT i = 0; i < count; ++i) {
        ColumnDescription& c = result.columns[static_cast<std::size_t>(i)];
        SQLCHAR name[COLUMN_NAME_SIZE] = {};
        SQLSMALLINT nameLength = 0;
        r = SQLDescribeCol(statement, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLength, &c.sqlType,
                           &c.size, &c.digits, &c.nullable);
        if (!SQL_SUCCEEDED(r)) {
            reportSqlDiagnostics("SQLDescribeCol", r, SQL_HANDLE_STMT, statement);
            // Drops the columns described so far, so a failure never leaves a partial list.
            result.columns.clear();
            return ERR_SQL_DESCRIBE_COLUMNS;
        }
        c.name = reinterpret_cast<const char*>(name);
    }
    return 0;
}

int bindResultColumns(SQLHSTMT statement, const ColumnDescriptions& descriptions, int maxWidth,
                      ColumnBindings& result)
{
    // Only the address is kept, so the descriptions must outlive the bindings.
    result.descriptions = &descriptions;
    result.columns.assign(descriptions.columns.size(), ColumnBinding{});
    std::size_t total = 0;
    for (std::size_t i = 0; i < descriptions.columns.size(); ++i) {
        const ColumnDescription& d = descriptions.columns[i];
        ColumnBinding& b = result.columns[i];
        switch (bindingOf(d.sqlType)) {
        case Binding::RAW_CHARACTER:
            logMessage(2, "column %s has data type %s binding as a raw data string", d.name.c_str(),
                       sqlTypeName(d.sqlType).c_str());
            [[fallthrough]];
        case Binding::CHARACTER:
            b.cType = SQL_C_CHAR;
            b.width = characterWidth(d.size, maxWidth);
            break;
        case Binding::NUMBER:
            b.cType = SQL_C_DOUBLE;
            b.width = NUMBER_WIDTH;
            break;
        case Binding::DATE:
        case Binding::TIMESTAMP:
            b.cType = SQL_C_CHAR;
            b.dateType = d.sqlType;
            b.width = DATE_TEXT_WIDTH;
            break;
        case Binding::UNDEFINED:
            // Nothing has been bound by this call yet, so there is nothing to unbind.
            result.columns.clear();
            return ERR_SQL_UNDEFINED_TYPE;
        }
        // Rounds up to the next multiple of 8: after a text column of 21 bytes at offset 0, a
        // number starts at 24 and the total becomes 32. Numbers thus lie on a double's alignment
        // within the buffer.
        total = (total + BUFFER_ALIGNMENT - 1) / BUFFER_ALIGNMENT * BUFFER_ALIGNMENT;
        b.offset = total;
        total += static_cast<std::size_t>(b.width);
    }
    try {
        // Allocated once all offsets are known and before the first SQLBindCol, so the addresses
        // given to the driver stay valid.
        result.data.assign(std::max<std::size_t>(total, 1), 0);
    } catch (const std::bad_alloc&) {
        result.columns.clear();
        return ERR_OUT_OF_MEMORY;
    }
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
        ColumnBinding& b = result.columns[i];
        if (b.width <= 0)
            continue;
        const SQLRETURN r = SQLBindCol(statement, static_cast<SQLUSMALLINT>(i + 1), b.cType,
                                       result.data.data() + b.offset, b.width, &b.indicator);
        if (!SQL_SUCCEEDED(r)) {
            reportSqlDiagnostics("SQLBindCol", r, SQL_HANDLE_STMT, statement);
            // Unbinds the columns already bound before clear destroys the indicators their
            // bindings point to.
            SQLFreeStmt(statement, SQL_UNBIND);
            result.columns.clear();
            return ERR_SQL_BIND_COLUMNS;
        }
    }
    return 0;
}

int sqlFetchRow(SQLHSTMT statement)
{
    const SQLRETURN r = SQLFetch(statement);
    if (r == SQL_SUCCESS)
        return 0;
    if (r == SQL_NO_DATA)
        return ERR_END_OF_FILE;
    reportSqlDiagnostics("SQLFetch", r, SQL_HANDLE_STMT, statement);
    // Success with info still delivers a row. A cut character value is reported this way and is
    // dealt with by readCutCharacterColumns.
    return r == SQL_SUCCESS_WITH_INFO ? 0 : ERR_SQL_FETCH;
}

int readCutCharacterColumns(SQLHSTMT statement, ColumnBindings& bindings, int count, int maxWidth)
{
    for (std::size_t i = 0; i < bindings.columns.size(); ++i) {
        ColumnBinding& b = bindings.columns[i];
        // Runs for all columns, including those from count on, so no column keeps the whole text
        // of an earlier row.
        b.readWhole = b.beyondWidth = false;
        b.whole.clear();
        // Only the first count columns are read again. Date columns are left out although they are
        // bound as text, since fetchDate refuses a value that fills its buffer.
        if (static_cast<int>(i) >= count || b.cType != SQL_C_CHAR || b.dateType != 0 || !cutAtBuffer(b))
            continue;
        if (int e = readWholeValue(statement, b, static_cast<int>(i), maxWidth))
            return e;
    }
    return 0;
}

int fetchSqlColumnValue(const SqlValue& target, const ColumnBindings& bindings, int column,
                        const SqlReadSettings& settings)
{
    // Columns count from 0 here; asking for one past the last means the program reads more
    // variables than the row has.
    if (column < 0 || static_cast<std::size_t>(column) >= bindings.columns.size())
        return ERR_MORE_VARIABLES_THAN_FIELDS;
    const ColumnBinding& b = bindings.columns[static_cast<std::size_t>(column)];
    const unsigned char* buffer = bindings.data.data() + b.offset;
    // Tested before cType, because date columns are bound as SQL_C_CHAR too and would otherwise be
    // stored as plain text.
    if (b.dateType != 0) {
        const ColumnDescriptions* d = bindings.descriptions;
        // The name serves only the log message, so a missing description gives a question mark and
        // not an error.
        const char* name = d && static_cast<std::size_t>(column) < d->columns.size()
                               ? d->columns[static_cast<std::size_t>(column)].name.c_str()
                               : "?";
        return fetchDate(target, b, buffer, name, settings);
    }
    switch (b.cType) {
    case SQL_C_CHAR:
        return fetchCharacter(target, b, buffer, settings);
    case SQL_C_DOUBLE:
        return fetchNumber(target, b, buffer);
    default:
        return 0;
    }
}

} // namespace zq
