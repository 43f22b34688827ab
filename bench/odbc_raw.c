/* The ODBC calls an SQL channel of zqserver makes for the database
 * benchmark, made directly from C on the same driver:
 *
 *   odbc_raw <data source> <user> <password> <rows>
 *
 * A fresh table; in one transaction, rows inserted through a prepared
 * statement (per row: the cursor closed, the values put into the bound
 * buffers, executed); then every row fetched through bound columns of the
 * same C types. Prints "insert <seconds>" and "read <seconds>" and the sum
 * of one column, which the program's run must match. */
#include <sql.h>
#include <sqlext.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    SQLCHAR state[6], message[1000];
    SQLINTEGER native;
    SQLSMALLINT length;
    if (SQL_SUCCEEDED(r) || r == SQL_NO_DATA)
        return;
    if (SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
        strcpy((char*)message, "(no detail)");
    fprintf(stderr, "%s failed: %s %s\n", what, state, message);
    exit(1);
}

static void direct(SQLHSTMT st, const char* text)
{
    SQLRETURN r = SQLFreeStmt(st, SQL_CLOSE);
    check(r, SQL_HANDLE_STMT, st, "SQLFreeStmt");
    check(SQLExecDirect(st, (SQLCHAR*)text, SQL_NTS), SQL_HANDLE_STMT, st, text);
}

int main(int argc, char** argv)
{
    SQLHENV env;
    SQLHDBC dbc;
    SQLHSTMT st;
    if (argc != 5) {
        fprintf(stderr, "usage: odbc_raw <data source> <user> <password> <rows>\n");
        return 2;
    }
    const int rows = atoi(argv[4]);
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    check(SQLConnect(dbc, (SQLCHAR*)argv[1], SQL_NTS, (SQLCHAR*)argv[2], SQL_NTS, (SQLCHAR*)argv[3], SQL_NTS),
          SQL_HANDLE_DBC, dbc, "SQLConnect");
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
    direct(st, "DROP TABLE IF EXISTS bench");
    direct(st, "CREATE TABLE bench (id INTEGER, name VARCHAR(20), amount DOUBLE PRECISION, day TIMESTAMP)");

    /* The parameters as the channel binds them: numbers as doubles, text as
     * SQL_CHAR of the variable's maximum length, timestamps of 29 digits. */
    double id = 0, amount = 0;
    char name[20];
    SQLLEN idLength = 8, nameLength = 0, amountLength = 8, dayLength = sizeof(SQL_TIMESTAMP_STRUCT);
    SQL_TIMESTAMP_STRUCT day = {2024, 3, 5, 0, 0, 0, 0};
    double t0 = now();
    direct(st, "BEGIN");
    SQLFreeStmt(st, SQL_CLOSE);
    check(SQLPrepare(st, (SQLCHAR*)"INSERT INTO bench (id, name, amount, day) VALUES (?, ?, ?, ?)", SQL_NTS),
          SQL_HANDLE_STMT, st, "SQLPrepare");
    check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 8, 0, &id, 8, &idLength),
          SQL_HANDLE_STMT, st, "bind 1");
    check(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 20, 0, name, 20, &nameLength),
          SQL_HANDLE_STMT, st, "bind 2");
    check(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 8, 0, &amount, 8, &amountLength),
          SQL_HANDLE_STMT, st, "bind 3");
    check(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, &day,
                           sizeof day, &dayLength),
          SQL_HANDLE_STMT, st, "bind 4");
    for (int i = 1; i <= rows; ++i) {
        check(SQLFreeStmt(st, SQL_CLOSE), SQL_HANDLE_STMT, st, "SQLFreeStmt");
        id = i;
        amount = i * 1.5;
        nameLength = snprintf(name, sizeof name, "N%d", i);
        check(SQLExecute(st), SQL_HANDLE_STMT, st, "SQLExecute");
    }
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    direct(st, "COMMIT");
    double t1 = now();

    /* Every row back through bound columns: doubles, a character buffer of
     * the column's size + 1, a timestamp structure. */
    SQLLEN idInd, nameInd, amountInd, dayInd;
    char nameBuffer[21];
    double sum = 0;
    direct(st, "SELECT id, name, amount, day FROM bench");
    SQLBindCol(st, 1, SQL_C_DOUBLE, &id, 8, &idInd);
    SQLBindCol(st, 2, SQL_C_CHAR, nameBuffer, sizeof nameBuffer, &nameInd);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &amount, 8, &amountInd);
    SQLBindCol(st, 4, SQL_C_TYPE_TIMESTAMP, &day, sizeof day, &dayInd);
    int count = 0;
    for (;;) {
        SQLRETURN r = SQLFetch(st);
        if (r == SQL_NO_DATA)
            break;
        check(r, SQL_HANDLE_STMT, st, "SQLFetch");
        sum += amount;
        ++count;
    }
    double t2 = now();
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    printf("insert %.6f\nread %.6f\nrows %d sum %.1f\n", t1 - t0, t2 - t1, count, sum);
    return count == rows ? 0 : 1;
}
