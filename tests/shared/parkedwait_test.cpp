/*
 * Puts a wait through a table of scenarios, each in a child process of its own, because a
 * successful take ends the whole process. The child marks its main thread, starts watch() on a
 * second thread and then runs the scenario's body on the main one. Exit code 7 means the watcher
 * took the thread; 0 means the body returned and the watcher had given up. The text both threads
 * write to standard error tells the parent which of them got how far.
 */
#include "zqs/shared/parkedwait.h"

#include "tests/platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// Writes straight to the descriptor, since _exit() flushes no stdio buffers and buffered text
// would be lost. The negation and the cast only quiet the warning about an unused result.
void say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

void hold() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

// The watcher's side: tries for half a second to take the interpreter's
// thread; once it has it, ends the process in its place.
void watch()
{
    // The 500 ms of trying end well inside the 1500 ms of hold(), so a refusal is about the state
    // during the wait and not about a body that had already finished.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
        if (zq::takeParkedThread()) {
            say("taken\n");
            // Longer than any wait holds: time for a thread that wrongly
            // came back to say so.
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            // Ends the process without running destructors, so the main thread's watcher object,
            // still joinable, is never destroyed.
            _exit(7);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    say("not taken\n");
}

struct Case {
    const char* name;
    void (*body)();
    bool taken;
};

const Case CASES[] = {
    {"a wait", [] {
         zq::ParkedWait waiting;
         hold();
     }, true},
    {"a wait inside a nested one that ended", [] {
         zq::ParkedWait outer;
         { zq::ParkedWait inner; }
         hold();
     }, true},
    {"a wait inside a keyed change", [] {
         zq::HeldDataChange change;
         zq::ParkedWait waiting;
         hold();
     }, false},
    {"a wait inside a keyed change on the terminal's machine", [] {
         zq::HeldDataChange change(zq::ChangeSide::TERMINAL);
         zq::ParkedWait waiting;
         hold();
     }, true},
    {"a wait inside changes on both machines", [] {
         zq::HeldDataChange local;
         zq::HeldDataChange remote(zq::ChangeSide::TERMINAL);
         zq::ParkedWait waiting;
         hold();
     }, false},
    {"a wait after a change on this machine inside one on the terminal's", [] {
         // The local change closes before the wait begins, so only the one on the terminal's side
         // is still open.
         zq::HeldDataChange remote(zq::ChangeSide::TERMINAL);
         { zq::HeldDataChange local; }
         zq::ParkedWait waiting;
         hold();
     }, true},
    {"a call back into the interpreter from the wait", [] {
         zq::ParkedWait waiting;
         zq::BackFromWait back;
         hold();
     }, false},
    {"a wait of another thread", [] { std::thread([] {
                                          // The marked main thread sits in join() meanwhile, which
                                          // is no ParkedWait, so there is nothing to take.
                                          zq::ParkedWait waiting;
                                          hold();
                                      }).join(); }, false},
    {"a wait once the thread began to end the process", [] {
         zq::noteThreadEnding();
         zq::ParkedWait waiting;
         hold();
     }, false},
};

TEST(ParkedWait, TheWatcherTakesOnlyAWaitWhereHeldDataIsWholeAndTheThreadNeverComesBack)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        zqtest::Child child = zqtest::runChild([&] {
            zq::markInterpreterThread();
            std::thread watcher(watch);
            c.body();
            say("came back\n");
            // In the cases that are not taken, joining lets the watcher write its line before
            // _exit(0) cuts every thread off.
            watcher.join();
            _exit(0);
        });
        if (c.taken) {
            EXPECT_EQ(child.exitCode(), 7) << child.output;
            EXPECT_FALSE(child.says("came back")) << child.output;
        } else {
            EXPECT_EQ(child.exitCode(), 0) << child.output;
            EXPECT_TRUE(child.says("not taken")) << child.output;
        }
    }
}

} // namespace
