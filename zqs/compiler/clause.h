// Clause code: the compiled form of one program line, written by the
// compiler, run by the executor and stored unchanged in program files.
//
// Line block (one heap block per line):
//
//   width      item
//   1          code length L (at most 255, always odd: a 0x40 is appended
//              when the code would be even)
//   L          code: one or more clauses, then an end byte 0x40..0x7E
//   2          source record length S (native order), counting these bytes
//   S - 2      stored source text, zero-terminated, padded to even length
//
// Count prefix, top two bits of every operator byte and group byte:
//
//   00  no operands follow         10  one 2-byte operand follows
//   11  a count byte n (1..63), then n operands
//   01  no operands; a final byte (ends a clause's statement part)
//
// Operands are 16-bit little-endian. In the expression part numbers 256 and
// up are dictionary numbers, 0..255 immediate values (function codes).
//
// Clause:
//
//   initial count n (0..63)
//   if n > 0:  n operands, then operator bytes (each followed by the operands
//              its prefix announces), then a terminator (low six bits 0)
//   statement byte (low six bits = statement code) and further group bytes,
//   up to and including the final byte (prefix 01)
//
// After a clause: the next initial count, a separator 0x7F and another
// clause, or an end byte (prefix 01, low bits other than 63).
//
// Calls and subscripts (operators 32..36, 38, 39) are followed by an
// argument byte: count in the low six bits, the prefix of the operands that
// follow in the top bits; the first of those operands names the function or
// array. Operator 37 is followed by a byte holding a constant subscript
// (0..63) and the prefix.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zq {

struct CountedString;
struct FlowStackEntry;
struct LineEntry;
struct PCB;

// ---- Sizes and special bytes ----
inline constexpr int MAX_LINE_CODE = 255;          // code bytes of one line
inline constexpr int MAX_CODE_BEFORE_LAST = 250;   // while further statements follow
inline constexpr int HIGH_TERMINATE_CLAUSE = 64;   // initial counts are below it
inline constexpr int MAX_GROUP_OPERANDS = 63;
inline constexpr std::uint8_t CLAUSE_SEPARATOR = 0x7F;
inline constexpr std::uint8_t LINE_END = 0x40;
inline constexpr std::uint8_t EXPRESSION_END = 0x00;
inline constexpr std::uint8_t CLOSING_FINAL = 0x6F; // group 47 as a final byte
inline constexpr int CLOSING_GROUP = 47;
inline constexpr int GROUP_CHANNEL = 16;           // #n of an I/O statement
inline constexpr int GROUP_PRINT_SEPARATORS = 20;  // separator codes of a PRINT list
inline constexpr int GROUP_WAIT = 12;              // WAIT= seconds
inline constexpr int GROUP_BORDER = 15;            // BORDER of a PRINT
inline constexpr int GROUP_MENU = 33;              // DISPLAY/INPUT MENU
inline constexpr int GROUP_MENU_TEXT = 34;         // ... TEXT, DATA, STATUS: one part
inline constexpr int GROUP_MENU_DATA = 35;
inline constexpr int GROUP_MENU_STATUS = 36;
inline constexpr int MAX_RECORDED_CLAUSES = 7;     // clause offsets kept per line

inline constexpr std::uint8_t PREFIX_MASK = 0xC0;
inline constexpr std::uint8_t PREFIX_NONE = 0x00;
inline constexpr std::uint8_t PREFIX_ONE = 0x80;
inline constexpr std::uint8_t PREFIX_COUNT = 0xC0;
inline constexpr std::uint8_t PREFIX_FINAL = 0x40;
inline constexpr std::uint8_t CODE_MASK = 0x3F;

