/*
 * Finds a word in a sorted keyword table, whole or abbreviated, and defines the tables for
 * commands, options, statements, clauses, STATUS and DEBUG. A lookup gives a keyword number
 * counted from 1, or 0 for no match or an ambiguous abbreviation. For options, statements and
 * clauses that number then indexes a parallel code table, whose entry 0 belongs to no word. Word
 * order therefore matters twice: the search depends on it, and so does the pairing of words with
 * codes.
 */
#include "zqs/compiler/keywords.h"

namespace zq {

namespace {

// Only a blank or the end of the text closes a word, so an operator stays part of it, as in
// "KEY=".
bool endsWord(char c) { return c == '\0' || c == ' '; }

} // namespace

// Jumps to the first keyword with the word's initial letter and walks on from there. In a sorted
// table a keyword comes before its own extensions, so "PROC" is matched exactly before PROCERR and
// PROTECT can make it look ambiguous.
int lookupKeyword(std::string_view word, const KeywordTable& table, int mode, int* matchedLength) {
  std::size_t len = 0;
  while (len < word.size() && !endsWord(word[len])) ++len;
  if (len == 0) return 0;
  char first = word[0];
  // Also keeps the index below within the 26 letters; a word in lower case is not found, so
  // callers must pass upper case.
  if (first < 'A' || first > 'Z') return 0;
  int slot = table.firstLetterIndex()[first - 'A'];
  if (slot == 0) return 0;
  bool abbreviate = mode == KEYWORD_ABBREV || mode == KEYWORD_ABBREV_LENGTH;

  int candidate = 0;
  auto found = [&](int number) {
    // The length is that of the word as typed, not of the full keyword, and it is left untouched
    // when the lookup fails.
    if (matchedLength) *matchedLength = static_cast<int>(len);
    return number;
  };
  // The slots past the last keyword act as the sentinel: they begin with no letter.
  for (; slot <= table.size(); ++slot) {
    const char* kw = table.keyword(slot);
    std::size_t i = 0;
    while (i < len && kw[i] != '\0' && kw[i] == word[i]) ++i;
    if (i == len) {
      if (kw[i] == '\0') return candidate ? 0 : found(slot); // exact match
      // The first keyword that extends the word is only remembered, since the next one may extend
      // it too: among the commands "DIS" gives DISPLAY, while "DE" fits both DEBUG and DEL and
      // gives 0.
      if (abbreviate) {
        if (candidate) return 0; // shared by two keywords
        candidate = slot;
        continue;
      }
      // whole-word mode: an abbreviation counts as no match
    }
    // Keywords with a common beginning stand next to each other, so the first one that does not
    // fit proves the candidate unique.
    if (candidate) return found(candidate);
    if (kw[0] != first) return 0;
  }
  // Reached when the table ends while a candidate is still open, as for "XR" and XREF, the last
  // option.
  return candidate ? found(candidate) : 0;
}

int lookupKeyword(std::string_view word, const KeywordTable& table, int* matchedLength) {
  return lookupKeyword(word, table, table.mode(), matchedLength);
}

// ---- Tables ----------------------------------------------------------------

namespace {

// Keep the words in byte order, shorter before longer, or the search stops too early. The two
// entries beginning with Z share that letter, so "Z" alone is ambiguous and gives 0.
constexpr const char* COMMAND_WORDS[] = {
    "ALERT", "AUTO", "BREAK", "CHDIR", "CLEAR", "CONFIG", "COPY", "DATE", "DEBUG", "DEL",
    "DIR", "DISPLAY", "DROP", "EDIT", "FRE", "FREE", "GO", "HELP", "INDEX", "LINK",
    "LIST", "LOAD", "MERGE", "MKDIR", "PROC", "PROCERR", "PROTECT", "RENAME", "RENUM",
    "REPLACE", "RMDIR", "RUN", "SAVE", "SKIP", "SORT", "STATUS", "SUBPROC", "SYSTEM",
    "TIME", "TYPE", "VERIFY", "Z\x01", "Z\x02",
};
static_assert(std::size(COMMAND_WORDS) == COMMAND_KEYWORDS);

// The position of each word selects its entry in optionCodeTable, so a word inserted here needs
// its code inserted at the same place there.
constexpr const char* OPTION_WORDS[] = {
    "ALL", "CLAUSES", "COUNT", "DATA", "ECHO", "LOAD", "NOCOUNT", "NODATA", "NOECHO",
    "NOEJECT", "NORESTORE", "NOSTEP", "NOTRACE", "OBJECT", "ONLY", "PRINT", "PROC", "READ",
    "RELEASE", "REM", "REPLACE", "RESERVE", "RESIDENT", "RESTORE", "RETURN", "RUN", "SKIP",
    "SOURCE", "STATUS", "STEP", "STOP", "TRACE", "WRITE", "XREF",
};
static_assert(std::size(OPTION_WORDS) == COMMAND_OPTION_KEYWORDS);

// Statement keywords with their statement codes, one list so the two tables agree.
struct StatementRow {
  const char* word;
  std::uint8_t code;
};
constexpr StatementRow STATEMENT_ROWS[] = {
    {"CASE", 58},     {"CHAIN", 49},   {"CLOSE", 19},    {"CONTINUE", 42}, {"DATA", 12},
    {"DEF", 38},      {"DELETE", 28},  {"DIM", 11},      {"DISPLAY", 16},  {"DO", 59},
    {"END", 47},      {"EXECUTE", 54}, {"EXIT", 45},     {"FNEND", 39},    {"FOR", 34},
    {"FORM", 30},     {"GOSUB", 32},   {"GOTO", 44},     {"IF", 40},       {"IGNORE", 56},
    {"INPUT", 25},    {"LET", 1},      {"LIBRARY", 13},  {"LINPUT", 26},   {"LOOP", 62},
    {"MAT", 2},       {"NEXT", 35},    {"ON", 41},       {"OPEN", 18},     {"OPTION", 7},
    {"PAUSE", 4},     {"PRINT", 24},   {"RANDOMIZE", 6}, {"READ", 20},     {"RELEASE", 29},
    {"REM", 3},       {"REREAD", 22},  {"RESERVE", 31},  {"RESTORE", 17},  {"RETRY", 43},
    {"RETURN", 33},   {"REWRITE", 23}, {"RINPUT", 27},   {"SELECT", 57},   {"STOP", 46},
    {"SYSTEM", 55},   {"TRACE", 8},    {"USE", 5},       {"WRITE", 21},
};
static_assert(std::size(STATEMENT_ROWS) == STATEMENT_KEYWORDS);

struct ClauseRow {
  const char* word;
  std::uint8_t code;
};
// Byte order puts "=" before ">" and both before letters, hence KEY=, KEY>=, KEYED. The operator
// belongs to the word: "POS" is accepted as a unique abbreviation of POS=, but "SEARCH" fits two
// rows and gives 0.
constexpr ClauseRow CLAUSE_ROWS[] = {
    {"ALTERNATE", 9},   {"ATTN", 101},      {"ATTR", 14},       {"BASE", 0},
    {"BORDER", 15},     {"BUTTONS", 32},    {"COLLATE", 7},     {"CONV", 97},
    {"DATA", 35},       {"DISPLAY", 24},    {"DO", 115},        {"DROP", 21},
    {"DUPREC", 124},    {"EBCIDIC", 10},    {"ELSE", 109},      {"END", 41},
    {"EOF", 120},       {"ERROR", 104},     {"EVENT", 103},     {"EXIT", 127},
    {"EXTERNAL", 13},   {"FIELDS", 19},     {"FILES", 118},     {"FIRST", 42},
    {"FKEY", 38},       {"FNKEY", 102},     {"FOR", 116},       {"FREE", 22},
    {"HELP", 99},       {"INPUT", 26},      {"INTERNAL", 25},   {"INVP", 2},
    {"IOERR", 121},     {"KEY=", 48},       {"KEY>=", 49},      {"KEYED", 31},
    {"LAST", 44},       {"LIBRARY", 111},   {"LINK=", 54},      {"LOCKED", 107},
    {"MENU", 33},       {"NATIVE", 8},      {"NEXT", 45},       {"NOFILES", 112},
    {"NOKEY", 122},     {"NONE", 110},      {"NOREC", 123},     {"OFF", 5},
    {"OFLOW", 98},      {"ON", 4},          {"OUTIN", 28},      {"OUTPUT", 27},
    {"PAGEOFLOW", 125}, {"POS=", 53},       {"PRINT", 6},       {"PRIOR", 46},
    {"PRTZO", 3},       {"RD", 1},          {"REC=", 52},       {"RELATIVE", 30},
    {"RELEASE", 23},    {"RESERVE", 39},    {"RETAIN", 47},     {"SAME", 38},
    {"SEARCH=", 50},    {"SEARCH>=", 51},   {"SELECT", 11},     {"SEQUENTIAL", 29},
    {"SOFLOW", 96},     {"SQL", 66},        {"STATUS", 36},     {"STEP", 106},
    {"TEXT", 34},       {"THEN", 108},      {"TIMEOUT", 126},   {"TO", 105},
    {"UNTIL", 117},     {"USING", 17},      {"WAIT=", 12},      {"WHILE", 114},
    {"ZDIV", 100},
};
static_assert(std::size(CLAUSE_ROWS) == CLAUSE_KEYWORDS);

template <typename Row, std::size_t N>
constexpr std::array<const char*, N> wordsOf(const Row (&rows)[N]) {
  std::array<const char*, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].word;
  return out;
}
// Shifts the codes up by one so that a keyword number indexes them directly: CASE is statement
// keyword 1, and entry 1 holds 58.
template <typename Row, std::size_t N>
constexpr std::array<std::uint8_t, N + 1> codesOf(const Row (&rows)[N]) {
  std::array<std::uint8_t, N + 1> out{};
  for (std::size_t i = 0; i < N; ++i) out[i + 1] = rows[i].code;
  return out;
}

constexpr auto STATEMENT_WORDS = wordsOf(STATEMENT_ROWS);
constexpr auto CLAUSE_WORDS = wordsOf(CLAUSE_ROWS);

constexpr const char* STATUS_WORDS[] = {
    "ALL", "ATTRIBUTES", "BREAKPOINTS", "BTREE_VERIFY", "COLORS", "CONFIG", "DATABASE",
    "DIMS", "ENCRYPTION", "ENV", "FILES", "FONTS", "KEYBOARD", "LIBRARY", "LOCKS", "MEMORY",
    "PRINTER", "STACKS", "SUBSTITUTE", "USERS",
};
static_assert(std::size(STATUS_WORDS) == STATUS_KEYWORDS);

constexpr const char* DEBUG_WORDS[] = {
    "CONNECT", "CONSOLE", "DISCONNECT", "INTERNAL", "LISTEN", "LOG", "PROFILE", "STEP",
};
static_assert(std::size(DEBUG_WORDS) == DEBUG_COMMAND_KEYWORDS);

constexpr KeywordTable COMMAND_TABLE{COMMAND_WORDS, KEYWORD_ABBREV_LENGTH};
constexpr KeywordTable OPTION_TABLE{OPTION_WORDS, KEYWORD_ABBREV_LENGTH};
constexpr KeywordTable STATEMENT_TABLE{STATEMENT_WORDS, KEYWORD_ABBREV_LENGTH};
// lookupKeyword treats this mode like KEYWORD_ABBREV_LENGTH: both accept abbreviations, and both
// report the length when the caller passes a pointer for it.
constexpr KeywordTable CLAUSE_TABLE{CLAUSE_WORDS, KEYWORD_ABBREV};
constexpr KeywordTable STATUS_TABLE{STATUS_WORDS, KEYWORD_ABBREV_LENGTH};
constexpr KeywordTable DEBUG_TABLE{DEBUG_WORDS, KEYWORD_ABBREV_LENGTH};
static_assert(COMMAND_TABLE.wellFormed());
static_assert(OPTION_TABLE.wellFormed());
static_assert(STATEMENT_TABLE.wellFormed());
static_assert(CLAUSE_TABLE.wellFormed());
static_assert(STATUS_TABLE.wellFormed());
static_assert(DEBUG_TABLE.wellFormed());

} // namespace

