/*
 * Translates string and numeric expressions into postfix code: operands are written to ctx.code as
 * they are read, while operators wait on ctx.opr until precedence or a closing level releases
 * them. Names and literals become dictionary numbers, looked up first among the line's pending
 * entries and then in the program through a hash index. beginLine must run first, as it sets the
 * program and drops old pending entries; the compile calls follow, and installLineEntries then
 * copies new entries into the program under the numbers the code already uses. A failed parse puts
 * the code and operator stack back, so a caller can try the other kind at the same place.
 */
#include "zqs/compiler/expr.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "zqs/compiler/funcodes.h"
#include "zqs/compiler/keywords.h"
#include "zqs/compiler/tokenizer.h"
#include "zqs/runtime/common.h"
#include "zqs/shared/errnums.h"

namespace zq {

namespace {

// Internal: the element is not valid here; the caller picks the number.
constexpr int E_INVALID = 1;

// The key is the tag 'N' followed by the raw bytes of the double, so two values share a key only
// when their bits agree. The constructor fills the whole string with 'N', and the copy then
// overwrites everything after the first character.
std::string numericKey(double v) {
  if (v == 0) v = 0; // -0 and 0 compare equal, so they pool together
  std::string key(1 + sizeof v, 'N');
  std::memcpy(key.data() + 1, &v, sizeof v);
  return key;
}
// The 'S' tag keeps text apart from numbers in the shared literals map: the string "N1" gets the
// key "SN1", which no numeric key can equal.
std::string stringKey(std::string_view s) {
  std::string key;
  key.reserve(s.size() + 1);
  key += 'S';
  key += s;
  return key;
}

// An entry without a string value reads as empty text, so callers need no null check of their own.
std::string_view literalString(DictEntry* e) {
  CountedString* cs = e->stringValue();
  return cs ? cs->view() : std::string_view{};
}

// A name record is one length byte followed by the characters, without a terminator. A null record
// matches nothing.
bool sameNameRecord(const unsigned char* rec, std::string_view name) {
  return rec && rec[0] == name.size() && std::memcmp(rec + 1, name.data(), name.size()) == 0;
}

} // namespace

// Hash index of one program's names and literals, extended as the program
// grows, so a lookup never rescans the dictionary. Every hit is checked
// against the entry itself; a program whose tables were replaced is noticed
// by its table address and size counters, and for certain through
// forgetDictionaryIndex.
struct DictionaryIndex {
  // Identity of the indexed program: the PCB address and the address of its first dictionary cell.
  // If either differs, refresh starts over.
  const PCB* pc = nullptr;
  const void* cells = nullptr;
  // Count of dictionary slots already passed to add; the next one to index is DICTIONARY_OFFSET +
  // indexed.
  int indexed = 0;
  // The program's size counters as they stood at the last refresh, used to tell plain growth from
  // replaced tables.
  std::int64_t entryBytes = 0;
  std::int64_t nameBytes = 0;
  std::unordered_map<std::string, int> names;
  std::unordered_map<std::string, int> literals;

