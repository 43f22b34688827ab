// What the ODBC layer says about its failures: the names of SQL data types
// and return codes, and the log of a failed call's diagnostic records.
#pragma once

#include <sql.h>

#include <string>

namespace zq {

// "SQL_CHAR", "SQL_VARCHAR" ...; any other code gives
// "unknown SQL data type identifier %i".
std::string sqlTypeName(int type);
// "SQL_SUCCESS", "SQL Dagnostic Info" (success with information) ...; any
// other code gives "unknown SQL return value %i".
std::string sqlReturnName(int code);

// Logs (level 3) every diagnostic record of the call labelled label that
// returned code: "label  return-name  SQLState:s  DB Err:n  message". The
// first record's native error becomes the last system error (SYSERR) and
// its message, on one line, the text SYSERR$ gives.
void reportSqlDiagnostics(const char* label, SQLRETURN code, SQLSMALLINT handleType, SQLHANDLE handle);

} // namespace zq
