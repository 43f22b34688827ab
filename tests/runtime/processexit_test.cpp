#include "zqs/runtime/processexit.h"

#include "zqs/runtime/fatal.h"
#include "zqs/shared/log.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

// The interpreter's handlers installed and the log at level 8.
template <typename Body>
zqtest::Child runChild(Body body)
{
    return zqtest::runChild([&] {
        zq::installInterpreterHandlers();
        zq::setLogLevel(8);
        body();
    });
}

void say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

int refuse(const char*, bool) { return 0; }

int g_nestedReturns = 0;

bool wantsAll(int) { return true; }

void nestExits(int, const char* text)
{
    if (std::strcmp(text, "Cleaning up for normal exit.") != 0)
        return;
    for (int i = 0; i < 59; ++i) {
        zq::exitNormally(50 + i);
        ++g_nestedReturns;
    }
    if (g_nestedReturns == 59 && zq::exitCounter() == 60)
        say("59 nested exits returned\n");
    zq::exitNormally(77);
    say("the 61st call returned\n");
}

TEST(ExitNormally, NestedCallsReturnUntilTheLimit)
{
    zqtest::Child child = runChild([] {
        zq::setLogDebuggerHook({wantsAll, nestExits});
        zq::exitNormally(3);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 77);
    EXPECT_TRUE(child.says("59 nested exits returned\n"));
    EXPECT_FALSE(child.says("the 61st call returned"));
}

void fatalDuringCleanup(int, const char* text)
{
    if (std::strcmp(text, "Cleaning up for normal exit.") != 0)
        return;
    int result = zq::fatalError("inner failure", 5, false);
    say(result == 0 ? "fatal error returned into the clean-up\n" : "unexpected answer\n");
}

TEST(ExitNormally, FatalErrorDuringCleanupReturnsIntoIt)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(refuse);
        zq::setLogDebuggerHook({wantsAll, fatalDuringCleanup});
        zq::exitNormally(6);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 6);
    EXPECT_TRUE(child.says("fatal error returned into the clean-up\n"));
    EXPECT_TRUE(child.says("Calling exit.\n"));
}

TEST(ExitImmediately, SkipsTheCleanUp)
{
    zqtest::Child child = runChild([] { zq::exitImmediately(5); });
    EXPECT_EQ(child.exitCode(), 5);
    EXPECT_TRUE(child.says("Calling exit.\n"));
    EXPECT_FALSE(child.says("Cleaning up"));
}

} // namespace
