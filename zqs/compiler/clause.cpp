/*
 * Writes, checks, searches and decodes the byte code of program lines. A line is a run of clauses,
 * each an expression part (a count byte, operands and operator groups) followed by a statement
 * part; a final-prefixed byte other than the separator ends it. The writing functions build one
 * group at a time in a CodeBuffer and close it before the next starts. The validating, scanning
 * and decoding functions step through a Walker, which checks the length, whereas CodeCursor and
 * readPointerCount have no length and need well-formed code.
 */
#include "zqs/compiler/clause.h"

#include <cstdio>
#include <cstring>

#include "zqs/compiler/funcodes.h"
#include "zqs/compiler/keywords.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

namespace zq {

namespace {

struct OpInfo {
  std::uint8_t code;
  std::uint8_t precedence;
  const char* text;
};
// Precedence 0 stands where the decoder sets the binding itself: it gives OP_CONCAT 7 and the
// compound assignments 4. An operator with an empty text is refused by Decoder::binary.
constexpr OpInfo OPS[] = {
    {OP_SHIFT_LEFT, 12, "<<"}, {OP_SHIFT_RIGHT, 12, ">>"}, {OP_AND, 11, ""},
    {OP_OR, 11, ""},           {OP_RESERVED_5, 11, ""},    {OP_POWER, 9, "**"},
    {OP_MULTIPLY, 8, "*"},     {OP_DIVIDE, 8, "/"},        {OP_PERCENT, 8, "%"},
    {OP_ADD, 7, "+"},          {OP_SUBTRACT, 7, "-"},      {OP_ASSIGN, 4, "="},
    {OP_SUBSTR_ASSIGN, 0, "="}, {OP_CONCAT, 0, "&"},       {OP_GREATER, 6, ">"},
    {OP_LESS, 6, "<"},         {OP_GREATER_EQUAL, 6, ">="}, {OP_LESS_EQUAL, 6, "<="},
    {OP_NOT_EQUAL, 6, "<>"},   {OP_EQUAL, 6, "=="},        {OP_MUL_ASSIGN, 0, "*="},
    {OP_DIV_ASSIGN, 0, "/="},  {OP_ADD_ASSIGN, 0, "+="},   {OP_SUB_ASSIGN, 0, "-="},
    {OP_ASSIGN_MARK, 2, ""},   {OP_NOT, 5, "NOT"},         {OP_TILDE_NOT, 13, "~"},
    {OP_NEGATE, 13, "-"},      {OP_ABS, 14, "ABS"},        {OP_INT, 14, "INT"},
    {OP_SGN, 14, "SGN"},       {OP_GROUP_BEGIN, 4, ""},    {OP_GROUP_END, 2, ""},
    {OP_SHORT_AND, 4, "AND"},  {OP_SHORT_OR, 4, "OR"},     {OP_PAREN, 1, "("},
};

const OpInfo* opInfo(int op) {
  for (const auto& o : OPS)
    if (o.code == op) return &o;
  return nullptr;
}

} // namespace

// An unknown code gives 0, the same answer as an operator listed with precedence 0.
int operatorPrecedence(int op) {
  const OpInfo* o = opInfo(op);
  return o ? o->precedence : 0;
}

const char* operatorText(int op) {
  const OpInfo* o = opInfo(op);
  return o ? o->text : "";
}

// Searches the keyword table, which counts from 1. Where several keywords carry the same code the
// first one names it, and an unknown code gives an empty text.
const char* statementName(int code) {
  if (code == ST_LET) return "LET";
  for (int i = 1; i <= statementTable.size(); ++i)
    if (statementClassTable[i] == code) return statementTable.keyword(i);
  return "";
}

// ---- Trusted reading ----

int readPointerCount(const std::uint8_t*& p) {
  // The byte holds an operator or statement code besides the prefix, so a caller that needs the
  // code must read it before p moves. A PREFIX_COUNT byte followed by 5 returns 5 and moves p by
  // 2; a final byte returns -1 and leaves p where it is.
  switch (*p & PREFIX_MASK) {
  case PREFIX_NONE: ++p; return 0;
  case PREFIX_ONE: ++p; return 1;
  case PREFIX_COUNT: {
    int n = p[1];
    p += 2;
    return n;
  }
  default: return -1;
  }
}

// Leaves p at the statement part. A count of 0 is the whole header, with no end group after it; a
// count of 2 moves p by 1 + 4 bytes to the first operator group, and the loop then runs through
// the group whose code is 0.
void CodeCursor::skipClauseHeader() {
  int initialCount = *p;
  ZQ_ASSERT(initialCount < HIGH_TERMINATE_CLAUSE);
  ++p;
  if (initialCount == 0) return;
  p += 2 * initialCount;
  for (;;) {
    int op = *p & CODE_MASK;
    int dictCount = readPointerCount(p);
    ZQ_ASSERT(dictCount >= 0);
    if (dictCount < 0) return;
    p += 2 * dictCount;
    if (op == 0) return;
    // These operators are followed by a second prefixed byte. Its code bits hold the argument
    // count or the constant subscript, and its prefix counts the operands behind it.
    if (hasArgumentByte(op) || op == OP_ELEMENT_CONST) {
      dictCount = readPointerCount(p);
      ZQ_ASSERT(dictCount >= 0);
      if (dictCount < 0) return;
      p += 2 * dictCount;
    }
  }
}

void CodeCursor::skipOperands() {
  for (;;) {
    // Must be tested before readPointerCount, which answers -1 for a final byte without moving, so
    // the loop would step backwards.
    if ((*p & PREFIX_MASK) == PREFIX_FINAL) {
      ++p;
      return;
    }
    int n = readPointerCount(p);
    p += 2 * n;
  }
}

// ---- Writing ----

int CodeBuffer::putByte(std::uint8_t b) {
  if (end >= CAPACITY) return ERR_STATEMENT_TOO_LONG;
  bytes[end++] = b;
  return 0;
}

int CodeBuffer::putOperand(std::uint16_t value) {
  // Room for both bytes is checked at once, so a full buffer never ends in half an operand. The
  // low byte goes first: 0x1234 is stored as 34 12.
  if (end + 2 > CAPACITY) return ERR_STATEMENT_TOO_LONG;
  bytes[end++] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[end++] = static_cast<std::uint8_t>(value >> 8);
  return 0;
}

// Completes the group byte with the number of operands written after it. A single operand is told
// by the prefix alone; two or more need a count byte, for which the operands move up. With three
// operands, 6 bytes move from group + 1 to group + 2, the count 3 goes in at group + 1 and end
// grows by 1.
int closeOperandGroup(CodeBuffer& code) {
  int n = code.openOperands();
  std::uint8_t& g = code.bytes[code.group];
  g &= CODE_MASK;
  if (n >= 64) return ERR_TOO_MANY_IN_LIST;
  if (n == 1) {
    g |= PREFIX_ONE;
  } else if (n >= 2) {
    if (code.end >= CodeBuffer::CAPACITY) return ERR_STATEMENT_TOO_LONG;
    std::memmove(code.bytes + code.group + 2, code.bytes + code.group + 1, 2 * n);
    code.bytes[code.group + 1] = static_cast<std::uint8_t>(n);
    g |= PREFIX_COUNT;
    ++code.end;
  }
  code.group = code.end;
  return 0;
}

// The previous group is closed first, because closing may insert a count byte and shift its
// operands, which works only while they are the last bytes in the buffer.
int startGroup(CodeBuffer& code, std::uint8_t op) {
  if (int e = closeOperandGroup(code)) return e;
  code.group = code.end;
  return code.putByte(op);
}

// Expects the initial group byte at offset 0 and turns the buffer's start into the plain count
// that readers of a clause expect.
int finishExpressionPart(CodeBuffer& code) {
  if (int e = closeOperandGroup(code)) return e;
  // The initial group byte becomes the initial count.
  std::uint8_t first = code.bytes[0];
  // Without initial operands there is no expression: whatever follows is dropped, and the part is
  // the single byte 0 without an end byte.
  if ((first & PREFIX_MASK) == PREFIX_NONE) {
    code.bytes[0] = 0;
    code.end = 1;
    code.group = 1;
    return 0;
  }
  if ((first & PREFIX_MASK) == PREFIX_ONE) {
    code.bytes[0] = 1;
  } else {
    // Two or more operands already have a count byte behind the group byte. Dropping the first
    // byte brings the count to offset 0: group, 3, operands becomes 3, operands.
    std::memmove(code.bytes, code.bytes + 1, code.end - 1);
    --code.end;
  }
  code.group = code.end;
  // The end byte becomes the open group, so operands written after it are counted into its prefix
  // by the next closeOperandGroup.
  return code.putByte(EXPRESSION_END);
}

// ---- Untrusted walking ----

namespace {

// A bounded reader over a line's code: every step checks the length.
struct Walker {
  const std::uint8_t* code;
  int length;
  int pos = 0;
  // When given, what the walk passes over is noted here.
  LineEffects* effects = nullptr;

