// Channel functions, FILE$ and the SQL timestamp texts in compiled programs,
// on files of a temporary drive.
#include "channel_program_fixture.h"

#include "zqs/link/runstat.h"
#include "zqs/exec/filefuncs.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/server/cmdreset.h"
#include "zqs/runtime/procstate.h"
#include "zqs/exec/strfuncs.h"

#include <cmath>

namespace zq {
namespace {

// Runs small compiled programs and checks the values left in their variables, or the error that
// stopped them. Each test hands source lines to runProgram, which closes leftover channels,
// restarts the fixture and passes the lines to runReset to compile, clear and execute; num and str
// then read the results. Files stay on the temporary drive between programs of one test, so a
// later program can open what an earlier one wrote. Function tables, hooks and the recorded file
// name live outside the fixture object, so TearDown has to put them back.
class FileFuncsTest : public ChannelProgramTest {
protected:
    void SetUp() override
    {
        ChannelProgramTest::SetUp();
        registerBuiltinFunctions();
    }
    void TearDown() override
    {
        // Empties slots 0 to 15 of both function tables, so the functions registered in SetUp do
        // not carry over into the next test.
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
        setRecordedFileName("");
        setProcedureHooks({});
        setHelpTopicViewer(nullptr);
        ChannelProgramTest::TearDown();
    }
    // Compiles, checks, resets the program's values as RUN does, and runs:
    // the run status, or -1.
    int runReset(std::vector<const char*> lines)
    {
        if (!build(std::move(lines)))
            return -1;
        if (clearProgramState(*pc) != 0)
            return -1;
        if (afterReset)
            afterReset();
        // The start line and the current program must be in place before executeProgram, which
        // takes no arguments.
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        makeCurrentProgram(pc);
        executeProgram();
        return exec.runStatus;
    }
    // State a command or statement leaves for the program, set after RUN's reset.
    std::function<void()> afterReset;
    // 0, or the error the program stopped with.
    int runProgram(std::vector<const char*> lines)
    {
        // Several programs here end without CLOSE, and the next one opens channel 1 again, so
        // leftover channels are closed first.
        closeProgramChannels(2, nullptr);
        restart();
        installIoStatements();
        const int status = runReset(std::move(lines));
        if (status < 0)
            return -1;
        // lastError counts only when the run did not end ready. An error trapped by a clause such
        // as NOREC or ERROR therefore still gives 0.
        return status == RUNSTAT_READY ? 0 : pc->lastError;
    }
};

constexpr const char* OPEN_INTERNAL = "10 OPEN #1: \"NAME=r.dat,REPLACE,RECL=20\", INTERNAL, OUTIN, RELATIVE";

TEST_F(FileFuncsTest, RecordCountsLengthsAndVersion)
{
    // Three records are written, so LREC is 3. VERSION(1) reads 0 before VERSION(1, 7) sets the
    // number and returns the new one. Channel 9 is not open, and LREC and FILE answer -1 for it
    // instead of stopping the program.
    ASSERT_EQ(runProgram({OPEN_INTERNAL, "20 FOR I = 1 TO 3", "30 WRITE #1, USING 100: I", "40 NEXT I",
                          "50 A = LREC(1)", "60 B = RLN(1)", "70 C = VERSION(1)", "80 D = VERSION(1, 7)",
                          "90 E = LREC(9)", "95 F = FILE(1)", "96 G = FILE(9)", "97 H = KREC(1)",
                          "98 K = FREESP(1)", "99 CLOSE #1:", "100 FORM N 4", "110 END"}),
              0);
    EXPECT_EQ(num("A"), 3);
    EXPECT_EQ(num("B"), 20);
    EXPECT_EQ(num("C"), 0);
    EXPECT_EQ(num("D"), 7);
    EXPECT_EQ(num("E"), -1);
    EXPECT_EQ(num("F"), 0);
    EXPECT_EQ(num("G"), -1);
    EXPECT_EQ(num("H"), -1);
    // Free space depends on the machine, so only its sign is checked.
    EXPECT_GT(num("K"), 0);

    // The version went into the header when the file closed.
    ASSERT_EQ(runProgram({"10 OPEN #1: \"NAME=r.dat\", INTERNAL, INPUT, RELATIVE", "20 V = VERSION(1)",
                          "30 L = LREC(1)"}),
              0);
    EXPECT_EQ(num("V"), 7);
    EXPECT_EQ(num("L"), 3);
    // Setting it needs output access.
    EXPECT_EQ(runProgram({"10 OPEN #1: \"NAME=r.dat\", INTERNAL, INPUT, RELATIVE", "20 V = VERSION(1, 2)"}), 721);
}

TEST_F(FileFuncsTest, StatusOfTheLastStatement)
{
    ASSERT_EQ(runProgram({OPEN_INTERNAL, "20 READ #1, USING 100, REC=5: X NOREC 30", "30 A = FILE(1)",
                          "40 WRITE #1, USING 100: 1", "50 B = FILE(1)", "100 FORM N 4"}),
              0);
    EXPECT_EQ(num("A"), 20);
    EXPECT_EQ(num("B"), 0);
}

TEST_F(FileFuncsTest, RecordLengthOfAnExternalChannel)
{
    const char* open = "10 OPEN #1: \"NAME=e.dat,REPLACE,RECL=8\", EXTERNAL, OUTIN, RELATIVE";
    ASSERT_EQ(runProgram({open, "20 WRITE #1, USING 100: \"ABCDEFGH\"", "30 WRITE #1, USING 100: \"IJKLMNOP\"",
                          "40 A = LREC(1)", "50 B = RLN(1, 4)", "60 C = LREC(1)", "100 FORM C 8"}),
              0);
    EXPECT_EQ(num("A"), 2);
    EXPECT_EQ(num("B"), 4);
    // With a length of its own the channel counts bytes.
    EXPECT_EQ(num("C"), 16);

    // The channel was opened with RECL=8, so 9 is too long and -1 is below the range.
    for (const char* bad : {"50 B = RLN(1, 9)", "50 B = RLN(1, -1)"})
        EXPECT_EQ(runProgram({open, bad}), 721) << bad;
    // An internal channel refuses a new length even when it is shorter than its record, here 10
    // against 20.
    EXPECT_EQ(runProgram({OPEN_INTERNAL, "20 B = RLN(1, 10)"}), 721);
}

TEST_F(FileFuncsTest, DisplayFileLineCounters)
{
    ASSERT_EQ(runProgram({"10 OPEN #1: \"NAME=p.txt,NEW,RECL=80\", DISPLAY, OUTPUT", "20 PRINT #1: \"A\"",
                          "30 PRINT #1: \"B\"", "40 A = LINES(1)", "50 B = KREC(1)", "60 C = LINESPP(1)",
                          "70 D = LREC(1)"}),
              0);
    EXPECT_EQ(num("A"), 2);
    EXPECT_EQ(num("B"), 2);
    // The OPEN gives no page length, so this is the default.
    EXPECT_EQ(num("C"), 66);
    EXPECT_GE(num("D"), 0);
}

TEST_F(FileFuncsTest, FileNameForms)
{
    // Set before the run, so this also shows that neither the restart nor the reset of the
    // program's values clears the name.
    setRecordedFileName("C:\\DATA\\LAST.DAT");
    ASSERT_EQ(runProgram({"10 A$ = FILE$"}), 0);
    EXPECT_EQ(str("A$"), "C:\\DATA\\LAST.DAT");
    // OPEN records its file name, as it was given.
    ASSERT_EQ(runProgram({OPEN_INTERNAL, "20 A$ = FILE$", "30 B$ = FILE$(1)", "40 C$ = FILE$(7)",
                          "50 D$ = FILE$(1, \"last_key\")"}),
              0);
    EXPECT_EQ(str("A$"), "r.dat");
    EXPECT_NE(str("B$").find("r.dat"), std::string::npos) << str("B$");
    // A channel that is not open gives an empty name here, while the PAGE-URL query below stops
    // with 704 for it.
    EXPECT_EQ(str("C$"), "");
    EXPECT_EQ(str("D$"), "");

    // The lower-case page-url gets 742 as POST-VAR-NAME does, not the 415 of an unknown option, so
    // the case of the letters does not matter.
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"20 X$ = FILE$(7, \"PAGE-URL\")", 704},      {"20 X$ = FILE$(1, \"page-url\")", 742},
        {"20 X$ = FILE$(1, \"POST-VAR-NAME\")", 742}, {"20 X$ = FILE$(1, \"HTTPINFO\")", 744},
        {"20 X$ = FILE$(1, \"WHATEVER\")", 415},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runProgram({OPEN_INTERNAL, c.line}), c.error) << c.line;
}