  // With pc null the next refresh cannot match any program, so it indexes again from the first
  // slot.
  void clear() {
    pc = nullptr;
    cells = nullptr;
    indexed = 0;
    entryBytes = nameBytes = 0;
    names.clear();
    literals.clear();
  }
  static const void* cellsOf(PCB& p) {
    return p.dictEntryPointer.allocated() ? &p.dictEntryPointer[DICTIONARY_OFFSET] : nullptr;
  }
  // emplace leaves an existing key alone, so among duplicates the lowest number wins. Named
  // entries go into names; unnamed ones are indexed only when they are scalar literals, and the
  // rest are skipped.
  void add(PCB& p, int number) {
    if (!p.dictEntryPointer.contains(number)) return;
    DictEntry* e = p.dictEntryPointer[number];
    if (!e) return;
    const unsigned char* rec = p.dictNamePointer[number];
    if (rec && rec[0] > 0) {
      names.emplace(std::string(reinterpret_cast<const char*>(rec + 1), rec[0]), number);
    } else if (e->isLiteral() && e->dimensions() == 0) {
      if (e->isString())
        literals.emplace(stringKey(literalString(e)), number);
      else
        literals.emplace(numericKey(e->numberValue()), number);
    }
  }
  void refresh(PCB& p) {
    int count = p.dictcnt;
    bool unchanged = count == indexed && p.entryBytes == entryBytes && p.nameBytes == nameBytes;
    // Growth means more entries and more entry bytes, while the name bytes may stay equal because
    // literals are stored without a name. With 10 slots indexed and dictcnt at 12, only the last
    // two are added; a count that fell to 8 fits neither case and forces a full rebuild.
    bool grown = count > indexed && p.entryBytes > entryBytes && p.nameBytes >= nameBytes;
    if (pc != &p || cells != cellsOf(p) || !(unchanged || grown)) {
      clear();
      pc = &p;
      cells = cellsOf(p);
    }
    for (; indexed < count; ++indexed) add(p, DICTIONARY_OFFSET + indexed);
    entryBytes = p.entryBytes;
    nameBytes = p.nameBytes;
  }
  void rebuild(PCB& p) {
    clear();
    refresh(p);
  }
};

// Constructor and destructor are defined here because the owned DictionaryIndex is a complete type
// only from this point on, and destroying it needs that.
CompileContext::CompileContext() : index(std::make_unique<DictionaryIndex>()) {}
CompileContext::~CompileContext() = default;

// Resets what belongs to a single clause. The operator stack and ctx.lineEntries are left alone,
// so names created by an earlier clause of the line keep their numbers.
void beginClause(CompileContext& ctx) {
  ctx.code.reset();
  ctx.comparisonMode = false;
  ctx.dimStatement = false;
  ctx.libraryStatement = false;
  ctx.matStatement = false;
  ctx.inputTargets = false;
  ctx.errorOffset = 0;
}

// Clearing lineEntries discards entries that were not installed, along with the numbers given to
// them. The program must be set before anything looks up or creates an entry.
void beginLine(CompileContext& ctx, PCB& pc) {
  ctx.program = &pc;
  beginClause(ctx);
  ctx.oprTop = 0;
  ctx.inDefBody = false;
  ctx.lineEntries.clear();
  ctx.index->refresh(pc);
}

// Accepts an error in either sign, since parsers return negative codes and helpers positive ones.
// A fatal error ends the compilation at once instead of letting the caller try the expression as
// the other kind.
bool isFatalCompileError(int error) {
  int e = error < 0 ? -error : error;
  return e == 1032 || e == 1034 || e == 1042 || e == 1050 || e == 1080 || e == 9000;
}

// Writes the operator straight into ctx.code; the pending stack ctx.opr is not touched.
int pushOperator(CompileContext& ctx, int op) {
  return startGroup(ctx.code, static_cast<std::uint8_t>(op));
}

// ---- Dictionary ----

DictEntry* newDictEntry(CompileContext& ctx, int entrySize, std::string_view name, int& number) {
  // Does not look for an existing entry, so callers search first. Null means no program, a name
  // over 255 characters (its record has a one-byte length), a full dictionary or no memory.
  PCB* pc = ctx.program;
  if (!pc || name.size() > 255) return nullptr;
  // Pending entries count as used: with dictcnt at 10 and two entries waiting, the new one gets
  // DICTIONARY_OFFSET + 12. installLineEntries relies on this numbering having no gaps.
  int used = pc->dictcnt + static_cast<int>(ctx.lineEntries.size());
  if (used >= MAX_DICTIONARY_ENTRIES) return nullptr;
  if (entrySize < DICT_ENTRY_SIZE) entrySize = DICT_ENTRY_SIZE;
  LineDictEntry le;
  le.number = DICTIONARY_OFFSET + used;
  le.name.assign(name);
  // Rounds up to whole 8-byte words, for example 41 to 48, because the storage is an array of
  // 64-bit integers, which also aligns the entry. The trailing () zeroes it.
  le.size = (entrySize + 7) & ~7;
  le.storage.reset(new (std::nothrow) std::uint64_t[le.size / 8]());
  if (!le.storage) return nullptr;
  le.entry()->link = LINK_UNRESOLVED;
  number = le.number;
  ctx.lineEntries.push_back(std::move(le));
  return ctx.lineEntries.back().entry();
}

// Pending entries are searched first because their numbers are not in the program yet. Slots at or
// beyond dictcnt are treated as absent even if the table has room for them.
DictEntry* dictEntryOf(CompileContext& ctx, int number) {
  for (auto& le : ctx.lineEntries)
    if (le.number == number) return le.entry();
  PCB* pc = ctx.program;
  if (pc && pc->dictEntryPointer.contains(number) && number < DICTIONARY_OFFSET + pc->dictcnt)
    return pc->dictEntryPointer[number];
  return nullptr;
}

// Gives the name if there is one, otherwise the literal's source form, otherwise "#" and the
// number. It works for pending and installed entries alike.
std::string dictNumberText(CompileContext& ctx, int number) {
  for (auto& le : ctx.lineEntries)
    if (le.number == number && !le.name.empty()) return le.name;
  PCB* pc = ctx.program;
  if (pc && pc->dictNamePointer.contains(number) && number < DICTIONARY_OFFSET + pc->dictcnt) {
    const unsigned char* rec = pc->dictNamePointer[number];
    if (rec && rec[0]) return std::string(reinterpret_cast<const char*>(rec + 1), rec[0]);
  }
  DictEntry* e = dictEntryOf(ctx, number);
  if (!e || !e->isLiteral()) return "#" + std::to_string(number);
  if (e->isString()) {
    std::string out = "\"";
    // Doubles inner quotes so the text reads back as the same literal: a"b becomes "a""b".
    for (char c : literalString(e)) {
      out += c;
      if (c == '"') out += '"';
    }
    return out + "\"";
  }
  char buf[40];
  double v = e->numberValue();
  // Takes the fewest digits, from 15 up, that convert back to the same double. 0.1 already does so
  // at 15 and prints as 0.1; 17 digits are enough for any IEEE double.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*G", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// The return value is 0 in both cases; a caller learns whether the name was found from number,
// which stays 0 when it was not.
int findDictEntry(CompileContext& ctx, std::string_view name, int& number, DictEntry*& entry) {
  number = 0;
  entry = nullptr;
  for (auto& le : ctx.lineEntries) {
    if (le.name == name) {
      number = le.number;
      entry = le.entry();
      return 0;
    }
  }
  PCB* pc = ctx.program;
  if (!pc || name.empty()) return 0;
  DictionaryIndex& ix = *ctx.index;
  ix.refresh(*pc);
  // A hit whose entry is gone or bears another name means the index is stale, so it is rebuilt and
  // asked once more. A miss is accepted without a rebuild, and the second pass bounds the loop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = ix.names.find(std::string(name));
    if (it != ix.names.end()) {
      int n = it->second;
      if (pc->dictEntryPointer.contains(n) && pc->dictEntryPointer[n] &&
          sameNameRecord(pc->dictNamePointer[n], name)) {
        number = n;
        entry = pc->dictEntryPointer[n];
        return 0;
      }
      ix.rebuild(*pc);
      continue;
    }
    return 0;
  }
  return 0;
}

void forgetDictionaryIndex(CompileContext& ctx) { ctx.index->clear(); }

namespace {

// Looks a literal up in the line's entries and the program's index.
int findLiteral(CompileContext& ctx, const std::string& key, bool isString, double value,
                std::string_view text) {
  // Compares kind and value in the entry itself, so an index hit is never taken on trust. Arrays
  // are excluded because only scalar literals are pooled.
  auto matches = [&](DictEntry* e) {
    if (!e || !e->isLiteral() || e->dimensions() != 0 || e->isString() != isString) return false;
    return isString ? literalString(e) == text : e->numberValue() == value;
  };
  // Pending literals are not in the index yet, so they are scanned directly; this makes a literal
  // used twice on one line share one entry.
  for (auto& le : ctx.lineEntries)
    if (le.name.empty() && matches(le.entry())) return le.number;
  PCB* pc = ctx.program;
  if (!pc) return 0;
  DictionaryIndex& ix = *ctx.index;
  ix.refresh(*pc);
  auto it = ix.literals.find(key);
  if (it == ix.literals.end()) return 0;
  int n = it->second;
  if (pc->dictEntryPointer.contains(n) && matches(pc->dictEntryPointer[n])) return n;
  // The index pointed at an entry that no longer matches. One rebuild either yields a checked
  // number or shows that the literal has to be created.
  ix.rebuild(*pc);
  it = ix.literals.find(key);
  if (it != ix.literals.end() && matches(pc->dictEntryPointer[it->second])) return it->second;
  return 0;
}

} // namespace

// Reuses an equal literal, else adds a pending one. Without the string bit in its type the entry
// counts as numeric.
int numericLiteral(CompileContext& ctx, double value, int& number) {
  number = findLiteral(ctx, numericKey(value), false, value, {});
  if (number) return 0;
  DictEntry* e = newDictEntry(ctx, DICT_ENTRY_SIZE, {}, number);
  if (!e) return ERR_OUT_OF_MEMORY;
  e->type = TYPE_LITERAL;
  e->number = value;
  return 0;
}

int stringLiteral(CompileContext& ctx, std::string_view value, int& number) {
  number = findLiteral(ctx, stringKey(value), true, 0, value);
  if (number) return 0;
  int len = static_cast<int>(value.size());
  // The text is stored inside the entry, so its length goes into the size; declared and current
  // maximum both equal the literal's length.
  DictEntry* e = newDictEntry(ctx, dictEntrySize(TYPE_STRING | TYPE_LITERAL, 0, len), {}, number);
  if (!e) return ERR_OUT_OF_MEMORY;
  e->type = TYPE_STRING | TYPE_LITERAL;
  e->declMaxLen = e->curMaxLen = len;
  e->inlineString()->length = len;
  std::memcpy(e->inlineString()->bytes(), value.data(), value.size());
  return 0;
}

// Moves pending entries into the program in order. Each must receive exactly the number promised
// by newDictEntry, because compiled code already refers to it.
int installLineEntries(CompileContext& ctx) {
  PCB* pc = ctx.program;
  if (!pc) return ctx.lineEntries.empty() ? 0 : ERR_OUT_OF_MEMORY;
  // With dictcnt at 10 the first pending number must be DICTIONARY_OFFSET + 10. Otherwise entries
  // were added or removed since, and the numbers in the code would name the wrong ones.
  if (!ctx.lineEntries.empty() && ctx.lineEntries.front().number != DICTIONARY_OFFSET + pc->dictcnt)
    return ERR_OUT_OF_MEMORY; // the program changed under the line
  for (auto& le : ctx.lineEntries) {
    DictEntry* src = le.entry();
    void* data = nullptr;
    // An array's elements get their zeroed block only now. It is allocated before the entry is
    // added, so running out of memory here leaves no entry without its data.
    if (src->onHeap()) {
      std::int64_t bytes = src->elementCount() * src->elementSize();
      data = std::calloc(static_cast<std::size_t>(bytes < 2 ? 2 : bytes), 1);
      if (!data) return ERR_OUT_OF_MEMORY;
    }
    int n = 0;
    if (pc->addDictionaryEntry(le.name.data(), static_cast<int>(le.name.size()), le.size, n) != 0 ||
        n != le.number) {
      std::free(data);
      return ERR_OUT_OF_MEMORY;
    }
    DictEntry* e = pc->dictEntryPointer[n];
    std::memcpy(static_cast<void*>(e), src, static_cast<std::size_t>(le.size));
    // Must follow the memcpy, which would otherwise overwrite the pointer with the one from the
    // pending copy.
    e->data = data;
    // Done after the copy because the index reads the entry's type and value to choose a map and a
    // key.
    ctx.index->refresh(*pc);
  }
  ctx.lineEntries.clear();
  return 0;
}

// Replaces the value and keeps only the heap, literal and fixed bits of the type. An inline value
// is written into the room reserved with the entry, so len must fit there; a heap value is resized
// as needed.
int assignStringValue(DictEntry& e, const char* bytes, int len) {
  if (len < 0) len = 0;
  e.type = static_cast<std::uint8_t>((e.type & (TYPE_HEAP | TYPE_LITERAL | TYPE_FIXED)) | TYPE_STRING);
  if (e.onHeap()) {
    auto* cs = static_cast<CountedString*>(e.data);
    // A block of the right length is reused. Otherwise realloc gets 4 bytes beyond the text for
    // the length field, and e.data changes only on success, so the old block stays owned if it
    // fails.
    if (!cs || cs->length != len) {
      void* block = std::realloc(e.data, static_cast<std::size_t>(len) + 4);
      if (!block) return ERR_OUT_OF_MEMORY;
      e.data = block;
      cs = static_cast<CountedString*>(block);
    }
    cs->length = len;
    std::memcpy(cs->bytes(), bytes, static_cast<std::size_t>(len));
  } else {
    e.inlineString()->length = len;
    std::memcpy(e.inlineString()->bytes(), bytes, static_cast<std::size_t>(len));
  }
  e.curMaxLen = len;
  return 0;
}

// The first call sets the first-declaration bit; the second and later calls find it set and add
// the redeclared bit.
void markDeclared(DictEntry& e) {
  if (e.declType & DECL_FIRST_DECLARATION)
    e.declType |= DECL_REDECLARED;
  else
    e.declType |= DECL_FIRST_DECLARATION;
}

// Empties the slot but leaves dictcnt alone, so other entries keep their numbers. The index may
// still hold this number; lookups notice the null entry and rebuild.
void removeDictEntry(PCB& pc, int number) {
  if (!pc.dictEntryPointer.contains(number)) return;
  DictEntry* e = pc.dictEntryPointer[number];
  if (e && !e->m_stackDict) e->freeHeapValue();
  pc.dictEntryPointer[number] = nullptr;
  pc.dictNamePointer[number] = nullptr;
}

// ---- The compilers ----

namespace {

// The kind of value a Parser is asked to produce. The same text may be tried as one and then the
// other.
enum class Kind { String, Numeric };

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool startsWith(const char* p, const char* word) { return std::strncmp(p, word, std::strlen(word)) == 0; }

// Which character ends the first item of an argument list at pos (just
// after "("): ',', ':' or ')'; 0 when none does.
char firstItemEnd(const char* text, int pos) {
  // Looks ahead without compiling, skipping quoted text and nested parentheses. For A(B(1,2),3)
  // the comma inside B is at depth 1 and is passed over, so the result is the ',' after B(1,2);
  // for X$(2:4) it is ':'.
  int depth = 0;
  for (char q = 0; text[pos]; ++pos) {
    char c = text[pos];
    if (q) {
      if (c == q) q = 0;
      continue;
    }
    if (c == '"' || c == '\'') q = c;
    else if (c == '(') ++depth;
    else if (c == ')') {
      // At depth 0 this ")" closes the list itself; otherwise it closes a nested pair and the
      // depth drops by one.
      if (depth-- == 0) return ')';
    } else if (depth == 0 && (c == ',' || (c == ':' && text[pos + 1] != '='))) {
      return c;
    }
  }
  return 0;
}

// An operator-precedence parser for one expression. Nested parsers handle arguments, string terms
// and substring values, sharing ctx.code and ctx.opr with the outer one. Most methods return 0 or
// a positive error, while name, operand and run return errors negated because their other results
// are zero or positive.
struct Parser {
  CompileContext& ctx;
  const char* text;
  int pos;
  Kind kind;
  bool argument = false; // ends at ",", ":" or ")" of its own level
  bool term = false;     // string term inside a numeric expression
  bool matNames = false; // names may carry "MAT "
  int start = 0;
  // Height of ctx.opr when run began. What lies below belongs to an enclosing parser and must not
  // be popped here.
  int bottom = 0;
  // LEVEL_ bits of the innermost open level. Opening a level saves them on ctx.opr just below its
  // mark, and closeLevel restores them.
  std::uint8_t flags = 0;
  // Parentheses opened in this expression and not yet closed; the outer level that body pushes is
  // not counted.
  int depth = 0;
  // This and relationalSeen only select the error number in invalidCode.
  bool stringElement = false;
  bool relationalSeen = false;
  // Start of the element being read; on failure it becomes the reported error offset.
  int elementStart = 0;
  int builtinStart = -1; // where the operand just compiled names a built-in function, else -1