  // A negative n or pos fails as well, so a wrong count cannot pass as a short step.
  bool has(int n) const { return pos >= 0 && n >= 0 && pos + n <= length; }
  // Reads a count prefix at pos; -1 for a final byte, -2 when malformed.
  int prefixCount() {
    if (!has(1)) return -2;
    std::uint8_t b = code[pos];
    switch (b & PREFIX_MASK) {
    case PREFIX_NONE: ++pos; return 0;
    case PREFIX_ONE: ++pos; return 1;
    case PREFIX_COUNT: {
      if (!has(2)) return -2;
      int n = code[pos + 1];
      // A count byte of 1 is accepted, although closeOperandGroup writes PREFIX_ONE for a single
      // operand.
      if (n < 1 || n > MAX_GROUP_OPERANDS) return -2;
      pos += 2;
      return n;
    }
    // The final byte is not consumed here; statementPart steps over it.
    default: return -1;
    }
  }
  bool skipOperands(int n) {
    if (!has(2 * n)) return false;
    // Comes after the length check, since noteOperands makes none, and before pos moves, since it
    // reads from pos.
    if (effects) [[unlikely]]
      noteOperands(n);
    pos += 2 * n;
    return true;
  }
  [[gnu::noinline]] void noteOperands(int n) {
    for (int i = 0; i < n; ++i) {
      // Low byte first: the bytes 44 and 1 give 44 + 256 = 300. A name used twice is pushed twice.
      const int value = code[pos + 2 * i] | (code[pos + 2 * i + 1] << 8);
      if (value >= LineEffects::FIRST_NAME) effects->names.push_back(static_cast<std::uint16_t>(value));
    }
  }
  // Over the expression part of a clause whose count byte is at pos.
  bool expressionPart(int& initialCount) {
    if (!has(1)) return false;
    initialCount = code[pos++];
    if (initialCount >= HIGH_TERMINATE_CLAUSE) return false;
    if (initialCount == 0) return true;
    if (!skipOperands(initialCount)) return false;
    for (;;) {
      if (!has(1)) return false;
      // Taken before prefixCount, which moves pos past this byte.
      int op = code[pos] & CODE_MASK;
      if (effects && op == OP_CALL_USER) [[unlikely]]
        effects->callsUser = true;
      int n = prefixCount();
      if (n < 0 || !skipOperands(n)) return false;
      // Code 0 ends the expression, but only after the operands in its own group have been passed.
      if (op == 0) return true;
      if (hasArgumentByte(op) || op == OP_ELEMENT_CONST) {
        n = prefixCount();
        if (n < 0 || !skipOperands(n)) return false;
      }
    }
  }
  // Over a statement part up to and including its final byte.
  bool statementPart(int& statementCode) {
    if (!has(1)) return false;
    statementCode = code[pos] & CODE_MASK;
    // One bit for each statement code: code 5 sets the bit worth 32. The shift is defined only
    // while CODE_MASK keeps the codes below 64.
    if (effects) [[unlikely]]
      effects->statements |= std::uint64_t{1} << statementCode;
    for (;;) {
      // The first round reads the statement byte again, because its prefix counts the operands
      // that follow it directly.
      int n = prefixCount();
      if (n == -1) {
        ++pos;
        return true;
      }
      if (n < 0 || !skipOperands(n)) return false;
    }
  }
};

} // namespace

// Returns 0 only when an end byte is reached within length; bytes behind it are not looked at.
// layout may be null. It is reset first, and on an error it holds just the clauses passed so far.
// The offsets array stops at MAX_RECORDED_CLAUSES while clauseCount goes on counting, so the count
// may exceed the recorded offsets.
int validateLineCode(const std::uint8_t* code, int length, LineLayout* layout, bool allClauses) {
  if (!code || length < 0) return ERR_MALFORMED_LINE;
  Walker w{code, length};
  LineLayout local;
  LineLayout& out = layout ? *layout : local;
  out = LineLayout{};
  for (;;) {
    if (!w.has(1)) return ERR_MALFORMED_LINE; // no end byte
    std::uint8_t b = code[w.pos];
    // A clause starts with a plain count, so a final prefix at this point means a separator or the
    // end. Separators are merely stepped over: several in a row, or one before the end, add no
    // clause.
    if ((b & PREFIX_MASK) == PREFIX_FINAL) {
      if ((b & CODE_MASK) == (CLAUSE_SEPARATOR & CODE_MASK)) {
        ++w.pos;
        continue;
      }
      out.endOffset = w.pos;
      return 0;
    }
    ClauseLayout c{};
    c.start = w.pos;
    if (!w.expressionPart(c.initialCount)) return ERR_MALFORMED_LINE;
    c.statementOffset = w.pos;
    if (!w.statementPart(c.statementCode)) return ERR_MALFORMED_LINE;
    c.end = w.pos;
    if (out.clauseCount < MAX_RECORDED_CLAUSES) out.offsets[out.clauseCount] = c.start;
    ++out.clauseCount;
    if (allClauses) out.clauses.push_back(c);
  }
}

// The same walk as validateLineCode, with the Walker noting what it passes. On a malformed line
// out holds whatever was noted before the error, so it describes the line only when 0 is returned.
int scanLineEffects(const std::uint8_t* code, int length, LineEffects& out) {
  out = LineEffects{};
  if (!code || length < 0) return ERR_MALFORMED_LINE;
  Walker w{code, length};
  w.effects = &out;
  for (;;) {
    if (!w.has(1)) return ERR_MALFORMED_LINE;
    const std::uint8_t b = code[w.pos];
    if ((b & PREFIX_MASK) == PREFIX_FINAL) {
      if ((b & CODE_MASK) != (CLAUSE_SEPARATOR & CODE_MASK)) return 0;
      ++w.pos;
      continue;
    }
    int initialCount = 0, statementCode = 0;
    if (!w.expressionPart(initialCount) || !w.statementPart(statementCode)) return ERR_MALFORMED_LINE;
  }
}

// Clauses count from 1, and a separator belongs to the clause before it. With clauses at 0 to 4
// and 6 to 9, a separator at 5 and the end byte at 10, offset 5 gives 1, offsets 6 and 10 give 2,
// and offset 11 gives 0.
int clauseNumberAt(const std::uint8_t* code, int length, int offset) {
  // One walk without a list of clauses: break checks ask before every
  // clause. The whole line must walk, or there is no answer.
  if (!code || length < 0 || offset < 0) return 0;
  Walker w{code, length};
  int number = 0;   // the answer, once known
  int clauses = 0;  // clauses passed
  bool form = false; // the last of them is a FORM clause
  // The clause before the one starting at next (or the end) is done.
  const auto passed = [&](int next) {
    // The first match stays, as number is set only once. A FORM clause takes every offset not
    // claimed by an earlier clause, however far behind it that lies.
    if (number == 0 && clauses > 0 && (form || offset < next)) number = clauses;
  };
  for (;;) {
    if (!w.has(1)) return 0;
    const std::uint8_t b = code[w.pos];
    if ((b & PREFIX_MASK) == PREFIX_FINAL) {
      if ((b & CODE_MASK) == (CLAUSE_SEPARATOR & CODE_MASK)) {
        ++w.pos;
        continue;
      }
      // The extra 1 makes the end byte part of the last clause.
      passed(w.pos + 1);
      return number;
    }
    passed(w.pos);
    int initialCount = 0, statementCode = 0;
    if (!w.expressionPart(initialCount) || !w.statementPart(statementCode)) return 0;
    ++clauses;
    form = statementCode == ST_FORM;
  }
}

int findClauseOffset(const std::uint8_t* code, int length, int n) {
  LineLayout layout;
  if (n < 1 || validateLineCode(code, length, &layout, true) != 0) return ERR_NO_SUCH_CLAUSE;
  int count = static_cast<int>(layout.clauses.size());
  for (int i = 0; i < count && i < n; ++i) {
    if (i + 1 == n) return layout.clauses[i].start;
    // Clauses behind a FORM cannot be reached by number, which agrees with clauseNumberAt giving
    // their offsets to the FORM.
    if (layout.clauses[i].statementCode == ST_FORM) break;
  }
  return ERR_NO_SUCH_CLAUSE;
}

namespace {

// Code and length of a stored line; false when it has no code.
bool lineCode(const LineEntry& line, const std::uint8_t*& code, int& length) {
  if (!line.codePointer) return false;
  code = line.codePointer;
  // The length is the single byte stored just before the code, so a stored line has at most 255
  // bytes.
  length = line.codePointer[-1];
  return true;
}

} // namespace

int clauseNumberAt(const LineEntry& line, int offset) {
  const std::uint8_t* code;
  int length;
  return lineCode(line, code, length) ? clauseNumberAt(code, length, offset) : 0;
}

int findClauseOffset(const LineEntry& line, int n) {
  const std::uint8_t* code;
  int length;
  return lineCode(line, code, length) ? findClauseOffset(code, length, n) : ERR_NO_SUCH_CLAUSE;
}

// An offset within a clause yields that clause's number but not its start. With clauses at 0 and
// 6, offset 6 leads to clause 2 and back to 6, while offset 3 leads to clause 1 and back to 0. A
// clause behind a FORM gives false, since its offset counts as the FORM's.
bool startsClause(const LineEntry& line, int offset) {
  const int n = clauseNumberAt(line, offset);
  return n > 0 && findClauseOffset(line, n) == offset;
}

const CountedString* findReferencedForm(const PCB& pc, const LineEntry& line) {
  const std::uint8_t* code;
  int length;
  if (!lineCode(line, code, length)) return nullptr;
  LineLayout layout;
  if (validateLineCode(code, length, &layout, true) != 0 || layout.clauses.empty()) return nullptr;
  const ClauseLayout& c = layout.clauses.front();
  if (c.initialCount == 0 || c.statementCode != ST_FORM) return nullptr;
  // The first initial operand names the form. Reading it without a length check is sound because
  // the line has been validated and initialCount is at least 1.
  int number = code[c.start + 1] | code[c.start + 2] << 8;
  if (!pc.dictEntryPointer.contains(number) || number >= DICTIONARY_OFFSET + pc.dictcnt) return nullptr;
  // Just a string literal without dimensions will do; a form held in a variable gives null, as its
  // text is not fixed by the line.
  DictEntry* e = pc.dictEntryPointer[number];
  if (!e || !e->isLiteral() || !e->isString() || e->dimensions() != 0) return nullptr;
  return e->stringValue();
}

// ---- Decoding ----

namespace {

std::string operandText(int d, const OperandNamer& namer) {
  // Values below 256 are immediate numbers and print as they are. Larger ones go to the namer, or
  // without one print with a mark, 300 as #300.
  if (d >= 256 && namer) return namer(d);
  char buf[16];
  std::snprintf(buf, sizeof buf, d >= 256 ? "#%d" : "%d", d);
  return buf;
}

// Makes no length check: the caller must have made sure of two bytes at this offset.
int readOperand(const Walker& w, int at) { return w.code[at] | (w.code[at + 1] << 8); }

void listOperands(std::string& out, const Walker& w, int from, int n, const OperandNamer& namer) {
  out += " [";
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    int d = readOperand(w, from + 2 * i);
    out += d >= 256 && namer ? namer(d) : std::to_string(d);
  }
  out += ']';
}

} // namespace

