/*
 * Exercises the file layer through its integer handles and path helpers, from opening, positions
 * and locks to listings, path text and the wire form of a directory entry. Tests on the fixture
 * work in a fresh directory and replace the layer's wait hook with a recorder, so pauses are
 * checked as microsecond values and cost no time. A refused call is mostly checked in two steps:
 * the return value of -1, then getLastZqError(), which has to be read before another call can set
 * it anew. The retry test feeds scripted errno values to runWithRetry, and the wildcard matcher is
 * compared with a slow recursive reference.
 */
#include "zqs/shared/file_os.h"

#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zq;

namespace {

// The hook receives nothing but the microseconds, so the record has to live outside the fixture.
// SetUp empties it, and a test that checks a later phase empties it again.
std::vector<std::int64_t> g_waits;
void recordWait(std::int64_t us) { g_waits.push_back(us); }

// Gives a test its own directory and the recording hook, and undoes both afterwards. Handles are
// not closed here, so a test closes what it opens.
class FileOsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal. dir_ keeps a copy because the array ends with SetUp.
        char tmpl[] = "/tmp/zqfileosXXXXXX";
        dir_ = mkdtemp(tmpl);
        g_waits.clear();
        // The hook is process-wide; the previous one is kept so that later tests don't inherit the
        // recorder.
        oldWait_ = setFileWaitHook(recordWait);
    }
    void TearDown() override
    {
        // Restored before the removal, so a failed assertion below cannot leave the recorder
        // installed.
        setFileWaitHook(oldWait_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Returns a temporary string: c_str() on it is valid until the end of the full expression,
    // which covers the call it is passed to but not a stored pointer.
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // ASSERT_NE needs a function returning void, and on failure it leaves this helper only; the
    // calling test goes on.
    void makeFile(const char* name, const std::string& content) const
    {
        FILE* f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    std::string dir_;
    FileWaitHook oldWait_ = nullptr;
};

TEST(FileOsFirstHandle, FirstHandleAfterStartIsTwo)
{
    // A fresh process is needed: the handle table lives for the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test binary anew for the child, so handles opened by earlier
    // tests don't count. A wrong handle shows in the exit code: 3 would give 13, and a failed open
    // (-1) gives 9.
    EXPECT_EXIT(
        {
            int h = openFile("/dev/null", 0, OFW_EXISTING);
            std::exit(h == 2 ? 0 : 10 + h);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileOsTest, MissingFileGives4152)
{
    // The error must be final: the empty wait record proves that the retry schedule was never
    // entered.
    EXPECT_EQ(openFile(path("none.dat").c_str(), 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    EXPECT_TRUE(g_waits.empty()) << "a missing file is not worth retrying";
}

TEST_F(FileOsTest, OpenModes)
{
    makeFile("a", "hello");
    // OFW_NEW refuses a name that exists and must leave the file as it was; the size of 5 read
    // below would show a truncation.
    EXPECT_EQ(openFile(path("a").c_str(), 2, OFW_NEW), -1);
    EXPECT_EQ(getLastZqError(), 4150);
    int h = openFile(path("a").c_str(), 2, OFW_USE);
    ASSERT_GT(h, 0);
    EXPECT_EQ(getFileSize(h), 5) << "OFW_USE never truncates";
    EXPECT_EQ(closeFile(h), 0);
    h = openFile(path("a").c_str(), 2, OFW_TRUNCATE);
    ASSERT_GT(h, 0);
    EXPECT_EQ(getFileSize(h), 0);
    EXPECT_EQ(closeFile(h), 0);
    // An access value of 7 and an open mode of 9 are both refused, but with different numbers:
    // 9201 for the access, also when it doesn't suit the mode, and 9203 for the mode.
    EXPECT_EQ(openFile(path("a").c_str(), 7, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 9201);
    EXPECT_EQ(openFile(path("a").c_str(), 0, OFW_REPLACE), -1) << "creating for reading only";
    EXPECT_EQ(getLastZqError(), 9201);
    EXPECT_EQ(openFile(path("a").c_str(), 2, 9), -1);
    EXPECT_EQ(getLastZqError(), 9203);
    EXPECT_EQ(openFile(dir_.c_str(), 0, OFW_EXISTING), -1) << "a directory is not a file";
}

TEST_F(FileOsTest, BadHandles)
{
    char buf[4];
    // Zero, a negative number and numbers no open has returned must give the same 4206, without
    // touching the buffer's owner or another handle's file.
    for (int h : {0, -1, 500, 499}) {
        EXPECT_EQ(readFile(h, buf, 4), -1);
        EXPECT_EQ(getLastZqError(), 4206);
    }
    EXPECT_EQ(closeFile(77), -1);
    EXPECT_EQ(getLastZqError(), 4206);
}

TEST_F(FileOsTest, PositionsAreTrackedPerHandle)
{
    makeFile("p", "0123456789");
    // Two opens of one file must not share a position: a reads 3 bytes, b reads 2 from the start,
    // and a then continues at 3 with "34", ending at 5.
    int a = openFile(path("p").c_str(), 2, OFW_EXISTING);
    int b = openFile(path("p").c_str(), 2, OFW_EXISTING);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    char buf[8] = {};
    EXPECT_EQ(readFile(a, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(readFile(b, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "01");
    EXPECT_EQ(readFile(a, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "34");
    // Seeking past the end of the 10-byte file is allowed. The write of 10 bytes at 100 leaves b
    // at 110, which is also the size that a sees.
    EXPECT_EQ(setFilePosition(b, SEEK_METHOD_START, 100), 100);
    EXPECT_EQ(writeFile(b, "abcdefghij", 10), 10);
    EXPECT_EQ(setFilePosition(b, SEEK_METHOD_CURRENT, 0), 110);
    EXPECT_EQ(getFileSize(a), 110);
    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_CURRENT, 0), 5) << "size leaves the position alone";

    // Short read: 4270 with the count.
    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_END, -4), 106);
    // From 106 only 4 of the 8 bytes exist before the end at 110. A short read returns its count
    // and not -1, so a caller has to look at the count or at 4270 to notice it; at the very end
    // the count is 0.
    EXPECT_EQ(readFile(a, buf, 8), 4);
    EXPECT_EQ(getLastZqError(), 4270);
    EXPECT_EQ(readFile(a, buf, 8), 0);
    EXPECT_EQ(getLastZqError(), 4270);

    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_START, 3), 3);
    // 3 - 5 would be before the start of the file, so the move is refused and the position stays
    // at 3, as the query two lines on confirms.
    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_CURRENT, -5), -1);
    EXPECT_EQ(getLastZqError(), 731);
    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_CURRENT, 0), 3);
    EXPECT_EQ(setFilePosition(a, 12345, 0), -1);
    EXPECT_EQ(getLastZqError(), 731);
    // setFilePosition takes this method, but seekFile refuses it, even with an offset of 0.
    EXPECT_EQ(seekFile(a, SEEK_METHOD_CURRENT, 0), -1);
    EXPECT_EQ(getLastZqError(), 731);
    EXPECT_EQ(rewindFile(a), 0);
    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_CURRENT, 0), 0);

    // The rewind above put a at 0, so the cut leaves nothing. The other handle sees the new size
    // at once, since the size belongs to the file and the position to the handle.
    EXPECT_EQ(truncateFile(a), 0);
    EXPECT_EQ(getFileSize(b), 0);
    EXPECT_EQ(setFilePosition(a, SEEK_METHOD_CURRENT, 0), 0);
    EXPECT_EQ(closeFile(a), 0);
    EXPECT_EQ(closeFile(b), 0);
}

