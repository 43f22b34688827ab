// PRINT, OPEN and CLOSE through the statement compiler and the executor:
// the bytes that reach display files, window output through the screen
// hooks, page overflow and the channel checks.
#include "channel_program_fixture.h"

#include "zqs/runtime/procstate.h"

namespace zq {
namespace {

using IoStatementTest = ChannelProgramTest;

TEST_F(IoStatementTest, NumbersZonesAndLineEndsOnANewDisplayFile)
{
    run({"10 OPEN #1: \"NAME=out.txt,NEW,RECL=132\", DISPLAY, OUTPUT", "20 PRINT #1: 1;2",
         "30 PRINT #1: \"A\",\"B\"", "40 CLOSE #1:", "50 OPEN #2: \"NAME=z.txt,NEW,RECL=132\", DISPLAY, OUTPUT",
         "60 PRINT #2: \"wwwwwwwwwwwwwwwwwwwwwww\",\"V\"", "70 CLOSE #2:", "80 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("out.txt"), " 1  2\r\nA" + std::string(23, ' ') + "B\r\n");
    // From column 24 a comma skips a zone: the value starts at column 49.
    EXPECT_EQ(file("z.txt"), std::string(23, 'w') + std::string(25, ' ') + "V\r\n");
}

TEST_F(IoStatementTest, TabZonesAndWrapping)
{
    run({"10 OPEN #1: \"NAME=t.txt,NEW,RECL=60\", DISPLAY, OUTPUT",
         "20 PRINT #1: \"X\";TAB(5);\"Y\"",          // TAB to column 5
         "30 PRINT #1: \"ABCDEFGH\";TAB(3);\"Z\"",   // left of the column: new line first
         "40 PRINT #1: TAB(0);\"Q\"",                // TAB 0 is column 1
         "50 PRINT #1: \"wwwwwwwwwwwwwwwwwwwwwww\",\"V\"",
         "60 PRINT #1: \"A\",\"B\",\"C\"",           // the third zone does not fit in 60 columns
         "70 PRINT #1: -1.5;0.25", "80 CLOSE #1:", "90 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    std::string expected = "X   Y\r\n"
                           "ABCDEFGH\r\n  Z\r\n"
                           "Q\r\n" +
                           std::string(23, 'w') + "\r\nV\r\n" + // the zone at 49 does not fit
                           "A" + std::string(23, ' ') + "B\r\nC\r\n" + " -1.5  0.25\r\n";
    EXPECT_EQ(file("t.txt"), expected);
}

TEST_F(IoStatementTest, PageOverflowAfterTheThirdLine)
{
    run({"10 OPEN #1: \"NAME=p.txt,NEW,RECL=132,PAGEOFLOW=3\", DISPLAY, OUTPUT", "20 PRINT #1: \"1\" PAGEOFLOW 90",
         "30 PRINT #1: \"2\" PAGEOFLOW 90", "40 PRINT #1: \"3\" PAGEOFLOW 90", "50 LET X = 9", "60 GOTO 100",
         "90 LET Y = Y + 1", "95 CONTINUE", "100 CLOSE #1:", "110 END"});
    EXPECT_EQ(lastErrorNumber(), 701);
    EXPECT_EQ(num("Y"), 1); // only the third line overflowed, after it was written
    EXPECT_EQ(num("X"), 9);
    EXPECT_EQ(file("p.txt"), "1\r\n2\r\n3\r\n");
}

// A report past its page raises 701 on every PRINT: each one is answered
// by what traps it when it is raised, though the PRINT is the same clause
// each time and the program's ON conditions change between them.
TEST_F(IoStatementTest, PageOverflowOfEveryLineGoesWhereTheProgramSaysThen)
{
    struct Case {
        const char* name;
        const char* print;      // line 30
        const char* before;     // line 15, before the loop
        const char* afterThird; // line 50, run once the third line is printed
        int handled;            // 701s that reached line 100 (of those from lines 2 to 6)
    } cases[] = {
        {"ignored by default", "30 PRINT #1, USING 90: I", "15 REM", "50 REM", 0},
        {"handler set after the third", "30 PRINT #1, USING 90: I", "15 REM", "50 ON PAGEOFLOW GOTO 100", 3},
        {"handler dropped after the third", "30 PRINT #1, USING 90: I", "15 ON PAGEOFLOW GOTO 100",
         "50 ON PAGEOFLOW IGNORE", 2},
        {"the statement's own clause", "30 PRINT #1, USING 90: I PAGEOFLOW 100", "15 REM", "50 REM", 5},
        {"left to the system after the third, taken by IOERR", "30 PRINT #1, USING 90: I", "15 ON IOERR GOTO 100",
         "50 ON PAGEOFLOW SYSTEM", 3},
        {"plain PRINT, handler set after the third", "30 PRINT #1: I", "15 REM", "50 ON PAGEOFLOW GOTO 100", 3},
        {"PRINT after THEN, handler set after the third", "30 IF I > 0 THEN PRINT #1, USING 90: I", "15 REM",
         "50 ON PAGEOFLOW GOTO 100", 3},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        run({"10 OPEN #1: \"NAME=p.txt,NEW,RECL=40,PAGEOFLOW=2\", DISPLAY, OUTPUT", c.before, "20 FOR I = 1 TO 6",
             c.print, "40 IF I <> 3 THEN GOTO 60", c.afterThird, "60 NEXT I", "70 CLOSE #1:", "80 END",
             "90 FORM N 2", "100 LET H = H + 1", "110 CONTINUE"});
        EXPECT_EQ(lastErrorNumber(), c.handled ? 701 : 0) << c.name;
        EXPECT_EQ(num("H"), c.handled) << c.name;
        EXPECT_EQ(num("I"), 7) << c.name;
        EXPECT_EQ(file("p.txt"), " 1\r\n 2\r\n 3\r\n 4\r\n 5\r\n 6\r\n") << c.name;
    }
}

// More I/O statements in one loop than are kept decoded: each one, run
// again, writes what it writes when it runs only once.
TEST_F(IoStatementTest, ManyStatementsInALoopWriteWhatEachWritesAlone)
{
    const std::vector<std::string> body = {
        "PRINT #1: \"A\";I",          "PRINT #2, USING 900: I",   "PRINT #1, USING 910: I, I*2",
        "PRINT #2: \"D\"",            "PRINT #1, USING \"FORM N 3\": I", "PRINT #2: I;I",
        "PRINT #1: \"G\",I",          "PRINT #2, USING 910: I+1, I", "PRINT #1: \"I\"",
        "PRINT #2, USING 900: I*10", "PRINT #1, USING 900: -I",  "PRINT #2: \"L\";I;\"M\""};
    const std::vector<std::string> open = {"10 OPEN #1: \"NAME=a.txt,NEW,RECL=80\", DISPLAY, OUTPUT",
                                           "11 OPEN #2: \"NAME=b.txt,NEW,RECL=80\", DISPLAY, OUTPUT"};
    const std::vector<std::string> close = {"800 CLOSE #1:", "810 CLOSE #2:", "820 END", "900 FORM N 3",
                                            "910 FORM N 2, X 1, N 2"};
    std::vector<std::string> looped = open;
    looped.push_back("20 FOR I = 1 TO 3");
    for (std::size_t k = 0; k < body.size(); ++k)
        looped.push_back(std::to_string(30 + k) + " " + body[k]);
    looped.push_back("90 NEXT I");
    looped.insert(looped.end(), close.begin(), close.end());
    std::vector<std::string> unrolled = open;
    int line = 100;
    for (int i = 1; i <= 3; ++i) {
        unrolled.push_back(std::to_string(line++) + " LET I = " + std::to_string(i));
        for (const auto& b : body)
            unrolled.push_back(std::to_string(line++) + " " + b);
    }
    unrolled.insert(unrolled.end(), close.begin(), close.end());
    auto lines = [](const std::vector<std::string>& v) {
        std::vector<const char*> out;
        for (const auto& l : v)
            out.push_back(l.c_str());
        return out;
    };

    run(lines(unrolled));
    ASSERT_EQ(lastErrorNumber(), 0);
    const std::string a = file("a.txt"), b = file("b.txt");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    TearDown();
    SetUp();
    run(lines(looped));
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("a.txt"), a);
    EXPECT_EQ(file("b.txt"), b);
}

TEST_F(IoStatementTest, EolNoneAndFormFeed)
{
    run({"10 OPEN #1: \"NAME=n.txt,NEW,RECL=132,EOL=NONE\", DISPLAY, OUTPUT", "20 PRINT #1: \"AB \"",
         "30 PRINT #1: \"C\"", "40 CLOSE #1:", "50 OPEN #2: \"NAME=f.txt,NEW,RECL=132,PAGEOFLOW=2\", DISPLAY, OUTPUT",
         "60 PRINT #2: \"L1\"", "70 PRINT #2: \"P\f\"", "80 PRINT #2: \"L2\"", "90 CLOSE #2:", "100 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("n.txt"), "AB C");
    // The form feed line gets no line end and starts a new page: no 701.
    EXPECT_EQ(file("f.txt"), "L1\r\nP\fL2\r\n");
}

TEST_F(IoStatementTest, ChannelChecks)
{
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"10 PRINT #7: 1", 704},
        {"10 PRINT #210: 1", 706},
        {"10 PRINT #254: 1", 706},
        {"10 PRINT #253: 1", 706},
        {"10 PRINT #1000: 1", 706},
        {"10 PRINT #-1: 1", 706},
        {"10 CLOSE #8:", 704},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        run({c.line, "20 END"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.line;
    }
}

TEST_F(IoStatementTest, PrintOnAnInputChannelIs721)
{
    std::ofstream(root + "/data/in.txt") << "x\r\n";
    run({"10 OPEN #1: \"NAME=in.txt,RECL=80\", DISPLAY, INPUT", "20 PRINT #1: 1", "30 END"});
    EXPECT_EQ(lastErrorNumber(), 721);
}

TEST_F(IoStatementTest, ConsoleWindowKeepsAPartialLine)
{
    run({"10 PRINT \"AB\";", "20 PRINT \"C\"", "30 PRINT", "40 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    ASSERT_EQ(g_screen.size(), 5u);
    EXPECT_EQ(g_screen[0], "23:AB"); // shown at once, no scroll
    EXPECT_EQ(g_screen[1], "23:ABC" + std::string(77, ' '));
    EXPECT_EQ(g_screen[2], "scroll");
    EXPECT_EQ(g_screen[3], "23:" + std::string(80, ' '));
    EXPECT_EQ(g_screen[4], "scroll");
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(IoStatementTest, DataReadAndRestore)
{
    run({"10 DATA 1, 'A,B' ,\"x\"\"y\",  Z Z ! note", "20 DIM V(10)", "30 READ N, A$, B$, C$",
         "40 DATA 7,8,9,10,11,12", "45 DATA 13,14,15,16", "50 READ MAT V", "60 RESTORE 40", "70 READ P", "80 RESTORE", "90 READ Q",
         "110 READ R$, R$, R$, R$, R$, R$, R$, R$, R$, R$, R$, R$, R$, R$", "120 END"});
    EXPECT_EQ(lastErrorNumber(), 54);
    EXPECT_EQ(lastErrorLineNumber(), 110);
    EXPECT_EQ(num("N"), 1);
    int a = findDictName(*pc, "A$", 2), b = findDictName(*pc, "B$", 2), c = findDictName(*pc, "C$", 2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(pc->dictEntryPointer[a]->stringValue()->view(), "A,B");
    EXPECT_EQ(pc->dictEntryPointer[b]->stringValue()->view(), "x\"y");
    EXPECT_EQ(pc->dictEntryPointer[c]->stringValue()->view(), "Z Z");
    int v = findDictName(*pc, "V", 1);
    ASSERT_NE(v, 0);
    Storage st = pc->dictEntryPointer[v]->getStorage();
    ASSERT_EQ(st.elementCount, 10);
    EXPECT_EQ(reinterpret_cast<double*>(st.data)[0], 7);
    EXPECT_EQ(reinterpret_cast<double*>(st.data)[9], 16); // the second DATA line continues the array
    EXPECT_EQ(num("P"), 7);
    EXPECT_EQ(num("Q"), 1);
}

TEST_F(IoStatementTest, DataItemErrors)
{
    struct Case {
        const char* read;
        int error;
    } cases[] = {
        {"20 READ X", 2},              // a text item for a number
        {"20 READ S$", 58},  // longer than the variable
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        run({"10 DATA ABCDEFGHIJKLMNOPQRSTUVWXYZ", c.read, "30 END"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.read;
    }
}

} // namespace
} // namespace zq

namespace zq {
namespace {

std::string strVar(PCB* pc, const char* name)
{
    int n = findDictName(*pc, name, int(std::strlen(name)));
    return n ? std::string(pc->dictEntryPointer[n]->stringValue()->view()) : "?";
}

TEST_F(IoStatementTest, InputFromADisplayFile)
{
    std::ofstream(root + "/data/in.txt", std::ios::binary)
        << "1,2\r\n\"a\"\"b\",'x\"y'\r\nX/,Q\r\nlong line here\r\n7";
    run({"10 OPEN #1: \"NAME=in.txt,RECL=8\", DISPLAY, INPUT", "20 INPUT #1: A, B", "30 INPUT #1: S$, T$",
         "40 LET U$ = \"keep\"", "50 INPUT #1: R$, U$", "55 LINPUT #1: L$", "57 LINPUT #1: M$", "60 INPUT #1: C, D", "70 END"});
    EXPECT_EQ(lastErrorNumber(), 4270);
    EXPECT_EQ(lastErrorLineNumber(), 60);
    EXPECT_EQ(num("A"), 1);
    EXPECT_EQ(num("B"), 2);
    EXPECT_EQ(strVar(pc, "S$"), "a\"b");
    EXPECT_EQ(strVar(pc, "T$"), "x\"y");
    EXPECT_EQ(strVar(pc, "R$"), "X");    // "/" ends the input
    EXPECT_EQ(strVar(pc, "U$"), "keep"); // and the rest keep their values
    EXPECT_EQ(strVar(pc, "L$"), "Q"); // the rest of the line after the "/" field
    EXPECT_EQ(strVar(pc, "M$"), "long line here"); // across blocks of 8 bytes
    EXPECT_EQ(num("C"), 7); // stored, then the data end before D
}

TEST_F(IoStatementTest, InputErrors)
{
    struct Case {
        const char* content;
        const char* statement;
        int error;
    } cases[] = {
        {"abc\r\n", "20 INPUT #1: N", 726},
        {"\x1a" "1\r\n", "20 INPUT #1: N", 4270},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", "20 LINPUT #1: S$", 58},
        {"1,2\r\n", "20 LINPUT #1: N", 726},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::ofstream(root + "/data/e.txt", std::ios::binary) << c.content;
        run({"10 OPEN #1: \"NAME=e.txt,RECL=80\", DISPLAY, INPUT", c.statement, "30 END"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.statement;
    }
    TearDown();
    SetUp();
    run({"10 OPEN #1: \"NAME=o.txt,NEW,RECL=80\", DISPLAY, OUTPUT", "20 INPUT #1: N", "30 END"});
    EXPECT_EQ(lastErrorNumber(), 721);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(IoStatementTest, ArraysPrintRowByRow)
{
    // An array of the default size: 10 elements.
    run({"10 LET A(2) = 2", "40 OPEN #1: \"NAME=a.txt,NEW,RECL=132\", DISPLAY, OUTPUT", "50 PRINT #1: A",
         "70 CLOSE #1:", "80 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    std::string text = file("a.txt");
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t q = text.find("\r\n", p);
        ASSERT_NE(q, std::string::npos);
        lines.push_back(text.substr(p, q - p));
        p = q + 2;
    }
    // One line per element of a one-dimensional array.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], " 0");
    EXPECT_EQ(lines[1], " 2");
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(IoStatementTest, CloseWritesThePendingLine)
{
    run({"10 OPEN #1: \"NAME=c.txt,NEW,RECL=132,EOL=LF\", DISPLAY, OUTPUT", "20 PRINT #1: \"A\";", "30 PRINT #1: 5;",
         "40 CLOSE #1:", "50 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("c.txt"), "A 5\n"); // the trailing blank after 5 is dropped
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST_F(IoStatementTest, PrintUsingAForm)
{
    run({"10 OPEN #1: \"NAME=u.txt,NEW,RECL=132\", DISPLAY, OUTPUT", "20 PRINT #1, USING 30: \"AB\", 3.5",
         "30 FORM C 4, N 6.2", "40 PRINT #1, USING \"FORM POS 3, C 2, X 1, 2*C 2\": \"X\", \"Y\", \"Z\"",
         "50 PRINT #1, USING 60: \"Q\"", "60 FORM C, SKIP 2, \"END\"", "70 CLOSE #1:", "80 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("u.txt"), "AB    3.50\r\n  X  Y Z\r\nQ\r\n\r\nEND\r\n");
}

// Lines at the edges of a display file's width: a line that fills the
// record, text that runs past it, line ends of their own (LF, a bare CR,
// two at once), a field padded past one blank run.
TEST_F(IoStatementTest, PrintedLinesAtTheEdgesOfTheRecord)
{
    struct Case {
        const char* open;
        const char* statements;
        std::string bytes;
    } cases[] = {
        {"RECL=6", "20 PRINT #1, USING \"FORM C 6\": \"ABCDEF\"", "ABCDEF\r\n"},
        {"RECL=6", "20 PRINT #1, USING \"FORM C 5\": \"ABCDE\"", "ABCDE\r\n"},
        {"RECL=4", "20 PRINT #1: \"ABCDEFGHIJ\"", "ABCD\r\nEFGH\r\nIJ\r\n"},
        {"RECL=4,EOL=LF", "20 PRINT #1: \"ABCDEFGHIJ\"", "ABCD\nEFGH\nIJ\n"},
        {"RECL=20", "20 PRINT #1, USING \"FORM C 2, SKIP 0, C 2, SKIP 2\": \"AB\", \"CD\"", "AB\rCD\r\n\r\n"},
        {"RECL=80", "20 PRINT #1, USING \"FORM C 40, C 1\": \"A\", \"Z\"", "A" + std::string(39, ' ') + "Z\r\n"},
        {"RECL=80", "20 PRINT #1, USING \"FORM N 5, X 1, G 4\": 12, \"WX\"", "   12 WX\r\n"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        const std::string open = std::string("10 OPEN #1: \"NAME=w.txt,NEW,") + c.open + "\", DISPLAY, OUTPUT";
        run({open.c_str(), c.statements, "30 CLOSE #1:", "40 END"});
        EXPECT_EQ(lastErrorNumber(), 0) << c.statements;
        EXPECT_EQ(file("w.txt"), c.bytes) << c.open << " " << c.statements;
    }
}

TEST_F(IoStatementTest, PrintUsingErrors)
{
    struct Case {
        const char* statement;
        int error;
    } cases[] = {
        {"20 PRINT #1, USING 90: 5", 726},      // a number for C
        {"20 PRINT #1, USING 91: \"A\"", 726},  // a string for N
        {"20 PRINT #1, USING 92: 1", 816},      // B is no print item
        {"20 PRINT #1, USING 93: \"ABCDE\"", 58}, // longer than the field
        {"20 PRINT #1, USING 30: 1", 707},      // not a FORM line
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        run({"10 OPEN #1: \"NAME=e.txt,NEW,RECL=132\", DISPLAY, OUTPUT", c.statement, "30 END",
             "90 FORM C 3", "91 FORM N 5", "92 FORM B 2", "93 FORM C 3"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.statement;
    }
}

} // namespace
} // namespace zq

namespace zq {
namespace {

std::string g_title;

TEST_F(IoStatementTest, BorderFormSetsTheMainTitle)
{
    PrintScreenHooks hooks{recordText, recordScroll, [](const char* text) { g_title = text; }};
    setPrintScreenHooks(hooks);
    std::string longTitle(600, 'T');
    std::string line = "20 PRINT #0, BORDER \"S\": \"" + longTitle + "\"";
    run({"10 PRINT #0, BORDER \"First\":", line.c_str(), "30 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(g_title, std::string(500, 'T')); // the caption is cut to 500 characters
}

} // namespace
} // namespace zq

namespace zq {
namespace {

// PRINT USING without a channel goes to the console; MAT names an array in a
// print list as a bare array name does.
TEST_F(IoStatementTest, PrintUsingOnTheConsoleAndMatItems)
{
    run({"10 PRINT USING 20: \"AB\", 7", "20 FORM C 3, N 3", "30 DIM A(2)", "40 A(2) = 4",
         "50 OPEN #1: \"NAME=m.txt,NEW,RECL=132\", DISPLAY, OUTPUT", "60 PRINT #1: MAT A",
         "70 CLOSE #1:", "80 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    ASSERT_FALSE(g_screen.empty());
    EXPECT_EQ(g_screen[0].substr(0, 9), "23:AB   7");
    EXPECT_EQ(file("m.txt"), " 0\r\n 4\r\n");
}

TEST_F(IoStatementTest, VariableOfErrorIsTheFailingInputOrDataTarget)
{
    struct Case {
        const char* content;
        const char* statement;
        int error;
        const char* name;
    } cases[] = {
        {"1,abc,3\r\n", "20 INPUT #1: A, B, C", 726, "B"},
        {"1,2,x,4\r\n", "20 INPUT #1: MAT M, C", 726, "M(3)"},
        {"ABCDE,X\r\n", "20 INPUT #1: S$, T$", 58, "S$"},
        {"", "20 READ A, B, C", 2, "B"},
        {"", "20 READ A$, B$, C$, S$", 58, "S$"},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::ofstream(root + "/data/v.txt", std::ios::binary) << c.content;
        run({"5 ON ERROR GOTO 900", "8 DIM M(3), S$*2", "10 OPEN #1: \"NAME=v.txt,RECL=80\", DISPLAY, INPUT",
             c.statement, "30 END", "40 DATA 1, X, 3, ABCDE", "900 STOP"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.statement;
        EXPECT_EQ(errorVariableName(), c.name) << c.statement;
    }
}

} // namespace
} // namespace zq