TEST_F(FileFuncsTest, WindowQueriesNeedAWindow)
{
    // Each line fails a different check: a channel that is not open, an open channel that is a
    // file, an unknown option, and a missing array argument.
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"20 X = FILE(7, \"WINDOW_RECT\", M)", 704}, {"20 X = FILE(1, \"WINDOW_RECT\", M)", 416},
        {"20 X = FILE(0, \"NONSENSE\", M)", 415},    {"20 X = FILE(0, \"FONTSIZE\")", 414},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runProgram({OPEN_INTERNAL, c.line}), c.error) << c.line;
    // The array must have one dimension: T(2,2) is refused, while M(1) below gets as far as the
    // terminal query.
    EXPECT_EQ(runProgram({"10 DIM T(2,2)", "20 X = FILE(0, \"FONTSIZE\", T)"}), 130);
    // No terminal to answer.
    EXPECT_EQ(runProgram({"10 DIM M(1)", "20 X = FILE(0, \"FONTSIZE\", M)"}), 4620);
}

TEST_F(FileFuncsTest, SqlTimestamps)
{
    ASSERT_EQ(runProgram({"10 T$ = SQL_DATE$(\"20260315\", \"CCYYMMDD\")", "20 L = LEN(T$)",
                          "30 D$ = ZQ_DATE$(T$, \"MM/DD/CCYY\")", "40 N = DAYS(\"20260315\", \"CCYYMMDD\")"}),
              0);
    // The text is a 6 byte mark followed by 8 bytes for the day number.
    EXPECT_EQ(num("L"), 14);
    EXPECT_EQ(str("D$"), "03/15/2026");
    const std::string t = str("T$");
    EXPECT_EQ(t.substr(0, 6), std::string("SQL\x01TS", 6));
    DayNumber days = 0;
    ASSERT_EQ(decodeSqlTimestamp(t, days), 0);
    EXPECT_EQ(days, num("N"));

    // Text without the mark is refused when it is decoded; a malformed date already fails while
    // the timestamp is being made.
    EXPECT_EQ(runProgram({"10 D$ = ZQ_DATE$(\"NOT A TIMESTAMP\")"}), 3014);
    EXPECT_EQ(runProgram({"10 T$ = SQL_DATE$(\"2026XX15\", \"CCYYMMDD\")"}), 724);
}