// Writes one text line for each clause. Malformed code is no error return: the text decoded so far
// comes back with a mark at its end.
std::string disassembleLine(const std::uint8_t* code, int length, const OperandNamer& namer) {
  std::string out;
  Walker w{code, length};
  auto bad = [&]() { return out + " <malformed>"; };
  auto operands = [&](int n) {
    // skipOperands checks the length and moves pos, so the start is kept for listOperands to read
    // from afterwards.
    int from = w.pos;
    if (!w.skipOperands(n)) return false;
    if (n > 0) listOperands(out, w, from, n, namer);
    return true;
  };
  for (;;) {
    if (!w.has(1)) return bad();
    std::uint8_t b = code[w.pos];
    if ((b & PREFIX_MASK) == PREFIX_FINAL) {
      if (b == CLAUSE_SEPARATOR) {
        out += "| ";
        ++w.pos;
        continue;
      }
      return out + "end";
    }
    int count = code[w.pos++];
    if (count >= HIGH_TERMINATE_CLAUSE) return bad();
    out += std::to_string(count);
    if (count > 0) {
      if (!operands(count)) return bad();
      for (;;) {
        if (!w.has(1)) return bad();
        int op = code[w.pos] & CODE_MASK;
        int n = w.prefixCount();
        if (n < 0) return bad();
        if (op == 0) {
          out += " ;";
          if (!operands(n)) return bad();
          break;
        }
        out += ' ';
        out += operatorText(op);
        out += '(' + std::to_string(op) + ')';
        if (!operands(n)) return bad();
        if (hasArgumentByte(op) || op == OP_ELEMENT_CONST) {
          if (!w.has(1)) return bad();
          out += (op == OP_ELEMENT_CONST ? " k" : " args") + std::to_string(code[w.pos] & CODE_MASK);
          n = w.prefixCount();
          if (n < 0 || !operands(n)) return bad();
        }
      }
    }
    if (!w.has(1)) return bad();
    int st = code[w.pos] & CODE_MASK;
    out += ' ';
    out += statementName(st);
    out += '(' + std::to_string(st) + ')';
    for (bool first = true;; first = false) {
      if (!w.has(1)) return bad();
      int g = code[w.pos] & CODE_MASK;
      // The first byte is the statement code, which has been printed already; only later group
      // bytes are shown by number.
      if (!first) out += " g" + std::to_string(g);
      int n = w.prefixCount();
      if (n == -1) {
        ++w.pos;
        out += " final";
        break;
      }
      if (n < 0 || !operands(n)) return bad();
    }
    out += '\n';
  }
}

