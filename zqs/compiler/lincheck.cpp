#include "zqs/compiler/lincheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/expr.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"

namespace zq {

namespace {

// Moves the program to another array base: every array given constant
// sizes by DIM is kept under the program's base, so each of its dimensions
// gains or loses the element for subscript 0.
void applyArrayBase(PCB& pc, int base) {
  const int delta = (pc.arrayBase == 0 ? 0 : 1) - (base == 0 ? 0 : 1);
  pc.arrayBase = static_cast<std::uint8_t>(base);
  if (delta == 0) return;
  for (int n = DICTIONARY_OFFSET; pc.dictEntryPointer.contains(n) && n < DICTIONARY_OFFSET + pc.dictcnt; ++n) {
    DictEntry* e = pc.dictEntryPointer[n];
    if (!e || e->isLiteral() || e->isFunction() || e->m_stackDict || (e->type & TYPE_FIXED)) continue;
    if (!(e->declFlags & DECLFLAG_DIMMED)) continue;
    const int count = e->declType & DECL_DIMS;
    if (count == 0) continue;
    std::int32_t sizes[MAX_ARRAY_DIMENSIONS] = {};
    std::int64_t total = 1;
    bool fits = true;
    for (int d = 0; d < count; ++d) {
      sizes[d] = e->declDims[d] + delta;
      total *= sizes[d];
      if (sizes[d] < 1 || total > MAX_ARRAY_ELEMENTS) {
        fits = false;
        break;
      }
    }
    if (!fits) continue;
    if (e->onHeap() && e->data) e->freeHeapValue();
    e->data = nullptr;
    for (int d = 0; d < MAX_ARRAY_DIMENSIONS; ++d) e->declDims[d] = e->curDims[d] = d < count ? sizes[d] : 0;
    e->type = static_cast<std::uint8_t>((e->type & ~TYPE_DIMS) | count | TYPE_HEAP);
    // Fresh, empty storage in the new shape; the next run clears it anyway.
    const std::int64_t bytes = total * e->elementSize();
    if (bytes <= MAX_VARIABLE_BYTES) e->data = std::calloc(static_cast<std::size_t>(bytes < 2 ? 2 : bytes), 1);
  }
}

constexpr int MAX_OPEN_BLOCKS = 100;

ProgramTotals s_totals;

// One step of a clause's code: an operator (op and, for calls and
// subscripts, the argument count) or a 16-bit operand. An operator's own
// operands follow it: they are pushed after it was applied, and after an
// argument byte the first of them names the function or array.
struct CodeItem {
  bool isOperator = false;
  bool named = false;          // an operand that names a function or array
  bool statementPart = false;  // an operand of the statement's groups
  int op = 0;
  int argc = 0;
  int offset = 0;              // of the operand, from the line's first byte
};

// The items of one clause in order. Reads stay inside the clause.
void decodeClause(const std::uint8_t* p, const ClauseLayout& c, std::vector<CodeItem>& out) {
  out.clear();
  const std::uint8_t* q = p + c.start;
  const std::uint8_t* end = p + c.end;
  bool statementPart = false;
  auto operands = [&](int count, bool named) {
    for (int i = 0; i < count && q + 2 <= end; ++i, q += 2) {
      CodeItem item;
      item.named = named && i == 0;
      item.statementPart = statementPart;
      item.offset = static_cast<int>(q - p);
      out.push_back(item);
    }
  };
  auto byPrefix = [&](std::uint8_t b, bool named) {
    const int prefix = b >> 6;
    if (prefix == 2) operands(1, named);
    else if (prefix == 3 && q < end) operands(*q++, named);
  };
  if (q >= end) return;
  const int initial = *q++ & CODE_MASK;
  if (initial > 0) {
    operands(initial, false);
    while (q < end) {
      const std::uint8_t b = *q++;
      const int op = b & CODE_MASK;
      if (op == 0) break;
      CodeItem item;
      item.isOperator = true;
      item.op = op;
      if ((hasArgumentByte(op) || op == OP_ELEMENT_CONST) && q < end) {
        const std::uint8_t argument = *q++;
        item.argc = hasArgumentByte(op) ? (argument & CODE_MASK) : 1;
        out.push_back(item);
        byPrefix(argument, hasArgumentByte(op));
      } else {
        out.push_back(item);
        byPrefix(b, false);
      }
    }
  }
  statementPart = true;
  while (q < end) {
    const std::uint8_t b = *q++;
    if ((b >> 6) == 1) break;
    byPrefix(b, false);
  }
}

// The functions a LIBRARY clause names after its ":": each is an operand
// named by a function reference operator.
void libraryFunctionsOf(const std::uint8_t* p, const ClauseLayout& c, std::vector<int>& out) {
  std::vector<CodeItem> items;
  decodeClause(p, c, items);
  bool reference = false;
  for (const CodeItem& item : items) {
    if (item.isOperator) {
      reference = item.op == OP_FUNCTION_REF;
    } else if (reference && item.named) {
      out.push_back(readField(p + item.offset));
      reference = false;
    }
  }
}

// Every 16-bit operand of a line's clauses that lies in the dictionary range
// (a superset of the variables the line names: line references and other
// operands may fall in the range too).
void collectDictionaryOperands(const std::uint8_t* p, int length, int dictEnd, std::vector<bool>& used) {
  LineLayout layout;
  if (validateLineCode(p, length, &layout, true) != 0) return;
  std::vector<CodeItem> items;
  for (const ClauseLayout& c : layout.clauses) {
    decodeClause(p, c, items);
    for (const CodeItem& item : items) {
      if (item.isOperator) continue;
      const int n = readField(p + item.offset);
      if (n >= DICTIONARY_OFFSET && n < dictEnd) used[n - DICTIONARY_OFFSET] = true;
    }
  }
}

// Offsets of the operands of a line that hold line indexes (references
// written in the source and the positions the check pairs), so that a
// program of more than 256 lines does not take them for variables.
void lineTargetOffsets(const std::uint8_t* p, int length, std::vector<int>& out) {
  collectLineReferences(p, length, out);
  std::vector<ControlClause> controls;
  findControlClauses(p, length, controls);
  for (const ControlClause& c : controls) {
    if (c.fieldA >= 0) out.push_back(c.fieldA);
    if (c.fieldB >= 0) out.push_back(c.fieldB);
  }
}

// Arity of an operator without an argument byte inside a DIM item: how many
// values it takes (it leaves one); 0 for those that do not touch the values.
int dimOperatorArity(int op) {
  switch (op) {
  case OP_SUBSTR_ASSIGN: return 4;
  case OP_SHIFT_LEFT: case OP_SHIFT_RIGHT: case OP_AND: case OP_OR: case OP_POWER: case OP_MULTIPLY:
  case OP_DIVIDE: case OP_PERCENT: case OP_ADD: case OP_SUBTRACT: case OP_ASSIGN: case OP_CONCAT:
  case OP_GREATER: case OP_LESS: case OP_GREATER_EQUAL: case OP_LESS_EQUAL: case OP_NOT_EQUAL: case OP_EQUAL:
  case OP_MUL_ASSIGN: case OP_DIV_ASSIGN: case OP_ADD_ASSIGN: case OP_SUB_ASSIGN: case OP_SHORT_AND:
  case OP_SHORT_OR:
    return 2;
  case OP_NOT: case OP_TILDE_NOT: case OP_NEGATE: case OP_ABS: case OP_INT: case OP_SGN: return 1;
  default: return 0;
  }
}

} // namespace

void markVariableUsage(PCB& pc) {
  if (!pc.dictEntryPointer.allocated() || pc.dictcnt <= 0) return;
  const int dictEnd = DICTIONARY_OFFSET + pc.dictcnt;
  auto variable = [&](int n) -> DictEntry* {
    if (n < DICTIONARY_OFFSET || n >= dictEnd || !pc.dictEntryPointer.contains(n)) return nullptr;
    DictEntry* e = pc.dictEntryPointer[n];
    return e && !e->isLiteral() && !e->isFunction() ? e : nullptr;
  };
  for (int n = DICTIONARY_OFFSET; n < dictEnd; ++n)
    if (DictEntry* e = variable(n)) e->declType = static_cast<std::uint8_t>(e->declType & ~DECL_USAGE_MARKS);
  auto use = [](DictEntry* e) {
    if (e) e->declType |= DECL_REFERENCED;
  };
  auto declare = [](DictEntry* e) {
    if (e) markDeclared(*e);
  };
  std::vector<int> targets;
  std::vector<CodeItem> items;
  std::vector<DictEntry*> values; // a DIM clause's values: the entry, or null for others
  for (int i = 0; i < pc.m_lineCount; ++i) {
    const LineEntry& le = pc.line(i);
    if (!isProgramLine(le) || !le.codePointer) continue;
    const std::uint8_t* p = le.codePointer;
    const int length = p[-1];
    LineLayout layout;
    if (validateLineCode(p, length, &layout, true) != 0) continue;
    lineTargetOffsets(p, length, targets);
    for (const ClauseLayout& c : layout.clauses) {
      decodeClause(p, c, items);
      if (c.statementCode != ST_DIM) {
        for (const CodeItem& item : items)
          if (!item.isOperator && std::find(targets.begin(), targets.end(), item.offset) == targets.end())
            use(variable(readField(p + item.offset)));
        continue;
      }
      // DIM items: the names they declare are the arrays subscripts apply
      // to and the values left over (scalars); a variable inside a bound is
      // a use.
      values.clear();
      auto take = [&](int count) {
        for (; count > 0 && !values.empty(); --count) {
          use(values.back());
          values.pop_back();
        }
      };
      for (const CodeItem& item : items) {
        if (item.isOperator) {
          if (item.op == OP_ELEMENT_CONST) {
            if (!values.empty()) {
              declare(values.back());
              values.back() = nullptr;
            }
          } else if (hasArgumentByte(item.op)) {
            take(item.argc);
            values.push_back(nullptr);
          } else if (const int arity = dimOperatorArity(item.op); arity > 0) {
            take(arity);
            values.push_back(nullptr);
          }
          continue;
        }
        DictEntry* e = variable(readField(p + item.offset));
        if (item.statementPart) use(e);
        else if (item.named) declare(e);
        else values.push_back(e);
      }
      for (DictEntry* e : values) declare(e);
    }
  }
}

namespace {

enum class Block { For, If, IfElse, Do };

struct OpenBlock {
  Block kind;
  int line;          // line index of the opening statement
  int field = -1;    // the opener's field to patch (IF target, DO target, ELSE jump)
  int fieldLine = -1;
  int finalOffset = 0;
  int start = 0;     // DO clause start
  int variable = 0;  // FOR control variable
};

struct PendingExit {
  int block;         // index in the block stack of its DO
  int line;
  int field;
};

struct Checker {
  PCB& pc;
  const CheckOptions& opt;
  CheckReport* report;
  std::vector<OpenBlock> blocks;
  std::vector<PendingExit> exits;
  int defLine = -1, defField = -1, defBlocks = 0;
  int unresolvedLine = -1;
  bool optionSeen = false;
  std::vector<int> libraryNamed; // functions LIBRARY statements link when they run

