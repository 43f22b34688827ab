/*
 * Runs short programs through the built-in string functions and compares the text, number or error
 * code they leave behind. A result usually goes into X$ and is read back with str, or into a
 * numeric variable read with num; a failing line is judged by the code runLine returns. StrTable
 * packs the common case into tables of statement and expected text. The other tests also look at
 * state outside the program, such as the item count, the status line, the drive table and the
 * fields configuration.
 */
#include "numfuncs_fixture.h"

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/procstate.h"
#include "zqs/exec/strfuncs.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/drives.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/errtext.h"
#include "zqs/shared/version.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace zq::testing_exec {
namespace {

using StrFuncsTest = BuiltinFixture;

struct StrCase {
    const char* text;
    // A std::string rather than a C string, so that a row can give its length explicitly, as the
    // XLATE$ rows do.
    std::string expected;
};

class StrTable : public BuiltinFixture {
protected:
    // Both checks are EXPECT, so a bad row is reported with its statement and the later rows still
    // run. X$ is compared even after an error, so one broken row can give two messages.
    void expect(std::initializer_list<StrCase> cases)
    {
        for (const auto& c : cases) {
            EXPECT_EQ(runLine(c.text), 0) << c.text;
            EXPECT_EQ(str("X$"), c.expected) << c.text;
        }
    }
};

TEST_F(StrTable, TrimPadAndCase)
{
    // The width 2.9999995 has to count as 3: cut to 2 it would give "07" and not "007". An empty
    // pad or trim character changes nothing, and a width below the length of the text does not
    // shorten it.
    expect({
        {"X$ = TRIM$(\"   \")", ""},
        {"X$ = TRIM$(\"  a b  \")", "a b"},
        {"X$ = LTRM$(\"  ab \")", "ab "},
        {"X$ = RTRM$(\"x--\", \"-\")", "x"},
        {"X$ = LTRM$(\"--x\", \"\")", "--x"},
        {"X$ = LPAD$(\"abc\", 2)", "abc"},
        {"X$ = LPAD$(\"ab\", 4)", "  ab"},
        {"X$ = RPAD$(\"abc\", 5, \"*\")", "abc**"},
        {"X$ = RPAD$(\"abc\", 5, \"\")", "abc"},
        {"X$ = LPAD$(\"7\", 2.9999995, \"0\")", "007"},
        {"X$ = UPRC$(\"aBc1\")", "ABC1"},
        {"X$ = LWRC$(\"aBc1\")", "abc1"},
    });
}

TEST_F(StrTable, HexRepeatAndCharacters)
{
    // UNHEX$ takes lower case digits and ignores blanks at the end. In MIN$ and MAX$ a text sorts
    // before a longer one that starts with it, so "a" is below "ab".
    expect({
        {"X$ = HEX$(CHR$(0) & CHR$(255))", "00FF"},
        {"X$ = UNHEX$(\"414a  \")", "AJ"},
        {"X$ = UNHEX$(\"\")", ""},
        {"X$ = CHR$(65)", "A"},
        {"X$ = RPT$(\"ab\", 0)", ""},
        {"X$ = RPT$(\"ab\", 3)", "ababab"},
        {"X$ = STR$(12.5)", "12.5"},
        {"X$ = STR$(-3)", "-3"},
        {"X$ = MIN$(\"b\", \"a\", \"ab\")", "a"},
        {"X$ = MAX$(\"a\", \"ab\")", "ab"},
    });
}

TEST_F(StrTable, ReplaceAndTranslate)
{
    // SREP$ does not look again at what it has put in: "aaaa" holds two pairs and gives "aa". From
    // position 2 the first "a" stays, one pair becomes "a" and the last "a" stays, which makes
    // "aaa". XLATE$ uses the byte value as an index from 0 into the table, so 0 and 2 become "x"
    // and "z", while 5 lies past the three entries and stays.
    expect({
        {"X$ = SREP$(\"aaaa\", \"aa\", \"a\")", "aa"},
        {"X$ = SREP$(\"aaaa\", 2, \"aa\", \"a\")", "aaa"},
        {"X$ = SREP$(\"abc\", \"\", \"x\")", "abc"},
        {"X$ = SREP$(\"abcb\", \"b\", \"XYZ\")", "aXYZcXYZ"},
        {"X$ = SREP$(\"abc\", 9, \"a\", \"x\")", "abc"},
        {"X$ = XLATE$(\"abc\", \"xyz\")", "abc"},
        {"X$ = XLATE$(CHR$(0) & CHR$(2) & CHR$(5), \"xyz\")", std::string("xz\x05", 3)},
        {"X$ = XLATE$(CHR$(1) & CHR$(1), \"ABCDEFG\", 2)", std::string("\x01" "B", 2)},
        {"X$ = XLATE$(CHR$(233), \"str2utf\")", "\xC3\xA9"},
        {"X$ = XLATE$(CHR$(195) & CHR$(169) & \"a\", \"UTF2STR\")", "\xE9" "a"},
    });
}

TEST_F(StrTable, NumbersThroughOneFormItem)
{
    // The form sets the width: "N 10.2" gives six blanks and "3.14", ten characters in all. The
    // minus sign takes one of the three places of "N 3".
    expect({
        {"X$ = CNVRT$(\"N 10.2\", 3.14159)", "      3.14"},
        {"X$ = CNVRT$(\"PIC(##.##)\", 3.14159)", "03.14"},
        {"X$ = CNVRT$(\"N 3\", -12)", "-12"},
        {"X$ = STR$(LEN(CNVRT$(\"D\", 1)))", "8"},
    });
}

TEST_F(StrFuncsTest, CompiledFormStartsWithAZeroByte)
{
    ASSERT_EQ(runLines({"X = ORD(CFORM$(\"N 5, C 3\"))", "Y = LEN(CFORM$(\"N 5, C 3\"))"}), 0);
    EXPECT_EQ(num("X"), 0);
    EXPECT_GT(num("Y"), 4);
}

TEST_F(StrFuncsTest, Errors)
{
    // Neither an odd number of hex digits nor a letter past F is accepted. RPT$ fails in two ways:
    // 300000 copies make 600000 bytes, too many for the work stack (9001), while 60000000 copies
    // are refused with 108.
    struct Case {
        const char* text;
        int error;
    } cases[] = {
        {"X$ = UNHEX$(\"ABC\")", 410},       {"X$ = UNHEX$(\"0G\")", 410},
        {"X$ = LPAD$(\"a\", 3, \"xy\")", 410}, {"X$ = TRIM$(\"a\", \"xy\")", 410},
        {"X$ = RPT$(\"ab\", 60000000)", 108}, {"X$ = RPT$(\"ab\", 300000)", 9001},
        {"X$ = LINESTATUS$(1)", 302},        {"X$ = CHR$(300)", 410},
        {"X$ = CNVRT$(\"N 2\", 12345)", 2},  {"X$ = CNVRT$(\"Q 5\", 1)", 801},
        {"X$ = CNVRT$(\"C 5\", 1)", 801},    {"X$ = CFORM$(\"N 5,,\")", 801},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runLine(c.text), c.error) << c.text;
}

TEST_F(StrFuncsTest, BadUtf8GivesItsPositionInTheItemCount)
{
    // Byte 233 opens a three-byte sequence but "A" cannot continue it, so the position is 2,
    // counted from 1. In the second text byte 195 is the last one and lacks its partner, at
    // position 3.
    EXPECT_EQ(runLine("X$ = XLATE$(\"x\" & CHR$(233) & \"A\", \"UTF2STR\")"), 438);
    EXPECT_EQ(itemCount(), 2);
    EXPECT_EQ(runLine("X$ = XLATE$(\"ab\" & CHR$(195), \"UTF2STR\")"), 438);
    EXPECT_EQ(itemCount(), 3);
}

TEST_F(StrFuncsTest, TimeAndDateTexts)
{
    // The clock moves, so only the shape of the time is checked; the date is fixed and goes
    // through a day number and back.
    ASSERT_EQ(runLines({"X$ = TIME$", "Y$ = DATE$(DAYS(\"20260213\", \"CCYYMMDD\"), \"M/D/CY\")"}), 0);
    const std::string time = str("X$");
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    EXPECT_EQ(str("Y$"), "02/13/2026");
}

TEST_F(StrFuncsTest, ErrorTexts)
{
    ASSERT_EQ(runLine("X$ = ZQERR$(4152)"), 0);
    EXPECT_EQ(str("X$"), errorText(4152));
    ASSERT_EQ(runLine("X = LEN(SYSERR$(2))"), 0);
    EXPECT_GT(num("X"), 0);
}

TEST_F(StrFuncsTest, WorkstationAndLoginTexts)
{
    // This is a reference to the shared configuration, hence the copy that is written back at the
    // end.
    FieldsConfig& fc = server::fieldsConfig();
    const FieldsConfig saved = fc;
    fc.wsid = 7;
    fc.sessionNumber = 3;
    ASSERT_EQ(runLines({"X$ = WSID$", "Y$ = SESSION$", "Z$ = LOGIN_NAME$(\"maria\")", "W$ = LOGIN_NAME$"}), 0);
    EXPECT_EQ(str("X$"), "07");
    // SESSION$ is the two-digit workstation number followed by the session number: "07" and "3".
    EXPECT_EQ(str("Y$"), "073");
    EXPECT_EQ(str("Z$"), "maria");
    EXPECT_EQ(str("W$"), "maria");
    // A name of 64 characters is refused with error 4 and must leave the earlier name in place.
    EXPECT_EQ(runLine("X$ = LOGIN_NAME$(RPT$(\"n\", 64))"), 4);
    EXPECT_STREQ(fc.loginName, "maria");
    fc = saved;
}

TEST_F(StrFuncsTest, MessageGoesToTheStatusLine)
{
    // MSG$ gives an empty text, so only the "x" in front of it reaches X$.
    ASSERT_EQ(runLines({"X$ = \"x\" & MSG$(\"hello there\")", "N = DEBUG_STR(20, \"a log line\")"}), 0);
    EXPECT_EQ(str("X$"), "x");
    EXPECT_STREQ(statusLineRecord().texts[1], "hello there");
    EXPECT_EQ(num("N"), 0);
}

TEST_F(StrFuncsTest, FileNamesThroughTheDriveTable)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/zqstrfnXXXXXX";
    const std::string root = mkdtemp(tmpl);
    ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
    std::ofstream(root + "/data/f.txt") << "x";
    resetDriveTable();
    ASSERT_EQ(applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA"), 0);
    // Drives count from A as 0, so 2 is C: and the bare name "f.txt" is looked up in its current
    // directory.
    setDefaultDrive(2);
    const int err = runLines({"X = LEN(OS_FILENAME$(\"f.txt\"))", "Y$ = ZQ_FILENAME$(OS_FILENAME$(\"f.txt\"))", "A = EXISTS(\"f.txt\")",
                              "B = EXISTS(\"C:\\DATA\")", "C = EXISTS(\"nothing\")", "D = EXISTS(RPT$(\"n\", 600))"});
    EXPECT_EQ(err, 0);
    EXPECT_EQ(num("X"), double((root + "/data/f.txt").size()));
    // The way back from the system name gives the folder as it is spelled on disk, "data",
    // although the drive was set up with "\DATA".
    EXPECT_EQ(str("Y$"), "C:\\data\\f.txt");
    // EXISTS tells a file (2) from a folder (1) and from nothing (0). A name that is too long also
    // counts as nothing here, while OS_FILENAME$ reports it as error 4129.
    EXPECT_EQ(num("A"), 2);
    EXPECT_EQ(num("B"), 1);
    EXPECT_EQ(num("C"), 0);
    EXPECT_EQ(num("D"), 0);
    EXPECT_EQ(runLine("X$ = OS_FILENAME$(RPT$(\"n\", 600))"), 4129);
    resetDriveTable();
    EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST_F(StrFuncsTest, PlatformAndVersionTexts)
{
    ASSERT_EQ(runLines({"X$ = QVPLATFORM$", "Y$ = QVVERSION$" }), 0);
    EXPECT_EQ(str("X$"), "Linux");
    // BELL and NEWPAGE as whole expressions come through the string entry.
    ASSERT_EQ(callStringFunction(fn::STR_BELL, 0), 0);
    ASSERT_EQ(callStringFunction(fn::STR_NEWPAGE, 0), 0);
    // The results come off in reverse order, so the form feed of the second call is on top of the
    // bell.
    EXPECT_EQ(popRpn()->stringValue()->view(), "\x0C");
    EXPECT_EQ(popRpn()->stringValue()->view(), "\x07");
    EXPECT_EQ(str("Y$"), VERSION_TEXT);
}

TEST_F(StrFuncsTest, PictureCurrencySymbol)
{
    ASSERT_EQ(runLines({"X$ = PIC$(\"#\")", "Y$ = PIC$"}), 0);
    EXPECT_EQ(str("X$"), "#");
    EXPECT_EQ(str("Y$"), "#");
    // The symbol outlives the program that set it, so the dollar sign is put back for later tests.
    setCurrencySymbol('$');
}

TEST_F(StrFuncsTest, LongResultsStayInsideTheWorkStack)
{
    // The test's work stack holds 500000 bytes.
    ASSERT_EQ(runLine("Y = LEN(RPT$(\"ab\", 100000))"), 0);
    EXPECT_EQ(num("Y"), 200000);
    // The results would be 300000, 400000 and 400000 bytes, each below the limit on its own. Added
    // to the 200000 bytes of the argument they reach or pass 500000, and the run has to end with
    // 9001.
    EXPECT_EQ(runLine("Y = LEN(SREP$(RPT$(\"ab\", 100000), \"b\", \"bb\"))"), 9001);
    EXPECT_EQ(runLine("Y = LEN(XLATE$(RPT$(CHR$(233), 200000), \"STR2UTF\"))"), 9001);
    EXPECT_EQ(runLine("Y = LEN(HEX$(RPT$(\"a\", 200000)))"), 9001);
}

} // namespace
} // namespace zq::testing_exec
