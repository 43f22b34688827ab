#include "zqs/shared/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

zq::LogContext g_context;

void contextHook(zq::LogContext& context) { context = g_context; }

class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/zq_log_testXXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        file_ = name;
        g_context = zq::LogContext();
        zq::setLogContextHook(nullptr);
        zq::setLogDebuggerHook(zq::LogDebuggerHook());
        ASSERT_EQ(zq::setLogging(file_.c_str(), 20), 0);
        truncate(file_.c_str(), 0);
    }
    void TearDown() override
    {
        zq::closeLogFile();
        zq::setLogLevel(0);
        zq::setLogContextHook(nullptr);
        zq::setLogDebuggerHook(zq::LogDebuggerHook());
        unlink(file_.c_str());
    }
    std::string file_;
};

TEST_F(Log, HeaderFieldsAndLevelWidth)
{
    g_context.loginName = "bob";
    g_context.wsid = 105;
    g_context.session = 2;
    g_context.programName = "ABCDEFGHIJKLMNOPQRST";
    g_context.line = 120;
    zq::setLogContextHook(contextHook);

    char header[200];
    zq::formatLogHeader(6, header, sizeof header);
    std::regex expected(R"(\(6\) \d\d/\d\d/\d{4} \d\d:\d\d:\d\d        bob Wsid:1052 EFGHIJKLMNOPQRST Line:00120\n)");
    EXPECT_TRUE(std::regex_match(header, expected)) << header;

    g_context.wsid = 7;
    g_context.session = 1;
    g_context.programName = "\xEFunnamed";
    zq::formatLogHeader(10, header, sizeof header);
    std::regex second(R"(\(10\)\d\d/\d\d/\d{4} \d\d:\d\d:\d\d        bob Wsid: 071                  Line:00120\n)");
    EXPECT_TRUE(std::regex_match(header, second)) << header;

    g_context = zq::LogContext();
    zq::formatLogHeader(0, header, sizeof header);
    std::regex blank(R"(\(0\) \d\d/\d\d/\d{4} \d\d:\d\d:\d\d            Wsid:                      Line:     \n)");
    EXPECT_TRUE(std::regex_match(header, blank)) << header;
}

TEST_F(Log, LineIsHeaderMessageAndLineFeed)
{
    zq::logMessage(6, "Entering startup.");
    std::string text = readFile(file_);
    std::regex line(R"(\(6\) [^\n]*Line:     \nEntering startup\.\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(Log, LongMessageIsCutToTheBound)
{
    std::string big(6000, 'x');
    zq::logMessage(6, "%s", big.c_str());
    std::string text = readFile(file_);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(zq::LOG_BUFFER_SIZE - 1));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text[text.size() - 2], 'x');
}

TEST_F(Log, HighLevelsAreWrittenBare)
{
    zq::logMessage(15, "raw %d", 1);
    zq::logMessage(16, "-more");
    EXPECT_EQ(readFile(file_), "raw 1-more");
}

TEST_F(Log, LevelAboveConfiguredIsNotWritten)
{
    zq::setLogLevel(5);
    zq::logMessage(6, "hidden");
    zq::logMessage(5, "shown");
    std::string text = readFile(file_);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("shown\n"), std::string::npos);
    // Still the last message, though not written.
    zq::logMessage(7, "unwritten but remembered");
    EXPECT_STREQ(zq::lastLogMessage(), "unwritten but remembered");
}

TEST_F(Log, LastMessageSkipsCommandsAndHighLevels)
{
    zq::logMessage(6, "first");
    zq::logMessage(6, "Command LIST");
    EXPECT_STREQ(zq::lastLogMessage(), "first");
    zq::logMessage(14, "level fourteen");
    EXPECT_STREQ(zq::lastLogMessage(), "first");
    std::string big(700, 'y');
    zq::logMessage(1, "%s", big.c_str());
    EXPECT_EQ(std::string(zq::lastLogMessage()), std::string(499, 'y'));
}

