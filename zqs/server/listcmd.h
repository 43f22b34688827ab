// LIST: program lines shown as text on the console or written to a file,
// and the text form of one stored line.
#pragma once

#include <string>

namespace zq {

struct LineEntry;
struct PCB;

// Room for one listed line, its CR LF and the terminating zero.
inline constexpr int LIST_LINE_BUFFER = 2000;

// Writes one stored source record (the record's byte 0, `recordBytes`
// bytes of it) as "%05i " plus the line's text, CR LF and a zero byte.
// displayNumber 0 shows the stored number. Returns the length without the
// zero, or -1060 when the text does not fit in outSize bytes.
int formatProgramLine(const char* record, int recordBytes, int displayNumber, char* out, int outSize);

// The listing style's automatic indentation (STYLE INDENT step [column]):
// blocks (FOR, DO, IF, multi-line DEF) indent their lines by step, and a
// remark after a statement starts at the comment column (1-based; 0 none).
// `current` carries the indentation from one line to the next.
struct ListIndent {
    int step = 0;
    int column = 0;
    int current = 0;
};

// How a listing shows its lines: line references between renumberLow and
// renumberHigh get renumberOffset added; clauses marks each statement with
// a backquote (two before a DEF); with indent the lines take the automatic
// indentation instead of their stored layout.
struct ListFormat {
    int renumberOffset = 0;
    int renumberLow = 0;
    int renumberHigh = -1;
    bool clauses = false;
    ListIndent* indent = nullptr;
};
int formatProgramLine(const char* record, int recordBytes, int displayNumber, char* out, int outSize,
                      const ListFormat& format);

// The same for a program line entry; "" text and -1060 as above, 0 when the
// line has no source.
int formatLineEntry(const LineEntry& line, std::string& text);

// Gives a program line a new stored source record (the record without its
// length word; even length), keeping its number, flags and code. 0 or 9000.
int replaceLineSource(PCB& pc, int index, const std::string& record);
// The two steps of it, for callers that must change many lines or none:
// the new block (code copied, null when out of memory; free() it when it is
// not installed), and installing it in the line's entry.
unsigned char* buildLineBlock(const LineEntry& line, const std::string& record);
void installLineBlock(PCB& pc, int index, unsigned char* block);

// Writes one line of command output on the console window (as PRINT does).
void writeConsoleLine(const std::string& line);

// LIST [first][-|,][last] [label] ['text'|"text" ...] [REPLACE 'text'] [#[n]]
// [<file] [>target|PRINT] [SKIP|NOEJECT] [*] [CLAUSES] [-p]: lists the
// current program or another program file. A printer (PRINT, or a printer
// name as the target) gets a form feed after a whole-program listing unless
// SKIP or NOEJECT is given. Returns 0 or a language error; errorPos receives
// the offset in `arguments` of the word that failed.
int listCommand(const std::string& arguments, int& errorPos);

// DEL first[-last] [source]: deletes program lines. 0 or a language error.
int deleteCommand(const std::string& arguments, int& errorPos);

// Numbers of the first and last line the last listing of the current
// program showed (0 when none): the prompt's paging keys go on from there.
void lastListedLines(int& first, int& last);
void forgetListingPosition();

} // namespace zq
