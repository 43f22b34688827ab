// Named database connections: each DATABASE directive of the configuration
// opens one ODBC connection at once and keeps it for the life of the
// process (or until DATABASE CLEAR). SQL channels run their statements on
// them (zqs/services/sqlstatement.h).
#pragma once

#include "zqs/runtime/config.h"

#include <sql.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

struct SqlStatement;

// One named connection. Its texts are owned copies; the password texts are
// wiped when the object goes and are never logged or shown.
class Database {
public:
    explicit Database(const DatabaseConfig& config);
    virtual ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Allocates the environment (ODBC 3), obtains the password from its
    // source and connects. 0, or the failed call's ODBC return code (the
    // environment is freed again). Enters nothing in the table.
    int open();
    // Connects on the open environment with the password given: 0 or the
    // ODBC return code (the connection handle is freed again).
    int connect(const std::string& password);
    // Disconnects and frees both handles, logging each failure and going on.
    void close();

    const std::string& name() const { return m_name; }
    const std::string& dsn() const { return m_dsn; }
    const std::string& connectString() const { return m_connectString; }
    // What the driver manager completed a connect string to, its password
    // masked.
    const std::string& completedConnectString() const { return m_completed; }
    SQLHDBC connection() const { return m_connection; }

    // The statement of the one SQL channel open on this connection (null:
    // none). The statement clears it when it goes.
    SqlStatement* statement = nullptr;

private:
    // The password of the configured source ("" when there is none or it
    // cannot be had, which is logged).
    std::string obtainPassword() const;
    // The connect string with USER= and the password added as UID and PWD.
    std::string connectStringWithLogin(const std::string& password) const;

    std::string m_name;
    std::string m_dsn;
    std::string m_connectString;
    std::string m_completed;
    std::string m_user;
    std::string m_password;
    std::vector<std::uint8_t> m_encryptedPassword;
    bool m_listenerPassword = false;
    bool m_prompt = false;
    SQLHENV m_environment = SQL_NULL_HENV;
    SQLHDBC m_connection = SQL_NULL_HDBC;
};

// The open connections by name (upper case), in name order.
using DatabaseMap = std::map<std::string, std::unique_ptr<Database>>;
const DatabaseMap& databaseMap();

// 0 with the connection, or 3022 when none of that name is open.
int findDatabase(const std::string& name, Database*& result);
// Closes the SQL channel open on the connection, disconnects and forgets
// it: 0, or 3022 when none of that name is open.
int closeDatabase(const std::string& name);
// closeDatabase for every connection: 0 or the first error.
int closeAllDatabases();

// A DATABASE directive: the connection is made and entered in the table,
// replacing none (the reader has closed any of that name). 0, or 3020 when
// the directive names no way to connect or the connection fails.
int openConfiguredDatabase(const DatabaseConfig& config);

// The widest buffer a character column gets (DATABASE MAX_COLUMN_WIDTH).
int maxColumnWidth();

// A connect string as the driver manager completed it, every PWD value
// (plain or in braces) replaced by "****".
std::string maskConnectStringPasswords(std::string_view text);

} // namespace zq
