/*
 * Checks the text scanning that comes before any code is produced. scanExpressionText copies an
 * expression in normalised form up to its delimiter and returns how many source characters it
 * used, or a negative error; recognizeStatement decides what kind of statement a clause begins.
 * The two smaller helpers measure identifiers and counted names. The tests are tables of inputs
 * and results, and no state passes from one case to the next.
 */
#include "zqs/compiler/tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqs/compiler/keywords.h"

namespace zq {
namespace {

// The count refers to the source and not to the result: "a  =  b + c ! note" uses 11 characters
// and yields the 9 of "A = B + C". With keepParentheses set, an unmatched closing parenthesis is
// copied like other text; without it, "A + B)" stops at 5.
struct ScanCase {
  const char* source;
  bool keepParentheses;
  const char* text; // normalised result
  int consumed;     // or the negative error
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, NormalisesAndStopsAtDelimiter) {
  const auto& c = GetParam();
  // The buffer has room for the source and a terminator, as no expected text is longer than its
  // source. The question marks would show up in the comparison if the scanner left out its
  // terminator.
  std::string dest(std::strlen(c.source) + 1, '?');
  int r = scanExpressionText(c.source, dest.data(), c.keepParentheses);
  EXPECT_EQ(r, c.consumed) << c.source;
  // After an error only the return value counts; the contents of the buffer are not compared.
  if (r >= 0) {
    EXPECT_STREQ(dest.c_str(), c.text) << c.source;
  }
  // In place gives the same result.
  std::string inplace = c.source;
  // Source and destination are the same memory here, so the scanner may not write past the point
  // it has read.
  EXPECT_EQ(scanExpressionText(inplace.data(), inplace.data(), c.keepParentheses), c.consumed);
  if (r >= 0) {
    EXPECT_STREQ(inplace.c_str(), c.text) << c.source;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Scan,
    ::testing::Values(
        ScanCase{"a  =  b + c ! note", false, "A = B + C", 11},
        ScanCase{"x$ = 'it''s Mine'", false, "X$ = 'it''s Mine'", 17},
        ScanCase{"A = 1 AND B = 2 THEN 100", false, "A = 1 AND B = 2", 15},
        ScanCase{"a=1  or  not  b", false, "A=1 OR NOT B", 15},
        ScanCase{"not x", false, "NOT X", 5},
        ScanCase{"PRINT A, B", false, "PRINT", 5},
        ScanCase{"  print -a", false, "PRINT -A", 10},
        ScanCase{"(A + B", false, "", -1020},
        ScanCase{"A + B)", false, "A + B", 5},
        ScanCase{"A + B) + C", true, "A + B) + C", 10},
        ScanCase{"TIME:=X", false, "TIME:=X", 7},
        ScanCase{"10: PRINT", false, "10", 2},
        ScanCase{"REM some text", false, "REM", 3},
        ScanCase{"REMARK = 1", false, "REMARK = 1", 10},
        ScanCase{"\"open", false, "", -1003},
        ScanCase{"A(1 , 2) + 1", false, "A(1, 2) + 1", 12},
        ScanCase{"F(A B)", false, "F(A B)", 6},
        ScanCase{"MAT a = b", false, "MAT A = B", 9},
        ScanCase{"X = 1 ELSE PRINT", false, "X = 1", 5},
        ScanCase{"A=1ELSE", false, "A=1ELSE", 7},
        ScanCase{"A <> B;C", false, "A <> B", 6},
        ScanCase{"A <  = B", false, "A < = B", 8},
        ScanCase{"", false, "", 0},
        ScanCase{"   ", false, "", 3}));

TEST(Tokenizer, ErrorPositions) {
  // The position is that of the opening quote or of the innermost parenthesis still open. In "F(A,
  // (B + 1)" the inner pair is closed, which leaves the one at 1; in "(A + (B" both are open and
  // the inner one, at 5, is reported.
  struct {
    const char* text;
    int error;
    int at;
  } cases[] = {{"A$ = \"open", -1003, 5}, {"X = 'a' & 'b", -1003, 10},
               {"F(A, (B + 1)", -1020, 1}, {"(A + (B", -1020, 5}, {"A + (B ,", -1020, 4}};
  for (const auto& c : cases) {
    std::string dest(std::strlen(c.text) + 1, '?');
    // Starts at a value no case expects, so a position that is never written fails the test.
    int at = -1;
    EXPECT_EQ(scanExpressionText(c.text, dest.data(), false, &at), c.error) << c.text;
    EXPECT_EQ(at, c.at) << c.text;
  }
}

TEST(Tokenizer, IdentifierLength) {
  // A digit may continue a name but not begin one, and the $ of a string name is not counted, so
  // "a$" has length 1.
  struct {
    const char* text;
    int length;
  } cases[] = {{"ABC_1 = 2", 5}, {"_X", 2}, {"a$", 1}, {"1A", 0}, {"", 0}, {"$", 0}};
  for (const auto& c : cases) EXPECT_EQ(identifierLength(c.text), c.length) << c.text;
  EXPECT_EQ(identifierLength(nullptr), 0);
}

// Null and empty names take no space; the other sizes are multiples of 4. Three letters and their
// length byte would fit in 4, yet the size is 8, so at least one more byte is counted; six letters
// make 7 and still fit in 8.
TEST(Tokenizer, CountedNameSize) {
  const std::uint8_t none[] = {0};
  const std::uint8_t one[] = {1, 'A'};
  const std::uint8_t three[] = {3, 'A', 'B', 'C'};
  const std::uint8_t six[] = {6, 'A', 'B', 'C', 'D', 'E', 'F'};
  EXPECT_EQ(countedNameSize(nullptr), 0);
  EXPECT_EQ(countedNameSize(none), 0);
  EXPECT_EQ(countedNameSize(one), 4);
  EXPECT_EQ(countedNameSize(three), 8);
  EXPECT_EQ(countedNameSize(six), 8);
}

// The two flags carry the context that the clause alone cannot show. "SYSTEM = 1" is a keyword at
// the start of a line and an assignment elsewhere, and "DONE" becomes a jump only after THEN or
// ELSE. The indent counts the leading blanks.
struct RecognizeCase {
  const char* clause;
  bool afterThenElse;
  bool firstOfLine;
  StatementKind kind;
  const char* keyword; // for Keyword
  int indent;
};

TEST(Tokenizer, RecognizesStatements) {
  // A keyword may be shortened, as in "PRI X", but "RE X" is too short for one and falls through
  // to an assignment.
  const RecognizeCase cases[] = {
      {"PRI X", false, true, StatementKind::Keyword, "PRINT", 0},
      {"RE X", false, true, StatementKind::Assignment, nullptr, 0},
      {"   for i = 1 to 3", false, true, StatementKind::Keyword, "FOR", 3},
      {"FORM C 10", false, true, StatementKind::Keyword, "FORM", 0},
      {"PRINT = 5", false, false, StatementKind::Assignment, nullptr, 0},
      {"SYSTEM = 1", false, true, StatementKind::Keyword, "SYSTEM", 0},
      {"SYSTEM = 1", false, false, StatementKind::Assignment, nullptr, 0},
      {"X = 1", false, false, StatementKind::Assignment, nullptr, 0},
      {"100", true, false, StatementKind::ImplicitGoto, nullptr, 0},
      {"DONE", true, false, StatementKind::ImplicitGoto, nullptr, 0},
      {"DONE = 1", true, false, StatementKind::Assignment, nullptr, 0},
      {"ELSE PRINT 1", false, false, StatementKind::ElsePart, nullptr, 0},
      {"  ", false, false, StatementKind::Empty, nullptr, 2},
      {": PRINT", false, false, StatementKind::Empty, nullptr, 0},
      {"REM note: more", false, true, StatementKind::Keyword, "REM", 0},
      {"IF A == 1 THEN 20", false, true, StatementKind::Keyword, "IF", 0},
  };
  for (const auto& c : cases) {
    StatementStart s;
    ASSERT_EQ(recognizeStatement(c.clause, c.afterThenElse, c.firstOfLine, s), 0) << c.clause;
    EXPECT_EQ(s.kind, c.kind) << c.clause;
    EXPECT_EQ(s.indent, c.indent) << c.clause;
    // Only the Keyword cases name a word; for the other kinds the keyword index is not looked at.
    if (c.keyword) {
      EXPECT_STREQ(statementTable.keyword(s.keyword), c.keyword) << c.clause;
      // The statement code has to agree with the class table at the same index as the keyword
      // text.
      EXPECT_EQ(s.statementCode, statementClassTable[s.keyword]);
    }
  }
  StatementStart s;
  EXPECT_EQ(recognizeStatement("\"unclosed", false, true, s), -1003);
  ASSERT_EQ(recognizeStatement("pri x", false, true, s), 0);
  // The length is that of the word as typed, 3 for "pri", and not the 5 of PRINT, so that a caller
  // can step over it in the source.
  EXPECT_EQ(s.wordLength, 3);
}

} // namespace
} // namespace zq
