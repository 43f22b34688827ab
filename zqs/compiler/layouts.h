// Control statement layouts: the fixed byte shapes of the statements that
// jump (IF/ELSE/END IF, FOR/NEXT, DO/LOOP/EXIT DO, DEF/FNEND, GOTO, GOSUB,
// RESTORE, ON) and the placeholders the program check fills.
//
// 16-bit fields are little-endian. Kinds of target field:
//   line   index of a LineEntry (not a line number)
//   FE FF  placeholder still to be filled; as a conditional target at run
//          time: continue with the next line
//   FF FF  a reference to no line, or a jump clause not yet paired
//   off    minus the offset of a byte from the first code byte of its line
//   dist   minus the bytes from the byte after the field to where execution
//          continues (within the line)
//
//   source              bytes                                   filled by the check
//   GOTO line           00 AC line 6F
//   GOSUB line          00 A0 line 6F
//   RESTORE line        00 91 line 6F ; RESTORE alone 00 51
//   IF c THEN ...       [c] A8 T 6F ...                         T: ELSE/END IF line (block IF)
//   ELSE jump clause    00 A4 FF FF 6D                          END IF line
//   END IF              00 2F 68
//   FOR v = a TO b      [v v v a = b c] E2 02 L O 6F            NEXT line, -NEXT final byte
//   NEXT v              01 v 00 E3 02 L O 6F                    FOR line, -FOR final byte
//   DO                  00 7B
//   DO WHILE c          [c] BB FE FF 6F                         LOOP line
//   DO UNTIL c          [c] BB F7 FF 6F 00 40 00 A4 FF FF 6D 7F  jump: LOOP line
//   LOOP                00 FE 02 FE FF 00 00 6F                 DO line, -DO clause start
//   LOOP WHILE c        [c] FE 04 FE FF 00 AC FE FF 00 00 6F    third, fourth operand
//   LOOP UNTIL c        [c] BE FC FF 6F 00 40 7F 00 AC FE FF 80 FE FF 6F
//   EXIT DO             00 AD FE FF 7B                          LOOP line
//   EXIT FOR / SELECT   00 2D 74 / 00 2D 4B
//   DEF line            00 AC FF FF 6F, DEF clause ...          line after the FNEND line
//   FNEND               00 67
//   ON cond GOTO line   00 29 (cond|80) line 6F ; GOSUB: 00 29 cond A0 line 6F
//   ON n GOTO l1..lk    [n] AC|2C, group 4 with k lines [AE l] final
#pragma once

#include <cstdint>
#include <vector>

namespace zq {

inline constexpr std::uint16_t TARGET_PLACEHOLDER = 0xFFFE;
inline constexpr std::uint16_t TARGET_NONE = 0xFFFF;
inline constexpr std::uint8_t ELSE_JUMP_CLAUSE[5] = {0x00, 0xA4, 0xFF, 0xFF, 0x6D};
inline constexpr std::uint8_t FUNCTION_JUMP_CLAUSE[5] = {0x00, 0xAC, 0xFF, 0xFF, 0x6F};
inline constexpr std::uint8_t EMPTY_CLAUSE[2] = {0x00, 0x40};
inline constexpr int JUMP_CLAUSE_LENGTH = 5;
inline constexpr std::int16_t DO_UNTIL_DIST = -9;   // over 6F, 00 40, jump clause, 7F
inline constexpr std::int16_t LOOP_UNTIL_STEP = -4; // from LOOP's final byte to the GOTO
inline constexpr std::uint16_t LOOP_WHILE_MARK = 0xAC00;

// Keyword codes used as final bytes of control clauses.
inline constexpr int KW_ELSE = 109;
inline constexpr int KW_SELECT = 11;
inline constexpr int KW_FOR = 116;
inline constexpr int KW_NONE = 110;

inline std::uint16_t readField(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void writeField(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

enum class ControlKind {
  For,        // a = NEXT line, b = minus NEXT final byte
  Next,       // a = FOR line, b = minus FOR final byte
  IfBlock,    // IF ... THEN at the end of a line: a = ELSE or END IF line
  IfElseOpen, // IF c THEN part ELSE (nothing after): a = the jump clause's END IF line
  ElseLine,   // a line beginning with the ELSE jump clause: a = END IF line
  EndIf,
  Do,         // plain DO
  DoWhile,    // a = LOOP line
  DoUntil,    // a = the jump clause's LOOP line
  Loop,       // a = DO line, b = minus DO clause start (all three forms)
  ExitDo,     // a = LOOP line
  DefJump,    // the function jump clause of a DEF line: a = line after FNEND
  Def,
  Fnend,
};

struct ControlClause {
  ControlKind kind;
  int clauseNumber;  // from 1
  int start;         // offset of the clause's initial count
  int finalOffset;   // offset of its final byte
  int fieldA = -1;   // offsets of the fields the check fills (-1 none)
  int fieldB = -1;
};

// Finds the control clauses of a line's code. 0, or 9999 for malformed code.
int findControlClauses(const std::uint8_t* code, int length, std::vector<ControlClause>& out);

// Whether a line's code closes a multi-line function: it holds an FNEND and
// no DEF. Such lines carry the DEF line flag as definitions do.
bool endsFunction(const std::uint8_t* code, int length);

// Offsets of the operands that hold line references written from the
// source (GOTO, GOSUB, RESTORE, USING, error clauses, ON targets, implicit
// GOTO), in source order; SYSTEM and IGNORE targets are left out.
int collectLineReferences(const std::uint8_t* code, int length, std::vector<int>& offsets);

} // namespace zq
