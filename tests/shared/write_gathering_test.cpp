// Gathered writes of the OS file layer: few system writes, and everything on
// disk at each point where someone else could look.
#include "zqs/shared/file_os.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST_F(WriteGatheringTest, EveryFlushPointLeavesTheWholeFileOnDisk)
{
    struct Case {
        const char* what;
        std::function<void(WriteGatheringTest&, int handle)> act;
    };
    const Case cases[] = {
        {"read through the same handle",
         [](WriteGatheringTest&, int h) {
             char c;
             ASSERT_EQ(setFilePosition(h, SEEK_METHOD_START, 0), 0);
             ASSERT_EQ(readFile(h, &c, 1), 1);
             EXPECT_EQ(c, 'l');
         }},
        {"a second open of the file",
         [](WriteGatheringTest& t, int) {
             const int other = openFile(t.path().c_str(), 0, OFW_EXISTING);
             ASSERT_GT(other, 0);
             closeFile(other);
         }},
        {"size", [](WriteGatheringTest&, int h) { EXPECT_GT(getFileSize(h), 0); }},
        {"lock", [](WriteGatheringTest&, int h) {
             ASSERT_EQ(lockFile(h, 0, 0, 1, 1, 1), 0);
             ASSERT_EQ(unlockFile(h, 0, 1), 0);
         }},
        {"seek to the end", [](WriteGatheringTest&, int h) { EXPECT_GT(seekFile(h, SEEK_METHOD_END, 0), 0); }},
        {"the descriptor handed out", [](WriteGatheringTest&, int h) { EXPECT_GE(systemDescriptor(h), 0); }},
        {"gathering ended", [](WriteGatheringTest&, int h) { EXPECT_EQ(setWriteGathering(h, false), 0); }},
        {"the program's end", [](WriteGatheringTest&, int) { EXPECT_EQ(flushGatheredWrites(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int h = openGathering();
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
