// Real databases for the tests of the database layer and of programs that
// use it:
//
//   OdbcEnvironment  a private folder with the driver definitions and data
//                    sources (ODBCSYSINI / ODBCINI point there, the
//                    system's own files are never touched), set up once
//                    per test process;
//   PostgresServer   a throwaway PostgreSQL cluster on a private socket
//                    folder, no TCP port, with a password login; started by
//                    the test that needs it and stopped after. Run as root
//                    (CI), the server runs under the "postgres" account, or
//                    one made for it, through runuser.
//
// Both report what is missing (a driver, the server's programs) through
// unavailable(), so a test can say why it cannot run.
#pragma once

#include <filesystem>
#include <string>

namespace zqodbc {

class OdbcEnvironment {
public:
    // The process's environment, made on first use.
    static OdbcEnvironment& instance();
    ~OdbcEnvironment();

    const std::filesystem::path& folder() const { return m_folder; }
    // Adds (or replaces) a data source: "[name]" with Driver= and the
    // attributes, one "key=value" per line.
    void addDataSource(const std::string& name, const std::string& driver, const std::string& attributes);
    // A new SQLite data source on a file of the folder; returns its name.
    std::string sqliteDataSource(const std::string& name);

    static constexpr const char* SQLITE_DRIVER = "SQLite3";
    // How long a statement on a SQLite data source waits on a file another
    // connection holds locked (its Timeout).
    static constexpr int SQLITE_TIMEOUT_MS = 60000;
    static constexpr const char* POSTGRES_DRIVER = "PostgreSQL";
    // Empty when both drivers were found, else what is missing.
    const std::string& unavailable() const { return m_missing; }

private:
    OdbcEnvironment();
    void writeDataSources() const;

    std::filesystem::path m_folder;
    std::string m_sources; // the text of odbc.ini
    std::string m_missing;
};

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Initialises and starts the cluster and enters a data source of the
    // given name for it (database "postgres"). False with unavailable()
    // telling why.
    bool start(const std::string& dataSource);
    void stop();

    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    const std::string& unavailable() const { return m_missing; }
    // The server's own log (for failure messages).
    std::string log() const;

private:
    bool run(const std::string& command, const std::string& what);
    std::string stopCommand() const;
    void startWatchdog();

    std::filesystem::path m_root;   // owned by the account that runs the server
    std::string m_binaries;         // initdb, pg_ctl
    std::string m_runAs;            // "runuser -u account --" when root, else empty
    std::string m_user = "zq";
    std::string m_password;
    std::string m_missing;
    bool m_running = false;
    int m_watchdog = -1;      // the process that stops the server when the test goes
    int m_watchdogPipe = -1;
};

} // namespace zqodbc
