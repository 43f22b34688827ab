#include "zqs/shared/parkedwait.h"

#include <atomic>
#include <unistd.h>

namespace zq {

namespace {

enum ThreadState : int {
    RUNNING,
    PARKED,
    TAKEN,   // the watcher writes out and ends the process
    ENDING,  // a thread of the process ends it
};

std::atomic<int> g_state{RUNNING};

// Only the interpreter's thread touches these.
thread_local bool t_interpreter = false;
thread_local int t_parks = 0;
thread_local int t_heldChanges = 0;
// Those of t_heldChanges on this machine's files: no park counts inside.
thread_local int t_localChanges = 0;

[[noreturn]] void stopForGood()
{
    for (;;)
        ::pause(); // waits: no (taken: the watcher ends the process)
}

void park()
{
    int running = RUNNING;
    g_state.compare_exchange_strong(running, PARKED, std::memory_order_acq_rel);
}

void unpark()
{
    int parked = PARKED;
    if (!g_state.compare_exchange_strong(parked, RUNNING, std::memory_order_acq_rel) && parked == TAKEN)
        stopForGood();
}

} // namespace

void markInterpreterThread() { t_interpreter = true; }

ParkedWait::ParkedWait() : active_(t_interpreter && t_localChanges == 0)
{
    if (active_ && t_parks++ == 0)
        park();
}

ParkedWait::~ParkedWait()
{
    if (active_ && --t_parks == 0)
        unpark();
}

BackFromWait::BackFromWait() : parks_(t_parks)
{
    if (parks_ == 0)
        return;
    t_parks = 0;
    unpark();
}

BackFromWait::~BackFromWait()
{
    if (parks_ == 0)
        return;
    t_parks = parks_;
    park();
}

HeldDataChange::HeldDataChange(ChangeSide side) : local_(side == ChangeSide::THIS_MACHINE)
{
    if (!t_interpreter)
        return;
    ++t_heldChanges;
    if (local_)
        ++t_localChanges;
}

HeldDataChange::~HeldDataChange()
{
    if (!t_interpreter)
        return;
    --t_heldChanges;
    if (local_)
        --t_localChanges;
}

bool changingHeldData() { return t_heldChanges > 0; }

bool noteThreadEnding()
{
    int seen = g_state.load(std::memory_order_acquire);
    while (seen != TAKEN)
        if (g_state.compare_exchange_weak(seen, ENDING, std::memory_order_acq_rel))
            return true;
    return false;
}

bool takeParkedThread()
{
    int parked = PARKED;
    return g_state.compare_exchange_strong(parked, TAKEN, std::memory_order_acq_rel);
}

bool threadEnding() { return g_state.load(std::memory_order_acquire) == ENDING; }

} // namespace zq
