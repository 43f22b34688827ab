// The configuration reader against small configuration trees: file search,
// INCLUDE levels, conditional lines, substitutions, abbreviations, bad-line
// reports, UNATTENDED, range checks of the directives and the fields
// configuration they leave.
#include "zqs/server/configreader.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"

#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/subst.h"
#include "zqs/runtime/drives.h"
#include "zqs/server/cmdline.h"
#include "zqs/link/attrlist.h"
#include "zqs/runtime/fatal.h"
#include "zqs/server/startup.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace zq;
namespace fs = std::filesystem;

namespace {

// The trees below this directory are only read; files a test changes go to its own temporary
// directory.
const std::string DATA = std::string(ZQ_TEST_DATA_DIR) + "/config";

// Runs the configuration reader on files in a temporary directory and judges it by the settings it
// leaves and the log it writes. Those settings, the drive and substitution tables and the log are
// shared by the whole process, so SetUp and TearDown both bring them back to a known state. A bad
// line is not an error return from the reader; it shows only as an entry in the log.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zqconfigXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        logPath = dir + "/test.log";
        // Reports go to a file in the test's directory, where logged() can search them.
        ASSERT_EQ(setLogging(logPath.c_str(), 20), 0);
        setVersionMatched(true);
        setUnattendedMode(false);
        resetConfigSettings();
        resetDriveTable();
        setNoAutomaticDrives(false);
        commandLineState() = CommandLineState();
        substitutionTable().clear();
        server::fieldsConfig() = FieldsConfig();
        resetFieldsConfigDefaults(server::fieldsConfig());
    }

    void TearDown() override
    {
        // Settings other units own go back to their defaults.
        setConfiguredWorkPath("");
        setConfiguredZarovaroPath("");
        setFileNameCase(FileNameCase::Lower);
        setApplicationName("");
        setUnattendedMode(false);
        setLockOffsetMode(2);
        t.roundDigits = 6;
        // Half a unit in the sixth decimal, to match the six digits set just above.
        t.tolerance = 5e-7;
        server::clearAttributeList();
        server::clearColorList();
        commandLineState() = CommandLineState();
        substitutionTable().clear();
        resetConfigSettings();
        // The log file lies inside dir, so logging is switched off and the file closed before the
        // directory goes.
        setLogging("", 0);
        closeLogFile();
        resetDriveTable();
        fs::remove_all(dir);
    }

    // Makes parent folders as needed, for names such as data/extra.sys, and returns the full path.
    // The default mode lets only the owner read, which keeps the warning about readable secrets
    // out of unrelated tests.
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0600)
    {
        std::string path = dir + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Reads a configuration file given as an OS path.
    void read(const std::string& path)
    {
        ConfigWorkRecord work;
        // The leading colon marks the rest as an OS path, so the drive table is not consulted. The
        // result is 0 even when lines were bad or the file is missing.
        EXPECT_EQ(readConfigFile((":" + path).c_str(), &work), 0);
    }

    // Uses the same file name each time, so a second call replaces the text and line numbers start
    // at 1 again, while settings from the first call stay in force.
    void readText(const std::string& content) { read(write("zqconfig.sys", content)); }

    std::string log() const
    {
        // A LOGGING line can move the log to another file, so the name in use now comes first and
        // logPath is only the fallback.
        std::ifstream in(logFileName()[0] ? logFileName() : logPath.c_str());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Plain substring search over the whole log so far. The text "\tat " occurs in bad-line
    // reports, so its absence means that no line was refused.
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

    std::string dir;
    std::string logPath;
};

// ---- line syntax ------------------------------------------------------------------------

TEST_F(ConfigTest, DirectiveWordsAreWholeInFilesAndAbbreviatedAtTheCommand)
{
    // Case does not matter, but a shortened word is refused in a file: the second line is reported
    // and the year stays 2001.
    readText("Baseyear 2001\nBASEY 2002\n");
    EXPECT_EQ(server::fieldsConfig().baseYear, 2001);
    EXPECT_TRUE(logged("BASEY 2002\n\tat " + dir + "/zqconfig.sys:2"));

    // The same shortened word is accepted here, because the command expands an abbreviation that
    // fits only one directive.
    EXPECT_EQ(processConfigStatement("BASEY 2003"), 0);
    EXPECT_EQ(server::fieldsConfig().baseYear, 2003);
    EXPECT_EQ(processConfigStatement("basey 2004"), 0);
    EXPECT_EQ(server::fieldsConfig().baseYear, 2004);
    // Ambiguous (DATABASE, DATAHILITE, DATE ...) and unknown words.
    EXPECT_EQ(processConfigStatement("DA OFF"), CONFIG_REJECTED);
    EXPECT_EQ(processConfigStatement("NOSUCH 1"), CONFIG_REJECTED);
    // An exact word wins over the longer ones it begins.
    EXPECT_EQ(processConfigStatement("HTTP 8080"), 0);
    EXPECT_EQ(configSettings().httpPort, 8080);
    EXPECT_EQ(processConfigStatement("HTTPS 8443"), 0);
    EXPECT_EQ(configSettings().httpsPort, 8443);
    EXPECT_EQ(processConfigStatement("3D_FIELDS UNDR_ON"), 0);
    EXPECT_EQ(server::fieldsConfig().underlinedFields, 1);
}

TEST_F(ConfigTest, BadLineReportsFileAndLineAndGoesOn)
{
    // 157 characters, more than a report shows: it quotes the first 100 and adds three dots.
    std::string longLine = "NOSUCH " + std::string(150, 'x');
    readText("RD 3\n\nNOSUCH thing\nIBMNET\n" + longLine + "\nUSERLEVEL 1\n");
    EXPECT_TRUE(logged("NOSUCH thing\n\tat " + dir + "/zqconfig.sys:3"));
    // Listed without a handler.
    EXPECT_TRUE(logged("IBMNET\n\tat " + dir + "/zqconfig.sys:4"));
    EXPECT_TRUE(logged(longLine.substr(0, 100) + "...\n\tat " + dir + "/zqconfig.sys:5"));
    // The lines before and after the bad ones both took effect. The user level is kept as a digit
    // character, not as a number.
    EXPECT_EQ(server::fieldsConfig().roundingDigits, 3);
    EXPECT_EQ(server::fieldsConfig().userLevel, '1');
    EXPECT_TRUE(logged("The ZQConfig.sys file is " + dir + "/zqconfig.sys"));
}

TEST_F(ConfigTest, CommentsAndExclamationMarks)
{
    // In a value, a bare exclamation mark starts a comment and the blanks before it are dropped,
    // while a backslash keeps it as text: "a\!b ! cut here" leaves "a!b". A line that starts with
    // 0x1A is not reported as bad.
    readText("! a comment line\n# another\nREM anything at all\n"
             "SUBSTITUTE [X] a\\!b ! cut here\nSUBSTITUTE [Y] plain!cut\n\x1A junk\n");
    // Comment lines that begin with an exclamation mark are copied to the log, which is also why
    // secrets in them have to be masked.
    EXPECT_TRUE(logged("! a comment line"));
    EXPECT_FALSE(logged("\tat "));
    EXPECT_STREQ(substitutionTable().find("[X]"), "a!b");
    EXPECT_STREQ(substitutionTable().find("[Y]"), "plain");
}

TEST_F(ConfigTest, ConditionalPrefixes)
{
    // Stored with a capital to show that the @name prefix is compared without regard to case.
    std::snprintf(server::fieldsConfig().loginName, 64, "%s", "Alice");
    // A condition that is false skips its line without a report. Only the line with no operator
    // between @RELEASE and 4.32 is bad. MAXRECALL ends at 7 because 4.32gx is longer and so not
    // equal, and "<> 4.32" is false; a match on either would have left 8 or 9.
    readText("@alice BASEYEAR 2010\n"
             "@bob BASEYEAR 2020\n"
             "@RELEASE >= 4.00 RD 3\n"
             "@RELEASE < 4.00 RD 4\n"
             "@RELEASE = 4.32G MAXRECALL 7\n"
             "@RELEASE = 4.32gx MAXRECALL 8\n"
             "@RELEASE <> 4.32 MAXRECALL 9\n"
             "@RELEASE 4.32 USERLEVEL 0\n"
             "@WINDOWS USERLEVEL 2\n");
    const FieldsConfig& fc = server::fieldsConfig();
    EXPECT_EQ(fc.baseYear, 2010);
    EXPECT_EQ(fc.roundingDigits, 3);
    // Compared over the shorter length: 4.32 equals 4.32g; a longer text is greater.
    EXPECT_EQ(configSettings().maxRecall, 7);
    EXPECT_EQ(fc.userLevel, '2');
    EXPECT_TRUE(logged("@RELEASE 4.32 USERLEVEL 0\n\tat "));
}

TEST_F(ConfigTest, EnvironmentAndLoginNameSubstitution)
{
    ::setenv("ZQ_CONFIG_TEST_YEAR", "2222", 1);
    ::unsetenv("ZQ_CONFIG_TEST_NONE");
    std::snprintf(server::fieldsConfig().loginName, 64, "%s", "carol");
    // Variable names are found whatever their case. A variable that is not set keeps its text with
    // the percent signs, and a bracketed name other than the login name stays for a later
    // substitution.
    readText("BASEYEAR %zq_config_test_year%\n"
             "SPOOLCMD lp %ZQ_CONFIG_TEST_NONE% -u [login_name$] [SPOOLPATH]\n");
    EXPECT_EQ(server::fieldsConfig().baseYear, 2222);
    EXPECT_EQ(configSettings().spoolCommand, "lp %ZQ_CONFIG_TEST_NONE% -u carol [SPOOLPATH]");
}

TEST_F(ConfigTest, SubstitutionNeverMakesTheLineTooLong)
{
    ::setenv("ZQ_CONFIG_TEST_BIG", std::string(790, 'a').c_str(), 1);
    // Replacing both names would give 9 + 790 + 1 + 790 = 1590 characters. The value must stay
    // within 800, so at least one name has to remain as plain text.
    readText("SPOOLCMD %ZQ_CONFIG_TEST_BIG% %ZQ_CONFIG_TEST_BIG%\n");
    std::string cmd = configSettings().spoolCommand;
    EXPECT_LE(cmd.size(), 800u);
    EXPECT_NE(cmd.find("%ZQ_CONFIG_TEST_BIG%"), std::string::npos);
}

// ---- INCLUDE ---------------------------------------------------------------------------

TEST_F(ConfigTest, IncludeTenLevelsDeep)
{
    // Starting at n02, the chain down to n11 is ten files, counting the first. The year 2001
    // arrives only when the last of them is read.
    read(DATA + "/nest/n02.sys");
    EXPECT_EQ(server::fieldsConfig().baseYear, 2001);
    EXPECT_FALSE(logged("\tat "));
}

TEST_F(ConfigTest, EleventhIncludeIsABadLineWithItsTrail)
{
    // One file higher, n11 becomes the eleventh and is refused, so the year keeps its default of
    // 1900.
    read(DATA + "/nest/n01.sys");
    EXPECT_EQ(server::fieldsConfig().baseYear, 1900);
    std::string trail = "INCLUDE n11.sys\n\tat " + DATA + "/nest/n10.sys:2";
    for (int i = 9; i >= 1; --i) {
        char part[64];
        std::snprintf(part, sizeof part, "/nest/n%02d.sys:2", i);
        trail += "\n\tincluded from " + DATA + part;
    }
    EXPECT_TRUE(logged(trail)) << log();
}

TEST_F(ConfigTest, IncludeRelativeToTheIncludingFile)
{
    read(DATA + "/tree/main.sys");
    const FieldsConfig& fc = server::fieldsConfig();
    EXPECT_EQ(fc.roundingDigits, 4);
    EXPECT_EQ(fc.baseYear, 2005);
    EXPECT_EQ(fc.userLevel, '2');
    EXPECT_EQ(configSettings().maxRecall, 42);
    // main.sys includes sub/inc.sys, which names deeper.sys without a folder. It is found in sub,
    // beside the file that includes it, and the trail shows all three.
    EXPECT_TRUE(logged("NO_SUCH_DIRECTIVE here\n\tat " + DATA + "/tree/sub/deeper.sys:2\n\tincluded from " + DATA +
                       "/tree/sub/inc.sys:1\n\tincluded from " + DATA + "/tree/main.sys:3"));
    EXPECT_TRUE(logged("zqconfig.sys INCLUDE deeper.sys file found at"));
}

TEST_F(ConfigTest, IncludeThroughTheDriveTable)
{
    write("data/extra.sys", "MAXRECALL 55\n");
    // Lines take effect in order: the first INCLUDE runs before X: is mapped and is refused, while
    // the same line after DRIVE finds the file.
    readText("INCLUDE X:\\extra.sys\nDRIVE X:," + dir + "/data,.,\\\nINCLUDE X:\\extra.sys\n");
    EXPECT_EQ(configSettings().maxRecall, 55);
    EXPECT_TRUE(logged("INCLUDE X:\\extra.sys\n\tat " + dir + "/zqconfig.sys:1"));

    // Changed by hand so that the 55 below can come only from the command reading the file again.
    configSettings().maxRecall = 1;
    EXPECT_EQ(processConfigStatement("INCLUDE X:\\extra.sys"), 0);
    EXPECT_EQ(configSettings().maxRecall, 55);
    EXPECT_EQ(processConfigStatement("INCLUDE X:\\missing.sys"), CONFIG_REJECTED);
}

// ---- end processing, drives and UNATTENDED ---------------------------------------------

TEST_F(ConfigTest, MissingFileMapsDriveC)
{
    ConfigWorkRecord work;
    // A missing configuration file is not a failure; the reader carries on to its end processing,
    // which maps a default drive.
    EXPECT_EQ(readConfigFile((":" + dir + "/none.sys").c_str(), &work), 0);
    // Drives are numbered from A = 0, so 2 is C.
    EXPECT_NE(driveOsRoot(2), nullptr);
    EXPECT_EQ(getDefaultDrive(), 2);
    EXPECT_TRUE(configFilePath().empty());
}

TEST_F(ConfigTest, DriveLinesAndTheSecondDefinitionOfALetter)
{
    fs::create_directories(dir + "/d");
    // The second definition of D: is an error and also takes away the first mapping, so D ends up
    // unmapped. The digit in the last line is not a drive letter.
    readText("Drive D:," + dir + "/d,.,\\\nDRIVE D:," + dir + "/d,.,\\\nDRIVE 1:,x,.,\\\n");
    EXPECT_TRUE(logged("Error 4184 processing DRIVE statement"));
    EXPECT_TRUE(logged("Error 4180 processing DRIVE statement"));
    EXPECT_EQ(driveOsRoot(3), nullptr);
    // A DRIVE line ran, so drive C is not mapped by default.
    EXPECT_EQ(driveOsRoot(2), nullptr);
}

TEST_F(ConfigTest, DriveAtTheCommandKeepsAnExistingMapping)
{
    fs::create_directories(dir + "/e");
    readText("DRIVE E:," + dir + "/e,.,\\\n");
    ASSERT_NE(driveOsRoot(4), nullptr);
    // At the command a second definition is refused as well, but the mapping already in force
    // stays, unlike in the file.
    EXPECT_EQ(processConfigStatement(("DRIVE E:," + dir + ",.,\\").c_str()), CONFIG_REJECTED);
    ASSERT_NE(driveOsRoot(4), nullptr);
    // The root is stored with a slash added at its end.
    EXPECT_EQ(std::string(driveOsRoot(4)), dir + "/e/");
}

TEST_F(ConfigTest, SuppressedDefaultMappingWithoutDriveEnds255)
{
    // Option 61 turns off the default mapping of C, and no DRIVE line follows, so the session
    // would have no drive at all and the reader ends the process.
    std::string path = write("zqconfig.sys", "OPTION 61\n");
    setFatalReporter([](const char*, bool) { return 0; });
    // The statement runs in a child process, so neither the exit nor the settings it changes reach
    // this one.
    EXPECT_EXIT(read(path), ::testing::ExitedWithCode(255), "");
    setFatalReporter(nullptr);
}

TEST_F(ConfigTest, UnattendedFatalErrorExitsWithoutTheTerminal)
{
    // The order matters: unattended mode has to be on before the missing drive is found at the end
    // of the file.
    std::string path = write("zqconfig.sys", "LOGGING 5,, UNATTENDED\nOPTION 61\n");
    // Reaching the terminal would exit 77.
    setFatalReporter([](const char*, bool) -> int { std::_Exit(77); });
    EXPECT_EXIT(read(path), ::testing::ExitedWithCode(255), "");
    setFatalReporter(nullptr);
}

TEST_F(ConfigTest, LoggingWithoutFileStillEntersUnattendedMode)
{
    // The empty file name makes the line bad, but the mode is entered first, so the log holds both
    // messages.
    readText("LOGGING 5,, UNATTENDED\n");
    EXPECT_TRUE(unattendedMode());
    EXPECT_TRUE(logged("Encountered CONFIG LOGGING UNATTENDED:  Entering unattended mode."));
    EXPECT_TRUE(logged("LOGGING 5,, UNATTENDED\n\tat "));
    EXPECT_EQ(server::fieldsConfig().unattended, 1);
    // Cleared by hand, so the last check shows that the refused command did not switch it on.
    setUnattendedMode(false);
    // Not at the CONFIG command.
    EXPECT_EQ(processConfigStatement(("LOGGING 20, " + logPath + " UNATTENDED").c_str()), CONFIG_REJECTED);
    EXPECT_FALSE(unattendedMode());
}

TEST_F(ConfigTest, LoggingSwitchesFileAndConsoleEcho)
{
    std::string other = dir + "/other.log";
    // From here on log() reads other.log. The debug level is kept apart from the general level of
    // 12.
    readText("LOGGING 12, " + other + " DEBUG_LOG_LEVEL=4 +CONSOLE\n");
    EXPECT_STREQ(logFileName(), other.c_str());
    EXPECT_EQ(logLevel(), 12);
    EXPECT_EQ(configSettings().debugLogLevel, 4);
    EXPECT_TRUE(configSettings().consoleEcho);
    EXPECT_EQ(server::fieldsConfig().consoleLogging, 12) << "the terminal logs up to the same level";
}

// ---- start-up only, WSID, EXECUTE ---------------------------------------------------------

TEST_F(ConfigTest, StartupOnlyDirectivesAreRefusedAtTheCommand)
{
    // These directives apply only while the session starts. OPTION 33 31 belongs here too: the
    // range table below shows the same line accepted in a file.
    for (const char* line : {"FLOWSTACK 20", "RPNSTACK 100", "WORKSTACK 1000", "FORSTACK 10", "WSID 5",
                             "WSID=SESSION", "WSID=UNIQUE", "EXECUTE RUN", "WORKPATH x", "ZAROVARO x",
                             "ZQSERVER x", "OPTION 33 31"})
        EXPECT_EQ(processConfigStatement(line), CONFIG_REJECTED) << line;
    // Still the default, so the refused FLOWSTACK 20 stored nothing before it was turned down.
    EXPECT_EQ(configSettings().flowStackEntries, 100);
}

TEST_F(ConfigTest, WsidFromTheFile)
{
    // The number after the sign is the increment and goes to the command line state, while the id
    // goes to the settings. The SESSION form adds a flag and does not clear the id.
    readText("WSID 5+2\nWSID=SESSION\n");
    EXPECT_EQ(configSettings().requestedWsid, 5);
    EXPECT_EQ(commandLineState().increment, 2);
    EXPECT_TRUE(configSettings().wsidIsSession);

    resetConfigSettings();
    // An id from the command line makes the reader ignore the file's WSID line as a whole: the
    // setting stays at -1 and the increment is not replaced by 2.
    commandLineState().requestedWsid = 9;
    commandLineState().increment = -1;
    readText("WSID 5+2\n");
    EXPECT_EQ(configSettings().requestedWsid, -1);
    EXPECT_EQ(commandLineState().increment, -1);
}

TEST_F(ConfigTest, ExecuteKeepsTheQuotedPartInLowerCase)
{
    // When the line has a quoted part, only that part is kept; the words before and after it are
    // dropped.
    readText("EXECUTE PROC \"LOAD MENU\" x\n");
    EXPECT_EQ(commandLineState().firstCommand, "load menu");
    // The length is one more than the nine characters of the text.
    EXPECT_EQ(commandLineState().firstCommandLength, 10);
    EXPECT_EQ(commandLineState().startupCommandSource, "zqconfig.sys");

    commandLineState() = CommandLineState();
    // A first command that is already there wins over the EXECUTE line.
    commandLineState().firstCommand = "run";
    readText("EXECUTE LOAD X\n");
    EXPECT_EQ(commandLineState().firstCommand, "run");
}

// ---- range checks -------------------------------------------------------------------------

struct RangeCase {
    std::string line;
    // False when the line has to end up in a bad-line report.
    bool accepted;
};

// Each table entry runs as its own test with its own SetUp and TearDown, so a setting left by one
// line cannot change the verdict on the next.
class ConfigRangeTest : public ConfigTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ConfigRangeTest, AcceptedOrBadLine)
{
    readText(GetParam().line + "\n");
    // Accepted means only that no bad-line report was written; the stored value is checked by the
    // tests for the directive's effects.
    EXPECT_EQ(!logged("\tat "), GetParam().accepted) << GetParam().line << "\n" << log();
}

