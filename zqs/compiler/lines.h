// Line assembly and storing: a whole source line compiled statement by
// statement, its clauses joined into the line's code, and the line stored
// in the program's line table (inserted, replaced or deleted by number),
// or handed back as a transient entry when it has no number.
//
// Stored source record of a line (lineSourcePointer points at byte 0; the
// 16-bit record length, native order, stands before it):
//
//   offset  width  item
//   0       1      rows the listed line takes (0: not known yet)
//   1       5      line number, "%05i" ("00000" for an immediate line)
//   6       ...    items: characters, or tokens (clause.h SourceToken); a
//                  line with a label begins with token 4 and the label
//   ...     1      zero byte, then padding to an even record length
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zqs/runtime/pcb.h"

namespace zq {

// Line-entry flag: the program check has processed the line since it was
// stored (bit 26 of the entry's first word).
inline constexpr std::uint8_t LINE_PROCESSED = 0x04;
inline constexpr int SOURCE_HEADER_LENGTH = 6;
inline constexpr int LINE_TABLE_STEP = 200;

// Program flags (flags[0]) the line changes and the check use.
inline constexpr std::uint8_t PCB0_FULLY_CHECKED = 0x80; // same bit as PCB0_RESOLVED
inline constexpr std::uint8_t PCB0_LINES_CHANGED = 0x40;
inline constexpr std::uint8_t PCB0_LINES_STORED = 0x10;
inline constexpr std::uint8_t PCB0_FUNCTIONS = 0x04;
inline constexpr std::uint8_t PCB0_OPTIONS = 0x02;
inline constexpr std::uint8_t PCB0_LABELS = 0x01;
// flags[1].
inline constexpr std::uint8_t PCB1_RUN_CHECKED = 0x80;

struct LineOptions {
  bool running = false; // a program runs or steps: DIM, OPTION, DEF, LIBRARY refused
  bool dimOnly = false; // the DIMONLY directive
};

struct LineResult {
  int lineNumber = 0;    // 0 for an immediate line
  int lineIndex = -1;    // the stored (or transient) entry; -1 after a delete
  int errorOffset = 0;   // text position where compiling stopped
  bool deleted = false;
};

// Compiles one source line ("[number] statements"). A numbered line is
// stored, replacing the line of that number; a number alone deletes the
// line; a line without number is stored as a transient entry
// (nextLine NEXT_TRANSIENT) that the caller runs and frees with
// pc.freeLineCode. Returns 0 or a negative error; on error nothing is
// stored (dictionary numbers may have been reserved).
int compileLine(PCB& pc, const char* text, LineResult& out, const LineOptions& options = {});

// Deletes a numbered line: 0, 213 when there is none, 1150 when a running
// program returns into it.
int deleteLine(PCB& pc, int lineNumber);

// The program's lines in number order: first index, -1 when empty; the
// entry's nextLine is the next index (negative at the end).
int firstLineIndex(const PCB& pc);
// The index of a numbered line, -1 when there is none.
int findLineIndex(const PCB& pc, int lineNumber);
// The index of the line that begins with this label (upper case), -1 none.
int findLabelLine(const PCB& pc, std::string_view label);
// The label a line begins with, "" for none.
std::string lineLabel(const LineEntry& line);
// True for an entry that holds a numbered program line.
bool isProgramLine(const LineEntry& line);

// After a numbered line is stored: marks the program when the line holds
// an FNEND (its functions must be checked again).
void noteFunctionEnds(PCB& pc, int lineIndex);

} // namespace zq