  Checker(PCB& p, const CheckOptions& o, CheckReport* r) : pc(p), opt(o), report(r) {}

  std::uint8_t* code(int line) { return pc.line(line).codePointer; }
  int number(int line) { return line >= 0 ? pc.line(line).lineNumber() : 0; }

  int fail(int error, int line, int clause = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%05i:%02i", number(line), clause);
    updateStatusLineField(SL_LINE, statusLineRecord().attributes[SL_LINE], text);
    if (report) *report = CheckReport{error, number(line), clause};
    return -error;
  }

  void patch(int line, int field, std::uint16_t value) {
    if (line >= 0 && field >= 0) writeField(code(line) + field, value);
  }

  static std::uint16_t negOffset(int offset) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(-offset));
  }

  int topIndex(Block a, Block b) const {
    return !blocks.empty() && (blocks.back().kind == a || blocks.back().kind == b)
               ? static_cast<int>(blocks.size()) - 1
               : -1;
  }

  int push(const OpenBlock& b, int line) {
    if (static_cast<int>(blocks.size()) >= MAX_OPEN_BLOCKS) return fail(ERR_TOO_MANY_NESTED, line);
    blocks.push_back(b);
    return 0;
  }

  // The error for a closer that met the wrong innermost block.
  int mismatch(int line, int fallback) {
    if (blocks.empty()) return fail(fallback, line);
    switch (blocks.back().kind) {
    case Block::For: return fail(fallback == ERR_MISSING_FOR ? ERR_MISSING_FOR : ERR_MISSING_NEXT, line);
    case Block::If: case Block::IfElse: return fail(ERR_IF_TERMINATED, line);
    case Block::Do: return fail(ERR_MISSING_LOOP, line);
    }
    return fail(fallback, line);
  }

