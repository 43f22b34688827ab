/*
 * Tests the zq file calls, which take one integer handle whatever stands behind it: a local file
 * (1 to 499), a file on the terminal's machine (500 to 999), a debugger window number (from 1000),
 * the console or the printer. HandlesTest maps C: onto a temporary folder and records device
 * output through hooks. TerminalFilesTest adds a FakeTerminal that answers "@:" requests in this
 * process, so bad replies, request counts and lost connections can be staged. A failing call
 * mostly shows as -1 with its code in getLastZqError, to be read before another call replaces it.
 */
#include "zqs/files/handles.h"

#include "zqs/runtime/drives.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace zq;

namespace {

// The route hooks capture nothing and write here instead. The values outlive a test, so SetUp
// clears them.
std::string g_console, g_printer, g_debug;
int g_printerOpens = 0, g_printerCloses = 0;

class HandlesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zqhandlesXXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
        g_console.clear();
        g_printer.clear();
        g_debug.clear();
        g_printerOpens = g_printerCloses = 0;
        HandleRouteHooks hooks;
        hooks.debuggerWrite = [](int h, const void* d, int n) {
            // The handle goes in front of the data, so a test sees which debugger handle a write
            // came through.
            g_debug += std::to_string(h) + ":" + std::string(static_cast<const char*>(d), n);
            return n;
        };
        // Unlike the debugger hook, which returns the count, this one and the printer's return 0
        // for success; zqWriteFile still answers the full length to its caller.
        hooks.consoleWrite = [](const void* d, int n) {
            g_console.append(static_cast<const char*>(d), n);
            return 0;
        };
        // A negative answer carries the error code: -4152 makes zqOpenFile return -1 with 4152 as
        // the last error.
        hooks.printerOpen = [](const char* name) {
            ++g_printerOpens;
            return std::strcmp(name, "PRN:/BAD") == 0 ? -4152 : 0;
        };
        hooks.printerWrite = [](const void* d, int n) {
            g_printer.append(static_cast<const char*>(d), n);
            return 0;
        };
        hooks.printerClose = [] {
            ++g_printerCloses;
            return 0;
        };
        setHandleRouteHooks(hooks);
    }
    void TearDown() override
    {
        // A test that stopped early may leave the printer open; it is closed while the hook that
        // closes it is still installed.
        if (printerChannelOpen())
            zqCloseFile(PRINTER_HANDLE);
        setHandleRouteHooks({});
        resetDriveTable();
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string root_;
};

