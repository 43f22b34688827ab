// The waits of the HTTP services: a client channel's transfer and a
// web-server channel's wait for a request. The interpreter thread waits on
// the network in slices of at most a tenth of a second and, between them,
// serves the terminal, the debugger and the user's break key here.
#pragma once

#include <cstdint>

namespace zq {

// The longest single wait on the network between two checks.
constexpr int HTTP_WAIT_SLICE_MS = 100;
// KEYBOARD_CALL's non-waiting kind these waits use.
constexpr std::int32_t KEYBOARD_HTTP_POLL = 9;

// Ends the process when a signal asked for it (see processexit.h), polls
// the terminal link, the debugger and (stand-alone) the terminal's events
// without waiting, then takes a pending interrupt key: 0 to go on
// waiting, or the code that ends the wait: 9999 user break (a program that
// ignores ATTN goes on), 10010 debugger break, 10022 shutting down.
int checkWaitInterrupt();

// Whether checkWaitInterrupt could find anything now: false while no
// signal asked to end, no key is announced, no debugger is attached and the
// events were served a moment ago (so a fast transfer does not poll on
// every pass).
bool waitInterruptCheckDue();

} // namespace zq