  int controlClause(int line, const ControlClause& c, int nextLine) {
    std::uint8_t* p = code(line);
    switch (c.kind) {
    case ControlKind::For: {
      int var = readField(p + c.start + 1);
      for (const auto& b : blocks)
        if (b.kind == Block::For && b.variable == var) return fail(ERR_FOR_MISMATCH, line);
      OpenBlock b{Block::For, line};
      b.field = c.fieldA;
      b.finalOffset = c.finalOffset;
      b.variable = var;
      return push(b, line);
    }
    case ControlKind::Next: {
      int var = readField(p + c.start + 1);
      if (blocks.empty()) return fail(ERR_MISSING_FOR, line);
      const OpenBlock& b = blocks.back();
      if (b.kind == Block::If || b.kind == Block::IfElse) return fail(ERR_IF_TERMINATED, line);
      if (b.kind == Block::Do) return fail(ERR_MISSING_LOOP, line);
      if (b.variable != var) return fail(ERR_MISSING_FOR, line);
      patch(b.line, b.field, static_cast<std::uint16_t>(line));
      patch(b.line, b.field + 2, negOffset(c.finalOffset));
      patch(line, c.fieldA, static_cast<std::uint16_t>(b.line));
      patch(line, c.fieldB, negOffset(b.finalOffset));
      blocks.pop_back();
      return 0;
    }
    case ControlKind::IfBlock: {
      OpenBlock b{Block::If, line};
      b.field = c.fieldA;
      b.fieldLine = line;
      return push(b, line);
    }
    case ControlKind::IfElseOpen: {
      OpenBlock b{Block::IfElse, line};
      b.field = c.fieldA;
      b.fieldLine = line;
      return push(b, line);
    }
    case ControlKind::ElseLine: {
      int k = topIndex(Block::If, Block::If);
      if (k < 0) return fail(ERR_MULTILINE_IF, line);
      OpenBlock& b = blocks[k];
      patch(b.fieldLine, b.field, static_cast<std::uint16_t>(line));
      b.kind = Block::IfElse;
      b.field = c.fieldA;
      b.fieldLine = line;
      return 0;
    }
    case ControlKind::EndIf: {
      int k = topIndex(Block::If, Block::IfElse);
      if (k < 0) return fail(ERR_MULTILINE_IF, line);
      patch(blocks[k].fieldLine, blocks[k].field, static_cast<std::uint16_t>(line));
      blocks.pop_back();
      return 0;
    }
    case ControlKind::Do: case ControlKind::DoWhile: case ControlKind::DoUntil: {
      OpenBlock b{Block::Do, line};
      b.field = c.fieldA;
      b.fieldLine = line;
      b.start = c.start;
      return push(b, line);
    }
    case ControlKind::ExitDo: {
      int k = static_cast<int>(blocks.size()) - 1;
      while (k >= 0 && blocks[k].kind != Block::Do) --k;
      if (k < 0) return fail(ERR_MISSING_LOOP, line);
      exits.push_back(PendingExit{k, line, c.fieldA});
      return 0;
    }
    case ControlKind::Loop: {
      if (blocks.empty()) return fail(ERR_MISSING_DO, line);
      const OpenBlock& b = blocks.back();
      if (b.kind == Block::For) return fail(ERR_MISSING_NEXT, line);
      if (b.kind != Block::Do) return fail(ERR_IF_TERMINATED, line);
      patch(line, c.fieldA, static_cast<std::uint16_t>(b.line));
      patch(line, c.fieldB, negOffset(b.start));
      patch(b.fieldLine, b.field, static_cast<std::uint16_t>(line));
      int k = static_cast<int>(blocks.size()) - 1;
      for (std::size_t i = 0; i < exits.size();) {
        if (exits[i].block == k) {
          patch(exits[i].line, exits[i].field, static_cast<std::uint16_t>(line));
          exits.erase(exits.begin() + static_cast<long>(i));
        } else {
          ++i;
        }
      }
      blocks.pop_back();
      return 0;
    }
    case ControlKind::DefJump:
      defField = c.fieldA;
      return 0;
    case ControlKind::Def: {
      if (defLine >= 0) return fail(ERR_NESTED_DEF, line);
      // The function's entry is the DEF clause's second initial operand; a
      // distance above 5 to the statement byte means a single-line function
      // (its jump clause stays unpaired: running into it goes on with the
      // next line).
      if (p[c.start] != 2) return fail(ERR_DEF_COMPILER, line);
      const bool singleLine = readField(p + c.start + 1) > 5;
      if (!singleLine) {
        defLine = line;
        defBlocks = static_cast<int>(blocks.size());
      } else {
        defField = -1;
      }
      int fn = readField(p + c.start + 3);
      if (pc.dictEntryPointer.contains(fn) && pc.dictEntryPointer[fn]) {
        DictEntry* e = pc.dictEntryPointer[fn];
        if (e->link >= 0 && e->link < LINK_LIBRARY && e->link != line) return fail(ERR_DUPLICATE_FUNCTION, line);
        if (e->link < LINK_LIBRARY) e->link = static_cast<std::int16_t>(line);
      }
      return 0;
    }
    case ControlKind::Fnend: {
      if (defLine < 0) return fail(ERR_FNEND_WITHOUT_DEF, line);
      if (static_cast<int>(blocks.size()) > defBlocks) {
        const Block inner = blocks.back().kind;
        return fail(inner == Block::If || inner == Block::IfElse ? ERR_FNEND_IN_IF : ERR_DEF_IN_STRUCTURE, line);
      }
      // The structure around the DEF was closed inside the function.
      if (static_cast<int>(blocks.size()) < defBlocks) return fail(ERR_DEF_IN_STRUCTURE, line);
      // Running into the DEF goes on after the FNEND line; when no line
      // follows, the jump names none (the run ends there).
      patch(defLine, defField, nextLine >= 0 ? static_cast<std::uint16_t>(nextLine) : TARGET_NONE);
      defLine = defField = -1;
      return 0;
    }
    }
    return 0;
  }

