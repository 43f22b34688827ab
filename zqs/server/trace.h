// The run-time trace: line numbers (TRACE ON, RUN TRACE) and source lines
// (RUN SOURCE) on the console or the printer, and the stop before each
// line while a step is pending (RUN STEP).
#pragma once

namespace zq {

// Channel of trace output sent to the printer, and how it is opened.
inline constexpr int TRACE_PRINTER_CHANNEL = 255;
inline constexpr const char* TRACE_PRINTER_OPEN = "NAME=PRN:/10";

// Fills the executor's traceLine slot.
void installTrace();

// The executor's slot: traces the line about to run; true asks to stop.
bool traceLine(int lineIndex);
// Prints a line's source (the listing's form) on the trace channel: 0 or
// the error of writing it.
int printTracedSource(int lineIndex);

} // namespace zq
