// Writes the interpreter still held in memory when its process ended at
// once: the real zqlistener, the real zqclient with the real terminal
// library on the virtual display, and the zqserver the listener starts.
// The terminal (zqclient) is killed while its program writes a plain file it
// has alone (gathered in memory) and a keyed file it has alone (new records
// held back); the interpreter gives the terminal up when its reconnect time
// runs out and ends at once. Every record the program had been told was
// written is in the file afterwards, and the keyed ones are found by key.
// So is each record of a program whose interpreter a signal (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT) asked to end, mid-writes or while it waits
// (INPUT FIELDS in GUI and text mode, PAUSE, the open of a pipe nobody
// writes, an HTTP server that never answers, a web-server channel no client
// calls, an OS command, a SQLite file another process holds locked, the
// terminal's return after its link was cut), stand-alone, in zqcombined and
// through the listener.
#include "tests/client/clientserver_site.h"
#include "tests/services/odbc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

constexpr int RECORDS = 6144;
constexpr int RECL = 8;

// The interpreter's record of a program's plain file: record I (from 1)
// holds STR$(I), blank-padded.
std::string checkPlainRecords(const std::string& file, int expected)
{
    if (file.size() < 15)
        return "no header (" + std::to_string(file.size()) + " bytes)";
    const std::size_t headerLen = static_cast<unsigned char>(file[11]) | static_cast<unsigned char>(file[12]) << 8;
    if (file.size() < headerLen)
        return "a short header";
    const std::size_t count = (file.size() - headerLen) / (RECL + 1);
    if (count < static_cast<std::size_t>(expected))
        return std::to_string(count) + " records of " + std::to_string(expected);
    for (int i = 1; i <= expected; ++i) {
        std::string want = std::to_string(i);
        want.resize(RECL, ' ');
        // Each record begins with its status byte.
        const std::string got = file.substr(headerLen + std::size_t(i - 1) * (RECL + 1) + 1, RECL);
        if (got != want)
            return "record " + std::to_string(i) + " holds '" + got + "'";
    }
    return {};
}

// The last count a program noted (one number a line).
int lastNoted(const std::string& notes)
{
    const std::vector<std::string> all = lines(notes);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!it->empty() && it->find_first_not_of(" 0123456789") == std::string::npos)
            return std::atoi(it->c_str());
    return 0;
}

// Writes record I to the plain file and to the keyed file (key
// STR$(10000000 + I)), then notes I in n.txt (shared: written at once) and
// puts a line on the screen; paced so that the terminal is killed long
// before the last record.
// With keyed, a held keyed file besides the plain one, paced the same.
std::string writerProgram(bool keyed = true)
{
    const auto keyedLine = [&](const char* line) { return keyed ? std::string(line) : std::string(); };
    return std::string("10 OPEN #1: \"NAME=w.dat,RECL=8,REPLACE\", INTERNAL, OUTPUT\n") +
           keyedLine("20 OPEN #2: \"NAME=k.dat,KFNAME=k.key,KPS=1,KLN=8,RECL=16,NEW\", INTERNAL, OUTIN, KEYED\n") +
           "30 OPEN #3: \"NAME=n.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n"
           "40 FOR I = 1 TO " + std::to_string(RECORDS) + "\n"
           "50 WRITE #1, USING 190: STR$(I)\n" +
           keyedLine("60 WRITE #2, USING 191: STR$(10000000 + I), STR$(I)\n") +
           "70 PRINT #3: I\n"
           "80 PRINT \"written\"; I\n"
           "90 IF MOD(I, 16) <> 0 THEN 100\n"
           "95 SLEEP(0.05)\n"
           "100 NEXT I\n"
           "110 PRINT #3: \"ALL\"\n"
           "190 FORM C 8\n" +
           keyedLine("191 FORM C 8, C 8\n");
}

// Reads keys 1 .. count of the keyed file; out.txt gets "CHECKED <found>
// <missing>".
std::string keyCheckerProgram(int count)
{
    return "10 OPEN #9: \"NAME=out.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "20 OPEN #1: \"NAME=k.dat,KFNAME=k.key\", INTERNAL, INPUT, KEYED\n"
           "30 FOR I = 1 TO " + std::to_string(count) + "\n"
           "40 READ #1, USING 191, KEY=STR$(10000000 + I): K$, V$ NOKEY 70\n"
           "50 IF VAL(V$) <> I THEN PRINT #9: \"WRONG\"; I\n"
           "55 N = N + 1\n"
           "60 GOTO 80\n"
           "70 M = M + 1\n"
           "80 NEXT I\n"
           "90 PRINT #9: \"CHECKED\"; N; M\n"
           "100 CLOSE #9:\n"
           "191 FORM C 8, C 8\n";
}

