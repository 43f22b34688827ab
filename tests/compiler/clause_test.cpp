/*
 * Checks the byte form of compiled lines from both ends: the code that writes operand groups and
 * the readers that walk, search, disassemble and turn them back into source. A clause starts with
 * its operand count and two-byte operands, low byte first; operators and a zero byte follow, then
 * the statement part, and 0x40 ends the line. Many tests use hand-written bytes, so the format
 * itself is pinned down and not just the agreement of writer and reader. The last two fill the
 * tables of a PCB, which the lookup of a form or a line number needs.
 */
#include "zqs/compiler/clause.h"

#include "zqs/compiler/expr.h"
#include "zqs/compiler/lines.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// X = A + 1 with X=256, A=257, literal 1=258.
const Bytes LET_LINE = {0x03, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x0B, 0x0D, 0x00, 0x41, 0x40, 0x40};

// The top two bits choose the count: 0x0B has neither and means 0, 0x8B means 1, and 0xCB takes it
// from the next byte, here 5. 0x41 has just the 0x40 bit, which gives -1 and leaves the pointer in
// place, so the caller still sees that byte.
TEST(ClauseCode, ReadPointerCountDecodesEveryPrefix) {
  const std::uint8_t bytes[] = {0x0B, 0x8B, 0xCB, 0x05, 0x41};
  const std::uint8_t* p = bytes;
  EXPECT_EQ(readPointerCount(p), 0);
  EXPECT_EQ(p, bytes + 1);
  EXPECT_EQ(readPointerCount(p), 1);
  EXPECT_EQ(p, bytes + 2);
  EXPECT_EQ(readPointerCount(p), 5);
  EXPECT_EQ(p, bytes + 4);
  EXPECT_EQ(readPointerCount(p), -1);
  EXPECT_EQ(p, bytes + 4);
}

TEST(ClauseCode, CloseOperandGroupWritesPrefixAndCount) {
  struct Case {
    int operands;
    int expectError;
    std::uint8_t groupByte;
    int end;
  } cases[] = {{0, 0, 0x0B, 1}, {1, 0, 0x8B, 3}, {2, 0, 0xCB, 6}, {63, 0, 0xCB, 128}, {64, 1080, 0, 0}};
  // A group is one operator byte plus two bytes per operand, and from two operands on a count byte
  // as well: 1 + 2 = 3, 2 + 4 = 6, 2 + 126 = 128. 63 operands are the most it can hold.
  for (const auto& c : cases) {
    CodeBuffer code;
    code.bytes[0] = OP_ADD;
    for (int i = 0; i < c.operands; ++i) ASSERT_EQ(code.putOperand(256 + i), 0);
    int e = closeOperandGroup(code);
    EXPECT_EQ(e, c.expectError) << c.operands;
    if (e) continue;
    EXPECT_EQ(code.bytes[0], c.groupByte) << c.operands;
    EXPECT_EQ(code.end, c.end) << c.operands;
    EXPECT_EQ(code.group, code.end);
    if (c.operands >= 2) {
      EXPECT_EQ(code.bytes[1], c.operands);
      EXPECT_EQ(code.bytes[2] | code.bytes[3] << 8, 256); // operands moved up intact
      EXPECT_EQ(code.bytes[code.end - 2] | code.bytes[code.end - 1] << 8, 256 + c.operands - 1);
    }
  }
}

TEST(ClauseCode, FinishExpressionPartTurnsInitialGroupIntoCount) {
  CodeBuffer none;
  ASSERT_EQ(finishExpressionPart(none), 0);
  EXPECT_EQ(none.end, 1);
  EXPECT_EQ(none.bytes[0], 0); // no expression part, no terminator

  CodeBuffer one;
  one.putOperand(300);
  ASSERT_EQ(finishExpressionPart(one), 0);
  EXPECT_EQ(Bytes(one.bytes, one.bytes + one.end), (Bytes{0x01, 0x2C, 0x01, 0x00}));

  CodeBuffer three;
  three.putOperand(256);
  three.putOperand(257);
  three.putOperand(258);
  // Neither operator has operands of its own, so they come out as bare 0x0B and 0x0D. The first
  // ten bytes of LET_LINE are its expression part; the statement starts at offset 10.
  ASSERT_EQ(startGroup(three, OP_ADD), 0);
  ASSERT_EQ(startGroup(three, OP_ASSIGN), 0);
  ASSERT_EQ(finishExpressionPart(three), 0);
  Bytes expect(LET_LINE.begin(), LET_LINE.begin() + 10);
  EXPECT_EQ(Bytes(three.bytes, three.bytes + three.end), expect);
}

