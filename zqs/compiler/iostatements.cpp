// The I/O statements: READ, WRITE, REWRITE, PRINT, INPUT, DISPLAY ... with
// their channel, the record-selection words and their operands (KEY=, REC=,
// USING, FIELDS ...), the I/O and PRINT lists, parallel-array groups of a
// field statement, and the menu forms of DISPLAY and INPUT (MENU, or #n,
// MENU for a window's menu).
#include "zqs/compiler/statementcompiler.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zq::statementdetail {

  const CompilerBase::SpecWord* CompilerBase::specWord(const std::string& w) {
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
  const CompilerBase::SpecWord* CompilerBase::readSpecWord(int& length) {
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

  int CompilerBase::channel() {
    skipBlanks();
    if (cur() != '#') return fail(ERR_INVALID_FILE_NUMBER);
    ++wk.pos;
    wk.part.group(GROUP_CHANNEL);
    return expression(Kind::Numeric);
  }

  int CompilerBase::specOperand(const SpecWord& sw) {
    switch (sw.operand) {
    case Operand::None: wk.part.group(sw.code); return 0;
    case Operand::Num: wk.part.group(sw.code); return expression(Kind::Numeric);
    case Operand::Expr:
      wk.part.group(sw.code);
      // Field lists may be given as MAT arrays, and their list may group
      // arrays in parentheses, after a channel as well as without one.
      if (sw.code == 19 || sw.code == 11 || sw.code == 32) wk.ctx.matStatement = true;
      if (sw.code == 19 || sw.code == 11) fieldsList = true;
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
  int CompilerBase::specItems() {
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
  std::vector<std::uint16_t> CompilerBase::separatorCodes(const std::string& rec) {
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

  int CompilerBase::printList() {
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
        if (int e = arrayGroupAhead() ? arrayGroup() : expression(Kind::Any)) return e;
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
  int CompilerBase::ioList() {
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
      if (int e = arrayGroupAhead() ? arrayGroup() : expression(Kind::Any)) return e;
      first = false;
    }
  }

  int CompilerBase::groupClose(int open, int& items) const {
    items = 1;
    int depth = 0;
    char quote = 0;
    int p = open + 1;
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
    return p;
  }

  // A "(" in the list of a field statement opens a group of arrays when MAT
  // follows it or when it holds more than one item; any other bracket is an
  // expression's, as "(X) + 1" or "(\"Total \" & STR$(T))".
  bool CompilerBase::arrayGroupAhead() {
    if (!fieldsList || cur() != '(') return false;
    const int save = wk.pos;
    ++wk.pos;
    skipBlanks();
    const bool mat = matchWord("MAT");
    wk.pos = save;
    int items = 0;
    groupClose(save, items);
    return mat || items > 1;
  }

  // "(MAT A$, MAT B, ...)" in the list of a field statement: arrays that one
  // grid, list or other control takes as parallel arrays. Their count goes
  // first, as an immediate operand, which the field request sends as the
  // group's marker.
  int CompilerBase::arrayGroup() {
    const int open = wk.pos;
    int items = 0;
    const int p = groupClose(open, items);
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

  void CompilerBase::setAsideSpec() {
    wk.spec = wk.ctx.code;
    wk.ctx.code.reset();
    wk.ioSplit = true;
  }

  // DISPLAY MENU and INPUT MENU after the word MENU: [TEXT | DATA | STATUS]
  // ":" then the three menu arrays (text, data, status), or the one named.
  // The values are the statement's list; the groups carry none.
  int CompilerBase::menuForm() {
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
  int CompilerBase::ioStatement(int code) {
    wk.part.begin(code);
    fieldsList = false;
    skipBlanks();
    bool haveSpec = false;
    bool channelRequired = code == ST_CLOSE || code == ST_RELEASE || code == ST_WRITE ||
                           code == ST_REWRITE || code == ST_DELETE || code == ST_REREAD;
    if (cur() == '#' || channelRequired) {
      if (int e = channel()) return e;
      haveSpec = true;
      // DISPLAY #n, MENU ... and INPUT #n, MENU ...: the menu of that window.
      if (code == ST_DISPLAY || code == ST_INPUT) {
        const int save = wk.pos;
        skipBlanks();
        if (cur() == ',') {
          ++wk.pos;
          if (matchWord("MENU")) return menuForm();
        }
        wk.pos = save;
      }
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
      wk.ctx.inputTargets = code == ST_READ || code == ST_REREAD || code == ST_INPUT || code == ST_RINPUT ||
                            code == ST_LINPUT;
      const int e = ioList();
      wk.ctx.inputTargets = false;
      if (e) return e;
    }
    return errorClauses();
  }

} // namespace zq::statementdetail
