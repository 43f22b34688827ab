// Statement compiler: one statement of a program line into one clause
// (expression part in ctx.code, statement part in `part`), with its stored
// source items. The line assembler (lines.h) drives it statement by
// statement and joins the clauses into the line's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/expr.h"
#include "zqs/compiler/tokenizer.h"
#include "zqs/runtime/pcb.h"

namespace zq {

// Statement part of the clause being built: the statement byte's group,
// then keyword and error-clause groups, each with its 16-bit operands.
struct StatementPart {
  struct Group {
    std::uint8_t code;
    std::vector<std::uint16_t> operands;
  };
  std::vector<Group> groups;

  void begin(int statementCode) { groups.assign(1, Group{static_cast<std::uint8_t>(statementCode), {}}); }
  void group(int code) { groups.push_back(Group{static_cast<std::uint8_t>(code & CODE_MASK), {}}); }
  void operand(std::uint16_t v) { groups.back().operands.push_back(v); }
  // Appends the encoded groups and the final byte to out; operandOffsets
  // receives the offset in out of every operand, in order. 0 or 1080.
  int encode(std::vector<std::uint8_t>& out, std::vector<int>* operandOffsets = nullptr) const;
};

// Compile-record bits of a line (what the program check must redo).
inline constexpr std::uint8_t LINE_HAS_DEF = 0x08;      // DEF or FNEND: functions again
inline constexpr std::uint8_t LINE_CHANGED_BIT = 0x01;
inline constexpr std::uint8_t LINE_UNCHECKED = 0x04;    // placeholders or unresolved refs
inline constexpr std::uint8_t LINE_HAS_LIBRARY = 0x10;
inline constexpr std::uint8_t LINE_HAS_OPTION = 0x20;

// The compiler work area of one line.
struct LineWork {
  enum class Pending { None, Else, DoUntil, LoopUntil };

  CompileContext ctx;
  PCB* pc = nullptr;
  std::string text;                // the line's text after its number
  int pos = 0;                     // current position in text
  bool numbered = false;
  bool running = false;            // a program runs: DIM, OPTION, DEF, LIBRARY refused
  int errorOffset = 0;             // where compiling stopped

  std::vector<std::uint8_t> code;  // finished clauses of the line
  std::string source;              // stored source items
  int sourceMark = 0;              // text copied into source up to here

  StatementPart part;
  int statementCode = 0;
  int statements = 0;              // finished on this line
  bool standAlone = false;         // a statement that must stand alone is on the line
  bool mustBeFirst = false;        // the current statement must start the line
  bool afterThenElse = false;
  bool ifOnLine = false;
  bool blockIf = false;            // IF ... THEN ended the line
  Pending pending = Pending::None;
  int ifTargetField = -1;          // offset in code of the line's IF target
  bool ioSplit = false;            // the I/O specification is set aside in `spec`
  CodeBuffer spec;
  bool hasErrorClauses = false;
  bool endIf = false;              // END IF: nothing may follow it on the line
  bool swallowed = false;          // the statement took the rest of the line
  std::uint8_t compileFlags = 0;   // LINE_* bits above
  std::uint8_t optionData[5] = {};
  bool hasOption = false;
  bool defSingleLine = false;      // DEF ... = expr
  int defResult = 0;               // the DEF's function entry
};

// Starts a line of program pc (text without its line number).
void beginLineWork(LineWork& wk, PCB& pc, const std::string& text, bool numbered);

// Compiles the statement recognised at wk.pos (st from recognizeStatement
// on wk.text + wk.pos). The expression part is left in wk.ctx.code, the
// statement part in wk.part; wk.pos ends after the statement. 0 or a
// negative error (wk.errorOffset set).
int compileStatement(LineWork& wk, const StatementStart& st);

// Copies the text from wk.sourceMark to `to` into the stored source.
void emitSource(LineWork& wk, int to);

// Stored-source token helpers.
void putSourceToken(std::string& source, int token, const std::string& text);

} // namespace zq
