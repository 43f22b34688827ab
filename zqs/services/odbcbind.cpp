// The ODBC driver manager, opened when a program first connects to a
// database: the functions the database units call, bound on first use.
// Any call may wait on the driver's server or on its database file's lock
// (a busy SQLite file is waited for up to the data source's Timeout), so
// every one parks.
#include <sql.h>
#include <sqlext.h>

#include "zqs/services/lazylib.h"

namespace {
// One driver manager handle for the whole process, shared by the wrappers below; nothing is opened
// until one of them is first called. A failed open is remembered, so every later call returns its
// failure value without another attempt. The second argument begins the log line, as in "DATABASE
// is not available: libodbc.so.2 could not be loaded", followed by the loader's reason.
zq::LazyLibrary g_odbc("libodbc.so.2", "DATABASE");
}

// The address is looked up before the thread is parked, so a missing library returns the failure
// value without parking. When the function is there, the ParkedWait object lives until the result
// has been computed. On failure the output arguments stay as the caller set them, so a handle from
// SQLAllocHandle may be used only after its return code is checked. The failure value is SQL_ERROR
// except for SQLGetDiagRec, which gives SQL_NO_DATA: a loop that reads diagnostic records until
// there are no more then ends at once.
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLAllocHandle, (SQLSMALLINT type, SQLHANDLE in, SQLHANDLE* out),
                 (type, in, out), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLFreeHandle, (SQLSMALLINT type, SQLHANDLE h), (type, h), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLSetEnvAttr, (SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len),
                 (env, attr, value, len), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLBindCol,
                 (SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER value, SQLLEN len, SQLLEN* ind),
                 (s, col, type, value, len, ind), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLBindParameter,
                 (SQLHSTMT s, SQLUSMALLINT par, SQLSMALLINT io, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                  SQLULEN size, SQLSMALLINT scale, SQLPOINTER value, SQLLEN len, SQLLEN* ind),
                 (s, par, io, ctype, sqltype, size, scale, value, len, ind), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLColumns,
                 (SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT n1, SQLCHAR* schema, SQLSMALLINT n2, SQLCHAR* table,
                  SQLSMALLINT n3, SQLCHAR* column, SQLSMALLINT n4),
                 (s, cat, n1, schema, n2, table, n3, column, n4), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLTables,
                 (SQLHSTMT s, SQLCHAR* cat, SQLSMALLINT n1, SQLCHAR* schema, SQLSMALLINT n2, SQLCHAR* table,
                  SQLSMALLINT n3, SQLCHAR* type, SQLSMALLINT n4),
                 (s, cat, n1, schema, n2, table, n3, type, n4), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLConnect,
                 (SQLHDBC c, SQLCHAR* server, SQLSMALLINT n1, SQLCHAR* user, SQLSMALLINT n2, SQLCHAR* auth,
                  SQLSMALLINT n3),
                 (c, server, n1, user, n2, auth, n3), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLDriverConnect,
                 (SQLHDBC c, SQLHWND w, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outMax,
                  SQLSMALLINT* outLen, SQLUSMALLINT completion),
                 (c, w, in, inLen, out, outMax, outLen, completion), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLDescribeCol,
                 (SQLHSTMT s, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* nameLen,
                  SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable),
                 (s, col, name, max, nameLen, type, size, digits, nullable), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLDisconnect, (SQLHDBC c), (c), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLExecDirect, (SQLHSTMT s, SQLCHAR* text, SQLINTEGER len), (s, text, len),
                 SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLPrepare, (SQLHSTMT s, SQLCHAR* text, SQLINTEGER len), (s, text, len),
                 SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLExecute, (SQLHSTMT s), (s), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLFetch, (SQLHSTMT s), (s), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLGetData,
                 (SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT type, SQLPOINTER value, SQLLEN len, SQLLEN* ind),
                 (s, col, type, value, len, ind), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLFreeStmt, (SQLHSTMT s, SQLUSMALLINT option), (s, option), SQL_ERROR)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLGetDiagRec,
                 (SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* text,
                  SQLSMALLINT max, SQLSMALLINT* len),
                 (type, h, rec, state, native, text, max, len), SQL_NO_DATA)
ZQ_LAZY_WAITING_FUNCTION(g_odbc, SQLRETURN, SQLNumResultCols, (SQLHSTMT s, SQLSMALLINT* n), (s, n), SQL_ERROR)
