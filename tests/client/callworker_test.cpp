// The call worker: jobs run on a thread of their own while the GUI thread
// keeps serving events, one job at a time.
#include "terminal_fixture.h"

#include "zqs/client/callworker.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/hostbinding.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;
using namespace std::chrono_literals;

struct ThreadJob : CallWorkerJob {
    std::thread::id ranOn;
    int run() override
    {
        ranOn = std::this_thread::get_id();
        return 42;
    }
};

std::atomic<int> g_pumps{0};
void countPump() { ++g_pumps; }

// Finishes only once the GUI thread has served events a few times: a
// worker that kept the GUI thread blocked would never see them.
struct WaitForPumps : CallWorkerJob {
    int run() override
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (g_pumps.load() < 5 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return g_pumps.load() >= 5 ? 0 : -1;
    }
};

struct Quick : CallWorkerJob {
    int run() override { return 7; }
};

TEST(CallWorker, RunsJobsOnOneThreadOfItsOwnAndReturnsTheirResult)
{
    resetTerminal();
    ThreadJob first, second;
    EXPECT_EQ(runOnCallWorker(first), 42);
    EXPECT_EQ(runOnCallWorker(second), 42);
    EXPECT_NE(first.ranOn, std::this_thread::get_id());
    EXPECT_EQ(first.ranOn, second.ranOn);
    EXPECT_TRUE(callWorkerStarted());
    EXPECT_FALSE(callWorkerBusy());
}

TEST(CallWorker, TheGuiThreadServesEventsWhileAJobRuns)
{
    resetTerminal();
    g_pumps = 0;
    host().pendingEventsPump = countPump;
    WaitForPumps job;
    EXPECT_EQ(runOnCallWorker(job), 0);
    host().pendingEventsPump = nullptr;
}

TEST(CallWorker, ACallWhileOneRunsIsRefused)
{
    resetTerminal();
    static int nested = -1;
    nested = -1;
    // An event handler served during a call asks for another call.
    host().pendingEventsPump = [] {
        if (nested == -1) {
            Quick inner;
            nested = runOnCallWorker(inner);
        }
    };
    struct Slow : CallWorkerJob {
        int run() override
        {
            // Not a wait: a job that takes its time.
            std::this_thread::sleep_for(100ms);
            return 1;
        }
    } slow;
    EXPECT_EQ(runOnCallWorker(slow), 1);
    EXPECT_EQ(nested, ERR_DLL_OUT_OF_MEMORY);
    host().pendingEventsPump = nullptr;
    Quick after;
    EXPECT_EQ(runOnCallWorker(after), 7);
}

TEST(CallWorker, TheShutdownJobRunsWithoutServingEvents)
{
    resetTerminal();
    ThreadJob started;
    runOnCallWorker(started);
    g_pumps = 0;
    host().pendingEventsPump = countPump;
    ThreadJob stop;
    EXPECT_EQ(finishOnCallWorker(stop), 42);
    EXPECT_EQ(stop.ranOn, started.ranOn);
    EXPECT_EQ(g_pumps.load(), 0);
    host().pendingEventsPump = nullptr;
}

} // namespace
} // namespace zq::testing
