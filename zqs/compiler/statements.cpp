// The statement compiler: one statement of a program line into its clause,
// chosen by its keyword (compileStatement). The I/O statements are
// iostatements.cpp's; the cursor over the statement's text, expressions,
// line references and error clauses are statementcompiler.h's.
#include "zqs/compiler/statements.h"
#include "zqs/compiler/statementcompiler.h"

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

using namespace statementdetail;

namespace {

struct Compiler : CompilerBase {
  using CompilerBase::CompilerBase;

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
