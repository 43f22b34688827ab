// Several hosts on one data folder, through the real zqserver: one
// GlusterFS volume mounted twice (scripts/test-gluster.sh), each mount
// standing for one host, and interpreters using the same files through the
// two mounts. What a lock guards is counted: increments answered OK against
// the counter on disk, records written against keys in the index,
// interpreters started against workstation IDs handed out. ZQ_EACH sets
// how many increments each counter program makes (300 here, to keep the
// suite short; the figures users reported were taken with 2,000).
#include "harness.h"

#include "tests/client/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The volume and its two mounts, made once for the tests of one program
// run and taken down after them.
class TwoHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists("/dev/fuse")) {
            noFuse_ = true;
            return;
        }
        char pattern[] = "/tmp/zqhosts-XXXXXX";
        if (!::mkdtemp(pattern)) {
            failure_ = "no folder for the volume";
            return;
        }
        dir_ = pattern;
        // A lock reaches past the client's caches only with these off (the
        // README's list); the refusal test turns one back on.
        const std::string command = std::string(ZQ_TEST_GLUSTER_SCRIPT) + " start " + quoted(dir_.string()) +
                                    " performance.stat-prefetch=off performance.quick-read=off > " +
                                    quoted((dir_ / "start.txt").string()) + " 2>&1";
        const int status = std::system(command.c_str());
        if (status != 0)
            failure_ = "the volume did not start: " + zq::e2e::readFile(dir_ / "start.txt");
    }
    static void TearDownTestSuite()
    {
        if (dir_.empty())
            return;
        std::system((std::string(ZQ_TEST_GLUSTER_SCRIPT) + " stop " + quoted(dir_.string())).c_str());
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void SetUp() override
    {
        if (noFuse_)
            GTEST_SKIP() << "the kernel has no FUSE (/dev/fuse): no file system can be mounted twice";
        ASSERT_TRUE(failure_.empty()) << failure_;
        // Each test has a folder of its own on the volume.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = name;
        fs::create_directories(host(1) / folder_);
    }

    // The test's folder as host n (1 or 2) sees it.
    static fs::path host(int n) { return dir_ / ("host" + std::to_string(n)); }
    fs::path on(int n) const { return host(n) / folder_; }
    // A console whose zarovaro.dat is the shared one, seen from host n.
    std::unique_ptr<Console> console(int n) const
    {
        auto c = std::make_unique<Console>();
        c->file("zqconfig.sys", "ZQSERVER :" + on(n).string() + "\n");
        return c;
    }

    static fs::path dir_;
    static std::string failure_;
    static bool noFuse_;
    std::string folder_;
};

fs::path TwoHosts::dir_;
std::string TwoHosts::failure_;
bool TwoHosts::noFuse_ = false;

// The number after "label=" in the screen texts of a run, or -1.
long long shown(const ConsoleRun& r, const std::string& label)
{
    for (const std::string& t : r.screenTexts()) {
        const std::size_t at = t.find(label + "=");
        if (at != std::string::npos)
            return std::atoll(t.c_str() + at + label.size() + 1);
    }
    return -1;
}

// How a program opens the file: by key when it has a key file, else by
// record number.
std::string organisation(const std::string& open)
{
    return open.find("KFNAME") != std::string::npos ? "KEYED" : "RELATIVE";
}

// A program that adds 1 to the counter in record 1, count times, each a
// locked READ and a REWRITE of the record by its number; it shows how many
// were answered OK and the first error.
std::vector<std::string> incrementer(const std::string& open, int count)
{
    return {"10 OPEN #1: \"" + open + "\", INTERNAL, OUTIN, " + organisation(open),
            "20 FOR I=1 TO " + std::to_string(count),
            "30 READ #1, USING 100, REC=1: K$, X IOERR 80",
            "40 REWRITE #1, USING 100, REC=1: K$, X+1 IOERR 80",
            "50 OK=OK+1",
            "60 NEXT I",
            "70 GOTO 90",
            "80 E=ERR",
            "90 PRINT \"OK=\";STR$(OK);\" E=\";STR$(E)",
            "95 CLOSE #1:",
            "100 FORM C 4, N 8",
            "RUN"};
}