class ClientServerExitFlush : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        // Before the listener: the interpreters it starts find the data sources.
        zqodbc::OdbcEnvironment::instance();
        // A lost terminal is given up two seconds later.
        ASSERT_EQ(open("xf", "1 REM\n", "CLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=2\n"), "");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
    void program(const std::string& text) { std::ofstream(dir / "app" / "prog.txt") << text; }
    std::string app(const std::string& name) const { return readFile(dir / "app" / name); }
    std::string sessionLog() const { return app("session.log"); }
    // The interpreter started last, from the listener's log; -1 before any.
    int lastServerPid() const
    {
        const std::string log = listenerLog();
        const std::size_t at = log.rfind("starting ");
        const std::size_t open = at == std::string::npos ? at : log.rfind('[', at);
        return open == std::string::npos ? -1 : std::atoi(log.c_str() + open + 1);
    }
    // Starts the terminal on the current program and logs in.
    void startSession()
    {
        startClient(site.cert);
        ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    }
    // Kills the terminal; its interpreter gives it up and ends.
    void killTerminal()
    {
        const int server = lastServerPid();
        ASSERT_GT(server, 0) << diagnostics();
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
        ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 60s)) << diagnostics();
    }
};

TEST_F(ClientServerExitFlush, ATerminalLostMidWritesLosesNoWriteThatReturned)
{
    program(writerProgram());
    startSession();
    ASSERT_TRUE(waitFor([&] { return lastNoted(app("n.txt")) >= 1500; }, 120s, 20ms)) << diagnostics();
    killTerminal();
    const std::string notes = app("n.txt");
    ASSERT_EQ(notes.find("ALL"), std::string::npos) << "the program ended before the terminal was killed";
    const int noted = lastNoted(notes);
    EXPECT_NE(sessionLog().find("Timeout occurred while attempting to reconnect."), std::string::npos)
        << diagnostics();
    EXPECT_EQ(checkPlainRecords(app("w.dat"), noted), "") << noted << " noted";

    // The keyed records, by key, in a session of their own.
    program(keyCheckerProgram(noted));
    startSession();
    ASSERT_TRUE(waitFor([&] { return app("out.txt").find("CHECKED") != std::string::npos; }, 120s))
        << diagnostics();
    EXPECT_NE(app("out.txt").find("CHECKED " + std::to_string(noted) + "  0"), std::string::npos)
        << noted << " noted\n"
        << app("out.txt");
    // The interpreter wrote them out as it ended: its journal had nothing
    // left for the next open to finish.
    EXPECT_EQ(sessionLog().find("left in its journal were made"), std::string::npos) << diagnostics();
}

// A signal that asks the interpreter to end (the session that started it
// ended, or a stop from outside) while its program writes: it ends soon,
// with every record the program was told was written in the file.
TEST_F(ClientServerExitFlush, AnInterpreterAskedToEndLosesNoWriteThatReturned)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        program(writerProgram(false));
        for (const char* name : {"n.txt", "w.dat", "session.log"})
            fs::remove(dir / "app" / name);
        startSession();
        ASSERT_TRUE(waitFor([&] { return lastNoted(app("n.txt")) >= 1000; }, 120s, 20ms)) << diagnostics();
        const int server = lastServerPid();
        ::kill(server, signal);
        ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 30s)) << diagnostics();
        const std::string notes = app("n.txt");
        ASSERT_EQ(notes.find("ALL"), std::string::npos) << "the program ended before the signal";
        const int noted = lastNoted(notes);
        EXPECT_EQ(checkPlainRecords(app("w.dat"), noted), "") << noted << " noted";
        EXPECT_NE(sessionLog().find("Signal " + std::to_string(signal) + " asked the process to end."),
                  std::string::npos)
            << diagnostics();
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
    }
}

// Every kind of file a program writes, each alone (NOSHR: gathered, keyed
// records held back) and shared (written at once), record I holding I.
struct WrittenFile {
    const char* name;
    const char* open;  // the OPEN statement's file part; a keyed one shared is made first
    const char* write; // the statement that writes record I
};
const WrittenFile WRITTEN[] = {
    {"p.dat", "\"NAME=p.dat,RECL=8,REPLACE\", INTERNAL, OUTPUT", "WRITE #C, USING 190: STR$(I)"},
    {"ps.dat", "\"NAME=ps.dat,RECL=8,REPLACE,SHR\", INTERNAL, OUTPUT", "WRITE #C, USING 190: STR$(I)"},
    {"d.txt", "\"NAME=d.txt,REPLACE\", DISPLAY, OUTPUT", "PRINT #C: STR$(I)"},
    {"ds.txt", "\"NAME=ds.txt,REPLACE,SHRI\", DISPLAY, OUTPUT", "PRINT #C: STR$(I)"},
    {"k.dat", "\"NAME=k.dat,KFNAME=k.key,KPS=1,KLN=8,RECL=16,NEW\", INTERNAL, OUTIN, KEYED",
     "WRITE #C, USING 191: STR$(10000000 + I), STR$(I)"},
    {"ks.dat", "\"NAME=ks.dat,KFNAME=ks.key,SHR\", INTERNAL, OUTIN, KEYED",
     "WRITE #C, USING 191: STR$(10000000 + I), STR$(I)"},
};

// How many records of a file came to the disk: internal files by their
// record length after the header, display files by lines.
int recordsOnDisk(const std::string& name, const std::string& file)
{
    if (name.find(".txt") != std::string::npos)
        return int(lines(file).size()) - (file.empty() || file.back() == '\n' ? 0 : 1);
    if (file.size() < 15)
        return 0;
    const std::size_t headerLen = static_cast<unsigned char>(file[11]) | static_cast<unsigned char>(file[12]) << 8;
    const std::size_t recl = name[0] == 'k' ? 16 : RECL;
    return file.size() < headerLen ? 0 : int((file.size() - headerLen) / (recl + 1));
}

