/*
 * Runs the main state loop in child processes and checks how it ends: normally with the session's
 * exit code, or through the fatal error path for a state it does not handle.
 */
#include "zqs/server/mainloop.h"

#include "zqs/runtime/fatal.h"
#include "zqs/shared/log.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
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

TEST(MainLoop, EndStateReturnsTheSessionExitCode)
{
    zqtest::Child child = runChild([] {
        zq::mainState = zq::MAIN_STATE_END;
        zq::setSessionExitCode(17);
        _exit(zq::runMainStateLoop());
    });
    EXPECT_EQ(child.exitCode(), 17);
    EXPECT_FALSE(child.says("Calling exit."));
}

// Takes the place of the fatal error display. Moving to the end state lets the loop finish, so the
// session's exit code 4 comes back.
int endOnReport(const char* message, bool retry)
{
    zq::logMessage(0, "shown: %s retry %d", message, retry ? 1 : 0);
    zq::mainState = zq::MAIN_STATE_END;
    return 1;
}

// A reporter that returns 0 leaves the error unhandled, and the process then ends with 99.
int refuse(const char*, bool) { return 0; }

TEST(MainLoop, UnknownStateIsAFatalError)
{
    zqtest::Child retried = runChild([] {
        zq::setFatalReporter(endOnReport);
        zq::mainState = zq::MAIN_STATE_HELP;
        zq::setSessionExitCode(4);
        _exit(zq::runMainStateLoop());
    });
    EXPECT_EQ(retried.exitCode(), 4);
    EXPECT_TRUE(retried.says("Fatal error called with message: Invalid action code\n"));
    EXPECT_TRUE(retried.says("shown: Invalid action code retry 0"));

    zqtest::Child refused = runChild([] {
        zq::setFatalReporter(refuse);
        zq::mainState = 1234;
        zq::runMainStateLoop();
        // Reached only if the loop returns; the expected 99 shows that it did not.
        _exit(1);
    });
    EXPECT_EQ(refused.exitCode(), 99);
}

} // namespace
