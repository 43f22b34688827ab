/*
 * Checks how file names of the language are completed, translated to paths of the operating system
 * or of the terminal's machine, and turned back. These all rest on one drive table, shared by the
 * process, so tests reset it before building their own mappings. DrivesTest maps C: to a temporary
 * folder with \DATA as its current directory. The name calls return 0 or -1 and leave the reason
 * for getLastZqError, so it has to be read before another call. The substitution and path
 * requester callbacks are process-wide too, and tests that install them remove them again.
 */
#include "zqs/runtime/drives.h"

#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace zq;

namespace {

// Drives are numbered from 0 for A:, so C: is 2 throughout. The tree on disk is data/sub in lower
// case, which matches the names as the table stores them.
class DrivesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zqdrivesXXXXXX";
        root_ = mkdtemp(tmpl);
        // The folders must exist before the drive statement runs, because it fails for a directory
        // that is not there.
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/data/sub").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
    }
    void TearDown() override
    {
        resetDriveTable();
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string root_;
};

// One name to complete: either the full name expected, or a null result and the error number.
struct QualifyCase {
    const char* name;
    const char* result; // null: fails
    int error;
};

TEST_F(DrivesTest, Qualification)
{
    // A climb with .. stops at the root. In FILE/LIB/n the library becomes a folder under the
    // current directory, or under the root if it starts with a backslash, and n from 1 to 9 picks
    // a drive, so 2 gives B:. Units 10 and 11 give the printer, with its name cut to 8 characters,
    // and AUX. An unmapped drive such as Q: still completes; only translation needs a mapping.
    // Names starting with @: or a colon keep their case.
    const QualifyCase cases[] = {
        {"SUB\\FILE", "C:\\data\\sub\\file", 0},
        {"..\\FILE", "C:\\file", 0},
        {"\\FILE", "C:\\file", 0},
        {"Report.Dat", "C:\\data\\report.dat", 0},
        {"Report.Dat   \t", "C:\\data\\report.dat", 0},
        {"..\\..\\..\\..\\etc", "C:\\etc", 0},
        {".\\a\\.\\b\\..\\c", "C:\\data\\a\\c", 0},
        {"C:", "C:\\data", 0},
        {"C:\\", "C:\\", 0},
        {"C:\\DATA\\", "C:\\data", 0},
        {"c:x", "C:\\data\\x", 0},
        {"Q:\\x", "Q:\\x", 0},
        {"1:\\x", nullptr, 4215},
        {"REPORT//10", "PRN:report", 0},
        {"LONGREPORTNAME//10", "PRN:longrepo", 0},
        {"X//11", ":AUX:", 0},
        {"FILE/LIB/2", "B:\\lib\\file", 0},
        {"FILE/\\LIB", "C:\\lib\\file", 0},
        {"FILE/LIB", "C:\\data\\lib\\file", 0},
        {"FILE/LIB/0", nullptr, 4215},
        {"FILE/LIB/12", nullptr, 4215},
        {"PRN:", nullptr, 609},
        {"prn:/10", "PRN:/10", 0},
        {"pdf:", "PDF:/", 0},
        {"win:x", nullptr, 609},
        {"@:Report.TXT", "@:Report.TXT", 0},
        {"@::C:\\X", "@::C:\\X", 0},
        {":/tmp/Mixed", ":/tmp/Mixed", 0},
        {"\\\\Server\\Share\\P", ":\\\\server\\share\\p", 0},
        {"CON:", ":con:", 0},
        {"com1:", ":com1:", 0},
        {"debug:7", "DEBUG:7", 0},
        {"save:My.Txt", "SAVE:My.Txt", 0},
        {"std_out:", "STD_OUT:", 0},
    };
    for (const auto& c : cases) {
        char out[PATH_BUFFER];
        int r = qualifyFileName(c.name, out, PATH_BUFFER);
        if (c.result) {
            EXPECT_EQ(r, 0) << c.name << " error " << getLastZqError();
            EXPECT_STREQ(out, c.result) << c.name;
        } else {
            EXPECT_EQ(r, -1) << c.name << " gave " << out;
            EXPECT_EQ(getLastZqError(), c.error) << c.name;
        }
    }
}