// Most limits are tried on both sides, for example BASEYEAR 1899 and 1900, then 2399 and 2400, so
// moving a limit by one breaks an entry. Other entries try words that exclude each other, such as
// DSN= with CONNECTSTRING=, and parts that are missing or left over.
const RangeCase RANGE_CASES[] = {
    {"FLOWSTACK 9", false},       {"FLOWSTACK 10", true},       {"FLOWSTACK ten", false},
    {"RPNSTACK 49", false},       {"RPNSTACK 50", true},        {"WORKSTACK 499", false},
    {"WORKSTACK 500", true},      {"FORSTACK 4", false},        {"FORSTACK 5", true},
    {"WSID 0", false},            {"WSID 999", true},           {"WSID 1000", false},
    {"BASEYEAR 1899", false},     {"BASEYEAR 1900", true},      {"BASEYEAR 2399", true},
    {"BASEYEAR 2400", false},     {"RD 0", true},               {"RD 15", true},
    {"RD 16", false},             {"RD -1", false},             {"USERLEVEL 3", true},
    {"USERLEVEL 4", false},       {"MAXRECALL 300", true},      {"MAXRECALL 301", false},
    {"MAX_SORT_MEMORY 1 MB", false}, {"MAX_SORT_MEMORY 2 MB", true}, {"MAX_SORT_MEMORY 512 MB", true},
    {"MAX_SORT_MEMORY 513 MB", false}, {"MAX_SORT_MEMORY 64", false}, {"OPTION 3", false},
    {"OPTION 13 19", false},      {"OPTION 13 20", true},       {"OPTION 13 800", true},
    {"OPTION 13 801", false},     {"OPTION 64 4", false},       {"OPTION 64 5", true},
    {"OPTION 64 1000", true},     {"OPTION 64 1001", false},    {"OPTION 97 0", false},
    {"OPTION 97 100", true},      {"OPTION 33 31", true},       {"OPTION 33 33", false},
    {"OPTION 6 anything", true},  {"OPTION 100", false},        {"S/23-DRIVES AB1", false},
    {"S/23-DRIVES ABD", true},    {"S/23-DRIVES ABCDEFGHIJ", false}, {"S/23-MODE", false},
    {"CURSOR 0F0F", true},        {"CURSOR 12345", false},      {"CURSOR GG", false},
    {"SEARCH_CHAR 5E", true},     {"SEARCH_CHAR 5", false},     {"SEARCH_CHAR OFF", true},
    {"CONSOLE XYZ", false},       {"CONSOLE OFF_WHEN_SHELLED ALWAYS", true}, {"DATE NEVER", true},
    {"DATE SOMETIMES", false},    {"3D_FIELDS MAYBE", false},   {"SCREEN X=1F", false},
    {"SCREEN N=1F H=001F", true}, {"SCREEN N=1", false},        {"GRAPHIC_LINEDRAW THIN", true},
    {"GRAPHIC_LINEDRAW WIDE", false}, {"WINDOWS_THEMES MAYBE", false}, {"GUI ON", false},
    {"GUI OFF", true},            {"FIELDBREAK MIN_SPACES 300 UNDERSCORE OFF", true},
    {"FIELDBREAK WIDTH 3", false}, {"INSERT MIN_LENGTH 3 SESSION_PERSISTENT", true}, {"INSERT SIDEWAYS", false},
    {"MIN_FONTSIZE 12x8", true},  {"MIN_FONTSIZE 12*8", false}, {"STYLE INDENT 4 30", true},
    {"STYLE INDENT 4 10", false}, {"STYLE INDENT 9", false},    {"STYLE KEYWORDS LOWER", true},
    {"STYLE KEYWORDS SIDEWAYS", false}, {"LOGIN_NAME " + std::string(), false},
    {"FILENAMES UPPER_CASE", true}, {"FILENAMES ODD_CASE", false}, {"COLLATE ALTERNATE", true},
    {"COLLATE ALTERNATE X", false}, {"HTTP 70000", false},       {"HTTP 80 LOG=web.log BUFFSIZE=4096", true},
    {"HTTP 80 BUFFSIZE=x", false}, {"CLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=60", true},
    {"CLIENT_SERVER FOO=1", false}, {"HELPDFLT ,a", false},      {"HELPDFLT a,", false},
    {"HELPDFLT a,b", true},       {"SPOOLCMD lp [a", false},    {"SPOOLCMD lp [a] b]", true},
    {"SUBSTITUTE [K]", false},    {"SUBSTITUTE \"[K] v", false}, {"PRINTER LPP 256 [B], 1B", false},
    {"PRINTER [B], 1B", true},    {"PRINTER [B] 1B", false},    {"PRINTER 2B41, 1B", false},
    {"PRINTER 2B1B45, 1B", true}, {"PRINTER TYPE HP", false},   {"PRINTER TYPE HP SELECT WIN:/HP", true},
    {"PRINTER [B], \"open", false}, {"PRINTDIR", false},         {"PRINTDIR a b", false},
    {"PRINTDIR RAW +DATE spool", true}, {"BTREE_VERIFY x.dat OFF", false}, {"BTREE_VERIFY x.dat ON", true},
    {"EDITOR vi REMOVE NOWAIT", true}, {"EDITOR vi LATER", false}, {"MEMORY 640K", true},
    {"DATABASE MAX_COLUMN_WIDTH x", false}, {"DATABASE DB1 DSN=a CONNECTSTRING=b", false},
    {"DATABASE DB1 DSN=a PASSWORD=x ZQ_PASSWORD", false}, {"DATABASE DB1 DSN=a USER=LOGIN_NAME ZQ_PASSWORD", true},
    {"DATABASE DB1 DSN=a PASSWORDD=4G", false}, {"DATABASE DB1 DSN=a COLOUR=red", false},
    {"APPLICATION_NAME " + std::string(101, 'n'), false}, {"COLOR [ok]#12ab9F", true},
    {"COLOR [bad]#12ab9", false}, {"FILTER_DELIMITERS 2C 3B \"|\"", true}, {"FILTER_DELIMITERS zz", false},
    {"FORCE VISIBILITY", true},   {"FORCE VISIBILITY MAYBE", false}, {"WORKPATH [LOGIN_NAME] x", false},
    {"WORKPATH work [LOGIN_NAME]", true}, {"WORKPATH work extra", false},
    {"CLIENT_CURRENT_DIR SYNC", true}, {"CLIENT_CURRENT_DIR a b", false}, {"STATUSLINE SIDEWAYS", false},
    {"PICTURE CACHE_OFF", true},  {"PICTURE CACHE", false},     {"DATAHILITE ^BOGUSWORD", false},
    {"DATAHILITE WIN_ON", true},  {"FIELDHELP N=R TIP_LENGTH=40", true}, {"FIELDHELP BORDER=S:R", true},
    {"FIELDHELP BORDER=ABCDEFGH:R", false}, {"FIELDHELP WIDTH=3", false},
    {"HTTP_MAX_CONNECTIONS 0", false}, {"HTTP_MAX_CONNECTIONS 4096", true}, {"HTTP_MAX_CONNECTIONS 4097", false},
    {"HTTP_MAX_CONNECTIONS_PER_ADDRESS -1", false}, {"HTTP_MAX_WAITING many", false},
    {"HTTP_MAX_WAITING_PER_ADDRESS 64 128", false}, {"HTTP_MAX_WAITING_PER_ADDRESS 1", true},
};

