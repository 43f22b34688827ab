// Text lines of procedure files and program source files. The reader works
// on a file descriptor and reads it in chunks; after each line it moves the
// file position back over the part of the chunk it did not use, so the
// position always stands at the next line (SKIP notes it and seeks back).
#pragma once

#include <string>

namespace zq {

inline constexpr int SOURCE_LINE_MAX = 2000;
inline constexpr int SOURCE_CHUNK_BYTES = 2000;

inline constexpr int READ_LINE_TEXT = 2;  // a line was read
inline constexpr int READ_LINE_EMPTY = 0; // nothing but blanks or control bytes
inline constexpr int READ_LINE_END = 1;   // end of file, nothing read

// Reads the next line: 2 (line holds it), 0 (empty), 1 (end of file),
// -1060 (longer than maxLength: the rest of the physical line is skipped and
// line is emptied) or the negated OS error.
// NUL and CR are dropped, a tab becomes 8 blanks (fewer when the line is
// nearly full), Ctrl-Z ends the line like a line feed, and a line ending in
// "!:" with only blanks after it continues on the next physical line right
// after the ":". Trailing characters below "!" are dropped.
int readSourceLine(int fd, std::string& line, int maxLength = SOURCE_LINE_MAX);

} // namespace zq