namespace {

// A value on the decoder's stack.
struct DecodedValue {
  std::string text;
  int precedence;   // 100 for an atom
  // Lets call recognise a function number that was pushed as an ordinary operand; -1 for other
  // values.
  int small = -1;   // an immediate value below 256
  // Lies below the values of an open short-circuit group; pop stops at it, so no operator reaches
  // into the surrounding expression.
  bool groupMark = false;
};

constexpr int ATOM = 100;

std::string wrap(const DecodedValue& v, bool parens) {
  return parens ? "(" + v.text + ")" : v.text;
}

// Rebuilds source text by running the code on a stack of texts. Operands push atoms; an operator
// pops its values and pushes their joined text with its own precedence, which later decides on
// parentheses. For 2, 3, +, 4, * the sum becomes "2 + 3" with precedence 7, and as 7 is below the
// 8 of the product the result is "(2 + 3) * 4".
struct Decoder {
  Walker w;
  const OperandNamer& namer;
  std::vector<DecodedValue> stack;
  std::vector<std::string> chains; // open short-circuit groups

  bool pushOperands(int n) {
    if (!w.has(2 * n)) return false;
    for (int i = 0; i < n; ++i) {
      int d = readOperand(w, w.pos);
      w.pos += 2;
      DecodedValue v{operandText(d, namer), ATOM};
      if (d < 256) v.small = d;
      stack.push_back(v);
    }
    return true;
  }
  bool pop(DecodedValue& v) {
    if (stack.empty() || stack.back().groupMark) return false;
    v = std::move(stack.back());
    stack.pop_back();
    return true;
  }
  bool binary(int op) {
    DecodedValue r, l;
    // The right operand was pushed last and so comes off first.
    if (!pop(r) || !pop(l)) return false;
    int p = operatorPrecedence(op);
    bool leftParens, rightParens;
    if (op == OP_CONCAT) { // right-associative, binds tighter than comparisons
      p = 7;
      // Equal precedence needs parentheses on the left only: A & (B & C) prints as A & B & C,
      // while (A & B) & C keeps them.
      leftParens = l.precedence <= p;
      rightParens = r.precedence < p;
    } else if (op == OP_ASSIGN || (op >= OP_MUL_ASSIGN && op <= OP_SUB_ASSIGN)) {
      p = 4;
      leftParens = l.precedence < ATOM;
      // A right side that is itself an assignment has precedence 4 and stays bare, so A = B = 1
      // prints as a chain.
      rightParens = r.precedence < p;
    } else if (p == 6) { // one comparison per level
      leftParens = l.precedence <= p;
      rightParens = r.precedence <= p;
    } else {
      // These operators group from the left, so an equal precedence needs parentheses only on the
      // right: (10 - 4) - 3 prints as 10 - 4 - 3, but 10 - (4 - 3) keeps them.
      leftParens = l.precedence < p;
      rightParens = r.precedence <= p;
    }
    const char* text = operatorText(op);
    if (!*text) return false;
    stack.push_back({wrap(l, leftParens) + " " + text + " " + wrap(r, rightParens), p});
    return true;
  }
  bool unary(int op) {
    DecodedValue v;
    if (!pop(v)) return false;
    switch (op) {
    case OP_NOT: stack.push_back({"NOT " + wrap(v, v.precedence < 5), 5}); return true;
    case OP_TILDE_NOT: stack.push_back({"~" + wrap(v, v.precedence < 13), 13}); return true;
    case OP_NEGATE: stack.push_back({"-" + wrap(v, v.precedence < 13), 13}); return true;
    default: stack.push_back({std::string(operatorText(op)) + "(" + v.text + ")", ATOM}); return true;
    }
  }
  // Pops n values into "a, b, c" (sep between them).
  bool popList(int n, std::string& out, const char* sep = ", ") {
    if (static_cast<int>(stack.size()) < n) return false;
    // The last argument is on top, so the list is filled from its end. pop fails at a group mark,
    // which keeps a list from taking values of an outer group.
    std::vector<DecodedValue> args(n);
    for (int i = n - 1; i >= 0; --i)
      if (!pop(args[i])) return false;
    for (int i = 0; i < n; ++i) {
      if (i) out += sep;
      out += args[i].text;
    }
    return true;
  }
  // The byte at pos gives the argument count, and the first operand of its group is the function
  // or variable number, so at least one operand is required. The other n - 1 operands belong to
  // what follows the call and are pushed above its result.
  bool call(int op) {
    if (!w.has(1)) return false;
    int argc = code()[w.pos] & CODE_MASK;
    int n = w.prefixCount();
    if (n < 1 || !w.has(2 * n)) return false;
    int id = readOperand(w, w.pos);
    w.pos += 2;
    std::string name;
    if (op == OP_CALL_STRING) {
      name = id == fn::STR_BELL ? "BELL" : id == fn::STR_NEWPAGE ? "NEWPAGE" : stringFunctionName(id);
      if (id == fn::STR_SUBSTRING) {
        DecodedValue to, from, text;
        if (argc != 3 || !pop(to) || !pop(from) || !pop(text)) return false;
        stack.push_back({wrap(text, text.precedence < ATOM) + "(" + from.text + ":" + to.text + ")", ATOM});
        return pushOperands(n - 1);
      }
    } else if (op == OP_CALL_NUMERIC) {
      name = numericFunctionName(id);
    } else {
      name = operandText(id, namer);
    }
    if (name.empty()) return false;
    if (argc == 0) {
      // Written without an argument list: the function's own number was
      // pushed before the call.
      if (op == OP_CALL_STRING || op == OP_CALL_NUMERIC) {
        if (stack.empty() || stack.back().small != id) return false;
      } else if (stack.empty() || stack.back().text != name) {
        return false;
      }
      stack.pop_back();
      stack.push_back({name, ATOM});
      return pushOperands(n - 1);
    }
    std::string args;
    if (op == OP_RANGE) {
      if (argc != 2 || !popList(2, args, ":")) return false;
    } else if (!popList(argc, args)) {
      return false;
    }
    stack.push_back({name + "(" + args + ")", ATOM});
    return pushOperands(n - 1);
  }
  const std::uint8_t* code() const { return w.code; }

