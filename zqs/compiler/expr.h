// Expression compiler: turns one expression of a statement into the
// expression part of a clause (operands in reverse Polish order with
// operator bytes between them, see clause.h). Two compilers of the same
// shape call each other: the string-expression compiler and the
// numeric-expression compiler. Names resolve to dictionary numbers; new
// variables and literals become dictionary entries of the line, installed
// into the program when the line is stored.
//
// Errors are returned negated, with CompileContext::errorOffset set to the
// text position where the failing element starts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"

namespace zq {

inline constexpr int OPERATOR_STACK_SIZE = 502;
inline constexpr int MAX_NAME_LENGTH = 30;
inline constexpr int DEFAULT_STRING_LENGTH = 18;
inline constexpr int DEFAULT_ARRAY_SIZE = 10;
inline constexpr int MAX_SUBSCRIPTS = 7;

// Level flags kept under each "(" mark and assignment mark.
inline constexpr std::uint8_t LEVEL_SHORT_CIRCUIT = 0x01;
inline constexpr std::uint8_t LEVEL_RELATIONAL = 0x02;
inline constexpr std::uint8_t LEVEL_ASSIGNMENT = 0x04;

// A dictionary entry created on the line being compiled; it gets its number
// at once and goes into the program when the line is stored.
struct LineDictEntry {
  int number = 0;
  std::string name;                        // "" for a literal
  int size = 0;                            // dictEntrySize of the entry
  std::unique_ptr<std::uint64_t[]> storage; // the entry, `size` bytes, zeroed
  DictEntry* entry() const { return reinterpret_cast<DictEntry*>(storage.get()); }
};

struct DictionaryIndex; // hash index of a program's names and literals

// The compiler work area (one per interpreter; the statement compiler owns
// it). The code buffer holds the clause's expression part with its open
// operand group; the operator stack may hold the statement part below the
// marks that expressions push.
struct CompileContext {
  CompileContext();
  ~CompileContext();
  CompileContext(const CompileContext&) = delete;
  CompileContext& operator=(const CompileContext&) = delete;

  PCB* program = nullptr;
  CodeBuffer code;
  std::uint8_t opr[OPERATOR_STACK_SIZE] = {};
  int oprTop = 0;

  // Per statement, set by the statement compiler.
  bool comparisonMode = false;   // "=" compares (IF, DO, LOOP conditions)
  bool dimStatement = false;     // names are being declared
  bool libraryStatement = false; // FN names are references (operator 39)
  bool matStatement = false;     // names may carry "MAT "
  bool inputTargets = false;     // each expression is a place given a value (READ, INPUT ...)
  bool inDefBody = false;
  // Settings: the DIMONLY directive, and whether the line has a number.
  bool dimOnly = false;
  bool numberedLine = false;

  int errorOffset = 0; // text position of the last error

  std::vector<LineDictEntry> lineEntries;
  std::unique_ptr<DictionaryIndex> index;
  // Sub-expressions of the current expression already found invalid (their
  // position and mode -> error and its position), so that trying both kinds
  // of expression at every nesting level never repeats failed work.
  std::unordered_map<std::uint64_t, std::pair<int, int>> failedParses;
};

// Starts a new line for program pc: empties the code buffer, the operator
// stack and the line's entries, and brings the name index up to date.
void beginLine(CompileContext& ctx, PCB& pc);
// Drops the name and literal index. Whoever frees or reloads a program's
// dictionary (LOAD, CLEAR, SAVE conversions) calls it, so that no name is
// looked up in a stale index.
void forgetDictionaryIndex(CompileContext& ctx);
// Starts a new clause on the same line (the line's entries stay).
void beginClause(CompileContext& ctx);

// Compile one expression at the start of text (normalised by the tokenizer)
// into ctx.code. Return the characters used (the expression ends at the end
// of the text, or at a ")" that closes no level of it), or a negative error.
// On failure the code, the operator stack and the flags are as before.
int compileStringExpression(CompileContext& ctx, const char* text);
int compileNumericExpression(CompileContext& ctx, const char* text);
// String compiler first, then, on a non-fatal failure, the numeric one.
// kind receives ARG_STRING or ARG_NUMERIC (funcodes.h).
int compileExpression(CompileContext& ctx, const char* text, std::uint8_t* kind = nullptr);

// Writes an operator byte to the code (closing the open group). 0, 1080, 1050.
int pushOperator(CompileContext& ctx, int op);

// True for errors that end compiling at once (1032, 1034, 1042, 1050, 1080,
// 9000); any other lets the caller try the other kind of expression.
bool isFatalCompileError(int error);

// Finds a variable or function by name (upper case, with "$" for strings)
// among the program's entries and the line's. 0 with number/entry set, or
// 0 with number 0 when absent.
int findDictEntry(CompileContext& ctx, std::string_view name, int& number, DictEntry*& entry);
// Finds or creates the pooled literal of a value: 0 with the number, or 9000.
int numericLiteral(CompileContext& ctx, double value, int& number);
int stringLiteral(CompileContext& ctx, std::string_view value, int& number);
// A new entry on the line's list with the next free number (the line's
// entries are numbered after the program's). Null when the dictionary is
// full (32510 entries) or memory runs out.
DictEntry* newDictEntry(CompileContext& ctx, int entrySize, std::string_view name, int& number);
// Entry of a dictionary number, whether installed or on the line's list.
DictEntry* dictEntryOf(CompileContext& ctx, int number);
// Name of a number: the variable name, or the literal in source form.
std::string dictNumberText(CompileContext& ctx, int number);

// Installs the line's entries into the program at their numbers (arrays
// get their storage). 0, or 9000 (nothing is then installed).
int installLineEntries(CompileContext& ctx);

// Makes e a scalar string of exactly len bytes (heap block reallocated when
// the length changes; an inline value must have room). 0 or 9000.
int assignStringValue(DictEntry& e, const char* bytes, int len);
// DIM: first declaration sets 0x10 of the declared type, a repeated one 0x20.
void markDeclared(DictEntry& e);
// Clears a number's name and entry slots (its heap value is freed).
void removeDictEntry(PCB& pc, int number);

} // namespace zq
