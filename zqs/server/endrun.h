// Ending a program that stopped (error, PAUSE, STEP) and still waits in
// command mode, so commands that replace or write the program may go on.
#pragma once

namespace zq {

// Close modes of the end of a run (see closeProgramChannels).
constexpr int END_KEEP_CHANNELS = 0;
constexpr int END_CLOSE_OPENED = 1;
constexpr int END_CLOSE_ALL = 3;

// Winds down a suspended program the way END does: the flow stack is
// unwound through the executor's own end path, the run status goes back to
// READY, then the program's channels are closed in closeMode. Does nothing
// when no program is suspended. Returns 0 or the close error.
int endRunningProgram(int closeMode);

} // namespace zq
