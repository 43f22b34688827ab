// The statement compiler's common part: the cursor over a statement's text,
// its expression, line references and error clauses, shared by the
// statements (statements.cpp) and the I/O statements with their
// specifications and lists (iostatements.cpp).
#pragma once

#include "zqs/compiler/statements.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/form.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"

namespace zq::statementdetail {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool isIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct CompilerBase {
  LineWork& wk;
  const char* s; // wk.text
  bool fieldsList = false;  // the I/O list of a FIELDS or SELECT statement
  // Most arrays one group takes (the marker is one byte).
  static constexpr int MAX_ARRAY_GROUP = 255;

  explicit CompilerBase(LineWork& w) : wk(w), s(w.text.c_str()) {}

  char at(int i) const { return i < static_cast<int>(wk.text.size()) ? s[i] : '\0'; }
  char cur() const { return at(wk.pos); }
  void skipBlanks() {
    while (isBlank(cur())) ++wk.pos;
  }
  int fail(int error, int where) {
    wk.errorOffset = where;
    return -error;
  }
  int fail(int error) { return fail(error, wk.pos); }

  bool elseAt(int p) const {
    return upper(at(p)) == 'E' && upper(at(p + 1)) == 'L' && upper(at(p + 2)) == 'S' &&
           upper(at(p + 3)) == 'E' && (isBlank(at(p + 4)) || at(p + 4) == '\0');
  }
  // Blanks, then the end of the statement: end of line, ":", "!" or ELSE.
  bool atStatementEnd() {
    int p = wk.pos;
    while (isBlank(at(p))) ++p;
    char c = at(p);
    return c == '\0' || c == ':' || c == '!' || elseAt(p);
  }

  // The word at pos in any case, followed by a non-identifier character
  // (words ending in "=" need nothing after them). Advances on a match.
  bool matchWord(const char* word) {
    int p = wk.pos;
    while (isBlank(at(p))) ++p;
    int n = static_cast<int>(std::strlen(word));
    for (int i = 0; i < n; ++i)
      if (upper(at(p + i)) != word[i]) return false;
    if (word[n - 1] != '=' && isIdentChar(at(p + n))) return false;
    wk.pos = p + n;
    return true;
  }

  // Cuts the expression at pos and compiles it into ctx.code.
  enum class Kind { Any, Numeric, String };
  int expression(Kind kind) {
    skipBlanks();
    int start = wk.pos;
    std::string buf(wk.text.size() - wk.pos + 1, '\0');
    int used = scanExpressionText(s + wk.pos, buf.data(), false);
    if (used < 0) return fail(-used, start);
    buf.resize(std::strlen(buf.c_str()));
    if (buf.empty()) return fail(ERR_INVALID_EXPRESSION, start);
    int r = 0;
    std::uint8_t k = 0;
    switch (kind) {
    case Kind::Any: r = compileExpression(wk.ctx, buf.c_str(), &k); break;
    case Kind::Numeric: r = compileNumericExpression(wk.ctx, buf.c_str()); break;
    case Kind::String: r = compileStringExpression(wk.ctx, buf.c_str()); break;
    }
    if (r < 0) return fail(-r, start + (wk.ctx.errorOffset > 0 ? wk.ctx.errorOffset : 0));
    if (r < static_cast<int>(buf.size())) return fail(ERR_INVALID_EXPRESSION, start + r);
    wk.pos += used;
    return 0;
  }

  // The dictionary number a name compiles to (the first operand of its
  // code), leaving the clause's code as it was.
  int numberOf(const std::string& name, int& number) {
    CodeBuffer saved = wk.ctx.code;
    wk.ctx.code.reset();
    std::uint8_t k = 0;
    int r = compileExpression(wk.ctx, name.c_str(), &k);
    number = 0;
    if (r >= 0 && wk.ctx.code.end >= 3) number = wk.ctx.code.bytes[1] | (wk.ctx.code.bytes[2] << 8);
    wk.ctx.code = saved;
    if (r < 0) return r;
    return number >= DICTIONARY_OFFSET ? 0 : -ERR_SYNTAX;
  }

  // ---- Line references ----