// Failures are reported by the entry's position in the table, and the message streamed in the test
// names the line itself.
INSTANTIATE_TEST_SUITE_P(Directives, ConfigRangeTest, ::testing::ValuesIn(RANGE_CASES));

// ---- effects --------------------------------------------------------------------------------

TEST_F(ConfigTest, FieldsConfigBytesAfterDirectives)
{
    FieldsConfig& fc = server::fieldsConfig();
    // The display mode and the login name are set directly because no line of this text sets them.
    // They come back in the record as 59 and 64617665.
    fc.displayMode = 'Y';
    std::snprintf(fc.loginName, sizeof fc.loginName, "%s", "dave");
    // Sets values that differ from the defaults where it can, so that a field written at the wrong
    // place shows up in the comparison.
    readText("3D_FIELDS UNDR_ON\n"
             "DATAHILITE WIN_OFF\n"
             "USERLEVEL 1\n"
             "STATUSLINE ROWCOL ON\n"
             "DECIMAL REQUIRED\n"
             "RD 2\n"
             "S/36-MODE ON\n"
             "TYPEAHEAD OFF\n"
             "INSERT OFF NON_PERSISTENT\n"
             "FIELDBREAK MIN_SPACES 5, UNDERSCORE OFF\n"
             "GRAPHIC_LINEDRAW SUNKEN\n"
             "BASEYEAR 1950\n"
             "DATE ALWAYS\n"
             "CONSOLE DATA_ONLY\n"
             "CURSOR 0F0F\n"
             "GRID_CURSOR_MOVE RIGHT\n"
             "WINDOWS_THEMES ON\n"
             "FORCE VISIBILITY OFF\n"
             "BREAK 3 7\n"
             "SCREEN H=1F, N=0107\n"
             "OPTION 2\nOPTION 13 100\nOPTION 24\nOPTION 36\nOPTION 72 ON\nOPTION 55\nOPTION 48\nOPTION 47\n");
    EXPECT_EQ(configSettings().s36Mode, 1);
    // BREAK 3 7 is split: the 3 stays in the settings and the 7 goes into the record as its second
    // value.
    EXPECT_EQ(configSettings().breakInterval, 3);
    EXPECT_EQ(fc.option55, 1);
    auto bytes = serializeFieldsConfig(fc);
    ASSERT_TRUE(bytes);
    // Eleven letter attributes of 16 bytes make 176, 21 integers make 84, the texts 90 and the
    // option bytes 40: together 390. A field added to the record changes this sum and shifts the
    // ones behind it.
    ASSERT_EQ(bytes->length(), 390u);
    std::string hex;
    char pair[3];
    for (std::uint32_t i = 0; i < bytes->length(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes->data()[i]);
        hex += pair;
    }
    // Letter attributes: H (0x1F) first, N (0x0107) seventh, each 16 bytes.
    const std::string attrs = "0000001f000000000000000000000000" + std::string(32 * 5, '0') +
                              "00000107000000000000000000000000" + std::string(32, '0') + std::string(32 * 3, '0');
    // 21 integers: underlined 1, 3D 1, display 'Y', type-ahead off 1, option 2 1,
    // intensity 0, option 13 100, user level '1', row/col 1, BREAK second 7,
    // decimal 1, digits 2, S/36 mode 1, WSID 0, session 0, option 24 0,
    // insert minimum 0, line draw 2, console 3, cursor 0x0C0D, base year 1950.
    const std::string ints = "00000001"
                             "00000001"
                             "00000059"
                             "00000001"
                             "00000001"
                             "00000000"
                             "00000064"
                             "00000031"
                             "00000001"
                             "00000007"
                             "00000001"
                             "00000002"
                             "00000001"
                             "00000000"
                             "00000000"
                             "00000000"
                             "00000000"
                             "00000002"
                             "00000003"
                             "00000c0d"
                             "0000079e";
    // Two empty texts of 16 and 10 bytes, then the login name "dave" padded with zeros to its
    // field of 64 bytes.
    const std::string texts = std::string(32, '0') + std::string(20, '0') + "64617665" + std::string(120, '0');
    // Option bytes: 36 on, separators, ..., insert 2 / 1, ..., visible 0,
    // minimum spaces 5, underscore 0, ..., data highlight 1, array base 1
    // (a new program's), ..., OPTION 48
    // at 372 (OPTION 47 stays on the server), ..., themes 1,
    // grid 2, ..., date checking 1, option 71 0, option 72 1.
    const std::string options = "01"
                                "2c2e"
                                "000000"
                                "02"
                                "01"
                                "00000000"
                                "00"
                                "0000"
                                "05"
                                "00"
                                "00"
                                "00"
                                "01"
                                "01"
                                "00010000000000"
                                "01"
                                "02"
                                "00"
                                "00000000"
                                "0000"
                                "01"
                                "00"
                                "01";
    // Compared as one string, so a mismatch can be traced by position: two characters stand for
    // one byte, and character 744 is the OPTION 48 byte at 372.
    EXPECT_EQ(hex, attrs + ints + texts + options);
}