TEST(ClauseCode, ValidatingWalkAcceptsWellFormedLines) {
  struct Case {
    const char* name;
    Bytes code;
    int clauses;
    int endOffset;
  } cases[] = {
      {"let", LET_LINE, 1, 11},
      {"return", {0x00, 0x61, 0x40}, 1, 2},
      {"empty line", {0x40}, 0, 0},
      {"two clauses", {0x00, 0x61, 0x00, 0x6E, 0x40}, 2, 4},
      {"separator", {0x00, 0x61, 0x7F, 0x00, 0x6E, 0x40}, 2, 5},
      {"goto target", {0x00, 0xAC, 0xFF, 0xFF, 0x6F, 0x40, 0x40}, 1, 5},
      {"loop layout", {0x00, 0xFE, 0x02, 0xFE, 0xFF, 0x00, 0x00, 0x6F, 0x40}, 1, 8},
      {"call without list", {0x01, 0x0B, 0x00, 0x22, 0x80, 0x0B, 0x00, 0x00, 0x58, 0x40, 0x40}, 1, 9},
      {"const element", {0x01, 0x00, 0x01, 0x25, 0x83, 0x02, 0x01, 0x00, 0x58, 0x40, 0x40}, 1, 9},
      {"data after end", {0x00, 0x47, 0x40, 0xFF, 0x13}, 1, 2},
  };
  // endOffset is the position of the 0x40 that ends the line. Operand bytes must be skipped by
  // length: 0xFF in the goto target has the 0x40 bit too, and in the call without list the 0x0B,
  // 0x00 after 0x80 belong to the call. Read as operator and terminator, they would make two
  // clauses of one.
  for (const auto& c : cases) {
    LineLayout layout;
    ASSERT_EQ(validateLineCode(c.code.data(), int(c.code.size()), &layout), 0) << c.name;
    EXPECT_EQ(layout.clauseCount, c.clauses) << c.name;
    EXPECT_EQ(layout.endOffset, c.endOffset) << c.name;
  }
}

TEST(ClauseCode, ValidatingWalkRejectsMalformedCode) {
  struct Case {
    const char* name;
    Bytes code;
  } cases[] = {
      {"empty", {}},
      {"no end byte", {0x00, 0x61}},
      {"truncated operands", {0x03, 0x00, 0x01, 0x01}},
      {"count of 64", {0x40 | 0x80, 0x00, 0x41, 0x40}},
      {"initial count above 63", {0x80, 0x00, 0x01, 0x41, 0x40}},
      {"final byte inside expression", {0x01, 0x00, 0x01, 0x4B, 0x00, 0x41, 0x40}},
      {"count byte zero", {0x01, 0x00, 0x01, 0xCB, 0x00, 0x00, 0x41, 0x40}},
      {"count byte too big", {0x01, 0x00, 0x01, 0xCB, 0x40, 0x00, 0x41, 0x40}},
      {"missing argument byte", {0x01, 0x00, 0x01, 0x22}},
      {"statement part runs off", {0x00, 0xAC, 0xFF}},
      {"unterminated statement part", {0x00, 0x2C, 0x2C, 0x2C}},
  };
  // The layout pointer may be null. Behind 0xCB the counts 0 and 64 are refused: 0 has its short
  // form, and 63 is the limit the writer keeps.
  for (const auto& c : cases)
    EXPECT_EQ(validateLineCode(c.code.data(), int(c.code.size()), nullptr), 9999) << c.name;
}

// What a line may touch: its operands of 256 and up in both parts, user
// calls and statement codes; damaged code is refused as the walk refuses it.
TEST(ClauseCode, LineEffectsNameWhatALineTouches) {
  LineEffects fx;
  ASSERT_EQ(scanLineEffects(LET_LINE.data(), int(LET_LINE.size()), fx), 0);
  EXPECT_EQ(fx.names, (std::vector<std::uint16_t>{256, 257, 258}));
  EXPECT_FALSE(fx.callsUser);
  EXPECT_TRUE(fx.runs(ST_LET));
  EXPECT_FALSE(fx.runs(ST_GOTO));

  // FN(256) with one argument (257), then GOTO line index 300.
  const Bytes call = {0x01, 0x01, 0x01, 0x20, 0x81, 0x00, 0x01, 0x00, 0x41, 0x00, 0xAC, 0x2C, 0x01, 0x6F, 0x40};
  ASSERT_EQ(scanLineEffects(call.data(), int(call.size()), fx), 0);
  EXPECT_TRUE(fx.callsUser);
  EXPECT_TRUE(fx.runs(ST_GOTO));
  // Names come in order of appearance: the argument 257, the function 256 after its argument byte,
  // then 300 (0x2C, 0x01) from the statement part. fx still held the names of LET_LINE, so the
  // exact match also shows that a scan starts from an empty list.
  EXPECT_EQ(fx.names, (std::vector<std::uint16_t>{257, 256, 300}));

  for (const Bytes& bad : {Bytes{0x00, 0x61}, Bytes{0x03, 0x00, 0x01, 0x01}, Bytes{0x01, 0x00, 0x01, 0x22}})
    EXPECT_EQ(scanLineEffects(bad.data(), int(bad.size()), fx), 9999);
}

