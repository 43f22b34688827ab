/*
 * Checks that terminal settings survive the trip to the settings file and back, and what is used
 * instead when a stored value is missing or malformed. The first tests cover conversions and
 * session counting without touching the file. The fixture tests work on a real file in a folder of
 * their own: the exchange functions take a flag that is true for loading and false for storing, so
 * a test stores a value and then loads it into other variables. The last test uses a file system
 * without locks and expects that nothing is stored.
 */
#include "zqs/windows/settings.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/hostbinding.h"

#include "tests/shared/nolockmount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

// Each test gets a fresh settings folder.
class SettingsStore : public testing::Test {
protected:
    void SetUp() override
    {
        // Whatever configuration an earlier test left open is released before the folder changes,
        // so that this test starts from its own file.
        releaseClientConfig();
        dir_ = std::filesystem::temp_directory_path() /
               ("zq-settings-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // The number shows up in the group names below, TerminalWindow3 and session3. TearDown
        // sets it back to 1 because the host outlives the test.
        client::host().sessionNumber = 3;
    }
    void TearDown() override
    {
        releaseClientConfig();
        std::filesystem::remove_all(dir_);
        client::host().sessionNumber = 1;
    }
    std::string fileText()
    {
        releaseClientConfig();
        std::ifstream in(clientSettingsPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

TEST(SettingsValues, Forms)
{
    EXPECT_EQ(formatWindowPosition(true, 5, 7), "M-5,7");
    // The first hyphen separates, the second is the sign of -3; parsing has to tell them apart.
    EXPECT_EQ(formatWindowPosition(false, -3, 20), "A--3,20");
    bool max = false;
    int x = 0, y = 0;
    ASSERT_TRUE(parseWindowPosition("A--3,20", max, x, y));
    EXPECT_FALSE(max);
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 20);
    EXPECT_FALSE(parseWindowPosition("garbage", max, x, y));
    EXPECT_EQ(formatWindowSize(640, 480), "640x480");
    EXPECT_EQ(formatInsertMode(2), "F");
    EXPECT_EQ(formatInsertMode(3), "T");
    // An unknown mode becomes empty text, which parses as mode 1, and so does "X".
    EXPECT_EQ(formatInsertMode(7), "");
    EXPECT_EQ(parseInsertMode("X"), 1);
    EXPECT_EQ(parseInsertMode("T"), 3);
    EXPECT_EQ(parseInsertMode(""), 1);
}

TEST(SettingsValues, HandEditedValuesAreRefused)
{
    bool max = false;
    // The starting values 1 and 2 must survive each refusal: a failed parse writes to neither
    // output. The bad texts include missing parts, a number too large for int, a wrong separator
    // and a plus sign in place of the hyphen.
    int a = 1, b = 2;
    for (const char* bad : {"", "M", "M-", "M-5", "M-5,", "M-99999999999999,1", "A-x,1", "A+5,7", "M-5;7"}) {
        EXPECT_FALSE(parseWindowPosition(bad, max, a, b)) << bad;
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
    }
    for (const char* bad : {"", "700", "700x", "x500", "700X500", "1e3x5"})
        EXPECT_FALSE(parseWindowSize(bad, a, b)) << bad;
    EXPECT_FALSE(parsePoint("12", a, b));
    EXPECT_TRUE(parsePoint("-12,34", a, b));
    EXPECT_EQ(a, -12);
    EXPECT_EQ(b, 34);
}

TEST(SettingsValues, SessionIdHex)
{
    std::array<std::uint8_t, 16> id{};
    // 17 is 0x11, so byte i gets the hex digit i twice: 3 * 17 = 51 = 0x33, and 15 * 17 = 255 =
    // 0xff still fits a byte.
    for (int i = 0; i < 16; ++i)
        id[i] = static_cast<std::uint8_t>(i * 17);
    const std::string text = formatSessionId(id);
    EXPECT_EQ(text, "00112233445566778899aabbccddeeff");
    std::array<std::uint8_t, 16> back{};
    ASSERT_TRUE(parseSessionId(text, back));
    EXPECT_EQ(back, id);
    EXPECT_FALSE(parseSessionId("00zz", back));
    EXPECT_EQ(back, id);  // unchanged on failure
}

TEST(SettingsValues, ProgramNamesCannotEscapeTheirGroup)
{
    EXPECT_EQ(sanitizeConfigName("TerminalWindow"), "TerminalWindow");
    // Each replaced character becomes one underscore, dots included: the six of "../../" give six.
    // A slash would otherwise start another group, as it does in "Saved Sizes/Win". The length is
    // cut at 100.
    EXPECT_EQ(sanitizeConfigName("../../ClientServer"), "______ClientServer");
    EXPECT_EQ(sanitizeConfigName("a/b\\c=d[e]"), "a_b_c_d_e_");
    EXPECT_EQ(sanitizeConfigName(std::string(300, 'x')).size(), 100u);
}

TEST(SettingsValues, LiveSessionCount)
{
    SavedSessionTable table;
    // The entries hold process id, workstation id and start time. Index 2 is session 3, so a live
    // process there sets bit 3 of the mask, 1 << 3 = 8, and its workstation id 17 is the first one
    // found.
    table[2] = {100, 17, "555"};
    table[4] = {200, 18, "777"};
    table[5] = {300, 19, ""};       // no start time: never live
    int first = 0, mask = 0;
    const int n = countLiveSessions(table, first, mask, [](int pid, const std::string& start) {
        return pid == 100 && start == "555";
    });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(first, 17);
    EXPECT_EQ(mask, 8);
    // Both outputs are written even when nothing is live, so the 17 and 8 of the call before do
    // not linger.
    const int none = countLiveSessions(table, first, mask, [](int, const std::string&) { return false; });
    EXPECT_EQ(none, 0);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(mask, 0);
}

TEST(SettingsValues, OwnProcessStartTimeIsStable)
{
    const std::string a = processStartTime(::getpid());
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, processStartTime(::getpid()));
    EXPECT_TRUE(processStartTime(0).empty());
}

TEST_F(SettingsStore, FileIsPrivate)
{
    std::string v = "x";
    exchangeConfigValue(false, "G", "k", v);
    struct stat st{};
    ASSERT_EQ(::stat(clientSettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(clientSettingsPath(), dir_.string() + "/RQT/Veltrane!.conf");
}

TEST_F(SettingsStore, MaximisedPlacementRoundTrip)
{
    WindowPlacement p{5, 7, 1024, 768, true};
    std::string font = "Courier:BOLD";
    exchangeSavedSize(false, "TerminalWindow", p, &font);
    const std::string text = fileText();
    // In the file the space of the group name is written as a backslash and a space, and the
    // session number follows the window's name.
    EXPECT_NE(text.find("[Saved\\ Sizes/TerminalWindow3]"), std::string::npos) << text;
    EXPECT_NE(text.find("WindowPosition=M-5,7"), std::string::npos) << text;

    WindowPlacement q;
    std::string loadedFont;
    exchangeSavedSize(true, "TerminalWindow", q, &loadedFont);
    EXPECT_TRUE(q.maximised);
    EXPECT_EQ(q.x, 5);
    EXPECT_EQ(q.y, 7);
    // The 1024 by 768 handed in with the maximised window does not come back; its position and the
    // maximised state do.
    EXPECT_EQ(q.width, 700);
    EXPECT_EQ(q.height, 500);
    EXPECT_EQ(loadedFont, "Courier:BOLD");
}

TEST_F(SettingsStore, MissingSizeKeepsCallerSize)
{
    std::string pos = "A-30,40";
    exchangeConfigValue(false, "Saved Sizes/Win", "WindowPosition", pos);
    WindowPlacement p{0, 0, 321, 123, false};
    // Only the position was stored. The error reports the missing size, yet the position is still
    // delivered and the caller's 321 by 123 stays.
    EXPECT_EQ(exchangeWindowPlacement(true, "Saved Sizes/Win", p, nullptr), ERR_SETTINGS_VALUE_MISSING);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 40);
    EXPECT_EQ(p.width, 321);
    EXPECT_EQ(p.height, 123);

    bool relative = true;
    WindowPlacement r{1, 2, 3, 4, false};
    exchangeWindowPlacement(false, "Saved Sizes/Rel", r, &relative);
    bool back = false;
    WindowPlacement s;
    EXPECT_EQ(exchangeWindowPlacement(true, "Saved Sizes/Rel", s, &back), 0);
    EXPECT_TRUE(back);
}

TEST_F(SettingsStore, InsertModesZoomDialogsAndSessionId)
{
    int shortMode = 2, longMode = 3;
    exchangeInsertModes(false, shortMode, longMode);
    EXPECT_NE(fileText().find("[Saved\\ Insert\\ Modes/session3]"), std::string::npos);
    int s = 0, l = 0;
    exchangeInsertModes(true, s, l);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(l, 3);
    std::string bad = "X";
    exchangeConfigValue(false, "Saved Insert Modes/session3", "Short Field", bad);
    exchangeInsertModes(true, s, l);
    EXPECT_EQ(s, 1);

    int zoom = 0;
    exchangePreviewZoom(true, zoom);
    EXPECT_EQ(zoom, 150);
    std::string silly = "-40";
    exchangeConfigValue(false, "Print Preview", "Zoom", silly);
    exchangePreviewZoom(true, zoom);
    EXPECT_EQ(zoom, 150);
    zoom = 75;
    exchangePreviewZoom(false, zoom);
    zoom = 0;
    exchangePreviewZoom(true, zoom);
    EXPECT_EQ(zoom, 75);

    int x = 9, y = 9;
    EXPECT_FALSE(exchangeSplashScreenSetting(true, x, y));
    // With nothing stored the 9 is overwritten with 0, unlike a missing window size, which leaves
    // the caller's value.
    EXPECT_EQ(x, 0);
    x = 12;
    y = 34;
    exchangePasswordDialogPosition(false, x, y);
    x = y = 0;
    EXPECT_TRUE(exchangePasswordDialogPosition(true, x, y));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);

    std::array<std::uint8_t, 16> id{};
    EXPECT_FALSE(exchangeSessionId(true, id));
    id[0] = 0xab;
    id[15] = 0x01;
    exchangeSessionId(false, id);
    std::array<std::uint8_t, 16> back{};
    EXPECT_TRUE(exchangeSessionId(true, back));
    EXPECT_EQ(back, id);

    int year = 1, month = 1, day = 1;
    loadLastUsedDate(year, month, day);
    EXPECT_EQ(year, 0);
    storeLastUsedDate(2026, 12, 13);
    loadLastUsedDate(year, month, day);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 12);
    EXPECT_EQ(day, 13);
}

TEST_F(SettingsStore, SavedSessionsByProcess)
{
    int first = 0, mask = 0;
    EXPECT_EQ(findLiveSessions(first, mask), 0);
    EXPECT_EQ(first, -1);

    saveSessionWindow(3, 42);
    EXPECT_EQ(findLiveSessions(first, mask), 1);
    EXPECT_EQ(first, 42);
    EXPECT_EQ(mask, 8);

    // A slot whose process id now belongs to another start time is dead.
    SavedSessionTable table;
    exchangeSavedSessions(table, true);
    table[2].startTime = "1";
    exchangeSavedSessions(table, false);
    EXPECT_EQ(findLiveSessions(first, mask), 0);

    saveSessionWindow(3, 42);
    saveSessionWindow(3, 0);  // workstation 0 clears the process
    exchangeSavedSessions(table, true);
    EXPECT_EQ(table[2].processId, 0);
    EXPECT_EQ(findLiveSessions(first, mask), 0);

    saveSessionWindow(5, 7);
    clearSavedSessions();
    EXPECT_EQ(findLiveSessions(first, mask), 0);
}

// Another terminal process of the same user changes the file between two of
// our operations: our next write must keep its change.
TEST_F(SettingsStore, WritesKeepChangesOfOtherProcesses)
{
    saveSessionWindow(3, 42);
    {
        // The text is read completely before the output stream opens, since opening with trunc
        // empties the same file. The end of the block closes both streams, so the change is in the
        // file before the next write.
        std::ifstream in(clientSettingsPath());
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream out(clientSettingsPath(), std::ios::trunc);
        out << text.str() << "[wsidKey]\nID6=77\n";
    }
    saveSessionWindow(2, 9);
    SavedSessionTable table;
    exchangeSavedSessions(table, true);
    // Keys count from zero like the table: ID6 is table[6], while sessions 2 and 3 are table[1]
    // and table[2].
    EXPECT_EQ(table[6].workstationId, 77);
    EXPECT_EQ(table[1].workstationId, 9);
    EXPECT_EQ(table[2].workstationId, 42);

    // Reads see the other process's values too.
    std::ofstream(clientSettingsPath(), std::ios::app) << "[Print Preview]\nZoom=88\n";
    int zoom = 0;
    exchangePreviewZoom(true, zoom);
    EXPECT_EQ(zoom, 88);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// Settings on a file system that refuses locks: a change is not written
// without the lock that keeps another terminal's change from being undone,
// and the log says why, instead of the change going on without it.
TEST(SettingsWithoutLocks, AChangeIsNotSavedAndTheLogSaysWhy)
{
    // The mount lives to the end of the test, so the configuration kept on it is released before
    // it goes away.
    zqfs::NoLockMount mount;
    if (zqfs::NoLockMount::fuseMissing())
        GTEST_SKIP() << "the kernel has no FUSE (/dev/fuse)";
    ASSERT_TRUE(mount.mounted());
    releaseClientConfig();
    ::setenv("XDG_CONFIG_HOME", mount.path().c_str(), 1);
    ::testing::internal::CaptureStderr();
    storeLastUsedDate(2026, 12, 17);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Released before looking, so that a change still held in memory would have had its chance to
    // reach the file.
    releaseClientConfig();
    EXPECT_FALSE(std::filesystem::exists(clientSettingsPath()));
    EXPECT_NE(log.find("settings are not saved: the file system does not support the lock"), std::string::npos)
        << log;
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace zq
