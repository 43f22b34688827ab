#include "zqs/services/sqlparameters.h"

#include "zqs/runtime/values.h"
#include "zqs/services/sqldiagnostics.h"
#include "zqs/services/sqltimestamp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

namespace zq {

namespace {

constexpr SQLULEN NUMBER_COLUMN_SIZE = 8;
// "yyyy-mm-dd hh:mm:ss.fffffffff": a driver that formats the timestamp as
// text for the database keeps every part of it (a size of 16 cuts the
// seconds off).
constexpr SQLULEN TIMESTAMP_COLUMN_SIZE = 29;
constexpr SQLSMALLINT TIMESTAMP_DIGITS = 9;

// The bytes one value binds as, and how.
struct Bound {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    const void* bytes = nullptr;
    std::size_t length = 0;
};

int describeValue(const SqlValue& value, const DateSettings& dates, SQL_TIMESTAMP_STRUCT& timestamp, Bound& out)
{
    if (!value.isString) {
        out = {SQL_C_DOUBLE, SQL_DOUBLE, NUMBER_COLUMN_SIZE, 0, value.value, sizeof(double)};
        return 0;
    }
    const std::string_view text = static_cast<const CountedString*>(value.value)->view();
    if (!isSqlTimestamp(text)) {
        // Drivers take character values as C texts: the database would keep
        // (or give back) only what stands before a NUL, and say nothing.
        if (text.find('\0') != std::string_view::npos) {
            logMessage(2, "A text holding a NUL byte cannot go to the database as a character value");
            return ERR_SQL_BIND_PARAMETER;
        }
        const SQLULEN maximum = static_cast<SQLULEN>(std::max<std::int64_t>(value.elementSize - 4, 1));
        out = {SQL_C_CHAR, SQL_CHAR, maximum, 0, text.data(), text.size()};
        return 0;
    }
    DayNumber days = 0;
    if (int e = decodeSqlTimestamp(text, days))
        return e;
    SqlDateTime parts;
    if (int e = splitDayNumber(dates, days, parts))
        return e;
    timestamp.year = static_cast<SQLSMALLINT>(parts.year);
    timestamp.month = static_cast<SQLUSMALLINT>(parts.month);
    timestamp.day = static_cast<SQLUSMALLINT>(parts.day);
    timestamp.hour = static_cast<SQLUSMALLINT>(parts.hour);
    timestamp.minute = static_cast<SQLUSMALLINT>(parts.minute);
    timestamp.second = static_cast<SQLUSMALLINT>(parts.second);
    timestamp.fraction = parts.nanoseconds;
    out = {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, TIMESTAMP_COLUMN_SIZE, TIMESTAMP_DIGITS, &timestamp,
           sizeof timestamp};
    return 0;
}

} // namespace

int bindSqlParameters(SQLHSTMT statement, const SqlValue& value, SqlParameterTable& parameters, int position,
                      const DateSettings& dates)
{
    if (position < 1 || static_cast<std::size_t>(position) > parameters.size())
        return ERR_SQL_PARAMETER_COUNT;
    SqlParameter& p = parameters[static_cast<std::size_t>(position - 1)];
    SQL_TIMESTAMP_STRUCT timestamp{};
    Bound b;
    if (int e = describeValue(value, dates, timestamp, b))
        return e;
    if (p.buffer.size() < std::max<std::size_t>(b.length, 1))
        p.buffer.resize(std::max<std::size_t>(b.length, 1));
    if (b.length > 0)
        std::memcpy(p.buffer.data(), b.bytes, b.length);
    p.indicator = static_cast<SQLLEN>(b.length);
    const SQLLEN size = static_cast<SQLLEN>(p.buffer.size());
    if (p.boundBuffer == p.buffer.data() && p.boundSize == size && p.cType == b.cType && p.sqlType == b.sqlType &&
        p.columnSize == b.columnSize && p.digits == b.digits)
        return 0;
    const SQLRETURN r = SQLBindParameter(statement, static_cast<SQLUSMALLINT>(position), SQL_PARAM_INPUT, b.cType,
                                         b.sqlType, b.columnSize, b.digits, p.buffer.data(), size, &p.indicator);
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics("SQLBindParameter", r, SQL_HANDLE_STMT, statement);
        p.boundBuffer = nullptr;
        return ERR_SQL_BIND_PARAMETER;
    }
    p.cType = b.cType;
    p.sqlType = b.sqlType;
    p.columnSize = b.columnSize;
    p.digits = b.digits;
    p.boundBuffer = p.buffer.data();
    p.boundSize = size;
    return 0;
}

} // namespace zq