// Two interpreters, one through each mount, each increment the counter of
// a relative file: every increment answered OK is on disk.
TEST_F(TwoHosts, EveryLockedIncrementReachesTheCounter)
{
    const int EACH = std::getenv("ZQ_EACH") ? std::atoi(std::getenv("ZQ_EACH")) : 300;
    const std::string name = (on(1) / "c.dat").string();
    auto first = console(1);
    first->type({"10 OPEN #1: \"NAME=:" + name + ",RECL=12,NEW\", INTERNAL, OUTIN, RELATIVE",
                 "20 WRITE #1, USING 100: \"K001\", 0", "30 CLOSE #1:", "100 FORM C 4, N 8", "RUN"});
    ConsoleRun made = first->run();
    ASSERT_TRUE(fs::exists(name)) << made.dump();

    std::unique_ptr<Console> hosts[2] = {console(1), console(2)};
    pid_t pids[2];
    for (int h = 0; h < 2; ++h) {
        hosts[h]->type(incrementer("NAME=:" + (on(h + 1) / "c.dat").string() + ",SHR,WAIT=60", EACH));
        pids[h] = hosts[h]->start();
    }
    long long answered = 0;
    std::string dumps;
    for (int h = 0; h < 2; ++h) {
        ConsoleRun r = hosts[h]->finish(pids[h]);
        EXPECT_EQ(shown(r, "E"), 0) << "host " << h + 1 << r.dump();
        answered += std::max(0LL, shown(r, "OK"));
        dumps += r.dump();
    }
    auto reader = console(2);
    reader->type({"10 OPEN #1: \"NAME=:" + (on(2) / "c.dat").string() + ",SHR\", INTERNAL, INPUT, RELATIVE",
                  "20 READ #1, USING 100, REC=1: K$, X", "30 PRINT \"COUNTER=\";STR$(X)", "100 FORM C 4, N 8", "RUN"});
    ConsoleRun counted = reader->run();
    EXPECT_EQ(answered, 2 * EACH) << dumps;
    EXPECT_EQ(shown(counted, "COUNTER"), answered) << counted.dump();
}

} // namespace

namespace {

// The OPEN of a key file and what it shows.
std::vector<std::string> keyWriter(const fs::path& folder, const std::string& share, char prefix, int from, int count)
{
    return {"10 OPEN #1: \"NAME=:" + (folder / "w.dat").string() + ",KFNAME=:" + (folder / "w.key").string() + share +
                "\", INTERNAL, OUTIN, KEYED IOERR 80",
            "20 FOR I=" + std::to_string(from) + " TO " + std::to_string(from + count - 1),
            "30 WRITE #1, USING 100: \"" + std::string(1, prefix) + "\" & STR$(10000+I) IOERR 80",
            "40 OK=OK+1", "50 NEXT I", "60 GOTO 90", "80 E=ERR",
            "90 PRINT \"OK=\";STR$(OK);\" E=\";STR$(E)", "95 CLOSE #1:", "100 FORM C 6", "RUN"};
}

// Records in the data file, keys in the index, and the index against the
// data, counted through the given mount.
ConsoleRun countKeys(Console& c, const fs::path& folder)
{
    const std::string data = ":" + (folder / "w.dat").string(), key = ":" + (folder / "w.key").string();
    c.type({"10 OPEN #1: \"NAME=" + data + "\", INTERNAL, INPUT", "20 READ #1, USING 100: K$ EOF 40",
            "30 D=D+1 : GOTO 20", "40 CLOSE #1:",
            "50 OPEN #1: \"NAME=" + data + ",KFNAME=" + key + "\", INTERNAL, INPUT, KEYED",
            "60 READ #1, USING 100: K$ EOF 80", "70 N=N+1 : GOTO 60", "80 CLOSE #1:",
            "90 PRINT \"DATA=\";STR$(D);\" KEYS=\";STR$(N)", "100 FORM C 6", "RUN"});
    c.type("INDEX " + data + " " + key + " 1 6 VERIFY");
    return c.run();
}

// A key file's index is mapped into memory, which another host's changes
// do not reach: a shared OPEN of it through a mount of a network file
// system is refused, naming why, and writes nothing. Used by one process
// at a time (NOSHR), each host in turn, every key written is in the index.
TEST_F(TwoHosts, KeyFilesAreUsedByOneHostAtATime)
{
    auto first = console(1);
    first->type({"10 OPEN #1: \"NAME=:" + (on(1) / "w.dat").string() + ",KFNAME=:" + (on(1) / "w.key").string() +
                     ",KPS=1,KLN=6,RECL=10,NEW\", INTERNAL, OUTIN, KEYED",
                 "20 CLOSE #1:", "RUN"});
    ConsoleRun made = first->run();
    ASSERT_TRUE(fs::exists(on(1) / "w.key")) << made.dump();

    constexpr int EACH = 200;
    int written = 0;
    for (int turn = 0; turn < 4; ++turn) {
        const int h = turn % 2 + 1;
        auto shared = console(h);
        shared->type(keyWriter(on(h), ",SHR,WAIT=60", 'S', 1, 5));
        ConsoleRun refused = shared->run();
        EXPECT_EQ(shown(refused, "E"), 4226) << refused.dump();
        EXPECT_EQ(shown(refused, "OK"), 0) << refused.dump();
        EXPECT_NE(refused.err.find("fuse.glusterfs"), std::string::npos) << refused.err;

        auto alone = console(h);
        alone->type(keyWriter(on(h), ",NOSHR", static_cast<char>('A' + turn), 1, EACH));
        ConsoleRun r = alone->run();
        EXPECT_EQ(shown(r, "E"), 0) << "turn " << turn << r.dump();
        written += std::max(0LL, shown(r, "OK"));
    }
    EXPECT_EQ(written, 4 * EACH);
    auto counter = console(2);
    ConsoleRun counted = countKeys(*counter, on(2));
    EXPECT_EQ(shown(counted, "DATA"), written) << counted.dump();
    EXPECT_EQ(shown(counted, "KEYS"), written) << counted.dump();
    EXPECT_TRUE(counted.shows("Index File verify successful.")) << counted.dump();
}

} // namespace

