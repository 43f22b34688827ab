/*
 * Checks how a process ends when the runtime meets a fatal error, a failed assertion, a crash
 * signal or an escaped exception. Apart from the guard-level test, each test runs its body in a
 * child process, because the code under test may end it, and the parent judges the exit code and
 * the log text. The installed reporter plays the terminal: its answer 0 ends the process with the
 * caller's code, while 1 lets fatalError return. An exit code of -1 arrives in the parent as 255,
 * since only the low eight bits survive.
 */
#include "zqs/runtime/fatal.h"

#include "zqs/server/entry.h"
#include "zqs/server/mainloop.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The interpreter's handlers installed, the log at level 8 and no
// application name of an earlier test's (the messages carry the default).
template <typename Body>
zqtest::Child runChild(Body body)
{
    return zqtest::runChild([&] {
        zq::setApplicationName("");
        zq::installInterpreterHandlers();
        zq::setLogLevel(8);
        body();
    });
}

// Counts reporter calls within one child. It has to be read in the child as well, because the
// parent's copy does not see the change.
int g_reports = 0;
// Answers 0, so the process ends. The text goes to the log because that is how the parent learns
// that the reporter was reached and with which retry flag.
int answerZero(const char* message, bool retry)
{
    ++g_reports;
    zq::logMessage(0, "terminal shown: %s (retry %d)", message, retry ? 1 : 0);
    return 0;
}
// Answers 1, which hands control back to the caller of fatalError whether or not a retry was
// offered.
int answerOne(const char* message, bool retry)
{
    ++g_reports;
    zq::logMessage(0, "terminal shown: %s (retry %d)", message, retry ? 1 : 0);
    return 1;
}

// A nested guard can raise the level but not lower it: under an outer 2, an inner 1 leaves 2 in
// force. Each guard's end brings back the level it found, so the sequence here is 0, 2, 2, 2, 0,
// 1, 0.
TEST(FatalSuppressGuard, RaisesToMaximumAndRestores)
{
    EXPECT_EQ(zq::fatalSuppressLevel(), 0);
    {
        zq::FatalSuppressGuard outer(2);
        EXPECT_EQ(zq::fatalSuppressLevel(), 2);
        {
            zq::FatalSuppressGuard inner(1);
            EXPECT_EQ(zq::fatalSuppressLevel(), 2);
        }
        EXPECT_EQ(zq::fatalSuppressLevel(), 2);
    }
    EXPECT_EQ(zq::fatalSuppressLevel(), 0);
    {
        zq::FatalSuppressGuard inner(1);
        EXPECT_EQ(zq::fatalSuppressLevel(), 1);
    }
    EXPECT_EQ(zq::fatalSuppressLevel(), 0);
}

TEST(FatalError, SuppressedOnlyLogsAndReturnsZero)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        zq::FatalSuppressGuard quiet(1);
        int result = zq::fatalError("lost the terminal", 99, false);
        // Exit code 3 needs all three at once: a zero result, no reporter call and no fatal error
        // left in progress. Any other outcome gives 4.
        _exit(result == 0 && g_reports == 0 && !zq::fatalErrorInProgress() ? 3 : 4);
    });
    EXPECT_EQ(child.exitCode(), 3);
    EXPECT_EQ(child.count("Fatal error ignored - message: lost the terminal\n"), 1);
    EXPECT_FALSE(child.says("Fatal error called"));
}

TEST(FatalError, AnswerZeroExitsWithTheCallersCode)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerZero);
        zq::fatalError("Startup path could not be determined.", 99, false);
        // Reached only if fatalError returns, which would replace the expected 99 with 1 and fail
        // the test.
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 99);
    EXPECT_TRUE(child.says("Fatal error called with message: Startup path could not be determined.\n"));
    EXPECT_TRUE(child.says("terminal shown: Startup path could not be determined. (retry 0)"));
    EXPECT_TRUE(child.says("Cleaning up for normal exit.\n"));
    EXPECT_TRUE(child.says("Calling exit.\n"));
}

TEST(FatalError, FailedWaitWithoutReporterCountsAsZero)
{
    zqtest::Child child = runChild([] { zq::fatalError("no terminal", 7, true); });
    EXPECT_EQ(child.exitCode(), 7);
}

TEST(FatalError, RetryReturnsTheAnswerAndClearsInProgress)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        // An answered retry must clear the in-progress mark, otherwise the next fatalError would
        // be taken for a nested one and would not ask again. Codes 10 and 11 tell which of the two
        // calls went wrong.
        if (zq::fatalError("try again?", 99, true) != 1 || zq::fatalErrorInProgress())
            _exit(10);
        if (zq::fatalError("and again?", 99, true) != 1)
            _exit(11);
        _exit(0);
    });
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(child.says("terminal shown: try again? (retry 1)"));
    EXPECT_TRUE(child.says("terminal shown: and again? (retry 1)"));
}

// With no retry offered, the answer 1 still returns to the caller but the error stays in progress.
// The second error is therefore logged and then ends through fatalExit(-1), without the reporter,
// without the normal cleanup and without its own code 99.
TEST(FatalError, AnswerOneWithoutRetryLeavesOneInProgress)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        if (zq::fatalError("first", 99, false) != 1 || !zq::fatalErrorInProgress())
            _exit(10);
        zq::fatalError("second", 99, false);
        _exit(11);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("Fatal error called with message: second\n"));
    EXPECT_FALSE(child.says("terminal shown: second"));
    EXPECT_TRUE(child.says("Fatal exit called with exit code -1.\n"));
    EXPECT_FALSE(child.says("Cleaning up for normal exit."));
}

