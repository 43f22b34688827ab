// Start-up pieces that need no window: the shell prompt and the wait rule.
#include "zqs/client/startupmsg.h"

#include <gtest/gtest.h>

namespace zq::testing {
namespace {

using namespace zq::client;

TEST(StartupMessages, ShellPromptKeepsTheSavedTail)
{
    // With no saved prompt the tail falls back to $P$G, so the expected text is the notice, a line
    // break ($_) and the usual path prompt.
    EXPECT_EQ(buildShellPrompt("Veltrane!", nullptr), "$_To return to Veltrane!, type 'exit'.$_$P$G");
    // A saved prompt that already opens with such a notice loses it, so nested shells don't stack
    // notices; just its own tail $N$G is kept.
    EXPECT_EQ(buildShellPrompt("Veltrane!", "$_To return to Other, type 'exit'.$_$N$G"),
              "$_To return to Veltrane!, type 'exit'.$_$N$G");
    EXPECT_EQ(buildShellPrompt("App", "$T$G"), "$_To return to App, type 'exit'.$_$T$G");
    // The limit covers the whole result, notice included: the 400-character tail is cut so that
    // 299 characters remain in total.
    EXPECT_EQ(buildShellPrompt("App", std::string(400, 'x').c_str()).size(), 299u);
}

TEST(StartupMessages, WindowWaitsOnlyWhenThereIsSomethingToRead)
{
    // Each argument is switched on alone in turn, so every one of the three is shown to bring the
    // 20 seconds by itself.
    EXPECT_EQ(configWaitSeconds(false, false, 0), 0);
    EXPECT_EQ(configWaitSeconds(true, false, 0), 20);
    EXPECT_EQ(configWaitSeconds(false, true, 0), 20);
    EXPECT_EQ(configWaitSeconds(false, false, 1), 20);
}

} // namespace
} // namespace zq::testing

#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/keyqueue.h"

#include <chrono>
#include <cstdlib>

namespace zq::testing {
namespace {

using namespace zq::client;

class StartupWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        resetStartupMessages();
        installTerminalDispatcher();
    }
    // Tests switch host().unattended on themselves; clearing it here keeps the setting from
    // carrying over into the next test.
    void TearDown() override
    {
        resetStartupMessages();
        host().unattended = false;
    }
    // Clearing the record first makes the single entry the answer to this very call. If no answer
    // came, -99 is returned, which fails the callers' comparison with 0 instead of reading from an
    // empty list.
    int configWait(int flag)
    {
        recordingHost().sent.clear();
        hostSends(CONFIGWAIT_CALL, {remoteInt(flag)});
        EXPECT_EQ(recordingHost().sent.size(), 1u);
        return recordingHost().sent.empty() ? -99 : recordingHost().sent.back().args.intAt(0);
    }
};

TEST_F(StartupWindowTest, MessagesAreCollectedAndTheWaitEndsTheWindow)
{
    ::unsetenv("PROMPT");
    ::setenv("COMSPEC", "/bin/sh", 1);
    // PROMPT and COMSPEC must be set up before this message, because handling it builds the new
    // PROMPT in the process environment.
    hostSends(TERM_INIT_ASYNC, {});
    EXPECT_TRUE(startupWindowOpen());
    EXPECT_STREQ(std::getenv("PROMPT"), "$_To return to Veltrane!, type 'exit'.$_$P$G");
    EXPECT_STREQ(clientFieldsConfig().substitutionText, ":CON:");
    EXPECT_NE(clientFieldsConfig().loginName[0], '\0');
    hostSends(CONFIG_MSG_ASYNC, {remoteText("Line 12: unknown directive")});
    hostSends(CONFIG_MSG_ASYNC, {remoteText("Line 14: bad drive")});
    hostSends(CONFIG_PREFIX_ASYNC, {remoteText("Loaded from /etc/zqconfig.sys")});
    EXPECT_EQ(startupWindowText(), "    Configuration Messages:\r\n    Line 12: unknown directive\r\n"
                                   "    Line 14: bad drive\r\n\r\nLoaded from /etc/zqconfig.sys");
    // Unattended: never waits, and the window is gone afterwards.
    host().unattended = true;
    // Two seconds lie far below the 20-second wait, so a real wait can't pass unnoticed on a slow
    // machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(configWait(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(startupWindowOpen());
}

// Text appended to an empty window is its first line: no empty line above.
TEST_F(StartupWindowTest, AppendedTextOnItsOwnStartsAtTheTop)
{
    host().unattended = true;
    hostSends(TERM_INIT_ASYNC, {});
    hostSends(CONFIG_PREFIX_ASYNC, {remoteText("Veltrane 4.32")});
    hostSends(CONFIG_PREFIX_ASYNC, {remoteText("Loaded from /etc/zqconfig.sys")});
    EXPECT_EQ(startupWindowText(), "Veltrane 4.32\r\nLoaded from /etc/zqconfig.sys");
    configWait(0);
}

TEST_F(StartupWindowTest, SecondStartOfTheDayWithoutMessagesDoesNotWait)
{
    host().unattended = true;
    hostSends(TERM_INIT_ASYNC, {});
    configWait(0);  // may be the first start of the day
    // Attended again, so the 0 expected below comes from having nothing to read and not from the
    // unattended setting.
    host().unattended = false;
    resetStartupMessages();
    hostSends(TERM_INIT_ASYNC, {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(configWait(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
} // namespace zq::testing