  Parser(CompileContext& c, const char* t, int p, Kind k) : ctx(c), text(t), pos(p), kind(k), start(p) {}

  void skipBlanks() {
    while (text[pos] == ' ' || text[pos] == '\t') ++pos;
  }
  int push(std::uint8_t b) {
    if (ctx.oprTop >= OPERATOR_STACK_SIZE) return ERR_STATEMENT_TOO_LONG;
    ctx.opr[ctx.oprTop++] = b;
    return 0;
  }
  int write(int op) { return startGroup(ctx.code, static_cast<std::uint8_t>(op)); }

  // Pops stacked operators of at least minPrec (and, for a comparison,
  // pending concatenations) to the code; stops at marks.
  int popOperators(int minPrec, bool popConcat) {
    // The lowest two slots of a parser are the saved flags and mark pushed by body, so the loop
    // stays above them. Operators of equal precedence are popped too, which makes A-B-C write the
    // first minus before the second is stacked.
    while (ctx.oprTop > bottom + 2) {
      int op = ctx.opr[ctx.oprTop - 1];
      if (op == OP_PAREN || op == OP_ASSIGN_MARK) break;
      if (operatorPrecedence(op) < minPrec && !(popConcat && op == OP_CONCAT)) break;
      if (int e = write(op)) return e;
      --ctx.oprTop;
    }
    return 0;
  }
  // Closes the innermost "(" level: everything down to its mark goes to the
  // code, open assignments and short-circuit groups are completed.
  int closeLevel() {
    // For A=B+1 the stack above the outer mark is assign, saved flags, assign mark, add. The add
    // is written, the mark and flags are dropped, the assign is written, and the loop ends at the
    // outer mark.
    for (;;) {
      if (ctx.oprTop <= bottom + 1) return E_INVALID;
      int op = ctx.opr[ctx.oprTop - 1];
      if (op == OP_PAREN || op == OP_ASSIGN_MARK) {
        // The group end has to be written before the saved flags replace the bit that says a group
        // is open.
        if (flags & LEVEL_SHORT_CIRCUIT)
          if (int e = write(OP_GROUP_END)) return e;
        flags = ctx.opr[ctx.oprTop - 2];
        ctx.oprTop -= 2;
        if (op == OP_PAREN) return 0;
        continue;
      }
      if (int e = write(op)) return e;
      --ctx.oprTop;
    }
  }

