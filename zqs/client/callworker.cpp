#include "zqs/client/callworker.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/mainloop.h"
#include "zqs/shared/errnums.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zq::client {
namespace {

using namespace std::chrono_literals;

// How long the GUI thread waits for the worker before it serves events
// again: short, so that windows repaint smoothly and a quick call returns
// without a full slice of the client wait.
constexpr auto SERVE_SLICE = 10ms;
constexpr int SERVE_WAIT_MICROSECONDS = 1000;
constexpr auto SHUTDOWN_STEP = 10ms;

// Made once and never destroyed: the thread waits on the semaphore for the
// rest of the process, also while the library is being unloaded.
struct Worker {
    zqSemaphore wake;
    std::mutex lock;
    std::condition_variable finished;
    CallWorkerJob* job = nullptr;
    std::atomic<bool> busy{false};
    int result = 0;
};

Worker* g_worker = nullptr;
bool g_started = false;

void workerMain(void* parameter)
{
    Worker& w = *static_cast<Worker*>(parameter);
    for (;;) {
        w.wake.wait();
        if (!w.busy.load())
            continue;
        CallWorkerJob* job = w.job;
        const int result = job ? job->run() : 0;
        {
            std::lock_guard<std::mutex> guard(w.lock);
            w.result = result;
            w.job = nullptr;
            w.busy.store(false);
        }
        w.finished.notify_all();
    }
}

// Starts the thread on first use; false when it cannot start.
bool ensureWorker()
{
    if (g_started)
        return true;
    if (!g_worker)
        g_worker = new Worker;
    if (startThread(workerMain, g_worker) != 0)
        return false;
    g_started = true;
    return true;
}

void handOver(CallWorkerJob& job)
{
    g_worker->job = &job;
    g_worker->busy.store(true);
    g_worker->wake.release();
}

bool waitFinished(std::chrono::milliseconds slice)
{
    std::unique_lock<std::mutex> guard(g_worker->lock);
    return g_worker->finished.wait_for(guard, slice, [] { return !g_worker->busy.load(); });
}

} // namespace

int runOnCallWorker(CallWorkerJob& job)
{
    if (g_worker && g_worker->busy.load())
        return ERR_DLL_OUT_OF_MEMORY;
    if (!ensureWorker())
        return ERR_OUT_OF_MEMORY;
    handOver(job);
    while (!waitFinished(SERVE_SLICE))
        waitForClientEvents(SERVE_WAIT_MICROSECONDS);
    return g_worker->result;
}

int finishOnCallWorker(CallWorkerJob& job)
{
    if (!g_started || g_worker->busy.load())
        return 0;
    handOver(job);
    while (g_worker->busy.load())
        std::this_thread::sleep_for(SHUTDOWN_STEP);
    std::lock_guard<std::mutex> guard(g_worker->lock);
    return g_worker->result;
}

bool callWorkerBusy() { return g_worker && g_worker->busy.load(); }
bool callWorkerStarted() { return g_started; }

} // namespace zq::client
