// LIST: program lines shown as text on the console or written to a file,
// and the text form of one stored line.
#pragma once

#include <string>

namespace zq {

struct LineEntry;

// Room for one listed line, its CR LF and the terminating zero.
inline constexpr int LIST_LINE_BUFFER = 2000;

// Writes one stored source record (the record's byte 0, `recordBytes`
// bytes of it) as "%05i " plus the line's text, CR LF and a zero byte.
// displayNumber 0 shows the stored number. Returns the length without the
// zero, or -1060 when the text does not fit in outSize bytes.
int formatProgramLine(const char* record, int recordBytes, int displayNumber, char* out, int outSize);

// The same for a program line entry; "" text and -1060 as above, 0 when the
// line has no source.
int formatLineEntry(const LineEntry& line, std::string& text);

// Writes one line of command output on the console window (as PRINT does).
void writeConsoleLine(const std::string& line);

// LIST [first][-|,][last] [*] [>target]: lists the current program. Returns
// 0 or a language error; errorPos receives the offset in `arguments` of the
// word that failed.
int listCommand(const std::string& arguments, int& errorPos);

} // namespace zq