TEST_F(ConfigTest, ResetDefaultsOfTheFieldsConfiguration)
{
    FieldsConfig fc;
    resetFieldsConfigDefaults(fc);
    EXPECT_EQ(fc.fields3D, 1);
    EXPECT_EQ(fc.dataHighlightMode, 2);
    // A digit character, as in the record, so a comparison with the number 3 would fail.
    EXPECT_EQ(fc.userLevel, '3');
    EXPECT_EQ(fc.roundingDigits, 6);
    EXPECT_EQ(fc.insertState, 1);
    EXPECT_EQ(fc.fieldBreakMinimumSpaces, 2);
    EXPECT_EQ(fc.fieldBreakUnderscore, 1);
    EXPECT_EQ(fc.lineDrawKind, 3);
    EXPECT_EQ(fc.baseYear, 1900);
    EXPECT_EQ(fc.separator1, ',');
    EXPECT_EQ(fc.separator2, '.');
    EXPECT_EQ(fc.option13, 20);
    // -1 stands for an option that was never given; after a bare OPTION 24 the record above holds
    // 0.
    EXPECT_EQ(fc.option24, -1);
}

TEST_F(ConfigTest, RoundingDigitsReachTheInterpreter)
{
    readText("RD 0\n");
    // Half a unit of the last digit kept: 0.5 for no decimals, and 0.0000005 for the six set at
    // the command below.
    EXPECT_DOUBLE_EQ(configSettings().roundingConstant, 0.5);
    EXPECT_EQ(t.roundDigits, 0);
    EXPECT_EQ(processConfigStatement("RD 6"), 0);
    EXPECT_DOUBLE_EQ(t.tolerance, 0.5e-6);
}

