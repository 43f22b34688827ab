/*
 * Turns the text of one line into a stored line and keeps the stored lines linked in ascending
 * number order. The text is compiled statement by statement into code bytes and, side by side,
 * into source items; both are checked, packed into one block and hung on an entry of the line
 * table. A slot's position in the table says nothing about program order: that comes from the
 * nextLine links, and the lookups scan all slots. Unnumbered lines stay outside the chain as
 * transient entries, and a number with nothing after it deletes that line. Storing and deleting
 * both ask markLineChanged first, and its refusal leaves the old line in place.
 */
#include "zqs/compiler/lines.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/keywords.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/statements.h"
#include "zqs/compiler/tokenizer.h"
#include "zqs/shared/errnums.h"

namespace zq {

// Freed slots fail for lack of code and source, and lines typed without a number fail because they
// are marked transient and carry number 0.
bool isProgramLine(const LineEntry& line) {
  return line.codePointer && line.lineSourcePointer && line.nextLine != NEXT_TRANSIENT &&
         line.lineNumber() > 0;
}

// Scans the whole table for the lowest number, since slots are not filled in program order. With
// no program lines the result is -1.
int firstLineIndex(const PCB& pc) {
  int best = -1, bestNumber = 0;
  for (int i = 0; i < pc.m_lineCount; ++i) {
    const LineEntry& le = pc.lineptr[i];
    if (!isProgramLine(le)) continue;
    if (best < 0 || le.lineNumber() < bestNumber) best = i, bestNumber = le.lineNumber();
  }
  return best;
}

// The result is a slot index for pc.line(), not a position in the program; -1 covers both a
// missing table and an unknown number.
int findLineIndex(const PCB& pc, int lineNumber) {
  if (!pc.lineptr) return -1;
  for (int i = 0; i < pc.m_lineCount; ++i)
    if (isProgramLine(pc.lineptr[i]) && pc.lineptr[i].lineNumber() == lineNumber) return i;
  return -1;
}

// The label is read back from the stored source, where it can only be the first item after the
// header: a token byte, a length byte, then the text. An empty result means the line has none.
std::string lineLabel(const LineEntry& line) {
  if (!line.lineSourcePointer) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(line.lineSourcePointer) + SOURCE_HEADER_LENGTH;
  if (p[0] != SRC_LABEL) return {};
  return std::string(reinterpret_cast<const char*>(p + 2), p[1]);
}

// The comparison is exact and compileLine stores labels in upper case, so the caller must pass
// upper case. An empty name has to be refused up front, because it would equal the empty result of
// each line without a label.
int findLabelLine(const PCB& pc, std::string_view label) {
  if (!pc.lineptr || label.empty()) return -1;
  for (int i = 0; i < pc.m_lineCount; ++i)
    if (isProgramLine(pc.lineptr[i]) && lineLabel(pc.lineptr[i]) == label) return i;
  return -1;
}

// Sets the functions flag when a clause of the line ends a function. The code length is taken from
// the byte just before the code, where compileLine puts it. The flag is not cleared here, even
// when the line has no such clause.
void noteFunctionEnds(PCB& pc, int lineIndex) {
  if (lineIndex < 0 || lineIndex >= pc.m_lineCount) return;
  const LineEntry& le = pc.line(lineIndex);
  if (!le.codePointer) return;
  LineLayout layout;
  if (validateLineCode(le.codePointer, le.codePointer[-1], &layout, true) != 0) return;
  for (const auto& c : layout.clauses)
    if (c.statementCode == ST_FNEND) pc.flags[0] |= PCB0_FUNCTIONS;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Room for one more entry: the table grows by LINE_TABLE_STEP entries up
// to MAX_LINE_ENTRIES. false when full or out of memory.
bool growLineTable(PCB& pc) {
  if (pc.m_lineCount < pc.lineLimit && pc.lineptr) return true;
  // A slot with no code, no source and a zero link counts as room, so the table does not grow
  // while a freed entry is available.
  for (int i = 0; i < pc.m_lineCount; ++i)
    if (!pc.lineptr[i].codePointer && !pc.lineptr[i].lineSourcePointer && pc.lineptr[i].nextLine == 0)
      return true;
  if (pc.lineLimit >= MAX_LINE_ENTRIES) return false;
  int limit = pc.lineLimit + LINE_TABLE_STEP;
  if (limit > MAX_LINE_ENTRIES) limit = MAX_LINE_ENTRIES;
  std::unique_ptr<LineEntry[]> table(new (std::nothrow) LineEntry[limit]());
  if (!table) return false;
  // Entries keep their indexes, so the nextLine links stay valid, but any LineEntry reference or
  // pointer taken before the move dangles. compileLine therefore takes its references after this
  // call.
  for (int i = 0; i < pc.m_lineCount; ++i) table[i] = pc.lineptr[i];
  pc.lineptr = std::move(table);
  pc.lineLimit = limit;
  return true;
}

// Compiles the statements of one line, appending clauses to wk.code and items to wk.source. The
// helpers that build a clause return positive error numbers, which run() negates; run() itself
// returns 1 at the end of the line or a negative error.
struct Assembler {
  LineWork& wk;
  int lineNumber;

  int fail(int error) {
    if (wk.errorOffset == 0) wk.errorOffset = wk.pos;
    return -error;
  }

  // Joins the I/O list and the I/O specification set aside at ":" behind
  // operator 60.
  int joinIoSpec() {
    CodeBuffer& list = wk.ctx.code;
    const CodeBuffer& spec = wk.spec;
    // A buffer with nothing in it holds just the prefix byte at offset 0, hence group 0 and end 1.
    bool specEmpty = spec.group == 0 && spec.end == 1;
    if (specEmpty) return 0;
    if (list.group == 0 && list.end == 1) {
      list = spec;
      return 0;
    }
    if (pushOperator(wk.ctx, OP_IO_SPLIT)) return ERR_STATEMENT_TOO_LONG;
    // The specification is a single group that is still open, so its two-byte operands (low byte
    // first) can simply be added to the list's own open group.
    if (spec.group == 0) {
      for (int p = 1; p + 1 < spec.end; p += 2)
        if (list.putOperand(static_cast<std::uint16_t>(spec.bytes[p] | (spec.bytes[p + 1] << 8))))
          return ERR_STATEMENT_TOO_LONG;
      return 0;
    }
    // The first group is already closed, so its prefix tells how many operands it has and where
    // they start. With a count prefix and 3 operands, first is 2, the operands lie at 2, 4 and 6,
    // and the rest begins at 8.
    int n = 0, first = 1;
    switch (spec.bytes[0] & PREFIX_MASK) {
    case PREFIX_ONE: n = 1; break;
    case PREFIX_COUNT: n = spec.bytes[1]; first = 2; break;
    default: n = 0; break;
    }
    for (int k = 0; k < n; ++k) {
      int p = first + 2 * k;
      if (list.putOperand(static_cast<std::uint16_t>(spec.bytes[p] | (spec.bytes[p + 1] << 8))))
        return ERR_STATEMENT_TOO_LONG;
    }
    if (int e = closeOperandGroup(list)) return e;
    int rest = first + 2 * n;
    if (list.end + (spec.end - rest) > CodeBuffer::CAPACITY) return ERR_STATEMENT_TOO_LONG;
    // Copied in two pieces so that list.group can be set to the new offset of the specification's
    // last, still open group. The capacity test above covers both pieces together.
    std::memcpy(list.bytes + list.end, spec.bytes + rest, spec.group - rest);
    list.end += spec.group - rest;
    list.group = list.end;
    std::memcpy(list.bytes + list.end, spec.bytes + spec.group, spec.end - spec.group);
    list.end += spec.end - spec.group;
    return 0;
  }

  // The clause just compiled as bytes.
  int buildClause(std::vector<std::uint8_t>& clause, std::vector<int>& operandOffsets) {
    // The I/O parts must be joined before the expression part is finished, and the statement part
    // is encoded behind it. The offsets returned count from the start of this clause, so the
    // caller adds the clause's place in the line.
    if (wk.ioSplit)
      if (int e = joinIoSpec()) return e;
    if (int e = finishExpressionPart(wk.ctx.code)) return e;
    clause.assign(wk.ctx.code.bytes, wk.ctx.code.bytes + wk.ctx.code.end);
    int base = static_cast<int>(clause.size());
    std::vector<int> offsets;
    if (int e = wk.part.encode(clause, &offsets)) return e;
    operandOffsets = offsets;
    (void)base;
    return 0;
  }

  // What follows the statement: 0 another statement, 1 end of line.
  int afterStatement(bool& elseFollows) {
    elseFollows = false;
    while (isBlank(at(wk.pos))) ++wk.pos;
    char c = at(wk.pos);
    // A remark takes the rest of the line unless a colon follows the "!" at once: in "PRINT A !:
    // PRINT B" the remark is just "!", the colon is passed and 0 is returned. The source mark
    // stays on the colon so that it is still written to the source.
    auto remark = [&]() {
      emitSource(wk, wk.pos);
      int start = wk.pos;
      int end = (at(start + 1) == ':') ? start + 1 : static_cast<int>(wk.text.size());
      putSourceToken(wk.source, SRC_REMARK, wk.text.substr(start, end - start));
      wk.pos = wk.sourceMark = end;
      if (at(wk.pos) == ':') ++wk.pos;
      return end < static_cast<int>(wk.text.size()) ? 0 : 1;
    };
    if (c == '\0') return 1;
    if (c == '!') return remark();
    if (c == ':') {
      ++wk.pos;
      return 0;
    }
    // ELSE (the statement compiler stops only there otherwise)
    elseFollows = true;
    return 0;
  }

  // Reading past the end gives '\0', which lets the scans for blanks and keywords run without
  // bounds checks of their own.
  char at(int i) const { return i < static_cast<int>(wk.text.size()) ? wk.text[i] : '\0'; }

  // The distance is stored negated and counted from the byte after the two-byte field: field 10
  // and target 30 give -(30 - 12) = -18.
  void patchDist(int field, int target) {
    int dist = -(target - (field + 2));
    writeField(wk.code.data() + field, static_cast<std::uint16_t>(static_cast<std::int16_t>(dist)));
  }

  // Each pass handles one statement: recognize it, compile it, append its clause, then look at
  // what follows. An ELSE that opens the line and an empty statement between colons start the next
  // pass early.
  int run(int startPos) {
    wk.pos = startPos;
    bool first = true;
    bool elseDone = false;
    bool thenFollows = false;
    for (;;) {
      StatementStart st;
      if (int e = recognizeStatement(wk.text.c_str() + wk.pos, wk.afterThenElse, first, st)) {
        wk.errorOffset = wk.pos;
        return e;
      }
      if (first && st.kind != StatementKind::ElsePart) {
        // "ELSE" alone on its line is an ELSE line too.
        int q = wk.pos + st.textOffset;
        std::string w;
        for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(at(q + i)))));
        int r = q + 4;
        while (isBlank(at(r))) ++r;
        // A remark counts here only with a blank before it: "ELSE !x" is an ELSE line, while
        // "ELSE!x" keeps the kind already recognized.
        if (w == "ELSE" && (at(r) == '\0' || (at(r) == '!' && r > q + 4))) st.kind = StatementKind::ElsePart;
      }
      if (st.kind == StatementKind::ElsePart) {
        // An ELSE met here must open the line, because one that follows a statement of a one-line
        // IF is consumed at the bottom of the loop. Directly after THEN it is reported as a
        // hanging THEN, elsewhere as a syntax error.
        if (!first || wk.statements > 0) {
          wk.errorOffset = wk.pos + st.textOffset;
          return -(thenFollows ? ERR_HANGING_THEN : ERR_SYNTAX);
        }
        // An ELSE line of a multi-line IF: the jump clause, then the rest.
        emitSource(wk, wk.pos + st.textOffset);
        wk.source.push_back(SRC_KEYWORD);
        wk.source.push_back(static_cast<char>(KW_ELSE));
        wk.code.insert(wk.code.end(), ELSE_JUMP_CLAUSE, ELSE_JUMP_CLAUSE + JUMP_CLAUSE_LENGTH);
        wk.pos += st.textOffset + 4;
        wk.sourceMark = wk.pos;
        wk.afterThenElse = true;
        // Where the ELSE jump leads depends on where the IF block ends in later lines, which is
        // settled by the program check.
        wk.compileFlags |= LINE_UNCHECKED;
        first = false;
        elseDone = true;
        continue;
      }
      if (st.kind == StatementKind::Empty) {
        int q = wk.pos + st.textOffset;
        if (at(q) == ':') { // nothing between two colons
          wk.pos = q + 1;
          continue;
        }
        // Having no statement is accepted after THEN or ELSE, before a remark, or on a line that
        // so far holds just a label or code without a counted statement. Otherwise, as after the
        // last colon of "PRINT A:", a keyword is missing.
        bool ok = wk.afterThenElse || at(q) == '!' ||
                  (wk.statements == 0 && (!wk.code.empty() || !lineLabelText.empty()));
        if (!ok) {
          wk.errorOffset = q;
          return -ERR_MISSING_KEYWORD;
        }
        wk.pos = q;
        bool elseFollows = false;
        afterStatement(elseFollows);
        return 1;
      }
      wk.afterThenElse = false;
      if (int e = compileStatement(wk, st)) return e;
      // Tested before this statement is counted and its clause appended, so the count and the code
      // still describe only what stands in front of it.
      if (wk.mustBeFirst && (wk.statements > 0 || !wk.code.empty() || elseDone)) {
        wk.errorOffset = wk.pos;
        return -ERR_MULTIPLE_STATEMENTS;
      }
      first = false;

      std::vector<std::uint8_t> clause;
      std::vector<int> offsets;
      if (int e = buildClause(clause, offsets)) {
        wk.errorOffset = wk.pos;
        return -e;
      }
      int clauseStart = static_cast<int>(wk.code.size());
      if (wk.statementCode == ST_DEF) {
        // The distance from the first operand to the DEF statement byte.
        writeField(clause.data() + 1, static_cast<std::uint16_t>(wk.ctx.code.end - 1));
        // The jump goes in front after the distance is written, because it shifts every byte of
        // the clause. The offsets from buildClause no longer fit then, but only IF reads them.
        std::vector<std::uint8_t> whole(FUNCTION_JUMP_CLAUSE, FUNCTION_JUMP_CLAUSE + JUMP_CLAUSE_LENGTH);
        whole.insert(whole.end(), clause.begin(), clause.end());
        clause.swap(whole);
      }
      // Kept as an absolute position in the line's code, so that an ELSE found later on the line
      // can patch the IF's false branch. A clause starting at 20 with its first operand at 6 gives
      // 26.
      if (wk.statementCode == ST_IF) wk.ifTargetField = clauseStart + offsets[0];
      wk.code.insert(wk.code.end(), clause.begin(), clause.end());
      ++wk.statements;
      // These statements need further clauses that have no text of their own. They are appended to
      // the code, yet wk.statements counts the statement once.
      if (wk.pending == LineWork::Pending::DoUntil) {
        wk.code.insert(wk.code.end(), EMPTY_CLAUSE, EMPTY_CLAUSE + 2);
        wk.code.insert(wk.code.end(), ELSE_JUMP_CLAUSE, ELSE_JUMP_CLAUSE + JUMP_CLAUSE_LENGTH);
        wk.code.push_back(CLAUSE_SEPARATOR);
      } else if (wk.pending == LineWork::Pending::LoopUntil) {
        static const std::uint8_t tail[] = {0x00, 0x40, 0x7F, 0x00, 0xAC, 0xFE, 0xFF, 0x80, 0xFE, 0xFF, 0x6F};
        wk.code.insert(wk.code.end(), tail, tail + sizeof tail);
      }
      wk.pending = LineWork::Pending::None;
      thenFollows = wk.statementCode == ST_IF;

      bool elseFollows = false;
      int more = thenFollows ? 0 : afterStatement(elseFollows);
      if (thenFollows) {
        while (isBlank(at(wk.pos))) ++wk.pos;
        // THEN with nothing or just a remark behind it opens a multi-line IF block, so the line
        // ends here.
        if (at(wk.pos) == '\0' || at(wk.pos) == '!') {
          wk.blockIf = true;
          bool dummy = false;
          afterStatement(dummy);
          return 1;
        }
      }
      if (more == 1) return 1;
      // Applies only when another statement follows. The last statement may run past this limit,
      // up to MAX_LINE_CODE, which compileLine tests at the end.
      if (static_cast<int>(wk.code.size()) > MAX_CODE_BEFORE_LAST) {
        wk.errorOffset = wk.pos;
        return -ERR_STATEMENT_TOO_LONG;
      }
      // The end of the line and a closing remark have already returned, so reaching this point
      // means more text follows a statement that must be the last one.
      if (wk.standAlone || wk.endIf) {
        wk.errorOffset = wk.pos;
        return -(wk.endIf ? ERR_END_IF_FOLLOWED : ERR_MULTIPLE_STATEMENTS);
      }
      if (elseFollows) {
        // A line takes one ELSE, and it needs an IF on the same line whose target field is known.
        // An ELSE that opened the line also sets elseDone and so rules out a second one.
        if (!wk.ifOnLine || elseDone || wk.ifTargetField < 0) {
          wk.errorOffset = wk.pos;
          return -ERR_SYNTAX;
        }
        emitSource(wk, wk.pos);
        wk.source.push_back(SRC_KEYWORD);
        wk.source.push_back(static_cast<char>(KW_ELSE));
        wk.pos += 4;
        wk.sourceMark = wk.pos;
        elseDone = true;
        thenFollows = false;
        wk.afterThenElse = true;
        int p = wk.pos;
        while (isBlank(at(p))) ++p;
        if (at(p) == '\0' || at(p) == '!') {
          // Nothing after ELSE: the ELSE jump clause ends the line and the
          // IF's false branch continues with the next line.
          wk.code.insert(wk.code.end(), ELSE_JUMP_CLAUSE, ELSE_JUMP_CLAUSE + JUMP_CLAUSE_LENGTH);
          wk.code.push_back(CLAUSE_SEPARATOR);
          patchDist(wk.ifTargetField, static_cast<int>(wk.code.size()));
          wk.compileFlags |= LINE_UNCHECKED;
          wk.pos = p;
          bool dummy = false;
          afterStatement(dummy);
          return 1;
        }
        wk.code.push_back(CLAUSE_SEPARATOR);
        // Patched after the separator is added, so the false branch lands on the first byte of the
        // ELSE part. With the field at 6 and the code now 40 bytes long, the stored value is -(40
        // - 8) = -32.
        patchDist(wk.ifTargetField, static_cast<int>(wk.code.size()));
        continue;
      }
      (void)thenFollows;
    }
  }

  std::string lineLabelText;
};