const KeywordTable commandTable = COMMAND_TABLE;
const KeywordTable commandOptionTable = OPTION_TABLE;
const KeywordTable statementTable = STATEMENT_TABLE;
const KeywordTable clauseKeywordTable = CLAUSE_TABLE;
const KeywordTable statusKeywordTable = STATUS_TABLE;
const KeywordTable debugCommandTable = DEBUG_TABLE;

// Entry i is the code of option word i, so ALL, the first word, has '?'. Too few entries would
// still compile, with zeros filling the end, so check the pairing by hand after a change.
const std::array<char, COMMAND_OPTION_KEYWORDS + 1> optionCodeTable = {
    0,   '?', 'B', 'J', '>', ']', 'R', 'K', 'H', '^', 'n', 'p', 'O', 'G', '=', '_', 'P', 'Z',
    'g', 'f', '`', 'S', 'e', '@', 'o', '\\', 'N', '#', '<', 'A', 'M', '[', 'F', 'h', 'Q',
};

const std::array<std::uint8_t, STATEMENT_KEYWORDS + 1> statementClassTable = codesOf(STATEMENT_ROWS);
// BASE has code 0, the same value as the unused entry 0, so a failed lookup must be recognised by
// the keyword number and not by the code.
const std::array<std::uint8_t, CLAUSE_KEYWORDS + 1> clauseKeywordCodeTable = codesOf(CLAUSE_ROWS);

// Searches the rows from the top, so a code used twice gives the earlier word: 38 gives FKEY, not
// SAME. Code 18 has no row and needs the separate test; an unknown code gives "".
const char* clauseKeywordText(int code) {
  if (code == 18) return "USING"; // USING followed by an expression
  for (const auto& row : CLAUSE_ROWS)
    if (row.code == code) return row.word;
  return "";
}

} // namespace zq