TEST_F(ConfigTest, ExecutorSettingsFollowTheFileAndTheConfigCommand)
{
    readText("BREAK 3\nOPTION 70\n");
    // The executor, the interpreter and the date functions keep settings of their own, so the
    // reader has to pass values on after a file and also after a single CONFIG statement.
    EXPECT_EQ(exec.breakInterval, 3);
    EXPECT_TRUE(exec.soflowOption70);
    EXPECT_FALSE(exec.attnOption65);
    EXPECT_EQ(processConfigStatement("OPTION 65"), 0);
    EXPECT_TRUE(exec.attnOption65);
    EXPECT_EQ(processConfigStatement("BASEYEAR 1950"), 0);
    // The base year reaches the date functions straight from the command, with no file read in
    // between.
    EXPECT_EQ(builtinDateSettings().baseYear, 1950);
    EXPECT_EQ(processConfigStatement("OPTION 21"), 0);
    EXPECT_TRUE(builtinDateSettings().zeroDayValid);
}

TEST_F(ConfigTest, OptionsStoreTheirValues)
{
    // This option works the other way round: it starts at 1, the bare OPTION 11 stores 0, and OFF
    // stores 1 again.
    EXPECT_EQ(configSettings().options[11], 1);
    EXPECT_EQ(processConfigStatement("OPTION 11"), 0);
    EXPECT_EQ(configSettings().options[11], 0);
    // Several options turn their argument into another value; 33 with 64, for example, becomes
    // locking scheme 4.
    readText("OPTION 11 OFF\nOPTION 33 64\nOPTION 58 ON\nOPTION 60\nOPTION 5\nOPTION 22\nOPTION 99\n"
             "OPTION 28\nOPTION 66 Secret-Key\nOPTION 48 OFF\nOPTION 14\n");
    const ConfigSettings& c = configSettings();
    EXPECT_EQ(c.options[11], 1);  // "OFF": unreferenced variables are cleared
    EXPECT_EQ(c.lockingScheme, 4);
    // The scheme also has to reach the lock code, which keeps its own copy; TearDown sets that
    // back to 2.
    EXPECT_EQ(lockOffsetMode(), 4);
    EXPECT_EQ(c.onFnkeyCode, 26);
    EXPECT_EQ(c.options[60], 1);
    EXPECT_EQ(c.options[74], 1);
    EXPECT_EQ(c.defaultIndexFormat, 4);
    EXPECT_EQ(c.defaultBtreeVersion, 2);
    EXPECT_TRUE(c.nullRecordCheck);
    EXPECT_EQ(c.options[28], 1);
    // The key keeps its upper and lower case, although directive words ignore it.
    EXPECT_EQ(c.option66Key, "Secret-Key");
    EXPECT_EQ(c.options[48], 0);
    // Option 48 is held twice, in the settings and in the terminal's record, and OFF has to clear
    // both.
    EXPECT_EQ(server::fieldsConfig().option48, 0);
    EXPECT_EQ(c.options[14], 1);
    // OPTION 28: a PRINTER line must name a type.
    EXPECT_EQ(processConfigStatement("PRINTER [B], 1B"), CONFIG_REJECTED);
    EXPECT_EQ(processConfigStatement("PRINTER LASER [B], 1B"), 0);
}

