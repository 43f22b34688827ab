// READ, WRITE, REWRITE and DELETE through channels: internal files written
// and read back through FORM lines, form strings and the free format.
#include "channel_program_fixture.h"

#include <cctype>

#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/share.h"
#include "zqs/runtime/procstate.h"

namespace zq {
namespace {

using RecordStatementTest = ChannelProgramTest;


constexpr const char* OPEN_REL = "10 OPEN #1: \"NAME=r.dat,NEW,RECL=20\", INTERNAL, OUTIN, RELATIVE";

TEST_F(RecordStatementTest, WriteThenReadByRecordNumber)
{
    run({OPEN_REL, "20 LET A$ = \"HELLO\"", "30 LET N = 42.5", "40 WRITE #1, USING 100: A$, N",
         "50 LET A$ = \"SECOND\"", "60 LET N = -7", "70 WRITE #1, USING 100: A$, N",
         "80 READ #1, USING 100, REC=1: B$, M", "90 READ #1, USING 100, REC=2: C$, K", "95 CLOSE #1:",
         "100 FORM C 8, N 6.2", "110 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(str("B$"), "HELLO   ");
    EXPECT_EQ(num("M"), 42.5);
    EXPECT_EQ(str("C$"), "SECOND  ");
    EXPECT_EQ(num("K"), -7);
    std::string bytes = file("r.dat");
    ASSERT_GE(bytes.size(), 42u);
    // Each record is its status byte and the 20 data bytes, the fields blank-padded.
    EXPECT_EQ(bytes.substr(bytes.size() - 42, 21), " HELLO    42.50      ");
}

TEST_F(RecordStatementTest, SequentialReadsEndWithEndOfFile)
{
    run({OPEN_REL, "20 FOR I = 1 TO 3", "30 WRITE #1, USING \"FORM POS 3, N 4\": I", "40 NEXT I",
         "50 CLOSE #1:", "60 OPEN #1: \"NAME=r.dat\", INTERNAL, INPUT, RELATIVE", "70 LET S = 0",
         "80 READ #1, USING \"FORM POS 3, N 4\": V EOF 200", "90 LET S = S + V", "100 LET C = C + 1", "110 GOTO 80",
         "200 CLOSE #1:", "210 READ #1, USING 300: V", "300 FORM N 4", "310 END"});
    EXPECT_EQ(num("S"), 6);
    EXPECT_EQ(num("C"), 3);
    EXPECT_EQ(lastErrorNumber(), 704); // the channel was closed
}

TEST_F(RecordStatementTest, ReadPastTheEndIsEndOfFile)
{
    run({OPEN_REL, "20 WRITE #1, USING 100: 1", "30 READ #1, USING 100, REC=1: X", "40 READ #1, USING 100: Y",
         "100 FORM N 4", "110 END"});
    EXPECT_EQ(lastErrorNumber(), 4270);
    EXPECT_EQ(num("X"), 1);
}

TEST_F(RecordStatementTest, RewriteAndDelete)
{
    run({OPEN_REL, "20 WRITE #1, USING 100: \"ONE\", 1", "30 WRITE #1, USING 100: \"TWO\", 2",
         "40 WRITE #1, USING 100: \"THREE\", 3", "50 READ #1, USING 100, REC=2: A$, N",
         "60 REWRITE #1, USING 100: \"ZWEI\", 22", "70 READ #1, USING 100, REC=2: B$, M",
         "80 DELETE #1, REC=1:", "90 READ #1, USING 100, REC=3: C$, K", "95 DELETE #1:",
         "96 READ #1, USING 100, REC=2: D$, J", "97 READ #1, USING 100: E$, L", "100 FORM V 10, N 3",
         "110 END"});
    EXPECT_EQ(lastErrorNumber(), 4270); // records 3 and 1 are gone
    EXPECT_EQ(str("A$"), "TWO");
    EXPECT_EQ(str("B$"), "ZWEI");
    EXPECT_EQ(num("M"), 22);
    EXPECT_EQ(str("C$"), "THREE");
    EXPECT_EQ(str("D$"), "ZWEI");
}

TEST_F(RecordStatementTest, RestoreAndReread)
{
    run({OPEN_REL, "20 FOR I = 1 TO 3", "30 WRITE #1, USING 100: I", "40 NEXT I", "50 RESTORE #1:",
         "60 READ #1, USING 100: A", "70 REREAD #1, USING 100: B", "80 RESTORE #1, REC=3:",
         "90 READ #1, USING 100: C", "95 READ #1, USING 100: D", "100 FORM N 4", "110 END"});
    EXPECT_EQ(lastErrorNumber(), 4270);
    EXPECT_EQ(num("A"), 1);
    EXPECT_EQ(num("B"), 1);
    EXPECT_EQ(num("C"), 3);
}

TEST_F(RecordStatementTest, ArraysRepeatsAndBinaryFields)
{
    run({"10 OPEN #1: \"NAME=a.dat,NEW,RECL=30\", INTERNAL, OUTIN, RELATIVE", "20 DIM A(3), B(3)",
         "30 LET A(1) = 1", "40 LET A(2) = -300", "50 LET A(3) = 70000", "60 LET X$ = \"R\"",
         "70 WRITE #1, USING 100: MAT A, X$, 2.5", "80 READ #1, USING 100, REC=1: MAT B, Y$, D",
         "90 LET P = B(1)", "91 LET Q = B(2)", "92 LET R = B(3)", "100 FORM 3*B 4, CR 5, D", "110 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(num("P"), 1);
    EXPECT_EQ(num("Q"), -300);
    EXPECT_EQ(num("R"), 70000);
    EXPECT_EQ(str("Y$"), "    R");
    EXPECT_EQ(num("D"), 2.5);
    EXPECT_EQ(itemCount(), 5);
}

// More values than a form's items: the form starts over where the record
// stands, its positions applying again on every pass.
TEST_F(RecordStatementTest, FormsStartOverForFurtherValues)
{
    struct Case {
        const char* write;
        const char* read;
        int error;
        double a, b, c, d;
    } cases[] = {
        // POS 5 again on each pass: every value lands on the same field.
        {"30 WRITE #1, USING \"FORM POS 5, N 2\": 1, 2, 3", "40 READ #1, USING \"FORM POS 5, N 2\", REC=1: A, B", 0,
         3, 3, 0, 0},
        // Without a position the record goes on from where it stands.
        {"30 WRITE #1, USING \"FORM 2*N 2\": 1, 2, 3, 4", "40 READ #1, USING \"FORM 4*N 2\", REC=1: A, B, C, D", 0,
         1, 2, 3, 4},
        {"30 WRITE #1, USING \"FORM N 2, X 1\": 5, 6, 7", "40 READ #1, USING \"FORM N 2, X 1\", REC=1: A, B, C", 0,
         5, 6, 7, 0},
        // A form with nothing that takes a value.
        {"30 WRITE #1, USING \"FORM POS 3\": 1", "40 LET A = 9", 816, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        run({OPEN_REL, c.write, c.read, "45 LET Z = A + B + C + D", "50 END"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.write;
        if (c.error)
            continue;
        EXPECT_EQ(num("A"), c.a) << c.write;
        EXPECT_EQ(num("B"), c.b) << c.write;
        EXPECT_EQ(num("C"), c.c) << c.write;
        EXPECT_EQ(num("D"), c.d) << c.write;
    }
}

TEST_F(RecordStatementTest, FreeFormatRoundTrip)
{
    run({OPEN_REL, "20 WRITE #1: \"AB\", 3.25", "30 READ #1, REC=1: X$, Y", "40 READ #1, REC=1: X$, Y, Z",
         "50 END"});
    EXPECT_EQ(lastErrorNumber(), 714); // more items than the record holds
    EXPECT_EQ(itemCount(), 2);
    EXPECT_EQ(str("X$"), "AB");
    EXPECT_EQ(num("Y"), 3.25);
}

TEST_F(RecordStatementTest, Errors)
{
    struct Case {
        std::vector<const char*> lines;
        int error;
    } cases[] = {
        {{OPEN_REL, "20 REWRITE #1, USING 100: 1", "100 FORM N 4"}, 715},          // nothing read
        {{OPEN_REL, "20 WRITE #1, USING 100: \"X\"", "100 FORM N 4"}, 726},        // string to N
        {{OPEN_REL, "20 WRITE #1, USING 100: 1", "100 FORM POS 19, N 4"}, 720},   // beyond the record
        {{OPEN_REL, "20 WRITE #1, USING 100: \"TOO LONG\"", "100 FORM C 3"}, 58},
        {{OPEN_REL, "20 WRITE #1, USING 100: \"ABC\"", "30 READ #1, USING 200, REC=1: X$", "100 FORM C 3",
          "200 FORM C 30"}, 714},
        {{"10 OPEN #1: \"NAME=s.dat,NEW,RECL=20\", INTERNAL, OUTPUT", "20 READ #1, USING 100: X",
          "100 FORM N 4"}, 721},                                                   // output only
        {{"10 OPEN #1: \"NAME=s.dat,NEW,RECL=20\", INTERNAL, OUTIN, SEQUENTIAL", "20 READ #1, REC=1: X"}, 703},
        {{"10 READ #7, REC=1: X"}, 704},
        {{OPEN_REL, "20 WRITE #1, USING 100: 1", "30 REREAD #1, USING 100: X", "100 FORM N 4"}, 715},
        {{"10 OPEN #1: \"NAME=s.dat,NEW,RECL=20\", INTERNAL, OUTPUT, RELATIVE", "20 RESTORE #1:"}, 711},
        {{"10 WRITE #210: X"}, 706},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::vector<const char*> lines = c.lines;
        lines.push_back("999 END");
        run(lines);
        EXPECT_EQ(lastErrorNumber(), c.error) << c.lines.back();
    }
}

TEST_F(RecordStatementTest, PositioningKeywordsOnChannelsWithoutKeys)
{
    const char* ext = "10 OPEN #1: \"NAME=e.dat,NEW,RECL=4\", EXTERNAL, OUTIN, RELATIVE";
    struct Case {
        std::vector<const char*> lines;
        int error;
    } cases[] = {
        {{OPEN_REL, "20 READ #1, KEY=\"AB\": X$"}, 702},       // no key file
        {{OPEN_REL, "20 READ #1, SEARCH>=\"AB\": X$"}, 702},
        {{OPEN_REL, "20 READ #1, LINK=\"AB\": X$"}, 702},      // not a linked file
        {{OPEN_REL, "20 READ #1, POS=3: X$"}, 703},              // no byte positions in internal files
        {{OPEN_REL, "20 READ #1, KEYONLY: X$"}, 702},
        {{"10 OPEN #1: \"NAME=s.dat,NEW,RECL=4\", EXTERNAL, OUTIN, SEQUENTIAL", "20 READ #1, POS=3: X$"}, 703},
        // A keyed file needs its index engine: none is installed.
        {{"10 OPEN #1: \"NAME=k.dat,KFNAME=k.key,NEW,RECL=8,KPS=1,KLN=4\", INTERNAL, OUTIN, KEYED",
          "20 READ #1, KEY=\"ABCD\": X$"}, 4122},
        {{ext, "20 WRITE #1, USING 100: \"ABCD\"", "25 WRITE #1, USING 100: \"EFGH\"",
          "30 READ #1, USING 100, POS=3: X$", "100 FORM C 4"}, 0},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::vector<const char*> lines = c.lines;
        lines.push_back("999 END");
        run(lines);
        EXPECT_EQ(lastErrorNumber(), c.error) << c.lines[1];
    }
    // POS= reads from the byte given, across the record boundary.
    EXPECT_EQ(str("X$"), "CDEF");
}

TEST_F(RecordStatementTest, LockOptionsAndTheReleaseStatement)
{
    installSharingServices();
    const std::vector<const char*> setup = {
        "10 OPEN #1: \"NAME=l.dat,NEW,RECL=4,SHR\", INTERNAL, OUTIN, RELATIVE",
        "20 WRITE #1, USING 900: \"A\"", "30 WRITE #1, USING 900: \"B\"",
        "40 OPEN #2: \"NAME=l.dat,SHR\", INTERNAL, OUTIN, RELATIVE", "900 FORM C 4", "999 END"};
    struct Case {
        std::vector<const char*> lines;
        int error;
    } cases[] = {
        // #1 holds record 1: #2 cannot have it (WAIT=0: one try).
        {{"50 READ #1, USING 900, REC=1: A$", "60 READ #2, USING 900, REC=1, WAIT=0: B$"}, 61},
        // RELEASE reads without a lock.
        {{"50 READ #1, USING 900, REC=1, RELEASE: A$", "60 READ #2, USING 900, REC=1, WAIT=0: B$"}, 0},
        // A plain read lets go of the lock before it; RESERVE keeps it.
        {{"50 READ #1, USING 900, REC=1: A$", "55 READ #1, USING 900, REC=2: A$",
          "60 READ #2, USING 900, REC=1, WAIT=0: B$"}, 0},
        {{"50 READ #1, USING 900, REC=1: A$", "55 READ #1, USING 900, REC=2, RESERVE: A$",
          "60 READ #2, USING 900, REC=1, WAIT=0: B$"}, 61},
        // The RELEASE statement drops every lock of the channel.
        {{"50 READ #1, USING 900, REC=1: A$", "55 READ #1, USING 900, REC=2, RESERVE: A$", "57 RELEASE #1:",
          "60 READ #2, USING 900, REC=1, WAIT=0: B$", "70 READ #2, USING 900, REC=2, WAIT=0: B$"}, 0},
        // REWRITE needs the lock the read took.
        {{"50 READ #1, USING 900, REC=1, RELEASE: A$", "60 REWRITE #1, USING 900: \"Z\""}, 62},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::vector<const char*> lines = setup;
        lines.insert(lines.begin() + 4, c.lines.begin(), c.lines.end());
        run(lines);
        EXPECT_EQ(lastErrorNumber(), c.error) << c.lines.back();
    }
    setChannelShareServices({});
}

// One READ run again and again follows its channel: the same number
// reopened on another file, another number, the channel closed.
TEST_F(RecordStatementTest, ARepeatedStatementFollowsItsChannel)
{
    run({"10 OPEN #1: \"NAME=a.dat,NEW,RECL=20\", INTERNAL, OUTIN, RELATIVE",
         "20 OPEN #2: \"NAME=b.dat,NEW,RECL=20\", INTERNAL, OUTIN, RELATIVE",
         "30 OPEN #3: \"NAME=c.dat,NEW,RECL=20\", INTERNAL, OUTIN, RELATIVE", "40 WRITE #1, USING 900: \"A1\"",
         "42 WRITE #2, USING 900: \"B1\"", "44 WRITE #3, USING 900: \"C1\"", "50 CLOSE #3:", "60 FOR I = 1 TO 6",
         "70 C = 1", "75 IF I = 4 THEN C = 2", "80 READ #C, USING 900, REC=1: X$", "90 R$ = R$ & X$",
         "110 IF I = 2 THEN CLOSE #1:", "120 IF I = 2 THEN OPEN #1: \"NAME=c.dat\", INTERNAL, INPUT, RELATIVE",
         "125 IF I = 5 THEN CLOSE #1:", "130 NEXT I", "900 FORM C 2"});
    EXPECT_EQ(str("R$"), "A1A1C1B1C1");
    EXPECT_EQ(num("I"), 6);
    EXPECT_EQ(lastErrorNumber(), 704);
}

TEST_F(RecordStatementTest, FailureStatusOfTheChannel)
{
    run({OPEN_REL, "20 READ #1, USING 100: X EOF 40", "30 STOP", "40 LET S1 = 1",
         "50 WRITE #1, USING 100: \"X\" IOERR 70", "60 STOP", "70 LET S2 = 1", "100 FORM N 4", "110 END"});
    EXPECT_EQ(num("S1"), 1);
    EXPECT_EQ(num("S2"), 1);
    ufcb* u = findChannel(1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->ufstatus, 21); // a failed WRITE (data mapping)
    EXPECT_EQ(errorChannel(), 1); // what FILENUM reports
}

TEST_F(RecordStatementTest, TranslationTableOnFieldsAndFreeFormat)
{
    // Letters swap case both ways; the table of an OUTIN channel is its own inverse.
    std::string table(256, '\0');
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<char>(std::isalpha(i) ? (i ^ 0x20) : i);
    std::ofstream(root + "/data/swap.tbl", std::ios::binary) << table;
    run({"10 OPEN #1: \"NAME=t.dat,NEW,RECL=16,TRANSLATE=swap.tbl\", INTERNAL, OUTIN, RELATIVE",
         "20 WRITE #1, USING 100: \"abC\", 12", "30 WRITE #1: \"xY\"", "40 READ #1, USING 100, REC=1: A$, N",
         "50 READ #1, REC=2: B$", "60 CLOSE #1:", "100 FORM C 3, N 3", "110 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(str("A$"), "abC");
    EXPECT_EQ(num("N"), 12);
    EXPECT_EQ(str("B$"), "xY");
    std::string bytes = file("t.dat");
    EXPECT_NE(bytes.find("ABc 12"), std::string::npos);
    EXPECT_NE(bytes.find("Xy"), std::string::npos);
}

// A form string changed between statements of a loop (compiled into the
// same place each time, likely), and a FORM line used again after PRINT
// USING walked another: each statement moves its fields by its own form.
TEST_F(RecordStatementTest, FormsChangedBetweenStatementsMoveTheirOwnFields)
{
    run({OPEN_REL, "15 OPEN #2: \"NAME=p.txt,NEW\", DISPLAY, OUTPUT", "20 DATA \"FORM C 4, N 3\", \"FORM N 3, C 4\"",
         "30 FOR I = 1 TO 2", "40 READ F$", "50 IF I = 1 THEN WRITE #1, USING F$: \"AB\", 12",
         "55 IF I = 2 THEN WRITE #1, USING F$: 34, \"CD\"", "60 NEXT I", "70 WRITE #1, USING 200: \"EF\", 56",
         "80 PRINT #2, USING 210: 7", "90 WRITE #1, USING 200: \"GH\", 78", "100 READ #1, USING 220, REC=1: A$",
         "110 READ #1, USING 220, REC=2: B$", "115 READ #1, USING 220, REC=3: C$", "120 READ #1, USING 220, REC=4: D$",
         "130 CLOSE #1:", "140 CLOSE #2:",
         "200 FORM C 4, N 3", "210 FORM N 5", "220 FORM C 7", "230 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(str("A$"), "AB   12");
    EXPECT_EQ(str("B$"), " 34CD  ");
    EXPECT_EQ(str("C$"), "EF   56");
    EXPECT_EQ(str("D$"), "GH   78");
}

// A form of text and decimal fields alone: array elements each take the
// next field, the form starting over for further ones, and a value the
// field cannot take stops the list after the values moved before it.
TEST_F(RecordStatementTest, FieldOnlyFormsTakeArrayElementsInTurn)
{
    run({OPEN_REL, "20 DIM A(3), B(3)", "30 LET A(1) = 1", "40 LET A(2) = -2", "50 LET A(3) = 30",
         "60 WRITE #1, USING \"FORM 2*N 3\": MAT A", "70 READ #1, USING \"FORM 3*N 3\", REC=1: MAT B",
         "80 LET X = B(1) + B(2) * 10 + B(3) * 100", "85 WRITE #1, USING \"FORM N 3, C 2\": 7, 8", "90 END"});
    EXPECT_EQ(lastErrorNumber(), 726);
    EXPECT_EQ(num("X"), 1 - 20 + 3000);
    EXPECT_EQ(itemCount(), 1);
}

// A FORM line changed between two runs of the program: the second run
// moves its fields by the new items, not the steps kept from the first.
TEST_F(RecordStatementTest, AFormLineChangedBetweenRunsMovesByItsNewItems)
{
    run({OPEN_REL, "20 FOR I = 1 TO 2", "30 WRITE #1, USING 200: \"AB\", 12", "40 NEXT I", "50 CLOSE #1:",
         "200 FORM C 4, N 5", "210 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    run({"10 OPEN #1: \"NAME=r.dat\", INTERNAL, OUTIN, RELATIVE", "200 FORM C 4, N 5.1"});
    EXPECT_EQ(lastErrorNumber(), 0);
    const std::string bytes = file("r.dat");
    ASSERT_GE(bytes.size(), 84u);
    EXPECT_EQ(bytes.substr(bytes.size() - 84 + 1, 9), "AB     12");
    EXPECT_EQ(bytes.substr(bytes.size() - 63 + 1, 9), "AB     12");
    EXPECT_EQ(bytes.substr(bytes.size() - 42 + 1, 9), "AB   12.0");
    EXPECT_EQ(bytes.substr(bytes.size() - 21 + 1, 9), "AB   12.0");
}

// Text and decimal fields at the edges where their short ways hand over
// to the general converters: the same bytes and values either way.
TEST_F(RecordStatementTest, DecimalAndTextFieldsAtTheirEdges)
{
    run({OPEN_REL, "20 DIM S$*3, R$*19",
         "30 WRITE #1, USING 100: \"ABC\", 42, -7, 0.5, 0, \"XY\"",
         "40 READ #1, USING 100, REC=1: A$, N, M, H, Z, V$",
         "50 WRITE #1, USING \"FORM C 20\": \" 1E2 -5  X\"",
         "60 READ #1, USING \"FORM N 4, N 3\", REC=2: E, F",
         "70 READ #1, USING \"FORM C 19\", REC=1: R$", "80 READ #1, USING 110, REC=1: S$",
         "100 FORM C 3, N 5.2, N 3, N 3.1, NZ 2, V 3", "110 FORM C 4", "120 END"});
    EXPECT_EQ(lastErrorNumber(), 58); // four bytes into S$*3
    EXPECT_EQ(str("R$"), "ABC42.00 -70.5  XY ");
    EXPECT_EQ(str("A$"), "ABC");
    EXPECT_EQ(num("N"), 42);
    EXPECT_EQ(num("M"), -7);
    EXPECT_EQ(num("H"), 0.5);
    EXPECT_EQ(num("Z"), 0);
    EXPECT_EQ(str("V$"), "XY");
    EXPECT_EQ(num("E"), 100);
    EXPECT_EQ(num("F"), -5);
}

// With string overflow ignored a text field too long for its target, and
// a value too long for its field, are cut, not refused.
TEST_F(RecordStatementTest, IgnoredStringOverflowCutsTextFields)
{
    run({"5 ON SOFLOW IGNORE", OPEN_REL, "20 DIM S$*3", "30 WRITE #1, USING 100: \"TOO LONG\", \"ABCDEF\"",
         "40 READ #1, USING 110, REC=1: T$, S$", "100 FORM C 3, C 6", "110 FORM C 3, V 6", "120 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(str("T$"), "TOO");
    EXPECT_EQ(str("S$"), "ABC");
}

// The values moved before a field refuses one are the statement's count,
// whether scalars or array elements came before it, and a form started
// over moves on from where its last pass stopped.
TEST_F(RecordStatementTest, ItemCountStopsAtTheFailingValue)
{
    struct Case {
        const char* read;
        int error;
        int items;
    } cases[] = {
        {"40 READ #1, USING \"FORM 3*N 2\", REC=1: A, B, C", 726, 1},
        {"40 READ #1, USING \"FORM 4*N 2\", REC=1: MAT M, C", 726, 1},
        {"40 READ #1, USING \"FORM N 2, C 2, 2*N 2\", REC=1: A, S$, MAT M", 726, 3},
        {"40 READ #1, USING \"FORM N 2, C 2\", REC=1: A, S$, B, T$", 0, 4},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        run({"5 ON ERROR GOTO 900", OPEN_REL, "20 DIM M(3), S$*2, T$*2", "30 WRITE #1, USING \"FORM C 20\": \"12AB56ZW\"",
             c.read, "50 END", "900 STOP"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.read;
        EXPECT_EQ(itemCount(), c.items) << c.read;
    }
}

TEST_F(RecordStatementTest, VariableOfErrorIsTheFailingTarget)
{
    struct Case {
        const char* write;
        const char* read;
        int error;
        const char* name;
    } cases[] = {
        {"30 WRITE #1, USING \"FORM C 20\": \"12AB34\"", "40 READ #1, USING \"FORM 3*N 2\", REC=1: A, B, C", 726,
         "B"},
        {"30 WRITE #1, USING \"FORM C 20\": \"12AB34\"", "40 READ #1, USING \"FORM 4*N 2\", REC=1: MAT M, C", 726,
         "M(2)"},
        {"30 WRITE #1, USING \"FORM C 20\": \"ABCDEF\"", "40 READ #1, USING \"FORM C 5, C 1\", REC=1: S$, T$", 58,
         "S$"},
        {"30 WRITE #1: \"AB\", \"CDEF\", 1", "40 READ #1, REC=1: T$, S$, X", 58, "S$"},
        {"30 WRITE #1: \"AB\", \"CD\", 1", "40 READ #1, REC=1: T$, X, Y", 726, "X"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        run({"5 ON ERROR GOTO 900", OPEN_REL, "20 DIM M(3), S$*2", c.write, c.read, "50 END", "900 STOP"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.read;
        EXPECT_EQ(errorVariableName(), c.name) << c.read;
    }
}

// A FORM line of text fields alone takes a list of string scalars in one
// loop; any other list starts over the general way. Either way the values,
// the count, the error and its variable are those of moving field by field
// (fields past a short copy's reach included).
TEST_F(RecordStatementTest, TextFormLinesTakeOtherListsTheGeneralWay)
{
    struct Case {
        const char* read;
        int error;
        int items;
        const char* name;  // VARIABLE$ after an error
        const char* first; // the first two values read, joined
    } cases[] = {
        {"40 READ #1, USING 100, REC=1: K$, V$, D$", 0, 3, "", "KEY     |VALUE"},
        {"40 READ #1, USING 100, REC=1: MAT S$, D$", 0, 3, "", "KEY     |VALUE"},
        // More values than fields: the form starts over beyond the record.
        {"40 READ #1, USING 100, REC=1: K$, V$, D$, K$", 714, 3, nullptr, ""},
        {"40 READ #1, USING 100, REC=1: K$, X, D$", 726, 1, "X", ""},
        {"40 READ #1, USING 100, REC=1: T$, V$, D$", 58, 0, "T$", ""},
        {"40 READ #1, USING 100, REC=1: K$, T$, D$", 58, 1, "T$", ""},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        const std::string write = "30 WRITE #1, USING 100: \"KEY\", \"VALUE  \", \"" + std::string(91, 'd') + "!\"";
        run({"5 ON ERROR GOTO 900", "10 OPEN #1: \"NAME=w.dat,NEW,RECL=160\", INTERNAL, OUTIN, RELATIVE",
             "20 DIM K$*8, V$*60, D$*92, S$(2)*8, T$*4", write.c_str(), c.read,
             "45 LET J$ = K$ & S$(1) & \"|\" & V$ & S$(2)", "50 END",
             "100 FORM C 8, V 60, C 92", "900 STOP"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.read;
        EXPECT_EQ(itemCount(), c.items) << c.read;
        if (c.error) {
            if (c.name) {
                EXPECT_EQ(errorVariableName(), c.name) << c.read;
            }
            continue;
        }
        EXPECT_EQ(str("D$"), std::string(91, 'd') + "!") << c.read;
        EXPECT_EQ(str("J$"), c.first) << c.read;
    }
    const std::string bytes = file("w.dat");
    ASSERT_GE(bytes.size(), 160u);
    EXPECT_EQ(bytes.substr(bytes.size() - 160, 69), "KEY     VALUE" + std::string(55, ' ') + "d");
}

// Writes through a FORM line of text fields alone: a value too long for
// its field, or a value of another kind, stops the list where a field by
// field move stops it, and no record is written.
TEST_F(RecordStatementTest, TextFormLineWritesStopAtTheFailingValue)
{
    struct Case {
        const char* write;
        int error;
        int items;
        const char* name;
        const char* record; // the last record's first 8 bytes afterwards
    } cases[] = {
        {"40 WRITE #1, USING 100: S$, T$", 0, 2, "", "AB  WXYZ"},
        {"40 WRITE #1, USING 100: S$, L$", 58, 1, "L$", "........"},
        {"40 WRITE #1, USING 100: S$, X", 726, 1, "X", "........"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        run({"5 ON ERROR GOTO 900", OPEN_REL, "20 DIM S$*2, T$*4, L$*5", "25 LET S$ = \"AB\"", "26 LET T$ = \"WXYZ\"",
             "27 LET L$ = \"LONGS\"", "30 WRITE #1, USING \"FORM C 20\": \"........\"", c.write,
             "45 CLOSE #1:", "50 END", "100 FORM C 4, C 4", "900 CLOSE #1:", "910 STOP"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.write;
        EXPECT_EQ(itemCount(), c.items) << c.write;
        if (c.error) {
            EXPECT_EQ(errorVariableName(), c.name) << c.write;
        }
        const std::string bytes = file("r.dat");
        ASSERT_GE(bytes.size(), 20u);
        EXPECT_EQ(bytes.substr(bytes.size() - 20, 8), c.record) << c.write;
    }
}

} // namespace
} // namespace zq