// Source record: rows byte, five digits, items, zero, padding.
std::string sourceRecord(int lineNumber, const std::string& items) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%05d", lineNumber);
  std::string rec(1, '\0');
  rec += digits;
  rec += items;
  rec.push_back('\0');
  // Padded so that the record and its two-byte length field together take an even number of bytes.
  // Items of 4 bytes give 1 + 5 + 4 + 1 = 11, padded to 12.
  if ((rec.size() + 2) % 2 != 0) rec.push_back('\0');
  return rec;
}

} // namespace

// Returns 0 or a negative error, with the place in the typed text in out.errorOffset. Text after
// the first CR or LF is ignored. The stored line is replaced only after compiling, validating and
// allocating have succeeded, so a mistyped line leaves the old one as it was.
int compileLine(PCB& pc, const char* text, LineResult& out, const LineOptions& options) {
  out = LineResult{};
  if (!text || !pc.lineptr) return -ERR_SYNTAX;
  std::string line(text);
  std::size_t cut = line.find_first_of("\r\n");
  if (cut != std::string::npos) line.resize(cut);
  int p = 0;
  while (p < static_cast<int>(line.size()) && isBlank(line[p])) ++p;
  int number = 0;
  bool numbered = false;
  if (p < static_cast<int>(line.size()) && line[p] >= '0' && line[p] <= '9') {
    int start = p;
    long long v = 0;
    while (p < static_cast<int>(line.size()) && line[p] >= '0' && line[p] <= '9') {
      // The value stops growing once it reaches 1000000, so a long run of digits cannot overflow
      // and still fails the range test: "1234567890" stays at 1234567.
      if (v < 1000000) v = v * 10 + (line[p] - '0');
      ++p;
    }
    if (v < 1 || v > 99999) {
      out.errorOffset = start;
      return -ERR_INVALID_LINE_NUMBER;
    }
    number = static_cast<int>(v);
    numbered = true;
  }
  out.lineNumber = number;
  std::string rest = line.substr(p);
  if (numbered) {
    std::size_t q = 0;
    while (q < rest.size() && isBlank(rest[q])) ++q;
    // A number alone asks for deletion. deleteLine returns positive errors, so they are negated
    // here; a line that does not exist gives -213.
    if (q == rest.size()) {
      int e = deleteLine(pc, number);
      out.deleted = e == 0;
      return e == 0 ? 0 : -e;
    }
    // "10PRINT" is refused. A colon right after the number is accepted and then dropped in place
    // of the blank.
    if (!isBlank(rest[0]) && rest[0] != ':') {
      out.errorOffset = p;
      return -ERR_INVALID_LINE_NUMBER;
    }
    rest.erase(0, 1); // the blank after the number
  }

  // One work area per thread is reused for every line, so whatever a line leaves behind must be
  // reset before the next one. A nested call on the same thread would overwrite the line in
  // progress.
  static thread_local std::unique_ptr<LineWork> work;
  if (!work) work = std::make_unique<LineWork>();
  LineWork& wk = *work;
  beginLineWork(wk, pc, rest, numbered);
  wk.running = options.running;
  wk.endIf = false;
  wk.ctx.dimOnly = options.dimOnly;
  Assembler as{wk, number, {}};

  // A label: a word followed by ":" that is not a statement keyword.
  int start = 0;
  {
    int q = 0;
    while (isBlank(rest[q])) ++q;
    int len = identifierLength(rest.c_str() + q);
    // Only numbered lines can have a label, and the colon must touch the word. Looking one
    // character past the colon reaches the string's terminator at worst.
    if (numbered && len > 0 && len <= 30 && rest[q + len] == ':' && rest[q + len + 1] != '=') {
      std::string word;
      for (int i = 0; i < len; ++i) word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(rest[q + i]))));
      // A statement keyword followed by a colon is a statement, not a label.
      if (lookupKeyword(word, statementTable, KEYWORD_WHOLE, nullptr) == 0) {
        putSourceToken(wk.source, SRC_LABEL, word);
        as.lineLabelText = word;
        start = q + len + 1;
        wk.sourceMark = start;
        while (isBlank(rest[start])) ++start;
        // However many blanks follow the label's colon, the source keeps one.
        if (start > q + len + 1) wk.source.push_back(' ');
        wk.sourceMark = start;
      }
    }
  }

  int r = as.run(start);
  auto failed = [&](int e) {
    // Turns an offset in the shortened text back into one in the typed line by adding the number's
    // end and the one character dropped after it. In "10 PRINT", offset 0 becomes 2 + 1 = 3.
    out.errorOffset = wk.errorOffset + p + (numbered ? 1 : 0);
    return e;
  };
  if (r < 0) return failed(r);
  emitSource(wk, static_cast<int>(wk.text.size()));

  // End of the line: drop a trailing empty clause, write the end byte.
  std::vector<std::uint8_t>& code = wk.code;
  if (code.size() >= 2 && code[code.size() - 2] == 0x00 && code.back() == 0x40 &&
      !(code.size() >= 3 && code[code.size() - 3] == CLAUSE_SEPARATOR))
    code.resize(code.size() - 2);
  code.push_back(LINE_END);
  if (wk.hasOption) code.insert(code.end(), wk.optionData, wk.optionData + 5);
  if (code.size() > MAX_LINE_CODE) return failed(-ERR_STATEMENT_TOO_LONG);
  // The code length is made odd so that, with the length byte in front, the source record's length
  // field falls on an even offset: 12 bytes become 13 and the field lies at 14. The added byte is
  // why the size is tested again.
  if (code.size() % 2 == 0) code.push_back(LINE_END);
  if (code.size() > MAX_LINE_CODE) return failed(-ERR_STATEMENT_TOO_LONG);

  LineLayout layout;
  int validLength = static_cast<int>(code.size());
  // The finished code is parsed back before anything is stored. The clause offsets found here also
  // tell markLineChanged where a pending return may still land.
  if (validateLineCode(code.data(), validLength, &layout, false) != 0) return failed(-ERR_MALFORMED_LINE);

  std::string record = sourceRecord(number, wk.source);
  int recordLength = static_cast<int>(record.size()) + 2;
  if (recordLength > 0xFFFF) return failed(-ERR_STATEMENT_TOO_LONG);

  // Where the line goes, and whether it may change. Lines typed or read in
  // ascending order go after the last line without a search.
  const int tail = pc.lastLineIndex;
  // The remembered last line is used only if it is still a program line, still ends the chain and
  // has a lower number. In any other case the table is searched.
  const bool afterTail = numbered && tail >= 0 && tail < pc.m_lineCount &&
                         isProgramLine(pc.line(tail)) && pc.line(tail).nextLine < 0 &&
                         pc.line(tail).lineNumber() < number;
  int index = numbered && !afterTail ? findLineIndex(pc, number) : -1;
  if (index >= 0) {
    // Asked while the old code is still in place: an active flow entry that returns to an offset
    // where the new line has no clause refuses the change. This call also marks the program as
    // changed, which the branch for new lines does itself.
    if (int e = markLineChanged(pc, index, layout.offsets,
                                layout.clauseCount < MAX_RECORDED_CLAUSES ? layout.clauseCount
                                                                          : MAX_RECORDED_CLAUSES,
                                wk.compileFlags))
      return failed(-e);
  } else if (!growLineTable(pc)) {
    // Growth also fails when memory runs out, so the table's size tells the two errors apart.
    return failed(pc.lineLimit >= MAX_LINE_ENTRIES ? -ERR_LINE_TABLE_FULL : -ERR_OUT_OF_MEMORY);
  }

  std::int64_t blockBytes = 1 + static_cast<std::int64_t>(code.size()) + recordLength;
  unsigned char* block = allocateLineBlock(blockBytes);
  if (!block) return failed(-ERR_OUT_OF_MEMORY);
  // Block layout: code length byte, code, two-byte record length that counts itself, source
  // record. With 13 code bytes and a 12-byte record the block takes 1 + 13 + 14 = 28 bytes and the
  // source starts at 16.
  block[0] = static_cast<unsigned char>(code.size());
  std::memcpy(block + 1, code.data(), code.size());
  std::uint16_t rl = static_cast<std::uint16_t>(recordLength);
  std::memcpy(block + 1 + code.size(), &rl, 2);
  std::memcpy(block + 1 + code.size() + 2, record.data(), record.size());

  // Until a line entry points at the block it belongs to this function, so the failure paths from
  // here on must free it.
  if (int e = installLineEntries(wk.ctx)) {
    std::free(block);
    return failed(-(e < 0 ? -e : e));
  }

  std::uint8_t lineFlags = 0;
  if (wk.statementCode == ST_DATA) lineFlags |= LINE_DATA;
  if (wk.compileFlags & LINE_HAS_DEF) lineFlags |= LINE_DEF;
  if (index >= 0) {
    LineEntry& le = pc.line(index);
    std::int16_t next = le.nextLine;
    bool hadLabel = !lineLabel(le).empty();
    // Only the mark that other lines refer to this one survives a replacement; the remaining flags
    // come from the new code. The link is saved as well, since the line keeps its place in the
    // chain.
    std::uint8_t keep = le.flags() & LINE_REFERENCED;
    pc.freeLineCode(index);
    le.nextLine = next;
    le.numberAndFlags = static_cast<std::uint32_t>(number) | (static_cast<std::uint32_t>(keep | lineFlags) << 24);
    le.codePointer = block + 1;
    le.lineSourcePointer = reinterpret_cast<char*>(block + 1 + code.size() + 2);
    // Losing, gaining or changing a label can alter what references in other lines mean, so either
    // the old or the new label raises the flag.
    if (hadLabel || !as.lineLabelText.empty()) pc.flags[0] |= PCB0_LABELS;
    // The error position stays only where a clause of the new code starts,
    // as the position a stopped program goes on from does.
    if (pc.errorLine == index && !startsClause(le, pc.errorOffset)) pc.forgetErrorPositionAt(index);
  } else {
    int first = numbered && !afterTail ? firstLineIndex(pc) : -1;
    int prev = afterTail ? tail : -1, steps = 0;
    // Finds the last line with a lower number. The step count ends the walk even if the links
    // should form a loop.
    for (int i = first; i >= 0 && i < pc.m_lineCount && ++steps <= pc.m_lineCount; i = pc.line(i).nextLine) {
      if (pc.line(i).lineNumber() > number) break;
      prev = i;
      if (pc.line(i).nextLine < 0) break;
    }
    LineEntry* le = pc.allocateLineEntry(index);
    if (!le) {
      std::free(block);
      return failed(-ERR_LINE_TABLE_FULL);
    }
    le->numberAndFlags = static_cast<std::uint32_t>(number) | (static_cast<std::uint32_t>(lineFlags) << 24);
    le->codePointer = block + 1;
    le->lineSourcePointer = reinterpret_cast<char*>(block + 1 + code.size() + 2);
    if (!numbered) {
      le->nextLine = NEXT_TRANSIENT;
    } else if (prev < 0) {
      // The new line has the lowest number. No head index needs updating, because firstLineIndex
      // finds the start by number.
      le->nextLine = first >= 0 ? static_cast<std::int16_t>(first) : NEXT_END;
    } else {
      // The link is copied before it is overwritten: putting 15 between 10 and 20 first points 15
      // at 20, then 10 at 15. The other order would lose the rest of the chain.
      le->nextLine = pc.line(prev).nextLine;
      pc.line(prev).nextLine = static_cast<std::int16_t>(index);
    }
    if (numbered) {
      pc.flags[0] |= PCB0_LINES_STORED | PCB0_LINES_CHANGED;
      pc.flags[0] &= static_cast<std::uint8_t>(~PCB0_FULLY_CHECKED);
      if (wk.compileFlags & LINE_HAS_DEF) pc.flags[0] |= PCB0_FUNCTIONS;
      if (wk.compileFlags & LINE_HAS_OPTION) pc.flags[0] |= PCB0_OPTIONS;
      if (!as.lineLabelText.empty()) pc.flags[0] |= PCB0_LABELS;
    }
  }
  // Done for new and replaced lines alike, because the compile flags tested above tell of a DEF
  // but not of a function's end.
  if (numbered) noteFunctionEnds(pc, index);
  out.lineIndex = index;
  return 0;
}

