// Gathered writes of the OS file layer: few system writes, and everything on
// disk at each point where someone else could look.
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zq;

namespace {

class WriteGatheringTest : public ::testing::Test {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zqgatherXXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        flushGatheredWrites();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char* name = "out.txt") const { return dir_ + "/" + name; }
    // What another process reading the file would see now.
    std::string onDisk(const char* name = "out.txt") const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int openGathering(const char* name = "out.txt") const
    {
        const int h = openFile(path(name).c_str(), 1, OFW_REPLACE);
        EXPECT_GT(h, 0);
        EXPECT_EQ(setWriteGathering(h, true), 0);
        return h;
    }
    static std::string line(int i) { return "line " + std::to_string(i) + " of the report\r\n"; }
    std::string dir_;
};

TEST_F(WriteGatheringTest, LinesOfAReportGoOutInBlocksOfTheBound)
{
    const int h = openGathering();
    const std::uint64_t before = systemWriteCount();
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        const std::string l = line(i);
        ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
        all += l;
        // Never more than the bound behind.
        if (i % 997 == 0)
            ASSERT_LE(all.size() - onDisk().size(), static_cast<std::size_t>(WRITE_GATHER_LIMIT));
    }
    ASSERT_EQ(closeFile(h), 0);
    EXPECT_EQ(onDisk(), all);
    EXPECT_LE(systemWriteCount() - before, all.size() / WRITE_GATHER_LIMIT + 1);
}

struct FlushPoint {
    const char* what;
    std::function<void(WriteGatheringTest&, int handle)> act;
    // Before the handle gathers anything (may be empty).
    std::function<void(int handle)> before = {};
};

// Calls other than a read, write or close of the handle that send what it
// gathered; each succeeds whatever became of those bytes.
const std::vector<FlushPoint>& sideFlushPoints()
{
    static const std::vector<FlushPoint> points = {
        {"a second open of the file",
         [](WriteGatheringTest& t, int) {
             const int other = openFile(t.path().c_str(), 0, OFW_EXISTING);
             ASSERT_GT(other, 0);
             EXPECT_EQ(closeFile(other), 0);
         }},
        {"size", [](WriteGatheringTest&, int h) { EXPECT_GT(getFileSize(h), 0); }},
        {"lock", [](WriteGatheringTest&, int h) { ASSERT_EQ(lockFile(h, 0, 0, 1, 1, 1), 0); }},
        {"unlock", [](WriteGatheringTest&, int h) { ASSERT_EQ(unlockFile(h, 0, 1), 0); },
         [](int h) { ASSERT_EQ(lockFile(h, 0, 0, 1, 1, 1), 0); }},
        {"seek to the end", [](WriteGatheringTest&, int h) { EXPECT_GT(seekFile(h, SEEK_METHOD_END, 0), 0); }},
        {"the descriptor handed out", [](WriteGatheringTest&, int h) { EXPECT_GE(systemDescriptor(h), 0); }},
        {"gathering ended", [](WriteGatheringTest&, int h) { EXPECT_EQ(setWriteGathering(h, false), 0); }},
    };
    return points;
}

TEST_F(WriteGatheringTest, EveryFlushPointLeavesTheWholeFileOnDisk)
{
    std::vector<FlushPoint> cases = {
        {"read through the same handle",
         [](WriteGatheringTest&, int h) {
             char c;
             ASSERT_EQ(setFilePosition(h, SEEK_METHOD_START, 0), 0);
             ASSERT_EQ(readFile(h, &c, 1), 1);
             EXPECT_EQ(c, 'l');
         }},
        {"the program's end", [](WriteGatheringTest&, int) { EXPECT_EQ(flushGatheredWrites(), 0); }},
    };
    cases.insert(cases.end(), sideFlushPoints().begin(), sideFlushPoints().end());
    for (const FlushPoint& c : cases) {
        SCOPED_TRACE(c.what);
        const int h = openGathering();
        if (c.before)
            c.before(h);
        std::string all;
        for (int i = 0; i < 100; ++i) {
            const std::string l = line(i);
            ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
            all += l;
        }
        EXPECT_EQ(onDisk(), "");
        c.act(*this, h);
        EXPECT_EQ(onDisk(), all);
        closeFile(h);
    }
}

// Files of this process may grow to at most `bytes` while it lives (the
// limit's signal ignored, so a write past it fails instead).
class LittleRoom {
public:
    explicit LittleRoom(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit little = before_;
        little.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &little);
    }
    ~LittleRoom()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    LittleRoom(const LittleRoom&) = delete;
    LittleRoom& operator=(const LittleRoom&) = delete;

private:
    rlimit before_{};
    void (*oldHandler_)(int) = nullptr;
};