std::vector<std::pair<int, std::string>> g_debuggerLines;
bool wantsUpTo8(int level) { return level <= 8; }
void sendToDebugger(int level, const char* text) { g_debuggerLines.emplace_back(level, text); }

TEST_F(Log, DebuggerGetsLinesUpToItsLevel)
{
    g_debuggerLines.clear();
    zq::setLogDebuggerHook({wantsUpTo8, sendToDebugger});
    zq::setLogLevel(0);
    zq::logMessage(8, "to debugger %d", 8);
    zq::logMessage(9, "not to debugger");
    ASSERT_EQ(g_debuggerLines.size(), 1u);
    EXPECT_EQ(g_debuggerLines[0].first, 8);
    EXPECT_EQ(g_debuggerLines[0].second, "to debugger 8");
    EXPECT_EQ(readFile(file_), "");
}

void logFromAnotherThread(int, const char* text)
{
    if (std::string(text) != "outer")
        return;
    zq::logMessage(15, "nested on this thread;");
    std::thread other([] { zq::logMessage(15, "from another thread;"); });
    other.join();
}

TEST_F(Log, NestedMessagesAreDroppedOnlyOnTheirOwnThread)
{
    zq::setLogDebuggerHook({nullptr, logFromAnotherThread});
    zq::logMessage(15, "outer");
    EXPECT_EQ(readFile(file_), "outerfrom another thread;");
}

TEST_F(Log, SetLoggingSameFileSameLevelWritesNothing)
{
    ASSERT_EQ(zq::setLogging(file_.c_str(), 20), 0);
    EXPECT_EQ(readFile(file_), "");
    ASSERT_EQ(zq::setLogging(file_.c_str(), 6), 0);
    EXPECT_NE(readFile(file_).find("Setting logging to log file " + file_ + " log level 6.\n"), std::string::npos);
    EXPECT_EQ(zq::logLevel(), 6);
}

TEST_F(Log, SwitchingFilesLogsIntoBoth)
{
    char name[] = "/tmp/zq_log_secondXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(zq::setLogging(name, 6), 0);
    std::string line = std::string("Setting logging to log file ") + name + " log level 6.\n";
    EXPECT_NE(readFile(file_).find(line), std::string::npos);
    EXPECT_NE(readFile(name).find(line), std::string::npos);
    EXPECT_STREQ(zq::logFileName(), name);
    EXPECT_EQ(zq::logLevel(), 6);
    zq::closeLogFile();
    unlink(name);
}

TEST_F(Log, FailedOpenKeepsTheOldFileAndRaisedLevel)
{
    zq::setLogLevel(3);
    EXPECT_EQ(zq::setLogging("/nonexistent-dir/zq.log", 9), -1);
    EXPECT_EQ(zq::logLevel(), 9);
    EXPECT_STREQ(zq::logFileName(), file_.c_str());
    EXPECT_NE(readFile(file_).find("failed open of log file /nonexistent-dir/zq.log\n"), std::string::npos);
}

TEST_F(Log, FileIsAppendedNotTruncated)
{
    zq::logMessage(15, "one");
    zq::closeLogFile();
    ASSERT_EQ(zq::setLogging(file_.c_str(), 20), 0);
    zq::logMessage(15, "two");
    std::string text = readFile(file_);
    EXPECT_EQ(text.rfind("one", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 3), "two");
}

TEST_F(Log, NewLogFileIsNotWorldReadable)
{
    std::string name = file_ + ".new";
    ASSERT_EQ(zq::setLogging(name.c_str(), 6), 0);
    struct stat st{};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    zq::closeLogFile();
    unlink(name.c_str());
}

TEST(FormatBounded, AlwaysTerminates)
{
    char buffer[5];
    EXPECT_EQ(zq::formatBounded(buffer, sizeof buffer, "%s", "abcdefgh"), 4);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(zq::formatBounded(buffer, sizeof buffer, "%d", 12), 2);
    EXPECT_STREQ(buffer, "12");
}

} // namespace
