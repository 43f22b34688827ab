// Program line check: establishes what only the whole program shows (which
// NEXT closes which FOR, where IF blocks, DO loops and functions end, which
// line a reference names), patches those positions into the compiled code
// and marks the program as fully checked. Field 0 of the status line shows
// "PR-EDIT" while it works; a failure shows the offending line as
// "%05i:%02i" in field 3.
//
// Pairing and patching run over every line on every check (linear), so a
// retyped NEXT, LOOP or END IF line never leaves a stale jump in its
// partner; references are resolved again only on lines that changed (all
// lines after a delete or a label change).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zqs/runtime/pcb.h"

namespace zq {

inline constexpr int CHECK_INTERRUPTED = -1;

// The most bytes a program's values may take together (2260 above it); no
// one string may be declared longer.
constexpr std::int64_t MAX_PROGRAM_VALUE_BYTES = 2097000;

struct CheckOptions {
  bool run = false;          // RUN, GO and the others about to run the program
  bool unreferenced = false; // clear variables no line uses
  // A program is suspended: OPTION settings and values stay (also assumed
  // whenever command mode holds an interrupted program).
  bool suspended = false;
  // Work out the usage marks of every variable (STATUS DIMS) from all lines.
  bool usageMarks = false;
  // Polled before each line; true stops the check (attention key, debugger
  // break, shutdown) with CHECK_INTERRUPTED and nothing reported.
  std::function<bool()> interrupted;
};

struct CheckReport {
  int error = 0;       // 0, or the error number
  int lineNumber = 0;  // where it was found
  int clause = 0;
};

// 1 when the program is checked, CHECK_INTERRUPTED, or a negative error.
int checkProgramLines(PCB& pc, const CheckOptions& options, CheckReport* report = nullptr);
int checkProgram(PCB& pc); // the same with default options

// A block typed at the command prompt (pending mode): the immediate lines
// entered so far (transient entries, in the order typed) get the block
// checks and their FOR/NEXT, IF and DO positions patched, as a program's
// lines do; the program's own lines are not looked at. 1 when every block
// the lines open is closed again (they can run), 0 while one is still open
// (more lines are wanted), or a negative error with the offending line
// shown as a program line's would be.
int checkPendingLines(PCB& pc, const std::vector<int>& lines, CheckReport* report = nullptr);

// Clears and works out again, from the code of every line, the usage marks
// in each variable's declared type: DECL_FIRST_DECLARATION and
// DECL_REDECLARED for names of DIM items, DECL_REFERENCED for variables
// other statements name (DEF parameters included). Operands that hold line
// indexes are not variables.
void markVariableUsage(PCB& pc);

// Called before a line is replaced (newOffsets: the clause starts of the
// new line, count entries) or deleted (newOffsets null): 1150 when a flow
// entry of the program returns into the line at an offset the new line
// has no clause at; otherwise 0, and the program is marked as changed.
int markLineChanged(PCB& pc, int lineIndex, const int* newOffsets, int count,
                    std::uint8_t compileFlags);

// RUN and GO ".ref": a one-time stop at a line reference (a line number or
// label, optionally ":" and a clause number), added to the current program's
// stop list unless listed already (the caller turns single-step mode off).
// 0, 2101 when the line does not exist, 432 when the clause does not.
int setRunToPosition(const char* reference);

// Steps a cursor over a line's stored source items (from the first item
// after the record's header, up to end): skips the item under the cursor,
// then stops on the next line-number (token 3) or label (token 4)
// reference. false at the end of the items. A label that begins the line
// (its own label) is not a reference.
bool nextReferenceItem(const unsigned char*& cursor, const unsigned char* end);

// Sizes the check adds up: stored source of DATA lines and of other lines,
// the variables' name records and value descriptors (as CHAIN carries
// them; 2260 when the values exceed 2097000 bytes).
struct ProgramTotals {
  std::int64_t dataSource = 0;
  std::int64_t otherSource = 0;
  std::int64_t nameRecords = 0;
  std::int64_t values = 0;
};
const ProgramTotals& lastCheckTotals();

} // namespace zq
