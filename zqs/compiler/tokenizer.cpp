/*
 * Turns raw line text into normalised pieces and decides what kind of statement a clause starts
 * with. The scanner walks the text with a read and a write index, thinning blanks, until a
 * delimiter outside counted parentheses, an ELSE or the end stops it. The recogniser runs that
 * scanner on a copy of the clause, looks up the result as a keyword, and checks what follows in
 * the original text. Nothing is remembered between calls, and scan errors travel up as negative
 * numbers.
 */
#include "zqs/compiler/tokenizer.h"

#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/keywords.h"
#include "zqs/shared/errnums.h"

namespace zq {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// strchr also finds the terminating zero, so '\0' has to be ruled out first.
bool isOperatorChar(char c) { return c != '\0' && std::strchr(OPERATOR_CHARACTERS, c) != nullptr; }
bool isIdentChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Does text begin with word (upper case) in any case?
bool startsWithNoCase(const char* text, const char* word) {
  for (; *word; ++text, ++word)
    if (upper(*text) != *word) return false;
  return true;
}

} // namespace

int scanExpressionText(const char* src, char* dst, bool keepParentheses, int* errorAt) {
  int r = 0, w = 0, depth = 0;
  std::vector<int> opened; // source offsets of the open parentheses
  while (isBlank(src[r])) ++r;

  // NOT is recognised at the start and right after AND / OR.
  auto takeNots = [&]() {
    // The blank after NOT is required, so NOTE stays a name. The loop takes repeated NOTs.
    while (startsWithNoCase(src + r, "NOT") && isBlank(src[r + 3])) {
      std::memmove(dst + w, "NOT ", 4);
      w += 4;
      r += 4;
      while (isBlank(src[r])) ++r;
    }
  };
  auto firstWordIs = [&](const char* word) {
    int n = static_cast<int>(std::strlen(word));
    return w >= n && std::memcmp(dst, word, n) == 0 && (w == n || dst[n] == ' ');
  };
  // The character before must not belong to a name, so the tail of XELSE does not count.
  auto elseAt = [&](int at) {
    return startsWithNoCase(src + at, "ELSE") && isBlank(src[at + 4]) &&
           (at == 0 || !isIdentChar(src[at - 1]));
  };
  takeNots();

  // No pass writes more than it reads, so w never overtakes r and dst may be src; overlapping
  // copies therefore use memmove.
  for (;;) {
    char c = src[r];
    if (c == '\0') break;
    // A doubled quote closes one string and opens the next, so it is copied unchanged.
    if (c == '"' || c == '\'') {
      char quote = c;
      int opening = r;
      dst[w++] = src[r++];
      while (src[r] != '\0' && src[r] != quote) dst[w++] = src[r++];
      if (src[r] == '\0') {
        if (errorAt) *errorAt = opening;
        return -ERR_MISSING_QUOTE;
      }
      dst[w++] = src[r++];
      continue;
    }
    if (isBlank(c)) {
      int runStart = r;
      while (isBlank(src[r])) ++r;
      char next = src[r];
      // Stopping here keeps an apostrophe in the remark from being read as an opening quote.
      if (w == 3 && std::memcmp(dst, "REM", 3) == 0) { // the rest is a remark
        r = runStart;
        break;
      }
      if (w > 0 && isOperatorChar(dst[w - 1])) {
        dst[w++] = ' ';
        continue;
      }
      // ":=" is an operator and does not end the clause.
      bool colonEnds = next == ':' && src[r + 1] != '=';
      if (next == '\0' || next == '!' || next == ',' || next == ';' || colonEnds) {
        if (depth == 0 || next == '\0') {
          r = runStart;
          break;
        }
        continue; // inside parentheses a blank before a separator means nothing
      }
      if (elseAt(r)) {
        if (depth == 0) {
          r = runStart;
          break;
        }
        dst[w++] = ' ';
        continue;
      }
      if ((w == 3 && firstWordIs("MAT")) || next == ')') { // only the blank after MAT
        dst[w++] = ' ';
        continue;
      }
      // This branch consumes the operator itself, so a "(" after a blank must be counted here too.
      // The loop below takes the rest of pairs such as "<=".
      if (std::strchr("(=<>&|*/+-^~", next) != nullptr || (next == ':' && src[r + 1] == '=')) {
        dst[w++] = ' ';
        if (next == '(' && !keepParentheses) {
          ++depth;
          opened.push_back(r);
        }
        dst[w++] = src[r++];
        if (next == ':') dst[w++] = src[r++];
        while (src[r] != '\0' && std::strchr("=<>&|", src[r]) != nullptr) dst[w++] = src[r++];
        if (isBlank(src[r])) {
          while (isBlank(src[r])) ++r;
          dst[w++] = ' ';
        }
        continue;
      }
      // "a and  not b" becomes "A AND NOT B".
      bool isAnd = startsWithNoCase(src + r, "AND") && isBlank(src[r + 3]);
      bool isOr = startsWithNoCase(src + r, "OR") && isBlank(src[r + 2]);
      if (isAnd || isOr) {
        const char* word = isAnd ? " AND " : " OR ";
        int n = isAnd ? 5 : 4;
        std::memmove(dst + w, word, n);
        w += n;
        r += n - 1;
        while (isBlank(src[r])) ++r;
        takeNots();
        continue;
      }
      // Two operands with only a blank between them end the expression: "A B" yields "A" and
      // returns 1.
      if (depth == 0) {
        r = runStart;
        break;
      }
      dst[w++] = ' ';
      continue;
    }
    // With keepParentheses depth stays 0, so "F(1,2)" is cut at the comma.
    if (depth == 0) {
      if (c == ',' || c == ';' || c == '!') break;
      if (c == ':' && src[r + 1] != '=') break;
      if (elseAt(r)) break;
    }
    if (!keepParentheses) {
      if (c == '(') {
        ++depth;
        opened.push_back(r);
      } else if (c == ')') {
        if (depth == 0) break; // closes an outer construct
        --depth;
        opened.pop_back();
      }
    }
    dst[w++] = upper(c);
    ++r;
  }
  // For "(A+(B" the reported offset is 3, the inner parenthesis.
  if (depth != 0) {
    if (errorAt) *errorAt = opened.empty() ? r : opened.back();
    return -ERR_MISSING_PARENTHESIS;
  }
  // When dst is src and nothing was dropped, this zero overwrites the delimiter at src[r].
  dst[w] = '\0';
  return r;
}

