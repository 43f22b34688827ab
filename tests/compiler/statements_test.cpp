/*
 * Checks the line compiler from two sides: the code it stores for a line, and the line table and
 * stored source it leaves behind. A source line goes through compileLine, which returns zero or a
 * negative error and fills a LineResult; its lineIndex leads to the LineEntry whose codePointer
 * holds the code, with the length in the byte just before it. That code is compared either as the
 * text of disassembleLine or as raw hex. The table-driven tests give each case its own PCB, so
 * nothing compiled earlier can shift the dictionary numbers they compare. The ordering tests use
 * the fixture's program instead, because there the lines have to build up.
 */
#include "zqs/compiler/statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/statusline.h"

namespace zq {
namespace {

// The bytes 01 and AC give "01 AC": upper case, one space between bytes and none at either end.
// The expected strings must be written in exactly this form, as they are compared as text. A count
// of zero gives an empty string.
std::string hex(const std::uint8_t* p, int n) {
  std::string out;
  // A byte prints as two digits, which with the terminator takes three of the four characters.
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

// Ignores its arguments and returns 0, so nothing is passed on while the fixture has it installed.
int quietStatusLine(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }

// Googletest builds a new fixture object for every test, so lines stored in pc by one test are not
// seen by the next. A test that needs several programs allocates its own PCBs and has to free them
// itself.
class StatementTest : public ::testing::Test {
protected:
  PCB pc;
  void SetUp() override {
    // The sender is set outside pc, so freeing the tables does not undo it; TearDown has to reset
    // it separately.
    setStatusLineSender(quietStatusLine);
    // A fatal failure here makes googletest skip the test body, so no test compiles into tables
    // that were not allocated. TearDown still runs in that case.
    ASSERT_EQ(allocatePCBTables(pc, 50, 50), 0);
  }
  void TearDown() override {
    pc.freeTables();
    setStatusLineSender(nullptr);
  }
  // Compiles a line; the stored code in hex, or "error N at P".
  std::string compile(const char* text) {
    LineResult r;
    int e = compileLine(pc, text, r);
    if (e < 0) return "error " + std::to_string(-e) + " at " + std::to_string(r.errorOffset);
    if (r.lineIndex < 0) return "deleted";
    const LineEntry& le = pc.line(r.lineIndex);
    return hex(le.codePointer, le.codePointer[-1]);
  }
  // Builds the callback through which disassembleLine turns operand numbers into names. An operand
  // with no entry, a null entry or an empty name is shown as its number, such as "#257", which is
  // how constants appear in the expected listings.
  static OperandNamer namerFor(PCB& program) {
    // The program is captured by reference, so the namer must not be used after that PCB is gone.
    return [&program](int n) -> std::string {
      // The order matters: contains is asked first, so the subscript is reached only for a number
      // the table holds, and the null test comes before the name is read.
      if (!program.dictNamePointer.contains(n) || !program.dictNamePointer[n]) return "#" + std::to_string(n);
      const unsigned char* nm = program.dictNamePointer[n];
      // Names are counted: the first byte is the length and the text follows it, so 3 A B C yields
      // "ABC". The string is built from that count and does not rely on a terminator.
      return nm[0] ? std::string(reinterpret_cast<const char*>(nm + 1), nm[0]) : "#" + std::to_string(n);
    };
  }
  std::string listing(const char* text) {
    LineResult r;
    int e = compileLine(pc, text, r);
    if (e < 0) return "error " + std::to_string(-e);
    const LineEntry& le = pc.line(r.lineIndex);
    auto namer = [this](int n) -> std::string {
      if (!pc.dictNamePointer.contains(n) || !pc.dictNamePointer[n]) return "#" + std::to_string(n);
      const unsigned char* nm = pc.dictNamePointer[n];
      return nm[0] ? std::string(reinterpret_cast<const char*>(nm + 1), nm[0]) : "#" + std::to_string(n);
    };
    return disassembleLine(le.codePointer, le.codePointer[-1], namer);
  }
};

// Each statement through its template, decoded back from the stored code.
TEST_F(StatementTest, TemplatesDecodeBack) {
  // The expected text is the whole listing, with line breaks. In "10 X = A + 1" the names X and A
  // take 256 and 257, so the constant shows as #258. "FOR I = 1 TO 3" ends in #257, the entry of
  // its constant 1, because an omitted STEP uses 1 again; STEP -1 gets an entry of its own, #259.
  // The DEF line decodes to two statements, a GOTO ahead of the definition.
  struct Case {
    const char* line;
    const char* decoded;
  } cases[] = {
      {"10 X = A + 1", "3 [X A #258] +(11) =(13) ; LET(1) final\nend"},
      {"10 LET X$ = \"A\"", "2 [X$ #257] =(13) ; LET(1) final\nend"},
      {"10 PRINT A, B; C", "3 [A B C] ; PRINT(24) g20 [8 16 0] g47 final\nend"},
      {"10 PRINT", "0 PRINT(24) final\nend"},
      {"10 PRINT A,,B;", "2 [A B] ; PRINT(24) g20 [8 9 16] g47 final\nend"},
      {"10 PRINT TAB(5); A", "2 [#256 A] ; PRINT(24) g20 [23 0] g47 final\nend"},
      {"10 GOSUB 10", "0 GOSUB(32) [#65535] g47 final\nend"},
      {"10 RESTORE", "0 RESTORE(17) final\nend"},
      {"10 RESTORE 10", "0 RESTORE(17) [#65535] g47 final\nend"},
      {"10 READ #1, USING 10: A, B EOF 10",
       "2 [A B] (60) [#256] ; READ(20) g16 g17 [#65535] g56 [#65535] g47 final\nend"},
      {"10 READ #1, KEY=K$, RESERVE: A$ NOKEY 10",
       "1 [A$] (60) [#256 K$] ; READ(20) g16 g48 g39 g58 [#65535] g47 final\nend"},
      {"10 READ A, B", "2 [A B] ; READ(20) final\nend"},
      {"10 WRITE #2, REC=5: X", "1 [X] (60) [#256 #257] ; WRITE(21) g16 g52 final\nend"},
      {"10 CLOSE #1:", "1 [#256] ; CLOSE(19) g16 final\nend"},
      {"10 CLOSE #1, FREE:", "1 [#256] ; CLOSE(19) g16 g22 final\nend"},
      {"10 DELETE #1, KEY=K$:", "2 [#256 K$] ; DELETE(28) g16 g48 final\nend"},
      {"10 RESTORE #1, KEY>=K$:", "2 [#256 K$] ; RESTORE(17) g16 g49 final\nend"},
      {"10 OPEN #1: \"NAME=X\", INTERNAL, OUTIN, KEYED",
       "2 [#256 #257] ; OPEN(18) g16 g25 g28 g31 final\nend"},
      {"10 INPUT FIELDS \"1,1,C 10\": A$",
       "1 [A$] (60) [#256] ; INPUT(25) g19 final\nend"},
      {"10 LINPUT #2: A$", "1 [A$] (60) [#256] ; LINPUT(26) g16 final\nend"},
      {"10 PRINT #1, USING 10: A", "1 [A] (60) [#256] ; PRINT(24) g16 g17 [#65535] g20 [0] g47 final\nend"},
      {"10 PRINT #1, USING F$: A", "1 [A] (60) [#256 F$] ; PRINT(24) g16 g18 g20 [0] g47 final\nend"},
      {"10 FOR I = 1 TO 3", "4 [I I I #257] =(13) [#258 #257] ; FOR(34) [#65534 #65534] g47 final\nend"},
      {"10 FOR I = 1 TO N STEP -1",
       "4 [I I I #257] =(13) [N #259] ; FOR(34) [#65534 #65534] g47 final\nend"},
      {"10 NEXT I", "1 [I] ; NEXT(35) [#65534 #65534] g47 final\nend"},
      {"10 ON K GOTO 10, 10 NONE 10", "1 [K] ; GOTO(44) g4 [#65535 #65535] g46 [#65535] g47 final\nend"},
      {"10 ON K GOSUB 10", "1 [K] ; GOSUB(32) g4 [#65535] g47 final\nend"},
      {"10 ON ERROR GOTO 10", "0 ON(41) g40 [#65535] g47 final\nend"},
      {"10 ON ERR GOSUB 10", "0 ON(41) g40 g32 [#65535] g47 final\nend"},
      {"10 ON FKEY 5 GOTO 10", "1 [#256] ; ON(41) g38 [#65535] g47 final\nend"},
      {"10 MAT A = B", "2 [A B] ; MAT(2) final\nend"},
      {"10 MAT A = B + C", "3 [A B C] ; MAT(2) g11 final\nend"},
      {"10 MAT A = (2) * B", "3 [A #257 B] ; MAT(2) g8 final\nend"},
      {"10 MAT A = AIDX(B)", "2 [A B] ; MAT(2) g48 final\nend"},
      {"10 MAT A(5)", "1 [#257] (36) args1 [A] ; MAT(2) final\nend"},
      {"10 DIM A(10), B$*20", "1 [A] (37) k10 [B$ #258] ; DIM(11) final\nend"},
      {"10 DATA 1, \"A,B\", X", "0 DATA(12) final\nend"},
      {"10 END", "0 END(47) final\nend"},
      {"10 END 3", "1 [#256] ; END(47) final\nend"},
      {"10 END DEF", "0 FNEND(39) final\nend"},
      {"10 STOP", "0 STOP(46) final\nend"},
      {"10 TRACE OFF", "0 TRACE(8) g5 final\nend"},
      {"10 CONTINUE DO", "0 CONTINUE(42) g51 final\nend"},
      {"10 CHAIN \"PROG\", FILES", "1 [#256] ; CHAIN(49) g54 final\nend"},
      {"10 CHAIN \"PROG\", MAT A, X", "3 [#256 A X] ; CHAIN(49) final\nend"},
      {"10 EXECUTE \"LIST\"", "1 [#256] ; EXECUTE(54) final\nend"},
      {"10 CASE 1", "1 [#256] ; CASE(58) final\nend"},
      {"10 USE anything at all", "0 USE(5) final\nend"},
      {"10 REM a remark: PRINT", "0 REM(3) final\nend"},
      {"10 LIBRARY \"LIB\": FNX", "2 [#256 FNX] (39) args0 [FNX] ; LIBRARY(13) final\nend"},
      {"10 X = 1 CONV 10", "2 [X #257] =(13) ; LET(1) g33 [#65535] g47 final\nend"},
      {"10 EXIT ERROR 10, EOF 10", "0 EXIT(45) g40 [#65535] g56 [#65535] g47 final\nend"},
      {"10 RETRY", "0 RETRY(43) final\nend"},
      {"10 PAUSE", "0 PAUSE(4) final\nend"},
      {"10 DEF FNA(X) = X * 2",
       "0 GOTO(44) [#65535] g47 final\n2 [13 FNA] (58) [X #258] *(8) =(13) ; DEF(38) g57 [X 0] g47 final\nend"},
  };
  for (const auto& c : cases) {
    // A fresh dictionary per case makes the numbers predictable: the first entry is 256, as "10
    // END 3" shows. With a shared program they would depend on the order of the table.
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    LineResult r;
    int e = compileLine(program, c.line, r);
    EXPECT_EQ(e, 0) << c.line << " at " << r.errorOffset;
    // After an error there is no stored line to look up, so the index is used only on success. The
    // failed expectation above has already been recorded, and the loop goes on to the next case.
    if (e == 0) {
      const LineEntry& le = program.line(r.lineIndex);
      // An odd code length is what makes the total even: "10 GOTO 10" stores seven bytes, eight
      // with the length byte.
      EXPECT_EQ(le.codePointer[-1] % 2, 1) << c.line; // length byte and code are even
      EXPECT_EQ(disassembleLine(le.codePointer, le.codePointer[-1], namerFor(program)), c.decoded)
          << c.line;
    }
    program.freeTables();
  }
}

// The control layouts exactly as the executor and the check expect them.
TEST_F(StatementTest, ControlLayoutBytes) {
  struct Case {
    const char* line;
    const char* bytes;
  } cases[] = {
      {"10 GOTO 10", "00 AC FF FF 6F 40 40"}, // its own line is stored only afterwards
      {"10 GOSUB 99", "00 A0 FF FF 6F 40 40"},
      {"10 IF X THEN 200", "01 00 01 00 A8 FE FF 6F 00 AC FF FF 6F 40 40"},
      {"10 IF X THEN", "01 00 01 00 A8 FE FF 6F 40"},
      {"10 IF X THEN PRINT 1 ELSE PRINT 2",
       "01 00 01 00 A8 F5 FF 6F 01 01 01 00 18 94 00 00 6F 7F 01 02 01 00 18 94 00 00 6F 40 40"},
      {"10 IF X THEN PRINT 1 ELSE",
       "01 00 01 00 A8 F0 FF 6F 01 01 01 00 18 94 00 00 6F 00 A4 FF FF 6D 7F 40 40"},
      {"10 ELSE", "00 A4 FF FF 6D 40 40"},
      {"10 ELSE PRINT 2", "00 A4 FF FF 6D 01 00 01 00 18 94 00 00 6F 40"},
      {"10 END IF", "00 2F 68 40 40"},
      {"10 END SELECT", "00 2F 4B 40 40"},
      {"10 NEXT I", "01 00 01 00 E3 02 FE FF FE FF 6F 40 40"},
      {"10 DO", "00 7B 40"},
      {"10 DO WHILE X", "01 00 01 00 BB FE FF 6F 40"},
      {"10 DO UNTIL X", "01 00 01 00 BB F7 FF 6F 00 40 00 A4 FF FF 6D 7F 40"},
      {"10 LOOP", "00 FE 02 FE FF 00 00 6F 40"},
      {"10 LOOP WHILE X", "01 00 01 00 FE 04 FE FF 00 AC FE FF 00 00 6F 40 40"},
      {"10 LOOP UNTIL X", "01 00 01 00 BE FC FF 6F 00 40 7F 00 AC FE FF 80 FE FF 6F 40 40"},
      {"10 EXIT DO", "00 AD FE FF 7B 40 40"},
      {"10 EXIT FOR", "00 2D 74 40 40"},
      {"10 EXIT SELECT", "00 2D 4B 40 40"},
      {"10 EXIT", "00 6D 40"},
      {"10 FNEND", "00 67 40"},
      {"10 DEF FNA", "00 AC FF FF 6F 02 05 00 00 01 00 66 40"},
      {"10 ON ERROR SYSTEM", "00 29 A8 FE FF 6F 40"},
      {"10 ON ERROR IGNORE", "00 29 A8 FD FF 6F 40"},
      {"10 ON K GOTO 10, 20 NONE 30", "01 00 01 00 2C C4 02 FF FF FF FF AE FF FF 6F 40 40"},
      {"10 OPTION BASE 0, COLLATE ALTERNATE", "00 47 40 00 18 01 00 00 40"},
      {"10 OPTION PRTZO 80, INVP, RETAIN", "00 47 40 01 50 00 01 01 40"},
      {"10 PRINT A: PRINT B", "01 00 01 00 18 94 00 00 6F 01 01 01 00 18 94 00 00 6F 40"},
  };
  for (const auto& c : cases) {
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    LineResult r;
    int e = compileLine(program, c.line, r);
    EXPECT_EQ(e, 0) << c.line << " at " << r.errorOffset;
    if (e == 0) {
      const LineEntry& le = program.line(r.lineIndex);
      // The length byte decides how many bytes are compared, so a missing or surplus trailing 40
      // fails the case too.
      EXPECT_EQ(hex(le.codePointer, le.codePointer[-1]), c.bytes) << c.line;
    }
    program.freeTables();
  }
}

// Errors are listed as positive numbers and compared negated. Offsets count from 0 over the whole
// line, its number included: in "10 PRINT A B" the unexpected B is at 11. The 1011 cases are
// statements without a line number; "DIM A(5)" fails that way, while a numbered DIM compiles in
// the listing test above.
TEST_F(StatementTest, ErrorsWithTheirTextPositions) {
  struct Case {
    const char* line;
    int error;
    int offset; // -1: not checked
  } cases[] = {
      {"10 PRINT A B", 1000, 11},
      {"10 SELECT X", 1001, 3},
      {"10 RESERVE #1", 1001, 3},
      {"X = 1 CONV 10", 1002, 6},
      {"10 DATA \"ABC", 1003, -1},
      {"10 DATA \"A\" B", 1000, -1},
      {"10 OPTION BASE 2", 1006, -1},
      {"10 OPTION PRTZO 200", 1006, -1},
      {"10 OPTION FOO", 1006, -1},
      {"10 MAT A = 2 * B", 1006, -1},
      {"10 NEXT A(1)", 1006, -1},
      {"OPTION BASE 0", 1011, 0},
      {"DIM A(5)", 1011, 0},
      {"GOTO 10", 1011, 0},
      {"RETURN", 1011, 0},
      {"10 GOTO 100000", 1012, 8},
      {"10 GOTO 12X", 1012, 8},
      {"0 PRINT", 1012, 0},
      {"10 ON X FOO 10", 1022, -1},
      {"10 PRINT A:", 1022, -1},
      {"10 FOR I = 1", 1022, -1},
      {"10 READ #1, KEY=K$ A$", 1024, -1},
      {"10 PRINT A: DIM B(5)", 1100, -1},
      {"10 DIM B(5): PRINT A", 1100, -1},
      {"10 OPTION BASE 1: PRINT", 1100, -1},
      {"10 PRINT: DATA 1", 1100, -1},
      {"10 IF X THEN IF Y THEN PRINT", 1120, -1},
      {"10 END IF: PRINT 1", 1102, -1},
      {"10 IF X THEN ELSE PRINT 1", 1121, -1},
      {"10 DEF XY(A) = 1", 1135, -1},
      {"10 GOTO A_LABEL_THAT_IS_MUCH_LONGER_THAN_THIRTY", 1140, 8},
      {"10 CLOSE 1:", 4100, -1},
      {"10 INPUT A,", 860, -1},
      {"10 DEF FNA(X; Y; Z)", 860, -1},
      {"10 PRINT (A", 1020, -1},
      {"10 MAT (A) = B", 121, -1},
  };
  for (const auto& c : cases) {
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    LineResult r;
    EXPECT_EQ(compileLine(program, c.line, r), -c.error) << c.line;
    // The offset is compared only where the table gives one; the error number and the empty
    // program are checked for each case.
    if (c.offset >= 0) {
      EXPECT_EQ(r.errorOffset, c.offset) << c.line;
    }
    // An index of -1 means the program has no first line, so a line that fails to compile must not
    // leave a partial entry behind.
    EXPECT_EQ(firstLineIndex(program), -1) << c.line; // nothing stored
    program.freeTables();
  }
}

TEST_F(StatementTest, LimitsOfLinesAndLists) {
  // Puts the separator before each name but the first, so ("10 READ ", 3, ", ") gives "10 READ V1,
  // V2, V3". A separator of ": PRINT " makes every name a statement of its own.
  auto list = [](const char* head, int n, const char* sep) {
    std::string l = head;
    for (int i = 1; i <= n; ++i) l += (i > 1 ? sep : "") + std::string("V") + std::to_string(i);
    return l;
  };
  // The two READ lines sit on either side of the limit: 63 items pass and 64 give 1080. The PRINT
  // line fails on code size instead: each statement of "PRINT A: PRINT B" takes nine bytes above,
  // so 60 of them need about 540, more than a one-byte length can hold.
  struct Case {
    std::string line;
    int error;
  } cases[] = {
      {list("10 READ ", 63, ", "), 0},
      {list("10 READ ", 64, ", "), 1080},
      {list("10 PRINT ", 60, ": PRINT "), 1050},
  };
  for (const auto& c : cases) {
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    LineResult r;
    // An error of 0 negates to 0, so the same comparison serves the accepted line and the refused
    // ones.
    EXPECT_EQ(compileLine(program, c.line.c_str(), r), -c.error) << c.line;
    program.freeTables();
  }
  // Declarations cannot be compiled while a program runs.
  LineOptions running;
  running.running = true;
  for (const char* l : {"10 DIM A(5)", "10 OPTION BASE 0", "10 DEF FNA(X) = X", "10 LIBRARY \"L\": FNB"}) {
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    LineResult r;
    EXPECT_EQ(compileLine(program, l, r, running), -1152) << l;
    program.freeTables();
  }
}

// Uses one program throughout, so the PRINT at the end also shows that the refusals leave it
// usable.
TEST_F(StatementTest, RunTimeRefusesDeclarations) {
  LineOptions running;
  running.running = true;
  for (const char* l : {"10 DIM A(3)", "10 OPTION BASE 0", "10 DEF FNA(X) = X", "10 LIBRARY \"L\": FNA"}) {
    LineResult r;
    EXPECT_EQ(compileLine(pc, l, r, running), -1152) << l;
  }
  LineResult r;
  // The same options accept an ordinary statement, so it is the declarations that are refused and
  // not compiling as such.
  EXPECT_EQ(compileLine(pc, "10 PRINT 1", r, running), 0);
}

// Follows one line with a label, a line reference, an ELSE and a remark into its stored source.
// The record has a two-byte length just before the source pointer, the line number as five digits
// from offset 1, and the items after a header of SOURCE_HEADER_LENGTH.
TEST_F(StatementTest, StoredSourceCarriesTokens) {
  LineResult r;
  ASSERT_EQ(compileLine(pc, "20 TOP: IF X THEN 20 ELSE PRINT A ! note", r), 0);
  const char* src = pc.line(r.lineIndex).lineSourcePointer;
  EXPECT_EQ(std::string(src + 1, 5), "00020");
  EXPECT_EQ(lineLabel(pc.line(r.lineIndex)), "TOP");
  std::uint16_t recordLength = 0;
  // Copied with memcpy because the length lies at an arbitrary address, where reading it through a
  // 16-bit pointer could be misaligned.
  std::memcpy(&recordLength, src - 2, 2);
  // The record length counts its own two bytes and the header, so both come off to leave just the
  // items.
  std::string items(src + SOURCE_HEADER_LENGTH, recordLength - 2 - SOURCE_HEADER_LENGTH);
  std::string shown;
  // Bytes below 8 are written as numbers, 3 as <3>, so that a failure message stays readable.
  for (char ch : items) shown += (ch < 8 ? "<" + std::to_string(ch) + ">" : std::string(1, ch));
  SCOPED_TRACE(shown);
  // The literal is split because a hex escape takes in every hex digit that follows; unsplit, the
  // 20 would become part of the second escape.
  EXPECT_NE(items.find(std::string("\x03\x02" "20", 4)), std::string::npos);
  EXPECT_NE(items.find(std::string("\x02\x6D", 2)), std::string::npos);   // ELSE
  EXPECT_NE(items.find(std::string("\x06\x06! note", 8)), std::string::npos);
  // The label is looked up without its colon and must lead to the same table index that
  // compileLine returned.
  EXPECT_EQ(findLabelLine(pc, "TOP"), r.lineIndex);
}

TEST_F(StatementTest, LinesAreKeptInNumberOrder) {
  for (const char* l : {"30 PRINT 3", "10 PRINT 1", "20 PRINT 2", "40 PRINT 4", "20 PRINT 22"}) {
    LineResult r;
    ASSERT_EQ(compileLine(pc, l, r), 0) << l;
  }
  std::vector<int> order;
  // Program order exists only in the nextLine links; a negative index ends the chain. Table
  // positions say nothing about it.
  for (int i = firstLineIndex(pc); i >= 0; i = pc.line(i).nextLine) order.push_back(pc.line(i).lineNumber());
  EXPECT_EQ(order, (std::vector<int>{10, 20, 30, 40}));
  LineResult r;
  // A number with nothing after it deletes that line. Doing so a second time gives -213, as the
  // line is no longer there.
  ASSERT_EQ(compileLine(pc, "30", r), 0);
  EXPECT_TRUE(r.deleted);
  order.clear();
  for (int i = firstLineIndex(pc); i >= 0; i = pc.line(i).nextLine) order.push_back(pc.line(i).lineNumber());
  EXPECT_EQ(order, (std::vector<int>{10, 20, 40}));
  EXPECT_EQ(compileLine(pc, "30", r), -213);
  // Deleting the first line also has to move the head of the chain, which taking 30 out of the
  // middle did not test.
  ASSERT_EQ(compileLine(pc, "10", r), 0);
  EXPECT_EQ(pc.line(firstLineIndex(pc)).lineNumber(), 20);
}

TEST_F(StatementTest, ManyLinesInAnyOrderStayOrdered) {
  // Ascending (the quick path after the last line), then some in between,
  // then a few before the first, with an immediate line in the middle.
  std::vector<int> numbers;
  for (int n = 100; n <= 3000; n += 10) numbers.push_back(n);
  // These numbers end in 5 and so never meet the tens above. A repeated number would replace a
  // line, and the sorted list would no longer match.
  for (int n = 105; n <= 3000; n += 100) numbers.push_back(n);
  numbers.push_back(5);
  numbers.push_back(1);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    std::string l = std::to_string(numbers[i]) + " PRINT " + std::to_string(numbers[i]);
    LineResult r;
    ASSERT_EQ(compileLine(pc, l.c_str(), r), 0) << l;
    if (i == 50) {
      ASSERT_EQ(compileLine(pc, "PRINT 0", r), 0);
      pc.freeLineCode(r.lineIndex);
    }
  }
  std::vector<int> order;
  for (int i = firstLineIndex(pc); i >= 0; i = pc.line(i).nextLine) order.push_back(pc.line(i).lineNumber());
  std::vector<int> expected = numbers;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(order, expected);
  // There are 291 + 29 + 2 = 322 lines, far above the 50s the fixture passed when allocating, so
  // the limit must have risen along the way.
  EXPECT_GE(pc.lineLimit, static_cast<int>(numbers.size()));
}

TEST_F(StatementTest, ImmediateLineIsTransient) {
  LineResult r;
  ASSERT_EQ(compileLine(pc, "PRINT 1", r), 0);
  EXPECT_EQ(r.lineNumber, 0);
  // In place of a link the entry carries a marker, so it is in no chain and the program still has
  // no first line.
  EXPECT_EQ(pc.line(r.lineIndex).nextLine, NEXT_TRANSIENT);
  EXPECT_EQ(firstLineIndex(pc), -1);
  // An immediate line is not reached through the program's chain, so whoever compiled it frees its
  // code by the index returned.
  pc.freeLineCode(r.lineIndex);
}

TEST_F(StatementTest, LineCodeLengthLimits) {
  // PRINT of n literals: 1 + 2n + 1 (terminator) + 1 + 2 + n + ... grows
  // with n; find the longest line that is stored and check the next fails.
  int lastStored = 0;
  for (int n = 1; n < 80; ++n) {
    std::string l = "10 X = 1";
    for (int i = 0; i < n; ++i) l += " + A" + std::to_string(i);
    LineResult r;
    int e = compileLine(pc, l.c_str(), r);
    if (e != 0) {
      EXPECT_EQ(e, -1050) << n;
      break;
    }
    lastStored = pc.line(r.lineIndex).codePointer[-1];
  }
  // The length is a single byte, which makes 255 the ceiling. The lower bound makes sure that
  // lines are not refused long before they reach it.
  EXPECT_GE(lastStored, 240);
  EXPECT_LE(lastStored, 255);
}

TEST_F(StatementTest, SeparatorCodesOfLongRuns) {
  LineResult r;
  ASSERT_EQ(compileLine(pc, "10 PRINT A,,,,,,,,", r), 0);
  const LineEntry& le = pc.line(r.lineIndex);
  // The run of commas is stored as three codes, fewer than there are commas, so one code can stand
  // for several. A short run such as "A,,B" still gets one code per comma.
  EXPECT_EQ(disassembleLine(le.codePointer, le.codePointer[-1], namerFor(pc)),
            "1 [A] ; PRINT(24) g20 [8 14 9] g47 final\nend");
}
} // namespace
} // namespace zq