TEST_F(FileFuncsTest, SqlTimestampRoundTrip)
{
    // These fractions are exact in binary, so the values can be compared for equality. The 99 in
    // back shows up if decoding leaves the output unset.
    for (DayNumber d : {0.0, 1.5, 46000.25, -3.0}) {
        DayNumber back = 99;
        ASSERT_EQ(decodeSqlTimestamp(encodeSqlTimestamp(d), back), 0);
        EXPECT_EQ(back, d);
    }
    DayNumber out;
    // First a wrong last byte in the mark, then a day number one byte short. The zero bytes are
    // added by count because a string built from a literal would end at the first of them.
    EXPECT_EQ(decodeSqlTimestamp(std::string("SQL\x01TX") + std::string(8, '\0'), out), 3014);
    EXPECT_EQ(decodeSqlTimestamp(std::string("SQL\x01TS") + std::string(7, '\0'), out), 3014);
}

TEST_F(FileFuncsTest, StateOfCommandsAndProcedures)
{
    // Both values are set through afterReset so that they are in place after the program's values
    // are cleared and before its first line runs.
    afterReset = [] {
        setCompletionCode(3);
        setErrorChannel(12);
    };
    setProcedureHooks({[] { return 2; }, [] { return true; }});
    ASSERT_EQ(runProgram({"10 A = CODE", "20 B = FILENUM", "30 C = PROCLVL", "40 D = PROCIN"}), 0);
    afterReset = nullptr;
    EXPECT_EQ(num("A"), 3);
    EXPECT_EQ(num("B"), 12);
    EXPECT_EQ(num("C"), 2);
    EXPECT_EQ(num("D"), 1);
    // With empty hooks the procedure level and the input flag both read 0, and the reset below
    // puts the error channel back to -1.
    setProcedureHooks({});
    resetFunctionStateForRun();
    ASSERT_EQ(runProgram({"10 C = PROCLVL", "20 D = PROCIN", "30 B = FILENUM", "40 N = CNT"}), 0);
    EXPECT_EQ(num("C"), 0);
    EXPECT_EQ(num("D"), 0);
    EXPECT_EQ(num("B"), -1);
    EXPECT_EQ(num("N"), 0);
    // TearDown of this class does not restore the completion code, so the test does it itself.
    setCompletionCode(0);
}

