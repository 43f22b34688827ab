#include "zqs/services/database.h"

#include "zqs/runtime/session.h"
#include "zqs/services/encryptorregistry.h"
#include "zqs/services/sqldiagnostics.h"
#include "zqs/services/sqlstatement.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <openssl/crypto.h>
#include <sqlext.h>

#include <cctype>
#include <string_view>
#include <utility>

namespace zq {

namespace {

constexpr int COMPLETED_CONNECT_STRING_SIZE = 2000;

DatabaseMap& table()
{
    static DatabaseMap map;
    return map;
}

// Overwrites a secret before its memory goes back.
void wipe(std::string& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// A connect-string value in braces, so that ";" or "}" in it cannot end it
// early or add attributes.
std::string bracedValue(const std::string& value)
{
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    return out + "}";
}

bool startsWithKeyword(std::string_view text, std::size_t at, std::string_view keyword)
{
    if (text.size() - at < keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != keyword[i])
            return false;
    return true;
}

// Whether the connect string names the attribute (UID=, PWD=) itself.
bool namesAttribute(std::string_view text, std::string_view keyword)
{
    for (std::size_t at = 0; at < text.size(); ++at)
        if ((at == 0 || text[at - 1] == ';') && startsWithKeyword(text, at, keyword))
            return true;
    return false;
}

} // namespace

std::string maskConnectStringPasswords(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const bool attributeStart = at == 0 || text[at - 1] == ';';
        if (attributeStart && startsWithKeyword(text, at, "PWD=")) {
            out.append(text.substr(at, 4));
            at += 4;
            if (at < text.size() && text[at] == '{') {
                // A braced value ends at a single "}" ("}}" stands for one).
                ++at;
                while (at < text.size()) {
                    if (text[at] == '}' && (at + 1 >= text.size() || text[at + 1] != '}')) {
                        ++at;
                        break;
                    }
                    at += text[at] == '}' ? 2 : 1;
                }
            } else {
                while (at < text.size() && text[at] != ';')
                    ++at;
            }
            out += "****";
            continue;
        }
        out += text[at++];
    }
    return out;
}

namespace {

void logDatabaseFailure(const char* format, const std::string& name) { logMessage(2, format, name.c_str()); }

SQLCHAR* sqlText(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

} // namespace

Database::Database(const DatabaseConfig& config)
    : m_name(config.name),
      m_dsn(config.dsn),
      m_connectString(config.connectString),
      m_user(config.user),
      m_password(config.password),
      m_encryptedPassword(config.encryptedPassword),
      m_listenerPassword(config.listenerPassword),
      m_prompt(config.odbcManager)
{
}

Database::~Database()
{
    close();
    wipe(m_password);
    OPENSSL_cleanse(m_encryptedPassword.data(), m_encryptedPassword.size());
}

int Database::open()
{
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_environment);
    if (!SQL_SUCCEEDED(r)) {
        logMessage(2, "allocate env handle failed %i", static_cast<int>(r));
        m_environment = SQL_NULL_HENV;
        return r;
    }
    r = SQLSetEnvAttr(m_environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(r)) {
        logMessage(2, "set ODBC version failed %i", static_cast<int>(r));
        SQLFreeHandle(SQL_HANDLE_ENV, m_environment);
        m_environment = SQL_NULL_HENV;
        return r;
    }
    std::string password = obtainPassword();
    const int result = connect(password); // waits: parked (every ODBC call is)
    wipe(password);
    if (result != 0) {
        SQLFreeHandle(SQL_HANDLE_ENV, m_environment);
        m_environment = SQL_NULL_HENV;
    }
    return result;
}

std::string Database::obtainPassword() const
{
    std::string password;
    if (!m_encryptedPassword.empty()) {
        const std::string& key = configSettings().option66Key;
        if (key.empty()) {
            logMessage(2, "Attempting to use an encrypted password for ODBC access without setting the encryption key "
                          "is invalid.");
            return {};
        }
        const std::string_view bytes(reinterpret_cast<const char*>(m_encryptedPassword.data()),
                                     m_encryptedPassword.size());
        if (decryptDatabasePassword(bytes, key, password) != 0) {
            logMessage(2, "Failed to decrypt the password.");
            return {};
        }
    } else if (m_listenerPassword) {
        if (listenerDatabasePassword().empty()) {
            logMessage(2, "No password recieved from zqlistener.");
            return {};
        }
        if (decryptListenerPassword(password) != 0) {
            logMessage(2, "Failed to decrypt the password.");
            return {};
        }
    } else {
        password = m_password;
    }
    return password;
}

std::string Database::connectStringWithLogin(const std::string& password) const
{
    std::string text = m_connectString;
    auto add = [&text](const char* keyword, const std::string& value) {
        if (value.empty() || namesAttribute(text, keyword))
            return;
        if (!text.empty() && text.back() != ';')
            text += ';';
        text += keyword;
        text += bracedValue(value);
    };
    add("UID=", m_user);
    add("PWD=", password);
    return text;
}

int Database::connect(const std::string& password)
{
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_DBC, m_environment, &m_connection);
    if (!SQL_SUCCEEDED(r)) {
        logMessage(2, "allocate connection handle failed %i", static_cast<int>(r));
        m_connection = SQL_NULL_HDBC;
        return r;
    }
    const char* messageLabel = nullptr;
    const char* failureLabel = nullptr;
    SQLCHAR completed[COMPLETED_CONNECT_STRING_SIZE] = {};
    SQLSMALLINT completedLength = 0;
    bool completes = false;
    if (!m_dsn.empty()) {
        logMessage(10, "Calling SQLConnect to open database");
        r = SQLConnect(m_connection, sqlText(m_dsn), SQL_NTS, sqlText(m_user), SQL_NTS, sqlText(password), SQL_NTS);
        messageLabel = "SQLConnect: connecting to database message";
        failureLabel = "SQLConnect: connecting to database failed";
    } else if (!m_connectString.empty()) {
        logMessage(10, "Calling SQLDriverConnect to open database");
        std::string text = connectStringWithLogin(password);
        r = SQLDriverConnect(m_connection, nullptr, sqlText(text), SQL_NTS, completed, sizeof completed,
                             &completedLength, SQL_DRIVER_NOPROMPT);
        wipe(text);
        messageLabel = "SQLDriverConnect(with connect string): connecting to database message";
        failureLabel = "SQLDriverConnect(with connect string): connecting to database failed";
        completes = true;
    } else {
        // The driver manager asks the user; this platform's has no desktop
        // window to ask in, so it answers with its own diagnostics.
        logMessage(10, "Calling SQLDriverConnect for ODBC-MANAGER to open database");
        SQLCHAR empty[1] = {};
        r = SQLDriverConnect(m_connection, nullptr, empty, 0, completed, sizeof completed, &completedLength,
                             SQL_DRIVER_COMPLETE);
        messageLabel = "SQLDriverConnect(prompt): connecting to database message";
        failureLabel = "SQLDriverConnect(prompt): connecting to database failed";
        completes = true;
    }
    if (r == SQL_SUCCESS_WITH_INFO)
        reportSqlDiagnostics(messageLabel, r, SQL_HANDLE_DBC, m_connection);
    if (!SQL_SUCCEEDED(r)) {
        reportSqlDiagnostics(failureLabel, r, SQL_HANDLE_DBC, m_connection);
        OPENSSL_cleanse(completed, sizeof completed);
        SQLFreeHandle(SQL_HANDLE_DBC, m_connection);
        m_connection = SQL_NULL_HDBC;
        return r == SQL_SUCCESS ? SQL_ERROR : r;
    }
    if (completes)
        m_completed = maskConnectStringPasswords(reinterpret_cast<const char*>(completed));
    OPENSSL_cleanse(completed, sizeof completed);
    return 0;
}