// Where the program is when the signal comes.
struct SignalMoment {
    const char* name;
    const char* wait; // the line the program waits at after its writes; null: mid-writes
    bool gui;
    int signal;
};
const SignalMoment MOMENTS[] = {
    {"mid-writes", nullptr, false, SIGINT},
    {"mid-writes", nullptr, false, SIGQUIT},
    {"in INPUT FIELDS, text mode", "INPUT FIELDS \"10,10,C 10\": X$", false, SIGTERM},
    {"in INPUT FIELDS, GUI mode", "INPUT FIELDS \"10,10,C 10\": X$", true, SIGHUP},
    {"at PAUSE", "PAUSE", false, SIGTERM},
    {"opening a pipe nobody writes", "OPEN #8: \"NAME=fifo\", DISPLAY, INPUT", false, SIGINT},
};
constexpr int WAITING_RECORDS = 3000;

// Writes every file of WRITTEN, noting each I in n.txt (shared, written at
// once) after the writes; mid-writes it goes on paced, else after
// WAITING_RECORDS it notes WAITING and waits.
std::string everyFileProgram(const SignalMoment& m)
{
    std::string p = "5 OPEN #6: \"NAME=ks.dat,KFNAME=ks.key,KPS=1,KLN=8,RECL=16,NEW\", INTERNAL, OUTIN, KEYED\n"
                    "6 CLOSE #6:\n";
    int line = 10;
    int channel = 1;
    for (const WrittenFile& f : WRITTEN)
        p += std::to_string(line++) + " OPEN #" + std::to_string(channel++) + ": " + f.open + "\n";
    p += "20 OPEN #9: \"NAME=n.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n";
    p += "30 FOR I = 1 TO " + std::to_string(m.wait ? WAITING_RECORDS : 1000000) + "\n";
    line = 31;
    channel = 1;
    for (const WrittenFile& f : WRITTEN) {
        std::string w = f.write;
        w.replace(w.find("#C"), 2, "#" + std::to_string(channel++));
        p += std::to_string(line++) + " " + w + "\n";
    }
    p += "50 PRINT #9: I\n";
    if (!m.wait)
        p += "60 IF MOD(I, 16) <> 0 THEN 70\n65 SLEEP(0.05)\n";
    p += "70 NEXT I\n80 PRINT #9: \"WAITING\"\n";
    // A wait that fails instead (an error) says ALL as well, with the error.
    if (m.wait)
        p += std::string("85 ON ERROR GOTO 100\n90 ") + m.wait + "\n";
    p += "100 PRINT #9: \"ALL\"; ERR\n190 FORM C 8\n191 FORM C 8, C 8\n";
    return p;
}

// Brings the program to the moment: how many writes it noted (they all
// returned). Empty reason on success.
template <class Read>
std::string reachMoment(const SignalMoment& m, Read notes, int& noted)
{
    if (m.wait) {
        if (!waitFor([&] { return notes().find("WAITING") != std::string::npos; }, 120s, 20ms))
            return "the program did not come to its wait";
        // Into the wait itself.
        settled();
        noted = WAITING_RECORDS;
        return {};
    }
    if (!waitFor([&] { return lastNoted(notes()) >= 500; }, 120s, 20ms))
        return "the program did not write";
    return {};
}

// Every file holds at least the noted records (one more may have been
// written before the signal came between the writes and the note).
template <class Read>
void expectAllWritten(Read file, int noted)
{
    for (const WrittenFile& f : WRITTEN) {
        const int got = recordsOnDisk(f.name, file(f.name));
        EXPECT_GE(got, noted) << f.name;
        EXPECT_LE(got, noted + 1) << f.name;
    }
}

TEST_F(ClientServerExitFlush, EveryFileIsWrittenOutWhateverTheInterpreterWaitsAtWhenASignalEndsIt)
{
    ASSERT_EQ(::mkfifo((dir / "app" / "fifo").c_str(), 0600), 0);
    for (const SignalMoment& m : MOMENTS) {
        SCOPED_TRACE(std::string(m.name) + ", signal " + std::to_string(m.signal));
        std::ofstream(dir / "app" / "zqconfig.sys")
            << "LOGGING 10, session.log\nCLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=2\n"
            << (m.gui ? "GUI ON\n" : "");
        program(everyFileProgram(m));
        for (const auto& entry : fs::directory_iterator(dir / "app")) {
            const std::string name = entry.path().filename().string();
            if (name != "prog.txt" && name != "run.prc" && name != "zqconfig.sys" && name != "fifo")
                fs::remove(entry.path());
        }
        startSession();
        int noted = 0;
        const std::string failed = reachMoment(m, [&] { return app("n.txt"); }, noted);
        ASSERT_EQ(failed, "") << diagnostics();
        const int server = lastServerPid();
        ::kill(server, m.signal);
        ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 30s)) << diagnostics();
        if (!m.wait)
            noted = lastNoted(app("n.txt"));
        ASSERT_EQ(app("n.txt").find("ALL"), std::string::npos) << "the program ended before the signal";
        expectAllWritten([&](const char* name) { return app(name); }, noted);
        EXPECT_NE(sessionLog().find("Signal " + std::to_string(m.signal) + " asked the process to end."),
                  std::string::npos)
            << diagnostics();
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
    }
}