// ---- Expression operators (low six bits) ----
enum Op : std::uint8_t {
  OP_SHIFT_LEFT = 1,     // <<
  OP_SHIFT_RIGHT = 2,    // >>
  OP_AND = 3,            // logical and of two numbers (result 1 or 0)
  OP_OR = 4,             // logical or
  OP_RESERVED_5 = 5,
  OP_POWER = 7,          // **
  OP_MULTIPLY = 8,       // *
  OP_DIVIDE = 9,         // /
  OP_PERCENT = 10,       // %
  OP_ADD = 11,           // +
  OP_SUBTRACT = 12,      // -
  OP_ASSIGN = 13,        // = or := : top operand into the one below
  OP_SUBSTR_ASSIGN = 14, // X$(a:b) = v (four operands)
  OP_CONCAT = 15,        // &
  OP_GREATER = 17,       // >
  OP_LESS = 18,          // <
  OP_GREATER_EQUAL = 19, // >= =>
  OP_LESS_EQUAL = 20,    // <= =<
  OP_NOT_EQUAL = 21,     // <> >< ~=
  OP_EQUAL = 22,         // == (and = when comparing)
  OP_LIST_COMPARE = 23,  // left against right and n further operands
  OP_MUL_ASSIGN = 24,    // *=
  OP_DIV_ASSIGN = 25,    // /=
  OP_ADD_ASSIGN = 27,    // +=
  OP_SUB_ASSIGN = 28,    // -=
  OP_ASSIGN_MARK = 31,   // operator stack only: start of an assignment's right side
  OP_CALL_USER = 32,     // FNname(...)
  OP_CALL_STRING = 33,   // NAME$(...)
  OP_CALL_NUMERIC = 34,  // NAME(...)
  OP_ELEMENT = 35,       // A(i, j, ...)
  OP_REDIM = 36,         // A(i, j, ...) as the target of MAT
  OP_ELEMENT_CONST = 37, // A(k), k 0..63 in the next byte
  OP_RANGE = 38,         // A(i:j)
  OP_FUNCTION_REF = 39,  // FNname in LIBRARY: push the number itself
  OP_NOT = 48,           // NOT
  OP_TILDE_NOT = 49,     // ~ prefix
  OP_NEGATE = 50,        // - prefix
  OP_ABS = 51,           // ABS(
  OP_INT = 52,           // INT(
  OP_SGN = 53,           // SGN(
  OP_GROUP_BEGIN = 58,   // start of a short-circuit group
  OP_GROUP_END = 59,     // end of a short-circuit group
  OP_IO_SPLIT = 60,      // between an I/O list and its specification
  OP_SHORT_AND = 61,     // AND, &&
  OP_SHORT_OR = 62,      // OR, ||
  OP_PAREN = 63,         // operator stack only: "(" and bottom mark
};

// Compile-time precedence of an operator (higher binds tighter); 0 for
// codes that never wait on the operator stack.
int operatorPrecedence(int op);
// Operators followed by an argument byte (32..36, 38, 39).
inline bool hasArgumentByte(int op) {
  return (op >= OP_CALL_USER && op <= OP_REDIM) || op == OP_RANGE || op == OP_FUNCTION_REF;
}
// Source spelling of an operator for listings ("+", "AND" ...), "" if none.
const char* operatorText(int op);

// ---- Statement codes (low six bits of the statement byte) ----
enum StatementCode : std::uint8_t {
  ST_NONE = 0, ST_LET = 1, ST_MAT = 2, ST_REM = 3, ST_PAUSE = 4, ST_USE = 5, ST_RANDOMIZE = 6,
  ST_OPTION = 7, ST_TRACE = 8, ST_DIM = 11, ST_DATA = 12, ST_LIBRARY = 13, ST_DISPLAY = 16,
  ST_RESTORE = 17, ST_OPEN = 18, ST_CLOSE = 19, ST_READ = 20, ST_WRITE = 21, ST_REREAD = 22,
  ST_REWRITE = 23, ST_PRINT = 24, ST_INPUT = 25, ST_LINPUT = 26, ST_RINPUT = 27,
  ST_DELETE = 28, ST_RELEASE = 29, ST_FORM = 30, ST_RESERVE = 31, ST_GOSUB = 32,
  ST_RETURN = 33, ST_FOR = 34, ST_NEXT = 35, ST_JUMP = 36, ST_DEF = 38, ST_FNEND = 39,
  ST_IF = 40, ST_ON = 41, ST_CONTINUE = 42, ST_RETRY = 43, ST_GOTO = 44, ST_EXIT = 45,
  ST_STOP = 46, ST_END = 47, ST_CHAIN = 49, ST_EXECUTE = 54, ST_SYSTEM = 55, ST_IGNORE = 56,
  ST_SELECT = 57, ST_CASE = 58, ST_DO = 59, ST_LOOP = 62,
};
// Statement keyword of a code ("" for none or an internal code).
const char* statementName(int code);