  int invalidCode() const {
    if (relationalSeen) return ERR_RELATIONAL;
    if (stringElement) return ERR_ALPHA_EXPRESSION;
    return kind == Kind::String ? ERR_INVALID_STRING : ERR_INVALID_NUMERIC;
  }

  // ---- operands ----

  int putOperand(int number) { return ctx.code.putOperand(static_cast<std::uint16_t>(number)); }

  int numberLiteral() {
    int s = pos;
    if (text[pos] == '-') ++pos;
    int digits = 0, fraction = 0;
    while (isDigit(text[pos])) ++pos, ++digits;
    if (text[pos] == '.') {
      ++pos;
      while (isDigit(text[pos])) ++pos, ++fraction;
    }
    // At most 15 digits before the point and 9 after it, and at least one digit in total.
    if (digits + fraction == 0 || digits > 15 || fraction > 9) return E_INVALID;
    int exponent = 0;
    if (text[pos] == 'E') {
      int e = pos + 1;
      if (text[e] == '+' || text[e] == '-') ++e;
      int expDigits = 0;
      // Accumulation stops after four digits, so a long exponent cannot overflow the int; anything
      // over three digits is refused below.
      for (; isDigit(text[e]); ++e, ++expDigits)
        if (expDigits < 4) exponent = exponent * 10 + (text[e] - '0');
      if (expDigits > 3 || (expDigits > 0 && exponent > 307)) return E_INVALID;
      // An E without digits after it is not part of the number: pos stays on the E, which is then
      // read as the next element.
      if (expDigits > 0) pos = e;
    }
    double value = 0;
    const char* first = text + s;
    std::string buf(first, text + pos);
    // Gives from_chars a plain form with a digit on both sides of the point; the sign is applied
    // afterwards. "-.5E2" becomes "0.5E2", reads as 50 and ends as -50.
    if (buf[0] == '-') buf.erase(0, 1);
    if (buf[0] == '.') buf.insert(0, "0");
    std::size_t dot = buf.find('.');
    if (dot != std::string::npos && (dot + 1 == buf.size() || !isDigit(buf[dot + 1])))
      buf.insert(dot + 1, "0");
    auto r = std::from_chars(buf.data(), buf.data() + buf.size(), value);
    // Catches values out of range, such as 15 nines with E307, and text that was only partly
    // consumed.
    if (r.ec != std::errc() || r.ptr != buf.data() + buf.size()) return E_INVALID;
    if (text[s] == '-') value = -value;
    int number = 0;
    if (int e = numericLiteral(ctx, value, number)) return e;
    return putOperand(number);
  }

  // Either quote character may delimit the text, and the other is then ordinary: "it's" needs no
  // doubling. Reaching the end of the text before the closing delimiter is an error.
  int quotedLiteral() {
    char q = text[pos++];
    std::string value;
    for (;;) {
      char c = text[pos];
      if (c == '\0') return E_INVALID;
      ++pos;
      if (c == q) {
        if (text[pos] != q) break;
        ++pos; // a doubled delimiter stands for one
      }
      value += c;
    }
    int number = 0;
    if (int e = stringLiteral(ctx, value, number)) return e;
    stringElement = true;
    return putOperand(number);
  }

  // Compiles an argument (string first, then numeric) at pos.
  int argumentExpression(std::uint8_t& argKind, bool mat, Kind only, bool onlyOne) {
    // A failed run restores code and operators, so the numeric attempt starts from the same state.
    // With onlyOne set, just the kind in only is tried.
    for (Kind k : {Kind::String, Kind::Numeric}) {
      if (onlyOne && k != only) continue;
      // -1 marks the offset as unset, so the attempt that follows records its own error position.
      ctx.errorOffset = -1;
      Parser sub(ctx, text, pos, k);
      sub.argument = true;
      sub.matNames = mat;
      int r = sub.run();
      if (r >= 0) {
        pos = r;
        argKind = k == Kind::String ? ARG_STRING : ARG_NUMERIC;
        return 0;
      }
      if (isFatalCompileError(r)) return -r;
      // These errors hold whichever kind is tried, so they are reported instead of being replaced
      // by the second attempt's error.
      if (-r == ERR_UNBALANCED || -r == ERR_ARRAY_REFERENCE) return -r;
    }
    return E_INVALID;
  }