TEST_F(FileOsTest, StdOutTwiceSharesTheSystemHandle)
{
    // The name is matched without regard to case, and both opens succeed with one descriptor
    // between them. Closing a handle must therefore leave the descriptor alone, or b and the
    // process itself would lose their output; fstat fails on a closed descriptor, which makes it
    // the probe.
    int a = openFile("STD_OUT:", 2, OFW_EXISTING);
    int b = openFile("std_out:", 2, OFW_EXISTING);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(systemDescriptor(a), systemDescriptor(b));
    EXPECT_EQ(isRegularHandle(a), 0);
    EXPECT_EQ(closeFile(a), 0);
    struct stat st;
    EXPECT_EQ(fstat(STDOUT_FILENO, &st), 0) << "standard output stays open";
    EXPECT_EQ(closeFile(b), 0);
    EXPECT_EQ(fstat(STDOUT_FILENO, &st), 0);
}

TEST(FileOsNames, DeviceAndStdOutNames)
{
    // Text after the colon doesn't stop a standard output name from matching. The last column is
    // negative: it is false for the standard output names as well as for devices, and true for
    // plain file names.
    struct Case {
        const char* name;
        bool stdOut;
        bool notDevice;
    } cases[] = {
        {"STD_OUT:", true, false}, {"std_out:x", true, false}, {"PRN:", false, false}, {"COM1:", false, false},
        {"abc", false, true},      {"/tmp/x.dat", false, true}, {"data.txt", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isStdOutName(c.name), c.stdOut) << c.name;
        EXPECT_EQ(isNotDeviceName(c.name), c.notDevice) << c.name;
    }
}

TEST_F(FileOsTest, DevicesOpenTheirLinuxEquivalent)
{
    // The name opens something that accepts and counts a written byte, yet the handle is not a
    // regular one.
    int h = openFile("nul:", 2, OFW_EXISTING);
    ASSERT_GT(h, 0);
    EXPECT_EQ(isRegularHandle(h), 0);
    EXPECT_EQ(writeFile(h, "x", 1), 1);
    EXPECT_EQ(closeFile(h), 0);
    // OFW_USE would otherwise be free to create a file of this name; the unknown device is
    // reported as a missing file instead.
    EXPECT_EQ(openFile("zzz9:", 2, OFW_USE), -1) << "unknown devices never become files";
    EXPECT_EQ(getLastZqError(), 4152);
}

