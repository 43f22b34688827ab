// Every statement form of the language, written as a program line: it must
// compile and list back as written.
#include <gtest/gtest.h>

#include <string>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/statusline.h"
#include "zqs/server/listcmd.h"

namespace zq {
namespace {

// Takes the place of the status-line sender while a test runs: it ignores its arguments and
// returns 0, so nothing is sent anywhere.
int quietStatusLine(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }

// gtest builds a new fixture for each test, so each starts with a block of its own. Within one
// test the lines pile up in pc: a form is compiled into a program that already holds the forms
// before it, and dictionary entries made by earlier lines are there for later ones.
class StatementFormsTest : public ::testing::Test {
protected:
  PCB pc;
  void SetUp() override {
    setStatusLineSender(quietStatusLine);
    // If this fails, gtest skips the test body but still calls TearDown(), so the sender is reset
    // in that case as well.
    ASSERT_EQ(allocatePCBTables(pc, 400, 400), 0);
  }
  void TearDown() override {
    pc.freeTables();
    // The sender is a setting outside the fixture and would outlast it, so it is taken back here
    // for whatever runs next in the process.
    setStatusLineSender(nullptr);
  }
  // Compiles "number text"; the listed line without its number, or "error N".
  std::string roundTrip(int number, const std::string& text) {
    // The number is padded to five digits as the listing does: 110 gives "00110 ", six characters.
    // The comparison and the substr(6) below count on that length, so numbers must stay below
    // 100000.
    char head[16];
    std::snprintf(head, sizeof head, "%05d ", number);
    LineResult r;
    std::string line = head + text;
    // A negative result is an error number with its sign turned, so -1001 becomes "error 1001".
    // Tests for refused lines compare with that text, and a form that should have compiled shows
    // the number in the failure message.
    int e = compileLine(pc, line.c_str(), r);
    if (e < 0) return "error " + std::to_string(-e);
    std::string listed;
    // The line is listed from its stored entry, found through the index compileLine() returned,
    // and not from the text passed in. What comes back is therefore what the compiler kept of the
    // line.
    if (formatLineEntry(pc.line(r.lineIndex), listed) < 0) return "list failed";
    while (!listed.empty() && (listed.back() == '\n' || listed.back() == '\r')) listed.pop_back();
    // Checking the number first keeps a wrong or missing one from being cut off unseen by
    // substr(6).
    if (listed.compare(0, 6, head) != 0) return "listed without its number: " + listed;
    return listed.substr(6);
  }
};

// A form passes when the listing equals the typed text exactly, blanks and punctuation included,
// so the forms must be written the way the lister writes them. An entry in another spelling would
// fail even if it compiled correctly.
TEST_F(StatementFormsTest, EveryFormCompilesAndListsBack) {
  const char* forms[] = {
      // assignments
      "X = 1", "LET X = A + 1", "X$ = \"AB\" SOFLOW 900",
      // control
      "CASE 1", "CHAIN \"PROG2\"", "CHAIN \"PROG2\", FILES", "CHAIN P$, FILES, A$, B", "CHAIN \"PROG2\", MAT A, B, MAT S$",
      "CONTINUE", "CONTINUE DO", "CONTINUE FOR",
      "DO", "DO WHILE X < 5", "DO UNTIL X > 5", "LOOP", "LOOP WHILE X < 5", "LOOP UNTIL X > 5",
      "END", "END 2", "END IF", "END SELECT", "END DEF", "FNEND",
      "EXIT FOR", "EXIT DO", "EXIT SELECT", "EXIT", "EXIT EOF 900, IOERR 910",
      "FOR I = 1 TO 10", "FOR I = 10 TO 1 STEP -1", "NEXT I",
      "GOSUB 100", "GOTO 100", "GOTO TOP", "RETURN",
      "IF X = 1 THEN 100", "IF X THEN PRINT A ELSE PRINT B", "IF X > 1 THEN",
      "IF X THEN 100 ELSE 200", "IF X THEN GOTO 100",
      "ON ERROR GOTO 900", "ON ERROR SYSTEM", "ON ERROR IGNORE", "ON CONV GOTO 900",
      "ON IOERR GOTO 900", "ON PAGEOFLOW GOSUB 900", "ON SOFLOW IGNORE", "ON OFLOW GOTO 900",
      "ON HELP GOSUB 900", "ON ZDIV IGNORE", "ON ATTN GOSUB 900", "ON LOCKED GOTO 900",
      "ON EVENT GOSUB 900", "ON FKEY 5 GOTO 900", "ON FKEY 5 IGNORE",
      "ON X GOTO 100, 200, 300", "ON X GOSUB 100, 200 NONE 300",
      "PAUSE", "RANDOMIZE", "REM A REMARK", "RETRY", "STOP", "STOP 3", "SYSTEM",
      "TRACE", "TRACE ON", "TRACE OFF", "TRACE PRINT", "EXECUTE \"DIR\"", "EXECUTE C$",
      // declarations
      "DATA 1,\"AB\",C", "DEF FNA(X) = X * 2", "DEF FNB$(A$*20, &B; C)", "DEF LIBRARY FNC(X)",
      "DIM A(10), B$*20, C$(5)*30", "OPTION BASE 0", "OPTION BASE 1, PRTZO 30",
      "OPTION COLLATE ALTERNATE", "OPTION INVP", "OPTION RETAIN",
      "LIBRARY \"LIBPROG\": FNA, FNB$", "LIBRARY RELEASE, \"LIBPROG\": FNA",
      "LIBRARY RELEASE, NOFILES, \"LIBPROG\": FNA", "LIBRARY: FNA",
      "USE X", "FORM C 10, N 5.2, POS 20, X 3, PD 4, SKIP 1",
      // arrays
      "MAT A(5)", "MAT A = B", "MAT A = A + B", "MAT A = B - C", "MAT A = (2) * B",
      "MAT A = (2) / B", "MAT A = AIDX(B)", "MAT A = DIDX(B)", "MAT A(3) = B",
      // files
      "OPEN #1: \"NAME=X.DAT\", DISPLAY, INPUT", "OPEN #1: N$, DISPLAY, OUTPUT, SEQUENTIAL",
      "OPEN #1: \"NAME=X\", INTERNAL, OUTIN, RELATIVE",
      "OPEN #1: \"NAME=X,KFNAME=X.K\", INTERNAL, INPUT, KEYED",
      "OPEN #1: \"NAME=X\", INTERNAL, OUTPUT", "OPEN #1: \"NAME=X\", EXTERNAL, OUTPUT, SEQUENTIAL",
      "OPEN #1: \"NAME=X\", EXTERNAL, OUTIN, RELATIVE", "OPEN #1: \"NAME=X\", INTERNAL, INPUT IOERR 900",
      "OPEN #2: \"SROW=1,SCOL=1,ROWS=5,COLS=20\", DISPLAY, OUTIN",
      "OPEN #3: \"DSN=X\", SQL \"SELECT * FROM T\", OUTIN", "OPEN #3: C$, SQL, OUTIN",
      "CLOSE #1:", "CLOSE #1, FREE:", "CLOSE #1, DROP:", "CLOSE #1, RELEASE:",
      "CLOSE #1, WAIT=5:", "CLOSE #1: IOERR 900",
      "READ A, B$", "READ #1: A$, B", "READ #1, USING 100: A$, B EOF 900",
      "READ #1, USING F$, KEY=K$: A$ NOKEY 910", "READ #1, USING 100, KEY>=K$: A$",
      "READ #1, USING 100, SEARCH=K$: A$", "READ #1, USING 100, SEARCH>=K$: A$",
      "READ #1, USING 100, REC=5: A$ NOREC 920", "READ #1, USING 100, POS=10: A$",
      "READ #1, USING 100, FIRST: A$", "READ #1, USING 100, LAST: A$",
      "READ #1, USING 100, NEXT: A$", "READ #1, USING 100, PRIOR: A$",
      "READ #1, USING 100, KEY=K$, RESERVE: A$", "READ #1, USING 100, REC=5, RELEASE: A$",
      "READ #1, USING 100, LINK=L$: A$", "READ #1, KEYONLY: K$",
      "READ #1, USING \"FORM C 10\": A$ LOCKED 930",
      "REREAD #1, USING 100: A$", "REREAD #1, USING 100, RELEASE: A$",
      "WRITE #1: A$, B", "WRITE #1, USING 100: A$, B DUPREC 900", "WRITE #1, USING 100, REC=5: A$",
      "WRITE #1, USING 100, RESERVE: A$",
      "REWRITE #1, USING 100: A$", "REWRITE #1, USING 100, KEY=K$: A$",
      "REWRITE #1, USING 100, REC=5: A$", "REWRITE #1, USING 100, SAME: A$",
      "REWRITE #1, USING 100, RELEASE: A$ NOKEY 900",
      "DELETE #1:", "DELETE #1, KEY=K$: NOKEY 900", "DELETE #1, REC=5:", "DELETE #1, FIRST:",
      "DELETE #1, RELEASE:",
      "RELEASE #1:", "RELEASE #1",
      "RESTORE", "RESTORE 100", "RESTORE #1:", "RESTORE #1, KEY=K$:", "RESTORE #1, KEY>=K$:",
      "RESTORE #1, SEARCH>=K$:", "RESTORE #1, REC=1:", "RESTORE #1, POS=1:", "RESTORE #1, FIRST:",
      "RESTORE #1, LAST, RELEASE:",
      // terminal and printer
      "PRINT", "PRINT A; B, C", "PRINT TAB(10); A", "PRINT #1: A$", "PRINT #255: A$;",
      "PRINT #1, USING 100: A, B", "PRINT #1, USING \"FORM C 10\": A$", "PRINT #1, USING F$: A$",
      "PRINT #1, WAIT=5: X", "PRINT FIELDS \"1,1,C 10\": A$",
      "PRINT FIELDS \"1,1,C 10\", HELP \"1A;text;\": A$", "PRINT #0, BORDER \"S\": \"TITLE\"",
      "PRINT #2, BORDER: \"TITLE\"",
      "INPUT A", "INPUT A, B$", "INPUT #1: A$", "INPUT #1, WAIT=10: A$ TIMEOUT 900",
      "INPUT FIELDS \"1,1,C 10\": A$", "INPUT FIELDS \"1,1,C 10\", ATTR \"R\": A$",
      "INPUT FIELDS \"1,1,C 10\", WAIT=5: A$ TIMEOUT 900",
      "INPUT FIELDS \"1,1,C 10\", ATTR \"R\", WAIT=5, HELP \"1A;text;\": A$",
      "INPUT SELECT \"1,1,C 10\", ATTR \"R\": A$",
      "INPUT FIELDS \"1,1,GRID 5/20,ROW,SEL\": (MAT A$, MAT B, MAT C$)",
      "PRINT FIELDS \"1,1,GRID 5/20,HEADERS\": (MAT H$, MAT W, MAT S$), X",
      "INPUT MENU: MAT T$, MAT D$, MAT S$", "INPUT MENU TEXT: T$", "INPUT MENU DATA: D$",
      "INPUT MENU STATUS: S$", "INPUT #5, MENU: MAT T$, MAT D$, MAT S$", "INPUT #5, MENU DATA: D$",
      "RINPUT A$", "RINPUT #2: A$", "RINPUT FIELDS \"1,1,C 10\": A$",
      "RINPUT FIELDS \"1,1,C 10\", ATTR \"R\", WAIT=5, HELP \"1A;text;\": A$",
      "RINPUT SELECT \"1,1,C 10\", ATTR \"R\": A$",
      "LINPUT A$", "LINPUT #1: A$", "LINPUT #1, WAIT=10: A$ TIMEOUT 900", "LINPUT WAIT=10: A$",
      "DISPLAY MENU: MAT T$, MAT D$, MAT S$", "DISPLAY MENU TEXT: T$", "DISPLAY MENU DATA: D$",
      "DISPLAY MENU STATUS: S$", "DISPLAY #5, MENU: MAT T$, MAT D$, MAT S$", "DISPLAY #W, MENU TEXT: T$",
      "DISPLAY BUTTONS \"24,1,C 10\": \"OK\"",
      "DISPLAY #0: \"X\"", "DISPLAY MENU: MAT T$, MAT D$, MAT S$ ERROR 80",
      "INPUT MENU DATA: MAT D$ IOERR 80", "READ #1: MAT A$ EOF 900", "INPUT WAIT=5: A",
      "RINPUT WAIT=5: A$",
      // error clauses, labels, several statements, remarks
      "READ #1, USING 100, KEY=K$: A$, B NOKEY 900, EOF 910, IOERR 920",
      "PRINT #255, USING 100: A$ PAGEOFLOW 900", "INPUT FIELDS \"1,1,C 10\": A$ CONV 900, HELP 910",
      "X = A / B ZDIV 900, OFLOW 910", "PRINT USING 100: A$", "PRINT #255: NEWPAGE",
      "DIM A$(10)*20, B(3,4)", "IF A$ = \"X\" AND B > 1 THEN GOTO 100", "FOR I = 1 TO UDIM(A$)",
      "LINPUT #0: A$ EOF 900", "RESTORE #1, KEY=K$: NOKEY 900", "DELETE #1, KEY=K$, RELEASE: NOKEY 900",
      "WRITE #1, USING \"FORM C 10, N 5\": A$, B", "READ #1, USING 100, RESERVE: A$", "REREAD #1: A$",
      "CLOSE #1, FREE: IOERR 900", "GOSUB LBL", "LBL: PRINT X", "PRINT \"A\" ! REMARK",
      "X = 1 : Y = 2", "X = 1: PRINT X", "PRINT 1:PRINT 2", "PRINT 1 :  X = 2", "OPEN #1: \"NAME=X\", INTERNAL, OUTIN, KEYED IOERR 900, LOCKED 910",
      "READ #1, USING 100: MAT A$ EOF 900", "ON ERR GOTO 900", "ON PAG GOSUB 900",
      "PRINT #0, FIELDS \"1,1,C 10\": A$", "INPUT #0, FIELDS \"1,1,C 10\": A$ HELP 900",
      "RINPUT #0, FIELDS \"1,1,C 10\", ATTR \"R\": A$", "INPUT #0, SELECT \"1,1,C 10\": A$",
      "INPUT #0, FIELDS MAT F$: MAT V$", "READ #1, USING 100, NEXT, RESERVE: A$",
      "READ #1, USING 100, KEY=K$, WAIT=5: A$", "READ #1, USING 100, KEY=>K$: A$",
      "RESTORE #1, SEARCH=>K$:", "PRINT #0, FIELDS \"1,1,C 10\", HELP \"1A;x;\": A$", "MAT A = ZER", "PRINT MAT A",
  };
  int number = 100;
  for (const char* form : forms) {
    number += 10;
    // roundTrip() returns a std::string, so the texts are compared and not the pointers. EXPECT
    // lets the loop go on, and one run shows all the forms that fail.
    EXPECT_EQ(roundTrip(number, form), form);
  }
}

// A statement keyword may be abbreviated and written in any case; it lists
// in full.
TEST_F(StatementFormsTest, AbbreviatedKeywordsListInFull) {
  // Just the statement keyword is completed and put in capitals; the rest of the line stays as
  // typed. So "display menu text: t$" lists with DISPLAY in capitals but "menu text" and the
  // variable in small letters, and x is not turned into X.
  struct Case {
    const char* typed;
    const char* listed;
  } cases[] = {
      {"PRI X", "PRINT X"},
      {"print x", "PRINT x"},
      {"display menu text: t$", "DISPLAY menu text: t$"},
      {"REWR #1, USING 100: A$", "REWRITE #1, USING 100: A$"},
      {"LIN A$", "LINPUT A$"},
  };
  int number = 10;
  for (const auto& c : cases) {
    number += 10;
    EXPECT_EQ(roundTrip(number, c.typed), c.listed) << c.typed;
  }
}

// The menu, border, SQL and leading WAIT= forms leave the groups the I/O
// statements read: menu groups carry no value, the arrays are the list (a
// window's menu has its channel first).
TEST_F(StatementFormsTest, IoFormsLeaveTheirGroups) {
  struct Case {
    const char* line;
    const char* decoded;
  } cases[] = {
      {"10 DISPLAY MENU: MAT T$, MAT D$, MAT S$", "3 [T$ D$ S$] ; DISPLAY(16) g33 final\nend"},
      {"20 DISPLAY MENU STATUS: MAT S$", "1 [S$] ; DISPLAY(16) g33 g36 final\nend"},
      {"30 INPUT MENU: MAT T$, MAT D$, MAT S$", "3 [T$ D$ S$] ; INPUT(25) g33 final\nend"},
      {"40 INPUT MENU TEXT: T$ IOERR 900", "1 [T$] ; INPUT(25) g33 g34 g57 [#65535] g47 final\nend"},
      {"50 PRINT #2, BORDER: \"TITLE\"", "1 [#261] (60) [#259 #260] ; PRINT(24) g16 g15 g20 [0] g47 final\nend"},
      {"60 OPEN #3: \"DSN=X\", SQL \"SELECT * FROM T\", OUTIN", "3 [#262 #263 #264] ; OPEN(18) g16 g2 g28 final\nend"},
      {"70 LINPUT WAIT=10: A$", "1 [A$] (60) [#265] ; LINPUT(26) g12 final\nend"},
      {"80 DISPLAY BUTTONS \"24,1,C 10\": \"OK\"", "1 [#268] (60) [#267] ; DISPLAY(16) g32 final\nend"},
      {"90 PRINT USING 100: A$", "1 [A$] ; PRINT(24) g17 [#65535] g20 [0] g47 final\nend"},
      {"95 PRINT MAT A; B", "2 [A B] ; PRINT(24) g20 [16 0] g47 final\nend"},
      {"96 DISPLAY #5, MENU: MAT T$, MAT D$, MAT S$", "3 [T$ D$ S$] (60) [#271] ; DISPLAY(16) g16 g33 final\nend"},
      {"97 INPUT #5, MENU TEXT: T$", "1 [T$] (60) [#271] ; INPUT(25) g16 g33 g34 final\nend"},
  };
  for (const auto& c : cases) {
    LineResult r;
    // ASSERT ends the test at the first line that does not compile, because the entry numbers
    // expected for the later cases would no longer hold.
    ASSERT_EQ(compileLine(pc, c.line, r), 0) << c.line;
    // The reference points into the block's line table, so it is fetched anew after each compile
    // and not kept across one.
    const LineEntry& le = pc.line(r.lineIndex);
    // Turns an entry number into the text shown in brackets. Variables appear by name, which keeps
    // the expected strings readable; entries without a name, such as constants, appear by number.
    auto namer = [this](int n) -> std::string {
      // The contains() test has to come first. The code may hold numbers that are no dictionary
      // entries, such as the 65535 that appears for error clauses and USING 100, and the name
      // table must not be indexed with those.
      if (!pc.dictNamePointer.contains(n) || !pc.dictNamePointer[n]) return "#" + std::to_string(n);
      const unsigned char* nm = pc.dictNamePointer[n];
      // The first byte is the length and the name follows it. A length of 0 is treated like a
      // missing name, so such an entry shows its number instead of an empty text.
      return nm[0] ? std::string(reinterpret_cast<const char*>(nm + 1), nm[0]) : "#" + std::to_string(n);
    };
    // The code length is kept in the byte before the code, so codePointer[-1] tells the
    // disassembler where the line ends.
    EXPECT_EQ(disassembleLine(le.codePointer, le.codePointer[-1], namer), c.decoded) << c.line;
  }
}

// Forms the language keeps as reserved words, and requests that do not parse.
TEST_F(StatementFormsTest, ReservedAndBrokenForms) {
  // The exact error number is part of what is tested, because similar mistakes give different
  // ones. After DISPLAY MENU: two values give 1026 and four give 860, while a missing colon gives
  // 1024. MENU DATA takes a single value, so a second one is 860 as well.
  struct Case {
    const char* line;
    const char* result;
  } cases[] = {
      {"RESERVE #1:", "error 1001"},
      {"SELECT X", "error 1001"},
      {"DISPLAY MENU: T$, D$", "error 1026"},
      {"DISPLAY MENU: T$, D$, S$, X$", "error 860"},
      {"INPUT MENU TEXT T$", "error 1024"},
      {"INPUT MENU: A$", "error 1026"},
      {"DISPLAY MENU", "error 1024"},
      {"DISPLAY MENU DATA: A$, B$", "error 860"},
      {"LINPUT WAIT=5 A$", "error 1024"},
      // RINPUT has no menu form: MENU is the function's name, given no value.
      {"RINPUT MENU: A$, B$, C$", "error 1032"},
      // Arrays grouped for one control: arrays only, closed, in field statements.
      {"INPUT FIELDS \"1,1,LIST 5/20,ROW,SEL\": (MAT A$, B)", "error 1033"},
      {"INPUT FIELDS \"1,1,LIST 5/20,ROW,SEL\": (MAT A$, MAT B", "error 1020"},
      {"INPUT #1: (MAT A$, MAT B)", "error 1034"},
  };
  int number = 10;
  for (const auto& c : cases) {
    number += 10;
    // For these lines roundTrip() returns at the compile error and does not reach the listing. If
    // one of them began to compile, the listed text would appear here in place of the error.
    EXPECT_EQ(roundTrip(number, c.line), c.result) << c.line;
  }
}

// Grouped arrays in the list of a field statement on a channel: taken as
// without the channel, whatever the channel's expression; refused where no
// field list takes them. A bracket that holds an expression stays an
// expression, with or without a channel.
TEST_F(StatementFormsTest, GroupedArraysAfterAChannel) {
  // The cases separate three refusals. A bracket that mixes an array with something else gives
  // 1033, whichever comes first: (MAT A$, B) or (A$, MAT B). A bracket left open gives 1020.
  // Grouped arrays where the statement has no FIELDS or SELECT give 1034, even with USING. A
  // bracket around one expression, such as (X) or (A$), is no group and must list back unchanged.
  struct Case {
    const char* line;
    const char* result; // nullptr: lists back as written
  } cases[] = {
      {"PRINT #5, FIELDS \"7,2,LIST 10/72,HEADERS\": (MAT H$, MAT W, MAT F$)", nullptr},
      {"PRINT #5, FIELDS \"7,2,LIST 10/72,=\": (MAT N$, MAT C$), X$", nullptr},
      {"INPUT #5, FIELDS \"7,2,LIST 10/72,ROW,SEL\": (MAT A$, MAT B)", nullptr},
      {"RINPUT #5, FIELDS \"7,2,GRID 10/72,ROW,SEL\": (MAT A$, MAT B, MAT C$)", nullptr},
      {"INPUT #0, FIELDS \"7,2,GRID 10/72,ROW,SEL\": (MAT A$, MAT B)", nullptr},
      {"PRINT #W + 1, FIELDS F$: (MAT A$, MAT B)", nullptr},
      {"INPUT #5, SELECT \"7,2,LIST 10/72,ROW,SEL\": (MAT A$, MAT B)", nullptr},
      {"INPUT #5, FIELDS \"7,2,LIST 10/72,ROW,SEL\", ATTR \"R\": (MAT A$, MAT B)", nullptr},
      {"INPUT #5, FIELDS \"7,2,LIST 10/72,ROW,SEL\": (MAT A$, B)", "error 1033"},
      {"INPUT #5, FIELDS \"7,2,LIST 10/72,ROW,SEL\": (MAT A$, MAT B", "error 1020"},
      {"PRINT #5: (MAT A$, MAT B)", "error 1034"},
      {"PRINT #5, USING F$: (MAT A$, MAT B)", "error 1034"},
      {"INPUT #5: (MAT A$, MAT B)", "error 1034"},
      {"PRINT #5, FIELDS \"1,1,C 20\": (\"Total \" & STR$(T))", nullptr},
      {"PRINT FIELDS \"1,1,C 20\": (\"Total \" & STR$(T))", nullptr},
      {"PRINT #0, FIELDS \"1,1,N 5\": (X) + 1", nullptr},
      {"PRINT FIELDS \"1,1,N 5\": (X) + 1", nullptr},
      {"PRINT #5, FIELDS \"1,1,N 5,2,1,N 5\": (X), (Y * 2) / 3", nullptr},
      {"PRINT #5, FIELDS \"1,1,C 20\": (MAT A$)", nullptr},
      {"INPUT #5, FIELDS \"1,1,N 5\": (X)", nullptr},
      {"INPUT FIELDS \"1,1,N 5\": (X)", nullptr},
      {"RINPUT #5, FIELDS \"1,1,C 20\": (A$)", nullptr},
      {"RINPUT FIELDS \"1,1,C 20\": (A$)", nullptr},
      {"INPUT #5, FIELDS \"7,2,LIST 10/72,ROW,SEL\": (A$, MAT B)", "error 1033"},
  };
  int number = 10;
  for (const auto& c : cases) {
    number += 10;
    // A null result is replaced by the typed line before the comparison, since a std::string
    // cannot be compared with a null pointer. Accepted forms are therefore written once, and only
    // refused ones need a second text.
    EXPECT_EQ(roundTrip(number, c.line), c.result ? c.result : c.line) << c.line;
  }
}

} // namespace
} // namespace zq
