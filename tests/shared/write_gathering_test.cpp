// Gathered writes of the OS file layer: few system writes, and everything on
// disk at each point where someone else could look.
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dlfcn.h>
#include <fcntl.h>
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
// gathered. waits: the call fails (with the block's error) while the block
// cannot go out, as what it answers lies past the block.
struct SideFlushPoint : FlushPoint {
    bool waits = false;
};

const std::vector<SideFlushPoint>& sideFlushPoints()
{
    static const std::vector<SideFlushPoint> points = {
        {{"a second open of the file",
          [](WriteGatheringTest& t, int) {
              const int other = openFile(t.path().c_str(), 0, OFW_EXISTING);
              if (other > 0) {
                  EXPECT_EQ(closeFile(other), 0);
              }
          }},
         true},
        {{"size", [](WriteGatheringTest&, int h) { (void)getFileSize(h); }}, true},
        {{"lock", [](WriteGatheringTest&, int h) { ASSERT_EQ(lockFile(h, 0, 0, 1, 1, 1), 0); }}},
        {{"unlock", [](WriteGatheringTest&, int h) { ASSERT_EQ(unlockFile(h, 0, 1), 0); },
          [](int h) { ASSERT_EQ(lockFile(h, 0, 0, 1, 1, 1), 0); }}},
        {{"seek to the end", [](WriteGatheringTest&, int h) { (void)seekFile(h, SEEK_METHOD_END, 0); }}, true},
        {{"the descriptor handed out", [](WriteGatheringTest&, int h) { EXPECT_GE(systemDescriptor(h), 0); }}},
        {{"gathering ended", [](WriteGatheringTest&, int h) { EXPECT_EQ(setWriteGathering(h, false), 0); }}},
        {{"every file's write-out", [](WriteGatheringTest&, int) { (void)flushGatheredWrites(); }}},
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
    for (const SideFlushPoint& p : sideFlushPoints())
        cases.push_back(p);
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

// A block whose write-out fails all the same (here the size limit lowered
// after its room was taken) stays with its handle: each read, write or
// close of the handle tries it first and answers 4239 while it cannot go
// out, a write so answered adds nothing, and once the write-out can go it
// goes out whole before anything new. Every write answered as done is on
// disk at the end, in order, whichever call first sent the block.
TEST_F(WriteGatheringTest, AHeldBlockIsAnsweredUntilThereIsRoomAndThenWrittenWhole)
{
    for (const SideFlushPoint& c : sideFlushPoints()) {
        for (const char* answering : {"read", "write", "close"}) {
            SCOPED_TRACE(std::string(c.what) + ", answered by a " + answering);
            const std::string answer = answering;
            std::string answeredOk;
            const int h = openGathering();
            if (c.before)
                c.before(h);
            for (int i = 0; i < 100; ++i) {
                const std::string l = line(i);
                ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
                answeredOk += l;
            }
            {
                const LittleRoom room(1000);
                setLastErrorSlot(0);
                c.act(*this, h);
                if (c.waits) {
                    EXPECT_EQ(getLastZqError(), 4239);
                }
                const int held = heldRecordCount(h);
                EXPECT_GT(held, 0);
                char byte;
                setFilePosition(h, SEEK_METHOD_START, 0);
                // Answered at every try while there is no room.
                for (int again = 0; again < 3; ++again) {
                    const int r = answer == "read"    ? readFile(h, &byte, 1)
                                  : answer == "write" ? writeFile(h, "x", 1)
                                                      : closeFile(h);
                    EXPECT_EQ(r, -1);
                    EXPECT_EQ(getLastZqError(), 4239);
                    EXPECT_EQ(heldRecordCount(h), held);
                }
                // Only the writes that reached the file whole are there.
                const std::string now = onDisk();
                EXPECT_EQ(now, answeredOk.substr(0, now.size()));
                EXPECT_TRUE(now.empty() || now.back() == '\n');
            }
            // Room: the held block goes out whole, then the new write.
            if (answer == "close") {
                EXPECT_EQ(closeFile(h), 0);
            } else {
                setFilePosition(h, SEEK_METHOD_END, 0);
                EXPECT_EQ(writeFile(h, "LAST\r\n", 6), 6);
                answeredOk += "LAST\r\n";
                EXPECT_EQ(closeFile(h), 0);
            }
            EXPECT_EQ(heldRecordCount(h), 0);
            EXPECT_EQ(onDisk(), answeredOk);
        }
    }
}

// Not gathered: the write itself stops short, says why, and keeps nothing
// of itself past where the file ended.
TEST_F(WriteGatheringTest, AWriteThatIsNotGatheredFailsAlone)
{
    const LittleRoom room(1000);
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

// A block that goes out in part: the file keeps the writes that reached it
// whole and ends after the last of them; the rest stays held and follows
// them once there is room, also after a second failure with a little more
// room (each time the whole writes that fit leave the block).
TEST_F(WriteGatheringTest, ABlockThatGoesOutInPartKeepsTheRestForLater)
{
    std::string all;
    const int h = openGathering();
    for (int i = 0; i < 100; ++i) {
        const std::string l = line(i);
        ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
        all += l;
    }
    for (const rlim_t limit : {1000, 2000}) {
        SCOPED_TRACE(limit);
        const LittleRoom room(limit);
        EXPECT_EQ(flushGatheredWrites(), -1);
        const std::string now = onDisk();
        EXPECT_LE(now.size(), limit);
        EXPECT_GT(now.size(), limit - 60);
        EXPECT_EQ(now, all.substr(0, now.size()));
        EXPECT_EQ(now.back(), '\n');
        EXPECT_EQ(closeFile(h), -1);
        EXPECT_EQ(getLastZqError(), 4239);
    }
    EXPECT_EQ(closeFile(h), 0);
    EXPECT_EQ(onDisk(), all);
}

// A handle closed while its block cannot go out stays open with it; the
// next write-out of every file writes it and closes the handle.
TEST_F(WriteGatheringTest, AHandleClosedWithoutRoomIsClosedWhenItsBlockGoesOut)
{
    std::string all;
    const int open = countOpenHandles();
    const int h = openGathering();
    for (int i = 0; i < 100; ++i) {
        const std::string l = line(i);
        ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
        all += l;
    }
    {
        const LittleRoom room(1000);
        EXPECT_EQ(closeFile(h), -1);
        EXPECT_EQ(countOpenHandles(), open + 1);
        EXPECT_EQ(flushGatheredWrites(), -1);
        EXPECT_EQ(countOpenHandles(), open + 1);
    }
    EXPECT_EQ(flushGatheredWrites(), 0);
    EXPECT_EQ(countOpenHandles(), open);
    EXPECT_EQ(onDisk(), all);
}

// Emptying the file forgets what was held for it: an open that replaces
// it, a truncate, or the handle's own drop.
TEST_F(WriteGatheringTest, EmptyingTheFileForgetsTheHeldBlock)
{
    for (const char* how : {"replacing open", "truncate", "drop"}) {
        SCOPED_TRACE(how);
        const std::string what = how;
        const int h = openGathering();
        for (int i = 0; i < 100; ++i) {
            const std::string l = line(i);
            ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
        }
        const LittleRoom room(1000); // after the room was taken: the write-out fails
        EXPECT_EQ(flushGatheredWrites(), -1);
        if (what == "replacing open") {
            const int other = openFile(path().c_str(), 1, OFW_REPLACE);
            ASSERT_GT(other, 0);
            EXPECT_EQ(closeFile(other), 0);
        } else if (what == "truncate") {
            EXPECT_EQ(truncateFile(h), 0);
        } else {
            dropGatheredBlock(h);
        }
        EXPECT_EQ(heldRecordCount(h), 0);
        EXPECT_EQ(flushGatheredWrites(), 0);
        EXPECT_EQ(closeFile(h), 0);
    }
}

// Two handles on one file: the second's read or write waits for the first's
// held block (answering 4239), so nothing of it lands where the block goes.
TEST_F(WriteGatheringTest, ASecondHandleOnTheFileWaitsForTheHeldBlock)
{
    std::string all;
    const int h = openGathering();
    const int other = openFile(path().c_str(), 1, OFW_EXISTING);
    ASSERT_GT(other, 0);
    {
        const LittleRoom room(1000);
        for (int i = 0; i < 100; ++i) {
            const std::string l = line(i);
            ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
            all += l;
        }
        EXPECT_EQ(flushGatheredWrites(), -1);
        char byte;
        EXPECT_EQ(readFile(other, &byte, 1), -1);
        EXPECT_EQ(getLastZqError(), 4239);
        setFilePosition(other, SEEK_METHOD_START, static_cast<std::int64_t>(all.size()));
        EXPECT_EQ(writeFile(other, "x", 1), -1);
        EXPECT_EQ(getLastZqError(), 4239);
    }
    setFilePosition(other, SEEK_METHOD_START, static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(writeFile(other, "END\r\n", 5), 5);
    EXPECT_EQ(closeFile(other), 0);
    EXPECT_EQ(closeFile(h), 0);
    EXPECT_EQ(onDisk(), all + "END\r\n");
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

// The allocate call as a file system answers it, counted: this program's
// own fallocate stands before the system's.
int g_allocateAnswer = 0; // 0: the system's call; else the errno it fails with
int g_roomCalls = 0;

class AllocateAnswer {
public:
    explicit AllocateAnswer(int answer)
    {
        g_allocateAnswer = answer;
        g_roomCalls = 0;
    }
    ~AllocateAnswer() { g_allocateAnswer = 0; }
    AllocateAnswer(const AllocateAnswer&) = delete;
    AllocateAnswer& operator=(const AllocateAnswer&) = delete;
};

} // namespace

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
    using Call = int (*)(int, int, off_t, off_t);
    static const Call system = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fallocate"));
    if (!(mode & FALLOC_FL_PUNCH_HOLE)) {
        ++g_roomCalls;
        if (g_allocateAnswer != 0) {
            errno = g_allocateAnswer;
            return -1;
        }
    }
    return system(fd, mode, offset, length);
}

namespace {

// Room first: a write is gathered only into room the file already has, one
// allocate call a block. Where the room cannot be taken (no room, a file
// system without the call) every write goes to the system at its call and
// answers for itself; nothing is ever held. A file system without the call
// is asked once.
TEST_F(WriteGatheringTest, AWriteIsGatheredOnlyIntoRoomTakenAhead)
{
    struct Case {
        const char* what;
        int answer;
        bool gathers;
    } cases[] = {{"room", 0, true}, {"no room", ENOSPC, false}, {"a quota", EDQUOT, false},
                 {"no allocate call", EOPNOTSUPP, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const AllocateAnswer answer(k.answer);
        const int h = openGathering();
        const std::uint64_t before = systemWriteCount();
        std::string all;
        constexpr int LINES = 10000;
        for (int i = 0; i < LINES; ++i) {
            const std::string l = line(i);
            ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
            all += l;
            EXPECT_EQ(heldRecordCount(h), 0);
        }
        const std::uint64_t blocks = all.size() / WRITE_GATHER_LIMIT + 1;
        if (k.gathers) {
            EXPECT_LE(systemWriteCount() - before, blocks);
            EXPECT_LE(static_cast<std::uint64_t>(g_roomCalls), blocks);
        } else {
            EXPECT_EQ(systemWriteCount() - before, static_cast<std::uint64_t>(LINES));
            EXPECT_EQ(onDisk(), all); // each at its call
            EXPECT_EQ(g_roomCalls, k.answer == EOPNOTSUPP ? 1 : LINES);
        }
        EXPECT_EQ(closeFile(h), 0);
        EXPECT_EQ(onDisk(), all);
    }
}

// Under a size limit the write that would pass it is refused at its call
// (4239) and keeps nothing of itself; every write answered before is on
// disk, none is held, and the close answers 0.
TEST_F(WriteGatheringTest, UnderASizeLimitOnlyTheWriteThatDoesNotFitIsRefused)
{
    const LittleRoom room(1000);
    const int h = openGathering();
    std::string answeredOk;
    int refused = -1;
    for (int i = 0; i < 100 && refused < 0; ++i) {
        const std::string l = line(i);
        setLastErrorSlot(0);
        const int n = writeFile(h, l.data(), static_cast<int>(l.size()));
        if (n == static_cast<int>(l.size())) {
            answeredOk += l;
            continue;
        }
        refused = i;
        EXPECT_LE(n, 0);
        EXPECT_EQ(getLastZqError(), 4239);
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(heldRecordCount(h), 0);
    EXPECT_EQ(onDisk(), answeredOk);
    EXPECT_EQ(closeFile(h), 0);
    EXPECT_EQ(onDisk(), answeredOk);
}

// The room taken ahead and not used goes back at the close and at the end
// of a run: a small file takes on disk about what it holds.
TEST_F(WriteGatheringTest, TheRoomNotUsedGoesBack)
{
    const auto onDiskBytes = [this] {
        struct stat st {};
        return ::stat(path().c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
    };
    for (const char* when : {"close", "the run's end"}) {
        SCOPED_TRACE(when);
        const int h = openGathering();
        const std::string l = line(1);
        ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
        ASSERT_EQ(flushGatheredWrites(), 0);
        if (onDiskBytes() < WRITE_GATHER_LIMIT)
            GTEST_SKIP() << "this file system does not take room ahead";
        if (std::string(when) == "close") {
            EXPECT_EQ(closeFile(h), 0);
        } else {
            giveBackGatheredRoom();
        }
        EXPECT_LE(onDiskBytes(), 8192);
        if (std::string(when) != "close") {
            // Gathering goes on: the next block takes its room again.
            ASSERT_EQ(writeFile(h, l.data(), static_cast<int>(l.size())), static_cast<int>(l.size()));
            EXPECT_EQ(closeFile(h), 0);
            EXPECT_EQ(onDisk(), l + l);
        }
    }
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