TEST_F(DrivesTest, CaseSettings)
{
    char out[PATH_BUFFER];
    // Mixed keeps the case of the typed name, but the current directory stays as it was stored, in
    // lower case.
    setFileNameCase(FileNameCase::Mixed);
    EXPECT_EQ(qualifyFileName("REPORT//10", out, PATH_BUFFER), 0);
    EXPECT_STREQ(out, "PRN:REPORT");
    EXPECT_EQ(qualifyFileName("Report.Dat", out, PATH_BUFFER), 0);
    EXPECT_STREQ(out, "C:\\data\\Report.Dat");
    setFileNameCase(FileNameCase::Upper);
    EXPECT_EQ(qualifyFileName("Report.Dat", out, PATH_BUFFER), 0);
    EXPECT_STREQ(out, "C:\\DATA\\REPORT.DAT");
    // The case is applied when the directory is read, not only when it is set. Upper and Lower
    // change the drive letter too, unlike the default setting, which gives C:\data.
    EXPECT_EQ(getCurrentDirectoryPath(out), 0);
    EXPECT_STREQ(out, "C:\\DATA\\");
    setFileNameCase(FileNameCase::Lower);
    EXPECT_EQ(getCurrentDirectoryPath(out), 0);
    EXPECT_STREQ(out, "c:\\data\\");
}

TEST_F(DrivesTest, LengthLimits)
{
    char out[PATH_BUFFER];
    std::string longName(600, 'a');
    EXPECT_EQ(qualifyFileName(longName.c_str(), out, PATH_BUFFER), -1);
    EXPECT_EQ(getLastZqError(), 4129);
    std::string fits(505, 'a');
    EXPECT_EQ(qualifyFileName(fits.c_str(), out, PATH_BUFFER), -1) << "with the directory it no longer fits";
    EXPECT_EQ(getLastZqError(), 4129);
    EXPECT_EQ(qualifyFileName(std::string(400, 'a').c_str(), out, PATH_BUFFER), 0);
}

TEST_F(DrivesTest, Substitutions)
{
    // Stands in for the program's own substitution. It edits the text in place and returns nonzero
    // to refuse, which the caller reports as 600.
    setNameSubstitution([](char* text, int limit) -> int {
        std::string s = text;
        auto at = s.find("[WSID]");
        if (at != std::string::npos)
            s.replace(at, 6, "007");
        if (s.find("[BIG]") != std::string::npos)
            return 1;
        // The limit includes the terminating zero, so a text of exactly limit characters is
        // already too long.
        if (static_cast<int>(s.size()) >= limit)
            return 1;
        std::strcpy(text, s.c_str());
        return 0;
    });
    char out[PATH_BUFFER];
    // Substitution has to come before the change to lower case, as the callback looks for [WSID]
    // in capitals.
    EXPECT_EQ(qualifyFileName("WORK[WSID].TMP", out, PATH_BUFFER), 0);
    EXPECT_STREQ(out, "C:\\data\\work007.tmp");
    EXPECT_EQ(qualifyFileName(":/x/[WSID]", out, PATH_BUFFER), 0) << "OS paths are not substituted";
    EXPECT_STREQ(out, ":/x/[WSID]");
    EXPECT_EQ(qualifyFileName("[BIG]", out, PATH_BUFFER), -1);
    EXPECT_EQ(getLastZqError(), 600);
    // The literal form skips substitution but still adds the directory and changes the case.
    EXPECT_EQ(qualifyFileNameLiteral("WORK[WSID]", out), 0);
    EXPECT_STREQ(out, "C:\\data\\work[wsid]");
    setNameSubstitution(nullptr);
}