  // Variables no line names give their storage back, and an array whose
  // DIM line is gone loses that declaration (the run's reset would
  // otherwise allocate it again): it is left dimensioned by default.
  // Which dictionary entries the program's lines name (a superset).
  std::vector<bool> usedEntries() const {
    const int dictEnd = DICTIONARY_OFFSET + pc.dictcnt;
    std::vector<bool> used(static_cast<std::size_t>(pc.dictcnt), false);
    for (int i = 0; i < pc.m_lineCount; ++i) {
      const LineEntry& le = pc.line(i);
      if (isProgramLine(le) && le.codePointer) collectDictionaryOperands(le.codePointer, le.codePointer[-1], dictEnd, used);
    }
    return used;
  }

  // Every function a line calls is defined in the program or named by a
  // LIBRARY statement (linked when that runs): else 305 for one a LIBRARY
  // statement linked before, 302 for one defined nowhere. Entries no line
  // names any more are left alone.
  int checkFunctions() {
    std::vector<int> missing;
    for (int n = DICTIONARY_OFFSET; pc.dictEntryPointer.contains(n); ++n) {
      const DictEntry* e = pc.dictEntryPointer[n];
      if (!e || !e->isFunction() || (e->link >= 0 && e->link < LINK_LIBRARY)) continue;
      if (std::find(libraryNamed.begin(), libraryNamed.end(), n) == libraryNamed.end()) missing.push_back(n);
    }
    if (missing.empty()) return 0;
    const std::vector<bool> used = usedEntries();
    for (int n : missing) {
      const std::size_t k = static_cast<std::size_t>(n - DICTIONARY_OFFSET);
      if (k >= used.size() || !used[k]) continue;
      const bool linked = pc.dictEntryPointer[n]->link >= LINK_LIBRARY;
      return fail(linked ? ERR_LIBRARY_STATEMENT_MISSING : ERR_FUNCTION_NOT_DEFINED, -1, 0);
    }
    return 0;
  }

