// The end of a program run: what END, STOP, CHAIN, the end of the last
// line and the commands that replace a waiting program all go through.
#pragma once

namespace zq {

// Close modes of the end of a run (see closeProgramChannels).
constexpr int END_KEEP_CHANNELS = 0;
constexpr int END_CLOSE_OPENED = 1;
constexpr int END_CLOSE_ALL = 3;

// Third flag byte of a program: loaded RESIDENT (survives the end of a run).
inline constexpr unsigned char PCB2_RESIDENT = 0x01;

// Winds down the run: the channels closed in closeMode (an error is returned
// at once), the flow stack unwound, the stacks reset, library programs not
// loaded RESIDENT removed and the main program made current. 0, the close
// error, or 9997 when the run ended inside a library program.
int endProgramRun(int closeMode, int lineIndex, int clauseOffset);

// Forgets the values a CHAIN set aside (a load other than the CHAIN's own).
void dropChainValues();

// Installs endProgramRun as the executor's end-of-run step (once).
void installEndOfRun();

// Winds down a suspended program the way END does: the executor resumes
// at the interrupt entry and ends before any line runs. Does nothing when
// no program is suspended. Returns 0 or the close error.
int endRunningProgram(int closeMode);

} // namespace zq