TEST_F(HandlesTest, LocalFilesThroughLanguageNames)
{
    char opened[PATH_BUFFER];
    int h = zqOpenFile("C:\\data\\report.txt", opened, 2, OFW_REPLACE);
    ASSERT_GE(h, 1);
    ASSERT_LE(h, 499);
    EXPECT_STREQ(opened, "C:\\data\\report.txt");
    EXPECT_EQ(zqWriteFile(h, "hello world", 11), 11);
    EXPECT_EQ(zqGetFileSize(h), 11);
    // Offset 6 is the "w" of "hello world". The buffer starts zeroed, so the five bytes read there
    // end as a string.
    EXPECT_EQ(zqSeekFile(h, SEEK_METHOD_START, 6), 6);
    char buf[16] = {};
    EXPECT_EQ(zqReadFile(h, buf, 5), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(zqRewindFile(h), 0);
    EXPECT_EQ(zqReadFile(h, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(zqIsRegularFile(h), 1);
    FileTime t = 0;
    EXPECT_EQ(zqGetFileTime(h, &t), 0);
    EXPECT_GT(t, FILETIME_UNIX_EPOCH);
    EXPECT_EQ(zqLockFile(h, 0, 100, 1, 1), 0);
    EXPECT_EQ(zqUnlockFile(h, 100, 1), 0);
    // The last read left the file at position 5, yet its size below is 0: truncating empties the
    // file and does not cut at the position.
    EXPECT_EQ(zqTruncateFile(h), 0);
    EXPECT_EQ(zqCloseFile(h), 0);
    struct stat st;
    EXPECT_EQ(stat((root_ + "/data/report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    EXPECT_EQ(zqOpenFile("C:\\data\\missing.txt", nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    // Each kind of bad name has its own code: 600 for a wildcard, 4215 for a drive that is not in
    // the table, 4129 for a name that is too long.
    EXPECT_EQ(zqOpenFile("C:\\data\\x?.txt", nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 600);
    EXPECT_EQ(zqOpenFile("E:\\x.txt", nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4215);
    EXPECT_EQ(zqOpenFile(std::string(600, 'a').c_str(), nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST_F(HandlesTest, DebuggerHandles)
{
    int h = zqOpenFile("DEBUG:7", nullptr, 2, OFW_REPLACE);
    // A debugger handle is 1000 plus the number in the name, or 1000 when there is none. The
    // number may go up to 9999, which gives 10999; 10000 is refused.
    EXPECT_EQ(h, 1007);
    EXPECT_EQ(zqOpenFile("debug:", nullptr, 2, OFW_REPLACE), 1000);
    EXPECT_EQ(zqOpenFile("DEBUG:9999", nullptr, 2, OFW_REPLACE), 10999);
    EXPECT_EQ(zqOpenFile("DEBUG:10000", nullptr, 2, OFW_REPLACE), -1);
    EXPECT_EQ(getLastZqError(), 4129);
    EXPECT_EQ(zqWriteFile(h, "abc", 3), 3);
    EXPECT_EQ(g_debug, "1007:abc");
    char buf[4];
    // The calls run while this table is being filled, so only their results are kept; each failure
    // may replace the last error. That is why the read is made once more below, right before its
    // code is checked.
    const struct {
        const char* what;
        long long result;
    } refused[] = {
        {"read", zqReadFile(h, buf, 4)},         {"seek", zqSeekFile(h, SEEK_METHOD_START, 0)},
        {"rewind", zqRewindFile(h)},             {"size", zqGetFileSize(h)},
        {"truncate", zqTruncateFile(h)},         {"lock", zqLockFile(h, 0, 1, 1, 0)},
        {"unlock", zqUnlockFile(h, 1, 1)},
    };
    for (const auto& r : refused)
        EXPECT_EQ(r.result, -1) << r.what;
    EXPECT_EQ(zqReadFile(h, buf, 4), -1);
    EXPECT_EQ(getLastZqError(), 626);
    // Not being a regular file is an ordinary answer here, not an error.
    EXPECT_EQ(zqIsRegularFile(h), 0);
    EXPECT_EQ(zqCloseFile(h), 0);
}

// With nothing installed behind them, device writes fail instead of
// dropping the data.
TEST_F(HandlesTest, UnsetRoutesRefuseWrites)
{
    setHandleRouteHooks({});
    EXPECT_EQ(zqWriteFile(zqOpenFile("DEBUG:7", nullptr, 2, OFW_REPLACE), "abc", 3), -1);
    EXPECT_EQ(getLastZqError(), 626);
    EXPECT_EQ(zqWriteFile(zqOpenFile("CON:", nullptr, 2, OFW_REPLACE), "abc", 3), -1);
    EXPECT_EQ(getLastZqError(), 4206);
    // The printer is refused already at the open, so there is no handle to write to; the debugger
    // failed above only at the write.
    EXPECT_EQ(zqOpenFile("PRN:/10", nullptr, 2, OFW_REPLACE), -1);
    EXPECT_EQ(getLastZqError(), 9308);
}

TEST_F(HandlesTest, ConsoleAndPrinter)
{
    // Device names match in any letter case, and with a colon in front.
    EXPECT_EQ(zqOpenFile("con:", nullptr, 2, OFW_REPLACE), CONSOLE_HANDLE);
    EXPECT_EQ(zqOpenFile(":CON:", nullptr, 2, OFW_REPLACE), CONSOLE_HANDLE);
    EXPECT_EQ(zqWriteFile(CONSOLE_HANDLE, "line", 4), 4);
    EXPECT_EQ(g_console, "line");
    char buf[4];
    EXPECT_EQ(zqReadFile(CONSOLE_HANDLE, buf, 4), -1);
    EXPECT_EQ(getLastZqError(), 4206);
    EXPECT_EQ(zqCloseFile(CONSOLE_HANDLE), 0);

    // Nothing has opened the printer yet, so its fixed handle is refused with 9308, not with the
    // 4206 of an unknown handle.
    EXPECT_EQ(zqWriteFile(PRINTER_HANDLE, "x", 1), -1);
    EXPECT_EQ(getLastZqError(), 9308);
    EXPECT_EQ(zqCloseFile(PRINTER_HANDLE), -1);
    EXPECT_EQ(getLastZqError(), 9308);
    EXPECT_EQ(zqOpenFile("PRN:/10", nullptr, 2, OFW_REPLACE), PRINTER_HANDLE);
    EXPECT_EQ(zqWriteFile(PRINTER_HANDLE, "page", 4), 4);
    EXPECT_EQ(g_printer, "page");
    // A second printer open closes the first channel.
    EXPECT_EQ(zqOpenFile("WIN:/1", nullptr, 2, OFW_REPLACE), PRINTER_HANDLE);
    // Two opens and one close: the second open closed the channel of the first before the test
    // closed anything itself.
    EXPECT_EQ(g_printerOpens, 2);
    EXPECT_EQ(g_printerCloses, 1);
    EXPECT_EQ(zqCloseFile(PRINTER_HANDLE), 0);
    EXPECT_FALSE(printerChannelOpen());
    EXPECT_EQ(zqOpenFile("PRN:/BAD", nullptr, 2, OFW_REPLACE), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    // A failed open must leave no printer channel behind, or the next write would go to a printer
    // that never opened.
    EXPECT_FALSE(printerChannelOpen());
}

TEST_F(HandlesTest, HandlesOutsideEveryRange)
{
    char buf[4];
    // Zero and negative numbers lie below the local range, and 11002 lies above the highest
    // debugger handle, 10999.
    for (int h : {0, -5, 11002, 20000}) {
        EXPECT_EQ(zqReadFile(h, buf, 4), -1) << h;
        EXPECT_EQ(getLastZqError(), 4206) << h;
        EXPECT_EQ(zqWriteFile(h, buf, 4), -1) << h;
        EXPECT_EQ(zqCloseFile(h), -1) << h;
        EXPECT_EQ(getLastZqError(), 4206) << h;
    }
    // 77 lies in the local range but no open gave it out, so it is refused with the same code as a
    // number outside the ranges.
    EXPECT_EQ(zqReadFile(77, buf, 4), -1) << "an empty local slot";
    EXPECT_EQ(getLastZqError(), 4206);
}

TEST_F(HandlesTest, NameOperations)
{
    int h = zqOpenFile("C:\\data\\a.txt", nullptr, 2, OFW_REPLACE);
    ASSERT_GT(h, 0);
    zqCloseFile(h);
    EXPECT_EQ(zqRenameFile("C:\\data\\a.txt", "C:\\data\\b.txt", 0), 0);
    h = zqOpenFile("C:\\data\\c.txt", nullptr, 2, OFW_REPLACE);
    zqCloseFile(h);
    // Renaming does not overwrite: c.txt exists, so the call fails with 4150 and b.txt keeps its
    // name for the checks that follow.
    EXPECT_EQ(zqRenameFile("C:\\data\\b.txt", "C:\\data\\c.txt", 0), -1);
    EXPECT_EQ(getLastZqError(), 4150);
    // A rename cannot cross from this machine to the terminal's.
    EXPECT_EQ(zqRenameFile("C:\\data\\b.txt", "@:c.txt", 0), -1);
    EXPECT_EQ(getLastZqError(), 4138);
    EXPECT_EQ(zqIsRegularName("C:\\data\\b.txt"), 1);
    EXPECT_EQ(zqIsRegularName(":com1:"), 0);
    EXPECT_EQ(zqIsRegularName("STD_OUT:"), 0);

    // '!' takes the write permission away from everyone, and a blank gives it back at least to the
    // owner. Terminal names are refused.
    EXPECT_EQ(zqSetFileAttributes("C:\\data\\b.txt", '!'), 0);
    struct stat st;
    ASSERT_EQ(stat((root_ + "/data/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(zqSetFileAttributes("C:\\data\\b.txt", ' '), 0);
    ASSERT_EQ(stat((root_ + "/data/b.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(zqSetFileAttributes("@:b.txt", '!'), -1);
    EXPECT_EQ(getLastZqError(), 626);

    // A whole number of seconds must come through the conversion to FileTime and back unchanged.
    FileTime t = fileTimeFromSeconds(1600000000);
    EXPECT_EQ(zqSetFileTime("C:\\data\\b.txt", t), 0);
    ASSERT_EQ(stat((root_ + "/data/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);

    EXPECT_EQ(zqDeleteFile("C:\\data\\b.txt"), 0);
    EXPECT_EQ(zqDeleteFile("C:\\data\\b.txt"), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    // A name on this machine is refused with 626; the terminal test below gets a full path for an
    // "@:" name.
    EXPECT_EQ(zqFindFullPath("C:\\data\\c.txt", nullptr), -1);
    EXPECT_EQ(getLastZqError(), 626);
}

} // namespace

#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"

namespace {

TEST_F(HandlesTest, TerminalUnavailable)
{
    // Without a terminal every "@:" request reports the missing reply.
    server::resetRemoteLayer();
    setVersionMatched(true);
    EXPECT_EQ(zqOpenFile("@:report.txt", nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4620);
    char buf[4];
    // 500 is the first terminal handle. No open gave it out, yet the request is tried, so the
    // error is the missing reply and not 4206.
    EXPECT_EQ(zqReadFile(500, buf, 4), -1);
    EXPECT_EQ(getLastZqError(), 4620);
}

} // namespace

// ---- files on the terminal's machine, through a terminal in this process ----

#include "tests/files/fake_terminal.h"
#include "zqs/files/share.h"
#include "zqs/files/shareops.h"
#include "zqs/shared/errnums.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using zq::testing::FakeTerminal;
using zq::testing::FakeTerminalScope;

// Runs the handle tests' setting with a terminal in place. Its folder lies inside root_, so the
// base fixture creates the parent first and removes both at the end.
class TerminalFilesTest : public HandlesTest {
protected:
    void SetUp() override
    {
        HandlesTest::SetUp();
        term_.dir = root_ + "/term";
        ASSERT_EQ(mkdir(term_.dir.c_str(), 0755), 0);
        scope_ = std::make_unique<FakeTerminalScope>(term_);
    }
    void TearDown() override
    {
        // The scope takes the terminal out of the remote layer before the folder it serves is
        // deleted.
        scope_.reset();
        HandlesTest::TearDown();
    }
    // The scope keeps a pointer to this object, so it is declared first and destroyed last.
    FakeTerminal term_;
    std::unique_ptr<FakeTerminalScope> scope_;
};

TEST_F(TerminalFilesTest, OpenReadWriteSeekClose)
{
    int h = zqOpenFile("@:report.txt", nullptr, 2, OFW_REPLACE);
    // The fake terminal adds 500 to its own handle before sending it and subtracts 500 from the
    // handles it gets back.
    ASSERT_GE(h, 500);
    ASSERT_LE(h, 999);
    EXPECT_EQ(term_.lastCode, OPEN_FILE_CALL);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(term_.lastArgs[0].data())), "@:report.txt");
    EXPECT_EQ(zqWriteFile(h, "0123456789", 10), 10);
    EXPECT_EQ(zqGetFileSize(h), 10);
    EXPECT_EQ(zqRewindFile(h), 0);
    char buf[100] = {};
    // The file holds 10 bytes and 100 are asked for: the count comes back as 10 and the last error
    // is set as well, though the reply itself carries error 0. Callers must go by the count.
    EXPECT_EQ(zqReadFile(h, buf, 100), 10);
    EXPECT_EQ(term_.lastCode, READ_FILE_CALL);
    EXPECT_EQ(term_.lastInts[0], h);
    EXPECT_EQ(term_.lastInts[1], 100);
    EXPECT_EQ(std::string(buf), "0123456789");
    EXPECT_EQ(getLastZqError(), 4270) << "a short read is the end of the file";

    // The offset needs more than 32 bits, to show that none are lost. It travels as eight bytes,
    // highest first, so 2^32 + 5 is 0 0 0 1 0 0 0 5.
    EXPECT_EQ(zqSeekFile(h, SEEK_METHOD_START, (1LL << 32) + 5), (1LL << 32) + 5);
    EXPECT_EQ(term_.lastCode, SEEKFILE_CALL);
    EXPECT_EQ(term_.lastArgs[1], (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 5}));
    // From 2^32 + 5 back by 2^33 would be position -4294967291, which the terminal's own seek
    // refuses.
    EXPECT_EQ(zqSeekFile(h, SEEK_METHOD_CURRENT, -(1LL << 33)), -1);
    EXPECT_EQ(getLastZqError(), 731) << "the terminal's error comes back";

    EXPECT_EQ(zqLockFile(h, 0, 40, 2, 0), 0);
    // The lock covers two bytes from 40. An unlock must name the same range, so a length of 3 is
    // refused and the lock stays.
    EXPECT_EQ(zqUnlockFile(h, 40, 3), -1);
    EXPECT_EQ(getLastZqError(), 4276);
    EXPECT_EQ(zqUnlockFile(h, 40, 2), 0);
    FileTime t = 0;
    EXPECT_EQ(zqGetFileTime(h, &t), 0);
    EXPECT_GT(t, FILETIME_UNIX_EPOCH);
    EXPECT_EQ(zqCloseFile(h), 0);
    // The handle is no longer good after the first close, so closing twice is an error.
    EXPECT_EQ(zqCloseFile(h), -1);
    EXPECT_EQ(getLastZqError(), 4206);

    EXPECT_EQ(zqOpenFile("@:missing.txt", nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4152);
}

TEST_F(TerminalFilesTest, RepliesThatDoNotFitAreRefused)
{
    int h = zqOpenFile("@:data.txt", nullptr, 2, OFW_REPLACE);
    ASSERT_GE(h, 500);
    ASSERT_EQ(zqWriteFile(h, "abcdefghij", 10), 10);
    char buf[8];
    std::memset(buf, 0, sizeof buf);
    struct {
        FakeTerminal::Fault fault;
        const char* what;
    } cases[] = {
        {FakeTerminal::Fault::LONG_READ, "more bytes than asked for"},
        {FakeTerminal::Fault::COUNT_MISMATCH, "a block longer than its count"},
    };
    for (const auto& c : cases) {
        term_.fault = c.fault;
        zqRewindFile(h);
        term_.fault = c.fault;
        // Only 4 of the 16 bytes are offered. The LONG_READ reply carries 14 bytes, and the other
        // fault sends 5 with a count of 4; whatever was copied past the size would overwrite a
        // '#'.
        char guard[16];
        std::memset(guard, '#', sizeof guard);
        EXPECT_EQ(zqReadFile(h, guard, 4), -1) << c.what;
        EXPECT_EQ(getLastZqError(), 4620) << c.what;
        EXPECT_EQ(std::string(guard + 4, 12), std::string(12, '#')) << c.what << ": nothing beyond the size";
        // A refused reply breaks the link, and on a broken link the next case would get 4620
        // without its fault being tried. The handle lives on, since the fake terminal still has
        // the file open.
        FakeTerminalScope::relink();
    }
    // A position takes eight bytes, and this fault sends seven.
    term_.fault = FakeTerminal::Fault::SHORT_SEEK;
    EXPECT_EQ(zqSeekFile(h, SEEK_METHOD_START, 3), -1);
    EXPECT_EQ(getLastZqError(), 4620);
    FakeTerminalScope::relink();
    // The fake terminal sends handle 1200, outside the 500 to 999 that belong to terminal files.
    term_.fault = FakeTerminal::Fault::BAD_HANDLE;
    EXPECT_EQ(zqOpenFile("@:data.txt", nullptr, 0, OFW_EXISTING), -1);
    EXPECT_EQ(getLastZqError(), 4620);
    term_.fault = FakeTerminal::Fault::NO_REPLY;
    EXPECT_EQ(zqGetFileSize(h), -1);
    EXPECT_EQ(getLastZqError(), 4620);
}

TEST_F(TerminalFilesTest, FileTimesNoFileTimeHoldsAreRefused)
{
    int h = zqOpenFile("@:data.txt", nullptr, 2, OFW_REPLACE);
    ASSERT_GE(h, 500);
    term_.fault = FakeTerminal::Fault::BAD_TIME;
    // Besides the values that are no number or infinite, these finite ones do not fit a count of
    // 100-nanosecond steps: 1.0e13 seconds make 1.0e20 steps, more than 64 bits hold, and -1.0e12
    // seconds would give a negative count.
    for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, -1.0e12, 1.0e13, 1.0e300}) {
        term_.badSeconds = seconds;
        // 77 is a mark: a refused time must leave the caller's variable as it was.
        FileTime t = 77;
        EXPECT_EQ(zqGetFileTime(h, &t), -1) << seconds;
        EXPECT_EQ(getLastZqError(), 4620) << seconds;
        EXPECT_EQ(t, 77u) << seconds;
        FakeTerminalScope::relink();
    }
    term_.badSeconds = -86400.0; // 1969 is a time like any other
    FileTime t = 0;
    EXPECT_EQ(zqGetFileTime(h, &t), 0);
    // One day is 86400 seconds of 10,000,000 steps each, so 864000000000 steps before the epoch.
    EXPECT_EQ(t, FILETIME_UNIX_EPOCH - 864000000000ULL);
}

// Read by the hook at each call, so one test can switch from network to single process halfway
// through.
bool g_standAlone = false;

TEST_F(TerminalFilesTest, FileDialogs)
{
    HandleRouteHooks hooks;
    hooks.standAlone = [] { return g_standAlone; };
    // This replaces the fixture's hooks as a whole; the console, printer and debugger routes are
    // unset for the rest of the test.
    setHandleRouteHooks(hooks);

    // Over the network the initial file must be a terminal name; the choice is opened there.
    g_standAlone = false;
    term_.dialogChoice = "@:chosen.txt";
    char opened[PATH_BUFFER];
    // The text after "SAVE:" goes to the dialog as the initial file. The name the dialog answers
    // is the one opened, and `opened` receives it.
    int h = zqOpenFile("SAVE:@:first.txt", opened, 2, OFW_REPLACE);
    ASSERT_GE(h, 500);
    EXPECT_EQ(term_.dialogInitial, "@:first.txt");
    EXPECT_STREQ(opened, "@:chosen.txt");
    zqCloseFile(h);
    // A file of this machine means nothing to a dialog on the terminal's, so it is refused with
    // 626.
    EXPECT_EQ(zqOpenFile("SAVE:local.txt", nullptr, 2, OFW_REPLACE), -1);
    EXPECT_EQ(getLastZqError(), 626);

    // In one process the dialog works on OS paths of this machine.
    g_standAlone = true;
    term_.dialogChoice = root_ + "/data/picked.txt";
    h = zqOpenFile("OPEN:start.txt", opened, 2, OFW_REPLACE);
    ASSERT_GE(h, 1);
    ASSERT_LE(h, 499);
    // The initial name is resolved through the current directory \DATA into an OS path for the
    // dialog, and the OS path chosen is turned back into a drive-letter name for the caller.
    EXPECT_EQ(term_.dialogInitial, root_ + "/data/start.txt");
    EXPECT_STREQ(opened, "C:\\data\\picked.txt");
    zqCloseFile(h);
    struct stat st;
    // OFW_REPLACE creates the file, so its presence proves that the picked path was the one
    // opened.
    EXPECT_EQ(stat((root_ + "/data/picked.txt").c_str(), &st), 0);
    setHandleRouteHooks({});
}

TEST_F(TerminalFilesTest, NamesOnTheTerminal)
{
    int h = zqOpenFile("@:a.dat", nullptr, 2, OFW_REPLACE);
    ASSERT_GE(h, 500);
    zqCloseFile(h);
    std::vector<DirListEntry> entries;
    EXPECT_EQ(zqListDirectory("@:*.DAT", LIST_FILES, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "a.dat");
    // `entries` still holds a.dat from the listing before; a failed listing must clear it and not
    // leave old names to be taken for results.
    EXPECT_EQ(zqListDirectory("@:*.xyz", 0, entries), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    EXPECT_TRUE(entries.empty());
    double free = 0;
    EXPECT_EQ(zqGetFreeSpace("@:a.dat", &free), 0);
    EXPECT_GT(free, 0);
    char full[512];
    EXPECT_EQ(zqFindFullPath("@:a.dat", full), 0);
    // No cwd is set for this terminal, so a full path is its folder followed by the name.
    EXPECT_EQ(std::string(full), term_.dir + "/a.dat");
    EXPECT_EQ(zqDeleteFile("@:a.dat"), 0);
    EXPECT_EQ(zqDeleteFile("@:a.dat"), -1);
    EXPECT_EQ(getLastZqError(), 4152);

    // The result is an array that the caller owns and frees with delete[]; it is null when the
    // terminal answers no path.
    char* sync = requestTerminalSyncPath("C:\\TERM");
    ASSERT_NE(sync, nullptr);
    EXPECT_STREQ(sync, "C:\\TERM\\");
    delete[] sync;
    EXPECT_EQ(requestTerminalSyncPath(nullptr), nullptr);
}

// The terminal's file position is followed: a seek to where the file
// stands sends nothing, any other seek goes.
TEST_F(TerminalFilesTest, ASeekToWhereTheFileStandsSendsNothing)
{
    int h = zqOpenFile("@:pos.txt", nullptr, 2, OFW_REPLACE);
    ASSERT_GE(h, 500);
    ASSERT_EQ(zqWriteFile(h, "0123456789", 10), 10);
    struct Step {
        const char* what;
        std::function<long long()> call;
        long long result;
        int seeks; // SEEKFILE requests it sends
    };
    char buf[8];
    // The steps depend on each other. Seek 5 and read 3 lead to 8, and writing 4 leads to 12, so
    // seeks to those places send nothing. A seek relative to the current place goes out even with
    // distance 0. After truncating, the position counts as unknown, so seek 0 is sent although the
    // file was just rewound.
    const Step steps[] = {
        {"seek 5", [&] { return zqSeekFile(h, SEEK_METHOD_START, 5); }, 5, 1},
        {"read 3", [&] { return zqReadFile(h, buf, 3); }, 3, 0},
        {"seek 8, where it stands", [&] { return zqSeekFile(h, SEEK_METHOD_START, 8); }, 8, 0},
        {"write 4", [&] { return zqWriteFile(h, "abcd", 4); }, 4, 0},
        {"seek 12, where it stands", [&] { return zqSeekFile(h, SEEK_METHOD_START, 12); }, 12, 0},
        {"seek from the current place", [&] { return zqSeekFile(h, SEEK_METHOD_CURRENT, 0); }, 12, 1},
        {"rewind", [&] { return zqRewindFile(h); }, 0, 1},
        {"rewind again", [&] { return zqRewindFile(h); }, 0, 0},
        {"truncate", [&] { return zqTruncateFile(h); }, 0, 0},
        {"seek 0 after truncating", [&] { return zqSeekFile(h, SEEK_METHOD_START, 0); }, 0, 1},
    };
    for (const Step& s : steps) {
        // Requests are compared with the count before the step, since the terminal's counter runs
        // on through the whole test.
        const int before = term_.count(SEEKFILE_CALL);
        EXPECT_EQ(s.call(), s.result) << s.what;
        EXPECT_EQ(term_.count(SEEKFILE_CALL) - before, s.seeks) << s.what;
    }
    EXPECT_EQ(zqCloseFile(h), 0);
    h = zqOpenFile("@:pos.txt", nullptr, 2, OFW_EXISTING);
    const int before = term_.count(SEEKFILE_CALL);
    EXPECT_EQ(zqSeekFile(h, SEEK_METHOD_START, 0), 0);
    EXPECT_EQ(term_.count(SEEKFILE_CALL) - before, 1) << "a handle just opened is not taken to stand anywhere";
    zqCloseFile(h);
}

// A copy straight onto a terminal-side file (as print copies make) that
// another user holds NOSHR is refused as one onto a file here is, and the
// held file keeps its contents. (Copies from there lock through a twin
// that only the real terminal keeps: the end-to-end COPY test has them.)
TEST_F(TerminalFilesTest, ACopyOntoAFileHeldThereIsRefused)
{
    // The temporary stream closes at the end of the statement, so the text is on disk when `put`
    // returns.
    auto put = [](const std::string& path, const std::string& text) { std::ofstream(path) << text; };
    auto get = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    put(term_.dir + "/held.dat", "held contents");
    put(root_ + "/data/src.dat", "new contents");
    const int holder = zqOpenFile("@:held.dat", nullptr, 2, OFW_EXISTING);
    ASSERT_GE(holder, 500);
    std::int64_t position = 0;
    // `position` receives the place of the lock; the unlock further down needs it, with a length
    // of 1.
    ASSERT_EQ(lockShareRegion(holder, SHAREMODE_NOSHR, position), 0);
    EXPECT_EQ(copyFile("C:\\data\\src.dat", "@:held.dat", 1, false, 0), -1);
    EXPECT_EQ(getLastZqError(), ERR_SHARING_VIOLATION);
    // The refusal has to come before the target is emptied, or the held contents would be lost
    // even though the copy failed.
    EXPECT_EQ(get(term_.dir + "/held.dat"), "held contents");

    // Once the lock is gone the very same copy succeeds, so nothing but the lock stood in its way.
    ASSERT_EQ(unlockFileRegion(holder, position, 1), 0);
    ASSERT_EQ(zqCloseFile(holder), 0);
    EXPECT_EQ(copyFile("C:\\data\\src.dat", "@:held.dat", 1, false, 0), 0) << getLastZqError();
    EXPECT_EQ(get(term_.dir + "/held.dat"), "new contents");
}

// A lock held elsewhere is tried again for as long as asked, the
// terminal's own tries between; a lost connection ends the wait at once.
TEST_F(TerminalFilesTest, LocksWaitAsAskedUnlessTheConnectionGoes)
{
    const int holder = zqOpenFile("@:lock.dat", nullptr, 2, OFW_REPLACE);
    // A second handle on the same file stands in for another user: it is refused what the first
    // handle has locked.
    const int h = zqOpenFile("@:lock.dat", nullptr, 2, OFW_EXISTING);
    ASSERT_GE(holder, 500);
    ASSERT_GE(h, 500);
    ASSERT_EQ(zqLockFile(holder, 0, 40, 1, 0), 0);
    using Clock = std::chrono::steady_clock;
    struct Case {
        int seconds;
        int minTries, maxTries;
        double minSeconds;
    };
    // Zero seconds means exactly one try. One second means at least two tries and no early return,
    // and the limit of 100 catches a loop that asks without pausing.
    for (const Case& c : {Case{0, 1, 1, 0.0}, Case{1, 2, 100, 1.0}}) {
        const int before = term_.count(LOCK_FILE_CALL);
        const auto start = Clock::now();
        EXPECT_EQ(zqLockFile(h, c.seconds, 40, 1, 0), -1) << c.seconds;
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        const int tries = term_.count(LOCK_FILE_CALL) - before;
        EXPECT_GE(tries, c.minTries) << c.seconds;
        EXPECT_LE(tries, c.maxTries) << c.seconds;
        EXPECT_GE(took, c.minSeconds) << c.seconds;
    }
    EXPECT_EQ(zqLockFile(h, 0, 41, 1, 0), 0) << "another byte is free";
    // From here the terminal gives no answer. The wait of 60 seconds must end with 4620 well
    // before its time, and the limit of 10 seconds leaves room for a slow machine.
    term_.answersLeft = 0;
    const auto start = Clock::now();
    EXPECT_EQ(zqLockFile(h, 60, 40, 1, 0), -1);
    EXPECT_EQ(getLastZqError(), 4620);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
    // The terminal no longer answers a close request, so its files are closed directly on its
    // side.
    term_.hangUp();
}

// Once a signal asked the process to end, a lock another holds is waited
// for no more (the change waiting for it is given up and the process ends
// at its next poll), on this machine or the terminal's; a free lock is
// still had.
TEST_F(TerminalFilesTest, ALockWaitIsGivenUpOnceASignalAskedTheProcessToEnd)
{
    for (const char* name : {"C:\\data\\lock.dat", "@:lock.dat"}) {
        SCOPED_TRACE(name);
        const int holder = zqOpenFile(name, nullptr, 2, OFW_REPLACE);
        const int h = zqOpenFile(name, nullptr, 2, OFW_EXISTING);
        ASSERT_GT(holder, 0);
        ASSERT_GT(h, 0);
        ASSERT_EQ(zqLockFile(holder, 0, 40, 1, 0), 0);
        // Sets the flag as if SIGTERM had arrived, without raising a signal, so the test process
        // itself goes on.
        detail::g_endSignal = SIGTERM;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zqLockFile(h, 60, 40, 1, 0), -1);
        // Half of the 60 seconds asked for is a wide margin: it only has to tell giving up from
        // waiting to the end.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
        EXPECT_EQ(zqLockFile(h, 60, 41, 1, 0), 0) << "a free lock is had at the first try";
        // Cleared before the clean-up, since the flag is process-wide and would cut short lock
        // waits in the next round and in later tests.
        detail::g_endSignal = 0;
        EXPECT_EQ(zqUnlockFile(h, 41, 1), 0);
        EXPECT_EQ(zqUnlockFile(holder, 40, 1), 0);
        EXPECT_EQ(zqCloseFile(h), 0);
        EXPECT_EQ(zqCloseFile(holder), 0);
    }
}

} // namespace