namespace {

// Nine interpreters started in turn, alternately through the two mounts,
// each alive while the next starts: every one gets a workstation ID of its
// own from the shared zarovaro.dat.
TEST_F(TwoHosts, NineInterpretersGetNineWorkstationIds)
{
    constexpr int COUNT = 9;
    const fs::path end = dir_ / (folder_ + ".end");
    std::vector<std::unique_ptr<Console>> sessions;
    std::vector<pid_t> pids;
    for (int k = 0; k < COUNT; ++k) {
        const int h = k % 2 + 1;
        sessions.push_back(console(h));
        Console& c = *sessions.back();
        c.type({"10 OPEN #1: \"NAME=started.txt,REPLACE,RECL=20\", DISPLAY, OUTPUT", "20 PRINT #1: \"W\";WSID$",
                "30 CLOSE #1:", "40 FOR I=1 TO 3000", "50 IF EXISTS(\":" + end.string() + "\") THEN GOTO 80",
                "60 X=SLEEP(0.1)", "70 NEXT I", "80 PRINT \"WSID=\";WSID$", "RUN"});
        pids.push_back(c.start());
        // The next starts once this one holds its ID (or has ended).
        ASSERT_TRUE(zq::e2e::waitFor(
            [&] { return c.exists("started.txt") || ::kill(pids.back(), 0) != 0; }, 60s))
            << "interpreter " << k + 1 << " neither started nor ended";
    }
    std::ofstream(end).close();
    std::vector<long long> ids;
    for (int k = 0; k < COUNT; ++k) {
        ConsoleRun r = sessions[k]->finish(pids[k]);
        ids.push_back(shown(r, "WSID"));
        EXPECT_GT(ids.back(), 0) << "interpreter " << k + 1 << r.dump();
    }
    std::vector<long long> distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), ids.size()) << ::testing::PrintToString(ids);
    fs::remove(end);
}