void Database::close()
{
    if (statement)
        detachStatement(*statement);
    if (m_connection != SQL_NULL_HDBC) {
        if (!SQL_SUCCEEDED(SQLDisconnect(m_connection)))
            logDatabaseFailure("SQLDisconnect for database %s failed.", m_name);
        if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_DBC, m_connection)))
            logDatabaseFailure("SQL free dbc handle for database %s failed.", m_name);
        m_connection = SQL_NULL_HDBC;
    }
    if (m_environment != SQL_NULL_HENV) {
        if (!SQL_SUCCEEDED(SQLFreeHandle(SQL_HANDLE_ENV, m_environment)))
            logDatabaseFailure("SQL free env handle for database %s failed.", m_name);
        m_environment = SQL_NULL_HENV;
    }
}

const DatabaseMap& databaseMap() { return table(); }

int findDatabase(const std::string& name, Database*& result)
{
    result = nullptr;
    auto it = table().find(name);
    if (it == table().end())
        return ERR_DATABASE_NOT_FOUND;
    result = it->second.get();
    return 0;
}

int closeDatabase(const std::string& name)
{
    auto it = table().find(name);
    if (it == table().end())
        return ERR_DATABASE_NOT_FOUND;
    // Taken out first: closing its channel may log, and nothing may find
    // the connection half closed.
    std::unique_ptr<Database> database = std::move(it->second);
    table().erase(it);
    if (database->statement)
        closeStatementChannel(*database->statement);
    database->close();
    return 0;
}

int closeAllDatabases()
{
    int first = 0;
    while (!table().empty()) {
        const int e = closeDatabase(table().begin()->first);
        if (e && !first)
            first = e;
    }
    return first;
}

int openConfiguredDatabase(const DatabaseConfig& config)
{
    if (config.dsn.empty() && config.connectString.empty() && !config.odbcManager) {
        logMessage(2, "Failed processing DATABASE statement.  One of the DSN=, CONNECTIONSTRING=, or ODBC-MANAGER "
                      "is required.");
        return ERR_DATABASE_STATEMENT;
    }
    auto database = std::make_unique<Database>(config);
    if (database->open() != 0)
        return ERR_DATABASE_STATEMENT;
    // The reader closed any connection of this name before it came here.
    table()[config.name] = std::move(database);
    return 0;
}

int maxColumnWidth() { return configSettings().databaseColumnWidth; }

} // namespace zq