// A Ctrl+C where the listener runs in the foreground reaches the listener's
// process group: the interpreters it started are in sessions of their own
// and go on with their programs.
TEST_F(ClientServerExitFlush, ACtrlCForTheListenerLeavesTheSessionsRunning)
{
    program(writerProgram(false));
    startSession();
    ASSERT_TRUE(waitFor([&] { return lastNoted(app("n.txt")) >= 200; }, 120s, 20ms)) << diagnostics();
    const int server = lastServerPid();
    ASSERT_GT(server, 0);
    // As a Ctrl+C in the listener's terminal: its whole process group.
    ::kill(-listener, SIGINT);
    ASSERT_TRUE(waitFor([&] { return ::waitpid(listener, nullptr, WNOHANG) == listener; }, 30s));
    listener = -1;
    EXPECT_TRUE(waitFor([&] { return app("n.txt").find("ALL") != std::string::npos; }, 120s))
        << "the program was ended with the listener" << diagnostics();
    EXPECT_EQ(checkPlainRecords(app("w.dat"), RECORDS), "");
}

// ---- waits on something outside the process ----------------------------------------------

// A peer that never answers: a listening socket on loopback. The kernel
// completes each connection and takes the request; nobody answers.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~SilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Another process holding a write transaction on a SQLite file (table t),
// once asked: a statement of the interpreter then waits on the lock for as
// long as the data source's Timeout allows. (The interpreter connects at
// start-up, which waits on a locked file too.) The locker itself waits for
// its lock as long as that Timeout, and is waited for longer still: on a
// busy machine its start and its answers come late. A locker that fails
// says why (its own error, and who held the file).
class DatabaseLocker {
public:
    explicit DatabaseLocker(const fs::path& file) : m_file(file)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string timeout = std::to_string(zqodbc::OdbcEnvironment::SQLITE_TIMEOUT_MS / 1000);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::execlp("python3", "python3", "-c",
                     "import sqlite3, sys\n"
                     "c = sqlite3.connect(sys.argv[1], timeout=float(sys.argv[2]), isolation_level=None)\n"
                     "c.execute('CREATE TABLE t (n INTEGER)')\n"
                     "print('READY', flush=True)\n"
                     "sys.stdin.readline()\n"
                     "c.execute('BEGIN EXCLUSIVE')\n"
                     "c.execute('INSERT INTO t VALUES (0)')\n"
                     "print('LOCKED', flush=True)\n"
                     "sys.stdin.read()\n"
                     "c.close()\n",
                     file.c_str(), timeout.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        m_ready = said("READY");
    }
    ~DatabaseLocker()
    {
        if (m_stdin >= 0)
            ::close(m_stdin); // ends the transaction and the process
        if (m_stdout >= 0)
            ::close(m_stdout);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    DatabaseLocker(const DatabaseLocker&) = delete;
    DatabaseLocker& operator=(const DatabaseLocker&) = delete;
    bool ready() const { return m_ready; }
    // Empty answer: the file is locked.
    std::string lock()
    {
        const bool asked = ::write(m_stdin, "lock\n", 5) == 5;
        const int error = errno;
        if (asked && said("LOCKED"))
            return {};
        std::string why = asked ? "" : std::string("asking failed: ") + std::strerror(error) + "; ";
        return "python3 could not lock the database; " + why + "it said: '" + m_heard + m_partial + "'; " + ended() +
               "; locks on it: " + holders();
    }

private:
    // Reads the locker's lines until one is word, for as long as its lock
    // may take and a busy machine's slack.
    bool said(const std::string& word)
    {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(zqodbc::OdbcEnvironment::SQLITE_TIMEOUT_MS) + 60s;
        for (;;) {
            for (std::size_t at; (at = m_partial.find('\n')) != std::string::npos;) {
                const std::string line = m_partial.substr(0, at);
                m_partial.erase(0, at + 1);
                if (line == word)
                    return true;
                m_heard += line + "\n"; // for the failure's message
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_stdout, POLLIN, 0};
            const int r = ::poll(&p, 1, int(left.count()));
            if (r < 0 && errno == EINTR)
                continue;
            char text[256];
            const ssize_t n = r == 1 ? ::read(m_stdout, text, sizeof text) : -1;
            if (n <= 0)
                return false;
            m_partial.append(text, std::size_t(n));
        }
    }
    // Whether the locker still runs, and how it ended.
    std::string ended()
    {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return "it runs";
        m_pid = -1;
        return WIFSIGNALED(status) ? "it was ended by signal " + std::to_string(WTERMSIG(status))
                                   : "it ended with " + std::to_string(WEXITSTATUS(status));
    }
    // The processes holding a lock on the file, from /proc/locks.
    std::string holders() const
    {
        struct stat st {};
        if (::stat(m_file.c_str(), &st) != 0)
            return "the file is gone";
        std::ifstream locks("/proc/locks");
        std::string line, found;
        const std::string inode = ":" + std::to_string(st.st_ino) + " ";
        while (std::getline(locks, line))
            if (line.find(inode) != std::string::npos) {
                std::istringstream fields(line);
                std::string field, pid;
                // "N: [->] POSIX ADVISORY WRITE pid ...": a waiter's line has the arrow.
                for (int i = 0; i < 5 && fields >> field;)
                    if (field != "->")
                        pid = field, ++i;
                std::string command = readFile(fs::path("/proc") / pid / "cmdline");
                std::replace(command.begin(), command.end(), '\0', ' ');
                found += "[" + line + "] " + command + "; ";
            }
        return found.empty() ? "none" : found;
    }
    fs::path m_file;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_ready = false;
    std::string m_heard;   // whole lines that were not the word looked for
    std::string m_partial; // what came after the last whole line
};

enum class Peer { SILENT_SERVER, LOCKED_DATABASE, CUT_LINK, NO_CLIENT, NONE };
struct OutsideWait {
    const char* name;
    Peer peer;
    const char* wait; // the program's lines from 90; {PORT}: the silent server's
};
const OutsideWait OUTSIDE_WAITS[] = {
    {"an HTTP read whose server never answers", Peer::SILENT_SERVER,
     "OPEN #8: \"NAME=http://127.0.0.1:{PORT}/x,HTTP=CLIENT,WAIT=60\", DISPLAY, INPUT\n91 LINPUT #8: A$"},
    // The file is locked while the program waits for the file "go".
    {"a statement on a SQLite file another process holds locked", Peer::LOCKED_DATABASE,
     "OPEN #7: \"NAME=go\", DISPLAY, INPUT IOERR 92\n91 GOTO 94\n92 SLEEP(0.05)\n93 GOTO 90\n"
     "94 OPEN #8: \"DATABASE=DB\", SQL \"INSERT INTO t VALUES (1)\", OUTPUT\n95 WRITE #8:"},
    // Only through the listener: the terminal is killed while the program waits for it.
    {"the terminal's return after its link was cut", Peer::CUT_LINK, "INPUT FIELDS \"10,10,C 10\": X$"},
    // {PORT}: the program's own web server, which no client calls.
    {"a web-server channel's read no client calls", Peer::NO_CLIENT,
     "OPEN #8: \"NAME=WEB,HTTP=SERVER,WAIT=60\", DISPLAY, OUTIN\n91 READ #8, USING 190: A$"},
    {"an OS command that runs long", Peer::NONE, "EXECUTE \"SYSTEM sleep 60\""},
};
constexpr int ASKING_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};