// ---- retry policy ----

struct Script {
    std::vector<int> errors; // errno per failing attempt; then success
    int calls = 0;
};
// Stands in for a system call: failure is -1 with errno set. With {EAGAIN, EINTR}, calls 0 and 1
// fail and call 2 returns 42, leaving calls at 3. The 42 must come back unchanged through
// runWithRetry.
long long scripted(void* c)
{
    auto* s = static_cast<Script*>(c);
    int i = s->calls++;
    if (i < static_cast<int>(s->errors.size())) {
        errno = s->errors[i];
        return -1;
    }
    return 42;
}

TEST_F(FileOsTest, RetryPolicy)
{
    // An attempt is made at most six times with five growing waits between, 1000 to 1000000
    // microseconds, and no wait after the last failure. Errors that waiting cannot cure end the
    // run after one call. RETRY_LOCK treats EAGAIN that way too, because lockFile does its own
    // waiting between passes.
    struct Case {
        const char* what;
        RetryRow row;
        std::vector<int> errors;
        long long result;
        int calls;
        std::vector<std::int64_t> waits;
        int zqError;
    } cases[] = {
        {"success at once", RETRY_READ, {}, 42, 1, {}, 0},
        {"two transient failures", RETRY_READ, {EAGAIN, EINTR}, 42, 3, {1000, 10000}, 0},
        {"permanent refusal fails at once", RETRY_OPEN, {EACCES}, -1, 1, {}, 4205},
        {"missing file fails at once", RETRY_OPEN, {ENOENT}, -1, 1, {}, 4152},
        {"six transient failures", RETRY_WRITE, {EBUSY, EBUSY, EBUSY, EBUSY, EBUSY, EBUSY}, -1, 6,
         {1000, 10000, 100000, 500000, 1000000}, 4148},
        {"a lock conflict is not retried inside a pass", RETRY_LOCK, {EAGAIN}, -1, 1, {}, 4320},
        {"an interrupted lock is", RETRY_LOCK, {EINTR}, 42, 2, {1000}, 0},
    };
    for (const auto& c : cases) {
        g_waits.clear();
        setLanguageError(0);
        // A copy, not a reference: the counters run on for the whole process, so only the
        // difference made by this case can be checked.
        RetryCounters before = retryCounters();
        Script s{c.errors};
        EXPECT_EQ(runWithRetry(c.row, scripted, &s), c.result) << c.what;
        EXPECT_EQ(s.calls, c.calls) << c.what;
        EXPECT_EQ(g_waits, c.waits) << c.what;
        // A successful row carries 0 as filler, so the error is not looked at there.
        if (c.result < 0) {
            EXPECT_EQ(getLastZqError(), c.zqError) << c.what;
        }
        const RetryCounters& after = retryCounters();
        // Slots 0 to 4 count the waits by their place in the schedule. Two failures raise slots 0
        // and 1 by one and leave 2, 3 and 4 unchanged.
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(after.row[c.row][i] - before.row[c.row][i], i < c.waits.size() ? 1u : 0u) << c.what << i;
        // Slot 5 counts runs that gave up after the sixth attempt; a refusal at the first attempt
        // doesn't count.
        EXPECT_EQ(after.row[c.row][5] - before.row[c.row][5], c.calls == 6 && c.result < 0 ? 1u : 0u) << c.what;
        if (!c.waits.empty()) {
            // Slot 6 holds a code and not a count: that of the last retried error, so {EAGAIN,
            // EINTR} leaves the code for EINTR, even though the run then succeeded.
            EXPECT_EQ(after.row[c.row][6], osCodeFromErrno(c.errors.back())) << c.what;
        }
    }
}

// ---- locks ----