  // "(" a, b, ... ")" with pos on "(": kinds of the arguments.
  int argumentList(std::vector<std::uint8_t>& kinds, bool mat) {
    // Each argument's code is written in order as it is compiled, and the caller adds the call
    // after it. An empty "()" is refused: a call without arguments has no parentheses.
    ++pos;
    skipBlanks();
    if (text[pos] == ')') return E_INVALID;
    for (;;) {
      std::uint8_t k = 0;
      elementStart = pos;
      if (int e = argumentExpression(k, mat, Kind::String, false)) return e;
      kinds.push_back(k);
      skipBlanks();
      if (text[pos] == ',') {
        ++pos;
        continue;
      }
      if (text[pos] == ')') {
        ++pos;
        break;
      }
      return E_INVALID;
    }
    if (kinds.size() > MAX_GROUP_OPERANDS) return ERR_TOO_MANY_IN_LIST;
    return 0;
  }

  // Writes op, its argument byte (count) and the function/array number.
  int writeCall(int op, int argc, int number) {
    if (int e = write(op)) return e;
    if (int e = write(argc)) return e;
    return putOperand(number);
  }

  // Takes back the operand written last, a 16-bit number and so two bytes. Subscripts use it when
  // the array's number has to follow the operator instead of preceding it.
  int dropOperand() {
    if (ctx.code.openOperands() < 1) return E_INVALID;
    ctx.code.end -= 2;
    return 0;
  }

  // Whether the operand that began at from is the whole expression (a
  // statement's or a list item's).
  bool wholeItem(int from) {
    // True only outside argument lists, string terms and parentheses, with nothing but blanks on
    // both sides of the operand.
    int s = start;
    while (text[s] == ' ' || text[s] == '\t') ++s;
    if (argument || term || from != s || depth != 0) return false;
    int p = pos;
    while (text[p] == ' ' || text[p] == '\t') ++p;
    return text[p] == '\0';
  }

  int builtin(int code, bool isString) {
    if (ctx.dimStatement) return ERR_RESERVED_NAME;
    int op = isString ? OP_CALL_STRING : OP_CALL_NUMERIC;
    // Compiling the arguments moves elementStart; the saved position lets a parameter error point
    // at the function name.
    int nameStart = elementStart;
    if (text[pos] == '(') {
      bool mat = !isString && (code == 64 || (code >= 112 && code <= 117) || code == 128 || code == 129);
      std::vector<std::uint8_t> kinds;
      if (int e = argumentList(kinds, mat)) return e;
      int argc = static_cast<int>(kinds.size());
      int ok = isString ? checkStringFunctionArgs(argc, code, kinds.data())
                        : checkNumericFunctionArgs(argc, code, kinds.data());
      if (ok != 0) {
        elementStart = nameStart;
        return ERR_FUNCTION_PARAMETERS;
      }
      if (isString) stringElement = true;
      return writeCall(op, argc, code);
    }
    bool allowed = isString ? stringFunctionAllowsNoList(code) : numericFunctionAllowsNoList(code);
    if (!allowed) return ERR_FUNCTION_PARAMETERS;
    // Standing alone as the whole expression, these two are called through the string operator
    // although they come from the numeric table.
    if (!isString && (code == fn::NUM_BELL || code == fn::NUM_NEWPAGE) && wholeItem(elementStart))
      op = OP_CALL_STRING;
    if (isString) stringElement = true;
    // A call without a list is preceded by its own number as an operand; a call with arguments is
    // not.
    if (int e = putOperand(code)) return e;
    return writeCall(op, 0, code);
  }

  // Finds or creates the entry of a variable or function name.
  int entryFor(const std::string& name, bool isString, bool isArray, bool isFunction, int& number) {
    // An existing entry is used as it is, and type and size matter only on creation. The caller
    // reads the result from number.
    DictEntry* e = nullptr;
    findDictEntry(ctx, name, number, e);
    if (number) return 0;
    // Under dimOnly an unknown name on a numbered line is an error unless the statement is the one
    // that declares it.
    if (ctx.dimOnly && ctx.numberedLine && !ctx.dimStatement) return ERR_RESERVED_NAME;
    std::uint8_t type = isString ? TYPE_STRING : 0;
    if (isFunction) type |= TYPE_FUNCTION;
    // A scalar string carries room for the default length inside its entry. An array keeps its
    // elements on the heap, so the base size is enough.
    int size = (isString && !isArray) ? dictEntrySize(type, 0, DEFAULT_STRING_LENGTH) : DICT_ENTRY_SIZE;
    e = newDictEntry(ctx, size, name, number);
    if (!e) return ERR_OUT_OF_MEMORY;
    e->type = type;
    if (isString) e->declMaxLen = e->curMaxLen = DEFAULT_STRING_LENGTH;
    if (isArray) {
      setDefaultVector(*e);
      // The 1 is the dimension count: a name first met with a subscript becomes a one-dimensional
      // array whose current bound equals the declared one.
      e->type |= static_cast<std::uint8_t>(1 | TYPE_HEAP);
      e->curDims[0] = e->declDims[0];
    }
    return 0;
  }

  int userFunction(const std::string& name, bool isString) {
    if (ctx.dimStatement) return ERR_RESERVED_NAME;
    int number = 0;
    if (int e = entryFor(name, isString, false, true, number)) return e;
    if (isString) stringElement = true;
    // In a library statement the name is recorded as a reference, not called.
    int op = ctx.libraryStatement ? OP_FUNCTION_REF : OP_CALL_USER;
    if (text[pos] == '(') {
      std::vector<std::uint8_t> kinds;
      if (int e = argumentList(kinds, false)) return e;
      return writeCall(op, static_cast<int>(kinds.size()), number);
    }
    // "FNB = value" inside the function's body assigns its own value; the
    // blanks before "=" do not make it a call.
    int next = pos;
    while (text[next] == ' ' || text[next] == '\t') ++next;
    // In comparison mode a single "=" asks for the function's value, so FNB is called; "==" is a
    // comparison in either mode.
    bool ownValue = (text[pos] == ':' && text[pos + 1] != '=') ||
                    (text[next] == '=' && text[next + 1] != '=' && !ctx.comparisonMode);
    if (ownValue && !ctx.libraryStatement) return putOperand(number);
    if (int e = putOperand(number)) return e;
    return writeCall(op, 0, number);
  }

