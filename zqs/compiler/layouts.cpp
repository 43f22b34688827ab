/*
 * Locates the 16-bit line and jump fields in the compiled code of one program line and reports
 * their offsets, changing no byte. Each public function first has validateLineCode split the line
 * into clauses and gives up when the code is malformed, so the helpers do little bounds checking
 * of their own. findControlClauses matches clauses against the fixed control shapes and yields the
 * fields that the program check pairs between lines. collectLineReferences walks the statement
 * groups for targets written in the source and skips the fields that belong to control shapes.
 */
#include "zqs/compiler/layouts.h"

#include "zqs/compiler/clause.h"
#include "zqs/shared/errnums.h"

namespace zq {

namespace {

// The groups of a clause's statement part: group byte offsets, in order,
// the statement byte first and the final byte last.
struct Group {
  int offset;
  int code;     // low six bits
  int operands; // -1 for the final byte
  // This is offset + 1, or offset + 2 when a count byte stands between the group byte and its
  // operands.
  int first;    // offset of the first operand
};

// Expects a clause from validated code, since the count byte is read without comparing its
// position with c.end.
void readGroups(const std::uint8_t* code, const ClauseLayout& c, std::vector<Group>& out) {
  out.clear();
  int p = c.statementOffset;
  while (p < c.end) {
    std::uint8_t b = code[p];
    Group g{p, b & CODE_MASK, 0, p + 1};
    switch (b & PREFIX_MASK) {
    case PREFIX_NONE: g.operands = 0; break;
    case PREFIX_ONE: g.operands = 1; break;
    case PREFIX_COUNT: g.operands = code[p + 1]; g.first = p + 2; break;
    default: g.operands = -1; break;
    }
    out.push_back(g);
    if (g.operands < 0) break;
    // Operands take two bytes each: for E2 02 L O 6F at p, the next group is at p + 2 + 4, the 6F.
    p = g.first + 2 * g.operands;
  }
}

bool isCondition(int low) {
  return (low >= 32 && low <= 40) || low == 43 || (low >= 56 && low <= 63);
}

bool isEmptyClause(const std::uint8_t* code, const ClauseLayout& c) {
  return c.initialCount == 0 && code[c.statementOffset] == 0x40;
}

// The two field bytes are not compared, so the clause still matches after the check has filled in
// its target.
bool isJumpClause(const std::uint8_t* code, const ClauseLayout& c) {
  return c.initialCount == 0 && c.end - c.start == JUMP_CLAUSE_LENGTH &&
         code[c.statementOffset] == ELSE_JUMP_CLAUSE[1] && code[c.end - 1] == ELSE_JUMP_CLAUSE[4];
}

bool followsSeparator(const std::uint8_t* code, const ClauseLayout& c) {
  return c.start > 0 && code[c.start - 1] == CLAUSE_SEPARATOR;
}

} // namespace

int findControlClauses(const std::uint8_t* code, int length, std::vector<ControlClause>& out) {
  out.clear();
  LineLayout layout;
  if (validateLineCode(code, length, &layout, true) != 0) return ERR_MALFORMED_LINE;
  const auto& cl = layout.clauses;
  const int n = static_cast<int>(cl.size());
  for (int i = 0; i < n; ++i) {
    const ClauseLayout& c = cl[i];
    const int s = c.statementOffset;
    const std::uint8_t sb = code[s];
    ControlClause k{ControlKind::Do, i + 1, c.start, c.end - 1};
    bool found = true;
    switch (c.statementCode) {
    case ST_FOR:
    case ST_NEXT:
      // The full shape is group byte, count, two fields and final byte: 1 + 1 + 2 + 2 + 1 = 7
      // bytes.
      if (sb != (PREFIX_COUNT | c.statementCode) || code[s + 1] != 2 || c.end - s != 7) {
        found = false;
        break;
      }
      k.kind = c.statementCode == ST_FOR ? ControlKind::For : ControlKind::Next;
      k.fieldA = s + 2;
      k.fieldB = s + 4;
      break;
    case ST_IF:
      // A block IF ends its line; other IFs have their dist already.
      if (sb == (PREFIX_ONE | ST_IF) && c.end < length && code[c.end] != CLAUSE_SEPARATOR &&
          (code[c.end] & PREFIX_MASK) == PREFIX_FINAL) {
        // The line's own final byte comes directly after this clause, so nothing follows THEN and
        // the target lies on another line.
        k.kind = ControlKind::IfBlock;
        k.fieldA = s + 1;
      } else {
        found = false;
      }
      break;
    case ST_JUMP:
      if (!isJumpClause(code, c)) {
        found = false;
      } else if (i == 0) {
        k.kind = ControlKind::ElseLine;
        k.fieldA = s + 1;
      } else if (i >= 2 && isEmptyClause(code, cl[i - 1]) && cl[i - 2].statementCode == ST_DO) {
        found = false; // DO UNTIL's jump clause: reported with the DO
      } else if (c.end + 1 < length && code[c.end] == CLAUSE_SEPARATOR &&
                 (code[c.end + 1] & PREFIX_MASK) == PREFIX_FINAL) {
        // Only a separator and the line's final byte follow, so the ELSE part starts on a later
        // line. With more code after ELSE the clause is not reported.
        k.kind = ControlKind::IfElseOpen;
        k.fieldA = s + 1;
      } else {
        found = false;
      }
      break;
    case ST_END:
      if (sb == ST_END && c.end - s == 2 && code[s + 1] == (PREFIX_FINAL | ST_IF))
        k.kind = ControlKind::EndIf;
      else
        found = false;
      break;
    case ST_DO:
      if (sb == (PREFIX_FINAL | ST_DO)) {
        k.kind = ControlKind::Do;
      } else if (sb == (PREFIX_ONE | ST_DO)) {
        // DO UNTIL keeps a fixed distance of -9 in its own operand (6F, 00 40, the five-byte jump
        // clause, 7F: 1 + 2 + 5 + 1), so the LOOP line goes into the jump clause two clauses on.
        bool until = i + 2 < n && isEmptyClause(code, cl[i + 1]) && isJumpClause(code, cl[i + 2]);
        k.kind = until ? ControlKind::DoUntil : ControlKind::DoWhile;
        k.fieldA = until ? cl[i + 2].statementOffset + 1 : s + 1;
      } else {
        found = false;
      }
      break;
    case ST_LOOP:
      k.kind = ControlKind::Loop;
      if (sb == (PREFIX_COUNT | ST_LOOP) && code[s + 1] == 2) {
        k.fieldA = s + 2;
        k.fieldB = s + 4;
      } else if (sb == (PREFIX_COUNT | ST_LOOP) && code[s + 1] == 4) {
        // Operands start at s + 2, so the third is at s + 6 and the fourth at s + 8; the first two
        // are part of the fixed shape.
        k.fieldA = s + 6;
        k.fieldB = s + 8;
      } else if (sb == (PREFIX_ONE | ST_LOOP) && i + 2 < n && isEmptyClause(code, cl[i + 1]) &&
                 cl[i + 2].statementCode == ST_GOTO && followsSeparator(code, cl[i + 2])) {
        // g is the AC byte: the DO line is at g + 1, the 80 group byte at g + 3 and the DO clause
        // start at g + 4.
        int g = cl[i + 2].statementOffset;
        k.fieldA = g + 1;
        k.fieldB = g + 4;
      } else {
        found = false;
      }
      break;
    case ST_EXIT:
      if (sb == (PREFIX_ONE | ST_EXIT) && code[c.end - 1] == (PREFIX_FINAL | ST_DO)) {
        k.kind = ControlKind::ExitDo;
        k.fieldA = s + 1;
      } else {
        found = false;
      }
      break;
    case ST_GOTO:
      // A DEF as second clause is what tells the function jump from an ordinary GOTO of the same
      // length.
      if (i == 0 && n > 1 && cl[1].statementCode == ST_DEF && c.end - c.start == JUMP_CLAUSE_LENGTH) {
        k.kind = ControlKind::DefJump;
        k.fieldA = s + 1;
      } else {
        found = false;
      }
      break;
    case ST_DEF:
      k.kind = ControlKind::Def;
      break;
    case ST_FNEND:
      k.kind = ControlKind::Fnend;
      break;
    default:
      found = false;
    }
    if (found) out.push_back(k);
  }
  return 0;
}

bool endsFunction(const std::uint8_t* code, int length) {
  LineLayout layout;
  if (!code || validateLineCode(code, length, &layout, true) != 0) return false;
  bool fnend = false;
  for (const ClauseLayout& c : layout.clauses) {
    // A DEF anywhere in the line decides the answer, even after an FNEND.
    if (c.statementCode == ST_DEF) return false;
    fnend = fnend || c.statementCode == ST_FNEND;
  }
  return fnend;
}

int collectLineReferences(const std::uint8_t* code, int length, std::vector<int>& offsets) {
  // The program check pairs the k-th offset with the k-th reference item of the stored source, so
  // one offset too many or too few would shift the later targets of the line.
  offsets.clear();
  LineLayout layout;
  if (validateLineCode(code, length, &layout, true) != 0) return ERR_MALFORMED_LINE;
  const auto& cl = layout.clauses;
  std::vector<Group> groups;
  auto addTarget = [&](int at) {
    std::uint16_t v = readField(code + at);
    if (v != static_cast<std::uint16_t>(TARGET_SYSTEM) && v != static_cast<std::uint16_t>(TARGET_IGNORE))
      offsets.push_back(at);
  };
  for (std::size_t i = 0; i < cl.size(); ++i) {
    const ClauseLayout& c = cl[i];
    readGroups(code, c, groups);
    if (groups.empty()) continue;
    const Group& st = groups[0];
    switch (c.statementCode) {
    case ST_DEF: // parameter groups, no references
    // Fields in these statements are distances or are paired by the check through
    // findControlClauses, so they match no reference in the source.
    case ST_IF: case ST_FOR: case ST_NEXT: case ST_DO: case ST_LOOP: case ST_JUMP:
      continue;
    case ST_EXIT:
      if (st.operands == 1) continue; // EXIT DO
      break;
    case ST_GOTO:
      if (i == 0 && cl.size() > 1 && cl[1].statementCode == ST_DEF) continue; // function jump
      // A plain GOTO line has two groups, AC and the final byte; the extra 80 group marks the GOTO
      // that closes LOOP UNTIL.
      if (st.operands == 1 && groups.size() > 2) continue;                      // LOOP UNTIL's GOTO
      break;
    default:
      break;
    }
    // A statement byte without operands means the targets come in a later group, as in ON n GOTO.
    bool onList = (c.statementCode == ST_GOTO || c.statementCode == ST_GOSUB) && st.operands == 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Group& gr = groups[g];
      if (gr.operands <= 0) continue;
      if (g == 0) {
        if (c.statementCode == ST_GOTO || c.statementCode == ST_GOSUB ||
            c.statementCode == ST_RESTORE)
          addTarget(gr.first);
        continue;
      }
      // KW_NONE is 110, whose low six bits are 46, so the AE group (128 + 46) is accepted here as
      // well as the list in group 4.
      if (onList && (gr.code == 4 || gr.code == (KW_NONE & CODE_MASK))) {
        for (int k = 0; k < gr.operands; ++k) addTarget(gr.first + 2 * k);
        continue;
      }
      if (gr.operands != 1) continue;
      if (gr.code == 17 /* USING line */ || gr.code == ST_GOSUB || isCondition(gr.code))
        addTarget(gr.first);
    }
  }
  return 0;
}

} // namespace zq
