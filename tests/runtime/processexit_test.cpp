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

// Each way out of the process writes what a gathering file was told was
// written but still held in memory.
struct WayOut {
    const char* name;
    void (*leave)();
};

// The terminal's answer never comes: its wait gives the process up.
int lostTerminal(const char*, bool)
{
    zq::exitImmediately(-1);
}

const WayOut WAYS_OUT[] = {
    {"immediate exit", [] { zq::exitImmediately(5); }},
    {"fatal exit", [] { zq::fatalExit(-1); }},
    {"orderly exit", [] { zq::exitNormally(3); }},
    {"fatal error whose terminal is lost", [] {
         zq::setFatalReporter(lostTerminal);
         zq::fatalError("a failure", 9, false);
     }},
    {"end signal, then a poll", [] {
         ::raise(SIGTERM);
         for (;;) {
             zq::endIfAsked();
             ::usleep(1000);
         }
     }},
};

TEST(EveryWayOut, WritesWhatWasGatheredInMemory)
{
    char tmpl[] = "/tmp/zqexitXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + "/out.dat";
    std::string all;
    for (int i = 0; i < 500; ++i)
        all += "record " + std::to_string(i) + "\n";
    for (const WayOut& way : WAYS_OUT) {
        SCOPED_TRACE(way.name);
        ::unlink(path.c_str());
        zqtest::Child child = runChild([&] {
            const int h = zq::openFile(path.c_str(), 1, zq::OFW_REPLACE);
            if (h <= 0 || zq::setWriteGathering(h, true) != 0 ||
                zq::writeFile(h, all.data(), static_cast<int>(all.size())) != static_cast<int>(all.size()))
                _exit(2);
            way.leave();
            _exit(1);
        });
        EXPECT_TRUE(child.says("Calling exit.\n")) << child.output;
        std::ifstream in(path, std::ios::binary);
        const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(got.size(), all.size());
        EXPECT_TRUE(got == all);
    }
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

} // namespace