  // Starts at the count byte of a clause. Each value left on the stack at the end is a separate
  // expression and is appended in written order.
  int run(std::vector<std::string>& values) {
    if (!w.has(1)) return ERR_MALFORMED_LINE;
    int count = code()[w.pos++];
    if (count >= HIGH_TERMINATE_CLAUSE) return ERR_MALFORMED_LINE;
    if (count > 0) {
      if (!pushOperands(count)) return ERR_MALFORMED_LINE;
      for (;;) {
        if (!w.has(1)) return ERR_MALFORMED_LINE;
        int op = code()[w.pos] & CODE_MASK;
        int n = w.prefixCount();
        if (n < 0) return ERR_MALFORMED_LINE;
        if (op == 0) {
          // Operands behind the end byte are passed over, not pushed, since they are no part of
          // the expression values.
          if (!w.skipOperands(n)) return ERR_MALFORMED_LINE;
          break;
        }
        // The operator takes its values before the operands of its group are pushed, because those
        // were written after it and must lie above its result.
        if (!step(op)) return ERR_MALFORMED_LINE;
        if (!pushOperands(n)) return ERR_MALFORMED_LINE;
      }
    }
    // A short-circuit group that was never closed makes the code malformed.
    if (!chains.empty()) return ERR_MALFORMED_LINE;
    for (auto& v : stack) {
      if (v.groupMark) return ERR_MALFORMED_LINE;
      values.push_back(std::move(v.text));
    }
    return 0;
  }