// Returns 0 or a positive error: 213 for an unknown line, or the refusal from markLineChanged, in
// which case nothing has been unlinked.
int deleteLine(PCB& pc, int lineNumber) {
  int index = findLineIndex(pc, lineNumber);
  if (index < 0) return 213;
  if (int e = markLineChanged(pc, index, nullptr, 0, 0)) return e;
  int first = firstLineIndex(pc);
  LineEntry& le = pc.line(index);
  std::int16_t next = le.nextLine;
  // Nothing links to the first line, so the search for a predecessor is skipped; the next line
  // then has the lowest number and becomes the start.
  if (first != index) {
    int steps = 0;
    for (int i = first; i >= 0 && i < pc.m_lineCount && ++steps <= pc.m_lineCount; i = pc.line(i).nextLine)
      if (pc.line(i).nextLine == index) {
        pc.line(i).nextLine = next;
        break;
      }
  }
  if (!lineLabel(le).empty()) pc.flags[0] |= PCB0_LABELS;
  pc.forgetErrorPositionAt(index);
  // The label has to be read and the link taken before this point, as the source lies in the same
  // block as the code.
  pc.freeLineCode(index);
  le.numberAndFlags = 0;
  // References into the freed entry must be looked up again everywhere.
  pc.flags[0] |= PCB0_LABELS;
  return 0;
}

} // namespace zq