  // After a name with "(": subscripts, a substring or an array range.
  int subscripts(int number, bool isString) {
    // Called with the name's operand already written and pos on "(". The character ending the
    // first item chooses between a range or substring (":") and subscripts.
    char end = firstItemEnd(text, pos + 1);
    if (end == 0) return E_INVALID;
    if (end == ':') {
      ++pos;
      std::uint8_t k = 0;
      if (isString) { // X$(a:b): the string stays the first value
        if (int e = argumentExpression(k, false, Kind::Numeric, true)) return e;
        if (text[pos] != ':') return E_INVALID;
        ++pos;
        if (int e = argumentExpression(k, false, Kind::Numeric, true)) return e;
        if (text[pos] != ')') return E_INVALID;
        ++pos;
        skipBlanks();
        // Within a string term an "=" belongs to the surrounding comparison, so it cannot begin an
        // assignment here.
        bool assign = !term && ((text[pos] == '=' && text[pos + 1] != '=' && !ctx.comparisonMode) ||
                                (text[pos] == ':' && text[pos + 1] == '='));
        if (assign) {
          pos += text[pos] == ':' ? 2 : 1;
          // The right side is a full string expression that takes over the rest of the item and
          // inherits this parser's end rules; its code precedes the assign operator.
          Parser value(ctx, text, pos, Kind::String);
          value.argument = argument;
          value.term = term;
          value.matNames = matNames;
          int r = value.run();
          if (r < 0) return isFatalCompileError(r) ? -r : E_INVALID;
          pos = r;
          return write(OP_SUBSTR_ASSIGN);
        }
        // The three arguments are the string, whose operand was kept, and the two positions.
        return writeCall(OP_CALL_STRING, 3, fn::STR_SUBSTRING);
      }
      // A numeric range names part of an array, so it is accepted only where whole arrays may be
      // named.
      if (!(matNames || ctx.matStatement)) return E_INVALID;
      if (int e = dropOperand()) return e;
      if (int e = argumentExpression(k, false, Kind::Numeric, true)) return e;
      if (text[pos] != ':') return E_INVALID;
      ++pos;
      if (int e = argumentExpression(k, false, Kind::Numeric, true)) return e;
      if (text[pos] != ')') return E_INVALID;
      ++pos;
      return writeCall(OP_RANGE, 2, number);
    }
    // A(k) with k a small integer literal: the short form.
    int p = pos + 1, value = 0, digits = 0;
    while (isDigit(text[p]) && digits < 3) value = value * 10 + (text[p++] - '0'), ++digits;
    if (digits > 0 && text[p] == ')' && value <= 63) {
      pos = p + 1;
      if (int e = write(OP_ELEMENT_CONST)) return e;
      return write(value);
    }
    // In the general form the subscripts come first and the array number follows OP_ELEMENT, so
    // the operand written earlier is removed.
    if (int e = dropOperand()) return e;
    ++pos;
    int count = 0;
    for (;;) {
      std::uint8_t k = 0;
      elementStart = pos;
      if (int e = argumentExpression(k, false, Kind::Numeric, true)) return e;
      if (++count > MAX_SUBSCRIPTS) return E_INVALID;
      if (text[pos] == ',') {
        ++pos;
        continue;
      }
      if (text[pos] != ')') return E_INVALID;
      ++pos;
      break;
    }
    return writeCall(OP_ELEMENT, count, number);
  }

  // Returns 0 when a value was compiled, 1 when ABS, INT or SGN was stacked as a prefix operator,
  // 2 for a string name in a numeric expression, or a negated error.
  int name() {
    bool matName = false;
    if ((matNames || ctx.matStatement) && startsWith(text + pos, "MAT ")) {
      pos += 4;
      matName = true;
    }
    int len = identifierLength(text + pos);
    if (len == 0 || len > MAX_NAME_LENGTH) return -E_INVALID;
    std::string id(text + pos, len);
    int afterName = pos + len;
    bool isString = text[afterName] == '$';
    if (!isString && kind == Kind::Numeric && !matName && text[afterName] == '(' &&
        (id == "ABS" || id == "INT" || id == "SGN")) {
      // pos stays on "(", which operand then opens as an ordinary level; the stacked operator
      // applies to its result.
      pos = afterName;
      return push(id == "ABS" ? OP_ABS : id == "INT" ? OP_INT : OP_SGN) ? -ERR_STATEMENT_TOO_LONG : 1;
    }
    if (isString != (kind == Kind::String)) {
      // pos has not moved past the name, so stringComparison can read the string term from its
      // beginning.
      if (kind == Kind::Numeric && isString) return 2; // a string operand: compare it
      return -E_INVALID;
    }
    pos = afterName + (isString ? 1 : 0);
    std::string full = isString ? id + "$" : id;
    // The length test leaves the bare name FN out of the user functions.
    if (full.size() > 2 && full.compare(0, 2, "FN") == 0) {
      if (matName) return -ERR_ARRAY_REFERENCE;
      return -userFunction(full, isString);
    }
    const KeywordTable& table = isString ? stringFunctionTable : numericFunctionTable;
    if (int n = lookupKeyword(full, table, KEYWORD_WHOLE, nullptr)) {
      if (matName) return -ERR_ARRAY_REFERENCE;
      const int nameStart = elementStart;
      // A call with arguments in an input list is a value to show (RINPUT
      // FIELDS of DAYS(...)), as it always was; only the bare name is taken
      // for a place.
      const bool called = text[pos] == '(';
      if (int e = builtin(isString ? stringFunctionCodes[n] : numericFunctionCodes[n], isString)) return -e;
      builtinStart = nameStart;
      // A bare built-in name standing alone as an input target is refused with the error an
      // assignment to it would get.
      if (ctx.inputTargets && !called && wholeItem(nameStart)) return -assignable();
      return 0;
    }
    bool isArray = matName || text[pos] == '(';
    int number = 0;
    if (int e = entryFor(full, isString, isArray, false, number)) return -e;
    if (isString) stringElement = true;
    if (int e = putOperand(number)) return -e;
    if (text[pos] == '(' && !matName) return -subscripts(number, isString);
    return 0;
  }

  // A string compared inside a numeric expression: term, relation, term.
  int stringComparison() {
    // The first pass compiles the left term and stacks the relation, the second compiles the right
    // term. The relation stays on this parser's stack, below the nested parser's bottom, and is
    // written when this level pops it.
    for (int side = 0; side < 2; ++side) {
      Parser sub(ctx, text, pos, Kind::String);
      sub.term = true;
      sub.matNames = matNames;
      int r = sub.run();
      if (r < 0) return isFatalCompileError(r) ? -r : E_INVALID;
      pos = r;
      stringElement = true;
      if (side == 1) return 0;
      skipBlanks();
      int op = 0, len = 0;
      if (!relationalOperator(op, len)) return E_INVALID;
      pos += len;
      if (int e = relation(op)) return e;
      skipBlanks();
    }
    return 0;
  }