// One outside wait's peer for one run, and the program that waits on it.
struct OutsidePeer {
    SilentServer silent;
    std::optional<DatabaseLocker> locker;
    fs::path gate;
    std::string config;
    std::string waitLines;

    // The peer for a program working in folder. Empty reason on success.
    std::string make(const OutsideWait& w, const fs::path& folder)
    {
        waitLines = w.wait;
        if (const std::size_t at = waitLines.find("{PORT}"); at != std::string::npos)
            waitLines.replace(at, 6, std::to_string(silent.port()));
        if (w.peer == Peer::SILENT_SERVER && silent.port() == 0)
            return "no loopback port";
        if (w.peer == Peer::NO_CLIENT)
            config = "HTTP 127.0.0.1:" + std::to_string(freePort()) + "\n";
        if (w.peer != Peer::LOCKED_DATABASE)
            return {};
        zqodbc::OdbcEnvironment& odbc = zqodbc::OdbcEnvironment::instance();
        if (!odbc.unavailable().empty())
            return odbc.unavailable();
        const std::string dsn = odbc.sqliteDataSource("locked");
        locker.emplace(odbc.folder() / (dsn + ".db"));
        if (!locker->ready())
            return "python3 could not make the database";
        gate = folder / "go";
        config = "DATABASE DB DSN=" + dsn + "\n";
        return {};
    }

    // Once the program noted WAITING: brings it into its wait on the peer.
    std::string enter()
    {
        if (!locker)
            return {};
        if (std::string failed = locker->lock(); !failed.empty())
            return failed;
        std::ofstream(gate) << "go\n";
        settled();
        return {};
    }
};

TEST_F(ClientServerExitFlush, EveryFileIsWrittenOutWhenASignalEndsAWaitOnSomethingOutside)
{
    for (const OutsideWait& w : OUTSIDE_WAITS)
        for (const int signal : ASKING_SIGNALS) {
            SCOPED_TRACE(std::string(w.name) + ", signal " + std::to_string(signal));
            OutsidePeer peer;
            for (const auto& entry : fs::directory_iterator(dir / "app"))
                if (entry.path().filename() != "run.prc")
                    fs::remove(entry.path());
            ASSERT_EQ(peer.make(w, dir / "app"), "");
            const SignalMoment m{w.name, peer.waitLines.c_str(), false, signal};
            program(everyFileProgram(m));
            // The terminal is waited for a minute after a cut.
            std::ofstream(dir / "app" / "zqconfig.sys")
                << "LOGGING 10, session.log\nCLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=60\n" << peer.config;
            startSession();
            int noted = 0;
            ASSERT_EQ(reachMoment(m, [&] { return app("n.txt"); }, noted), "") << diagnostics();
            ASSERT_EQ(peer.enter(), "") << diagnostics();
            const int server = lastServerPid();
            if (w.peer == Peer::CUT_LINK) {
                ::kill(client, SIGKILL);
                ::waitpid(client, nullptr, 0);
                client = -1;
                ASSERT_TRUE(waitFor(
                    [&] { return sessionLog().find("Successfully sent reconnect message") != std::string::npos; },
                    30s))
                    << diagnostics();
                settled();
            }
            ::kill(server, signal);
            ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 30s)) << diagnostics();
            ASSERT_EQ(app("n.txt").find("ALL"), std::string::npos) << "the program went on past its wait\n" << diagnostics();
            expectAllWritten([&](const char* name) { return app(name); }, noted);
            const std::string log = sessionLog();
            EXPECT_NE(log.find("Signal " + std::to_string(signal) + " asked the process to end."), std::string::npos)
                << diagnostics();
            EXPECT_EQ(log.find("came to no poll or wait"), std::string::npos) << diagnostics();
            if (client > 0) {
                ::kill(client, SIGKILL);
                ::waitpid(client, nullptr, 0);
                client = -1;
            }
        }
}

