// Waiting in slices. The interpreter thread also serves the terminal link,
// the debugger socket and (stand-alone) the terminal's GUI events, so every
// wait is cut into slices of at most 100 ms that poll all three.
#pragma once

#include <cstdint>
#include <time.h>

namespace zq {

constexpr std::int64_t WAIT_SLICE_MAX = 100000;   // microseconds
constexpr std::int64_t WAIT_LONG_SLICE = 10000;

// What a slice polls. Unset members are skipped; sleep defaults to a plain
// sleep of the given milliseconds. By default the mode, the link state and
// the terminal library's pumps are the program's own.
struct WaitServices {
    bool (*clientServer)() = nullptr;                 // a remote terminal
    bool (*linkUp)() = nullptr;                       // its link is up
    void (*pollClientConnection)(std::int64_t microseconds) = nullptr;
    void (*pollDebugSocket)() = nullptr;
    void (*pendingEvents)() = nullptr;                // stand-alone pumps
    void (*idleEvents)() = nullptr;
    void (*sleepMilliseconds)(std::int64_t ms) = nullptr;
};
void setWaitServices(const WaitServices& services);
// Back to the program's own services (mode, link state, terminal pumps).
void resetWaitServices();
const WaitServices& waitServices();

// One slice of 0..100000 microseconds.
void waitMicroseconds(std::int64_t microseconds);
// Any length, in slices of 10 ms that add up to the total.
void waitMicrosecondsLong(std::int64_t microseconds);
void waitTenthSecond();
// Polling without waiting.
void pollEventsOnce();

// Counts the times the interpreter thread served the terminal's events or
// the debugger (a wait slice, a poll, the debugger's socket). What those run
// may set breaks or change the running program, so a caller that read such
// state before can tell from an unchanged count that it still holds.
extern std::uint32_t g_servedCount;
inline void noteServing() { ++g_servedCount; }

// The poll between program lines serves the terminal's events and the links
// at most this often; in between it costs a clock read.
constexpr std::int64_t POLL_PUMP_INTERVAL_NS = 4000000;
// When the events were last served (coarse monotonic clock, ns).
extern std::int64_t g_lastPump;
// The coarse clock: a read costs no system call, and its few milliseconds
// of resolution are what the pump interval needs.
inline std::int64_t pumpClockNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// Whether the events were last served (pumped) that long ago. Inline: the
// poll between lines asks it every few lines.
inline bool pumpDue() { return pumpClockNs() - g_lastPump >= POLL_PUMP_INTERVAL_NS; }
// Events and links were just served.
void notePumped();

} // namespace zq