  // Returns 1 when a value was compiled, 0 after a prefix or "(" (an
  // operand is still expected), or an error.
  int operand() {
    elementStart = pos;
    builtinStart = -1;
    // Turns the helpers' convention of 0 or a positive error into this method's 1 or a negated
    // error.
    auto value = [](int e) { return e ? -e : 1; };
    char c = text[pos];
    if (c == '(') {
      ++pos;
      // The flags go below the mark, the order in which closeLevel takes them off. The new level
      // starts with none, so it may hold a comparison of its own.
      if (push(flags) || push(OP_PAREN)) return -ERR_STATEMENT_TOO_LONG;
      flags = 0;
      ++depth;
      return 0;
    }
    if (c == '"' || c == '\'') return value(kind == Kind::Numeric ? stringComparison() : quotedLiteral());
    if (kind == Kind::Numeric) {
      if (c == '+') {
        ++pos;
        return 0;
      }
      // A minus directly before a number is part of the literal, so -2**2 raises -2 to the power;
      // before a name it becomes a stacked negation.
      if (c == '-' && (isDigit(text[pos + 1]) || (text[pos + 1] == '.' && isDigit(text[pos + 2]))))
        return value(numberLiteral());
      if (c == '-' || c == '~') {
        ++pos;
        return push(c == '-' ? OP_NEGATE : OP_TILDE_NOT) ? -ERR_STATEMENT_TOO_LONG : 0;
      }
      if (startsWith(text + pos, "NOT ")) {
        pos += 4;
        return push(OP_NOT) ? -ERR_STATEMENT_TOO_LONG : 0;
      }
      if (isDigit(c) || (c == '.' && isDigit(text[pos + 1]))) return value(numberLiteral());
    }
    int r = name();
    if (r < 0) return r;
    if (r == 1) return 0; // ABS( INT( SGN(: the "(" follows as an operand
    if (r == 2) return value(stringComparison());
    return 1;
  }

  // ---- operators ----

  static bool relationalOperator(const char* p, int& op, int& len, bool comparing) {
    // The first match wins, so two-character forms have to stand before "<" and ">"; otherwise
    // "<=" would be read as "<" with a stray "=".
    struct {
      const char* text;
      int op;
    } static const ops[] = {{"<=", OP_LESS_EQUAL}, {"=<", OP_LESS_EQUAL}, {">=", OP_GREATER_EQUAL},
                            {"=>", OP_GREATER_EQUAL}, {"<>", OP_NOT_EQUAL}, {"><", OP_NOT_EQUAL},
                            {"~=", OP_NOT_EQUAL}, {"==", OP_EQUAL}, {"<", OP_LESS},
                            {">", OP_GREATER}};
    // Shifts are left to operatorStep's own table; without these tests "<<" would match "<".
    if (p[0] == '<' && p[1] == '<') return false;
    if (p[0] == '>' && p[1] == '>') return false;
    for (const auto& o : ops) {
      std::size_t n = std::strlen(o.text);
      if (std::strncmp(p, o.text, n) == 0) {
        op = o.op;
        len = static_cast<int>(n);
        return true;
      }
    }
    // A single "=" is ambiguous, and the caller decides through comparing whether it tests or
    // assigns.
    if (comparing && p[0] == '=') {
      op = OP_EQUAL;
      len = 1;
      return true;
    }
    return false;
  }
  bool relationalOperator(int& op, int& len) { return relationalOperator(text + pos, op, len, true); }

  int relation(int op) {
    // A<B<C is refused, but (A<B)<C is accepted, because the parentheses save and clear the flag.
    // AND and OR clear it as well.
    if (flags & LEVEL_RELATIONAL) return E_INVALID; // one comparison per level
    if (int e = popOperators(operatorPrecedence(op), true)) return e;
    flags |= LEVEL_RELATIONAL;
    relationalSeen = true;
    return push(static_cast<std::uint8_t>(op));
  }

  // A built-in function's name is a reserved word: a value given to it
  // would go nowhere.
  int assignable() {
    // builtinStart is reset with each operand, so this concerns only the one directly left of the
    // operator; the error is placed at its name.
    if (builtinStart < 0) return 0;
    elementStart = builtinStart;
    return ERR_RESERVED_NAME;
  }

  int assignment() {
    if (int e = assignable()) return e;
    if (int e = popOperators(operatorPrecedence(OP_ASSIGN), false)) return e;
    // Runs when the right side of one assignment meets another "=". Removing the mark leaves the
    // first assign directly under the second, so C goes to B before A is assigned.
    if (ctx.oprTop > bottom + 2 && ctx.opr[ctx.oprTop - 1] == OP_ASSIGN_MARK &&
        !(flags & LEVEL_SHORT_CIRCUIT)) {
      // A = B = C: both assignments pop together at the end.
      flags = ctx.opr[ctx.oprTop - 2];
      ctx.oprTop -= 2;
    }
    // Three entries: the operator, the saved flags and a mark. The mark stops popOperators, so
    // operators on the right side cannot release the assignment early.
    if (push(OP_ASSIGN) || push(flags | LEVEL_ASSIGNMENT) || push(OP_ASSIGN_MARK)) return ERR_STATEMENT_TOO_LONG;
    flags = 0;
    return 0;
  }

  // Returns 0 to go on with an operand, END_OF_TERM to end the expression
  // (string term), or an error.
  static constexpr int END_OF_TERM = -1;
  int operatorStep() {
    const char* p = text + pos;
    if (term) {
      // "&&" is the logical operator, so it ends a string term instead of joining to it.
      if (p[0] == '&' && p[1] != '&') {
        ++pos;
        return push(OP_CONCAT) ? ERR_STATEMENT_TOO_LONG : 0;
      }
      return END_OF_TERM;
    }
    bool logicalAnd = startsWith(p, "AND ") || startsWith(p, "&&");
    bool logicalOr = startsWith(p, "OR ") || startsWith(p, "||");
    if (logicalAnd || logicalOr) {
      if (kind != Kind::Numeric) return E_INVALID;
      pos += (p[0] == 'A') ? 4 : (p[0] == 'O') ? 3 : 2;
      // Pending operators of the left side are written first, since its value must be complete
      // before the logical operator.
      if (int e = popOperators(operatorPrecedence(OP_SHORT_AND), false)) return e;
      flags &= static_cast<std::uint8_t>(~LEVEL_RELATIONAL); // each side may compare
      if (!(flags & LEVEL_SHORT_CIRCUIT)) {
        // One group serves a whole chain of AND and OR in a level. A>0 AND B>0 gives A 0 > begin
        // and B 0 > end, where closeLevel writes the end. The logical operators go directly to the
        // code, ahead of their right side.
        if (int e = write(OP_GROUP_BEGIN)) return e;
        flags |= LEVEL_SHORT_CIRCUIT;
      }
      return write(logicalAnd ? OP_SHORT_AND : OP_SHORT_OR);
    }
    // Tested before the relations and without regard to comparison mode, so ":=" is an assignment
    // in either mode.
    if (p[0] == ':' && p[1] == '=') {
      pos += 2;
      return assignment();
    }
    int op = 0, len = 0;
    // After a comparison, AND or OR in the same level, a single "=" compares: in A=B AND C=D the
    // first one assigns and the second tests.
    bool comparing = ctx.comparisonMode || (flags & (LEVEL_RELATIONAL | LEVEL_SHORT_CIRCUIT));
    if (relationalOperator(p, op, len, comparing)) {
      pos += len;
      return relation(op);
    }
    if (p[0] == '=') {
      ++pos;
      return assignment();
    }
    if (kind == Kind::String) {
      if (p[0] == '&' && p[1] != '&') {
        ++pos;
        return push(OP_CONCAT) ? ERR_STATEMENT_TOO_LONG : 0;
      }
      return E_INVALID;
    }
    // Longer forms come before their first character alone: "**" and "*=" must be tried before
    // "*", or the rest would be read as another element.
    struct {
      const char* text;
      int op;
      bool direct; // pushed without popping (compound assignments)
    } static const ops[] = {{"**", OP_POWER, false},      {"*=", OP_MUL_ASSIGN, true},
                            {"/=", OP_DIV_ASSIGN, true},  {"+=", OP_ADD_ASSIGN, true},
                            {"-=", OP_SUB_ASSIGN, true},  {"<<", OP_SHIFT_LEFT, false},
                            {">>", OP_SHIFT_RIGHT, false}, {"*", OP_MULTIPLY, false},
                            {"/", OP_DIVIDE, false},      {"%", OP_PERCENT, false},
                            {"+", OP_ADD, false},         {"-", OP_SUBTRACT, false}};
    for (const auto& o : ops) {
      std::size_t n = std::strlen(o.text);
      if (std::strncmp(p, o.text, n) != 0) continue;
      pos += static_cast<int>(n);
      if (o.direct) {
        if (int e = assignable()) return e;
        // The right side is a level of its own, so that a short-circuit
        // group in it closes before the assignment runs.
        if (push(static_cast<std::uint8_t>(o.op)) || push(flags | LEVEL_ASSIGNMENT) ||
            push(OP_ASSIGN_MARK))
          return ERR_STATEMENT_TOO_LONG;
        flags = 0;
        return 0;
      }
      if (int e = popOperators(operatorPrecedence(o.op), false)) return e;
      return push(static_cast<std::uint8_t>(o.op)) ? ERR_STATEMENT_TOO_LONG : 0;
    }
    return E_INVALID;
  }