TEST_F(ConfigTest, PrinterTypesAndEscapeTexts)
{
    // The type name is compared without regard to case, so the first three lines fill one type.
    // OKIDATA only selects a built-in table and adds no type.
    readText("PRINTER HP-LASER [BOLD], 1B \"(s3B\"\n"
             "PRINTER hp-laser INIT HP \"x\"\n"
             "PRINTER hp-laser LPP 66 [NORM], 1b, '\\e\\101\\\\'\n"
             "PRINTER TYPE HP-LASER SELECT WIN:/Laser\n"
             "PRINTER OKIDATA\n");
    const ConfigSettings& c = configSettings();
    ASSERT_EQ(c.printerTypes.size(), 2u);
    // HP-LASER is the second entry; the list already holds one before it.
    const PrinterType& type = c.printerTypes[1];
    EXPECT_EQ(type.name, "HP-LASER");
    ASSERT_EQ(type.substitutions.size(), 3u);
    EXPECT_EQ(type.substitutions[0].key, "[BOLD]");
    EXPECT_EQ(type.substitutions[0].value, "\x1B(s3B");
    EXPECT_EQ(type.substitutions[1].key, "[INIT+]");
    // INIT HP wraps the given text: the value starts with the printer job language lead-in and
    // ends with the reset sequence ESC E followed by "x". It is stored under the key [INIT+].
    EXPECT_EQ(type.substitutions[1].value.rfind("\x1B%-12345X@PJL", 0), 0u);
    // The literal is split because E is a hex digit; written together, the compiler would read it
    // as part of the escape.
    EXPECT_EQ(type.substitutions[1].value.substr(type.substitutions[1].value.size() - 3), "\x1B" "Ex");
    EXPECT_TRUE(type.hasInit);
    // The bare 1b gives one ESC, \e a second one, octal 101 the letter A, and the doubled
    // backslash a single one.
    EXPECT_EQ(type.substitutions[2].value, "\x1B\x1B" "A\\");
    EXPECT_EQ(type.substitutions[2].linesPerPage, 66);
    ASSERT_EQ(c.printerSelections.size(), 1u);
    EXPECT_EQ(c.printerSelections[0].selection, "WIN:/Laser");
    EXPECT_EQ(c.builtinPrinter, BuiltinPrinterTable::Okidata);

    EXPECT_EQ(processConfigStatement("PRINTER hp-laser INIT CLEAR"), 0);
    EXPECT_FALSE(configSettings().printerTypes[1].hasInit);
    // Clearing the initialisation removes its substitution as well, which leaves two of the three.
    EXPECT_EQ(configSettings().printerTypes[1].substitutions.size(), 2u);
}

TEST_F(ConfigTest, EscapeTextForms)
{
    std::string out;
    // Hex pairs and quoted texts can be mixed, separated by commas or blanks. Both kinds of quote
    // take backslash escapes, and octal 177 is the byte 0x7F.
    EXPECT_EQ(parseEscapeText("1b,41 \"\\n\\t\\\"\" '\\177'", false, 255, out), 0);
    EXPECT_EQ(out, "\x1B" "A\n\t\"\x7F");
    // Outside quotes an exclamation mark ends the text, so the 42 after it is not read.
    EXPECT_EQ(parseEscapeText("41 ! comment 42", false, 255, out), 0);
    EXPECT_EQ(out, "A");
    EXPECT_EQ(parseEscapeText("\"open", false, 255, out), -1);
    // A byte needs two hex digits; a single one is refused and not padded.
    EXPECT_EQ(parseEscapeText("4", false, 255, out), -1);
    EXPECT_EQ(parseEscapeText("HP", false, 255, out), -1);
    // Three bytes where only two are allowed: the text is refused as a whole instead of being cut.
    EXPECT_EQ(parseEscapeText("41 42 43", false, 2, out), -1);
}

TEST_F(ConfigTest, SubstitutionsAndSpoolPaths)
{
    // Stands for a built-in substitution, to show that SUBSTITUTE CLEAR leaves it alone.
    substitutionTable().set("[WSID]", "07");
    // Quotes let a key contain a blank. A spool path that starts with @ is kept as the remote
    // path, with a colon put after the @, so the plain path on the next line does not replace it.
    readText("SUBSTITUTE [X] one\nSUBSTITUTE \"[Q R]\" 'two words'\nSPOOLPATH @spool\nSPOOLPATH /var/spool/zq\n");
    EXPECT_STREQ(substitutionTable().find("[X]"), "one");
    EXPECT_STREQ(substitutionTable().find("[Q R]"), "two words");
    EXPECT_STREQ(substitutionTable().find("[REMOTESPOOLPATH]"), "@:spool");
    EXPECT_STREQ(substitutionTable().find("[SPOOLPATH]"), "/var/spool/zq");
    EXPECT_EQ(processConfigStatement("SUBSTITUTE [X] clear"), 0);
    // A name that is not in the table is found as an empty string, not as a null pointer.
    EXPECT_STREQ(substitutionTable().find("[X]"), "");
    EXPECT_EQ(processConfigStatement("SUBSTITUTE CLEAR"), 0);
    EXPECT_STREQ(substitutionTable().find("[Q R]"), "");
    EXPECT_STREQ(substitutionTable().find("[WSID]"), "07");
    EXPECT_STREQ(substitutionTable().find("[SPOOLPATH]"), "/var/spool/zq");
}