TEST_F(DrivesTest, TranslationToOsPaths)
{
    // Leaves D: marked as unmapped, which the table below relies on: D: must fail with 4215 just
    // like E:, which was never mentioned.
    ASSERT_EQ(applyDriveStatement("D:", "/srv/other\\", nullptr, "\\"), -1) << "root must exist for its directory";
    EXPECT_TRUE(driveIsMarkedUnmapped(3));
    // Translation resolves .. again and stops at the drive's root, and a forward slash separates
    // folders as well, so C:\a/../../../x ends at x directly under the root. A name without a
    // drive is refused, since translation does not complete names. Printer names give 4152, and
    // other special prefixes 626.
    const struct {
        const char* lang;
        std::string os; // empty with error: fails
        int error;
    } cases[] = {
        {"C:\\data\\x", root_ + "/data/x", 0},
        {"C:\\", root_, 0},
        {"C:\\..\\..\\etc\\passwd", root_ + "/etc/passwd", 0},
        {"C:\\a/../../../x", root_ + "/x", 0},
        {"C:\\a\\..", root_, 0},
        {":/tmp/Mixed", "/tmp/Mixed", 0},
        {":con:", "con:", 0},
        {"STD_OUT:", "STD_OUT:", 0},
        {"", "", 0},
        {"E:\\Y", "", 4215},
        {"D:\\Y", "", 4215},
        {"PRN:/10", "", 4152},
        {"@:x", "", 626},
        {"DEBUG:3", "", 626},
        {"OPEN:x", "", 626},
        {"relative", "", 4215},
    };
    for (const auto& c : cases) {
        char out[PATH_BUFFER];
        int r = zqPathToOsPath(c.lang, out, PATH_BUFFER);
        if (c.error) {
            EXPECT_EQ(r, -1) << c.lang;
            EXPECT_EQ(getLastZqError(), c.error) << c.lang;
        } else {
            EXPECT_EQ(r, 0) << c.lang;
            EXPECT_EQ(std::string(out), c.os) << c.lang;
        }
    }
    // The length that counts is that of the translated path with its root, which does not fit in 8
    // bytes.
    char small[8];
    EXPECT_EQ(zqPathToOsPath("C:\\data\\x", small, sizeof small), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST(DrivesDefault, DefaultMappingAndOption61)
{
    resetDriveTable();
    // Without drive statements, C: stands for the process's current folder. Translation keeps the
    // case it is given, hence ./DATA/X.
    EXPECT_EQ(applyDefaultDriveMapping(), 0);
    char out[PATH_BUFFER];
    EXPECT_EQ(zqPathToOsPath("C:\\DATA\\X", out, PATH_BUFFER), 0);
    EXPECT_STREQ(out, "./DATA/X");
    EXPECT_EQ(zqPathToOsPath("E:\\Y", out, PATH_BUFFER), -1);
    EXPECT_EQ(getLastZqError(), 4215);
    EXPECT_EQ(getDefaultDrive(), 2);

    resetDriveTable();
    setNoAutomaticDrives(true);
    // With automatic drives off this still succeeds but maps nothing, so C: has no root
    // afterwards.
    EXPECT_EQ(applyDefaultDriveMapping(), 0);
    EXPECT_EQ(driveOsRoot(2), nullptr);
    // No drive at all: names cannot be qualified, and that is an error, not a fault.
    EXPECT_EQ(qualifyFileName("X", out, PATH_BUFFER), -1);
    EXPECT_EQ(getLastZqError(), 4215);
    EXPECT_EQ(qualifyFileNameLiteral("X", out), -1);
    EXPECT_EQ(getCurrentDirectoryPath(out), -1);
    EXPECT_EQ(checkDriveAvailable(2, false), -1);
    EXPECT_EQ(getLastZqError(), 4215);
    resetDriveTable();
}

TEST_F(DrivesTest, DriveStatements)
{
    EXPECT_EQ(getDefaultDrive(), 2);
    // C: is already mapped by SetUp. assignDrive refuses to change a mapped drive with 4184, while
    // replaceDrive further down does so.
    EXPECT_EQ(assignDrive(2, "/x", nullptr), -1);
    EXPECT_EQ(getLastZqError(), 4184);
    // A failing statement leaves its drive unusable and the default alone.
    EXPECT_EQ(applyDriveStatement("F:", root_.c_str(), nullptr, "\\NOPE"), -1);
    EXPECT_EQ(driveOsRoot(5), nullptr);
    EXPECT_TRUE(driveIsMarkedUnmapped(5));
    EXPECT_EQ(getDefaultDrive(), 2);
    // A directory without a leading backslash is taken from the drive's root. It is stored with
    // separators at both ends, as \sub\.
    EXPECT_EQ(applyDriveStatement("G:", (root_ + "/data").c_str(), nullptr, "SUB"), 0);
    char dir[PATH_BUFFER];
    EXPECT_EQ(getDriveDirectory(6, dir), 0);
    EXPECT_STREQ(dir, "\\sub\\");
    // Z: is drive 25, so 26 is the first number out of range.
    EXPECT_EQ(getDriveDirectory(26, dir), -1);
    EXPECT_EQ(getLastZqError(), 4215);
    EXPECT_EQ(setDriveDirectory(2, "\\DATA\\NONE"), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    EXPECT_EQ(replaceDrive(2, (root_ + "/data").c_str(), nullptr), 0);
    // The root is stored with a final slash even though it was given without one, so a path can be
    // appended directly.
    EXPECT_STREQ(driveOsRoot(2), (root_ + "/data/").c_str());

    // The terminal's directory comes from the requester.
    setSyncPathRequester([](const char* p) -> char* {
        if (!p)
            return nullptr;
        char* s = new char[64];
        std::snprintf(s, 64, "%s\\", p);
        return s;
    });
    EXPECT_EQ(applyDriveStatement("H:", root_.c_str(), "C:\\TERM", "\\"), 0);
    EXPECT_STREQ(driveSyncPath(7), "C:\\TERM\\");
    setSyncPathRequester(nullptr);
}

// The same language name on the terminal's machine: under the folder its
// drive maps to there, never above it.
TEST_F(DrivesTest, TranslationToTerminalPaths)
{
    // The terminal gives a full form only for names with a drive letter,
    // and (as the real one does) without a final separator.
    setSyncPathRequester([](const char* p) -> char* {
        if (!p || std::strncmp(p, "C:", 2) != 0)
            return nullptr;
        char* s = new char[64];
        std::snprintf(s, 64, "%s", p);
        return s;
    });
    ASSERT_EQ(applyDriveStatement("D:", root_.c_str(), "C:\\TERM", "\\"), 0);
    ASSERT_EQ(applyDriveStatement("E:", root_.c_str(), "out\\sub", "\\"), 0);
    ASSERT_EQ(applyDriveStatement("F:", root_.c_str(), "/home/u/", "\\"), 0);
    // Removed before any translation, so the cases below show that the terminal's answer was
    // stored when the drive statement ran.
    setSyncPathRequester(nullptr);
    // A path with a drive letter follows @: and keeps its backslashes, with one added between
    // folder and name. Other paths follow @:: and use forward slashes. As on the server side, ..
    // does not climb above the mapped folder. Names without a mapped drive give 4215, operating
    // system names included.
    const struct {
        const char* lang;
        const char* terminal; // null: fails with error
        int error;
    } cases[] = {
        {"C:\\data\\x.pdf", "@::./data/x.pdf", 0}, // no terminal path: the terminal's own folder
        {"C:\\..\\..\\x", "@::./x", 0},
        {"D:\\REPORTS\\M.PDF", "@:C:\\TERM\\REPORTS\\M.PDF", 0},
        {"E:\\m.pdf", "@::out/sub/m.pdf", 0},
        {"F:\\a\\b.pdf", "@::/home/u/a/b.pdf", 0},
        {"G:\\x", nullptr, 4215},
        {"relative", nullptr, 4215},
        {":/tmp/x", nullptr, 4215},
    };
    for (const auto& c : cases) {
        char out[PATH_BUFFER];
        const int r = zqPathToTerminalPath(c.lang, out, PATH_BUFFER);
        if (!c.terminal) {
            EXPECT_EQ(r, -1) << c.lang;
            EXPECT_EQ(getLastZqError(), c.error) << c.lang;
        } else {
            EXPECT_EQ(r, 0) << c.lang;
            EXPECT_STREQ(out, c.terminal) << c.lang;
        }
    }
    // The result @::./data/x.pdf has 15 characters and does not fit.
    char small[12];
    EXPECT_EQ(zqPathToTerminalPath("C:\\data\\x.pdf", small, sizeof small), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST_F(DrivesTest, OsPathsBackToLanguagePaths)
{
    char out[PATH_BUFFER];
    EXPECT_EQ(osPathToZqPath((root_ + "/data/x.dat").c_str(), out), 0);
    EXPECT_STREQ(out, "C:\\data\\x.dat");
    EXPECT_EQ(osPathToZqPath(root_.c_str(), out), 0);
    EXPECT_STREQ(out, "C:\\");
    // The root has to match up to a separator. Comparing only the leading characters would turn
    // the sibling into a name on C:.
    EXPECT_EQ(osPathToZqPath((root_ + "x/y").c_str(), out), 0) << "a sibling with a longer name is no match";
    EXPECT_EQ(std::string(out), ":" + root_ + "x/y");
    // A path under no drive's root is still expressible: a leading colon marks it as an operating
    // system path.
    EXPECT_EQ(osPathToZqPath("/nonroot/tmp/a", out), 0);
    EXPECT_STREQ(out, ":/nonroot/tmp/a");
}

TEST(DrivesNames, ValidateFileName)
{
    // One final dot is dropped from the path, but two dots, or a name that is just a dot, stay.
    // Wildcards give 600, except in names with a leading colon, which pass unchanged.
    struct {
        const char* lang;
        const char* os;
        const char* result; // null: 600
    } cases[] = {
        {"C:\\DATA\\X.", "/d/X.", "/d/X"},  {"C:\\DATA\\X..", "/d/X..", "/d/X.."}, {"C:\\DATA\\.", "/d/.", "/d/."},
        {"C:\\DATA\\X?", "/d/X?", nullptr}, {"C:\\*.dat", "/d/*.dat", nullptr},     {":/tmp/a*", "/tmp/a*", "/tmp/a*"},
    };
    for (const auto& c : cases) {
        char os[PATH_BUFFER];
        // The check edits the path in place, so it needs a writable copy.
        std::strcpy(os, c.os);
        int r = validateFileName(c.lang, os);
        if (c.result) {
            EXPECT_EQ(r, 0) << c.lang;
            EXPECT_STREQ(os, c.result) << c.lang;
        } else {
            EXPECT_EQ(r, -1) << c.lang;
            EXPECT_EQ(getLastZqError(), 600);
        }
    }
}

TEST(DrivesNames, NameTests)
{
    EXPECT_TRUE(isPrinterName("preview:x"));
    EXPECT_TRUE(isPrinterName("Direct:/1"));
    EXPECT_FALSE(isPrinterName("PRNX:"));
    EXPECT_TRUE(isFileDialogName("replace:a"));
    // The result is the length of the prefix with its colon, so the number starts at that offset;
    // 0 means it is no debug name. Like the other prefixes here, it matches in either case.
    EXPECT_EQ(isDebugName("Debug:12"), 6);
    EXPECT_EQ(isDebugName("DEBU:12"), 0);
    EXPECT_TRUE(isRemotePath("@:x"));
    EXPECT_FALSE(isRemotePath("@x"));
    // Both slashes and the colon end the folder part, whatever the kind of name. A name ending in
    // a separator gives an empty part, not a null pointer.
    struct {
        const char* name;
        const char* part;
    } parts[] = {
        {"C:\\DATA\\X.DAT", "X.DAT"}, {":/tmp/a/b.txt", "b.txt"}, {"@:dir/sub\\f.txt", "f.txt"},
        {"@:f", "f"},                 {"plain", "plain"},         {"C:\\", ""},
    };
    for (const auto& p : parts)
        EXPECT_STREQ(fileNamePart(p.name), p.part) << p.name;
}

TEST(DrivesNames, ParseFileNameWord)
{
    // A word ends at a blank or comma outside quotes. Quotes may start in mid-word and are dropped
    // from the word, but they count as used: x'y z'w takes 7 characters and gives the 5 of "xy
    // zw". Inside one kind of quote the other is ordinary text. An unclosed quote gives 1003,
    // while empty text is a valid empty word.
    struct {
        const char* text;
        int result;
        const char* word;
        int used;
    } cases[] = {
        {"abc def", 0, "abc", 3},
        {"abc,def", 0, "abc", 3},
        {"\"a b,c\" rest", 0, "a b,c", 7},
        {"x'y z'w next", 0, "xy zw", 7},
        {"'say \"hi\"'", 0, "say \"hi\"", 10},
        {"\"open", 1003, "", 0},
        {"", 0, "", 0},
    };
    for (const auto& c : cases) {
        char word[PATH_BUFFER] = "";
        int used = -1;
        int r = parseFileNameWord(c.text, &used, word);
        if (c.result) {
            EXPECT_EQ(r, -1) << c.text;
            EXPECT_EQ(getLastZqError(), c.result);
        } else {
            EXPECT_EQ(r, 0) << c.text;
            EXPECT_STREQ(word, c.word) << c.text;
            EXPECT_EQ(used, c.used) << c.text;
        }
    }
    std::string longWord(600, 'x');
    char word[PATH_BUFFER];
    int used;
    EXPECT_EQ(parseFileNameWord(longWord.c_str(), &used, word), -1);
    EXPECT_EQ(getLastZqError(), 4129);
}

TEST(DrivesNames, DirSeparateAndTrim)
{
    char out[PATH_BUFFER];
    // The separator added depends on the name: a backslash for a language path, a slash after a
    // leading colon.
    EXPECT_EQ(qvuserDirSeparate("C:\\DATA", out), 0);
    EXPECT_STREQ(out, "C:\\DATA\\");
    EXPECT_EQ(qvuserDirSeparate(":/tmp", out), 0);
    EXPECT_STREQ(out, ":/tmp/");
    // The size applies after trimming and includes the terminating zero. "abc" with its trailing
    // blanks removed needs 4 bytes and fits, "abcd" needs 5 and is refused.
    EXPECT_EQ(copyTrimRight(out, "abc \r\n", 4), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(copyTrimRight(out, "abcd", 4), -1);
}

TEST(DrivesNames, NumberedDrives)
{
    // The list gives a drive letter for each of the numbers 1 to 9 in names like FILE/LIB/2, so it
    // needs nine letters. A shorter list, or one with a digit in it, is refused.
    EXPECT_EQ(setNumberedDrives("ABCDEFGHI"), 0);
    resetDriveTable();
    EXPECT_EQ(setNumberedDrives("AB"), -1);
    EXPECT_EQ(setNumberedDrives("AB1DEFGHI"), -1);
}

} // namespace
