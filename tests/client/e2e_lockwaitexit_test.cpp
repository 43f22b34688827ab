// A signal while the interpreter waits for a lock another process holds:
// a colleague holds a record (or the index-update lock) of a shared file,
// the program waits for it, and the operator shuts down (SIGTERM, SIGHUP,
// SIGINT, SIGQUIT). The process ends by the signal, every file it had alone
// holds every record it was told was written (a display, an internal, a
// relative and a keyed file), and the shared keyed file is either as it was
// or holds the change whole, its index sound. Stand-alone zqserver with the
// real terminal library (zqcombined when ZQ_E2E_PROGRAM names it) and
// through the real zqlistener and zqclient. The holder is a small process
// taking the lock's byte as any other user's interpreter would.
#include "tests/client/clientserver_site.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/resource.h>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

constexpr int WRITTEN = 3000; // records written to each file before the wait
constexpr int SHARED_KEYS = 20; // keys 1 .. 20 of the shared keyed file, value I

// Where the locks of a file lie (the default lock offsets): the index-update
// lock, and record R's lock below it.
constexpr long long LOCK_BASE = 0x7E000000LL;
constexpr long long INDEX_UPDATE_LOCK = LOCK_BASE - 3;
constexpr long long recordLock(int record) { return LOCK_BASE - 4 - record; }