  int lineReference(bool systemIgnore, std::uint16_t& value) {
    skipBlanks();
    int start = wk.pos;
    if (systemIgnore && (matchWord("SYSTEM") || matchWord("IGNORE"))) {
      value = static_cast<std::uint16_t>(upper(at(start)) == 'S' ? TARGET_SYSTEM : TARGET_IGNORE);
      return 0;
    }
    if (isDigit(cur())) {
      int p = wk.pos;
      long long number = 0;
      while (isDigit(at(p))) {
        if (number < 1000000) number = number * 10 + (at(p) - '0');
        ++p;
      }
      if (isIdentChar(at(p)) || at(p) == '.' || number < 1 || number > 99999)
        return fail(ERR_INVALID_LINE_NUMBER, start);
      emitSource(wk, start);
      putSourceToken(wk.source, SRC_LINE_NUMBER, wk.text.substr(start, p - start));
      wk.sourceMark = p;
      wk.pos = p;
      int index = findLineIndex(*wk.pc, static_cast<int>(number));
      return resolved(index, value);
    }
    int len = identifierLength(s + wk.pos);
    if (len == 0 || len > MAX_NAME_LENGTH || at(wk.pos + len) == '$')
      return fail(ERR_INVALID_LABEL, start);
    std::string label;
    for (int i = 0; i < len; ++i) label.push_back(upper(at(start + i)));
    emitSource(wk, start);
    putSourceToken(wk.source, SRC_LABEL, label);
    wk.pos = start + len;
    wk.sourceMark = wk.pos;
    return resolved(findLabelLine(*wk.pc, label), value);
  }

  int resolved(int index, std::uint16_t& value) {
    if (index < 0) {
      value = LINE_UNRESOLVED;
      wk.compileFlags |= LINE_UNCHECKED;
      return 0;
    }
    value = static_cast<std::uint16_t>(index);
    wk.pc->line(index).setFlag(LINE_REFERENCED);
    return 0;
  }

  // ---- Error clauses ----

  static int conditionCode(const std::string& w) {
    static const struct {
      const char* word;
      int code;
    } table[] = {{"SOFLOW", 32}, {"CONV", 33},    {"OFLOW", 34}, {"HELP", 35},  {"ZDIV", 36},
                 {"EVENT", 39},  {"ERROR", 40},   {"LOCKED", 43}, {"EOF", 56},   {"IOERR", 57},
                 {"NOKEY", 58},  {"NOREC", 59},   {"DUPREC", 60}, {"PAGEOFLOW", 61},
                 {"TIMEOUT", 62}, {"EXIT", 63}};
    for (const auto& e : table)
      if (w == e.word) return e.code;
    return 0;
  }

  std::string wordAt(int p) const {
    std::string w;
    while (isIdentChar(at(p)) && at(p) != '$') w.push_back(upper(at(p++)));
    return w;
  }

  // Error clauses up to the end of the statement; anything else is 1000.
  int errorClauses() {
    bool first = true;
    for (;;) {
      skipBlanks();
      if (atStatementEnd()) return 0;
      if (!first && cur() == ',') {
        ++wk.pos;
        skipBlanks();
      }
      int start = wk.pos;
      std::string w = wordAt(wk.pos);
      int cond = conditionCode(w);
      if (cond == 0 || !isBlank(at(wk.pos + static_cast<int>(w.size())))) {
        if (cur() == ',' || cur() == ';') return fail(ERR_INVALID_DELIMITER);
        return fail(ERR_UNIDENTIFIED);
      }
      if (!wk.numbered) return fail(ERR_TRAP_IMMEDIATE, start);
      wk.pos += static_cast<int>(w.size());
      std::uint16_t target = 0;
      if (int e = lineReference(true, target)) return e;
      wk.part.group(cond);
      wk.part.operand(target);
      wk.hasErrorClauses = true;
      first = false;
    }
  }

  // ---- I/O statements ----

  enum class Operand { None, Expr, Num, Using };
  struct SpecWord {
    const char* word;
    int code;
    Operand operand;
  };
  // The I/O statements (iostatements.cpp).
  static const SpecWord* specWord(const std::string& w);
  const SpecWord* readSpecWord(int& length);
  int channel();
  int specOperand(const SpecWord& sw);
  int specItems();
  static std::vector<std::uint16_t> separatorCodes(const std::string& rec);
  int printList();
  int ioList();
  // Where the bracket opened at open closes (its position, or the end of
  // the text when it does not), with the count of its top-level items.
  int groupClose(int open, int& items) const;
  bool arrayGroupAhead();
  int arrayGroup();
  void setAsideSpec();
  int menuForm();
  int ioStatement(int code);
};

} // namespace zq::statementdetail