TEST(FileOsLocks, RangesOverlap)
{
    // Each range is a start and a length, and its end is exclusive: 10 with length 10 covers 10 to
    // 19, so a range starting at 20 is clear and one of 11 bytes from 0 touches byte 10. In the
    // last row both ends come to exactly the largest signed 64-bit value, so the sums must not be
    // pushed one further.
    struct Case {
        std::int64_t p, l, q, m;
        bool overlap;
    } cases[] = {
        {10, 10, 15, 10, true}, {10, 10, 20, 10, false}, {10, 10, 0, 10, false}, {10, 10, 0, 11, true},
        {10, 10, 19, 1, true},  {10, 1, 10, 1, true},    {0x7FFFFFFFFFFFFF00, 0xFF, 0x7FFFFFFFFFFFFFFE, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangesOverlap(c.p, c.l, c.q, c.m), c.overlap) << c.p << "," << c.l << " " << c.q << "," << c.m;
}

TEST_F(FileOsTest, OwnLocksAndUnlocks)
{
    makeFile("l", "x");
    int h = openFile(path("l").c_str(), 2, OFW_EXISTING);
    ASSERT_GT(h, 0);
    // The arguments after the handle are the wait in seconds, the start, the length and the tries
    // per second. This takes 10 to 19, so the next call (15 to 24) meets the handle's own record
    // and gives 4205, while 20 to 29 merely adjoins it.
    EXPECT_EQ(lockFile(h, 0, 10, 10, 1, 7), 0);
    EXPECT_EQ(lockFile(h, 0, 15, 10, 1, 7), -1);
    EXPECT_EQ(getLastZqError(), 4205);
    EXPECT_TRUE(g_waits.empty()) << "an own overlap fails without waiting";
    EXPECT_EQ(lockFile(h, 0, 20, 10, 1, 7), 0);
    EXPECT_EQ(lockFile(h, -1, 40, 1, 1, 7), -1) << "a negative wait is refused";
    EXPECT_EQ(lockFile(h, 0, 40, 0, 1, 7), -1) << "so is an empty range";

    // Unlocking needs the exact range of a recorded lock.
    EXPECT_EQ(unlockFile(h, 12, 2), -1);
    EXPECT_EQ(getLastZqError(), 4276);
    EXPECT_EQ(lockFile(h, 0, 12, 1, 1, 7), -1) << "the record for 10-19 is kept";
    EXPECT_EQ(unlockFile(h, 10, 10), 0);
    // The first unlock removed the record, so an identical second one finds nothing and fails.
    EXPECT_EQ(unlockFile(h, 10, 10), -1);
    EXPECT_EQ(getLastZqError(), 4276);
    EXPECT_EQ(lockFile(h, 0, 12, 1, 1, 7), 0);

    // Lock bytes far beyond the end, as the share and record locks do.
    EXPECT_EQ(lockFile(h, 0, 0x7E000000LL - 4 - 1000, 1, 1, 7), 0);
    // This start doesn't fit in 32 bits, so offsets have to stay 64 bits wide down to the system
    // call. The file itself is one byte long; a lock needs no data beneath it.
    EXPECT_EQ(lockFile(h, 0, 0x40FE000000LL, 216000, 1, 7), 0);
    // Several locks are still held here, and closing must release them without an explicit unlock.
    EXPECT_EQ(closeFile(h), 0);
}

// Classic POSIX record locks belong to the process: two descriptors would not conflict, and
// closing any descriptor of the file would drop them. The checks below demand locks that belong to
// the handle.
TEST_F(FileOsTest, TwoHandlesInOneProcessConflict)
{
    makeFile("l", "x");
    int a = openFile(path("l").c_str(), 2, OFW_EXISTING);
    int b = openFile(path("l").c_str(), 2, OFW_EXISTING);
    int c = openFile(path("l").c_str(), 0, OFW_EXISTING);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    // a holds 100 to 104. The probe at 102 comes from another handle, so it gives 4320 and not the
    // 4205 of an own overlap; with a wait of 0 there is a single pass and no pause.
    EXPECT_EQ(lockFile(a, 0, 100, 5, 1, 1), 0);
    EXPECT_EQ(lockFile(b, 0, 102, 1, 1, 2), -1);
    EXPECT_EQ(getLastZqError(), 4320) << "a lock held elsewhere is the system's lock violation";
    EXPECT_EQ(unmappedError().code, 33);
    EXPECT_TRUE(g_waits.empty());
    EXPECT_EQ(lockFile(b, 0, 105, 5, 1, 2), 0) << "adjacent ranges do not conflict";

    // Closing another handle on the file keeps a's lock.
    EXPECT_EQ(closeFile(c), 0);
    // Handle c held no lock, so its closing must change nothing for a.
    EXPECT_EQ(lockFile(b, 0, 100, 1, 1, 2), -1);

    // Waiting: 1 second at 4 tries per second is five passes with 250 ms between.
    g_waits.clear();
    // The pause is one second divided by the tries, 1000000 / 4 = 250000 microseconds. Four pauses
    // lie between five passes; none follows the last.
    EXPECT_EQ(lockFile(b, 1, 100, 1, 4, 2), -1);
    EXPECT_EQ(g_waits, (std::vector<std::int64_t>{250000, 250000, 250000, 250000}));

    // Closing a releases its locks.
    EXPECT_EQ(closeFile(a), 0);
    // The whole range of a is free now, and 100 to 104 adjoins the 105 to 109 that b already
    // holds.
    EXPECT_EQ(lockFile(b, 0, 100, 5, 1, 2), 0);
    EXPECT_EQ(closeFile(b), 0);
}

TEST_F(FileOsTest, AFailedSystemUnlockKeepsTheRecord)
{
    makeFile("l", "x");
    int h = openFile(path("l").c_str(), 2, OFW_EXISTING);
    ASSERT_GT(h, 0);
    ASSERT_EQ(lockFile(h, 0, 10, 10, 1, 1), 0);
    // Pull the descriptor away underneath the handle: the system unlock fails.
    int fd = systemDescriptor(h);
    // The duplicate keeps the open file alive while its original number is closed, so that it can
    // be put back later.
    int spare = dup(fd);
    ASSERT_EQ(close(fd), 0);
    // The record may be dropped only once the system has released the lock. Otherwise the handle
    // would forget a lock that is still in force, and closeFile would have nothing left to
    // release.
    EXPECT_EQ(unlockFile(h, 10, 10), -1);
    EXPECT_EQ(getLastZqError(), 4206);
    EXPECT_EQ(lockFile(h, 0, 15, 1, 1, 1), -1) << "the range is still recorded";
    EXPECT_EQ(getLastZqError(), 4205);
    EXPECT_EQ(closeFile(h), -1) << "a lock that cannot be released keeps the handle open";
    // Put the descriptor back; now everything can be released.
    ASSERT_EQ(dup2(spare, fd), fd);
    close(spare);
    EXPECT_EQ(closeFile(h), 0);
}

TEST_F(FileOsTest, CloseReleasesSeveralLocks)
{
    makeFile("l", "x");
    int a = openFile(path("l").c_str(), 2, OFW_EXISTING);
    int b = openFile(path("l").c_str(), 2, OFW_EXISTING);
    // The ranges 0 to 4, 10 to 14 and 20 to 24 leave gaps, so they remain three separate locks. A
    // close that stopped after the first would fail the second loop at i = 1.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(lockFile(a, 0, 10 * i, 5, 1, 1), 0);
    EXPECT_EQ(closeFile(a), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lockFile(b, 0, 10 * i, 5, 1, 1), 0);
    EXPECT_EQ(closeFile(b), 0);
}

TEST_F(FileOsTest, LocksConflictAcrossProcesses)
{
    makeFile("l", "x");
    // Two pipes fix the order of events: the child locks and sends a byte, the parent probes and
    // answers, and the child then unlocks and exits. Neither side relies on sleeping.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opened after the fork, so parent and child don't share one open file, to which a lock
        // might belong jointly.
        int h = openFile(path("l").c_str(), 2, OFW_EXISTING);
        char c = h > 0 && lockFile(h, 0, 1000, 10, 1, 1) == 0 ? 'L' : 'F';
        if (write(toParent[1], &c, 1) != 1)
            _exit(2);
        if (read(toChild[0], &c, 1) != 1)
            _exit(3);
        // _exit skips the exit handlers and stream buffers inherited from the test process. The
        // code tells which step failed: 2 for sending, 3 for receiving, 4 for unlocking.
        _exit(unlockFile(h, 1000, 10) == 0 ? 0 : 4);
    }
    char c = 0;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    int h = openFile(path("l").c_str(), 2, OFW_EXISTING);
    ASSERT_GT(h, 0);
    // The child holds 1000 to 1009, so 1005 is refused and 1010 is the first byte the parent can
    // have.
    EXPECT_EQ(lockFile(h, 0, 1005, 1, 1, 1), -1);
    EXPECT_EQ(getLastZqError(), 4320);
    EXPECT_EQ(lockFile(h, 0, 1010, 1, 1, 1), 0);
    ASSERT_EQ(write(toChild[1], "u", 1), 1);
    int status = 0;
    // Only the child's end proves that the unlock has happened; trying 1005 before this would be a
    // race.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(lockFile(h, 0, 1005, 1, 1, 1), 0);
    EXPECT_EQ(closeFile(h), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

TEST(FileTimeTest, SecondsOutsideAFileTimeAreRefused)
{
    // The 5 is a marker: a refused conversion must leave the output untouched.
    FileTime t = 5;
    for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, -11644473601.0, 9.1e11, 1.0e300}) {
        EXPECT_FALSE(fileTimeFromSeconds(seconds, t)) << seconds;
        EXPECT_EQ(t, 5u) << seconds;
    }
    // File times count units of 100 nanoseconds from 1601, which is 11644473600 seconds before the
    // Unix epoch. That makes -11644473600 the lowest value accepted, giving 0, and one second less
    // is refused above. For -1.5 the result is 1.5 * 10000000 = 15000000 units before the epoch.
    struct Case {
        double seconds;
        FileTime time;
    } cases[] = {{0.0, FILETIME_UNIX_EPOCH},
                 {-11644473600.0, 0},
                 {-1.5, FILETIME_UNIX_EPOCH - 15000000},
                 {1700000000.5, FILETIME_UNIX_EPOCH + 17000000005000000ULL}};
    for (const Case& c : cases) {
        ASSERT_TRUE(fileTimeFromSeconds(c.seconds, t)) << c.seconds;
        EXPECT_EQ(t, c.time) << c.seconds;
        EXPECT_EQ(fileTimeFromSeconds(c.seconds), c.time) << c.seconds;
    }
    // The plain form keeps to the range.
    EXPECT_EQ(fileTimeFromSeconds(std::nan("")), 0u);
    EXPECT_EQ(fileTimeFromSeconds(-1.0e300), 0u);
    // Two very different inputs give one result, so values that are too large end at a fixed upper
    // limit, just as NaN and values that are too small end at 0.
    EXPECT_EQ(fileTimeFromSeconds(1.0e300), fileTimeFromSeconds(9.0e11));
}

