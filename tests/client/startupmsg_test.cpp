// Start-up pieces that need no window: the shell prompt and the wait rule.
#include "zqs/client/startupmsg.h"

#include <gtest/gtest.h>

namespace zq::testing {
namespace {

using namespace zq::client;

TEST(StartupMessages, ShellPromptKeepsTheSavedTail)
{
    EXPECT_EQ(buildShellPrompt("Veltrane!", nullptr), "$_To return to Veltrane!, type 'exit'.$_$P$G");
    EXPECT_EQ(buildShellPrompt("Veltrane!", "$_To return to Other, type 'exit'.$_$N$G"),
              "$_To return to Veltrane!, type 'exit'.$_$N$G");
    EXPECT_EQ(buildShellPrompt("App", "$T$G"), "$_To return to App, type 'exit'.$_$T$G");
    EXPECT_EQ(buildShellPrompt("App", std::string(400, 'x').c_str()).size(), 299u);
}

TEST(StartupMessages, WindowWaitsOnlyWhenThereIsSomethingToRead)
{
    EXPECT_EQ(configWaitSeconds(false, false, 0), 0);
    EXPECT_EQ(configWaitSeconds(true, false, 0), 20);
    EXPECT_EQ(configWaitSeconds(false, true, 0), 20);
    EXPECT_EQ(configWaitSeconds(false, false, 1), 20);
}

} // namespace
} // namespace zq::testing
