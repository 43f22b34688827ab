// Program files: a compiled program image (clause code, line table,
// dictionary and stored source) written by SAVE/REPLACE and read back by
// LOAD/RUN/CHAIN without recompiling. Every field is fixed-width; the same
// program gives the same bytes on every build.
//
// Current layout (kind 12, also read as 13). All integers big-endian.
//
//   offset width field
//   0      4     code area offset (51)
//   4      4     code area size
//   8      1     kind 12
//   9      1     release level 38 ('&')
//   10     1     3
//   11     1     program flags (flags[0]); 0x20 saved without source,
//                0x80 the program had passed the program-wide check
//   12     2     line-table index of the first line
//   14     4     source area offset
//   18     4     source area size (0 without source)
//   22     4     line table offset
//   26     4     line table size in bytes
//   30     4     number of line-table entries
//   34     4     dictionary area offset
//   38     4     dictionary area size
//   42     4     number of dictionary entries (dictcnt)
//   46     5     BASE, PRTZO, COLLATE, INVP, RETAIN
//
//   Areas in file order: header, code, line table, dictionary, source.
//   Code area: per line in number order, its length byte and its code
//   (dictionary numbers inside the code little-endian, as in memory).
//   Line-table entry, 14 bytes per slot (unused slots zero):
//     4  line number (low 24 bits), line flags (top 8 bits)
//     4  offset of the line's first code byte in the code area
//     4  offset of its source record in the source area
//     2  next line's index in number order (-1 ends the list)
//   Dictionary area, per number 256 .. 255+dictcnt: a byte 0 (none) or 1,
//   then name length (0 for a literal), name, declFlags, type, declType,
//   4 declared string length, 2 function link, 4 per declared dimension;
//   a literal's value follows: a number as an 8-byte IEEE double, a string
//   as a 4-byte length and its bytes.
//   Source area: per line a record, 2-byte length (counting itself) and
//   the stored source text.
//
// Legacy layout (kind 10). Header and line table little-endian,
// dictionary records big-endian.
//
//   offset width field
//   0      4     code area size
//   4      4     source area size (0 without source)
//   8      1     kind 10
//   9      1     release level 37 (30..37 read)
//   10     1     3
//   11     1     program flags (0x20 saved without source)
//   12     4     BASE, PRTZO, COLLATE, INVP in bit 0 + RETAIN in bits 1-7
//   16     4     dictionary data size
//   20     2     header size (32); the code area starts here
//   22     2     0
//   24     2     number of dictionary entries
//   26     2     number of line-table entries
//   28     2     line-table index of the first line
//   30     2     0
//
//   Areas: header, code, line table (14-byte entries: line and flags,
//   source offset, code offset, next index), dictionary data, dictionary
//   offset table (4 bytes per number, little-endian, -1 none), source.
//   A legacy dictionary record: the name, then (at the offset the table
//   gives) a flag byte (dimensions in bits 0-2, 0x10 value block, 0x40
//   string, 0x80 function), the name length, a 16-bit element length, and
//   by kind: a function's 16-bit link; a literal's 8-byte double or string
//   bytes (element length of them); else the 16-bit dimensions and, for a
//   string, its 16-bit maximum length and two zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zq {

struct PCB;

enum class ProgramLayout { Current, Legacy };

inline constexpr int PROGRAM_HEADER_SIZE = 51;
inline constexpr int LEGACY_HEADER_SIZE = 32;
inline constexpr int PROGRAM_LINE_ENTRY_SIZE = 14;
inline constexpr std::uint8_t PROGRAM_KIND_CURRENT = 12;
inline constexpr std::uint8_t PROGRAM_KIND_CURRENT_ALT = 13;
inline constexpr std::uint8_t PROGRAM_KIND_LEGACY = 10;
inline constexpr std::uint8_t PROGRAM_KIND_OLDEST = 9;
inline constexpr std::uint8_t RELEASE_LEVEL_CURRENT = 38;
inline constexpr std::uint8_t RELEASE_LEVEL_LEGACY = 37;
inline constexpr std::uint8_t RELEASE_LEVEL_LEGACY_OLDEST = 30;
inline constexpr std::uint8_t PROGFLAG_NO_SOURCE = 0x20;
inline constexpr std::uint8_t PROGFLAG_CHECKED = 0x80;
// Largest program file read (a full line table of full lines, its source
// and a full dictionary stay far below it).
inline constexpr std::int64_t MAX_PROGRAM_FILE_BYTES = 64LL * 1024 * 1024;
// Legacy records hold lengths and dimensions in 16 bits.
inline constexpr int LEGACY_MAX_FIELD = 32767;

inline constexpr int OLDEST_LINE_ENTRY_SIZE = 10;
// Line flag (top byte of the line word): the source record is kept in the
// code area.
inline constexpr std::uint8_t LINE_SOURCE_IN_CODE = 0x02;

// Second flag byte of a program loaded from a file saved without source:
// its lines carry stand-in source only.
inline constexpr std::uint8_t PCB1_NO_SOURCE = 0x10;

// Builds the file image of a program. 0, or 370 when a legacy image cannot
// hold the program (nothing is produced then).
int encodeProgramImage(const PCB& pc, ProgramLayout layout, bool withoutSource,
                       std::vector<std::uint8_t>& out);

// Rebuilds a program from a file image into an empty program control block
// (9999 when it is not empty). Every offset, size, count and the line
// chain are checked against the image, and each line's code is walked:
// 9309 for anything that does not fit, 2240 for an unknown release level,
// 4122 for a kind other than 10, 12 or 13. A failed load leaves the block
// empty. `checkedWhenSaved` receives the file's program-wide check bit (the
// loaded program must be checked again before it runs). A non-zero load
// mode (loading a library) needs a program that had passed the check when
// saved (2280) and leaves ten more free line entries.
int decodeProgramImage(const std::uint8_t* data, std::size_t size, PCB& pc,
                       bool* checkedWhenSaved = nullptr, int loadMode = 0);

// 0 when byte 8 of the image is 10 or 12, else 4122.
int checkProgramFileKind(const std::uint8_t* data, std::size_t size);

// One line of a program file read for its source only: the line number and
// the stored source text (the record without its length).
struct StoredSourceLine {
  int number = 0;
  std::string record;
};
// The source lines of a program file image of any kind (9, 10, 12, 13),
// in line order; the oldest layout (kind 9) is read only this way. 0, 9987
// when the file was saved without source, or the loader's errors (every
// offset and chain checked, 9309).
int readProgramSourceLines(const std::uint8_t* data, std::size_t size, std::vector<StoredSourceLine>& out);

// Writes bytes as the file at osPath through a work file beside it: 0,
// 4150 when it exists and replaceExisting is false, or the mapped OS error.
// A failure leaves an existing file as it was.
int writeWholeFile(const std::vector<std::uint8_t>& bytes, const char* osPath, bool replaceExisting);

// Writes a program file at an OS path: 0, 4150 when it exists and
// replaceExisting is false, 370, or the mapped OS error.
int writeProgramFile(const PCB& pc, const char* osPath, ProgramLayout layout,
                     bool withoutSource = false, bool replaceExisting = true);
// Reads a program file into an empty block: 0, 4152 when there is none,
// the errors of decodeProgramImage, or the mapped OS error.
int readProgramFile(const char* osPath, PCB& pc, bool* checkedWhenSaved = nullptr, int loadMode = 0);

} // namespace zq
