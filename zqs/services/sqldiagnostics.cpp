#include "zqs/services/sqldiagnostics.h"

#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <sqlext.h>

namespace zq {

namespace {

constexpr int DIAGNOSTIC_MESSAGE_SIZE = 2000;

struct CodeName {
    int code;
    const char* name;
};

constexpr CodeName TYPE_NAMES[] = {
    {SQL_CHAR, "SQL_CHAR"},
    {SQL_NUMERIC, "SQL_NUMERIC"},
    {SQL_DECIMAL, "SQL_DECIMAL"},
    {SQL_INTEGER, "SQL_INTEGER"},
    {SQL_SMALLINT, "SQL_SMALLINT"},
    {SQL_FLOAT, "SQL_FLOAT"},
    {SQL_REAL, "SQL_REAL"},
    {SQL_DOUBLE, "SQL_DOUBLE"},
    {SQL_DATETIME, "SQL_DATETIME"},
    {SQL_INTERVAL, "SQL_INTERVAL"},
    {SQL_TIMESTAMP, "SQL_TIMESTAMP"},
    {SQL_VARCHAR, "SQL_VARCHAR"},
    {SQL_TYPE_DATE, "SQL_TYPE_DATE"},
    {SQL_TYPE_TIME, "SQL_TYPE_TIME"},
    {SQL_TYPE_TIMESTAMP, "SQL_TYPE_TIMESTAMP"},
    {SQL_INTERVAL_YEAR, "SQL_INTERVAL_YEAR"},
    {SQL_INTERVAL_MONTH, "SQL_INTERVAL_MONTH"},
    {SQL_INTERVAL_DAY, "SQL_INTERVAL_DAY"},
    {SQL_INTERVAL_HOUR, "SQL_INTERVAL_HOUR"},
    {SQL_INTERVAL_MINUTE, "SQL_INTERVAL_MINUTE"},
    {SQL_INTERVAL_SECOND, "SQL_INTERVAL_SECOND"},
    {SQL_INTERVAL_YEAR_TO_MONTH, "SQL_INTERVAL_YEAR_TO_MONTH"},
    {SQL_INTERVAL_DAY_TO_HOUR, "SQL_INTERVAL_DAY_TO_HOUR"},
    {SQL_INTERVAL_DAY_TO_MINUTE, "SQL_INTERVAL_DAY_TO_MINUTE"},
    {SQL_INTERVAL_DAY_TO_SECOND, "SQL_INTERVAL_DAY_TO_SECOND"},
    {SQL_INTERVAL_HOUR_TO_MINUTE, "SQL_INTERVAL_HOUR_TO_MINUTE"},
    {SQL_INTERVAL_HOUR_TO_SECOND, "SQL_INTERVAL_HOUR_TO_SECOND"},
    {SQL_INTERVAL_MINUTE_TO_SECOND, "SQL_INTERVAL_MINUTE_TO_SECOND"},
    {SQL_GUID, "SQL_GUID"},
    {SQL_WCHAR, "SQL_WCHAR"},
    {SQL_WVARCHAR, "SQL_WVARCHAR"},
    {SQL_WLONGVARCHAR, "SQL_WLONGVARCHAR"},
    {SQL_BIT, "SQL_BIT"},
    {SQL_TINYINT, "SQL_TINYINT"},
    {SQL_BIGINT, "SQL_BIGINT"},
    {SQL_BINARY, "SQL_BINARY"},
    {SQL_VARBINARY, "SQL_VARBINARY"},
    {SQL_LONGVARBINARY, "SQL_LONGVARBINARY"},
    {SQL_LONGVARCHAR, "SQL_LONGVARCHAR"},
    {SQL_UNKNOWN_TYPE, "SQL_UNKNOWN_TYPE"},
};

constexpr CodeName RETURN_NAMES[] = {
    {SQL_SUCCESS, "SQL_SUCCESS"},
    {SQL_SUCCESS_WITH_INFO, "SQL Dagnostic Info"},
    {SQL_STILL_EXECUTING, "SQL_STILL_EXECUTING"},
    {SQL_NEED_DATA, "SQL_NEED_DATA"},
    {SQL_NO_DATA, "SQL_NO_DATA"},
    {SQL_INVALID_HANDLE, "SQL_INVALID_HANDLE"},
    {SQL_ERROR, "SQL_ERROR"},
};

template <std::size_t N>
const char* findName(const CodeName (&table)[N], int code)
{
    for (const CodeName& entry : table)
        if (entry.code == code)
            return entry.name;
    return nullptr;
}

// Drivers break long messages into lines; SYSERR$ gives one.
std::string oneLine(const char* text)
{
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return line;
}

} // namespace

std::string sqlTypeName(int type)
{
    if (const char* name = findName(TYPE_NAMES, type))
        return name;
    return "unknown SQL data type identifier " + std::to_string(type);
}

std::string sqlReturnName(int code)
{
    if (const char* name = findName(RETURN_NAMES, code))
        return name;
    return "unknown SQL return value " + std::to_string(code);
}

void reportSqlDiagnostics(const char* label, SQLRETURN code, SQLSMALLINT handleType, SQLHANDLE handle)
{
    const std::string result = sqlReturnName(code);
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLCHAR message[DIAGNOSTIC_MESSAGE_SIZE] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN r =
            SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof message, &length);
        if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
            const char* text = reinterpret_cast<const char*>(message);
            logMessage(3, "%s  %s  SQLState:%s  DB Err:%i  %s", label, result.c_str(),
                       reinterpret_cast<const char*>(state), static_cast<int>(native), text);
            if (record == 1)
                setTextError(native, oneLine(text));
            if (r == SQL_SUCCESS)
                continue;
            logMessage(2, "%s SQLGetDiagRec buffer too small to receive error.", label);
        } else if (r == SQL_NO_DATA) {
            if (record == 1)
                logMessage(3, "%s %s no error detail", label, result.c_str());
        } else if (r == SQL_INVALID_HANDLE) {
            logMessage(2, "%s SQLGetDiagRec invalid handle.", label);
        } else if (r == SQL_ERROR) {
            logMessage(2,
                       "%s SQLGetDiagRec - One of the following occurred: RecNumber was negative or 0.  "
                       "BufferLength was less than zero.",
                       label);
        } else {
            logMessage(3, "%s SQLGetDiagRec unknown response %i", label, static_cast<int>(r));
        }
        return;
    }
}

} // namespace zq