// ---- a keyed change on the terminal's machine meets a cut link --------------------------

// The change a program makes to "@:d.dat" (key STR$(10000000 + I)) for each
// record I, and what a later session finds there.
// KEY_ONE_AS_LAST: key 1 alone, holding the last I (or the one after);
// KEY_ONE_AS_MADE: key 1 alone, holding 0.
enum class RemoteFound { EVERY_KEY, NO_KEY, KEY_ONE_AS_LAST, KEY_ONE_AS_MADE };
struct RemoteChange {
    const char* name;
    const char* lines; // from line 41; #8 is "@:d.dat"
    RemoteFound found;
    int signal;
    bool shared = false; // "@:d.dat" opened SHR: every read asks the terminal
};
constexpr const char* REMOTE_WRITE = "41 WRITE #8, USING 191: STR$(10000000 + I), STR$(I)\n";
const RemoteChange REMOTE_CHANGES[] = {
    {"WRITE", REMOTE_WRITE, RemoteFound::EVERY_KEY, SIGTERM},
    {"WRITE", REMOTE_WRITE, RemoteFound::EVERY_KEY, SIGHUP},
    {"WRITE", REMOTE_WRITE, RemoteFound::EVERY_KEY, SIGINT},
    {"WRITE", REMOTE_WRITE, RemoteFound::EVERY_KEY, SIGQUIT},
    {"REWRITE", "41 REWRITE #8, USING 191, KEY=\"10000001\": \"10000001\", STR$(I)\n", RemoteFound::KEY_ONE_AS_LAST,
     SIGTERM},
    {"WRITE and DELETE", "41 WRITE #8, USING 191: STR$(10000000 + I), STR$(I)\n42 DELETE #8, KEY=STR$(10000000 + I):\n",
     RemoteFound::NO_KEY, SIGHUP},
    {"READ, shared", "41 READ #8, USING 191, KEY=\"10000001\": K$, V$\n", RemoteFound::KEY_ONE_AS_MADE, SIGINT, true},
    {"WRITE, shared", REMOTE_WRITE, RemoteFound::EVERY_KEY, SIGTERM, true},
};

// The files noted beside the change: every kind of WRITTEN, and a relative
// file held alone.
std::vector<WrittenFile> notedFiles()
{
    std::vector<WrittenFile> files(std::begin(WRITTEN), std::end(WRITTEN));
    files.push_back({"r.dat", "\"NAME=r.dat,RECL=8,REPLACE\", INTERNAL, OUTIN, RELATIVE",
                     "WRITE #C, USING 190, REC=I: STR$(I)"});
    return files;
}

// Writes record I to every noted file and makes the change to "@:d.dat"
// (which holds key 1 from the start), then notes I in n.txt (shared, written
// at once). Nothing else goes to the terminal: the cut is met in the change.
std::string remoteChangeProgram(const RemoteChange& c)
{
    std::string p = "5 OPEN #6: \"NAME=ks.dat,KFNAME=ks.key,KPS=1,KLN=8,RECL=16,NEW\", INTERNAL, OUTIN, KEYED\n"
                    "6 CLOSE #6:\n"
                    "7 OPEN #8: \"NAME=@:d.dat,KFNAME=@:d.key,KPS=1,KLN=8,RECL=16,REPLACE" +
                    std::string(c.shared ? ",SHR" : "") + "\", INTERNAL, OUTIN, KEYED\n";
    if (c.found == RemoteFound::KEY_ONE_AS_LAST || c.found == RemoteFound::KEY_ONE_AS_MADE)
        p += "8 WRITE #8, USING 191: \"10000001\", \"0\"\n";
    const std::vector<WrittenFile> files = notedFiles();
    int line = 10, channel = 1;
    for (const WrittenFile& f : files)
        p += std::to_string(line++) + " OPEN #" + std::to_string(channel++) + ": " + f.open + "\n";
    p += "20 OPEN #9: \"NAME=n.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n30 FOR I = 1 TO 1000000\n";
    line = 31;
    channel = 1;
    for (const WrittenFile& f : files) {
        std::string w = f.write;
        w.replace(w.find("#C"), 2, "#" + std::to_string(channel++));
        p += std::to_string(line++) + " " + w + "\n";
    }
    return p + c.lines + "50 PRINT #9: I\n70 NEXT I\n100 PRINT #9: \"ALL\"\n190 FORM C 8\n191 FORM C 8, C 8\n";
}