TEST_F(FileFuncsTest, VariableOfTheLastError)
{
    // No error: empty.
    ASSERT_EQ(runProgram({"10 DIM M(2,3)", "20 X$ = VARIABLE$"}), 0);
    EXPECT_EQ(str("X$"), "");

    // The failing value is the result of a division and belongs to no variable, so a fixed text
    // stands for the name.
    ASSERT_EQ(runProgram({"10 DIM M(2,3)", "20 M(2,1) = 5", "30 X = 1 / 0 ERROR 40", "40 X$ = VARIABLE$"}), 0);
    EXPECT_EQ(str("X$"), "*CALCULATED");

    // The element M(2,1) of a 2 x 3 array is the fourth in storage.
    DictEntry* m = entry("M");
    ASSERT_NE(m, nullptr);
    // Rows are stored one after another, so M(2,1) has the index (2 - 1) * 3 + (1 - 1) = 3, which
    // is 24 bytes in at 8 bytes an element.
    setErrorAddress(m->getStorage().data + 3 * 8);
    pc->lastError = 6;
    makeCurrentProgram(pc);
    EXPECT_EQ(errorVariableName(), "M(2,1)");
    setErrorAddress(entry("X")->valuePointer());
    EXPECT_EQ(errorVariableName(), "X");
    // Three bytes in lies inside the first element but not at its start, so no element name is
    // given.
    setErrorAddress(m->getStorage().data + 3);
    EXPECT_EQ(errorVariableName(), "*CALCULATED");
    // The address points into this program's storage and must not outlive it.
    setErrorAddress(nullptr);
}

TEST_F(FileFuncsTest, HelpTopicAnswer)
{
    EXPECT_EQ(runProgram({"10 X$ = HELP$(\"TOPIC\")"}), 4206);
    // The viewer's return value becomes the program's error unless it is 0; the option number is
    // put into the answer to show that it arrives.
    setHelpTopicViewer([](std::string_view topic, int option, std::string& answer) {
        if (topic == "MISSING")
            return 4152;
        answer = std::string(topic) + std::to_string(option) + std::string(50, '*');
        return 0;
    });
    ASSERT_EQ(runProgram({"10 DIM X$*80", "20 X$ = HELP$(\"TOPIC\", 2)"}), 0);
    // The viewer returns 5 + 1 + 50 = 56 characters and X$ has room for 80, so the cut to 40 comes
    // from HELP$ itself: 6 characters and 34 stars.
    EXPECT_EQ(str("X$"), "TOPIC2" + std::string(34, '*'));
    EXPECT_EQ(runProgram({"10 X$ = HELP$(\"MISSING\")"}), 4152);
}

} // namespace
} // namespace zq