// A program that waits on one host for a record another host holds locked
// reads it as the other host rewrote it, though this host read it before.
TEST_F(TwoHosts, AWaitingReaderGetsTheWritersRecord)
{
    const std::string name = "r.dat";
    auto first = console(1);
    first->type({"10 OPEN #1: \"NAME=:" + (on(1) / name).string() + ",RECL=12,NEW\", INTERNAL, OUTIN, RELATIVE",
                 "20 WRITE #1, USING 100: \"K001\", 0", "30 CLOSE #1:", "100 FORM C 4, N 8", "RUN"});
    first->run();
    const fs::path go = dir_ / (folder_ + ".go");
    auto writer = console(1);
    writer->type({"10 OPEN #1: \"NAME=:" + (on(1) / name).string() + ",SHR,WAIT=60\", INTERNAL, OUTIN, RELATIVE",
                  "20 READ #1, USING 100, REC=1: K$, X",
                  "30 OPEN #2: \"NAME=locked.txt,REPLACE,RECL=2\", DISPLAY, OUTPUT : CLOSE #2:",
                  "40 FOR I=1 TO 3000", "50 IF EXISTS(\":" + go.string() + "\") THEN GOTO 80", "60 Y=SLEEP(0.05)",
                  "70 NEXT I", "80 REWRITE #1, USING 100, REC=1: K$, 41", "90 CLOSE #1:", "100 FORM C 4, N 8", "RUN"});
    const pid_t w = writer->start();
    ASSERT_TRUE(zq::e2e::waitFor([&] { return writer->exists("locked.txt"); }, 60s));

    auto reader = console(2);
    reader->type({"10 OPEN #1: \"NAME=:" + (on(2) / name).string() + ",SHR,WAIT=60\", INTERNAL, OUTIN, RELATIVE",
                  "20 READ #1, USING 100, REC=1, RELEASE: K$, X", "30 PRINT \"BEFORE=\";STR$(X)",
                  "40 OPEN #2: \"NAME=waiting.txt,REPLACE,RECL=2\", DISPLAY, OUTPUT : CLOSE #2:",
                  "50 READ #1, USING 100, REC=1: K$, X", "60 PRINT \"AFTER=\";STR$(X)", "70 CLOSE #1:",
                  "100 FORM C 4, N 8", "RUN"});
    const pid_t r = reader->start();
    ASSERT_TRUE(zq::e2e::waitFor([&] { return reader->exists("waiting.txt"); }, 60s));
    std::ofstream(go).close();
    writer->finish(w);
    ConsoleRun read = reader->finish(r);
    EXPECT_EQ(shown(read, "BEFORE"), 0) << read.dump();
    EXPECT_EQ(shown(read, "AFTER"), 41) << read.dump();
    fs::remove(go);
}

} // namespace

namespace {

// A volume whose clients cache file sizes (md-cache, on by default) cannot
// keep a shared file whole between hosts: a shared OPEN is refused with an
// error that names the file system and the option to turn off; a file used
// by one process at a time still opens.
TEST_F(TwoHosts, AVolumeThatCachesRefusesSharedOpens)
{
    auto setOption = [](const std::string& value) {
        const std::string command = std::string(ZQ_TEST_GLUSTER_SCRIPT) + " set " + quoted(dir_.string()) +
                                    " performance.stat-prefetch=" + value;
        return std::system(command.c_str()) == 0;
    };
    auto cached = [] {
        return fs::exists(host(1) / ".meta/graphs/active/zqdata-md-cache") &&
               fs::exists(host(2) / ".meta/graphs/active/zqdata-md-cache");
    };
    ASSERT_TRUE(setOption("on"));
    ASSERT_TRUE(zq::e2e::waitFor(cached, 30s)) << "the clients did not take the new option";
    struct Case {
        const char* share;
        int error;
    };
    for (const Case& c : {Case{"", 0}, Case{",SHR", 4226}, Case{",SHRI", 4226}}) {
        auto session = console(2);
        session->type({"10 OPEN #1: \"NAME=:" + (on(2) / "s.dat").string() + ",RECL=8,USE" + c.share +
                           "\", INTERNAL, OUTIN, RELATIVE IOERR 80",
                       "20 WRITE #1, USING 100: 7", "30 CLOSE #1:", "80 PRINT \"E=\";STR$(ERR)", "100 FORM N 8", "RUN"});
        ConsoleRun r = session->run();
        EXPECT_EQ(shown(r, "E"), c.error) << c.share << r.dump();
        if (c.error) {
            EXPECT_NE(r.err.find("fuse.glusterfs"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("performance.stat-prefetch"), std::string::npos) << r.err;
        }
    }
    ASSERT_TRUE(setOption("off"));
    EXPECT_TRUE(zq::e2e::waitFor([&] { return !cached(); }, 30s));
}

} // namespace