  void releaseUnreferenced() {
    if (!pc.dictEntryPointer.allocated() || pc.dictcnt <= 0) return;
    const int dictEnd = DICTIONARY_OFFSET + pc.dictcnt;
    const std::vector<bool> used = usedEntries();
    for (int n = DICTIONARY_OFFSET; n < dictEnd && pc.dictEntryPointer.contains(n); ++n) {
      DictEntry* e = pc.dictEntryPointer[n];
      if (!e || used[n - DICTIONARY_OFFSET] || e->isLiteral() || e->isFunction() || e->m_stackDict) continue;
      if (e->onHeap() && e->data) e->freeHeapValue();
      e->data = nullptr;
      if ((e->declFlags & DECLFLAG_DIMMED) && (e->declType & DECL_DIMS) != 0 && !(e->type & TYPE_FIXED)) {
        constexpr int DEFAULT_VECTOR = 10;
        constexpr int DEFAULT_STRING = 18;
        e->declType = static_cast<std::uint8_t>((e->declType & ~DECL_DIMS) | 1 | DECL_HEAP);
        e->type = static_cast<std::uint8_t>((e->type & ~TYPE_DIMS) | 1 | TYPE_HEAP);
        for (int d = 0; d < MAX_ARRAY_DIMENSIONS; ++d) e->declDims[d] = e->curDims[d] = d == 0 ? DEFAULT_VECTOR : 0;
        if (e->isString()) e->declMaxLen = e->curMaxLen = DEFAULT_STRING;
        e->declFlags = static_cast<std::uint8_t>((e->declFlags & ~DECLFLAG_DIMMED) | DECLFLAG_DEFAULT_DIM);
      }
    }
  }