// ---- Error conditions (low bits of an error-clause group, prefix 10) ----
enum Condition : std::uint8_t {
  COND_SOFLOW = 32, COND_CONV = 33, COND_OFLOW = 34, COND_HELP = 35, COND_ZDIV = 36,
  COND_ATTN = 37, COND_FNKEY = 38, COND_EVENT = 39, COND_ERROR = 40, COND_LOCKED = 43,
  COND_EOF = 56, COND_IOERR = 57, COND_NOKEY = 58, COND_NOREC = 59, COND_DUPREC = 60,
  COND_PAGEOFLOW = 61, COND_TIMEOUT = 62, COND_EXIT = 63,
};

// Line references in the statement part.
inline constexpr std::uint16_t LINE_UNRESOLVED = 0xFFFF;
inline constexpr std::int16_t TARGET_SYSTEM = -2;
inline constexpr std::int16_t TARGET_IGNORE = -3;

// ---- Stored source tokens (bytes below 8) ----
enum SourceToken : std::uint8_t {
  SRC_STATEMENT = 1,   // + statement code
  SRC_KEYWORD = 2,     // + clause keyword code
  SRC_LINE_NUMBER = 3, // + length, digits
  SRC_LABEL = 4,       // + length, label
  SRC_TEXT = 5,        // + length, text as written
  SRC_REMARK = 6,      // + length, remark from "!"
  SRC_INDENT = 7,      // + count of leading blanks (at most 40)
};
inline constexpr int MAX_INDENT = 40;

// ---- Reading trusted code (already validated) ----

// Decodes the count prefix at p and steps over it (and the count byte):
// 0, 1, n, or -1 for a final byte (p is then left on it).
int readPointerCount(const std::uint8_t*& p);

// Steps through validated code; the checks are internal assertions.
struct CodeCursor {
  const std::uint8_t* p;

  // Over an initial count, its operands and the operator groups up to and
  // including the terminator (only the count byte for a count of 0).
  void skipClauseHeader();
  // Over groups with prefix 00, 10, 11 and then the final byte.
  void skipOperands();
};

// ---- Writing code ----

// The code of one clause being compiled: the expression part with its open
// operand group. The group byte sits at `group`; the operands written since
// follow it up to `end`.
struct CodeBuffer {
  static constexpr int CAPACITY = MAX_LINE_CODE; // code a line may hold
  std::uint8_t bytes[CAPACITY];
  int end = 1;
  int group = 0;

  CodeBuffer() { bytes[0] = 0; }
  // Starts an empty clause: the initial group byte, no operands.
  void reset() { bytes[0] = 0; end = 1; group = 0; }
  // 0, or 1050 when the buffer is full.
  int putByte(std::uint8_t b);
  int putOperand(std::uint16_t value);
  // Operands written into the open group.
  int openOperands() const { return (end - group - 1) / 2; }
};

// Closes the open group: stores the count prefix in its byte (moving the
// operands up and inserting a count byte for 2..63 operands); `end` becomes
// the place of the next group byte. 0, 1080 for 64 or more operands, 1050
// when the buffer is full.
int closeOperandGroup(CodeBuffer& code);
// Closes the open group and starts a new one with this operator code.
int startGroup(CodeBuffer& code, std::uint8_t op);
// Finishes an expression part: closes the open group, turns the initial
// group into the initial count and appends the terminator when the clause
// has operands. Afterwards bytes[0..end) is the clause's expression part.
int finishExpressionPart(CodeBuffer& code);