// Unlike isIdentChar, "$" is not counted: "A$" gives 1.
int identifierLength(const char* text) {
  if (!text) return 0;
  char c = text[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return 0;
  int n = 1;
  while (true) {
    c = text[n];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
      ++n;
    else
      return n;
  }
}

int countedNameSize(const std::uint8_t* countedName) {
  if (!countedName || countedName[0] == 0) return 0;
  // Lengths 1 and 2 take 4 bytes, length 3 takes 8; at least one byte remains after the
  // characters.
  return (countedName[0] + 5) & ~3;
}

int recognizeStatement(const char* clause, bool afterThenElse, bool firstOfLine,
                       StatementStart& out) {
  out = StatementStart{};
  int i = 0;
  while (isBlank(clause[i])) ++i;
  out.indent = i;
  out.textOffset = i;
  const char* text = clause + i;
  if (*text == '\0' || *text == ':' || *text == '!') {
    out.kind = StatementKind::Empty;
    return 0;
  }
  if (startsWithNoCase(text, "ELSE") && isBlank(text[4])) {
    out.kind = StatementKind::ElsePart;
    return 0;
  }
  std::string word(text);
  int used = scanExpressionText(text, word.data(), false);
  if (used < 0) return used;
  int length = 0;
  int keyword = lookupKeyword(word.c_str(), statementTable, KEYWORD_ABBREV_LENGTH, &length);
  if (keyword != 0) {
    int after = length;
    while (isBlank(text[after])) ++after;
    int code = statementClassTable[keyword];
    // A keyword followed by a single "=" is treated as a variable being assigned; "==" leaves it a
    // keyword.
    bool assigned = text[after] == '=' && text[after + 1] != '=';
    if (!assigned || (firstOfLine && (code == 55 || code == 56))) { // SYSTEM, IGNORE
      out.kind = StatementKind::Keyword;
      out.keyword = keyword;
      out.statementCode = code;
      out.wordLength = length;
      return 0;
    }
  }
  if (afterThenElse && word.find('=') == std::string::npos) {
    out.kind = StatementKind::ImplicitGoto;
    return 0;
  }
  out.kind = StatementKind::Assignment;
  return 0;
}

} // namespace zq