// Reads "@:d.dat" (its journal finishes what it holds at the open): keys 1
// .. count found and missing, key 1's value, and INDEX VERIFY's error.
std::string remoteCheckerProgram(int count)
{
    return "10 OPEN #9: \"NAME=out.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "20 OPEN #1: \"NAME=@:d.dat,KFNAME=@:d.key\", INTERNAL, INPUT, KEYED\n"
           "30 FOR I = 1 TO " + std::to_string(count) + "\n"
           "40 READ #1, USING 191, KEY=STR$(10000000 + I): K$, V$ NOKEY 70\n"
           "50 IF I = 1 THEN PRINT #9: \"VALUE \"; V$\n"
           "55 N = N + 1\n"
           "60 GOTO 80\n"
           "70 M = M + 1\n"
           "80 NEXT I\n"
           "90 PRINT #9: \"CHECKED\"; N; M\n"
           "95 CLOSE #1:\n"
           "100 ON ERROR GOTO 140\n"
           "110 EXECUTE \"INDEX @:d.dat @:d.key 1 8 VERIFY -N\"\n"
           "120 PRINT #9: \"VERIFY 0\"\n"
           "130 GOTO 150\n"
           "140 PRINT #9: \"VERIFY\"; ERR\n"
           "150 PRINT #9: \"END\"\n"
           "160 CLOSE #9:\n"
           "191 FORM C 8, C 8\n";
}

// What remoteCheckerProgram wrote is what the changes up to the noted one
// (and perhaps the one after) leave, and the key file is whole. Empty
// answer: it is.
std::string remoteFileWhole(RemoteFound expected, int noted, const std::string& out)
{
    if (out.find("VERIFY 0") == std::string::npos)
        return "the key file is not whole:\n" + out;
    int found = -1, missing = -1, value = -1;
    for (const std::string& l : lines(out)) {
        std::sscanf(l.c_str(), "CHECKED %d %d", &found, &missing);
        std::sscanf(l.c_str(), "VALUE %d", &value);
    }
    bool right = false;
    switch (expected) {
    case RemoteFound::EVERY_KEY:
        right = found >= noted;
        break;
    case RemoteFound::NO_KEY:
        right = found <= 1;
        break;
    case RemoteFound::KEY_ONE_AS_LAST:
        right = found == 1 && value >= noted && value <= noted + 1;
        break;
    case RemoteFound::KEY_ONE_AS_MADE:
        right = found == 1 && value == 0;
        break;
    }
    return right ? std::string() : std::to_string(noted) + " noted:\n" + out;
}

// The terminal is killed while the program changes a keyed file on its
// machine, and does not come back: the interpreter waits for it inside the
// change. A signal then writes out every file of this machine, and the
// change on the terminal's machine is whole at the next open there.
TEST_F(ClientServerExitFlush, ASignalWhileAKeyedChangeOnTheTerminalsMachineWaitsForItWritesOutEveryOtherFile)
{
    for (const RemoteChange& c : REMOTE_CHANGES) {
        SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(c.signal));
        for (const auto& entry : fs::directory_iterator(dir / "app"))
            if (entry.path().filename() != "run.prc")
                fs::remove(entry.path());
        program(remoteChangeProgram(c));
        std::ofstream(dir / "app" / "zqconfig.sys")
            << "LOGGING 10, session.log\nCLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=60\n";
        startSession();
        ASSERT_TRUE(waitFor([&] { return lastNoted(app("n.txt")) >= 500; }, 120s, 20ms)) << diagnostics();
        const int server = lastServerPid();
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
        ASSERT_TRUE(waitFor(
            [&] { return sessionLog().find("Successfully sent reconnect message") != std::string::npos; }, 30s))
            << diagnostics();
        // Well into the wait for the terminal.
        settled();
        ::kill(server, c.signal);
        ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 30s)) << diagnostics();
        const std::string notes = app("n.txt");
        ASSERT_EQ(notes.find("ALL"), std::string::npos) << "the program ended before the signal";
        const int noted = lastNoted(notes);
        for (const WrittenFile& f : notedFiles()) {
            const int got = recordsOnDisk(f.name, app(f.name));
            EXPECT_GE(got, noted) << f.name;
            EXPECT_LE(got, noted + 1) << f.name;
        }
        const std::string log = sessionLog();
        EXPECT_NE(log.find("Signal " + std::to_string(c.signal) + " asked the process to end."), std::string::npos)
            << diagnostics();
        EXPECT_EQ(log.find("came to no poll or wait"), std::string::npos) << diagnostics();

        // The terminal's file, in a session of its own.
        program(remoteCheckerProgram(noted + 1));
        fs::remove(dir / "app" / "out.txt");
        startSession();
        ASSERT_TRUE(waitFor([&] { return app("out.txt").find("END") != std::string::npos; }, 120s))
            << diagnostics();
        EXPECT_EQ(remoteFileWhole(c.found, noted, app("out.txt")), "");
        waitFor([&] { return ::kill(lastServerPid(), 0) != 0; }, 30s);
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
    }
}