TEST_F(FileOsTest, FileTimeAndIdentity)
{
    makeFile("t", "x");
    // The half second has to survive being set on the file and read back through a handle, so a
    // path that kept whole seconds would fail.
    FileTime t = fileTimeFromSeconds(1700000000.5);
    EXPECT_EQ(setFileTime(path("t").c_str(), t), 0);
    int a = openFile(path("t").c_str(), 0, OFW_EXISTING);
    int b = openFile(path("t").c_str(), 0, OFW_EXISTING);
    FileTime got = 0;
    EXPECT_EQ(getOpenFileTime(a, &got), 0);
    EXPECT_EQ(got, t);
    EXPECT_DOUBLE_EQ(fileTimeToSeconds(got), 1700000000.5);
    std::uint32_t v1, h1, l1, v2, h2, l2;
    EXPECT_EQ(getFileIdentity(a, &v1, &h1, &l1), 0);
    EXPECT_EQ(getFileIdentity(b, &v2, &h2, &l2), 0);
    // The three numbers identify a file together: two opens of the same file must agree in each of
    // them.
    EXPECT_TRUE(v1 == v2 && h1 == h2 && l1 == l2);
    closeFile(a);
    closeFile(b);
    EXPECT_EQ(setFileTime(path("none").c_str(), t), -1);
    EXPECT_EQ(getLastZqError(), 4152);
}

