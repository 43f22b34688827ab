// When a wait on a socket looks at it for a moment before sleeping.
//
// A peer running on another processor mostly answers within microseconds,
// while going to sleep and being woken again costs more than that on a
// virtual machine: looking (non-blocking, without yielding) catches the
// answer awake. A look only delays a peer that shares our processor or waits
// for one on a busy machine (its answer then comes after the look, not
// during it), and costs the processor for nothing when the peer is idle.
// So, as an adaptive mutex spins, a wait looks only while
// looks pay: each look that finds nothing doubles the number of following
// waits that sleep at once (up to LOOK_BACK_OFF_LIMIT), each one that finds
// data coming halves it (data there already counts for neither: a sleep
// would have ended at once too). A look lasts at most LOOK_LIMIT_US.
//
// Pure bookkeeping; the socket work is the caller's.
#pragma once

#include <cstdint>

namespace zq {

// How long one look at the socket may last.
constexpr std::int64_t LOOK_LIMIT_US = 50;
// At most this many waits in a row sleep at once after looks failed.
constexpr std::uint32_t LOOK_BACK_OFF_LIMIT = 256;

class LookPolicy {
public:
    // Whether this wait looks before it sleeps.
    bool shouldLook()
    {
        if (m_skip == 0)
            return true;
        --m_skip;
        return false;
    }
    // What the look of this wait found.
    void looked(bool found)
    {
        if (found) {
            m_backOff /= 2;
            return;
        }
        m_backOff = m_backOff == 0 ? 1 : (m_backOff >= LOOK_BACK_OFF_LIMIT / 2 ? LOOK_BACK_OFF_LIMIT : m_backOff * 2);
        m_skip = m_backOff;
    }
    // Waits that will still sleep at once.
    std::uint32_t skipped() const { return m_skip; }

private:
    std::uint32_t m_backOff = 0;
    std::uint32_t m_skip = 0;
};

} // namespace zq
