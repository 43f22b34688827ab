// Window channels and the terminal: the window block that travels with
// every screen request (position, size, border, GUI flag, record length,
// page overflow, channel number, attributes) and the requests that open
// and close windows. installChannelTerminalRequests connects OPEN and close
// to the terminal; until it runs, windows exist on this side only.
#pragma once

#include "zqs/files/channels.h"
#include "zqs/shared/records.h"

namespace zq {

// geometry: (absolute row, column), (rows, columns), (row, column in the
// parent); options: border, border character, GUI flag; values: page
// overflow, page length, window flags.
WindowBlock windowBlockOf(const ufcb& u);
// Takes back what the terminal changed.
void applyWindowBlock(ufcb& u, const WindowBlock& w);

// Sets the window hooks of OPEN and the close hooks of windows to the
// terminal requests (openScreenWindow, openMainWindow, openDllScreen,
// screen operations 1552 and 2048).
void installChannelTerminalRequests();

} // namespace zq
