// The listener's configuration keys for the login and its time limits.
#include "tools/zqlistener/listenerconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zqlistener {
namespace {

// Passes the text through a real file, since readListenerConfig takes a path; config and error
// come back as that call left them.
bool readConfig(const std::string& text, ListenerConfig& config, std::string& error)
{
    // The process id keeps test processes running at once apart. Calls within one process reuse
    // the name, so they must not overlap.
    const auto path = std::filesystem::temp_directory_path() / ("zq-conf-" + std::to_string(::getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << text;
    const bool ok = readListenerConfig(path.string(), config, error);
    std::filesystem::remove(path);
    return ok;
}

TEST(ListenerConfig, LoginKeysAndTimeLimits)
{
    ListenerConfig c;
    std::string error;
    // The time limits differ from the defaults checked below (3 against 10, 60 against 180, 20
    // against 60), so an ignored key would show. The title and message also prove that a value may
    // contain a space.
    ASSERT_TRUE(readConfig("SESSION_IDS=1\nLOGIN_TITLE=Acme Login\nLOGIN_MESSAGE=Staff only\n"
                           "PASSWORD_KEY=/etc/zq/zqlistener.key\nFIRST_FRAME_SECONDS=3\nHANDSHAKE_SECONDS=60\n"
                           "ANSWER_SECONDS=20\nFAILURE_RECORDS=500\nHANDSHAKES=1024\n",
                           c, error))
        << error;
    EXPECT_TRUE(c.sessionIds);
    EXPECT_EQ(c.loginTitle, "Acme Login");
    EXPECT_EQ(c.loginMessage, "Staff only");
    EXPECT_EQ(c.passwordKeyFile, "/etc/zq/zqlistener.key");
    EXPECT_EQ(c.firstFrameSeconds, 3);
    EXPECT_EQ(c.handshakeSeconds, 60);
    EXPECT_EQ(c.answerSeconds, 20);
    EXPECT_EQ(c.failureRecords, 500);
    EXPECT_EQ(c.handshakes, 1024);

    ListenerConfig d;
    // One unrelated key is enough for a valid file; the settings it leaves out keep their
    // defaults.
    ASSERT_TRUE(readConfig("PORT=9000\n", d, error));
    EXPECT_FALSE(d.sessionIds);
    EXPECT_EQ(d.firstFrameSeconds, 10);
    EXPECT_EQ(d.handshakeSeconds, 180);
    EXPECT_EQ(d.answerSeconds, 60);
    EXPECT_EQ(d.failureRecords, DEFAULT_FAILURE_RECORDS);
    EXPECT_EQ(d.handshakes, DEFAULT_HANDSHAKES);

    // 0 and 3601 lie one step outside the range. "5s" would pass as 5 if parsing stopped at the
    // first non-digit.
    for (const char* bad : {"HANDSHAKE_SECONDS=0", "HANDSHAKE_SECONDS=3601", "FIRST_FRAME_SECONDS=-1",
                            "FIRST_FRAME_SECONDS=5s", "HANDSHAKE_SECONDS=", "ANSWER_SECONDS=0"}) {
        ListenerConfig e;
        EXPECT_FALSE(readConfig(std::string(bad) + "\n", e, error)) << bad;
        EXPECT_NE(error.find("1 to 3600 seconds"), std::string::npos) << bad << ": " << error;
    }
    // 99999999999 does not fit in 32 bits, yet must give the same range message as 1000001.
    for (const char* bad : {"FAILURE_RECORDS=0", "FAILURE_RECORDS=1000001", "FAILURE_RECORDS=99999999999",
                            "FAILURE_RECORDS=-5"}) {
        ListenerConfig e;
        EXPECT_FALSE(readConfig(std::string(bad) + "\n", e, error)) << bad;
        EXPECT_NE(error.find("1 to 1000000 records"), std::string::npos) << bad << ": " << error;
    }
    // "-64" and "64k" would both fall within 32 to 4096 if the sign or the suffix were dropped.
    for (const char* bad : {"HANDSHAKES=31", "HANDSHAKES=4097", "HANDSHAKES=99999999999", "HANDSHAKES=-64",
                            "HANDSHAKES=64k", "HANDSHAKES="}) {
        ListenerConfig e;
        EXPECT_FALSE(readConfig(std::string(bad) + "\n", e, error)) << bad;
        EXPECT_NE(error.find("32 to 4096 connections"), std::string::npos) << bad << ": " << error;
    }
}

} // namespace
} // namespace zqlistener
