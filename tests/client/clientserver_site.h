// A client/server site for end-to-end runs: the installation's certificate,
// a password file for the user running the test, a zqlistener on a free
// loopback port with one label ("app", a folder whose run.prc the
// interpreter runs), and a terminal's folder for zqclient.
#pragma once

#include "tests/client/e2e_support.h"
#include "tests/shared/tls_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace zq::e2e {

constexpr const char* CREDENTIALS_TITLE = "^Veltrane! Connect$";
constexpr const char* SITE_PASSWORD = "secret";

using zq::testing::accepts;
using zq::testing::freePort;

// ownGroup: a process group of its own, as a shell gives a job it runs;
// fileSizeLimit: limitFileSize for the program.
inline pid_t spawnIn(const fs::path& dir, const std::vector<std::string>& args, const fs::path& out,
              const std::string& configHome = "", bool ownGroup = false, rlim_t fileSizeLimit = 0)
{
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (ownGroup)
        ::setpgid(0, 0);
    ::chdir(dir.c_str());
    if (!configHome.empty())
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(out.c_str(), "a", stderr);
    limitFileSize(fileSizeLimit);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Waits for a process to end; its exit status, or -1000 when it did not.
inline int endedWith(pid_t& pid, std::chrono::milliseconds limit)
{
    int status = 0;
    if (pid <= 0 || !waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return -1000;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
}

inline void stopProcess(pid_t& pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

class ListenerSite {
public:
    // The programs' folder: the build's, or another build's to compare with.
    static std::string binDir()
    {
        const char* other = std::getenv("ZQ_BENCH_BIN_DIR");
        return other && *other ? other : ZQ_BIN_DIR;
    }
    // Everything but the terminal; an empty answer is success.
    std::string open(const std::string& tag, const std::string& program, const std::string& extraConfig = "")
    {
        bin = binDir();
        dir = fs::temp_directory_path() / ("zq-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        site = zq::testing::makeCertificate(dir / "site", "zqserver");
        if (site.cert.empty())
            return "the openssl tool is needed";
        user = firstLine(run("id -un"));
        const std::string entry =
            firstLine(run("echo " + std::string(SITE_PASSWORD) + " | '" + bin + "/zqlistener' --hash-password"));
        if (entry.rfind("pbkdf2-sha256:", 0) != 0)
            return "no password entry: " + entry;
        std::ofstream(dir / "passwd") << user << ":" << entry << "\n";
        fs::create_directories(appDir());
        std::ofstream(appDir() / "zqconfig.sys") << "LOGGING 10, session.log\n" << extraConfig;
        std::ofstream(appDir() / "prog.txt") << program;
        std::ofstream(appDir() / "run.prc") << "LOAD prog.txt SOURCE\nRUN\nSYSTEM\n";
        port = freePort();
        std::ofstream(dir / "zqlistener.conf")
            << "PORT=" << port << "\nLOCAL=1\nSERVER=" << (server.empty() ? bin + "/zqserver" : server)
            << "\nCERT=" << site.cert
            << "\nKEY=" << site.key << "\nPASSWORD_FILE=" << (dir / "passwd").string()
            << "\nLOG=" << (dir / "listener.log").string() << "\nLABEL=app:" << appDir().string()
            << ":PROC run.prc\n";
        listener = spawnIn(dir, {bin + "/zqlistener", "-f", (dir / "zqlistener.conf").string()},
                           dir / "listener.out", "", true);
        if (!waitFor([&] { return accepts(port); }, 20s))
            return "the listener did not start: " + readFile(dir / "listener.out");
        fs::create_directories(dir / "client" / "config");
        markStartedToday(dir / "client" / "config");
        setTerminalPort(port);
        return {};
    }
    // Where the terminal looks for the listener (a proxy may stand between).
    void setTerminalPort(int terminalPort)
    {
        std::ofstream(dir / "client" / "zq_parms.txt") << "  host = 127.0.0.1:" << terminalPort
                                                       << "  \nLABEL\nLABEL=app\n";
    }
    void close(bool keepFiles)
    {
        stopProcess(client);
        stopProcess(listener);
        if (!keepFiles && !dir.empty())
            fs::remove_all(dir);
    }

    // fileSizeLimit: limitFileSize for the terminal (its files, "@:" names).
    void startClient(const std::string& trustedCert, rlim_t fileSizeLimit = 0)
    {
        fs::copy_file(trustedCert, dir / "client" / "zqserver.crt", fs::copy_options::overwrite_existing);
        client = spawnIn(dir / "client", {(clientBin.empty() ? bin : clientBin) + "/zqclient"}, dir / "client.out",
                         (dir / "client" / "config").string(), false, fileSizeLimit);
    }
    // The label's folder, where the interpreter runs: app in the site's
    // folder unless another was given before open().
    fs::path appDir() const { return app.empty() ? dir / "app" : app; }
    std::string listenerLog() const { return readFile(dir / "listener.log"); }
    // The interpreter the listener started, from its log; -1 before it did.
    int serverPid() const
    {
        const std::string log = listenerLog();
        const std::size_t at = log.find("starting ");
        if (at == std::string::npos)
            return -1;
        const std::size_t open = log.rfind('[', at);
        return open == std::string::npos ? -1 : std::atoi(log.c_str() + open + 1);
    }
    std::string diagnostics() const
    {
        return "\nlistener:\n" + listenerLog() + "\nclient:\n" + readFile(dir / "client.out") + "\nsession:\n" +
               readFile(appDir() / "session.log");
    }
    // Whether the interpreter saw the terminal end its TLS session with a
    // close of its own (it logs that as it exits).
    bool endedCleanly() const
    {
        return waitFor(
            [&] {
                return readFile(appDir() / "session.log").find("The terminal closed its TLS session cleanly.") !=
                       std::string::npos;
            },
            20s);
    }
    // The listener started again with lines added to its configuration.
    bool restartListener(const std::string& extraLines)
    {
        stopProcess(listener);
        std::ofstream(dir / "zqlistener.conf", std::ios::app) << extraLines;
        listener = spawnIn(dir, {bin + "/zqlistener", "-f", (dir / "zqlistener.conf").string()}, dir / "listener.out");
        return waitFor([&] { return accepts(port); }, 20s);
    }
    // Another user in the password file.
    void addUser(const std::string& name, const std::string& password)
    {
        const std::string entry = firstLine(run("echo " + password + " | '" + bin + "/zqlistener' --hash-password"));
        std::ofstream(dir / "passwd", std::ios::app) << name << ":" << entry << "\n";
    }
    // Types a user name and a password into the credentials dialog (titled
    // title) once it shows: the user name field is the one before the
    // password's, where the focus starts.
    bool enterCredentials(const std::string& name, const std::string& password, const char* title = CREDENTIALS_TITLE)
    {
        std::vector<Geometry> shown;
        if (!waitFor([&] { return !(shown = visibleWindows(title)).empty(); }, 30s))
            return false;
        settled();
        pointAt(shown.front());
        settled();
        run("xdotool key shift+Tab ctrl+a");
        run("xdotool type --delay 40 '" + name + "'");
        run("xdotool key Tab");
        typeLine(password);
        return true;
    }
    // Types a password into the credentials dialog once it shows.
    bool enterPassword(const std::string& password, Geometry* where = nullptr, const char* title = CREDENTIALS_TITLE)
    {
        std::vector<Geometry> shown;
        if (!waitFor([&] { return !(shown = visibleWindows(title)).empty(); }, 30s))
            return false;
        settled();
        if (where)
            *where = shown.front();
        pointAt(shown.front());
        settled();
        typeLine(password);
        return true;
    }
    // Lines typed at READY that store and run a program writing "SUM 5" to
    // typed.txt; true once it did.
    bool typeAndRunSumProgram()
    {
        for (const char* line : {"10 OPEN #1: \"NAME=typed.txt,REPLACE\", DISPLAY, OUTPUT",
                                 "20 PRINT #1: \"SUM\"; 2 + 3", "30 CLOSE #1", "RUN"}) {
            typeLine(line);
            settled();
        }
        return waitFor([&] { return readFile(appDir() / "typed.txt").find("SUM 5") != std::string::npos; }, 60s);
    }
    // The modification time of a file the program wrote, in seconds.
    double writtenAt(const std::string& name) const
    {
        struct stat st {};
        if (::stat((appDir() / name).c_str(), &st) != 0)
            return -1;
        return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    }

    std::string bin;
    // The interpreter the listener starts (empty: the build's zqserver).
    std::string server;
    // The folder zqclient is started from (empty: bin).
    std::string clientBin;
    fs::path dir;
    fs::path app;
    zq::testing::CertificatePair site;
    std::string user;
    int port = 0;
    pid_t listener = -1, client = -1;
};

// A program whose passes each write "line <I>" into a file on the terminal
// ("@:remote.txt": requests the terminal answers), a line on the screen
// (notifications) and one into a file of its own ("local.txt"), then sleep
// a little; `halfway`, when given, runs once at the middle pass. It ends
// by writing ran.txt. The tests watch local.txt grow while the program
// runs, so it is opened shared (SHRI: written at once, not gathered).
inline std::string numberedLinesProgram(int count, const std::string& sleep, const std::string& halfway = "")
{
    return "10 OPEN #1: \"NAME=@:remote.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "20 OPEN #2: \"NAME=local.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n"
           "30 FOR I = 1 TO " + std::to_string(count) + "\n"
           "40 PRINT #1: \"line \" & STR$(I)\n"
           "50 PRINT \"screen line\"; I\n"
           "60 PRINT #2: \"line \" & STR$(I)\n" +
           (halfway.empty() ? std::string() : "65 IF I = " + std::to_string(count / 2) + " THEN " + halfway + "\n") +
           "70 SLEEP(" + sleep + ")\n"
           "80 NEXT I\n"
           "90 CLOSE #1\n"
           "100 CLOSE #2\n" +
           marker(110, "ran.txt");
}

// What that program writes into each of its files.
inline std::vector<std::string> numberedLines(int count)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back("line " + std::to_string(i));
    return out;
}

} // namespace zq::e2e