  // Name records and value descriptors of the variables, as a CHAIN of all
  // of them would carry them: 0, or 2260 when the values reach 2097001 bytes.
  int addSizeTotals() {
    if (!pc.dictEntryPointer.allocated()) return 0;
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt && pc.dictEntryPointer.contains(n); ++n) {
      const DictEntry* e = pc.dictEntryPointer[n];
      if (!e || e->isLiteral() || e->isFunction()) continue;
      const unsigned char* name = pc.dictNamePointer.contains(n) ? pc.dictNamePointer[n] : nullptr;
      if (name) s_totals.nameRecords += (name[0] + 5) & ~3;
      s_totals.values += entryStorageSize(*e);
    }
    if (s_totals.values > MAX_PROGRAM_VALUE_BYTES) return fail(ERR_VARIABLES_TOO_LARGE, -1, 0);
    return 0;
  }

  // Reference items of a line's stored source, in order.
  static void sourceReferences(const LineEntry& le, std::vector<std::pair<int, std::string>>& refs) {
    refs.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(le.lineSourcePointer);
    std::uint16_t recordLength = 0;
    std::memcpy(&recordLength, p - 2, 2);
    if (recordLength < 2 + SOURCE_HEADER_LENGTH) return;
    const unsigned char* end = p + recordLength - 2;
    const unsigned char* cursor = p + SOURCE_HEADER_LENGTH;
    if (*cursor == SRC_LABEL) { // the line's own label
      if (cursor + 1 >= end) return;
      cursor += 2 + cursor[1];
      if (cursor >= end) return;
      if (*cursor == SRC_LINE_NUMBER || *cursor == SRC_LABEL)
        refs.emplace_back(*cursor, std::string(reinterpret_cast<const char*>(cursor + 2),
                                               cursor + 2 + cursor[1] <= end ? cursor[1] : 0));
    }
    while (nextReferenceItem(cursor, end))
      refs.emplace_back(*cursor, std::string(reinterpret_cast<const char*>(cursor + 2), cursor[1]));
  }

  int run() {
    showStatusText("PR-EDIT");
    s_totals = ProgramTotals{};
    // A program waiting in command mode keeps its settings and its values.
    const bool suspended = opt.suspended || t.flow.lastFlowInterrupt != nullptr;
    // The base the program's OPTION BASE line asks for; applied once all
    // lines are seen, so the order in which lines were typed does not matter.
    int arrayBase = pc.arrayBase;
    if (!suspended) {
      arrayBase = 1;
      pc.optionByte = 24;
      pc.collation = t.defaultCollation;
      pc.decimalComma = 0;
    }
    if (opt.run && !suspended) {
      // The run gives every variable fresh storage (clearProgramState).
      pc.flags[1] |= PCB1_RUN_CHECKED;
      releaseProgramValues(pc);
    }

    // Numbers and labels of the lines, for resolving references.
    std::map<int, int> numbers;
    std::map<std::string, int> labels;
    for (int i = 0; i < pc.m_lineCount; ++i) {
      const LineEntry& le = pc.line(i);
      if (!isProgramLine(le)) continue;
      numbers[le.lineNumber()] = i;
      std::string label = lineLabel(le);
      if (!label.empty() && !labels.emplace(label, i).second) return fail(ERR_DUPLICATE_LABEL, i);
    }
    // Function entries are linked again to their DEF lines.
    for (int n = DICTIONARY_OFFSET; pc.dictEntryPointer.contains(n); ++n) {
      DictEntry* e = pc.dictEntryPointer[n];
      if (e && e->isFunction() && e->link < LINK_LIBRARY) e->link = -2;
    }
    const bool resolveAll = (pc.flags[0] & PCB0_LABELS) != 0;

    std::vector<ControlClause> controls;
    std::vector<int> refOffsets;
    std::vector<std::pair<int, std::string>> refs;
    int steps = 0;
    for (int line = firstLineIndex(pc); line >= 0; line = pc.line(line).nextLine) {
      if (++steps > pc.m_lineCount) return fail(ERR_MALFORMED_LINE, line);
      if (opt.interrupted && opt.interrupted()) return CHECK_INTERRUPTED;
      if (line >= pc.m_lineCount || !isProgramLine(pc.line(line))) return fail(ERR_MALFORMED_LINE, -1, 0);
      LineEntry& le = pc.line(line);
      const int length = le.codePointer[-1];
      std::uint8_t* p = le.codePointer;
      std::uint16_t recordLength = 0;
      std::memcpy(&recordLength, le.lineSourcePointer - 2, 2);
      ((le.flags() & LINE_DATA) ? s_totals.dataSource : s_totals.otherSource) += recordLength;

      if (findControlClauses(p, length, controls) != 0) return fail(ERR_MALFORMED_LINE, line);
      LineLayout layout;
      validateLineCode(p, length, &layout, true);
      for (const auto& c : layout.clauses) {
        if (c.statementCode == ST_LIBRARY) libraryFunctionsOf(p, c, libraryNamed);
      }
      if (!layout.clauses.empty() && layout.clauses[0].statementCode == ST_OPTION) {
        if (optionSeen) return fail(ERR_MULTIPLE_OPTIONS, line);
        optionSeen = true;
        int d = layout.endOffset + 1;
        if (!suspended && d + 5 <= length) {
          arrayBase = p[d] == 0 ? 0 : 1;
          pc.optionByte = p[d + 1];
          pc.collation = p[d + 2];
          pc.decimalComma = p[d + 3] != 0 ? 1 : 0;
        }
      }
      int next = pc.line(line).nextLine;
      for (const auto& c : controls)
        if (int e = controlClause(line, c, next >= 0 ? next : -1)) return e;

      if (collectLineReferences(p, length, refOffsets) != 0) return fail(ERR_MALFORMED_LINE, line);
      bool anyUnresolved = false;
      for (int off : refOffsets)
        if (readField(p + off) == LINE_UNRESOLVED) anyUnresolved = true;
      if (resolveAll || anyUnresolved || !(le.flags() & LINE_PROCESSED)) {
        sourceReferences(le, refs);
        std::size_t n = refs.size() < refOffsets.size() ? refs.size() : refOffsets.size();
        for (std::size_t k = 0; k < n; ++k) {
          int target = -1;
          if (refs[k].first == SRC_LINE_NUMBER) {
            auto it = numbers.find(std::atoi(refs[k].second.c_str()));
            if (it != numbers.end()) target = it->second;
          } else {
            auto it = labels.find(refs[k].second);
            if (it != labels.end()) target = it->second;
          }
          writeField(p + refOffsets[k], target >= 0 ? static_cast<std::uint16_t>(target) : LINE_UNRESOLVED);
          if (target >= 0) pc.line(target).setFlag(LINE_REFERENCED);
        }
      }
      for (int off : refOffsets)
        if (readField(p + off) == LINE_UNRESOLVED) {
          unresolvedLine = line;
          fail(ERR_LINE_NOT_FOUND, line);
        }
      le.setFlag(LINE_PROCESSED);
      if (pc.line(line).nextLine < 0) break;
    }
    if (!suspended) applyArrayBase(pc, arrayBase);
    if (opt.usageMarks) markVariableUsage(pc);

    if (!blocks.empty()) {
      const OpenBlock& b = blocks.back();
      int e = b.kind == Block::For ? ERR_MISSING_NEXT : b.kind == Block::Do ? ERR_MISSING_LOOP : ERR_IF_TERMINATED;
      return fail(e, b.line);
    }
    if (defLine >= 0) return fail(ERR_MISSING_FNEND, defLine);
    if (int e = checkFunctions()) return e;
    if (opt.unreferenced && opt.run && !suspended) releaseUnreferenced();
    if (int e = addSizeTotals(); e != 0) return e;
    if (unresolvedLine >= 0) return fail(ERR_LINE_NOT_FOUND, unresolvedLine);

    pc.flags[0] &= static_cast<std::uint8_t>(~(PCB0_LABELS | PCB0_LINES_STORED | PCB0_LINES_CHANGED |
                                               PCB0_FUNCTIONS | PCB0_OPTIONS));
    pc.flags[0] |= PCB0_FULLY_CHECKED;
    if (opt.run && !opt.suspended) pc.flags[1] &= static_cast<std::uint8_t>(~PCB1_RUN_CHECKED);
    if (report) *report = CheckReport{};
    return 1;
  }
};

} // namespace

