// The client main loop and the wait step that every wait of the library runs.
//
// Exit flags: 0 while the loop runs; 1 the connection was handed to an
// updated library; 2 the session ends; 4 (with 2) tell the interpreter that
// the client is terminating.
#pragma once

#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <cstdint>

namespace zq::client {

inline constexpr int EXIT_FLAG_HANDED_OVER = 1;
inline constexpr int EXIT_FLAG_SESSION_ENDS = 2;
inline constexpr int EXIT_FLAG_TELL_SERVER = 4;
inline constexpr int WAKE_UP_KEY = KEY_WAKE_UP;
inline constexpr int MAX_WAIT_MICROSECONDS = 100000;

// Runs the wait step until exit flags are set; returns them when they do not
// hold 2, else ends the client through the exit hook with code 0 (after
// CLIENT_TERMINATING_ASYNC when 4 is set too).
int enterClientMainLoop();
// Flags 6 and the wake-up key, so that any keyboard wait ends.
void exitClientMainLoop();
int exitFlags();
void setExitFlags(int flags);

// The wait step for 0 to 100000 microseconds: network data (client/server)
// or, stand-alone, the screen's owed work done and a sleep that ends early
// when the toolkit has work (a key, a timer due), then the client event
// pass; with 0 a poll and the pending-event pass. Once the interpreter has
// ended (client/server), the step ends the client, however deep the wait
// it serves.
void waitForClientEvents(int microseconds);
// Waits a time in microseconds in steps of the wait above, so that events
// and the connection are served throughout.
void waitServingEvents(std::int64_t microseconds);


// The client/server wait for server data (installed by the transport).
typedef void (*ServerDataWait)(int microseconds);
void setServerDataWait(ServerDataWait wait);

} // namespace zq::client
