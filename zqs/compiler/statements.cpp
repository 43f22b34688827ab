#include "zqs/compiler/statements.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "zqs/compiler/form.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"

namespace zq {

// ---- Statement part ----

int StatementPart::encode(std::vector<std::uint8_t>& out, std::vector<int>* operandOffsets) const {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    std::size_t n = g.operands.size();
    if (n > MAX_GROUP_OPERANDS) return ERR_TOO_MANY_IN_LIST;
    bool last = i + 1 == groups.size();
    if (n == 0) {
      out.push_back(static_cast<std::uint8_t>((last ? PREFIX_FINAL : PREFIX_NONE) | g.code));
      continue;
    }
    if (n == 1) {
      out.push_back(static_cast<std::uint8_t>(PREFIX_ONE | g.code));
    } else {
      out.push_back(static_cast<std::uint8_t>(PREFIX_COUNT | g.code));
      out.push_back(static_cast<std::uint8_t>(n));
    }
    for (std::uint16_t v : g.operands) {
      if (operandOffsets) operandOffsets->push_back(static_cast<int>(out.size()));
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    if (last) out.push_back(CLOSING_FINAL);
  }
  return 0;
}

void putSourceToken(std::string& source, int token, const std::string& text) {
  std::size_t n = text.size() > 255 ? 255 : text.size();
  source.push_back(static_cast<char>(token));
  source.push_back(static_cast<char>(n));
  source.append(text, 0, n);
}

void emitSource(LineWork& wk, int to) {
  if (to > static_cast<int>(wk.text.size())) to = static_cast<int>(wk.text.size());
  if (to > wk.sourceMark) wk.source.append(wk.text, wk.sourceMark, to - wk.sourceMark);
  if (to > wk.sourceMark) wk.sourceMark = to;
}

void beginLineWork(LineWork& wk, PCB& pc, const std::string& text, bool numbered) {
  wk.pc = &pc;
  beginLine(wk.ctx, pc);
  wk.ctx.numberedLine = numbered;
  wk.text = text;
  wk.pos = 0;
  wk.numbered = numbered;
  wk.errorOffset = 0;
  wk.code.clear();
  wk.source.clear();
  wk.sourceMark = 0;
  wk.part.groups.clear();
  wk.statementCode = 0;
  wk.statements = 0;
  wk.standAlone = wk.mustBeFirst = wk.afterThenElse = wk.ifOnLine = wk.blockIf = false;
  wk.pending = LineWork::Pending::None;
  wk.ifTargetField = -1;
  wk.ioSplit = false;
  wk.spec.reset();
  wk.hasErrorClauses = wk.swallowed = false;
  wk.compileFlags = 0;
  wk.hasOption = false;
  wk.defSingleLine = false;
  wk.defResult = 0;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct Compiler {
  LineWork& wk;
  const char* s; // wk.text
  bool fieldsList = false;  // the I/O list of a FIELDS or SELECT statement
  // Most arrays one group takes (the marker is one byte).
  static constexpr int MAX_ARRAY_GROUP = 255;

  explicit Compiler(LineWork& w) : wk(w), s(w.text.c_str()) {}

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
  static const SpecWord* specWord(const std::string& w) {
    static const SpecWord table[] = {
        {"KEY>=", 49, Operand::Expr},  {"KEY=>", 49, Operand::Expr},   {"KEY=", 48, Operand::Expr},
        {"SEARCH>=", 51, Operand::Expr}, {"SEARCH=>", 51, Operand::Expr}, {"SEARCH=", 50, Operand::Expr},
        {"REC=", 52, Operand::Num},    {"POS=", 53, Operand::Num},     {"LINK=", 54, Operand::Expr},
        {"WAIT=", 12, Operand::Num},   {"USING", 17, Operand::Using},  {"FIELDS", 19, Operand::Expr},
        {"SELECT", 11, Operand::Expr}, {"ATTR", 14, Operand::Expr},    {"HELP", 99, Operand::Expr},
        {"BORDER", 15, Operand::Expr}, {"MENU", 33, Operand::Expr},    {"BUTTONS", 32, Operand::Expr},
        {"TEXT", 34, Operand::Expr},   {"DATA", 35, Operand::Expr},    {"STATUS", 36, Operand::Expr},
        {"RESERVE", 39, Operand::None}, {"RELEASE", 23, Operand::None}, {"FIRST", 42, Operand::None},
        {"LAST", 44, Operand::None},   {"NEXT", 45, Operand::None},    {"PRIOR", 46, Operand::None},
        {"SAME", 38, Operand::None},   {"END", 41, Operand::None},     {"FREE", 22, Operand::None},
        {"DROP", 21, Operand::None},   {"KEYONLY", 37, Operand::None}, {"ATTN", 37, Operand::None},
        {"FKEY", 38, Operand::None},   {"NOFILES", 112, Operand::None},
    };
    for (const auto& e : table)
      if (w == e.word) return &e;
    return nullptr;
  }

  // The I/O specification word at pos (letters, then "=", ">=" or "=>" when written).
  const SpecWord* readSpecWord(int& length) {
    int p = wk.pos;
    std::string w;
    while (isIdentChar(at(p)) && at(p) != '$') w.push_back(upper(at(p++)));
    std::string withOp = w;
    int q = p;
    while (isBlank(at(q))) ++q;
    if (at(q) == '>' && at(q + 1) == '=') withOp += ">=", q += 2;
    else if (at(q) == '=' && at(q + 1) == '>') withOp += "=>", q += 2;
    else if (at(q) == '=') withOp += "=", ++q;
    if (withOp != w) {
      if (const SpecWord* e = specWord(withOp)) {
        length = q - wk.pos;
        return e;
      }
    }
    const SpecWord* e = w.empty() ? nullptr : specWord(w);
    if (e && e->operand != Operand::None && e->code >= 48 && e->code <= 54) return nullptr; // KEY without "="
    length = p - wk.pos;
    return e;
  }

  int channel() {
    skipBlanks();
    if (cur() != '#') return fail(ERR_INVALID_FILE_NUMBER);
    ++wk.pos;
    wk.part.group(GROUP_CHANNEL);
    return expression(Kind::Numeric);
  }

  int specOperand(const SpecWord& sw) {
    switch (sw.operand) {
    case Operand::None: wk.part.group(sw.code); return 0;
    case Operand::Num: wk.part.group(sw.code); return expression(Kind::Numeric);
    case Operand::Expr:
      wk.part.group(sw.code);
      // Field lists may be given as MAT arrays.
      if (sw.code == 19 || sw.code == 11 || sw.code == 32) wk.ctx.matStatement = true;
      if (sw.code == GROUP_BORDER && (skipBlanks(), cur() == ':')) {
        // BORDER alone: the window keeps its frame, only the title changes.
        int empty = 0;
        if (stringLiteral(wk.ctx, "", empty) != 0) return fail(ERR_OUT_OF_MEMORY);
        if (wk.ctx.code.putOperand(static_cast<std::uint16_t>(empty)) != 0) return fail(ERR_STATEMENT_TOO_LONG);
        return 0;
      }
      return expression(Kind::Any);
    case Operand::Using: {
      skipBlanks();
      int len = identifierLength(s + wk.pos);
      bool label = len > 0 && at(wk.pos + len) != '$' && at(wk.pos + len) != '(';
      if (isDigit(cur()) || label) {
        std::uint16_t target = 0;
        if (int e = lineReference(false, target)) return e;
        wk.part.group(17);
        wk.part.operand(target);
        return 0;
      }
      wk.part.group(18);
      return expression(Kind::Any);
    }
    }
    return 0;
  }

  // Spec items after the channel or leading keyword: ", WORD operand" ...
  int specItems() {
    for (;;) {
      skipBlanks();
      if (cur() != ',') return 0;
      ++wk.pos;
      skipBlanks();
      int length = 0;
      const SpecWord* sw = readSpecWord(length);
      if (!sw) return fail(ERR_SYNTAX);
      wk.pos += length;
      if (int e = specOperand(*sw)) return e;
    }
  }

  // PRINT list codes: an item marker 0, a TAB 7 or a run of n separators
  // n, plus 8 for "," or 16 for ";" following it.
  static std::vector<std::uint16_t> separatorCodes(const std::string& rec) {
    std::vector<std::uint16_t> out;
    auto sepValue = [](char c) { return c == ',' ? 8 : c == ';' ? 16 : 0; };
    std::size_t i = 0;
    while (i < rec.size()) {
      char c = rec[i];
      if (c == '1' || c == 'T') {
        int code = c == 'T' ? 7 : 0;
        ++i;
        if (i < rec.size() && (rec[i] == ',' || rec[i] == ';')) code += sepValue(rec[i++]);
        out.push_back(static_cast<std::uint16_t>(code));
        continue;
      }
      int n = 0;
      while (i < rec.size() && rec[i] == c && n < 6) ++n, ++i;
      out.push_back(static_cast<std::uint16_t>(n + sepValue(c)));
    }
    return out;
  }

  int printList() {
    wk.ctx.matStatement = true; // MAT A prints every element
    std::string rec;
    bool expectItem = true;
    for (;;) {
      skipBlanks();
      if (atStatementEnd()) break;
      char c = cur();
      if (c == ',' || c == ';') {
        if (expectItem && !rec.empty() && rec.back() != ',' && rec.back() != ';') {
        }
        rec.push_back(c);
        ++wk.pos;
        expectItem = true;
        continue;
      }
      if (!expectItem) break; // error clauses or stray text
      int save = wk.pos;
      if (matchWord("TAB") && (skipBlanks(), cur() == '(')) {
        ++wk.pos;
        if (int e = expression(Kind::Numeric)) return e;
        skipBlanks();
        if (cur() != ')') return fail(ERR_SYNTAX);
        ++wk.pos;
        rec.push_back('T');
      } else {
        wk.pos = save;
        std::string w = wordAt(wk.pos);
        if (conditionCode(w) && isBlank(at(wk.pos + static_cast<int>(w.size())))) break;
        if (int e = fieldsList && cur() == '(' ? arrayGroup() : expression(Kind::Any)) return e;
        rec.push_back('1');
      }
      expectItem = false;
    }
    if (rec.empty()) return 0;
    std::vector<std::uint16_t> codes = separatorCodes(rec);
    if (codes.size() > MAX_GROUP_OPERANDS) return fail(ERR_TOO_MANY_IN_LIST);
    wk.part.group(GROUP_PRINT_SEPARATORS);
    for (auto v : codes) wk.part.operand(v);
    return 0;
  }

  // An I/O list: expressions separated by ",".
  int ioList() {
    wk.ctx.matStatement = true;
    bool first = true;
    for (;;) {
      skipBlanks();
      if (atStatementEnd()) return 0;
      if (!first) {
        if (cur() == ';') return fail(ERR_INVALID_DELIMITER);
        if (cur() != ',') return 0; // error clauses follow
        ++wk.pos;
        skipBlanks();
        if (atStatementEnd()) return fail(ERR_INVALID_DELIMITER);
      } else {
        std::string w = wordAt(wk.pos);
        if (conditionCode(w) && isBlank(at(wk.pos + static_cast<int>(w.size())))) return 0;
      }
      if (int e = fieldsList && cur() == '(' ? arrayGroup() : expression(Kind::Any)) return e;
      first = false;
    }
  }

  // "(MAT A$, MAT B, ...)" in the list of a field statement: arrays that one
  // grid, list or other control takes as parallel arrays. Their count goes
  // first, as an immediate operand, which the field request sends as the
  // group's marker.
  int arrayGroup() {
    const int open = wk.pos;
    int items = 1, depth = 0;
    char quote = 0;
    int p = wk.pos + 1;
    for (; at(p) != '\0'; ++p) {
      const char c = at(p);
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        ++items;
      }
    }
    if (at(p) != ')') return fail(ERR_MISSING_PARENTHESIS, open);
    if (items > MAX_ARRAY_GROUP) return fail(ERR_TOO_MANY_IN_LIST, open);
    if (int e = wk.ctx.code.putOperand(static_cast<std::uint16_t>(items))) return fail(e, open);
    ++wk.pos;
    for (int i = 0; i < items; ++i) {
      skipBlanks();
      const int item = wk.pos;
      if (!matchWord("MAT")) return fail(ERR_SCALAR_IN_ARRAY_GROUP, item);
      wk.pos = item;
      if (int e = expression(Kind::Any)) return e;
      skipBlanks();
      if (cur() != (i + 1 < items ? ',' : ')')) return fail(ERR_INVALID_DELIMITER);
      ++wk.pos;
    }
    return 0;
  }

  void setAsideSpec() {
    wk.spec = wk.ctx.code;
    wk.ctx.code.reset();
    wk.ioSplit = true;
  }

  // DISPLAY MENU and INPUT MENU after the word MENU: [TEXT | DATA | STATUS]
  // ":" then the three menu arrays (text, data, status), or the one named.
  // The values are the statement's list; the groups carry none.
  int menuForm() {
    wk.part.group(GROUP_MENU);
    int part = matchWord("TEXT") ? GROUP_MENU_TEXT : matchWord("DATA") ? GROUP_MENU_DATA
             : matchWord("STATUS") ? GROUP_MENU_STATUS : 0;
    if (part) wk.part.group(part);
    skipBlanks();
    if (cur() != ':' || at(wk.pos + 1) == '=') return fail(ERR_MISSING_COLON);
    ++wk.pos;
    setAsideSpec();
    wk.ctx.matStatement = true;
    const int items = part ? 1 : 3;
    for (int i = 0; i < items; ++i) {
      if (i > 0) {
        skipBlanks();
        if (cur() != ',') return fail(atStatementEnd() ? ERR_INVALID_EXPRESSION : ERR_INVALID_DELIMITER);
        ++wk.pos;
      }
      if (int e = expression(Kind::Any)) return e;
    }
    skipBlanks();
    if (cur() == ',' || cur() == ';') return fail(ERR_INVALID_DELIMITER);
    return errorClauses();
  }

  // READ, WRITE, PRINT, INPUT ... : [#n | FIELDS ... [, items]] [:] list, error clauses.
  int ioStatement(int code) {
    wk.part.begin(code);
    fieldsList = false;
    skipBlanks();
    bool haveSpec = false;
    bool channelRequired = code == ST_CLOSE || code == ST_RELEASE || code == ST_WRITE ||
                           code == ST_REWRITE || code == ST_DELETE || code == ST_REREAD;
    if (cur() == '#' || channelRequired) {
      if (int e = channel()) return e;
      haveSpec = true;
    } else if ((code == ST_DISPLAY || code == ST_INPUT) && matchWord("MENU")) {
      return menuForm();
    } else {
      int length = 0;
      int save = wk.pos;
      const SpecWord* sw = readSpecWord(length);
      bool input = code == ST_INPUT || code == ST_LINPUT || code == ST_RINPUT;
      bool lead = sw && (sw->code == 19 || sw->code == 11 || sw->code == 32 ||
                         (sw->code == GROUP_WAIT && input) || (sw->code == 17 && code == ST_PRINT));
      if (lead && (sw->operand == Operand::None || sw->code == GROUP_WAIT || isBlank(at(wk.pos + length)))) {
        fieldsList = sw->code == 19 || sw->code == 11;
        wk.pos += length;
        emitSource(wk, save);
        if (int e = specOperand(*sw)) return e;
        haveSpec = true;
      } else {
        wk.pos = save;
      }
    }
    if (haveSpec) {
      if (int e = specItems()) return e;
      skipBlanks();
      if (cur() == ':' && at(wk.pos + 1) != '=') {
        ++wk.pos;
        setAsideSpec();
      } else if (atStatementEnd() || code == ST_CLOSE || code == ST_RELEASE) {
        bool listless = code == ST_CLOSE || code == ST_RELEASE || code == ST_RESTORE ||
                        code == ST_DELETE;
        if (!listless) return fail(ERR_MISSING_COLON);
      } else {
        return fail(ERR_MISSING_COLON);
      }
    }
    if (code == ST_PRINT) {
      if (int e = printList()) return e;
    } else if (code != ST_CLOSE && code != ST_RELEASE && code != ST_DELETE) {
      if (int e = ioList()) return e;
    }
    return errorClauses();
  }

  // ---- Statements ----

  int let() {
    wk.part.begin(ST_LET);
    if (int e = expression(Kind::Any)) return e;
    return errorClauses();
  }

  int gotoLike(int code) {
    wk.part.begin(code);
    std::uint16_t target = 0;
    if (int e = lineReference(false, target)) return e;
    wk.part.operand(target);
    return 0;
  }

  int forStatement() {
    skipBlanks();
    int start = wk.pos;
    int len = identifierLength(s + wk.pos);
    if (len == 0 || at(wk.pos + len) == '$' || at(wk.pos + len) == '(') return fail(ERR_SYNTAX);
    std::string var;
    for (int i = 0; i < len; ++i) var.push_back(upper(at(start + i)));
    for (int i = 0; i < 2; ++i) {
      int r = compileNumericExpression(wk.ctx, var.c_str());
      if (r < 0) return fail(-r, start);
    }
    if (int e = expression(Kind::Numeric)) return e;
    const CodeBuffer& c = wk.ctx.code;
    if ((c.bytes[c.group] & CODE_MASK) != OP_ASSIGN || c.group == 0 || c.openOperands() != 0)
      return fail(ERR_SYNTAX, start);
    if (!matchWord("TO")) return fail(ERR_MISSING_KEYWORD);
    if (int e = expression(Kind::Numeric)) return e;
    if (matchWord("STEP")) {
      if (int e = expression(Kind::Numeric)) return e;
    } else {
      int one = 0;
      if (numericLiteral(wk.ctx, 1.0, one) != 0) return fail(ERR_OUT_OF_MEMORY);
      if (wk.ctx.code.putOperand(static_cast<std::uint16_t>(one)) != 0) return fail(ERR_STATEMENT_TOO_LONG);
    }
    wk.part.begin(ST_FOR);
    wk.part.operand(TARGET_PLACEHOLDER);
    wk.part.operand(TARGET_PLACEHOLDER);
    wk.compileFlags |= LINE_UNCHECKED;
    return errorClauses();
  }

  int nextStatement() {
    if (int e = expression(Kind::Numeric)) return e;
    const CodeBuffer& c = wk.ctx.code;
    if (c.group != 0 || c.openOperands() != 1) return fail(ERR_SYNTAX);
    wk.part.begin(ST_NEXT);
    wk.part.operand(TARGET_PLACEHOLDER);
    wk.part.operand(TARGET_PLACEHOLDER);
    wk.compileFlags |= LINE_UNCHECKED;
    return 0;
  }

  int ifStatement() {
    if (wk.ifOnLine) return fail(ERR_NESTED_IF);
    wk.ctx.comparisonMode = true;
    if (int e = expression(Kind::Numeric)) return e;
    wk.ctx.comparisonMode = false;
    int kw = wk.pos;
    if (!matchWord("THEN")) return fail(ERR_MISSING_KEYWORD);
    emitSource(wk, kw);
    wk.source.push_back(SRC_KEYWORD);
    wk.source.push_back(static_cast<char>(108));
    wk.sourceMark = wk.pos;
    wk.part.begin(ST_IF);
    wk.part.operand(TARGET_PLACEHOLDER);
    wk.ifOnLine = true;
    wk.afterThenElse = true;
    wk.compileFlags |= LINE_UNCHECKED;
    return 0;
  }

  // WHILE or UNTIL after DO or LOOP: 1 WHILE, 2 UNTIL, 0 none.
  int loopCondition() {
    int start = wk.pos;
    int form = matchWord("WHILE") ? 1 : matchWord("UNTIL") ? 2 : 0;
    if (form == 0) return 0;
    emitSource(wk, start);
    putSourceToken(wk.source, SRC_TEXT, form == 1 ? "WHILE " : "UNTIL ");
    skipBlanks();
    wk.sourceMark = wk.pos;
    wk.ctx.comparisonMode = true;
    int e = expression(Kind::Numeric);
    wk.ctx.comparisonMode = false;
    return e < 0 ? e : form;
  }

  int doStatement() {
    int form = loopCondition();
    if (form < 0) return form;
    wk.part.begin(ST_DO);
    if (form == 1) {
      wk.part.operand(TARGET_PLACEHOLDER);
      wk.compileFlags |= LINE_UNCHECKED;
    } else if (form == 2) {
      wk.part.operand(static_cast<std::uint16_t>(DO_UNTIL_DIST));
      wk.pending = LineWork::Pending::DoUntil;
      wk.compileFlags |= LINE_UNCHECKED;
    }
    return 0;
  }

  int loopStatement() {
    int form = loopCondition();
    if (form < 0) return form;
    wk.part.begin(ST_LOOP);
    wk.compileFlags |= LINE_UNCHECKED;
    if (form == 0) {
      wk.part.operand(TARGET_PLACEHOLDER);
      wk.part.operand(0);
    } else if (form == 1) {
      wk.part.operand(TARGET_PLACEHOLDER);
      wk.part.operand(LOOP_WHILE_MARK);
      wk.part.operand(TARGET_PLACEHOLDER);
      wk.part.operand(0);
    } else {
      wk.part.operand(static_cast<std::uint16_t>(LOOP_UNTIL_STEP));
      wk.pending = LineWork::Pending::LoopUntil;
    }
    return 0;
  }

  int exitStatement() {
    wk.part.begin(ST_EXIT);
    if (matchWord("FOR")) {
      wk.part.group(KW_FOR);
      return 0;
    }
    if (matchWord("SELECT")) {
      wk.part.group(KW_SELECT);
      return 0;
    }
    if (matchWord("DO")) {
      wk.part.operand(TARGET_PLACEHOLDER);
      wk.part.group(ST_DO);
      wk.compileFlags |= LINE_UNCHECKED;
      return 0;
    }
    wk.mustBeFirst = true;
    wk.standAlone = true;
    return errorClauses();
  }

  int endStatement() {
    if (matchWord("IF")) {
      wk.part.begin(ST_END);
      wk.part.group(ST_IF);
      wk.endIf = true;
      return 0;
    }
    if (matchWord("SELECT")) {
      wk.part.begin(ST_END);
      wk.part.group(KW_SELECT);
      return 0;
    }
    if (matchWord("DEF")) return fnend();
    wk.part.begin(ST_END);
    if (atStatementEnd()) return 0;
    return expression(Kind::Numeric);
  }

  int fnend() {
    wk.part.begin(ST_FNEND);
    wk.compileFlags |= LINE_HAS_DEF;
    return 0;
  }

  int onStatement() {
    static const struct {
      const char* word;
      int code;
    } conditions[] = {{"ERROR", 40}, {"CONV", 33},   {"IOERR", 57}, {"PAGEOFLOW", 61},
                      {"SOFLOW", 32}, {"OFLOW", 34}, {"HELP", 35},  {"ZDIV", 36},
                      {"ATTN", 37},  {"LOCKED", 43}, {"EVENT", 39}, {"FKEY", 38}};
    skipBlanks();
    std::string w = wordAt(wk.pos);
    int cond = 0;
    if (w.size() >= 3 && !isIdentChar(at(wk.pos + static_cast<int>(w.size()))) &&
        at(wk.pos + static_cast<int>(w.size())) != '(') {
      for (const auto& c : conditions)
        if (std::strncmp(c.word, w.c_str(), w.size()) == 0 && w.size() <= std::strlen(c.word)) {
          cond = c.code;
          break;
        }
    }
    if (cond != 0) {
      wk.pos += static_cast<int>(w.size());
      wk.part.begin(ST_ON);
      if (cond == 38) {
        skipBlanks();
        if (!matchWord("GOTO") && !matchWord("GOSUB") && !matchWord("SYSTEM") && !matchWord("IGNORE")) {
          if (int e = expression(Kind::Numeric)) return e;
        } else {
          return fail(ERR_SYNTAX);
        }
      }
      if (matchWord("GOTO")) {
        std::uint16_t target = 0;
        if (int e = lineReference(false, target)) return e;
        wk.part.group(cond);
        wk.part.operand(target);
      } else if (matchWord("GOSUB")) {
        std::uint16_t target = 0;
        if (int e = lineReference(false, target)) return e;
        wk.part.group(cond);
        wk.part.group(ST_GOSUB);
        wk.part.operand(target);
      } else if (matchWord("SYSTEM") || matchWord("IGNORE")) {
        bool system = upper(at(wk.pos - 6)) == 'S';
        wk.part.group(cond);
        wk.part.operand(static_cast<std::uint16_t>(system ? TARGET_SYSTEM : TARGET_IGNORE));
      } else {
        return fail(ERR_MISSING_KEYWORD);
      }
      return 0;
    }
    if (int e = expression(Kind::Numeric)) return e;
    int code = matchWord("GOTO") ? ST_GOTO : matchWord("GOSUB") ? ST_GOSUB : 0;
    if (code == 0) return fail(ERR_MISSING_KEYWORD);
    wk.part.begin(code);
    wk.part.group(4);
    for (;;) {
      std::uint16_t target = 0;
      if (int e = lineReference(false, target)) return e;
      wk.part.operand(target);
      if (wk.part.groups.back().operands.size() > MAX_GROUP_OPERANDS) return fail(ERR_TOO_MANY_IN_LIST);
      skipBlanks();
      if (cur() != ',') break;
      ++wk.pos;
    }
    if (matchWord("NONE")) {
      std::uint16_t target = 0;
      if (int e = lineReference(false, target)) return e;
      wk.part.group(KW_NONE);
      wk.part.operand(target);
    }
    return 0;
  }

  int restoreStatement() {
    skipBlanks();
    if (cur() == '#') return ioStatement(ST_RESTORE);
    if (atStatementEnd()) {
      wk.part.begin(ST_RESTORE);
      return 0;
    }
    return gotoLike(ST_RESTORE);
  }

  int notWhileRunning() { return wk.running ? fail(ERR_RUN_TIME) : 0; }

  // DIM items: name, optional dimensions, optional "*length" for strings.
  // Each item compiles as its declaration expression; a length follows it
  // as a numeric literal operand.
  int dimStatement() {
    if (int e = notWhileRunning()) return e;
    wk.mustBeFirst = wk.standAlone = true;
    wk.part.begin(ST_DIM);
    for (;;) {
      skipBlanks();
      int start = wk.pos;
      int len = identifierLength(s + wk.pos);
      if (len == 0 || len > MAX_NAME_LENGTH) return fail(ERR_SYNTAX);
      int p = wk.pos + len;
      bool isString = at(p) == '$';
      if (isString) ++p;
      if (at(p) == '(') {
        int depth = 0;
        do {
          if (at(p) == '(') ++depth;
          if (at(p) == ')') --depth;
          if (at(p) == '\0') return fail(1020, start);
          ++p;
        } while (depth > 0);
      }
      std::string item = wk.text.substr(start, p - start);
      for (char& ch : item) ch = upper(ch);
      wk.ctx.dimStatement = true;
      int r = compileExpression(wk.ctx, item.c_str(), nullptr);
      wk.ctx.dimStatement = false;
      if (r < 0) return fail(-r, start);
      if (r < static_cast<int>(item.size())) return fail(ERR_SYNTAX, start + r);
      wk.pos = p;
      skipBlanks();
      int length = 0;
      if (cur() == '*') {
        ++wk.pos;
        skipBlanks();
        std::int64_t v = 0;
        int digits = 0;
        while (isDigit(cur()) && digits < 10) v = v * 10 + (cur() - '0'), ++wk.pos, ++digits;
        if (!isString || digits == 0 || v < 1) return fail(ERR_SYNTAX);
        if (v > MAX_PROGRAM_VALUE_BYTES) return fail(ERR_VARIABLES_TOO_LARGE);
        int lit = 0;
        if (numericLiteral(wk.ctx, static_cast<double>(v), lit) != 0) return fail(ERR_OUT_OF_MEMORY);
        if (wk.ctx.code.putOperand(static_cast<std::uint16_t>(lit))) return fail(ERR_STATEMENT_TOO_LONG);
        skipBlanks();
        length = static_cast<int>(v);
      }
      if (int e = declareDimensions(item, length)) return fail(e, start);
      if (cur() != ',') break;
      ++wk.pos;
    }
    return 0;
  }

  // Gives the array named in a DIM item the sizes its constant upper bounds
  // ask for under the program's array base. Bounds that are not plain
  // numbers leave the array as the expression compiler made it.
  int declareDimensions(const std::string& item, int length) {
    std::size_t open = item.find('(');
    if (length > 0) {
      if (int e = declareStringLength(item.substr(0, open), length)) return e;
    }
    if (open == std::string::npos || item.back() != ')') return 0;
    std::int32_t sizes[MAX_ARRAY_DIMENSIONS] = {};
    int count = 0;
    // Sizes follow the base the program's arrays are kept under; the
    // program check moves them all when its OPTION BASE line differs.
    const int base = wk.ctx.program ? wk.ctx.program->arrayBase : 1;
    std::size_t i = open + 1;
    for (;;) {
      while (i < item.size() && isBlank(item[i])) ++i;
      std::int64_t v = 0;
      int digits = 0;
      while (i < item.size() && isDigit(item[i]) && digits < 10) v = v * 10 + (item[i] - '0'), ++i, ++digits;
      while (i < item.size() && isBlank(item[i])) ++i;
      if (digits == 0 || i >= item.size() || count == MAX_ARRAY_DIMENSIONS) return 0;
      const std::int64_t size = base == 0 ? v + 1 : v;
      if (size < 1 || size > MAX_ARRAY_ELEMENTS) return 0;
      sizes[count++] = static_cast<std::int32_t>(size);
      if (item[i] == ')') break;
      if (item[i] != ',') return 0;
      ++i;
    }
    std::int64_t total = 1;
    for (int d = 0; d < count; ++d) {
      total *= sizes[d];
      if (total > MAX_ARRAY_ELEMENTS) return 0;
    }
    int number = 0;
    DictEntry* e = nullptr;
    findDictEntry(wk.ctx, item.substr(0, open), number, e);
    if (!e || e->dimensions() == 0 || (e->type & TYPE_FIXED)) return 0;
    if (e->data) {
      // Already stored in the program: the storage follows the new shape.
      if (redimensionStorage(*e, total) != 0) return ERR_OUT_OF_MEMORY;
    }
    e->type = static_cast<std::uint8_t>((e->type & ~TYPE_DIMS) | count | TYPE_HEAP);
    e->declType = static_cast<std::uint8_t>((e->declType & ~DECL_DIMS) | count | DECL_HEAP);
    for (int d = 0; d < MAX_ARRAY_DIMENSIONS; ++d) e->declDims[d] = e->curDims[d] = d < count ? sizes[d] : 0;
    e->declFlags = static_cast<std::uint8_t>((e->declFlags & ~DECLFLAG_DEFAULT_DIM) | DECLFLAG_DIMMED);
    return 0;
  }

  // Gives a string variable or string array the maximum length of its DIM
  // item. Scalars keep their value in a separate block then, so the entry
  // needs no room for it; any value already stored is dropped and the
  // storage is made again at the next run.
  int declareStringLength(const std::string& name, int length) {
    int number = 0;
    DictEntry* e = nullptr;
    findDictEntry(wk.ctx, name, number, e);
    if (!e || !e->isString() || e->isFunction() || e->isLiteral() || (e->type & TYPE_FIXED)) return 0;
    if (e->declMaxLen == length && e->curMaxLen == length) return 0;
    if (e->m_stackDict) return 0;
    if (e->onHeap() && e->data) e->freeHeapValue();
    e->data = nullptr;
    e->declMaxLen = e->curMaxLen = length;
    if (e->dimensions() == 0) {
      e->type |= TYPE_HEAP;
      e->declType |= DECL_HEAP;
    }
    // Entries already in the program get their storage now; the line's own
    // entries get it when the line is stored.
    const PCB* pc = wk.ctx.program;
    if (pc && number < DICTIONARY_OFFSET + pc->dictcnt) {
      const std::int64_t bytes = e->elementCount() * e->elementSize();
      if (bytes < 0 || bytes > MAX_VARIABLE_BYTES) return ERR_OUT_OF_MEMORY;
      e->data = std::calloc(static_cast<std::size_t>(bytes < 2 ? 2 : bytes), 1);
      if (!e->data) return ERR_OUT_OF_MEMORY;
    }
    return 0;
  }

  int optionStatement() {
    if (int e = notWhileRunning()) return e;
    wk.mustBeFirst = wk.standAlone = true;
    std::uint8_t d[5] = {1, 24, t.defaultCollation, 0, 0};
    for (;;) {
      skipBlanks();
      if (matchWord("BASE")) {
        skipBlanks();
        if ((cur() != '0' && cur() != '1') || isIdentChar(at(wk.pos + 1))) return fail(ERR_SYNTAX);
        d[0] = static_cast<std::uint8_t>(cur() - '0');
        ++wk.pos;
      } else if (matchWord("PRTZO")) {
        skipBlanks();
        int v = 0, digits = 0;
        while (isDigit(cur()) && digits < 4) v = v * 10 + (cur() - '0'), ++wk.pos, ++digits;
        if (digits == 0 || isIdentChar(cur()) || v < 1 || v > 128) return fail(ERR_SYNTAX);
        d[1] = static_cast<std::uint8_t>(v);
      } else if (matchWord("COLLATE")) {
        if (matchWord("NATIVE")) d[2] = 0;
        else if (matchWord("ALTERNATE")) d[2] = 1;
        else if (matchWord("EBCIDIC")) d[2] = 2;
        else return fail(ERR_SYNTAX);
      } else if (matchWord("INVP")) {
        d[3] = 1;
      } else if (matchWord("RETAIN")) {
        d[4] = 1;
      } else {
        return fail(ERR_SYNTAX);
      }
      skipBlanks();
      if (cur() != ',') break;
      ++wk.pos;
    }
    std::memcpy(wk.optionData, d, 5);
    wk.hasOption = true;
    wk.compileFlags |= LINE_HAS_OPTION;
    wk.part.begin(ST_OPTION);
    return 0;
  }

  // DATA items: quoted strings (doubled quotes inside) or text up to ",".
  int dataStatement() {
    wk.mustBeFirst = wk.standAlone = true;
    wk.part.begin(ST_DATA);
    for (;;) {
      skipBlanks();
      char q = cur();
      if (q == '"' || q == '\'') {
        int p = wk.pos + 1;
        for (;;) {
          if (at(p) == '\0') return fail(ERR_MISSING_QUOTE);
          if (at(p) == q) {
            if (at(p + 1) == q) {
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          ++p;
        }
        wk.pos = p;
        skipBlanks();
        if (cur() != ',' && cur() != '!' && cur() != '\0') return fail(ERR_UNIDENTIFIED);
      } else {
        while (cur() != ',' && cur() != '!' && cur() != '\0') ++wk.pos;
      }
      if (cur() != ',') break;
      ++wk.pos;
    }
    return 0;
  }

  int restOfLine(int code) {
    wk.part.begin(code);
    wk.pos = static_cast<int>(wk.text.size());
    wk.swallowed = true;
    return 0;
  }

  int formStatement(int keywordStart) {
    std::string form = wk.text.substr(keywordStart);
    int literal = 0;
    std::vector<char> buf(form.begin(), form.end());
    buf.push_back('\0');
    int r = compileFormClause(wk.ctx, buf.data(), static_cast<int>(form.size()), &literal);
    if (r > 0) return fail(r, keywordStart);
    if (r < 0) return fail(ERR_SYNTAX, keywordStart + (-r));
    if (wk.ctx.code.putOperand(static_cast<std::uint16_t>(literal)) != 0) return fail(ERR_STATEMENT_TOO_LONG);
    wk.part.begin(ST_FORM);
    wk.pos = static_cast<int>(wk.text.size());
    wk.swallowed = true;
    return 0;
  }

  // DEF [LIBRARY] FNname [(params)] [= expr]
  int defStatement() {
    if (int e = notWhileRunning()) return e;
    wk.mustBeFirst = wk.standAlone = true;
    wk.compileFlags |= LINE_HAS_DEF | LINE_UNCHECKED;
    // Only DEF LIBRARY functions can be taken by other programs; the mark is
    // the group right after the DEF statement byte.
    const bool library = matchWord("LIBRARY");
    skipBlanks();
    int start = wk.pos;
    int len = identifierLength(s + wk.pos);
    if (len < 3 || upper(at(start)) != 'F' || upper(at(start + 1)) != 'N' || len > MAX_NAME_LENGTH)
      return fail(ERR_INVALID_NAME, start);
    std::string name;
    for (int i = 0; i < len; ++i) name.push_back(upper(at(start + i)));
    wk.pos += len;
    if (cur() == '$') name.push_back('$'), ++wk.pos;
    int fn = 0;
    if (numberOf(name, fn) != 0) return fail(ERR_INVALID_NAME, start);

    wk.part.begin(ST_DEF);
    if (library) wk.part.group(DEF_GROUP_LIBRARY);
    skipBlanks();
    if (cur() == '(') {
      ++wk.pos;
      bool optional = false;
      int lastKind = -1;
      for (;;) {
        skipBlanks();
        int pstart = wk.pos;
        bool byRef = false, mat = false;
        if (cur() == '&') byRef = true, ++wk.pos;
        else if (matchWord("MAT")) byRef = mat = true;
        skipBlanks();
        int plen = identifierLength(s + wk.pos);
        if (plen == 0 || plen > MAX_NAME_LENGTH) return fail(ERR_SYNTAX, pstart);
        std::string pname;
        for (int i = 0; i < plen; ++i) pname.push_back(upper(at(wk.pos + i)));
        wk.pos += plen;
        bool isString = cur() == '$';
        if (isString) pname.push_back('$'), ++wk.pos;
        int maxLen = isString ? DEFAULT_STRING_LENGTH : 0;
        skipBlanks();
        if (cur() == '*') {
          ++wk.pos;
          skipBlanks();
          std::int64_t v = 0;
          int digits = 0;
          while (isDigit(cur()) && digits < 10) v = v * 10 + (cur() - '0'), ++wk.pos, ++digits;
          if (!isString || digits == 0 || v < 1) return fail(ERR_SYNTAX);
          if (v > MAX_PROGRAM_VALUE_BYTES) return fail(ERR_VARIABLES_TOO_LARGE);
          maxLen = static_cast<int>(v);
        }
        int number = 0;
        wk.ctx.matStatement = mat;
        int r = numberOf(mat ? "MAT " + pname : pname, number);
        wk.ctx.matStatement = false;
        if (r != 0) return fail(ERR_SYNTAX, pstart);
        int kind = byRef ? 56 : 57;
        if (kind != lastKind) wk.part.group(kind), lastKind = kind;
        wk.part.operand(static_cast<std::uint16_t>(number));
        if (!byRef) wk.part.operand(static_cast<std::uint16_t>(maxLen));
        if (wk.part.groups.back().operands.size() > MAX_GROUP_OPERANDS) return fail(ERR_TOO_MANY_IN_LIST);
        skipBlanks();
        if (cur() == ',') {
          ++wk.pos;
          continue;
        }
        if (cur() == ';') {
          if (optional) return fail(ERR_INVALID_DELIMITER);
          optional = true;
          ++wk.pos;
          wk.part.group(55);
          lastKind = 55;
          continue;
        }
        if (cur() != ')') return fail(ERR_SYNTAX);
        ++wk.pos;
        break;
      }
    }
    // Initial operands: distance to the DEF statement byte, the function.
    wk.ctx.code.putOperand(5);
    wk.ctx.code.putOperand(static_cast<std::uint16_t>(fn));
    wk.defResult = fn;
    skipBlanks();
    if (cur() == '=') {
      // A single-line function: the body assigns the function's value in
      // the DEF clause itself (operator 58 carries the body's operands).
      ++wk.pos;
      wk.defSingleLine = true;
      if (pushOperator(wk.ctx, OP_GROUP_BEGIN)) return fail(ERR_STATEMENT_TOO_LONG);
      if (int e = expression(Kind::Any)) return e;
      if (pushOperator(wk.ctx, OP_ASSIGN)) return fail(ERR_STATEMENT_TOO_LONG);
    }
    return 0;
  }

  int libraryStatement() {
    if (int e = notWhileRunning()) return e;
    wk.compileFlags |= LINE_HAS_LIBRARY;
    wk.part.begin(ST_LIBRARY);
    for (;;) {
      if (matchWord("RELEASE")) wk.part.group(23);
      else if (matchWord("NOFILES")) wk.part.group(112);
      else break;
      skipBlanks();
      if (cur() == ',') ++wk.pos;
    }
    skipBlanks();
    if (cur() != ':') {
      if (int e = expression(Kind::String)) return e;
      skipBlanks();
    }
    if (cur() != ':') return fail(ERR_MISSING_COLON);
    ++wk.pos;
    wk.ctx.libraryStatement = true;
    for (;;) {
      if (int e = expression(Kind::Any)) return e;
      skipBlanks();
      if (cur() != ',') break;
      ++wk.pos;
    }
    wk.ctx.libraryStatement = false;
    return 0;
  }

  int openStatement() {
    wk.part.begin(ST_OPEN);
    if (int e = channel()) return e;
    skipBlanks();
    if (cur() != ':') return fail(ERR_MISSING_COLON);
    ++wk.pos;
    if (int e = expression(Kind::String)) return e;
    static const struct {
      const char* word;
      int code;
    } words[] = {{"DISPLAY", 24}, {"EXTERNAL", 13}, {"INTERNAL", 25},  {"SQL", 66},
                 {"INPUT", 26},   {"OUTPUT", 27},   {"OUTIN", 28},     {"SEQUENTIAL", 29},
                 {"RELATIVE", 30}, {"KEYED", 31},   {"RESERVE", 39},   {"RELEASE", 23}};
    for (;;) {
      skipBlanks();
      if (cur() != ',') break;
      ++wk.pos;
      bool found = false;
      for (const auto& w : words)
        if (matchWord(w.word)) {
          wk.part.group(w.code);
          found = true;
          break;
        }
      // SQL may carry the statement text the channel runs.
      if (found && wk.part.groups.back().code == (66 & CODE_MASK) && !atStatementEnd() &&
          (skipBlanks(), cur() != ','))
        if (int e = expression(Kind::String)) return e;
      if (!found) return fail(ERR_SYNTAX);
    }
    return errorClauses();
  }

  int matStatement() {
    skipBlanks();
    if (cur() == '(') return fail(121);
    int target = 0;
    if (int e = matArrayName(target)) return e;
    wk.part.begin(ST_MAT);
    skipBlanks();
    if (cur() == '(') { // re-dimension: subscripts, operator 36
      ++wk.pos;
      int count = 0;
      for (;;) {
        if (int e = expression(Kind::Numeric)) return e;
        ++count;
        skipBlanks();
        if (cur() == ',' && count < MAX_SUBSCRIPTS) {
          ++wk.pos;
          continue;
        }
        if (cur() != ')') return fail(ERR_SYNTAX);
        ++wk.pos;
        break;
      }
      if (pushOperator(wk.ctx, OP_REDIM) || startGroup(wk.ctx.code, static_cast<std::uint8_t>(count)) ||
          wk.ctx.code.putOperand(static_cast<std::uint16_t>(target)))
        return fail(ERR_STATEMENT_TOO_LONG);
      skipBlanks();
      if (cur() != '=') return atStatementEnd() ? 0 : fail(ERR_UNIDENTIFIED);
      ++wk.pos; // a dimensioned target takes a plain copy
      return arrayOperand();
    }
    if (wk.ctx.code.putOperand(static_cast<std::uint16_t>(target))) return fail(ERR_STATEMENT_TOO_LONG);
    if (cur() != '=') return fail(ERR_SYNTAX);
    ++wk.pos;
    skipBlanks();
    if (matchWord("AIDX") || matchWord("DIDX")) {
      bool ascending = upper(at(wk.pos - 4)) == 'A';
      skipBlanks();
      if (cur() != '(') return fail(ERR_SYNTAX);
      ++wk.pos;
      if (int e = arrayOperand()) return e;
      skipBlanks();
      if (cur() != ')') return fail(ERR_SYNTAX);
      ++wk.pos;
      wk.part.group(ascending ? 48 : 49);
      return atStatementEnd() ? 0 : fail(ERR_UNIDENTIFIED);
    }
    if (cur() == '(') { // (s) * B, (s) / B, (s) + B, (s) - B
      ++wk.pos;
      if (int e = expression(Kind::Numeric)) return e;
      skipBlanks();
      if (cur() != ')') return fail(ERR_SYNTAX);
      ++wk.pos;
      skipBlanks();
      char op = cur();
      int group = op == '*' ? 8 : op == '/' ? 9 : op == '+' ? 11 : op == '-' ? 12 : 0;
      if (group == 0) return fail(ERR_SYNTAX);
      ++wk.pos;
      if (int e = arrayOperand()) return e;
      wk.part.group(group);
      return atStatementEnd() ? 0 : fail(ERR_UNIDENTIFIED);
    }
    if (int e = arrayOperand()) return e;
    skipBlanks();
    if (cur() == '+' || cur() == '-') {
      int group = cur() == '+' ? 11 : 12;
      ++wk.pos;
      if (int e = arrayOperand()) return e;
      wk.part.group(group);
    } else if (cur() == '*' || cur() == '/') {
      return fail(ERR_SYNTAX);
    }
    return atStatementEnd() ? 0 : fail(ERR_UNIDENTIFIED);
  }

  // The array named at the cursor, as MAT takes it: its dictionary number.
  int matArrayName(int& number) {
    int start = wk.pos;
    int len = identifierLength(s + wk.pos);
    if (len == 0 || len > MAX_NAME_LENGTH) return fail(ERR_SYNTAX);
    std::string name;
    for (int i = 0; i < len; ++i) name.push_back(upper(at(start + i)));
    wk.pos += len;
    if (cur() == '$') name.push_back('$'), ++wk.pos;
    wk.ctx.matStatement = true;
    if (numberOf("MAT " + name, number) != 0) return fail(ERR_SYNTAX, start);
    return 0;
  }

  // One array name as an operand of MAT.
  int arrayOperand() {
    skipBlanks();
    int number = 0;
    if (int e = matArrayName(number)) return e;
    if (wk.ctx.code.putOperand(static_cast<std::uint16_t>(number))) return fail(ERR_STATEMENT_TOO_LONG);
    return 0;
  }

  int chainStatement() {
    wk.part.begin(ST_CHAIN);
    if (int e = expression(Kind::String)) return e;
    wk.ctx.matStatement = true; // whole arrays may be handed over too
    for (;;) {
      skipBlanks();
      if (cur() != ',') break;
      ++wk.pos;
      if (matchWord("FILES")) {
        wk.part.group(118);
        continue;
      }
      if (int e = expression(Kind::Any)) return e;
    }
    return 0;
  }

  int noOperands(int code) {
    wk.part.begin(code);
    return 0;
  }

  int optionalExpression(int code, Kind kind) {
    wk.part.begin(code);
    if (atStatementEnd()) return 0;
    return expression(kind);
  }

  int compile(const StatementStart& st) {
    int keywordStart = wk.pos + st.textOffset;
    int code = st.kind == StatementKind::Keyword ? st.statementCode : ST_LET;
    if (st.kind == StatementKind::ImplicitGoto) code = ST_GOTO;
    wk.statementCode = code;
    // Stored source: indentation, the statement token and the keyword as written.
    emitSource(wk, wk.pos);
    // After ":" the blanks before the statement are kept as written; the
    // indent token is the line's own indentation only.
    if (!wk.source.empty() && wk.source.back() == ':') emitSource(wk, keywordStart);
    else if (st.indent > 0) {
      wk.source.push_back(SRC_INDENT);
      wk.source.push_back(static_cast<char>(st.indent > MAX_INDENT ? MAX_INDENT : st.indent));
    }
    wk.source.push_back(SRC_STATEMENT);
    wk.source.push_back(static_cast<char>(st.kind == StatementKind::Keyword ? code : 0));
    wk.pos = keywordStart;
    if (st.kind == StatementKind::Keyword) {
      putSourceToken(wk.source, SRC_TEXT, wk.text.substr(keywordStart, st.wordLength));
      wk.pos += st.wordLength;
    }
    wk.sourceMark = wk.pos;
    if (st.kind == StatementKind::ImplicitGoto) return gotoLike(ST_GOTO);
    if (st.kind != StatementKind::Keyword) return let();

    if (!wk.numbered) {
      switch (code) {
      case ST_OPTION: case ST_DIM: case ST_DATA: case ST_LIBRARY: case ST_GOSUB: case ST_RETURN:
      case ST_DEF: case ST_FNEND: case ST_GOTO:
        return fail(ERR_ILLEGAL_IMMEDIATE, keywordStart);
      default:
        break;
      }
    }
    switch (code) {
    case ST_LET: return let();
    case ST_PRINT: case ST_READ: case ST_REREAD: case ST_WRITE: case ST_REWRITE: case ST_INPUT:
    case ST_RINPUT: case ST_LINPUT: case ST_DELETE: case ST_CLOSE: case ST_RELEASE: case ST_DISPLAY:
      return ioStatement(code);
    case ST_OPEN: return openStatement();
    case ST_RESTORE: return restoreStatement();
    case ST_GOTO: case ST_GOSUB: return gotoLike(code);
    case ST_IF: return ifStatement();
    case ST_FOR: return forStatement();
    case ST_NEXT: return nextStatement();
    case ST_DO: return doStatement();
    case ST_LOOP: return loopStatement();
    case ST_EXIT: return exitStatement();
    case ST_END: return endStatement();
    case ST_FNEND: return fnend();
    case ST_ON: return onStatement();
    case ST_DEF: return defStatement();
    case ST_DIM: return dimStatement();
    case ST_OPTION: return optionStatement();
    case ST_DATA: return dataStatement();
    case ST_USE:
      wk.mustBeFirst = wk.standAlone = true;
      return restOfLine(ST_USE);
    case ST_REM: return restOfLine(ST_REM);
    case ST_FORM: return formStatement(keywordStart);
    case ST_LIBRARY: return libraryStatement();
    case ST_MAT: return matStatement();
    case ST_CHAIN: return chainStatement();
    case ST_EXECUTE: wk.part.begin(ST_EXECUTE); return expression(Kind::String);
    case ST_CASE: wk.part.begin(ST_CASE); return expression(Kind::Any);
    case ST_STOP: return optionalExpression(ST_STOP, Kind::Numeric);
    case ST_SELECT: case ST_RESERVE: return fail(ERR_RESERVED_WORD, keywordStart);
    case ST_CONTINUE:
      wk.part.begin(ST_CONTINUE);
      if (matchWord("DO")) wk.part.group(115);
      else if (matchWord("FOR")) wk.part.group(KW_FOR);
      return 0;
    case ST_TRACE:
      wk.part.begin(ST_TRACE);
      if (matchWord("ON")) wk.part.group(4);
      else if (matchWord("OFF")) wk.part.group(5);
      else if (matchWord("PRINT")) wk.part.group(6);
      return 0;
    case ST_RETRY: case ST_RETURN: case ST_PAUSE: case ST_RANDOMIZE: case ST_SYSTEM: case ST_IGNORE:
      return noOperands(code);
    default:
      return fail(ERR_SYNTAX, keywordStart);
    }
  }
};

} // namespace

int compileStatement(LineWork& wk, const StatementStart& st) {
  beginClause(wk.ctx);
  wk.part.groups.clear();
  wk.ctx.comparisonMode = false;
  wk.ctx.dimStatement = wk.ctx.libraryStatement = wk.ctx.matStatement = false;
  wk.mustBeFirst = false;
  wk.ioSplit = false;
  wk.spec.reset();
  wk.swallowed = false;
  Compiler c(wk);
  int r = c.compile(st);
  if (r < 0) return r;
  if (!wk.swallowed && wk.statementCode != ST_IF && !c.atStatementEnd()) {
    c.skipBlanks();
    return c.fail(ERR_UNIDENTIFIED);
  }
  return 0;
}

} // namespace zq