// Another process holding one byte's lock of a file until it is destroyed.
class LockHolder {
public:
    LockHolder(const fs::path& file, long long offset)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::execlp("python3", "python3", "-c",
                     "import fcntl, os, sys\n"
                     "fd = os.open(sys.argv[1], os.O_RDWR)\n"
                     "fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(sys.argv[2]), os.SEEK_SET)\n"
                     "print('LOCKED', flush=True)\n"
                     "sys.stdin.read()\n",
                     file.c_str(), std::to_string(offset).c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        pollfd p{m_stdout, POLLIN, 0};
        char text[256] = {};
        if (::poll(&p, 1, 30000) == 1)
            m_said.assign(text, std::size_t(std::max<ssize_t>(::read(m_stdout, text, sizeof text - 1), 0)));
    }
    ~LockHolder()
    {
        if (m_stdin >= 0)
            ::close(m_stdin); // the holder ends and its lock goes
        if (m_stdout >= 0)
            ::close(m_stdout);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    // Empty: the lock is held.
    std::string held() const { return m_said.rfind("LOCKED", 0) == 0 ? "" : "the holder said '" + m_said + "'"; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_said;
};

// What the program waits at, and what its shared keyed file (#8,
// ks.dat/ks.key, keys STR$(10000000 + I)) may hold afterwards.
enum class KeyedAfter { AS_MADE, KEY_21_OR_NOT, KEY_5_AS_R_OR_NOT, KEY_5_OR_NOT, NOT_KEYED };
struct LockWait {
    const char* name;
    const char* lockedFile; // the file whose lock the holder takes
    long long offset;
    const char* wait;       // the program's line 95; #8 is ks.dat SHR, #7 rs.dat SHR
    KeyedAfter after;
    bool openInWait = false; // #8 is opened in the wait itself
};
const LockWait LOCK_WAITS[] = {
    {"keyed READ KEY= of a locked record", "ks.dat", recordLock(5),
     "READ #8, USING 191, KEY=\"10000005\": K$, V$", KeyedAfter::AS_MADE},
    {"keyed READ KEY= while the key file's index-update lock is held", "ks.key", INDEX_UPDATE_LOCK,
     "READ #8, USING 191, KEY=\"10000005\": K$, V$", KeyedAfter::AS_MADE},
    {"keyed WRITE needing the index-update lock", "ks.dat", INDEX_UPDATE_LOCK,
     "WRITE #8, USING 191: \"10000021\", \"21\"", KeyedAfter::KEY_21_OR_NOT},
    {"keyed REWRITE needing the index-update lock", "ks.dat", INDEX_UPDATE_LOCK,
     "REWRITE #8, USING 191, KEY=\"10000005\": \"10000005\", \"R\"", KeyedAfter::KEY_5_AS_R_OR_NOT},
    {"keyed DELETE needing the index-update lock", "ks.dat", INDEX_UPDATE_LOCK,
     "DELETE #8, KEY=\"10000005\":", KeyedAfter::KEY_5_OR_NOT},
    {"OPEN of a keyed file whose header another is changing", "ks.dat", INDEX_UPDATE_LOCK,
     "OPEN #8: \"NAME=ks.dat,KFNAME=ks.key,SHR\", INTERNAL, OUTIN, KEYED", KeyedAfter::AS_MADE, true},
    {"relative READ REC= of a locked record", "rs.dat", recordLock(5), "READ #7, USING 190, REC=5: A$",
     KeyedAfter::NOT_KEYED},
};
constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};

// The files the program has alone, each written WRITTEN times (record I
// holding I).
struct AloneFile {
    const char* name;
    const char* open;
    const char* write;
    int recl; // 0: a display file, counted by lines
};
const AloneFile ALONE[] = {
    {"d.txt", "\"NAME=d.txt,REPLACE\", DISPLAY, OUTPUT", "PRINT #1: STR$(I)", 0},
    {"p.dat", "\"NAME=p.dat,RECL=8,REPLACE\", INTERNAL, OUTPUT", "WRITE #2, USING 190: STR$(I)", 8},
    {"r.dat", "\"NAME=r.dat,RECL=8,REPLACE\", INTERNAL, OUTIN, RELATIVE", "WRITE #3, USING 190, REC=I: STR$(I)", 8},
    {"k.dat", "\"NAME=k.dat,KFNAME=k.key,KPS=1,KLN=8,RECL=16,NEW\", INTERNAL, OUTIN, KEYED",
     "WRITE #4, USING 191: STR$(10000000 + I), STR$(I)", 16},
};

// Makes the shared files, writes WRITTEN records to each file it has alone,
// notes WAITING in n.txt (shared: written at once), waits for the file "go"
// (the lock is then held), notes INTO and waits for the lock. ALL: it got
// past the wait.
std::string waitingProgram(const LockWait& w)
{
    std::string p = "1 OPEN #8: \"NAME=ks.dat,KFNAME=ks.key,KPS=1,KLN=8,RECL=16,REPLACE\", INTERNAL, OUTIN, KEYED\n"
                    "2 OPEN #7: \"NAME=rs.dat,RECL=8,REPLACE\", INTERNAL, OUTIN, RELATIVE\n"
                    "3 FOR I = 1 TO " + std::to_string(SHARED_KEYS) + "\n"
                    "4 WRITE #8, USING 191: STR$(10000000 + I), STR$(I)\n"
                    "5 WRITE #7, USING 190, REC=I: STR$(I)\n"
                    "6 NEXT I\n"
                    "7 CLOSE #8:\n8 CLOSE #7:\n";
    int channel = 1;
    for (const AloneFile& f : ALONE) {
        p += std::to_string(9 + channel) + " OPEN #" + std::to_string(channel) + ": " + f.open + "\n";
        ++channel;
    }
    p += "20 OPEN #9: \"NAME=n.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n"
         "30 FOR I = 1 TO " + std::to_string(WRITTEN) + "\n";
    int line = 31;
    for (const AloneFile& f : ALONE)
        p += std::to_string(line++) + " " + f.write + "\n";
    p += "40 NEXT I\n";
    if (!w.openInWait)
        p += "50 OPEN #8: \"NAME=ks.dat,KFNAME=ks.key,SHR\", INTERNAL, OUTIN, KEYED\n";
    p += "55 OPEN #7: \"NAME=rs.dat,SHR\", INTERNAL, OUTIN, RELATIVE\n"
         "60 PRINT #9: \"WAITING\"\n"
         "70 OPEN #6: \"NAME=go\", DISPLAY, INPUT IOERR 80\n"
         "75 GOTO 90\n"
         "80 SLEEP(0.05)\n"
         "85 GOTO 70\n"
         "90 PRINT #9: \"INTO\"\n"
         "95 " + std::string(w.wait) + "\n"
         "100 PRINT #9: \"ALL\"; ERR\n"
         "190 FORM C 8\n"
         "191 FORM C 8, C 8\n";
    return p;
}

// Counts each file's records on disk: the text of the first file short of
// WRITTEN, or empty.
template <class Read>
std::string aloneFilesShort(Read read)
{
    std::string found;
    for (const AloneFile& f : ALONE) {
        const std::string file = read(f.name);
        int count = 0;
        if (f.recl == 0) {
            count = int(lines(file).size()) - (file.empty() || file.back() == '\n' ? 0 : 1);
        } else if (file.size() >= 15) {
            const std::size_t header = static_cast<unsigned char>(file[11]) | static_cast<unsigned char>(file[12]) << 8;
            count = file.size() < header ? 0 : int((file.size() - header) / std::size_t(f.recl + 1));
        }
        if (count != WRITTEN)
            found += std::string(f.name) + ": " + std::to_string(count) + " of " + std::to_string(WRITTEN) +
                     " records on disk; ";
    }
    return found;
}

// Reads keys 1 .. 21 of the shared keyed file and verifies its index:
// out.txt gets "K <i> <value>" for each key found, then "VERIFY <err>" and
// END.
std::string checkerProgram()
{
    return "10 OPEN #9: \"NAME=out.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "20 OPEN #1: \"NAME=ks.dat,KFNAME=ks.key\", INTERNAL, INPUT, KEYED\n"
           "30 FOR I = 1 TO " + std::to_string(SHARED_KEYS + 1) + "\n"
           "40 READ #1, USING 191, KEY=STR$(10000000 + I): K$, V$ NOKEY 60\n"
           "50 PRINT #9: \"K\"; I; \" \"; V$\n"
           "60 NEXT I\n"
           "70 CLOSE #1:\n"
           "80 ON ERROR GOTO 110\n"
           "90 EXECUTE \"INDEX ks.dat ks.key 1 8 VERIFY -N\"\n"
           "100 PRINT #9: \"VERIFY 0\"\n"
           "105 GOTO 120\n"
           "110 PRINT #9: \"VERIFY\"; ERR\n"
           "120 PRINT #9: \"END\"\n"
           "130 CLOSE #9:\n"
           "191 FORM C 8, C 8\n";
}

// What the checker found is the file as made, or with the change whole;
// empty when it is.
std::string keyedFileWhole(KeyedAfter after, const std::string& out)
{
    if (out.find("VERIFY 0") == std::string::npos)
        return "the key file is not sound:\n" + out;
    std::map<int, std::string> found;
    for (const std::string& l : lines(out)) {
        int key = 0;
        char value[32] = {};
        if (std::sscanf(l.c_str(), "K %d %31s", &key, value) == 2)
            found[key] = value;
    }
    std::map<int, std::string> made;
    for (int i = 1; i <= SHARED_KEYS; ++i)
        made[i] = std::to_string(i);
    std::map<int, std::string> changed = made;
    switch (after) {
    case KeyedAfter::AS_MADE:
    case KeyedAfter::NOT_KEYED:
        break;
    case KeyedAfter::KEY_21_OR_NOT:
        changed[21] = "21";
        break;
    case KeyedAfter::KEY_5_AS_R_OR_NOT:
        changed[5] = "R";
        break;
    case KeyedAfter::KEY_5_OR_NOT:
        changed.erase(5);
        break;
    }
    return found == made || found == changed ? std::string() : "the keyed file holds part of a change:\n" + out;
}

// Brings a started program into its wait: the lock held, INTO noted, a
// second into the wait. Empty reason on success.
template <class Read>
std::string enterWait(const LockWait& w, const fs::path& folder, Read notes, std::optional<LockHolder>& holder)
{
    if (!waitFor([&] { return notes().find("WAITING") != std::string::npos; }, 120s, 20ms))
        return "the program did not write its records";
    holder.emplace(folder / w.lockedFile, w.offset);
    if (std::string failed = holder->held(); !failed.empty())
        return failed;
    std::ofstream(folder / "go") << "go\n";
    if (!waitFor([&] { return notes().find("INTO") != std::string::npos; }, 30s, 20ms))
        return "the program did not come to its wait";
    settled();
    if (notes().find("ALL") != std::string::npos)
        return "the program did not wait: " + notes();
    return {};
}

// The stand-alone program for ZQ_BENCH_BIN_DIR's build, or this one's.
std::string binDir() { return ListenerSite::binDir(); }

TEST(StandAloneLockWaitExit, ASignalInAWaitForAnotherUsersLockWritesOutEveryFileAndLeavesNoHalfChange)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    int turn = 0;
    for (const LockWait& w : LOCK_WAITS)
        for (int round = 0; round < 2; ++round) {
            // Every wait meets two of the signals, every signal several waits.
            const int signal = SIGNALS[(turn++) % 4];
            SCOPED_TRACE(std::string(w.name) + ", signal " + std::to_string(signal));
            std::string keyed;
            {
                Session s("lockwait");
                std::optional<LockHolder> holder;
                ASSERT_EQ(s.start(binDir(), "", waitingProgram(w)), "") << s.log();
                ASSERT_EQ(enterWait(w, s.dir(), [&] { return s.read("n.txt"); }, holder), "") << s.log();
                ::kill(s.server(), signal);
                int status = 0;
                ASSERT_TRUE(s.ended(30s, status)) << s.log();
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
                EXPECT_EQ(s.read("n.txt").find("ALL"), std::string::npos) << "the program went on past its wait";
                EXPECT_EQ(aloneFilesShort([&](const char* name) { return s.read(name); }), "") << s.log();
                const std::string log = s.log();
                EXPECT_NE(log.find("Signal " + std::to_string(signal) + " asked the process to end."),
                          std::string::npos)
                    << log;
                EXPECT_EQ(log.find("came to no poll or wait"), std::string::npos) << log;
                holder.reset();
                if (w.after == KeyedAfter::NOT_KEYED)
                    continue;
                // The shared keyed file, its key file and journal, for a check of their own.
                Session checker("lockwaitcheck");
                for (const auto& entry : fs::directory_iterator(s.dir()))
                    if (const std::string name = entry.path().filename().string();
                        name.rfind("ks.", 0) == 0 || name.rfind(".ks.", 0) == 0)
                        fs::copy_file(entry.path(), checker.dir() / name);
                ASSERT_EQ(checker.start(binDir(), "", checkerProgram()), "") << checker.log();
                ASSERT_TRUE(waitFor([&] { return checker.read("out.txt").find("END") != std::string::npos; }, 120s))
                    << checker.log();
                keyed = checker.read("out.txt");
            }
            EXPECT_EQ(keyedFileWhole(w.after, keyed), "");
        }
}

