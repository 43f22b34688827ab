/*
 * Compiles small programs line by line into a program control block, runs the whole-program check
 * over them and looks at what it leaves behind. The check pairs loops, blocks and functions and
 * writes jump targets into the compiled bytes, which the tests read back at fixed offsets. It
 * returns 1 on success and a negated error number on failure, with the place in a report and in
 * the status line. Tables must be allocated before lines are compiled and freed afterwards. Tests
 * that use run options or the flow stack also set up the interpreter stacks, which are shared
 * state.
 */
#include "zqs/compiler/lincheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"

namespace zq {
namespace {

// Stand in for the real senders and report success, so the tests need no display. The status line
// record is still filled in, and position() reads it.
int quietStatusLine(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

// Every test gets its own fixture object and so an empty program. The senders are global, which is
// why they are installed before the status line is initialized and taken out again in TearDown.
class LineCheckTest : public ::testing::Test {
protected:
  PCB pc;
  void SetUp() override {
    setStatusLineSender(quietStatusLine);
    setCanCloseSender(quietCanClose);
    initStatusLine();
    ASSERT_EQ(allocatePCBTables(pc, 20, 50), 0);
  }
  void TearDown() override {
    pc.freeTables();
    setStatusLineSender(nullptr);
    setCanCloseSender(nullptr);
  }
  // A failed assertion leaves load() only, not the test that called it, so the test runs on with
  // the lines stored so far and may report follow-up failures.
  void load(std::initializer_list<const char*> lines) {
    for (const char* l : lines) {
      LineResult r;
      ASSERT_EQ(compileLine(pc, l, r), 0) << l << " at " << r.errorOffset;
    }
  }
  // Jump operands hold positions in the line table, not line numbers. Inserting or deleting a line
  // can move them, so the tests ask for the index again at each comparison.
  int index(int number) { return findLineIndex(pc, number); }
  std::uint8_t* code(int number) { return pc.line(index(number)).codePointer; }
  int field(int number, int offset) {
    // Operands are 16-bit values. The cast brings back the sign, so 0xFFFF reads as -1, the mark
    // of an unresolved target, and 0xFFF7 as -9.
    return static_cast<std::int16_t>(readField(code(number) + offset));
  }
  std::string position() { return statusLineRecord().texts[SL_LINE]; }
  // Offset of the final byte of clause n (from 1) of a line.
  int finalOf(int number, int clause) {
    std::vector<ControlClause> cs;
    LineLayout layout;
    // The byte just before the code holds its length. The call fills the layout with the clause
    // bounds; end lies one past the clause, hence the -1 below.
    validateLineCode(code(number), code(number)[-1], &layout, true);
    return layout.clauses[clause - 1].end - 1;
  }
};

// Each side stores two operands: the line index of its partner and the negated offset of the final
// byte of the partner's clause.
TEST_F(LineCheckTest, ForAndNextReceiveEachOthersPositions) {
  load({"10 FOR I = 1 TO 3", "20 NEXT I"});
  ASSERT_EQ(checkProgram(pc), 1);
  // FOR: E2 02 L O 6F after its expression part.
  const std::uint8_t* f = code(10);
  // The start and limit expressions come first and vary in length, so the opcode is searched for.
  // L then lies 2 bytes and O 4 bytes after it.
  int fs = 0;
  while (f[fs] != 0xE2) ++fs;
  EXPECT_EQ(field(10, fs + 2), index(20));
  EXPECT_EQ(field(10, fs + 4), -finalOf(20, 1));
  // The variable v takes two bytes, so 01, v, 00, E3 and 02 fill offsets 0 to 5. L begins at 6 and
  // O at 8.
  EXPECT_EQ(field(20, 6), index(10)); // 01 v 00 E3 02 L O 6F
  EXPECT_EQ(field(20, 8), -finalOf(10, 1));
  EXPECT_TRUE(pc.flags[0] & PCB0_FULLY_CHECKED);
}

TEST_F(LineCheckTest, RetypedNextLineIsPairedAgain) {
  load({"10 FOR I = 1 TO 3", "20 PRINT I", "30 NEXT I"});
  ASSERT_EQ(checkProgram(pc), 1);
  // Retyping compiles the line afresh and drops the operands the first check had written, so the
  // second check has to fill them in again.
  load({"30 NEXT I ! again"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(30, 6), index(10));
  // Replace the FOR with a longer one: the NEXT's offset follows it.
  load({"10 FOR I = 1 TO 3 STEP 2"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(30, 8), -finalOf(10, 1));
}

TEST_F(LineCheckTest, RetypedLoopAndEndIfLinesLeaveNoStaleJump) {
  load({"10 DO WHILE X", "20 PRINT 1", "30 LOOP", "40 IF X THEN", "50 PRINT 2", "60 END IF"});
  ASSERT_EQ(checkProgram(pc), 1);
  // The LOOP changes its form (and length); the DO keeps pointing at it.
  load({"30 LOOP WHILE Y"});
  ASSERT_EQ(checkProgram(pc), 1);
  // The DO was not retyped, so its target has to survive or be rewritten by the check; the LOOP's
  // own operand sits at 10 now because the condition precedes it.
  EXPECT_EQ(field(10, 5), index(30));
  EXPECT_EQ(field(30, 10), index(10));
  // A DO inserted before the loop: the old LOOP now closes the new DO... and
  // the old DO is left open.
  load({"25 DO"});
  EXPECT_EQ(checkProgram(pc), -1126);
  load({"25 REM"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(30, 10), index(10));
  // END IF moved to another line number.
  load({"60 REM", "55 END IF"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(40, 5), index(55));
}

// Follows the flag byte through a program's life: storing a line sets change flags and clears
// FULLY_CHECKED, and a successful check does the reverse.
TEST_F(LineCheckTest, ProgramFlagsFollowChangesAndChecks) {
  load({"10 PRINT 1"});
  EXPECT_TRUE(pc.flags[0] & PCB0_LINES_STORED);
  EXPECT_FALSE(pc.flags[0] & PCB0_FULLY_CHECKED);
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(pc.flags[0] & (PCB0_LINES_STORED | PCB0_LINES_CHANGED | PCB0_LABELS), 0);
  EXPECT_TRUE(pc.flags[0] & PCB0_FULLY_CHECKED);
  EXPECT_TRUE(pc.line(index(10)).flags() & LINE_PROCESSED);
  load({"20 DEF FNA(X) = X"});
  EXPECT_TRUE(pc.flags[0] & PCB0_FUNCTIONS);
  EXPECT_FALSE(pc.flags[0] & PCB0_FULLY_CHECKED);
  ASSERT_EQ(checkProgram(pc), 1);
  load({"30 FNEND"});
  EXPECT_TRUE(pc.flags[0] & PCB0_FUNCTIONS);
  EXPECT_EQ(checkProgram(pc), -306);
  LineResult r;
  // A line number with nothing after it deletes the line.
  ASSERT_EQ(compileLine(pc, "30", r), 0);
  EXPECT_TRUE(pc.flags[0] & PCB0_LABELS); // references are resolved everywhere again
  ASSERT_EQ(checkProgram(pc), 1);
}

TEST_F(LineCheckTest, BlockIfWithElseAndEndIf) {
  load({"10 IF X THEN", "20 PRINT 1", "30 ELSE", "40 PRINT 2", "50 END IF"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(10, 5), index(30));             // 01 X 00 A8 T
  EXPECT_EQ(field(30, 2), index(50));             // 00 A4 target 6D
  load({"30 REM", "25 END IF"});                  // no ELSE any more
  load({"50 REM"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(10, 5), index(25));
}

TEST_F(LineCheckTest, IfElseOpenOnOneLineJumpsOverTheElseBlock) {
  load({"10 IF X THEN PRINT 1 ELSE", "20 PRINT 2", "30 END IF"});
  ASSERT_EQ(checkProgram(pc), 1);
  const std::uint8_t* c = code(10);
  int len = c[-1];
  // Finds the jump that ends the THEN part. The bound j + 4 < len keeps the opcode pair and its
  // two-byte target inside the line, and the assertion below fails if the pair was not found.
  int j = 0;
  while (j + 4 < len && !(c[j] == 0x00 && c[j + 1] == 0xA4)) ++j;
  ASSERT_LT(j + 4, len);
  EXPECT_EQ(field(10, j + 2), index(30));
}

TEST_F(LineCheckTest, DoLoopLayoutsArePatched) {
  load({"10 DO WHILE X", "20 EXIT DO", "30 LOOP", "40 DO UNTIL X", "50 LOOP UNTIL X", "60 DO",
        "70 LOOP WHILE X"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(10, 5), index(30));        // DO WHILE target
  EXPECT_EQ(field(20, 2), index(30));        // EXIT DO
  EXPECT_EQ(field(30, 3), index(10));        // LOOP (L, O)
  EXPECT_EQ(field(30, 5), 0);                // DO clause starts at 0
  EXPECT_EQ(field(40, 5), -9);               // DO UNTIL keeps its dist
  EXPECT_EQ(field(40, 12), index(50));       // its jump clause
  EXPECT_EQ(field(50, 5), -4);               // LOOP UNTIL
  EXPECT_EQ(field(50, 13), index(40));       // the GOTO clause (L, O)
  EXPECT_EQ(field(50, 16), 0);
  EXPECT_EQ(field(70, 10), index(60));       // LOOP WHILE third and fourth operands
  EXPECT_EQ(field(70, 12), 0);
}

TEST_F(LineCheckTest, FunctionJumpSkipsTheBody) {
  load({"10 DEF FNA(X)", "20 FNA = X * 2", "30 FNEND", "40 PRINT FNA(2)", "50 DEF FNB(Y) = Y + 1",
        "60 PRINT FNB(1)"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(10, 2), index(40));
  EXPECT_EQ(field(50, 2), -1); // single-line: running into it goes on with the next line
  // The function entries are linked to their DEF lines.
  LineResult r;
  ASSERT_EQ(compileLine(pc, "70 PRINT 1", r), 0);
  ASSERT_EQ(checkProgram(pc), 1);
}

TEST_F(LineCheckTest, ReferencesResolveWhenTheTargetArrives) {
  load({"10 GOTO 30", "20 GOSUB LATER"});
  // Compiling leaves a target that is not there yet as -1 without an error; the check reports it.
  EXPECT_EQ(field(10, 2), -1);
  CheckReport report;
  CheckOptions options;
  EXPECT_EQ(checkProgramLines(pc, options, &report), -213);
  EXPECT_EQ(report.lineNumber, 20); // the last unresolved line
  EXPECT_EQ(position(), "00020:01");
  load({"30 PRINT 1", "40 LATER: RETURN"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(field(10, 2), index(30));
  // A label reference ends up as a line index just like a numeric one.
  EXPECT_EQ(field(20, 2), index(40));
  // Deleting a target leaves the reference unresolved again.
  load({"30"});
  EXPECT_EQ(checkProgramLines(pc, options, &report), -213);
  EXPECT_EQ(report.lineNumber, 10);
}

TEST_F(LineCheckTest, ErrorsAndTheirPositions) {
  struct Case {
    std::vector<const char*> lines;
    int error;
    const char* position;
  } cases[] = {
      {{"10 FOR I = 1 TO 2", "20 FOR I = 1 TO 3", "30 NEXT I", "40 NEXT I"}, 223, "00020:01"},
      {{"10 FOR I = 1 TO 2", "20 NEXT J"}, 221, "00020:01"},
      {{"10 NEXT J"}, 221, "00010:01"},
      {{"10 FOR I = 1 TO 2", "20 IF X THEN", "30 NEXT I"}, 1124, "00030:01"},
      {{"10 DO", "20 NEXT I"}, 1126, "00020:01"},
      {{"10 LOOP"}, 1127, "00010:01"},
      {{"10 FOR I = 1 TO 2", "20 LOOP"}, 222, "00020:01"},
      {{"10 IF X THEN", "20 LOOP"}, 1124, "00020:01"},
      {{"10 PRINT 1", "20 DO", "30 PRINT 2"}, 1126, "00020:01"},
      {{"10 FOR I = 1 TO 2"}, 222, "00010:01"},
      {{"10 IF X THEN"}, 1124, "00010:01"},
      {{"10 END IF"}, 1125, "00010:01"},
      {{"10 ELSE"}, 1125, "00010:01"},
      {{"10 EXIT DO"}, 1126, "00010:01"},
      {{"10 OPTION BASE 0", "20 OPTION BASE 1"}, 911, "00020:01"},
      {{"10 DEF FNA(X)", "20 DEF FNB(Y)"}, 309, "00020:01"},
      {{"10 FNEND"}, 306, "00010:01"},
      {{"10 DEF FNA(X)", "20 PRINT X"}, 310, "00010:01"},
      {{"10 DEF FNA(X)", "20 IF X THEN", "30 FNEND"}, 1130, "00030:01"},
      {{"10 DEF FNA(X)", "20 IF X THEN", "30 ELSE", "40 FNEND"}, 1130, "00040:01"},
      {{"10 DEF FNA(X)", "20 FOR I = 1 TO 2", "30 FNEND"}, 1131, "00030:01"},
      {{"10 DEF FNA(X)", "20 DO", "30 FNEND"}, 1131, "00030:01"},
      // The loop around the DEF closes inside the function.
      {{"10 FOR I = 1 TO 2", "20 DEF FNA(X)", "30 NEXT I", "40 FNEND"}, 1131, "00040:01"},
      {{"10 DEF FNA(X) = 1", "20 DEF FNA(Y) = 2"}, 320, "00020:01"},
      {{"10 PRINT FNZ(1)"}, 302, "00000:00"},
      {{"10 GOTO 99", "20 PRINT 1", "30 GOSUB 98"}, 213, "00030:01"},
      {{"10 A: PRINT 1", "20 A: PRINT 2"}, 1005, "00020:01"},
  };
  for (const auto& c : cases) {
    // Each case gets its own program, so names, labels and open blocks of one case cannot affect
    // the next.
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    for (const char* l : c.lines) {
      LineResult r;
      ASSERT_EQ(compileLine(program, l, r), 0) << l;
    }
    CheckReport report;
    CheckOptions options;
    // The return value is the negated error number; the report holds the same number as a positive
    // value.
    EXPECT_EQ(checkProgramLines(program, options, &report), -c.error) << c.lines[0];
    EXPECT_EQ(report.error, c.error);
    EXPECT_EQ(position(), c.position) << c.lines.back();
    EXPECT_FALSE(program.flags[0] & PCB0_FULLY_CHECKED);
    program.freeTables();
  }
}

TEST_F(LineCheckTest, LibraryFunctionWithoutLibraryStatement) {
  // A function linked to a library by an earlier run whose LIBRARY line is
  // gone.
  load({"10 LIBRARY \"LIB\": FNX", "20 PRINT FNX(1)"});
  ASSERT_EQ(checkProgram(pc), 1);
  LineResult r;
  ASSERT_EQ(compileLine(pc, "10", r), 0);
  // Dictionary numbers start at DICTIONARY_OFFSET and run for dictcnt entries, and the pointer is
  // tested because a slot may be empty. Setting the link by hand puts the function into the state
  // described above.
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n)
    if (pc.dictEntryPointer[n] && pc.dictEntryPointer[n]->isFunction()) pc.dictEntryPointer[n]->link = LINK_LIBRARY;
  CheckReport report;
  EXPECT_EQ(checkProgramLines(pc, CheckOptions{}, &report), -305);
  EXPECT_EQ(report.error, 305);
}

TEST_F(LineCheckTest, SizeTotalsCountNamesAndValues) {
  load({"10 LET ABCD = 1", "20 LET S$ = \"X\"", "30 LET V(1) = 2", "40 DATA 1,2"});
  ASSERT_EQ(checkProgram(pc), 1);
  const ProgramTotals& totals = lastCheckTotals();
  // Name records (length + 5, down to a multiple of 4): ABCD 8, S$ 4, V 4.
  // Values: 88 each for ABCD and V, 92 + 18 rounded up to 4 for S$.
  EXPECT_EQ(totals.nameRecords, 16);
  EXPECT_EQ(totals.values, 88 + 88 + 112);
  EXPECT_GT(totals.dataSource, 0);
  EXPECT_GT(totals.otherSource, 0);

  // Values of 2097001 bytes or more are too large.
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n)
    if (pc.dictEntryPointer[n] && pc.dictEntryPointer[n]->isString()) pc.dictEntryPointer[n]->declMaxLen = 2096825; // values 176 + 2096920
  // No line was changed, so the flag is still set from the last check and has to be cleared by
  // hand to call for another one.
  pc.flags[0] &= static_cast<std::uint8_t>(~PCB0_FULLY_CHECKED);
  CheckReport report;
  EXPECT_EQ(checkProgramLines(pc, CheckOptions{}, &report), -2260);
  EXPECT_EQ(report.error, 2260);
  EXPECT_EQ(position(), "00000:00");
}

TEST_F(LineCheckTest, RunCheckReleasesValuesUnlessAProgramWaits) {
  ASSERT_EQ(initInterpreterStacks(100, 10000, 20, 10), 0);
  load({"10 LET V(1) = 2"});
  ASSERT_EQ(checkProgram(pc), 1);
  DictEntry* v = nullptr;
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n)
    if (pc.dictEntryPointer[n] && pc.dictEntryPointer[n]->dimensions() == 1) v = pc.dictEntryPointer[n];
  ASSERT_NE(v, nullptr);
  // The array needs some storage, or the test could not tell values that were kept from values
  // that were released.
  if (!v->data) v->data = std::calloc(1, 80);
  CheckOptions run;
  run.run = true;
  // A waiting program keeps its values.
  FlowStackEntry waiting{};
  // A non-null pointer here means that a program is waiting. It refers to a local variable, so it
  // has to be set back to null before the test ends.
  t.flow.lastFlowInterrupt = &waiting;
  pc.flags[0] &= static_cast<std::uint8_t>(~PCB0_FULLY_CHECKED);
  ASSERT_EQ(checkProgramLines(pc, run), 1);
  EXPECT_NE(v->data, nullptr);
  t.flow.lastFlowInterrupt = nullptr;
  pc.flags[0] &= static_cast<std::uint8_t>(~PCB0_FULLY_CHECKED);
  ASSERT_EQ(checkProgramLines(pc, run), 1);
  EXPECT_EQ(v->data, nullptr) << "the run's reset gives it fresh storage";
  releaseInterpreterStacks();
}

TEST_F(LineCheckTest, RunToPositionAddsOneTimeStops) {
  load({"10 PRINT 1: PRINT 2", "20 HERE: PRINT 3"});
  PCB* saved = t.curpcb;
  // setRunToPosition() works on the current program, which is global, so the old pointer is put
  // back at the end.
  t.curpcb = &pc;
  struct Case {
    const char* reference;
    int result;
  } cases[] = {
      {"10", 0}, {"10:2", 0}, {"here", 0}, {"10", 0}, // listed once
      {"30", 2101}, {"THERE", 2101}, {"10:3", 432}, {"10:x", 432}, {"123456", 2101},
  };
  for (const auto& c : cases) EXPECT_EQ(setRunToPosition(c.reference), c.result) << c.reference;
  // Four references succeed but 10 is given twice, and the second one adds no entry, which leaves
  // three. The label is found although it was typed in lower case.
  ASSERT_EQ(pc.breakLines.size(), 3u);
  EXPECT_EQ(pc.breakLines[1].lineNumber, 10);
  EXPECT_EQ(pc.breakLines[1].clauseNumber, 2);
  EXPECT_EQ(pc.breakLines[2].lineNumber, 20);
  EXPECT_TRUE(pc.breakLines[2].removeAfterHit);
  t.curpcb = saved;
}

TEST_F(LineCheckTest, ArrayOfADeletedDimLineFallsBackToTheDefault) {
  ASSERT_EQ(initInterpreterStacks(100, 10000, 20, 10), 0);
  // Runs the same steps with the option off and on. Off, X keeps its bound of 1000 and its DIMMED
  // flag; on, it goes back to the default bound of 10 and loses the flag.
  for (bool unreferenced : {false, true}) {
    PCB program;
    ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
    LineResult r;
    ASSERT_EQ(compileLine(program, "10 DIM X(1000)", r), 0);
    ASSERT_EQ(compileLine(program, "20 PRINT 1", r), 0);
    ASSERT_EQ(checkProgram(program), 1);
    ASSERT_EQ(compileLine(program, "10", r), 0); // X is named by no line now
    CheckOptions options;
    options.run = true;
    options.unreferenced = unreferenced;
    ASSERT_EQ(checkProgramLines(program, options), 1);
    DictEntry* x = nullptr;
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + program.dictcnt; ++n) {
      const unsigned char* counted = program.dictNamePointer[n];
      // Stored names are counted: the first byte is the length and the characters follow, so X is
      // stored as 1 and then 'X'.
      if (counted && counted[0] == 1 && counted[1] == 'X') x = program.dictEntryPointer[n];
    }
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->declDims[0], unreferenced ? 10 : 1000) << unreferenced;
    EXPECT_EQ((x->declFlags & DECLFLAG_DIMMED) != 0, !unreferenced);
    program.freeTables();
  }
  // Arrays the lines still name keep their declarations.
  PCB program;
  ASSERT_EQ(allocatePCBTables(program, 20, 50), 0);
  LineResult r;
  for (const char* l : {"10 DIM X(1000), Y$(5)*30, M(3,3)", "20 PRINT X(1)", "30 LET Y$(2) = \"A\"", "40 MAT M = M",
                        "50 FOR I = 1 TO UDIM(X)", "60 NEXT I"})
    ASSERT_EQ(compileLine(program, l, r), 0) << l;
  CheckOptions options;
  options.run = options.unreferenced = true;
  ASSERT_EQ(checkProgramLines(program, options), 1);
  // Counts the names found. Without this total the loop would pass even if none of the three
  // arrays were in the dictionary.
  int dimmed = 0;
  for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + program.dictcnt; ++n) {
    const unsigned char* counted = program.dictNamePointer[n];
    const DictEntry* e = program.dictEntryPointer[n];
    if (!counted || !e) continue;
    const std::string name(reinterpret_cast<const char*>(counted + 1), counted[0]);
    if (name == "X" || name == "Y$" || name == "M") {
      EXPECT_TRUE(e->declFlags & DECLFLAG_DIMMED) << name;
      ++dimmed;
    }
  }
  EXPECT_EQ(dimmed, 3);
  program.freeTables();
  releaseInterpreterStacks();
}

TEST_F(LineCheckTest, TooManyNestedBlocks) {
  for (int i = 1; i <= 101; ++i) {
    std::string l = std::to_string(i) + " DO";
    LineResult r;
    if (i > 20) pc.lineLimit = pc.lineLimit; // the table grows on its own
    ASSERT_EQ(compileLine(pc, l.c_str(), r), 0);
  }
  CheckReport report;
  EXPECT_EQ(checkProgramLines(pc, CheckOptions{}, &report), -9006);
  EXPECT_EQ(report.lineNumber, 101);
}

TEST_F(LineCheckTest, OptionSettingsAreTakenFromTheProgram) {
  load({"10 OPTION BASE 0, COLLATE ALTERNATE, INVP", "20 PRINT 1"});
  ASSERT_EQ(checkProgram(pc), 1);
  EXPECT_EQ(pc.arrayBase, 0);
  EXPECT_EQ(pc.optionByte, 24);
  EXPECT_EQ(pc.collation, 1);
  EXPECT_EQ(pc.decimalComma, 1);
}

TEST_F(LineCheckTest, AttentionStopsTheCheckWithoutReport) {
  load({"10 GOTO 99"});
  CheckOptions options;
  options.interrupted = [] { return true; };
  EXPECT_EQ(checkProgramLines(pc, options), CHECK_INTERRUPTED);
  EXPECT_FALSE(pc.flags[0] & PCB0_FULLY_CHECKED);
}

TEST_F(LineCheckTest, ActiveLineCannotChangeItsReturnPoint) {
  ASSERT_EQ(initInterpreterStacks(100, 10000, 20, 10), 0);
  load({"10 GOSUB 30", "20 PRINT 1: PRINT 2", "30 RETURN"});
  int line = index(20);
  FlowStackEntry* e = nextFlowEntry();
  ASSERT_NE(e, nullptr);
  *e = FlowStackEntry{};
  e->kind = FLOW_RETURN;
  e->flow_pcb = &pc;
  e->lineIndex = static_cast<std::int16_t>(line);
  e->clauseOffset = 9; // the second PRINT
  ASSERT_EQ(pushFilledEntry(), 0);
  LineResult r;
  // The new line has a single clause and nothing starts at byte 9 any more, so the waiting return
  // would have no place to go. The change is refused, and so is deleting the line.
  EXPECT_EQ(compileLine(pc, "20 PRINT 111111", r), -1150);
  EXPECT_EQ(compileLine(pc, "20 PRINT 3: PRINT 4", r), 0); // same clause starts
  EXPECT_EQ(compileLine(pc, "20", r), -1150);
  // Empties the stack again, because the entry points to this test's program.
  t.flow.flowStackNext = t.flow.flowStackBase;
  releaseInterpreterStacks();
}

TEST_F(LineCheckTest, UsageMarksComeFromTheLineCode) {
  load({"10 DIM A(5), B$*20, E(N + 1)", "20 DIM A(5)", "30 DEF FNX(P) = P + 1",
        "40 LET Z = FNX(A(1)) + LEN(B$)"});
  auto marks = [&](const char* name) -> int {
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt; ++n) {
      const unsigned char* stored = pc.dictNamePointer[n];
      if (stored && std::string(reinterpret_cast<const char*>(stored) + 1, stored[0]) == name)
        return pc.dictEntryPointer[n]->declType & DECL_USAGE_MARKS;
    }
    // No expected set of marks equals -1, so a name missing from the dictionary fails its case.
    return -1;
  };
  CheckOptions options;
  options.usageMarks = true;
  ASSERT_EQ(checkProgramLines(pc, options), 1);
  struct Case {
    const char* name;
    int marks;
  } cases[] = {
      {"A", DECL_FIRST_DECLARATION | DECL_REDECLARED | DECL_REFERENCED},
      {"B$", DECL_FIRST_DECLARATION | DECL_REFERENCED},
      {"E", DECL_FIRST_DECLARATION}, // declared; its bound is a use of N
      {"N", DECL_REFERENCED},
      {"P", DECL_REFERENCED},        // a parameter counts as a use
      {"Z", DECL_REFERENCED},
  };
  for (const Case& c : cases) EXPECT_EQ(marks(c.name), c.marks) << c.name;
  // The next check that asks works them out again.
  load({"20 REM"});
  ASSERT_EQ(checkProgramLines(pc, options), 1);
  EXPECT_EQ(marks("A"), DECL_FIRST_DECLARATION | DECL_REFERENCED);
}

} // namespace
} // namespace zq