  bool step(int op) {
    switch (op) {
    case OP_SHIFT_LEFT: case OP_SHIFT_RIGHT: case OP_POWER: case OP_MULTIPLY: case OP_DIVIDE:
    case OP_PERCENT: case OP_ADD: case OP_SUBTRACT: case OP_ASSIGN: case OP_CONCAT:
    case OP_GREATER: case OP_LESS: case OP_GREATER_EQUAL: case OP_LESS_EQUAL:
    case OP_NOT_EQUAL: case OP_EQUAL: case OP_MUL_ASSIGN: case OP_DIV_ASSIGN:
    case OP_ADD_ASSIGN: case OP_SUB_ASSIGN:
      return binary(op);
    case OP_NOT: case OP_TILDE_NOT: case OP_NEGATE: case OP_ABS: case OP_INT: case OP_SGN:
      return unary(op);
    case OP_SUBSTR_ASSIGN: {
      DecodedValue src, to, from, target;
      if (!pop(src) || !pop(to) || !pop(from) || !pop(target)) return false;
      stack.push_back({target.text + "(" + from.text + ":" + to.text + ") = " + src.text, 4});
      return true;
    }
    case OP_ELEMENT_CONST: {
      DecodedValue a;
      if (!w.has(1) || !pop(a)) return false;
      int k = code()[w.pos] & CODE_MASK;
      int n = w.prefixCount();
      if (n < 0) return false;
      stack.push_back({a.text + "(" + std::to_string(k) + ")", ATOM});
      return pushOperands(n);
    }
    case OP_CALL_USER: case OP_CALL_STRING: case OP_CALL_NUMERIC: case OP_ELEMENT:
    case OP_REDIM: case OP_RANGE: case OP_FUNCTION_REF:
      return call(op);
    case OP_GROUP_BEGIN: {
      // Written after the group's first value: the mark goes below it.
      DecodedValue first;
      if (!pop(first)) return false;
      stack.push_back({"", 0, -1, true});
      stack.push_back(std::move(first));
      // Each open group collects its text in an entry of its own, so groups can nest. For A AND B
      // the mark goes below A, OP_SHORT_AND moves "A AND " into the chain, B is pushed, and
      // OP_GROUP_END removes the mark and pushes "A AND B" with precedence 4.
      chains.emplace_back();
      return true;
    }
    case OP_SHORT_AND: case OP_SHORT_OR: {
      DecodedValue v;
      if (chains.empty() || !pop(v)) return false;
      if (stack.empty() || !stack.back().groupMark) return false;
      // A nested group has precedence 4 and so gets parentheses, which keeps the grouping apart
      // where AND and OR mix.
      chains.back() += wrap(v, v.precedence <= 4) + (op == OP_SHORT_AND ? " AND " : " OR ");
      return true;
    }
    case OP_GROUP_END: {
      DecodedValue v;
      if (chains.empty() || !pop(v)) return false;
      if (stack.empty() || !stack.back().groupMark) return false;
      stack.pop_back();
      std::string text = chains.back() + wrap(v, v.precedence <= 4);
      chains.pop_back();
      stack.push_back({text, 4});
      return true;
    }
    case OP_IO_SPLIT:
      // Leaves the stack as it is; operands in its group are still pushed by run.
      return true;
    default:
      return false; // never written by the expression compiler
    }
  }
};

} // namespace

