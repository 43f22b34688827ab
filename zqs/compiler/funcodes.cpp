/*
 * Expands the two function lists of the header into parallel tables of names, codes and argument
 * shapes, and checks calls against them. A name found in a keyword table gives a number, the code
 * table turns that number into the call's code, and the code selects the shape that the argument
 * kinds must fit. String and numeric tables stay apart because a code can stand in both, as 48
 * does for STR$ and CEIL.
 */
#include "zqs/compiler/funcodes.h"

#include <iterator>

namespace zq {

namespace {

#define ZQ_X(id, name, code, shape) name,
constexpr const char* STRING_NAMES[] = {ZQ_STRING_FUNCTIONS(ZQ_X)};
constexpr const char* NUMERIC_NAMES[] = {ZQ_NUMERIC_FUNCTIONS(ZQ_X)};
#undef ZQ_X
static_assert(std::size(STRING_NAMES) == fn::STRING_FUNCTION_COUNT);
static_assert(std::size(NUMERIC_NAMES) == fn::NUMERIC_FUNCTION_COUNT);

constexpr KeywordTable STRING_TABLE{STRING_NAMES, KEYWORD_WHOLE};
constexpr KeywordTable NUMERIC_TABLE{NUMERIC_NAMES, KEYWORD_WHOLE};
static_assert(STRING_TABLE.wellFormed());
static_assert(NUMERIC_TABLE.wellFormed());

struct Shape {
  int code;
  const char* shape;
};
#define ZQ_X(id, name, code, shape) {code, shape},
// The last three rows have no name in the string list: their arguments can be checked, but
// stringFunctionName gives "" for them.
constexpr Shape STRING_SHAPES[] = {ZQ_STRING_FUNCTIONS(ZQ_X){fn::STR_BELL, ""}, {fn::STR_NEWPAGE, ""}, {fn::STR_SUBSTRING, "snn"}};
constexpr Shape NUMERIC_SHAPES[] = {ZQ_NUMERIC_FUNCTIONS(ZQ_X)};
#undef ZQ_X

template <std::size_t N>
const char* shapeOf(const Shape (&shapes)[N], int code) {
  for (const auto& s : shapes)
    if (s.code == code) return s.shape;
  return nullptr;
}

bool kindFits(char want, std::uint8_t kind, std::uint8_t firstX) {
  switch (want) {
  case 's': return kind == ARG_STRING;
  case 'n': return kind == ARG_NUMERIC;
  case 'x': return kind == ARG_STRING || kind == ARG_NUMERIC;
  // firstX is 0 until an x has matched, and neither argument kind is 0, so a y with no x before it
  // is refused.
  case 'y': return kind == firstX;
  default: return false;
  }
}

// Does one alternative (from p to end) accept the list?
bool alternativeFits(const char* p, const char* end, int count, const std::uint8_t* kinds) {
  int i = 0;
  std::uint8_t firstX = 0;
  for (; p < end; ++p) {
    char want = *p;
    if (want == '*') continue;
    // A starred character needs one argument, then takes as many more as fit and gives none back:
    // "ss*" refuses one string and accepts three. A "*" is therefore best kept at the end of an
    // alternative.
    bool repeats = p + 1 < end && p[1] == '*';
    if (i >= count || !kindFits(want, kinds[i], firstX)) return false;
    if (want == 'x' && firstX == 0) firstX = kinds[i];
    ++i;
    while (repeats && i < count && kindFits(want, kinds[i], firstX)) ++i;
  }
  return i == count;
}

int checkArgs(const char* shape, int count, const std::uint8_t* kinds) {
  if (!shape || count < 0 || (count > 0 && !kinds)) return -1;
  const char* p = shape;
  // Alternatives are tried from left to right. For "|n|nn" and one number, the empty alternative
  // fails because an argument is left over, then "n" fits.
  for (;;) {
    const char* end = p;
    while (*end && *end != '|') ++end;
    if (*p != '!' && alternativeFits(p, end, count, kinds)) return 0;
    if (!*end) return -1;
    p = end + 1;
  }
}

template <std::size_t N>
const char* nameOf(const char* const (&names)[N], const std::uint8_t* codes, int code) {
  // Names count from 0 but codes from 1, hence the i + 1.
  for (std::size_t i = 0; i < N; ++i)
    if (codes[i + 1] == code) return names[i];
  return "";
}

} // namespace

const KeywordTable stringFunctionTable = STRING_TABLE;
const KeywordTable numericFunctionTable = NUMERIC_TABLE;

#define ZQ_X(id, name, code, shape) code,
const std::uint8_t stringFunctionCodes[fn::STRING_FUNCTION_COUNT + 1] = {0, ZQ_STRING_FUNCTIONS(ZQ_X)};
const std::uint8_t numericFunctionCodes[fn::NUMERIC_FUNCTION_COUNT + 1] = {0, ZQ_NUMERIC_FUNCTIONS(ZQ_X)};
#undef ZQ_X

const char* stringFunctionName(int code) { return nameOf(STRING_NAMES, stringFunctionCodes, code); }
const char* numericFunctionName(int code) { return nameOf(NUMERIC_NAMES, numericFunctionCodes, code); }

int checkStringFunctionArgs(int count, int code, const std::uint8_t* kinds) {
  return checkArgs(shapeOf(STRING_SHAPES, code), count, kinds);
}

int checkNumericFunctionArgs(int count, int code, const std::uint8_t* kinds) {
  return checkArgs(shapeOf(NUMERIC_SHAPES, code), count, kinds);
}

bool stringFunctionAllowsNoList(int code) {
  // Both tests must pass: code 2 lies in the first range but has no shape, so it is refused.
  bool listed = (code >= 0 && code <= 7) || code == 14 || (code >= 16 && code <= 22) || code == 64;
  return listed && checkStringFunctionArgs(0, code, nullptr) == 0;
}

bool numericFunctionAllowsNoList(int code) { return checkNumericFunctionArgs(0, code, nullptr) == 0; }

} // namespace zq