  // Inside parentheses only the end of the text counts, and body deals with ")" itself. At depth 0
  // a ")" ends an argument or string term, while in a plain expression body reports it as
  // unbalanced.
  bool atEnd() {
    char c = text[pos];
    if (c == '\0') return true;
    if (depth > 0) return false;
    if (c == ')') return argument || term;
    if (argument || term) return c == ',' || (c == ':' && text[pos + 1] != '=');
    return false;
  }

  // Compiles; the characters' end position, or a negative error with the
  // code and operator stack restored.
  int run() {
    // The key packs the start position into the low 32 bits and the kind and three modes into bits
    // 32 to 35. Arguments are tried as string and then as number, so without this memory of
    // failures the work could double with each nested call.
    std::uint64_t key = static_cast<std::uint32_t>(pos) | std::uint64_t(kind == Kind::String) << 32 |
                        std::uint64_t(argument) << 33 | std::uint64_t(term) << 34 |
                        std::uint64_t(matNames) << 35;
    auto known = ctx.failedParses.find(key);
    if (known != ctx.failedParses.end()) {
      if (ctx.errorOffset < 0) ctx.errorOffset = known->second.second;
      return known->second.first;
    }
    // Only the code and the operator stack are rolled back. Pending dictionary entries stay, so
    // the next attempt finds the names and literals it meets again.
    CodeBuffer saved = ctx.code;
    bottom = ctx.oprTop;
    int e = body();
    if (e == 0) return pos;
    ctx.code = saved;
    ctx.oprTop = bottom;
    // Nested parsers fail first and set the offset; outer ones keep it, so the innermost position
    // is reported.
    if (ctx.errorOffset < 0) ctx.errorOffset = elementStart;
    int result;
    switch (e) {
    case ERR_ARRAY_REFERENCE: case ERR_RESERVED_NAME: case ERR_FUNCTION_PARAMETERS: case ERR_STATEMENT_TOO_LONG:
    case ERR_TOO_MANY_IN_LIST: case ERR_OUT_OF_MEMORY: case ERR_UNBALANCED: case ERR_ALPHA_EXPRESSION:
      result = -e;
      break;
    // An unspecific failure gets its number from what this expression contained and the kind that
    // was wanted.
    default:
      result = -invalidCode();
      break;
    }
    ctx.failedParses.emplace(key, std::make_pair(result, ctx.errorOffset));
    return result;
  }

  int body() {
    // Treats the whole expression as one parenthesised level, so the final closeLevel finishes its
    // operators, assignments and groups just as a ")" would.
    if (push(0) || push(OP_PAREN)) return ERR_STATEMENT_TOO_LONG;
    bool expectOperand = true;
    for (;;) {
      skipBlanks();
      if (expectOperand) {
        if (text[pos] == '\0') {
          elementStart = pos;
          return E_INVALID;
        }
        int r = operand();
        // A result of 0 means a prefix or "(" was read, so the loop keeps waiting for an operand;
        // 1 switches it to operators.
        if (r < 0) return -r;
        if (r == 1) expectOperand = false;
        continue;
      }
      // Comes before the ")" test, because at depth 0 a ")" may properly end an argument.
      if (atEnd()) break;
      if (text[pos] == ')') {
        if (depth == 0) {
          elementStart = pos;
          return ERR_UNBALANCED;
        }
        ++pos;
        if (int e = closeLevel()) return e;
        --depth;
        continue;
      }
      elementStart = pos;
      int r = operatorStep();
      if (r == END_OF_TERM) break;
      if (r != 0) return r;
      expectOperand = true;
    }
    // The text ended with a parenthesis still open.
    if (depth != 0) return E_INVALID;
    return closeLevel();
  }
};

} // namespace

// Returns the position where the expression ended, or a negated error with errorOffset at the
// element that failed.
int compileStringExpression(CompileContext& ctx, const char* text) {
  ctx.errorOffset = 0;
  if (!text) return -ERR_INVALID_STRING;
  ctx.errorOffset = -1;
  // Remembered failures are keyed by position alone, not by text, so they must not outlive the
  // text they were found in.
  ctx.failedParses.clear();
  Parser p(ctx, text, 0, Kind::String);
  int r = p.run();
  if (ctx.errorOffset < 0) ctx.errorOffset = 0;
  return r;
}

int compileNumericExpression(CompileContext& ctx, const char* text) {
  ctx.errorOffset = 0;
  if (!text) return -ERR_INVALID_NUMERIC;
  ctx.errorOffset = -1;
  ctx.failedParses.clear();
  Parser p(ctx, text, 0, Kind::Numeric);
  int r = p.run();
  if (ctx.errorOffset < 0) ctx.errorOffset = 0;
  return r;
}

// Tries the string reading first and goes on to the numeric one unless the error is fatal. If both
// fail, the numeric error is returned. kind may be null and is written only on success.
int compileExpression(CompileContext& ctx, const char* text, std::uint8_t* kind) {
  int r = compileStringExpression(ctx, text);
  if (r >= 0) {
    if (kind) *kind = ARG_STRING;
    return r;
  }
  if (isFatalCompileError(r)) return r;
  r = compileNumericExpression(ctx, text);
  if (r >= 0 && kind) *kind = ARG_NUMERIC;
  return r;
}

} // namespace zq