// pos must be at the count byte of a clause. It moves behind the expression part only on success,
// and the texts are appended to what values already holds.
int decodeExpressions(const std::uint8_t* code, int length, int& pos, const OperandNamer& namer,
                      std::vector<std::string>& values) {
  if (!code || length < 0 || pos < 0 || pos >= length) return ERR_MALFORMED_LINE;
  Decoder d{Walker{code, length, pos}, namer, {}, {}};
  int e = d.run(values);
  if (e == 0) pos = d.w.pos;
  return e;
}

namespace {

const LineEntry* entryLine(const FlowStackEntry& e) {
  // An entry without a program, without lines or with an index outside them gives null, which the
  // callers below turn into 0.
  if (!e.flow_pcb || !e.flow_pcb->lineptr || e.lineIndex < 0 || e.lineIndex >= e.flow_pcb->m_lineCount)
    return nullptr;
  return &e.flow_pcb->lineptr[e.lineIndex];
}

} // namespace

int flowEntryLineNumber(const FlowStackEntry& entry) {
  const LineEntry* le = entryLine(entry);
  return le ? le->lineNumber() : 0;
}

// 0 also stands for a line without code and for an offset that clauseNumberAt cannot place.
int flowEntryClauseNumber(const FlowStackEntry& entry) {
  const LineEntry* le = entryLine(entry);
  if (!le || !le->codePointer) return 0;
  return clauseNumberAt(le->codePointer, le->codePointer[-1], entry.clauseOffset);
}

void flowEntryPosition(const FlowStackEntry& entry, int& lineNumber, int& clauseNumber) {
  lineNumber = flowEntryLineNumber(entry);
  clauseNumber = flowEntryClauseNumber(entry);
}

} // namespace zq
