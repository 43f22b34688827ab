/*
 * Checks the name, text and clock calculations behind the file commands without touching a file.
 * Destination names are built from wildcards or by swapping the last part of a path, directory
 * records are turned into listing lines, and typed dates and times become an offset from a fixed
 * "now". Most tests run a table of cases through one function. Where a call is refused, the
 * wildcard and clock tests also check that the output keeps its earlier value.
 */
#include "zqs/server/fileutil.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zq {
namespace {

TEST(FileUtilNames, WildcardDestinations)
{
    struct Case {
        const char* source;
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"REPORT.DAT", "C:\\SAVE\\*.BAK", "C:\\SAVE\\REPORT.BAK"},
        {"ABCDEF", "??X*", "ABXDEF"},
        {"REPORT.DAT", "*.*", "REPORT.DAT"},
        {"REPORT.DAT", "NEW.*", "NEW.DAT"},
        {"REPORT", "*.", "REPORT"},
        {"A.B.C", "*.X", "A.X"},
        {"REPORT.DAT", "??.?", "RE.D"},
        {"AB.DAT", "????????.DAT", "AB.DAT"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(mapWildcardName(c.source, c.pattern, out), 0) << c.pattern;
        EXPECT_EQ(out, c.expected) << c.source << " " << c.pattern;
    }
    std::string out = "unchanged";
    const std::string longName(600, 'N');
    EXPECT_EQ(mapWildcardName(longName.c_str(), "C:\\*", out), ERR_FILE_NAME_TOO_LONG);
    EXPECT_EQ(out, "unchanged");
}

// With the flag set, the base is a folder and a separator is added only if it lacks one. Otherwise
// everything after the last separator or colon is replaced, so "@:*.TXT" becomes "@:A.TXT".
TEST(FileUtilNames, ReplacingTheFileNamePart)
{
    struct Case {
        const char* base;
        const char* name;
        bool directory;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\DATA\\*.DAT", "REPORT.DAT", false, "C:\\DATA\\REPORT.DAT"},
        {"C:\\SAVE", "REPORT.DAT", true, "C:\\SAVE\\REPORT.DAT"},
        {"C:\\SAVE\\", "REPORT.DAT", true, "C:\\SAVE\\REPORT.DAT"},
        {"@:*.TXT", "A.TXT", false, "@:A.TXT"},
        {":/tmp/x/*.dat", "a.dat", false, ":/tmp/x/a.dat"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(replaceFileName(c.base, c.name, c.directory, out), 0);
        EXPECT_EQ(out, c.expected) << c.base;
    }
    std::string out;
    EXPECT_EQ(replaceFileName("C:\\", std::string(520, 'x').c_str(), false, out), ERR_FILE_NAME_TOO_LONG);
}

// Builds a record with a fixed date and mode 0640, so that cases differ only in name, size, time
// and flags. The default flag marks the protection value as permission bits.
DirListEntry entry(const char* name, std::uint64_t size, int hour, int minute, int flags = DIRENT_PERMISSION_BITS)
{
    DirListEntry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    // Needs the long name already in place, since the short one is made from it.
    makeShortName(e.name, e.shortName);
    e.size = size;
    e.year = 2024;
    e.month = 3;
    e.day = 7;
    e.hour = static_cast<std::uint16_t>(hour);
    e.minute = static_cast<std::uint16_t>(minute);
    e.protection = 0640;
    e.flags = flags;
    return e;
}

TEST(FileUtilDirLines, SizesTimesAndForms)
{
    const DirLineForm normal;
    EXPECT_EQ(formatDirLine(entry("small.txt", 999, 13, 5), normal),
              "small     txt      999    03/07/24   1:05p   small.txt");
    // 1500000 / 1024 is 1464.8 and prints as 1464 KB, so the fraction is cut, not rounded. Hour 0
    // prints as 12 with an "a".
    EXPECT_EQ(formatDirLine(entry("large.dat", 1500000, 0, 10), normal),
              "large     dat     1464 KB 03/07/24  12:10a   large.dat");
    // 3000000000 / 1048576 is 2861.02, printed as 2861 MB. Column 14 is where the size field
    // starts.
    EXPECT_EQ(formatDirLine(entry("huge.img", 3000000000ULL, 11, 59), normal).substr(14, 12), "    2861 MB ");
    EXPECT_EQ(formatDirLine(entry("huge.img", 999999, 12, 0), normal).substr(14, 18), "  999999    03/07/");
    EXPECT_EQ(formatDirLine(entry("sub", 0, 12, 0, DIRENT_DIRECTORY), normal).substr(14, 12), " <DIR>      ");

    DirLineForm noLong;
    noLong.longName = false;
    EXPECT_EQ(formatDirLine(entry("small.txt", 1, 1, 1), noLong), "small     txt        1    03/07/24   1:01a");
    DirLineForm perms = noLong;
    perms.permissions = true;
    EXPECT_EQ(formatDirLine(entry("small.txt", 1, 1, 1), perms), "rw-r-----            1    03/07/24   1:01a");
    // Without the permission flag the value 1 is not read as mode bits and shows as a "P" behind
    // the time.
    DirListEntry readOnly = entry("ro.txt", 1, 1, 1, 0);
    readOnly.protection = 1;
    EXPECT_EQ(formatDirLine(readOnly, perms).substr(43, 1), "P");

    // A cell holds 19 characters, and the mark for a folder counts among them: the file name keeps
    // 19 characters, the folder name 18 and its backslash.
    DirLineForm cells;
    cells.columns = true;
    EXPECT_EQ(formatDirLine(entry("a-very-long-file-name.txt", 1, 1, 1), cells), "a-very-long-file-na");
    EXPECT_EQ(formatDirLine(entry("a-very-long-folder-name", 0, 1, 1, DIRENT_DIRECTORY), cells),
              "a-very-long-folder\\");
    EXPECT_EQ(formatDirLine(entry("run.sh", 1, 1, 1, DIRENT_EXECUTABLE), cells), "run.sh*");
    DirLineForm brief;
    brief.brief = true;
    EXPECT_EQ(formatDirLine(entry("a-very-long-file-name.txt", 1, 1, 1), brief), "a-very-long-file-name.txt");
}

// A typed date keeps the time of day of "now", and a typed time keeps its date. Two-digit years
// fall in both centuries: 05 is 2005 and 99 is 1999.
TEST(FileUtilClock, DateAndTimeSetTheOffset)
{
    // This setting outlives a single test, so it is cleared in case an earlier one left the clock
    // shifted.
    builtinDateSettings().clockOffset = 0;
    // 2024-03-07 12:00:00 local as "now".
    std::tm base{};
    // Years count from 1900 and months from 0, so 124 and 2 mean March 2024. The -1 further down
    // lets mktime work out whether daylight saving applies.
    base.tm_year = 124;
    base.tm_mon = 2;
    base.tm_mday = 7;
    base.tm_hour = 12;
    base.tm_isdst = -1;
    const std::time_t now = std::mktime(&base);
    struct Case {
        const char* text;
        bool date;
        int error;
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };
    const Case cases[] = {
        {"02/29/2004", true, 0, 2004, 2, 29, 12, 0, 0},
        {"02/29/2001", true, ERR_ILLEGAL_DATE_TIME},
        {"1-2-05", true, 0, 2005, 1, 2, 12, 0, 0},
        {"12/31/99", true, 0, 1999, 12, 31, 12, 0, 0},
        {"1/1/2038", true, ERR_ILLEGAL_DATE_TIME},
        {"0/1/2010", true, ERR_ILLEGAL_DATE_TIME},
        {"4/31/2010", true, ERR_ILLEGAL_DATE_TIME},
        {"1/x/2010", true, ERR_ILLEGAL_DATE_TIME},
        {"10:11:12", false, 0, 2024, 3, 7, 10, 11, 12},
        {"23:59", false, 0, 2024, 3, 7, 23, 59, 0},
        {"25:00:00", false, ERR_ILLEGAL_DATE_TIME},
        {"10:00:60", false, ERR_ILLEGAL_DATE_TIME},
    };
    for (const Case& c : cases) {
        // A value no case would produce by chance, to show that a refused text leaves the offset
        // alone.
        std::int64_t offset = 12345;
        EXPECT_EQ(setClockFromText(c.text, c.date, now, offset), c.error) << c.text;
        if (c.error != 0) {
            EXPECT_EQ(offset, 12345) << c.text;
            continue;
        }
        // The offset is in seconds. Converting back with localtime_r uses the same zone as mktime
        // did, so the expected fields hold in whatever zone the test runs.
        const std::time_t set = now + static_cast<std::time_t>(offset);
        std::tm tmv{};
        localtime_r(&set, &tmv);
        EXPECT_EQ(tmv.tm_year + 1900, c.year) << c.text;
        EXPECT_EQ(tmv.tm_mon + 1, c.month) << c.text;
        EXPECT_EQ(tmv.tm_mday, c.day) << c.text;
        EXPECT_EQ(tmv.tm_hour, c.hour) << c.text;
        EXPECT_EQ(tmv.tm_min, c.minute) << c.text;
        EXPECT_EQ(tmv.tm_sec, c.second) << c.text;
    }
}

} // namespace
} // namespace zq
