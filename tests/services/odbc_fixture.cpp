/*
 * Finds installed ODBC drivers and PostgreSQL programs by searching fixed folders, then builds
 * private ODBC files and a disposable server around them. The single OdbcEnvironment holds the
 * text of odbc.ini in memory and rewrites the file whenever a data source is added or replaced.
 * PostgresServer::start makes a folder, runs initdb and pg_ctl through the shell, forks a watchdog
 * and lastly registers its data source with that environment. stop(), which the destructor also
 * runs, ends the server and removes the folder.
 */
#include "odbc_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zqodbc {

namespace fs = std::filesystem;

namespace {

// No match and a failed search both give an empty list; the zeroed glob_t lets globfree run in
// either case.
std::vector<std::string> globbed(const std::string& pattern)
{
    std::vector<std::string> found;
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            found.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    return found;
}

// The first of the multiarch and plain library folders that has the driver.
std::string findDriver(const std::string& file)
{
    for (const std::string& pattern : {"/usr/lib/*/odbc/" + file, "/usr/lib/odbc/" + file, "/usr/lib64/" + file,
                                       "/usr/lib/*/" + file})
        for (const std::string& path : globbed(pattern))
            return path;
    return {};
}

std::string makeFolder(const std::string& stem, const fs::path& parent = fs::temp_directory_path())
{
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy. The folder it makes is open to its owner alone; an empty result means it could not be
    // made.
    std::string pattern = (parent / (stem + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// A file that cannot be opened reads as empty text.
std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string randomPassword()
{
    // Twelve bytes become 24 hex digits, so the password has 26 characters, all letters and
    // digits. The buffer of three holds two digits and the terminating null.
    unsigned char bytes[12] = {};
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string text;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return "pw" + text;
}

// Quotes for the shell. The text must hold no single quote itself, as that would end the quoting
// early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The server binaries of the newest installed PostgreSQL.
std::string postgresBinaries()
{
    std::string best;
    int bestVersion = -1;
    for (const std::string& initdb : globbed("/usr/lib/postgresql/*/bin/initdb")) {
        // For /usr/lib/postgresql/16/bin/initdb the folder is /usr/lib/postgresql/16/bin/, its
        // last slash kept so that a program name can be appended. The version text is then
        // "16/bin/", which atoi reads as 16. Comparing numbers ranks 16 above 9, which text order
        // would not.
        const std::string folder = initdb.substr(0, initdb.size() - std::string("initdb").size());
        const std::string version = folder.substr(std::string("/usr/lib/postgresql/").size());
        const int v = std::atoi(version.c_str());
        if (v > bestVersion && ::access((folder + "pg_ctl").c_str(), X_OK) == 0) {
            bestVersion = v;
            best = folder;
        }
    }
    return best;
}

std::string runuserProgram()
{
    for (const char* path : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// The unprivileged account a root test runs the server under.
bool serverAccount(std::string& name, uid_t& uid, gid_t& gid)
{
    // An account added by an earlier run is found here, so useradd runs just when neither name
    // exists.
    for (const char* candidate : {"postgres", "zqpgtest"}) {
        if (const passwd* pw = ::getpwnam(candidate)) {
            name = candidate;
            uid = pw->pw_uid;
            gid = pw->pw_gid;
            return true;
        }
    }
    if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin zqpgtest >/dev/null 2>&1") != 0)
        return false;
    const passwd* pw = ::getpwnam("zqpgtest");
    if (!pw)
        return false;
    name = "zqpgtest";
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

} // namespace

// ---- the ODBC environment ---------------------------------------------------------------

OdbcEnvironment& OdbcEnvironment::instance()
{
    static OdbcEnvironment environment;
    return environment;
}

OdbcEnvironment::OdbcEnvironment()
{
    m_folder = makeFolder("zqodbc-env");
    const std::string sqlite = findDriver("libsqlite3odbc.so");
    const std::string postgres = findDriver("psqlodbcw.so");
    // A missing driver does not stop the set-up: both messages can add up, and the other driver
    // stays usable.
    if (sqlite.empty())
        m_missing += "the SQLite ODBC driver (libsqliteodbc) is not installed. ";
    if (postgres.empty())
        m_missing += "the PostgreSQL ODBC driver (odbc-postgresql) is not installed. ";
    std::ofstream(m_folder / "odbcinst.ini") << "[" << SQLITE_DRIVER << "]\nDriver=" << sqlite << "\n\n["
                                             << POSTGRES_DRIVER << "]\nDriver=" << postgres << "\n";
    // No source is known yet, so this creates an empty odbc.ini for ODBCINI to point to.
    writeDataSources();
    ::setenv("ODBCSYSINI", m_folder.c_str(), 1);
    ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
    ::setenv("ODBCINI", (m_folder / "odbc.ini").c_str(), 1);
}

OdbcEnvironment::~OdbcEnvironment()
{
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

void OdbcEnvironment::writeDataSources() const { std::ofstream(m_folder / "odbc.ini") << m_sources; }

void OdbcEnvironment::addDataSource(const std::string& name, const std::string& driver, const std::string& attributes)
{
    // Sections are whole: a replaced one is cut out first.
    const std::string header = "[" + name + "]\n";
    if (std::size_t at = m_sources.find(header); at != std::string::npos) {
        // The search starts behind the header, and the cut keeps the next section's bracket. With
        // "[a]\nDriver=x\n[b]\n", replacing a finds the line break at 12 and erases 13 characters,
        // leaving "[b]\n". The last section is cut to the end of the text.
        std::size_t end = m_sources.find("\n[", at + header.size());
        m_sources.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    m_sources += header + "Driver=" + driver + "\n" + attributes;
    // The next header must begin a line of its own, or the search above would miss where this
    // section ends.
    if (!m_sources.empty() && m_sources.back() != '\n')
        m_sources += '\n';
    writeDataSources();
}

std::string OdbcEnvironment::sqliteDataSource(const std::string& name)
{
    const fs::path file = m_folder / (name + ".db");
    // A journal left beside an earlier file of the name is no part of the new one.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(file.string() + suffix);
    addDataSource(name, SQLITE_DRIVER,
                  "Database=" + file.string() + "\nTimeout=" + std::to_string(SQLITE_TIMEOUT_MS) + "\n");
    return name;
}

// ---- the throwaway PostgreSQL server ----------------------------------------------------

PostgresServer::PostgresServer() = default;

PostgresServer::~PostgresServer() { stop(); }

bool PostgresServer::run(const std::string& command, const std::string& what)
{
    // The m_runAs prefix covers just the first program of the line. Redirections are opened by the
    // calling shell, under the test's own account.
    const std::string line = m_runAs + command;
    if (std::system(line.c_str()) == 0)
        return true;
    m_missing = what + " failed: " + line;
    return false;
}

bool PostgresServer::start(const std::string& dataSource)
{
    m_binaries = postgresBinaries();
    if (m_binaries.empty()) {
        m_missing = "the PostgreSQL server (package postgresql) is not installed";
        return false;
    }
    // Under /tmp itself: the server's account must reach it (a TMPDIR may be
    // private), and the socket's path must stay short.
    m_root = makeFolder("zqpg", "/tmp");
    if (m_root.empty()) {
        m_missing = "no temporary folder";
        return false;
    }
    ::chmod(m_root.c_str(), 0700);
    // Without root these stay the test's own ids, and the chown below changes nothing.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (uid == 0) {
        // The server refuses to run as root.
        std::string account;
        const std::string runuser = runuserProgram();
        if (runuser.empty() || !serverAccount(account, uid, gid)) {
            m_missing = "no unprivileged account (or runuser) to run the PostgreSQL server under";
            return false;
        }
        m_runAs = runuser + " -u " + account + " -- ";
    }
    m_password = randomPassword();
    const fs::path passwordFile = m_root / "pw";
    std::ofstream(passwordFile) << m_password << "\n";
    ::chmod(passwordFile.c_str(), 0600);
    fs::create_directory(m_root / "sock");
    // Handed over after they are made, since root creates them: the server's account must read the
    // password file and create the data folder inside the root.
    for (const fs::path& p : {m_root, passwordFile, m_root / "sock"})
        if (::chown(p.c_str(), uid, gid) != 0) {
            m_missing = "cannot hand " + p.string() + " to the server's account";
            return false;
        }
    const std::string data = (m_root / "data").string();
    if (!run(m_binaries + "initdb -D " + quoted(data) + " -U " + m_user +
                 " --auth=scram-sha-256 --pwfile=" + quoted(passwordFile.string()) +
                 " -E UTF8 --locale=C --no-sync >" + quoted((m_root / "initdb.log").string()) + " 2>&1",
             "initdb"))
        return false;
    // With no listen address, the port merely names the socket file, so servers in different
    // folders can share 5432. The path stands unquoted here because the whole text is quoted once
    // more for pg_ctl.
    const std::string options = "-k " + (m_root / "sock").string() +
                                " -c listen_addresses= -p 5432 -c fsync=off -c synchronous_commit=off"
                                " -c full_page_writes=off -c max_connections=40";
    // -w waits up to 120 seconds until the server is ready, so a true result means it can be
    // connected to.
    if (!run(m_binaries + "pg_ctl -D " + quoted(data) + " -l " + quoted((m_root / "server.log").string()) +
                 " -w -t 120 -o " + quoted(options) + " start >/dev/null 2>&1",
             "pg_ctl start"))
        return false;
    m_running = true;
    startWatchdog();
    // A Servername that is a path selects the Unix socket. The login is left out; callers take it
    // from user() and password().
    OdbcEnvironment::instance().addDataSource(dataSource, OdbcEnvironment::POSTGRES_DRIVER,
                                              "Servername=" + (m_root / "sock").string() +
                                                  "\nPort=5432\nDatabase=postgres\n");
    return true;
}

std::string PostgresServer::stopCommand() const
{
    // The rm follows a semicolon, so it runs whatever pg_ctl returned, and without the m_runAs
    // prefix.
    return m_runAs + m_binaries + "pg_ctl -D " + quoted((m_root / "data").string()) +
           " -m immediate -w stop >/dev/null 2>&1; rm -rf " + quoted(m_root.string());
}

// A test that dies (a crash, a time-out) must not leave the server behind: a
// watchdog process stops it and removes its folder once the test process's
// end of a pipe closes, whichever way it goes.
void PostgresServer::startWatchdog()
{
    int ends[2];
    // Close-on-exec keeps programs started later from inheriting the write end, which would hold
    // the pipe open after the test is gone.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const std::string command = stopCommand();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        char byte;
        // Nothing is ever written: the read blocks until the last write end closes. The child had
        // to close its own copy first, or it would wait on itself.
        while (::read(ends[0], &byte, 1) > 0) {
        }
        ::_exit(std::system(command.c_str()) == 0 ? 0 : 1);
    }
    ::close(ends[0]);
    // Without a watchdog m_watchdog stays -1, and stop() runs the stop command directly.
    if (pid < 0) {
        ::close(ends[1]);
        return;
    }
    m_watchdog = pid;
    m_watchdogPipe = ends[1];
}

void PostgresServer::stop()
{
    // Closing the pipe is the signal to stop, so it must come before the wait; the other order
    // would block both processes.
    if (m_watchdog > 0) {
        ::close(m_watchdogPipe);
        int status = 0;
        while (::waitpid(m_watchdog, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "stopping the PostgreSQL test server failed: %s\n", stopCommand().c_str());
        m_watchdog = -1;
    } else if (m_running && std::system(stopCommand().c_str()) != 0) {
        std::fprintf(stderr, "stopping the PostgreSQL test server failed: %s\n", stopCommand().c_str());
    }
    m_running = false;
    // Also clears up after a start that failed before the server ran. The emptied path makes a
    // second stop, such as the destructor's, do nothing.
    if (!m_root.empty()) {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        m_root.clear();
    }
}

// Has to be called before stop(), which deletes both files and clears the path.
std::string PostgresServer::log() const
{
    return readWhole(m_root / "initdb.log") + readWhole(m_root / "server.log");
}

} // namespace zqodbc
