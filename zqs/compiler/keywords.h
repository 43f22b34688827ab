// Keyword tables and their lookup.
//
// Every vocabulary of the interpreter (console commands, command options,
// statements, clause keywords, built-in function names, configuration
// directives, STATUS keywords, DEBUG subcommands) is one KeywordTable: an
// array of upper-case keywords grouped by first letter A..Z, a 26-byte
// first-letter index and a matching mode. A keyword is known by its keyword
// number, its position counted from 1; callers keep parallel tables indexed
// by that number. Number 0 means "not found".
//
//   slot 1..n     keywords, grouped by first letter in ascending order; in
//                 tables that allow abbreviations, ascending byte order
//                 inside a letter (uniqueness is decided against the next
//                 slot only)
//   index[c-'A']  slot of the first keyword beginning with c, 0 for none
//
// A keyword whose first character is not a letter ("3D_FIELDS") may sit in
// slot 1; lookupKeyword never finds it, its caller compares it directly.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zq {

// Matching modes.
inline constexpr int KEYWORD_ABBREV_LENGTH = 2; // abbreviations allowed, length reported
inline constexpr int KEYWORD_ABBREV = 0;        // abbreviations allowed
inline constexpr int KEYWORD_WHOLE = 1;         // whole keywords only (any other value too)

inline constexpr int MAX_TABLE_KEYWORDS = 255;  // slot numbers are bytes

class KeywordTable {
public:
  // words must have static storage; the table keeps a view of it.
  constexpr KeywordTable(std::span<const char* const> words, int mode)
      : words_(words), mode_(mode), index_{} {
    for (std::size_t i = words.size(); i-- > 0;) {
      char c = words[i][0];
      if (c >= 'A' && c <= 'Z') index_[c - 'A'] = static_cast<std::uint8_t>(i + 1);
    }
  }

  constexpr int size() const { return static_cast<int>(words_.size()); }
  constexpr int mode() const { return mode_; }
  // Keyword text of a number 1..size(); "" for any other number.
  constexpr const char* keyword(int number) const {
    return number >= 1 && number <= size() ? words_[number - 1] : "";
  }
  constexpr const std::array<std::uint8_t, 26>& firstLetterIndex() const { return index_; }

  // True when the words are grouped by first letter and, for abbreviating
  // tables, ascending inside each letter, with a correct index: what the
  // search relies on. Checked by static_assert for every built-in table.
  constexpr bool wellFormed() const {
    if (words_.size() > static_cast<std::size_t>(MAX_TABLE_KEYWORDS)) return false;
    bool seen[26] = {};
    char last = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      char c = words_[i][0];
      if (c < 'A' || c > 'Z') {
        if (i != 0) return false;
        continue;
      }
      if (c != last) {
        if (seen[c - 'A'] || index_[c - 'A'] != i + 1) return false;
        seen[c - 'A'] = true;
        last = c;
      } else if (mode_ != KEYWORD_WHOLE && !ascending(words_[i - 1], words_[i])) {
        return false;
      }
    }
    for (int l = 0; l < 26; ++l)
      if (!seen[l] && index_[l] != 0) return false;
    return true;
  }

private:
  static constexpr bool ascending(const char* a, const char* b) {
    for (;; ++a, ++b) {
      auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
      if (x != y) return x < y;
      if (x == 0) return false;
    }
  }

  std::span<const char* const> words_;
  int mode_;
  std::array<std::uint8_t, 26> index_;
};

// Finds the keyword that `word` names in `table` with the table's own mode.
// The word ends at its first NUL, blank or the end of the view; any other
// character (",", "=", a digit) belongs to it. The caller upper-cases first.
// Returns the keyword number, 0 when none or ambiguous. When matchedLength is
// given it receives the length of the word that was compared (set only on a
// match).
int lookupKeyword(std::string_view word, const KeywordTable& table, int* matchedLength = nullptr);
// The same with a mode chosen by the caller (the configuration reader and the
// statement compiler switch between whole words and abbreviations).
int lookupKeyword(std::string_view word, const KeywordTable& table, int mode,
                  int* matchedLength);

// ---- The interpreter's tables ----------------------------------------------

// Console commands, abbreviations allowed. The last two entries ("Z\x01",
// "Z\x02") are internal continuation commands that cannot be typed.
extern const KeywordTable commandTable;
inline constexpr int COMMAND_KEYWORDS = 43;
inline constexpr int COMMAND_CONTINUE_1 = 42; // "Z\x01"
inline constexpr int COMMAND_CONTINUE_2 = 43; // "Z\x02"

// Command options, with the option code letter of each (index 0: none).
extern const KeywordTable commandOptionTable;
inline constexpr int COMMAND_OPTION_KEYWORDS = 34;
extern const std::array<char, COMMAND_OPTION_KEYWORDS + 1> optionCodeTable;

// Statement keywords, with the statement code of each (index 0: none).
extern const KeywordTable statementTable;
inline constexpr int STATEMENT_KEYWORDS = 49;
extern const std::array<std::uint8_t, STATEMENT_KEYWORDS + 1> statementClassTable;

// Keywords inside statements (TO, THEN, KEY= ...), with the keyword code each
// writes into the statement part of the clause code. The table's own mode is
// abbreviations allowed; contexts that need whole words pass KEYWORD_WHOLE.
extern const KeywordTable clauseKeywordTable;
inline constexpr int CLAUSE_KEYWORDS = 81;
extern const std::array<std::uint8_t, CLAUSE_KEYWORDS + 1> clauseKeywordCodeTable;
// Keyword text of a clause keyword code (for listing stored source), "" if none.
const char* clauseKeywordText(int code);

// STATUS report keywords and DEBUG subcommands, abbreviations allowed.
extern const KeywordTable statusKeywordTable;
inline constexpr int STATUS_KEYWORDS = 20;
extern const KeywordTable debugCommandTable;
inline constexpr int DEBUG_COMMAND_KEYWORDS = 8;

// The built-in function name tables (whole words only) live with the
// function codes in zqs/compiler/funcodes.h.

} // namespace zq