// The same through the listener: the interpreter it starts for the terminal
// waits for the lock.
class ClientServerLockWaitExit : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        ASSERT_EQ(open("lockwaitcs", "1 REM\n"), "");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
    std::string app(const std::string& name) const { return readFile(appDir() / name); }
    // The interpreter started last, from the listener's log; -1 before any.
    int lastServerPid() const
    {
        const std::string log = listenerLog();
        const std::size_t at = log.rfind("starting ");
        const std::size_t open = at == std::string::npos ? at : log.rfind('[', at);
        return open == std::string::npos ? -1 : std::atoi(log.c_str() + open + 1);
    }
};

TEST_F(ClientServerLockWaitExit, ASignalInAWaitForAnotherUsersLockWritesOutEveryFile)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const std::pair<const LockWait*, int> cases[] = {
        {&LOCK_WAITS[0], SIGTERM}, {&LOCK_WAITS[2], SIGHUP}, {&LOCK_WAITS[4], SIGINT}, {&LOCK_WAITS[6], SIGQUIT}};
    for (const auto& [w, signal] : cases) {
        SCOPED_TRACE(std::string(w->name) + ", signal " + std::to_string(signal));
        for (const auto& entry : fs::directory_iterator(appDir()))
            if (entry.path().filename() != "run.prc")
                fs::remove(entry.path());
        std::ofstream(appDir() / "zqconfig.sys") << "LOGGING 10, session.log\n";
        std::ofstream(appDir() / "prog.txt") << waitingProgram(*w);
        startClient(site.cert);
        ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
        std::optional<LockHolder> holder;
        ASSERT_EQ(enterWait(*w, appDir(), [&] { return app("n.txt"); }, holder), "") << diagnostics();
        const int server = lastServerPid();
        ASSERT_GT(server, 0) << diagnostics();
        ::kill(server, signal);
        ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 30s)) << diagnostics();
        EXPECT_EQ(app("n.txt").find("ALL"), std::string::npos) << "the program went on past its wait";
        EXPECT_EQ(aloneFilesShort([&](const char* name) { return app(name); }), "") << diagnostics();
        const std::string log = app("session.log");
        EXPECT_NE(log.find("Signal " + std::to_string(signal) + " asked the process to end."), std::string::npos)
            << diagnostics();
        EXPECT_EQ(log.find("came to no poll or wait"), std::string::npos) << diagnostics();
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
    }
}

} // namespace