int checkProgramLines(PCB& pc, const CheckOptions& options, CheckReport* report) {
  if (!pc.lineptr) return 1;
  Checker c(pc, options, report);
  return c.run();
}

int checkPendingLines(PCB& pc, const std::vector<int>& lines, CheckReport* report) {
  if (!pc.lineptr) return 1;
  CheckOptions options;
  Checker c(pc, options, report);
  std::vector<ControlClause> controls;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const int line = lines[k];
    if (line < 0 || line >= pc.m_lineCount || !pc.line(line).codePointer) return c.fail(ERR_MALFORMED_LINE, -1, 0);
    std::uint8_t* p = pc.line(line).codePointer;
    if (findControlClauses(p, p[-1], controls) != 0) return c.fail(ERR_MALFORMED_LINE, line);
    const int next = k + 1 < lines.size() ? lines[k + 1] : -1;
    for (const auto& control : controls)
      if (int e = c.controlClause(line, control, next)) return e;
  }
  if (report) *report = CheckReport{};
  return c.blocks.empty() && c.defLine < 0 ? 1 : 0;
}

int checkProgram(PCB& pc) {
  CheckOptions options;
  return checkProgramLines(pc, options);
}

int markLineChanged(PCB& pc, int lineIndex, const int* newOffsets, int count,
                    std::uint8_t compileFlags) {
  for (FlowStackEntry* e = t.flow.flowStackBase; e && e < t.flow.flowStackNext; ++e) {
    if (e->flow_pcb != &pc || e->lineIndex != lineIndex) continue;
    bool kept = false;
    for (int i = 0; newOffsets && i < count; ++i)
      if (newOffsets[i] == e->clauseOffset) kept = true;
    if (!kept) return ERR_ACTIVE_LINE;
  }
  pc.flags[0] |= PCB0_LINES_STORED | PCB0_LINES_CHANGED;
  pc.flags[0] &= static_cast<std::uint8_t>(~PCB0_FULLY_CHECKED);
  if (compileFlags & 0x08) pc.flags[0] |= PCB0_FUNCTIONS;
  if (compileFlags & 0x20) pc.flags[0] |= PCB0_OPTIONS;
  return 0;
}

