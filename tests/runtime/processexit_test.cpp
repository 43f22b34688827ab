/*
 * Tests the ways the process can end: orderly, immediate, fatal and by signal. Each case runs in a
 * child process, because the functions under test do not return; the parent then judges the exit
 * code, the text the child wrote and the file it left. Code that must run in the middle of the
 * clean-up is hung on the log hook, which is called with each message and waits for the one that
 * announces the clean-up. The last test sends a table of exits through one common body that first
 * leaves data in a gathering file.
 */
#include "zqs/runtime/processexit.h"

#include "zqs/runtime/fatal.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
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

// Writes straight to the descriptor, so the text is out even if the process ends by _exit, which
// flushes no stdio buffers. The "(void)!" discards a result the compiler may insist on.
void say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

int refuse(const char*, bool) { return 0; }

int g_nestedReturns = 0;

bool wantsAll(int) { return true; }

// The hook also sees other messages, so it acts on the clean-up text alone. The outer
// exitNormally(3) is call 1 and the loop makes calls 2 to 60, each of which must return. Call 61
// ends the process, and its code 77 replaces the 3 first asked for.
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
        // Reached only if the call before it returns; the code 1 then fails the test.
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
    // A fatal error raised while the process is already exiting gives 0 back, and the clean-up
    // goes on to end with the original code 6, not with one from the error.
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

// Each way out of the process writes what a gathering file was told was
// written but still held in memory.
struct WayOut {
    const char* name;
    // A plain function pointer, so an entry cannot capture anything; that is why the pipe's path
    // is handed over in a global.
    void (*leave)();
    int endedBy = 0; // the signal that ends the process, else 0
};

// The terminal's answer never comes: its wait gives the process up.
int lostTerminal(const char*, bool)
{
    // There is no return statement because the call does not come back, so fatalError never gets
    // an answer from this reporter.
    zq::exitImmediately(-1);
}

// A signal from outside a moment from now.
template <int SIGNAL>
void signalSoon()
{
    // The 200 ms give the caller time to block in its open. The thread is detached because the
    // process is meant to end with nobody left to join it.
    std::thread([] {
        ::usleep(200000);
        ::kill(::getpid(), SIGNAL);
    }).detach();
}

// The signal, then the interpreter's polls.
template <int SIGNAL>
void signalThenPoll()
{
    ::raise(SIGNAL);
    // The loop has no exit of its own, so the child can end only through the signal or through
    // endIfAsked acting on it.
    for (;;) {
        zq::endIfAsked();
        ::usleep(1000);
    }
}

// The signal while the interpreter waits to open a pipe nobody writes: it
// comes to no poll.
std::string g_pipe;
template <int SIGNAL>
void signalWhileOpeningAPipe()
{
    signalSoon<SIGNAL>();
    // Opening a pipe for reading blocks until a writer appears, and none does. Code 3 would show
    // that the open returned and the process lived on.
    zq::openFile(g_pipe.c_str(), 0, zq::OFW_EXISTING);
    _exit(3);
}

const WayOut WAYS_OUT[] = {
    {"immediate exit", [] { zq::exitImmediately(5); }},
    {"fatal exit", [] { zq::fatalExit(-1); }},
    {"orderly exit", [] { zq::exitNormally(3); }},
    {"fatal error whose terminal is lost", [] {
         zq::setFatalReporter(lostTerminal);
         zq::fatalError("a failure", 9, false);
     }},
    {"SIGTERM, then a poll", signalThenPoll<SIGTERM>, SIGTERM},
    {"SIGHUP, then a poll", signalThenPoll<SIGHUP>, SIGHUP},
    {"SIGINT, then a poll", signalThenPoll<SIGINT>, SIGINT},
    {"SIGQUIT, then a poll", signalThenPoll<SIGQUIT>, SIGQUIT},
    {"SIGTERM opening a pipe", signalWhileOpeningAPipe<SIGTERM>, SIGTERM},
    {"SIGHUP opening a pipe", signalWhileOpeningAPipe<SIGHUP>, SIGHUP},
    {"SIGINT opening a pipe", signalWhileOpeningAPipe<SIGINT>, SIGINT},
    {"SIGQUIT opening a pipe", signalWhileOpeningAPipe<SIGQUIT>, SIGQUIT},
};

TEST(EveryWayOut, WritesWhatWasGatheredInMemory)
{
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/zqexitXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + "/out.dat";
    g_pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(g_pipe.c_str(), 0600), 0);
    std::string all;
    // The records add up to 5390 bytes: 10 of 9, 90 of 10 and 400 of 11.
    for (int i = 0; i < 500; ++i)
        all += "record " + std::to_string(i) + "\n";
    for (const WayOut& way : WAYS_OUT) {
        SCOPED_TRACE(way.name);
        ::unlink(path.c_str());
        zqtest::Child child = runChild([&] {
            // SIGQUIT by default dumps core; the limit of 0 keeps the child from leaving such a
            // file.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            const int h = zq::openFile(path.c_str(), 1, zq::OFW_REPLACE);
            // Code 2 marks a failed preparation, apart from the 1 used when a way out returns.
            if (h <= 0 || zq::setWriteGathering(h, true) != 0 ||
                zq::writeFile(h, all.data(), static_cast<int>(all.size())) != static_cast<int>(all.size()))
                _exit(2);
            way.leave();
            _exit(1);
        });
        EXPECT_TRUE(child.says("Calling exit.\n")) << child.output;
        // A signal still ends the process as that signal, for the shell or
        // listener that waits for it.
        if (way.endedBy != 0) {
            // The helper reports death by signal as -1000 minus its number, so SIGTERM, 15, is
            // expected as -1015.
            EXPECT_EQ(child.exitCode(), -1000 - way.endedBy) << child.output;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Size and contents are compared apart, the latter as a plain truth value, so a mismatch
        // does not print thousands of bytes.
        EXPECT_EQ(got.size(), all.size());
        EXPECT_TRUE(got == all);
    }
    ::unlink(path.c_str());
    ::unlink(g_pipe.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