// Gathered bytes that cannot go out are answered by the handle's next read,
// write or close, once, whichever call sent them: no caller of a lock or a
// size can drop the error. A write that stops short answers why.
TEST_F(WriteGatheringTest, AFailedWriteOutIsAnsweredByTheNextReadWriteOrClose)
{
    const LittleRoom room(1000);
    for (const FlushPoint& c : sideFlushPoints()) {
        for (const char* answering : {"read", "write", "close"}) {
            SCOPED_TRACE(std::string(c.what) + ", answered by a " + answering);
            const int h = openGathering();
            if (c.before)
                c.before(h);
            for (int i = 0; i < 100; ++i) {
                const std::string l = line(i);
                ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
            }
            c.act(*this, h);
            const std::string answer = answering;
            char byte;
            setFilePosition(h, SEEK_METHOD_START, 0);
            const int r = answer == "read"    ? readFile(h, &byte, 1)
                          : answer == "write" ? writeFile(h, "x", 1)
                                              : closeFile(h);
            EXPECT_EQ(r, -1);
            EXPECT_EQ(getLastZqError(), 4239);
            if (answer != "close") {
                // Once.
                EXPECT_EQ(readFile(h, &byte, 1), 1);
                EXPECT_EQ(closeFile(h), 0);
            }
        }
    }
    // Not gathered: the write itself stops short, says why, and keeps
    // nothing of itself past where the file ended.
    const int h = openFile(path().c_str(), 1, OFW_REPLACE);
    ASSERT_GT(h, 0);
    const std::string head(400, 'a'), block(1500, 'b');
    ASSERT_EQ(writeFile(h, head.data(), static_cast<int>(head.size())), 400);
    EXPECT_EQ(writeFile(h, block.data(), static_cast<int>(block.size())), 0);
    EXPECT_EQ(getLastZqError(), 4239);
    EXPECT_EQ(onDisk(), head);
    // Over the old bytes and past them: the old bytes it wrote over stay written.
    setFilePosition(h, SEEK_METHOD_START, 100);
    EXPECT_EQ(writeFile(h, block.data(), static_cast<int>(block.size())), 300);
    EXPECT_EQ(onDisk(), head.substr(0, 100) + block.substr(0, 300));
    EXPECT_EQ(closeFile(h), 0);
}

// A gathered block that goes out in part: the file keeps the writes that
// reached it whole and ends after the last of them, so the next write
// there leaves no gap and no torn line.
TEST_F(WriteGatheringTest, ABlockThatGoesOutInPartKeepsItsWholeWrites)
{
    std::string all;
    {
        const LittleRoom room(1000);
        const int h = openGathering();
        for (int i = 0; i < 100; ++i) {
            const std::string l = line(i);
            ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
            if (all.size() + l.size() <= 1000)
                all += l;
        }
        EXPECT_EQ(flushGatheredWrites(), -1);
        EXPECT_EQ(onDisk(), all);
        ASSERT_EQ(closeFile(h), -1);
    }
    ASSERT_LT(all.size(), 1000u);
}

TEST_F(WriteGatheringTest, AWriteElsewhereInTheFileKeepsTheOrder)
{
    // A record file: records appended, then the header rewritten.
    const int h = openGathering();
    ASSERT_EQ(writeFile(h, "0000", 4), 4);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(writeFile(h, "rec.", 4), 4);
    ASSERT_EQ(setFilePosition(h, SEEK_METHOD_START, 0), 0);
    ASSERT_EQ(writeFile(h, "0050", 4), 4);
    ASSERT_EQ(setFilePosition(h, SEEK_METHOD_START, 4), 4);
    ASSERT_EQ(writeFile(h, "REC.", 4), 4);
    ASSERT_EQ(closeFile(h), 0);
    std::string want = "0050REC.";
    for (int i = 1; i < 50; ++i)
        want += "rec.";
    EXPECT_EQ(onDisk(), want);
}

TEST_F(WriteGatheringTest, WithoutGatheringEveryWriteGoesOutAtOnce)
{
    const int h = openFile(path().c_str(), 1, OFW_REPLACE);
    ASSERT_GT(h, 0);
    const std::uint64_t before = systemWriteCount();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(writeFile(h, "ab", 2), 2);
    EXPECT_EQ(systemWriteCount() - before, 10u);
    EXPECT_EQ(onDisk(), "abababababababababab");
    closeFile(h);
}

// A child writes and then ends: by exit, everything is there; killed, at most
// the bound is missing and what is there is the start of what it wrote.
TEST_F(WriteGatheringTest, ExitWritesEverythingAKillLosesAtMostTheBound)
{
    std::string all;
    for (int i = 0; i < 10000; ++i)
        all += line(i);
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exit");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int h = openFile(path().c_str(), 1, OFW_REPLACE);
            if (h <= 0 || setWriteGathering(h, true) != 0)
                _exit(2);
            for (int i = 0; i < 10000; ++i) {
                const std::string l = line(i);
                if (writeFile(h, l.data(), static_cast<int>(l.size())) != static_cast<int>(l.size()))
                    _exit(3);
            }
            if (killed)
                raise(SIGKILL);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string got = onDisk();
        if (killed) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_LE(all.size() - got.size(), static_cast<std::size_t>(WRITE_GATHER_LIMIT));
            EXPECT_EQ(got, all.substr(0, got.size()));
            // Whole lines only: a block ends where a write ended.
            EXPECT_TRUE(got.empty() || got.back() == '\n');
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(got, all);
        }
    }
}

} // namespace
