/*
 * Checks that error values are kept per thread, that process helpers answer as expected, and how
 * the crash handler treats a signal with and without a guard. Whatever may end the process runs in
 * a forked child, which installs its own handler so the test process keeps its signal handling.
 * The filter runs on the crash, stores what it was told in g_seen, and its answer decides whether
 * the guard gets control back. The child turns what it finds into an exit code, the only result
 * the parent checks.
 */
#include "zqs/platform/crash.h"
#include "zqs/platform/lasterror.h"
#include "zqs/platform/process.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using zqtest::runChild;

TEST(LastError, SlotAndErrnoArePerThread)
{
    zq::platform::setLastErrorValue(0x20000000u | 4152u);
    zq::platform::setLastErrnoValue(2);
    std::uint32_t otherValue = 1;
    int otherErrno = 1;
    // The new thread must start from zero in both slots, and the 5 it stores must not reach this
    // thread.
    std::thread other([&] {
        otherValue = zq::platform::lastErrorValue();
        otherErrno = zq::platform::lastErrnoValue();
        zq::platform::setLastErrorValue(5);
    });
    other.join();
    EXPECT_EQ(otherValue, 0u);
    EXPECT_EQ(otherErrno, 0);
    EXPECT_EQ(zq::platform::lastErrorValue(), 0x20000000u | 4152u);
    EXPECT_EQ(zq::platform::lastErrnoValue(), 2);
}

TEST(Process, PlatformIdAndExitCode)
{
    EXPECT_EQ(zq::platform::PLATFORM_ID, 2);
    // Only the low eight bits of an exit code reach the parent, so -1 arrives as 255.
    zqtest::Child child = runChild([] { zq::platform::processExit(-1); });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 255);
    EXPECT_FALSE(zq::platform::debuggerAttached());
    EXPECT_TRUE(zq::platform::startSockets());
    EXPECT_TRUE(zq::platform::startSockets());
}

// The folder of the program for its own code, of the C library for
// its code, "." for an address in no loaded file.
TEST(Process, ModuleDirectoryOfAnAddress)
{
    char self[4096];
    // readlink() adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string program(self, std::size_t(n));
    EXPECT_EQ(zq::platform::moduleDirectory(reinterpret_cast<const void*>(&zq::platform::processExit)),
              program.substr(0, program.rfind('/')));
    const std::string libc = zq::platform::moduleDirectory(reinterpret_cast<const void*>(&::strlen));
    EXPECT_EQ(libc.front(), '/');
    EXPECT_NE(libc, program.substr(0, program.rfind('/')));
    EXPECT_EQ(zq::platform::moduleDirectory(nullptr), ".");
}

zq::platform::CrashInfo g_seen;
// What recordingFilter answers: 1 lets the guard take control back, 0 passes the signal on.
int g_answer = 1;

int recordingFilter(const zq::platform::CrashInfo& info)
{
    g_seen = info;
    return g_answer;
}

void segfault(void*)
{
    // volatile keeps the compiler from dropping the store, which has no other visible effect.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Raises the signal directly: an integer division by zero is undefined in C++ and does not trap on
// every processor.
void divideByZero(void*) { std::raise(SIGFPE); }

void finishes(void* arg) { *static_cast<int*>(arg) = 42; }

TEST(CrashHandler, GuardGetsControlBackAfterASignal)
{
    // Each exit code from 10 to 15 names the step that failed. runGuarded() answers false when the
    // function finished and true when a signal cut it short.
    zqtest::Child child = runChild([] {
        zq::platform::installCrashHandler(recordingFilter);
        int value = 0;
        if (zq::platform::runGuarded(finishes, &value) || value != 42)
            _exit(10);
        if (!zq::platform::runGuarded(segfault, nullptr))
            _exit(11);
        if (g_seen.signal != SIGSEGV || g_seen.stackOverflow)
            _exit(12);
        if (!zq::platform::runGuarded(divideByZero, nullptr) || g_seen.signal != SIGFPE)
            _exit(13);
        // After abort() the next crash is still caught.
        if (!zq::platform::runGuarded([](void*) { std::abort(); }, nullptr) || g_seen.signal != SIGABRT)
            _exit(14);
        if (!zq::platform::runGuarded(segfault, nullptr) || g_seen.signal != SIGSEGV)
            _exit(15);
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

TEST(CrashHandler, WithoutAGuardTheProcessEndsWithMinusOne)
{
    zqtest::Child child = runChild([] {
        zq::platform::installCrashHandler(recordingFilter);
        segfault(nullptr);
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 255);
}

TEST(CrashHandler, FilterAnsweringZeroPassesTheSignalOn)
{
    zqtest::Child child = runChild([] {
        // Changes the child's copy only; the parent's g_answer stays 1 for other tests.
        g_answer = 0;
        zq::platform::installCrashHandler(recordingFilter);
        zq::platform::runGuarded(segfault, nullptr);
        _exit(0);
    });
    ASSERT_TRUE(WIFSIGNALED(child.status));
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
}

int recurse(int depth)
{
    // Each call takes at least 4096 bytes of stack. Reading pad after the inner call keeps the
    // frame alive, so the recursion cannot become a loop.
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    if (depth == -1)
        return 0;
    return recurse(depth + 1) + pad[0];
}

void overflow(void*) { recurse(0); }

int overflowFilter(const zq::platform::CrashInfo& info)
{
    // Ends the child from within the filter: 0 for a recognised overflow, 20 for any other crash.
    // 21 below means that the guard returned instead.
    _exit(info.stackOverflow ? 0 : 20);
}

TEST(CrashHandler, StackOverflowIsRecognised)
{
    zqtest::Child child = runChild([] {
        zq::platform::installCrashHandler(overflowFilter);
        zq::platform::runGuarded(overflow, nullptr);
        _exit(21);
    });
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

} // namespace