// Unattended mode bypasses the reporter, so the answer 1 that would have let the caller go on is
// never given and the caller's code 42 stands.
TEST(FatalError, UnattendedExitsWithoutTellingTheTerminal)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        zq::setUnattendedMode(true);
        zq::fatalError("unattended failure", 42, false);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 42);
    EXPECT_FALSE(child.says("terminal shown"));
    EXPECT_TRUE(child.says("Cleaning up for normal exit.\n"));
}

TEST(FatalExit, LogsAndExits)
{
    zqtest::Child child = runChild([] { zq::fatalExit(-1); });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("Fatal exit called with exit code -1.\n"));
    EXPECT_TRUE(child.says("Calling exit.\n"));
}

// A suppressed assertion lets its caller continue but is remembered. The next one, outside the
// guard, ends the process with -1 before its own text is logged, hence no trace of 2 + 2 == 5.
TEST(Assertion, SuppressedAssertionLogsTwiceThenTheNextEndsAtOnce)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        {
            zq::FatalSuppressGuard quiet(1);
            ZQ_ASSERT(1 + 1 == 3);
            zq::logMessage(0, "caller continued");
        }
        ZQ_ASSERT(2 + 2 == 5);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_EQ(child.count("Fatal error ignored - message: zqassertion (1 + 1 == 3) failed in "), 2);
    EXPECT_TRUE(child.says("caller continued"));
    EXPECT_FALSE(child.says("2 + 2 == 5"));
    EXPECT_FALSE(child.says("terminal shown"));
    EXPECT_TRUE(child.says("Fatal exit called with exit code -1.\n"));
}

// An assertion does not return even when the reporter answers 1. The single report shows that
// ending the process does not ask a second time.
TEST(Assertion, AnsweredAssertionEndsWithMinusOne)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        zq::assertionFailed("ret && uf", "zqs/config", 12);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("Fatal error called with message: zqassertion (ret && uf) failed in zqs/config line 12.\n"));
    EXPECT_EQ(child.count("terminal shown: zqassertion"), 1);
}

void crashNow(void*)
{
    // The volatile access keeps the compiler from dropping the store, which has to happen to raise
    // the signal.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

void throwNow(void*) { throw 5; }

TEST(Crash, SignalReachesTheFatalPath)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerZero);
        crashNow(nullptr);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("An unhandled exception has occurred\n"));
    // The signal number is printed in hexadecimal: a write through a null pointer raises SIGSEGV,
    // 11, shown as b.
    EXPECT_TRUE(child.says("Fatal error called with message: An unhandled exception b was encountered.  "
                           "Veltrane! will now terminate.\n"));
}

TEST(Crash, AbortReachesTheFatalPath)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerZero);
        std::abort();
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("terminal shown: An unhandled exception 6 was encountered."));
}

// The answer 1 does not resume the crashed function. The guard takes over and raises a second
// fatal error, so the log holds both messages, the first with the application name set here.
TEST(Crash, GuardReportsUnexpectedExceptionAfterARetriedCrash)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        zq::setApplicationName("Payroll");
        zq::server::runUnderGuards(crashNow, nullptr);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("An unhandled exception b was encountered.  Payroll will now terminate."));
    EXPECT_TRUE(child.says("Fatal error called with message: Unexpected Exception\n"));
}

TEST(Crash, EscapedExceptionEndsWith99)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerZero);
        zq::server::runUnderGuards(throwNow, nullptr);
        _exit(1);
    });
    EXPECT_EQ(child.exitCode(), 99);
    EXPECT_TRUE(child.says("terminal shown: Unexpected Exception (retry 0)"));
}

// The suppressed first crash returns through the guard, so the child can log and go on. The second
// crash ends the process without repeating the exception message, which is why the count stays at
// 1.
TEST(Crash, SecondCrashEndsAtOnce)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerOne);
        zq::FatalSuppressGuard quiet(1);
        zq::server::runUnderGuards(crashNow, nullptr);
        zq::logMessage(0, "survived the first");
        crashNow(nullptr);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("survived the first"));
    EXPECT_EQ(child.count("An unhandled exception has occurred"), 1);
}

// Crashes while a crash is being reported, to show that the handler does not start a second
// report.
int crashWhileReporting(const char*, bool)
{
    volatile int* nowhere = nullptr;
    *nowhere = 2;
    return 0;
}

TEST(Crash, CrashInsideTheReportEndsWithMinusOne)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(crashWhileReporting);
        crashNow(nullptr);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_EQ(child.count("An unhandled exception has occurred"), 1);
    EXPECT_TRUE(child.says("Fatal exit called with exit code -1.\n"));
}

// Uses up the stack at 4096 bytes or more per call; with 8 MiB that takes at most 2048 calls. The
// volatile array and the addition after the call keep the compiler from turning the recursion into
// a loop.
int recurse(int depth)
{
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (depth == -1)
        return 0;
    return recurse(depth + 1) + pad[0];
}

// The overflowing thread has no stack left for a handler, so the report can appear only if it runs
// on other stack space.
TEST(Crash, StackOverflowIsReportedFromItsOwnThread)
{
    zqtest::Child child = runChild([] {
        zq::setFatalReporter(answerZero);
        recurse(0);
    });
    EXPECT_EQ(child.exitCode(), 255);
    EXPECT_TRUE(child.says("An unhandled exception has occurred\n"));
    EXPECT_TRUE(child.says("terminal shown: An unhandled exception b was encountered."));
}

} // namespace