// ---- Walking untrusted code ----

// Layout of one clause as found by a validating walk.
struct ClauseLayout {
  int start;            // offset of the initial count
  int initialCount;
  int statementOffset;  // offset of the statement byte
  int statementCode;
  int end;              // one past the final byte
};

struct LineLayout {
  int clauseCount = 0;
  int offsets[MAX_RECORDED_CLAUSES] = {}; // first seven clause starts
  int endOffset = 0;                      // offset of the end byte
  std::vector<ClauseLayout> clauses;      // filled only when asked for
};

// Walks a line's code of `length` bytes without trusting it. 0, or 9999
// when the code is malformed (a walk past the end, an initial count of 64
// or more where a clause must start, a missing end byte). When `layout` is
// given it receives the clause offsets (and every clause when `allClauses`).
int validateLineCode(const std::uint8_t* code, int length, LineLayout* layout,
                     bool allClauses = false);

// What a line's code may touch: every operand of 256 and up (dictionary
// numbers, and whatever numbers of that size the statement parts hold, so
// the list may say more than the line names but never less), whether it
// calls a user function, and its statement codes (bit n: code n).
struct LineEffects {
  static constexpr int FIRST_NAME = 256;
  std::vector<std::uint16_t> names;
  bool callsUser = false;
  std::uint64_t statements = 0;
  bool runs(int statementCode) const { return (statements >> statementCode) & 1; }
};
// Fills out from a line's code of `length` bytes, walked without trusting
// it: 0, or 9999 when the code is malformed.
int scanLineEffects(const std::uint8_t* code, int length, LineEffects& out);

// Number (from 1) of the clause containing a code offset; 0 when the code
// is malformed or the offset is past the line. A FORM clause reaches to
// the end of the line.
int clauseNumberAt(const std::uint8_t* code, int length, int offset);
// Offset of clause n (from 1); ERR_NO_SUCH_CLAUSE when the line has fewer.
int findClauseOffset(const std::uint8_t* code, int length, int n);

// The same for a stored line (its length byte precedes the code).
int clauseNumberAt(const LineEntry& line, int offset);
int findClauseOffset(const LineEntry& line, int n);
// Whether a clause of a stored line starts at the offset (an error position
// kept across a change of the line must still name one).
bool startsClause(const LineEntry& line, int offset);

// Position of a flow entry for reports: the number of the line its line
// index names (0 for a negative index), the clause number (from 1) at its
// clause offset (0 when there is no line).
int flowEntryLineNumber(const FlowStackEntry& entry);
int flowEntryClauseNumber(const FlowStackEntry& entry);
void flowEntryPosition(const FlowStackEntry& entry, int& lineNumber, int& clauseNumber);

// The compiled FORM items of a FORM line: the string literal its first
// clause names. Null when the first clause has no operands (or a count above
// 63), is not a FORM statement, or does not name a string literal.
const CountedString* findReferencedForm(const PCB& pc, const LineEntry& line);

// ---- Decoding ----

// Text of a dictionary number in decoded expressions (a name, or a literal
// in source form). Without one, numbers print as "#n".
using OperandNamer = std::function<std::string(int dictNumber)>;

// A readable listing of a line's code, one clause per line, for traces and
// tests: "3 [256 257 258] +(11) =(13) ; LET(1) final". An error marker
// "<malformed>" ends the listing of bad code.
std::string disassembleLine(const std::uint8_t* code, int length, const OperandNamer& namer = {});

// Rebuilds source expressions from a clause's expression part starting at
// code[pos] (an initial count): one text per value the part leaves on the
// operand stack, in order. Parentheses are written only where precedence
// needs them. 0, or 9999 for malformed code or code the compiler never
// writes. pos is left on the statement byte.
int decodeExpressions(const std::uint8_t* code, int length, int& pos, const OperandNamer& namer,
                      std::vector<std::string>& values);

} // namespace zq
