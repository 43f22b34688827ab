// Source line tokenizer: cuts the next expression, word or statement part
// out of a program line and normalises it (upper case outside quotes, blanks
// kept only where they separate operators and the words NOT, AND, OR).
// It is the one place that knows where an expression ends.
#pragma once

#include <cstdint>

namespace zq {

// Operator characters: blanks beside them are kept as one blank.
inline constexpr const char* OPERATOR_CHARACTERS = "=<>&|*/+-^~";

// Cuts the expression at the start of `source` into `dest` (normalised,
// zero-terminated; dest may be source itself, the result is never longer).
// With keepParentheses set, "(" and ")" are not counted (a ")" may close an
// outer construct). Returns the number of source characters consumed
// (leading blanks included; the delimiter is not consumed), -1003 when the
// text ends inside a string, -1020 when parentheses do not balance. On an
// error, errorAt (when given) receives the offset of the opening quote or of
// the innermost "(" left open.
int scanExpressionText(const char* source, char* dest, bool keepParentheses,
                       int* errorAt = nullptr);

// Length of the identifier (letter or "_", then letters, digits, "_") at
// the start of text; 0 when there is none.
int identifierLength(const char* text);

// Bytes a counted name (length byte, characters) takes in the dictionary
// name table: (length + 5) rounded down to a multiple of 4; 0 for none.
int countedNameSize(const std::uint8_t* countedName);

// What begins a clause.
enum class StatementKind {
  Empty,        // nothing before the end of the line, ":" or "!"
  Keyword,      // a statement keyword; see keyword
  Assignment,   // LET without its keyword
  ImplicitGoto, // after THEN or ELSE: a line number or label alone
  ElsePart,     // the clause begins with "ELSE " (it belongs to an IF)
};

struct StatementStart {
  StatementKind kind = StatementKind::Empty;
  int indent = 0;        // leading blanks (the indentation token holds at most 40)
  int keyword = 0;       // statementTable number for Keyword
  int statementCode = 0; // its statement code
  int textOffset = 0;    // offset of the clause text after the indentation
  int wordLength = 0;    // characters of the keyword as written (for Keyword)
};

// Recognises the statement at the start of a clause. afterThenElse: the
// clause follows THEN or ELSE; firstOfLine: SYSTEM and IGNORE stay keywords
// even when "=" follows. Returns 0, or the scan's negative error.
int recognizeStatement(const char* clause, bool afterThenElse, bool firstOfLine,
                       StatementStart& out);

} // namespace zq