// The same stand-alone (zqserver, zqcombined when ZQ_E2E_PROGRAM names it):
// the terminal's files are this machine's, changed on the interpreter's
// thread, and a signal mid-changes ends the process between two of them.
TEST(StandAloneExitFlush, ASignalMidKeyedChangesOnTheTerminalsFilesWritesOutEveryFile)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    for (const RemoteChange& c : {REMOTE_CHANGES[0], REMOTE_CHANGES[4], REMOTE_CHANGES[5]}) {
        SCOPED_TRACE(std::string(c.name) + ", signal " + std::to_string(c.signal));
        int noted = 0;
        Session checker("xfremotecheck");
        {
            Session s("xfremote");
            ASSERT_EQ(s.start(ZQ_BIN_DIR, "", remoteChangeProgram(c)), "") << s.log();
            ASSERT_TRUE(waitFor([&] { return lastNoted(s.read("n.txt")) >= 500; }, 120s, 20ms)) << s.log();
            ::kill(s.server(), c.signal);
            int status = 0;
            ASSERT_TRUE(s.ended(30s, status)) << s.log();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            ASSERT_EQ(s.read("n.txt").find("ALL"), std::string::npos) << "the program ended before the signal";
            noted = lastNoted(s.read("n.txt"));
            for (const WrittenFile& f : notedFiles()) {
                const int got = recordsOnDisk(f.name, s.read(f.name));
                EXPECT_GE(got, noted) << f.name;
                EXPECT_LE(got, noted + 1) << f.name;
            }
            EXPECT_NE(s.log().find("Signal " + std::to_string(c.signal) + " asked the process to end."),
                      std::string::npos)
                << s.log();
            // The keyed file, its key file and its journal, for the next open.
            for (const auto& entry : fs::directory_iterator(s.dir()))
                if (const std::string name = entry.path().filename().string();
                    name.rfind("d.", 0) == 0 || name.rfind(".d.", 0) == 0)
                    fs::copy_file(entry.path(), checker.dir() / name);
        }
        ASSERT_EQ(checker.start(ZQ_BIN_DIR, "", remoteCheckerProgram(noted + 1)), "") << checker.log();
        ASSERT_TRUE(waitFor([&] { return checker.read("out.txt").find("END") != std::string::npos; }, 120s))
            << checker.log();
        EXPECT_EQ(remoteFileWhole(c.found, noted, checker.read("out.txt")), "");
    }
}

// The same stand-alone: zqserver with the terminal library in its own
// process on the virtual display (zqcombined when ZQ_E2E_PROGRAM names it).
TEST(StandAloneExitFlush, EveryFileIsWrittenOutWhenASignalEndsAWaitOnSomethingOutside)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    for (const OutsideWait& w : OUTSIDE_WAITS) {
        if (w.peer == Peer::CUT_LINK)
            continue;
        for (const int signal : ASKING_SIGNALS) {
            SCOPED_TRACE(std::string(w.name) + ", signal " + std::to_string(signal));
            Session s("xfoutside");
            OutsidePeer peer;
            ASSERT_EQ(peer.make(w, s.dir()), "");
            const SignalMoment m{w.name, peer.waitLines.c_str(), false, signal};
            ASSERT_EQ(s.start(ZQ_BIN_DIR, peer.config, everyFileProgram(m)), "") << s.log();
            int noted = 0;
            ASSERT_EQ(reachMoment(m, [&] { return s.read("n.txt"); }, noted), "") << s.log();
            ASSERT_EQ(peer.enter(), "") << s.log();
            ::kill(s.server(), signal);
            int status = 0;
            ASSERT_TRUE(s.ended(30s, status)) << s.log();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            ASSERT_EQ(s.read("n.txt").find("ALL"), std::string::npos) << "the program went on past its wait\n" << s.log();
            expectAllWritten([&](const char* name) { return s.read(name); }, noted);
            EXPECT_NE(s.log().find("Signal " + std::to_string(signal) + " asked the process to end."),
                      std::string::npos)
                << s.log();
            EXPECT_EQ(s.log().find("came to no poll or wait"), std::string::npos) << s.log();
        }
    }
}

// The same stand-alone: zqserver with the terminal library in its own
// process on the virtual display.
TEST(StandAloneExitFlush, EveryFileIsWrittenOutWhateverTheInterpreterWaitsAtWhenASignalEndsIt)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const SignalMoment& m : MOMENTS) {
        SCOPED_TRACE(std::string(m.name) + ", signal " + std::to_string(m.signal));
        Session s("xfalone");
        ASSERT_EQ(::mkfifo((s.dir() / "fifo").c_str(), 0600), 0);
        ASSERT_EQ(s.start(ZQ_BIN_DIR, m.gui ? "GUI ON\n" : "", everyFileProgram(m)), "") << s.log();
        int noted = 0;
        const std::string failed = reachMoment(m, [&] { return s.read("n.txt"); }, noted);
        ASSERT_EQ(failed, "") << s.log();
        ::kill(s.server(), m.signal);
        int status = 0;
        ASSERT_TRUE(s.ended(30s, status)) << s.log();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == m.signal) << status;
        if (!m.wait)
            noted = lastNoted(s.read("n.txt"));
        ASSERT_EQ(s.read("n.txt").find("ALL"), std::string::npos) << "the program ended before the signal";
        expectAllWritten([&](const char* name) { return s.read(name); }, noted);
        EXPECT_NE(s.log().find("Signal " + std::to_string(m.signal) + " asked the process to end."),
                  std::string::npos)
            << s.log();
    }
}

} // namespace