const ProgramTotals& lastCheckTotals() { return s_totals; }

int setRunToPosition(const char* reference) {
  PCB* pc = t.curpcb;
  if (pc == nullptr || reference == nullptr) return ERR_NO_SUCH_LINE;
  std::string ref(reference);
  while (!ref.empty() && ref.front() == ' ') ref.erase(0, 1);
  while (!ref.empty() && ref.back() == ' ') ref.pop_back();
  int clause = 1;
  if (std::size_t colon = ref.find(':'); colon != std::string::npos) {
    const std::string digits = ref.substr(colon + 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return ERR_NO_SUCH_CLAUSE;
    clause = std::atoi(digits.c_str());
    ref.resize(colon);
  }
  if (ref.empty()) return ERR_NO_SUCH_LINE;
  int index = -1;
  if (ref.find_first_not_of("0123456789") == std::string::npos) {
    if (ref.size() > 5) return ERR_NO_SUCH_LINE;
    index = findLineIndex(*pc, std::atoi(ref.c_str()));
  } else {
    for (char& c : ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    index = findLabelLine(*pc, ref);
  }
  if (index < 0) return ERR_NO_SUCH_LINE;
  if (clause < 1 || findClauseOffset(pc->line(index), clause) == ERR_NO_SUCH_CLAUSE) return ERR_NO_SUCH_CLAUSE;
  const int number = pc->line(index).lineNumber();
  bool listed = false;
  for (const BreakLine& b : pc->breakLines)
    if (b.lineNumber == number && b.clauseNumber == clause) listed = true;
  if (!listed) pc->breakLines.push_back(BreakLine{number, clause, true});
  return 0;
}

bool nextReferenceItem(const unsigned char*& cursor, const unsigned char* end) {
  auto itemLength = [end](const unsigned char* p) -> int {
    unsigned char b = *p;
    if (b == SRC_STATEMENT || b == SRC_KEYWORD || b == SRC_INDENT) return 2;
    if (b >= SRC_LINE_NUMBER && b <= SRC_REMARK) return p + 1 < end ? 2 + p[1] : 1;
    return 1;
  };
  if (cursor >= end || *cursor == 0) return false;
  cursor += itemLength(cursor);
  while (cursor < end && *cursor != 0) {
    if ((*cursor == SRC_LINE_NUMBER || *cursor == SRC_LABEL) && cursor + 1 < end &&
        cursor + 2 + cursor[1] <= end)
      return true;
    cursor += itemLength(cursor);
  }
  return false;
}

} // namespace zq