TEST(FileOsMisc, LargeFileOptionCodes)
{
    // The codes follow no formula (1 gives 2, but 2 gives 4), so each is checked by itself; 5 lies
    // outside the table and gives -1.
    EXPECT_EQ(largeFileOptionCode(1), 2);
    EXPECT_EQ(largeFileOptionCode(2), 4);
    EXPECT_EQ(largeFileOptionCode(3), 5);
    EXPECT_EQ(largeFileOptionCode(4), 6);
    EXPECT_EQ(largeFileOptionCode(5), -1);
}

// ---- directory helpers ----

bool matchReference(const char* p, const char* n)
{
    // At the end of the name the rest of the pattern may consist of stars and dots, which is why
    // "REPORT." and "REPORT.*" both match "report". A '?' left over fails, since it needs a
    // character.
    if (!*n) {
        for (; *p; ++p)
            if (*p != '*' && *p != '.')
                return false;
        return true;
    }
    if (!*p)
        return false;
    if (*p == '*') {
        // The star tries each length from zero up. The end of the name is tried too, before the
        // loop gives up, so "*" matches the empty name.
        for (const char* m = n;; ++m) {
            if (matchReference(p + 1, m))
                return true;
            if (!*m)
                return false;
        }
    }
    // tolower is defined for unsigned char values and EOF, so a negative char has to be cast
    // first. Advancing both pointers is sound because both strings are known to have a character
    // here.
    if (*p == '?' || std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*n)))
        return matchReference(p + 1, n + 1);
    return false;
}