TEST(ClauseCode, RecordsFirstSevenClauseOffsets) {
  Bytes code;
  for (int i = 0; i < 9; ++i) {
    code.push_back(0x00);
    code.push_back(0x61);
  }
  code.push_back(0x40);
  LineLayout layout;
  ASSERT_EQ(validateLineCode(code.data(), int(code.size()), &layout), 0);
  EXPECT_EQ(layout.clauseCount, 9);
  for (int i = 0; i < MAX_RECORDED_CLAUSES; ++i) EXPECT_EQ(layout.offsets[i], 2 * i);
  // Clauses are two bytes long here, so clause 9 starts at 2 * 8 = 16 and is found although its
  // offset is not among those recorded. Clause numbers count from 1: offset 3 is the second byte
  // of clause 2.
  EXPECT_EQ(findClauseOffset(code.data(), int(code.size()), 9), 16);
  EXPECT_EQ(findClauseOffset(code.data(), int(code.size()), 10), ERR_NO_SUCH_CLAUSE);
  EXPECT_EQ(clauseNumberAt(code.data(), int(code.size()), 3), 2);
  EXPECT_EQ(clauseNumberAt(code.data(), int(code.size()), 17), 9);
}

TEST(ClauseCode, FormClauseReachesToTheEndOfTheLine) {
  // FORM clause (string literal operand), then a stray clause after it.
  Bytes code = {0x01, 0x00, 0x01, 0x00, 0x5E, 0x00, 0x61, 0x40};
  EXPECT_EQ(clauseNumberAt(code.data(), int(code.size()), 6), 1);
  EXPECT_EQ(findClauseOffset(code.data(), int(code.size()), 2), ERR_NO_SUCH_CLAUSE);
}

TEST(ClauseCode, TrustedCursorAgreesWithValidatingWalk) {
  Bytes code = {0x01, 0x0B, 0x00, 0x22, 0x80, 0x0B, 0x00, 0x00, 0x58, 0x00, 0xAC, 0x01, 0x00, 0x6F, 0x40};
  LineLayout layout;
  ASSERT_EQ(validateLineCode(code.data(), int(code.size()), &layout, true), 0);
  // The cursor gets no length, so it must run over code that has passed validation. It is not set
  // back between clauses: the first pass has to end at offset 9, where the second clause starts,
  // and the second at 14.
  CodeCursor c{code.data()};
  for (const auto& clause : layout.clauses) {
    ASSERT_EQ(c.p, code.data() + clause.start);
    c.skipClauseHeader();
    EXPECT_EQ(c.p, code.data() + clause.statementOffset);
    c.skipOperands();
    EXPECT_EQ(c.p, code.data() + clause.end);
  }
}

TEST(ClauseCode, DisassemblesReadably) {
  std::string text = disassembleLine(LET_LINE.data(), int(LET_LINE.size()));
  // Operator codes appear in decimal, 0x0B as 11. The statement byte 0x41 is shown as 1, with its
  // 0x40 bit spelled out as final.
  EXPECT_EQ(text, "3 [256 257 258] +(11) =(13) ; LET(1) final\nend");
  Bytes bad = {0x03, 0x00};
  EXPECT_NE(disassembleLine(bad.data(), int(bad.size())).find("<malformed>"), std::string::npos);
}

