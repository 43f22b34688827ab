// The file utility commands of the console, of procedures and of EXECUTE:
// COPY, RENAME, FREE, DROP, DIR, TYPE, CHDIR, VERIFY, and TIME and DATE with
// an argument. Each command lists its files, may ask before each one (-V),
// writes a line per file on the console or to a ">file" listing, and reports
// the common file errors in status-line field 1 as well as by number.
#pragma once

#include "zqs/shared/file_os.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace zq {

// Command classes of the utility commands (commandClassTable values).
inline constexpr int UTIL_COPY = 10;
inline constexpr int UTIL_DIR = 11;
inline constexpr int UTIL_CHDIR = 12;
inline constexpr int UTIL_DROP = 19;
inline constexpr int UTIL_FREE = 20;
inline constexpr int UTIL_RENAME = 21;
inline constexpr int UTIL_TYPE = 33;
inline constexpr int UTIL_TIME = 41;
inline constexpr int UTIL_DATE = 42;
inline constexpr int UTIL_VERIFY = 52;

// Runs one command given its class and the text after the keyword: 0 or
// the language error (1008 for a class that is not a utility command).
int fileUtilityCommand(int code, const std::string& text);

// The destination name of source under a wildcard destination pattern
// ("*.BAK" maps REPORT.DAT to REPORT.BAK): 0, or 4129 when too long.
int mapWildcardName(const char* source, const char* pattern, std::string& out);

// base with its file-name part replaced by name (directoryMode: name
// appended to base as a directory): 0, or 4129 when too long.
int replaceFileName(const char* base, const char* name, bool directoryMode, std::string& out);

// Layout choices of a DIR line.
struct DirLineForm {
    bool brief = false;       // the long name alone
    bool columns = false;     // brief, for a 20-character cell (-C, -W)
    bool permissions = false; // -L
    bool longName = true;     // without -U: the long-name column
};
// One DIR line, trailing blanks removed.
std::string formatDirLine(const DirListEntry& entry, const DirLineForm& form);

// DATE month/day/year and TIME hour:minute:second: the clock offset is set
// so the interpreter's clock reads the given time; the system clock is
// left alone. 0, or 1038 for an illegal date or time.
int dateCommand(const std::string& text);
int timeCommand(const std::string& text);
// now: the system time the offset is measured from (tests pass their own).
int setClockFromText(const std::string& text, bool date, std::time_t now, std::int64_t& offset);

} // namespace zq