TEST(FileOsWildcard, Cases)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.DAT", "report.dat", true}, {"*.DAT", "report.datx", false}, {"REPORT.*", "REPORT", true},
        {"REPORT.", "report", true},   {"*.*", "anything", true},       {"*.*", "a.b.c", true},
        {"?", "", false},              {"a?c", "ABC", true},            {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},    {"", "", true},                  {"", "a", false},
        {"*", "", true},               {"*x", "abx", true},             {"*x*x", "xx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(FileOsWildcard, AgreesWithTheRecursiveDefinition)
{
    // The seed is fixed and the output of mt19937 is set by the standard, so a disagreement comes
    // back on the next run.
    std::mt19937 rng(12345);
    const char alphabet[] = "ab.*?";
    for (int i = 0; i < 20000; ++i) {
        std::string p, n;
        // Patterns and names have 0 to 6 characters, short enough for the reference's repeated
        // backtracking. Names draw on the first three letters of the alphabet, so a wildcard
        // character never occurs in a name.
        for (int k = rng() % 7; k > 0; --k)
            p += alphabet[rng() % 5];
        for (int k = rng() % 7; k > 0; --k)
            n += alphabet[rng() % 3];
        ASSERT_EQ(matchWildcard(p.c_str(), n.c_str()), matchReference(p.c_str(), n.c_str())) << p << " / " << n;
    }
}

TEST(FileOsWildcard, ManyStarsStayFast)
{
    // The name has no b, so the match must fail, but a matcher that backtracks through each star
    // would first try an enormous number of ways to split 5000 characters. Such a matcher shows as
    // a hanging test, not as a failed check.
    std::string name(5000, 'a');
    std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(matchWildcard(pattern.c_str(), name.c_str()));
}

TEST(FileOsShortName, Cases)
{
    // A name that fits comes back unchanged in its own case; one that doesn't gives an empty
    // string and is not shortened. Eight characters pass without an extension and nine don't,
    // while a leading dot counts as one of the eight.
    struct Case {
        const char* name;
        const char* shortName;
    } cases[] = {
        {"LONGFILENAME.TEXT", ""}, {"A.B", "A.B"}, {"REPORT.DAT", "REPORT.DAT"}, {".profile", ".profile"}, {".profiles", ""},
        {"ABCDEFGH", "ABCDEFGH"},  {"ABCDEFGHI", ""}, {"a.b.cd", "a.b.cd"},     {"abcdefgh.ijkl", ""},
    };
    for (const auto& c : cases) {
        char out[16];
        makeShortName(c.name, out);
        EXPECT_STREQ(out, c.shortName) << c.name;
    }
}

TEST_F(FileOsTest, ListDirectory)
{
    makeFile("a.dat", "12345");
    makeFile("B.DAT", "1");
    makeFile("report", "");
    makeFile("report.txt", "");
    ASSERT_EQ(mkdir(path("sub.dat").c_str(), 0755), 0);
    std::vector<DirListEntry> e;

    // The system returns directory entries in no fixed order, so names are sorted before
    // comparing. Capturing e by reference makes each call read the latest listing; capitals sort
    // before small letters, hence "B.DAT" first.
    auto names = [&] {
        std::vector<std::string> n;
        for (const auto& x : e)
            n.push_back(x.name);
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(listDirectory((dir_ + "/*.DAT").c_str(), LIST_FILES, e), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"B.DAT", "a.dat"}));
    EXPECT_EQ(listDirectory((dir_ + "/*.dat").c_str(), LIST_DIRECTORIES, e), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"sub.dat"}));
    EXPECT_TRUE(e[0].flags & DIRENT_DIRECTORY);
    // With no flag both kinds are listed: two files and one directory. The count of 3 also shows
    // that the vector is replaced and not added to.
    EXPECT_EQ(listDirectory((dir_ + "/*.dat").c_str(), 0, e), 0);
    EXPECT_EQ(e.size(), 3u);
    EXPECT_EQ(listDirectory((dir_ + "/REPORT.").c_str(), 0, e), -1) << "no wildcard: the exact name";
    // With a wildcard present the final dot matches the end of a name without an extension, so
    // "report" is found and "report.txt" is not.
    EXPECT_EQ(listDirectory((dir_ + "/report*.").c_str(), 0, e), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"report"}));
    EXPECT_EQ(listDirectory((dir_ + "/a.dat").c_str(), LIST_FILES, e), 0);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].size, 5u);
    EXPECT_STREQ(e[0].shortName, "a.dat");
    // Only the owner's bits are compared, since the umask of the test run may clear the others.
    EXPECT_EQ(e[0].protection & 0600, 0600);
    EXPECT_TRUE(e[0].flags & DIRENT_PERMISSION_BITS);
    EXPECT_GE(e[0].year, 2020);

    EXPECT_EQ(listDirectory((dir_ + "/none.dat").c_str(), 0, e), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    EXPECT_EQ(listDirectory((dir_ + "/*.xyz").c_str(), 0, e), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    EXPECT_EQ(listDirectory((dir_ + "/nodir/*.xyz").c_str(), 0, e), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    // An overlong path gets its own number, 4129, while a missing name, a pattern without matches
    // and a missing directory share 4152.
    EXPECT_EQ(listDirectory(std::string(600, 'a').c_str(), 0, e), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST_F(FileOsTest, RenameNeverOverwrites)
{
    makeFile("from", "1");
    makeFile("to", "2");
    // The last argument permits replacing: with 0 an existing target is refused with 4150, and
    // with 1 it is replaced and the old name disappears.
    EXPECT_EQ(renameFile(path("from").c_str(), path("to").c_str(), 0), -1);
    EXPECT_EQ(getLastZqError(), 4150);
    EXPECT_EQ(renameFile(path("from").c_str(), path("to").c_str(), 1), 0);
    EXPECT_NE(access(path("from").c_str(), F_OK), 0);
    // Replacing a file with itself keeps it.
    EXPECT_EQ(renameFile(path("to").c_str(), path("to").c_str(), 1), 0);
    EXPECT_EQ(access(path("to").c_str(), F_OK), 0);
    EXPECT_EQ(renameFile(path("gone").c_str(), path("x").c_str(), 0), -1);
    EXPECT_EQ(getLastZqError(), 4152);
}

TEST_F(FileOsTest, FreeSpaceAndFullPaths)
{
    double free = 0;
    EXPECT_EQ(getDiskFreeSpace(dir_.c_str(), &free), 0);
    EXPECT_GT(free, 0);
    // A path that doesn't exist yet must still get an answer, so a caller can ask before creating
    // the directories.
    EXPECT_EQ(getDiskFreeSpace((dir_ + "/not/yet/there").c_str(), &free), 0);
    char out[512];
    // The path is worked out as text, since none of these directories need exist: "b/.." cancels
    // out, and "." and the doubled slash disappear. A ".." at the root stays at the root.
    EXPECT_EQ(getOsFullPath("/a/./b/../c//d", out, sizeof out), 0);
    EXPECT_STREQ(out, "/a/c/d");
    EXPECT_EQ(getOsFullPath("/../..", out, sizeof out), 0);
    EXPECT_STREQ(out, "/");
    // The result needs 8 bytes with its terminator, so 5 must be refused and not filled with a
    // shortened path.
    EXPECT_EQ(getOsFullPath("/abcdef", out, 5), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST(FileOsPaths, SplitUncPath)
{
    // A share with nothing after it gets a single backslash as its rest, so the rest is never
    // empty on success. Refused are a drive path, a server without a share and an empty server
    // name.
    struct Case {
        const char* path;
        int result;
        const char* share;
        const char* rest;
    } cases[] = {
        {"\\\\server\\share", 0, "\\\\server\\share", "\\"},
        {"\\\\server\\share\\dir\\f", 0, "\\\\server\\share", "\\dir\\f"},
        {"C:\\X", 4399, "", ""},
        {"\\\\srv", 4399, "", ""},
        {"\\\\\\x", 4399, "", ""},
    };
    for (const auto& c : cases) {
        char share[64] = "", rest[64] = "";
        int r = splitUncPath(c.path, share, rest, 64);
        if (c.result) {
            EXPECT_EQ(r, -1) << c.path;
            EXPECT_EQ(getLastZqError(), c.result) << c.path;
        } else {
            EXPECT_EQ(r, 0) << c.path;
            EXPECT_STREQ(share, c.share);
            EXPECT_STREQ(rest, c.rest);
        }
    }
}

TEST(FileOsPaths, AppendDirSeparator)
{
    // Eight bytes hold "/a/b/" easily, but "/abcdef" has 7 characters and would need 9 with its
    // separator and terminator. A separator already present is not doubled, and the empty path
    // becomes the root.
    char out[8];
    EXPECT_EQ(appendDirSeparator("", out, 8), 0);
    EXPECT_STREQ(out, "/");
    EXPECT_EQ(appendDirSeparator("/a/b", out, 8), 0);
    EXPECT_STREQ(out, "/a/b/");
    EXPECT_EQ(appendDirSeparator("/a/b/", out, 8), 0);
    EXPECT_STREQ(out, "/a/b/");
    EXPECT_EQ(appendDirSeparator("/abcdef", out, 8), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST(FileOsWire, DirListEntryRoundTrip)
{
    DirListEntry e{};
    std::strcpy(e.name, "report.dat");
    std::strcpy(e.shortName, "report.dat");
    // Chosen to need more than 32 bits, with different halves: the bytes checked below, 1 at index
    // 3 and 5 at index 7, show the size at the front with its high bytes first.
    e.size = 0x100000005ULL;
    e.year = 2026;
    e.month = 12;
    e.day = 13;
    e.hour = 23;
    e.minute = 59;
    e.protection = 0644;
    e.flags = DIRENT_PERMISSION_BITS;
    std::vector<std::uint8_t> wire;
    encodeDirListEntry(e, wire);
    // Of the 48 bytes, 26 have a fixed layout; each name adds its 10 characters and one byte more.
    EXPECT_EQ(wire.size(), 26u + 11 + 11);
    EXPECT_EQ(wire[3], 1);
    EXPECT_EQ(wire[7], 5);
    DirListEntry d;
    EXPECT_EQ(decodeDirListEntry(wire.data(), static_cast<int>(wire.size()), d), static_cast<int>(wire.size()));
    // This compares whole structures, including the bytes behind the ends of the names, so the
    // decoder must leave those at zero as e has them.
    EXPECT_EQ(std::memcmp(&e, &d, sizeof e), 0);
    // Every cut-off form is refused.
    for (std::size_t n = 0; n < wire.size(); ++n)
        EXPECT_EQ(decodeDirListEntry(wire.data(), static_cast<int>(n), d), -1) << n;
}

} // namespace