TEST(ClauseCode, DecodesExpressionPartToSource) {
  auto namer = [](int d) {
    const char* names[] = {"X", "A", "1"};
    return d - 256 < 3 ? std::string(names[d - 256]) : "#" + std::to_string(d);
  };
  int pos = 0;
  std::vector<std::string> values;
  ASSERT_EQ(decodeExpressions(LET_LINE.data(), int(LET_LINE.size()), pos, namer, values), 0);
  // The code is postfix: + joins the top two values, A and 1, then = joins X with the result. pos
  // stops at 10, on the statement byte.
  EXPECT_EQ(values, std::vector<std::string>{"X = A + 1"});
  EXPECT_EQ(pos, 10);
  // An operator without enough values is refused, not read past.
  Bytes bad = {0x01, 0x00, 0x01, 0x0B, 0x00, 0x41, 0x40};
  pos = 0;
  values.clear();
  EXPECT_EQ(decodeExpressions(bad.data(), int(bad.size()), pos, namer, values), 9999);
}

} // namespace
} // namespace zq

namespace zq {
namespace {

TEST(ClauseCode, FindsTheFormOfAFormLine) {
  PCB pc;
  ASSERT_EQ(allocatePCBTables(pc, 4, 4), 0);
  CompileContext ctx;
  beginLine(ctx, pc);
  int literal = 0, variable = 0;
  ASSERT_EQ(stringLiteral(ctx, "^@items", literal), 0);
  DictEntry* e = nullptr;
  ASSERT_EQ(compileNumericExpression(ctx, "X"), 1);
  findDictEntry(ctx, "X", variable, e);
  ASSERT_EQ(installLineEntries(ctx), 0);

  // Puts the length in the byte before the code and points codePointer just past it. The line
  // points into block, so block must outlive it, and refilling block makes an earlier line stale.
  auto lineWith = [](std::vector<std::uint8_t> code, std::vector<std::uint8_t>& block) {
    block.assign(1, static_cast<std::uint8_t>(code.size()));
    block.insert(block.end(), code.begin(), code.end());
    LineEntry line{};
    line.codePointer = block.data() + 1;
    return line;
  };
  std::vector<std::uint8_t> block;
  auto op = [](int n) { return std::vector<std::uint8_t>{std::uint8_t(n), std::uint8_t(n >> 8)}; };
  std::vector<std::uint8_t> form = {0x01, op(literal)[0], op(literal)[1], 0x00, 0x5E, 0x40, 0x40};
  LineEntry line = lineWith(form, block);
  const CountedString* items = findReferencedForm(pc, line);
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->view(), "^@items");
  EXPECT_EQ(clauseNumberAt(line, 4), 1);
  EXPECT_EQ(findClauseOffset(line, 1), 0);

  // The lines from here on change one thing each: a variable in place of the literal, another
  // statement byte, operand 0x7F00 (32512) beyond the small tables, and no operand. The answer is
  // null for all four.
  std::vector<std::uint8_t> notString = {0x01, op(variable)[0], op(variable)[1], 0x00, 0x5E, 0x40, 0x40};
  line = lineWith(notString, block);
  EXPECT_EQ(findReferencedForm(pc, line), nullptr);
  std::vector<std::uint8_t> print = {0x01, op(literal)[0], op(literal)[1], 0x00, 0x58, 0x40, 0x40};
  line = lineWith(print, block);
  EXPECT_EQ(findReferencedForm(pc, line), nullptr);
  std::vector<std::uint8_t> outOfRange = {0x01, 0x00, 0x7F, 0x00, 0x5E, 0x40, 0x40};
  line = lineWith(outOfRange, block);
  EXPECT_EQ(findReferencedForm(pc, line), nullptr);
  std::vector<std::uint8_t> noOperands = {0x00, 0x5E, 0x40};
  line = lineWith(noOperands, block);
  EXPECT_EQ(findReferencedForm(pc, line), nullptr);
}

TEST(ClauseCode, FlowEntryPositionNamesLineAndClause) {
  PCB pc;
  ASSERT_EQ(allocatePCBTables(pc, 10, 20), 0);
  LineResult r;
  ASSERT_EQ(compileLine(pc, "120 PRINT 1: PRINT 2", r), 0);
  FlowStackEntry e{};
  e.flow_pcb = &pc;
  e.lineIndex = static_cast<std::int16_t>(r.lineIndex);
  e.clauseOffset = 9; // the second PRINT
  int line = 0, clause = 0;
  flowEntryPosition(e, line, clause);
  EXPECT_EQ(line, 120);
  EXPECT_EQ(clause, 2);
  // A negative index has no line, and both results are set to 0, replacing the 120 and 2 from the
  // call before.
  e.lineIndex = -1;
  flowEntryPosition(e, line, clause);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(clause, 0);
  pc.freeTables();
}

} // namespace
} // namespace zq