TEST_F(ConfigTest, DatabasesAreStoredForTheDataLayer)
{
    std::snprintf(server::fieldsConfig().loginName, 64, "%s", "erin");
    // LOGIN_NAME after USER= is replaced by the current login name while the line is read, so the
    // name has to be known by then.
    readText("DATABASE sales DSN=\"Sales DB\" USER=LOGIN_NAME ZQ_PASSWORD\n"
             "DATABASE hr CONNECTSTRING=\"DSN=hr;UID=x;PWD=pw\" PASSWORDD=0a0B\n"
             "DATABASE MAX_COLUMN_WIDTH 500\n");
    const auto& dbs = configSettings().databases;
    ASSERT_EQ(dbs.size(), 2u);
    // The database name is stored in upper case, while the data source name keeps its own
    // spelling.
    EXPECT_EQ(dbs[0].name, "SALES");
    EXPECT_EQ(dbs[0].dsn, "Sales DB");
    EXPECT_EQ(dbs[0].user, "erin");
    EXPECT_TRUE(dbs[0].listenerPassword);
    // The hex digits may be in either case; each pair makes one byte.
    EXPECT_EQ(dbs[1].encryptedPassword, (std::vector<std::uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(configSettings().databaseColumnWidth, 500);
    // DATABASE returns error numbers of its own at the command, where the directives tested above
    // return CONFIG_REJECTED.
    EXPECT_EQ(processConfigStatement("DATABASE hr DSN=a PASSWORD=x ZQ_PASSWORD"), 3020);
    EXPECT_EQ(processConfigStatement("DATABASE MAX_COLUMN_WIDTH none"), 3015);
    EXPECT_EQ(processConfigStatement("DATABASE CLEAR SALES"), 0);
    EXPECT_EQ(processConfigStatement("DATABASE CLEAR nothere"), 3022); // never connected
    // No entry is left: hr is gone as well, although no CLEAR named it.
    EXPECT_EQ(configSettings().databases.size(), 0u);
}

// Both forms of the web server's lines: a port and the log's path after it,
// or LOG=; the later line's log wins, and a line that is refused changes
// nothing.
TEST_F(ConfigTest, WebServerPortsAndTheirLogFile)
{
    readText("HTTP 8080 web/http.log\nHTTPS 8443 \"web log/https.log\"\n");
    EXPECT_EQ(configSettings().httpPort, 8080);
    EXPECT_EQ(configSettings().httpsPort, 8443);
    EXPECT_EQ(configSettings().httpLogFile, "web log/https.log");
    // The two directives share one log file setting, so this HTTP line replaces the log that HTTPS
    // had named.
    EXPECT_EQ(processConfigStatement("HTTP 8081 LOG=other.log BUFFSIZE=4096"), 0);
    EXPECT_EQ(configSettings().httpPort, 8081);
    EXPECT_EQ(configSettings().httpLogFile, "other.log");
    // The address in front of the colon is accepted and the port is taken from behind it.
    EXPECT_EQ(processConfigStatement("HTTPS 127.0.0.1:9443 short.log"), 0);
    EXPECT_EQ(configSettings().httpsPort, 9443);
    EXPECT_EQ(configSettings().httpLogFile, "short.log");
    // Port 8082 is valid in all three lines and the mistake comes after it, so nothing may be
    // stored until the whole line has been read.
    for (const char* bad : {"HTTP 8082 a.log b.log", "HTTP 8082 LOG=a.log b.log", "HTTP 8082 a.log BUFFSIZE=x"}) {
        EXPECT_EQ(processConfigStatement(bad), CONFIG_REJECTED) << bad;
        EXPECT_EQ(configSettings().httpPort, 8081) << bad;
        EXPECT_EQ(configSettings().httpLogFile, "short.log") << bad;
    }
}

// The web server's bounds start at the kit's defaults; each line sets its
// own, and a bad value says what the directive takes and keeps the value.
TEST_F(ConfigTest, WebServerLimitsAndTheirDefaults)
{
    const ConfigSettings& c = configSettings();
    EXPECT_EQ(c.httpMaxConnections, WEB_MAX_CONNECTIONS);
    EXPECT_EQ(c.httpMaxConnectionsPerAddress, WEB_MAX_CONNECTIONS_PER_ADDRESS);
    EXPECT_EQ(c.httpMaxWaiting, WEB_MAX_WAITING);
    EXPECT_EQ(c.httpMaxWaitingPerAddress, WEB_MAX_WAITING_PER_ADDRESS);
    // The last line repeats a directive with 0, which is below the minimum of 1, so the 200 set
    // earlier has to survive.
    readText("HTTP_MAX_CONNECTIONS 1024\nHTTP_MAX_CONNECTIONS_PER_ADDRESS 1000\nHTTP_MAX_WAITING 200\n"
             "HTTP_MAX_WAITING_PER_ADDRESS 100\nHTTP_MAX_WAITING 0\n");
    EXPECT_EQ(configSettings().httpMaxConnections, 1024);
    EXPECT_EQ(configSettings().httpMaxConnectionsPerAddress, 1000);
    EXPECT_EQ(configSettings().httpMaxWaiting, 200);
    EXPECT_EQ(configSettings().httpMaxWaitingPerAddress, 100);
    EXPECT_TRUE(logged("HTTP_MAX_WAITING takes a whole number from 1 to 4096; it stays 200")) << log();
    EXPECT_TRUE(logged("HTTP_MAX_WAITING 0\n\tat " + dir + "/zqconfig.sys:5")) << log();
    // A limit can also be lowered while the session runs, here from 1024 to 300.
    EXPECT_EQ(processConfigStatement("HTTP_MAX_CONNECTIONS 300"), 0);
    EXPECT_EQ(configSettings().httpMaxConnections, 300);
    EXPECT_EQ(processConfigStatement("HTTP_MAX_CONNECTIONS 5000"), CONFIG_REJECTED);
    EXPECT_EQ(configSettings().httpMaxConnections, 300);
}

// ---- secrets -----------------------------------------------------------------------------

TEST_F(ConfigTest, PasswordsAreMaskedInEveryEcho)
{
    // The DATABASE lines end in an unknown word on purpose: a bad line is quoted in the log, and
    // the quote must not show the password.
    readText("DATABASE db DSN=x PASSWORD=hunter2 BOGUS=1\n"
             "DATABASE db2 CONNECTSTRING=\"DSN=a;PWD=swordfish;X=1\" PASSWORDD=ABCD BAD\n"
             "OPTION 66 topsecretkey\n"
             "OPTION 66\n"
             "! PASSWORD=commented\n");
    std::string text = log();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("swordfish"), std::string::npos) << text;
    EXPECT_EQ(text.find("ABCD"), std::string::npos) << text;
    // The comment line is copied to the log too, so it goes through the same masking.
    EXPECT_EQ(text.find("commented"), std::string::npos) << text;
    // Shows that the line was really logged with its mask; the checks above would also pass on an
    // empty log.
    EXPECT_NE(text.find("PASSWORD=****"), std::string::npos);
}

TEST_F(ConfigTest, MaskingForms)
{
    EXPECT_EQ(maskSecrets("DATABASE a PASSWORD=x1 USER=u"), "DATABASE a PASSWORD=**** USER=u");
    // A quoted value is masked up to its closing quote, blanks and quotes included.
    EXPECT_EQ(maskSecrets("DATABASE a password='a b c'"), "DATABASE a password=****");
    // An unquoted value ends at a comma or blank, so the text behind it stays readable.
    EXPECT_EQ(maskSecrets("x PASSWORDD=0A0B,y"), "x PASSWORDD=****,y");
    // In an unquoted connection string a semicolon does not end the mask, so the UID part behind
    // it is hidden too.
    EXPECT_EQ(maskSecrets("CONNECTSTRING=DSN=a;pwd=zz;UID=b"), "CONNECTSTRING=DSN=a;pwd=****");
    // The key may contain blanks, so everything to the end of the line is masked; the blanks in
    // front of it are kept.
    EXPECT_EQ(maskSecrets("option 66   k e y"), "option 66   ****");
    EXPECT_EQ(maskSecrets("@bob OPT 66 key"), "@bob OPT 66 ****");
    EXPECT_EQ(maskSecrets("OPTION 6 on"), "OPTION 6 on");
    // The number has to match as a whole; 660 is another option and its value stays.
    EXPECT_EQ(maskSecrets("OPTION 660 x"), "OPTION 660 x");
    // A condition in front of the directive, with its operator and release, must not hide the
    // option from the masking.
    EXPECT_EQ(maskSecrets("@RELEASE >= 4.30 OPTION 66 key"), "@RELEASE >= 4.30 OPTION 66 ****");
}

TEST_F(ConfigTest, SecretsInAReadableFileAreWarnedAbout)
{
    std::string open = write("open.sys", "OPTION 66 key\n", 0644);
    read(open);
    // Only a warning: the key from the readable file is still used.
    EXPECT_TRUE(logged("holds a password or key and is readable by other users"));
    EXPECT_EQ(configSettings().option66Key, "key");

    // logged() searches the whole log, so a new file is needed, or the first warning would be
    // found again.
    ASSERT_EQ(setLogging((dir + "/second.log").c_str(), 20), 0);
    std::string closed = write("closed.sys", "DATABASE d DSN=x PASSWORD=p\nOPTION 66 key\n", 0600);
    read(closed);
    EXPECT_FALSE(logged("readable by other users"));
    // Readable by others but without a secret, so there is nothing to warn about.
    std::string plain = write("plain.sys", "RD 2\n", 0644);
    read(plain);
    EXPECT_FALSE(logged("readable by other users"));
}

// ---- further directives ---------------------------------------------------------------------

TEST_F(ConfigTest, StacksAndPathsOfTheSession)
{
    readText("FLOWSTACK 10\nRPNSTACK 60\nWORKSTACK 600\nFORSTACK 6\nWORKPATH work [LOGIN_NAME]\n"
             "ZAROVARO /srv/ZQ\nS/23-DRIVES ABD\nSHELL DEFAULT SERVER LIMIT -5\nEDITOR vi NOWAIT\n"
             "HELPDFLT help.hlp,INDEX\nBTREE_VERIFY a.dat\nCHAINDFLT o\nDIMONLY\nPAGEOFLOW 55\n"
             "STYLE COMMENTS UPPER KEYWORDS UPPER INDENT 2 40\nMIN_FONTSIZE 10X6\n");
    const ConfigSettings& c = configSettings();
    EXPECT_EQ(zarovaroPath(), "/srv/ZQ");
    EXPECT_EQ(c.flowStackEntries, 10);
    EXPECT_EQ(c.rpnStackEntries, 60);
    EXPECT_EQ(c.workStackBytes, 600);
    EXPECT_EQ(c.forStackEntries, 6);
    // The [LOGIN_NAME] word on the WORKPATH line sets this flag and its counterpart in the
    // terminal's record.
    EXPECT_TRUE(c.loginNamesInFileNames);
    EXPECT_EQ(server::fieldsConfig().loginNameFlag, 1);
    // The letters given come first and the rest is filled with C up to nine, which is also why ten
    // letters are refused.
    EXPECT_EQ(c.s23Drives, "ABDCCCCCC");
    EXPECT_TRUE(c.shellOnServer);
    EXPECT_EQ(c.shellLimit, -5);
    EXPECT_EQ(c.editor, "vi");
    EXPECT_TRUE(c.editorNoWait);
    EXPECT_FALSE(c.editorRemove);
    EXPECT_EQ(c.helpDefault, "help.hlp,INDEX");
    ASSERT_EQ(c.btreeVerify.size(), 1u);
    // Qualified at the end of the file.
    EXPECT_EQ(c.btreeVerify[0].substr(0, 3), "C:\\");
    // Stored in upper case, although the line has a small letter.
    EXPECT_EQ(c.chainDefault, 'O');
    EXPECT_TRUE(c.dimOnly);
    EXPECT_EQ(c.pageOverflow, 55);
    EXPECT_EQ(c.style.comments, 'U');
    // UPPER is stored as C for keywords but as U for comments, so the two codes cannot be compared
    // with each other.
    EXPECT_EQ(c.style.keywords, 'C');
    EXPECT_TRUE(c.style.indent);
    EXPECT_EQ(c.style.indentColumn, 40);
    // The first number is the height and the second the width; the x between them may be in either
    // case.
    EXPECT_EQ(c.minFontHeight, 10);
    EXPECT_EQ(c.minFontWidth, 6);
}

TEST_F(ConfigTest, NamedColoursAndAttributes)
{
    readText("COLOR [sky]#87CEEB [grass]#00ff00\nATTRIBUTE [warn]R ESC SPACE\n");
    std::uint32_t rgb = 0;
    // Names are stored without their brackets and found whatever the case, so [sky] answers to
    // SKY.
    EXPECT_TRUE(server::lookupNamedColor("SKY", rgb));
    EXPECT_EQ(rgb, 0x87CEEBu);
    EXPECT_TRUE(server::lookupNamedColor("grass", rgb));
    EXPECT_EQ(rgb, 0x00FF00u);
    // ESC SPACE is a separate switch at the end of the ATTRIBUTE line and not part of the
    // attribute [warn].
    EXPECT_TRUE(configSettings().escSpace);
    AttributeEntry e;
    EXPECT_EQ(server::lookupNamedAttribute("warn", false, e), 0);
    EXPECT_EQ(processConfigStatement("ATTRIBUTE [bad name]R"), CONFIG_REJECTED);
}

TEST_F(ConfigTest, LoginNameOnlyWhenNoneIsSet)
{
    readText("LOGIN_NAME Frank\n");
    EXPECT_STREQ(server::fieldsConfig().loginName, "frank");
    // A login name that is already set is kept, and the line is skipped without changing it.
    readText("LOGIN_NAME George\n");
    EXPECT_STREQ(server::fieldsConfig().loginName, "frank");
    // Emptied first, or the line would be passed over and its length never tested. 64 characters
    // leave no room for the terminator in the 64-byte field.
    server::fieldsConfig().loginName[0] = '\0';
    EXPECT_EQ(processConfigStatement(("LOGIN_NAME " + std::string(64, 'x')).c_str()), CONFIG_REJECTED);
}

TEST_F(ConfigTest, BuiltinSubstitutionsSurviveTheReset)
{
    FieldsConfig& fc = server::fieldsConfig();
    // The reset builds the CON: entry from this text.
    std::snprintf(fc.substitutionText, sizeof fc.substitutionText, "%s", "CONSOLE1");
    substitutionTable().set("[SESSION]", "071");
    substitutionTable().set("[OTHER]", "x");
    resetSubstitutions();
    EXPECT_STREQ(substitutionTable().find("[SESSION]"), "071");
    EXPECT_STREQ(substitutionTable().find("[REMOTESPOOLPATH]"), "@::.");
    // Comes from the record and not from the old table, which had no such entry before the reset.
    EXPECT_STREQ(substitutionTable().find("CON:"), "CONSOLE1");
    EXPECT_STREQ(substitutionTable().find("[OTHER]"), "");
}

TEST_F(ConfigTest, StatusLineMessageUntilOn)
{
    readText("STATUSLINE OFF Month-end run in progress\n");
    EXPECT_EQ(statusLineRecord().displayMode, 0);
    // The text has 25 characters, so comparing 26 includes the terminating zero and shows that
    // nothing follows it.
    EXPECT_EQ(std::string(statusLineRecord().texts[9], 26), std::string("Month-end run in progress", 26));
    EXPECT_EQ(processConfigStatement("STATUSLINE ON"), 0);
    EXPECT_EQ(statusLineRecord().displayMode, 1);
    EXPECT_FALSE(configSettings().statusLineMessage);
}

TEST_F(ConfigTest, PrintScreenItems)
{
    // A reference to the session shared by the whole process. The fixture does not reset it, so
    // the test does so at its end.
    server::TerminalSession& s = server::terminalSession();
    readText("PRINTSCREEN REPLACE GUI NEWPAGE WIN:/Laser other\n");
    EXPECT_TRUE(s.printScreenReplace);
    EXPECT_TRUE(s.printScreenGui);
    EXPECT_TRUE(s.printScreenNewPage);
    // The first word that is not an option becomes the target, stored with "name=" in front; the
    // second such word is not used.
    EXPECT_EQ(s.printScreenTarget, "name=WIN:/Laser");
    // APPEND undoes REPLACE, OFF applies to the GUI word before it, and clear empties the target.
    EXPECT_EQ(processConfigStatement("PRINTSCREEN APPEND GUI OFF clear"), 0);
    EXPECT_FALSE(s.printScreenReplace);
    EXPECT_FALSE(s.printScreenGui);
    EXPECT_TRUE(s.printScreenTarget.empty());
    s = server::TerminalSession();
}

TEST_F(ConfigTest, WindowsLineEndsAndLongLines)
{
    // The carriage return is not part of a value, or "RD 5" would not be read as a number. The
    // third line has 909 characters.
    readText("RD 5\r\nUSERLEVEL 0\r\nSPOOLCMD " + std::string(900, 'y') + "\r\nMAXRECALL 3\n");
    EXPECT_EQ(server::fieldsConfig().roundingDigits, 5);
    EXPECT_EQ(server::fieldsConfig().userLevel, '0');
    EXPECT_EQ(configSettings().maxRecall, 3);
    // A line that is too long is refused whole, not cut to fit, and reading goes on with the line
    // after it.
    EXPECT_TRUE(configSettings().spoolCommand.empty());
    EXPECT_TRUE(logged("...\n\tat " + dir + "/zqconfig.sys:3"));
}

} // namespace
