/*
 * Looks words up in the compiler's keyword tables and checks the codes and argument rules that
 * hang on the result. A lookup yields a keyword's number, counted from 1, or 0 for no match. The
 * same number then indexes the tables that run parallel to the keywords, so a shift in one of them
 * shows up as a wrong code. The parameterized cases use each table's own matching mode, while
 * other tests pass a mode themselves. The last tests go on from function codes to names and to the
 * argument lists each code accepts.
 */
#include "zqs/compiler/keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "zqs/compiler/funcodes.h"

namespace zq {
namespace {

// One lookup and its outcome. The length counts the characters matched in the word, not those of
// the keyword: LIS finds LIST with length 3. It is ignored when expect is null, so the 0 in those
// rows is a filler.
struct LookupCase {
  const KeywordTable* table;
  std::string word;
  const char* expect; // keyword found, nullptr for none
  int length;         // matched length when found
};

class KeywordLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(KeywordLookup, FindsExpectedKeyword) {
  const auto& c = GetParam();
  // Starts at -1, which no case expects, so a lookup that finds a keyword without storing a length
  // fails the comparison below.
  int len = -1;
  int n = lookupKeyword(c.word, *c.table, &len);
  if (!c.expect) {
    EXPECT_EQ(n, 0) << "word '" << c.word << "' found " << c.table->keyword(n);
    return;
  }
  // Stops the case here on 0, because 0 stands for no match and is not the number of a keyword to
  // compare.
  ASSERT_NE(n, 0) << "word '" << c.word << "'";
  EXPECT_STREQ(c.table->keyword(n), c.expect);
  EXPECT_EQ(len, c.length);
}

// This table accepts abbreviations that leave one candidate. PROCE fits PROCERR and not PROC, so
// it matches with length 5; PRO fits both and is refused; PROC is a keyword itself and wins
// although PROCERR also begins with it.
INSTANTIATE_TEST_SUITE_P(
    Commands, KeywordLookup,
    ::testing::Values(
        LookupCase{&commandTable, "GO", "GO", 2},       // exact match wins at once
        LookupCase{&commandTable, "G", "GO", 1},        // next slot begins with H
        LookupCase{&commandTable, "PRO", nullptr, 0},   // PROC and PROCERR
        LookupCase{&commandTable, "PROCE", "PROCERR", 5},
        LookupCase{&commandTable, "PROC", "PROC", 4},
        LookupCase{&commandTable, "REN", nullptr, 0},   // RENAME and RENUM
        LookupCase{&commandTable, "FREE", "FREE", 4},   // though FRE precedes it
        LookupCase{&commandTable, "FRE", "FRE", 3},
        LookupCase{&commandTable, "FR", nullptr, 0},
        LookupCase{&commandTable, "LIS", "LIST", 3},
        LookupCase{&commandTable, "LIST 10-20", "LIST", 4}, // the word ends at the blank
        LookupCase{&commandTable, "LISTX", nullptr, 0},     // longer than the keyword
        LookupCase{&commandTable, "LIST,", nullptr, 0},     // punctuation belongs to the word
        LookupCase{&commandTable, "L", nullptr, 0},         // LINK, LIST, LOAD
        LookupCase{&commandTable, "Z", nullptr, 0},         // the two internal entries
        LookupCase{&commandTable, std::string("Z\x01", 2), "Z\x01", 2},
        LookupCase{&commandTable, "", nullptr, 0},
        LookupCase{&commandTable, "1LIST", nullptr, 0},
        LookupCase{&commandTable, "list", nullptr, 0},      // callers upper-case first
        LookupCase{&commandTable, "?", nullptr, 0},
        LookupCase{&commandTable, "QUIT", nullptr, 0},      // no command begins with Q
        LookupCase{&commandTable, "V", "VERIFY", 1},        // last keyword of the table
        LookupCase{&commandTable, "DI", nullptr, 0},        // DIR and DISPLAY
        LookupCase{&commandTable, "DIS", "DISPLAY", 3}));

// The same rules on another table: FO could be FOR or FORM and gives nothing, yet FOR is found
// because a complete word is not treated as an abbreviation of the longer one.
INSTANTIATE_TEST_SUITE_P(
    Statements, KeywordLookup,
    ::testing::Values(
        LookupCase{&statementTable, "PRI", "PRINT", 3},
        LookupCase{&statementTable, "RE", nullptr, 0},
        LookupCase{&statementTable, "REM", "REM", 3},
        LookupCase{&statementTable, "FOR", "FOR", 3},    // before FORM
        LookupCase{&statementTable, "FO", nullptr, 0},
        LookupCase{&statementTable, "FORM", "FORM", 4},
        LookupCase{&statementTable, "DO", "DO", 2},
        LookupCase{&statementTable, "W", "WRITE", 1},
        LookupCase{&statementTable, "X", nullptr, 0}));

// The tables differ in mode. The status, debug and option rows accept prefixes once they are
// unambiguous, while in the two function tables LE finds nothing even though LEN is there.
INSTANTIATE_TEST_SUITE_P(
    OtherTables, KeywordLookup,
    ::testing::Values(
        LookupCase{&statusKeywordTable, "ST", "STACKS", 2},
        LookupCase{&statusKeywordTable, "S", nullptr, 0},
        LookupCase{&statusKeywordTable, "EN", nullptr, 0}, // ENCRYPTION, ENV
        LookupCase{&statusKeywordTable, "ENV", "ENV", 3},
        LookupCase{&debugCommandTable, "CONN", "CONNECT", 4},
        LookupCase{&debugCommandTable, "CON", nullptr, 0},
        LookupCase{&commandOptionTable, "NOE", nullptr, 0}, // NOECHO, NOEJECT
        LookupCase{&commandOptionTable, "NOEC", "NOECHO", 4},
        LookupCase{&stringFunctionTable, "HEX$", "HEX$", 4},
        LookupCase{&stringFunctionTable, "HE", nullptr, 0},     // whole words only
        LookupCase{&numericFunctionTable, "LE", nullptr, 0},
        LookupCase{&numericFunctionTable, "LEN", "LEN", 3}));

// The overload with a mode argument ignores the mode stored in the table, so one word gives two
// results: THE is unknown as a whole word and becomes THEN as an abbreviation.
TEST(KeywordLookupModes, CallerChosenModeOverridesTableMode) {
  int len = 0;
  EXPECT_EQ(lookupKeyword("THE", clauseKeywordTable, KEYWORD_WHOLE, &len), 0);
  int n = lookupKeyword("THE", clauseKeywordTable, KEYWORD_ABBREV, &len);
  ASSERT_NE(n, 0);
  EXPECT_STREQ(clauseKeywordTable.keyword(n), "THEN");
  // Ambiguity among two consecutive keywords is reported even when a later
  // keyword of the letter would also match.
  EXPECT_EQ(lookupKeyword("SE", clauseKeywordTable, KEYWORD_ABBREV, &len), 0);
  EXPECT_EQ(lookupKeyword("KEY", clauseKeywordTable, KEYWORD_ABBREV, &len), 0);
  // The equals sign is part of this keyword. KEY without it found nothing above, even with
  // abbreviations allowed.
  n = lookupKeyword("KEY=", clauseKeywordTable, KEYWORD_WHOLE, &len);
  EXPECT_EQ(clauseKeywordCodeTable[n], 48);
}

// Each row looks its word up and uses the number as an index into the code table named by which.
// Inserting a keyword without a matching code entry would move the codes of the keywords after it,
// and these samples would then disagree.
TEST(KeywordTables, ParallelTablesMatchTheirKeywords) {
  struct Row {
    const KeywordTable& table;
    const char* word;
    int value;
    int which; // 0 statement code, 1 clause code, 2 option letter
  } rows[] = {
      {statementTable, "LET", 1, 0},       {statementTable, "CASE", 58, 0},
      {statementTable, "WRITE", 21, 0},    {statementTable, "LOOP", 62, 0},
      {clauseKeywordTable, "ZDIV", 100, 1}, {clauseKeywordTable, "ALTERNATE", 9, 1},
      {clauseKeywordTable, "USING", 17, 1}, {clauseKeywordTable, "EXIT", 127, 1},
      {commandOptionTable, "ALL", '?', 2}, {commandOptionTable, "RETURN", '\\', 2},
      {commandOptionTable, "XREF", 'Q', 2},
  };
  for (const auto& r : rows) {
    // Callers that do not need the matched length may pass a null pointer for it.
    int n = lookupKeyword(r.word, r.table, KEYWORD_WHOLE, nullptr);
    ASSERT_NE(n, 0) << r.word;
    int got = r.which == 0 ? statementClassTable[n]
              : r.which == 1 ? clauseKeywordCodeTable[n]
                             : optionCodeTable[n];
    EXPECT_EQ(got, r.value) << r.word;
  }
  EXPECT_EQ(commandTable.size(), COMMAND_KEYWORDS);
  // The way back from code to text is not a plain inverse: USING is looked up as 17 above, yet 18
  // reads as USING too. A code without text gives an empty string, not a null pointer.
  EXPECT_STREQ(clauseKeywordText(108), "THEN");
  EXPECT_STREQ(clauseKeywordText(18), "USING");
  EXPECT_STREQ(clauseKeywordText(63), "");
}

// Comparing with i, not just with non-zero, also catches duplicates: a word stored twice can
// return one of its two numbers only, so the other position fails. The loop includes size()
// because keywords count from 1.
TEST(KeywordTables, EveryKeywordFindsItself) {
  const KeywordTable* tables[] = {&commandTable, &commandOptionTable, &statementTable,
                                  &clauseKeywordTable, &statusKeywordTable,
                                  &debugCommandTable, &stringFunctionTable,
                                  &numericFunctionTable};
  for (const auto* t : tables)
    for (int i = 1; i <= t->size(); ++i)
      EXPECT_EQ(lookupKeyword(t->keyword(i), *t, KEYWORD_WHOLE, nullptr), i) << t->keyword(i);
}

// The literal numbers pin the constants, the lookup tables and the name functions to the same
// codes, so renumbering one side alone fails. The position n is not the code itself; it has to go
// through the code table.
TEST(FunctionCodes, NamesAndCodesAgree) {
  EXPECT_EQ(fn::STR_HEX, 34);
  EXPECT_EQ(fn::STR_UNHEX, 35);
  int n = lookupKeyword("UNHEX$", stringFunctionTable, nullptr);
  EXPECT_EQ(stringFunctionCodes[n], 35);
  n = lookupKeyword("VERSION", numericFunctionTable, nullptr);
  EXPECT_EQ(numericFunctionCodes[n], 74);
  EXPECT_STREQ(stringFunctionName(34), "HEX$");
  EXPECT_STREQ(numericFunctionName(128), "DLL");
  EXPECT_STREQ(numericFunctionName(200), "");
}

struct ArgCase {
  bool isString;
  int code;
  std::string kinds; // "s"/"n" per argument
  bool ok;
};

// Order matters as well as count. STR_DATE takes a number before a string but not after it, and
// NUM_SRCH wants its first two arguments of one kind, so ssn passes and snn fails.
TEST(FunctionCodes, ArgumentShapes) {
  const ArgCase cases[] = {
      {true, fn::STR_HEX, "s", true},         {true, fn::STR_HEX, "n", false},
      {true, fn::STR_HEX, "", false},         {true, fn::STR_HEX, "ss", false},
      {true, fn::STR_DATE, "", true},         {true, fn::STR_DATE, "s", true},
      {true, fn::STR_DATE, "ns", true},       {true, fn::STR_DATE, "sn", false},
      {true, fn::STR_ENV, "s", true},         {true, fn::STR_ENV, "snn", true},
      {true, fn::STR_ENV, "sss s", false},    {true, fn::STR_ENV, "n", false},
      {true, fn::STR_MIN, "s", false},        {true, fn::STR_MIN, "ss", true},
      {true, fn::STR_MIN, "sssss", true},     {true, fn::STR_MIN, "ssn", false},
      {true, fn::STR_SREP, "snss", true},     {true, fn::STR_SREP, "sss", true},
      {true, fn::STR_BELL, "", true},         {true, 2, "", false},
      {false, fn::NUM_LEN, "s", true},        {false, fn::NUM_LEN, "", false},
      {false, fn::NUM_CALL, "", false},       {false, fn::NUM_CALL, "n", false},
      {false, fn::NUM_SRCH, "nn", true},      {false, fn::NUM_SRCH, "ss", true},
      {false, fn::NUM_SRCH, "sn", false},     {false, fn::NUM_SRCH, "snn", false},
      {false, fn::NUM_SRCH, "ssn", true},     {false, fn::NUM_DLL, "s", false},
      {false, fn::NUM_DLL, "ss", true},       {false, fn::NUM_DLL, "ssnsn", true},
      {false, fn::NUM_DLL, "sn", false},      {false, fn::NUM_MSG, "s", true},
      {false, fn::NUM_MSG, "snns", true},     {false, fn::NUM_MSG, "n", false},
      {false, fn::NUM_CURFLD, "nsn", true},   {false, fn::NUM_CURFLD, "s", true},
      {false, fn::NUM_MAX, "n", false},       {false, fn::NUM_MAX, "nnn", true},
  };
  for (const auto& c : cases) {
    std::basic_string<std::uint8_t> kinds;
    // Any character other than s or n becomes kind 0, neither string nor numeric. The blank in
    // "sss s" therefore counts as a fifth argument of no valid kind, and the list is refused.
    for (char k : c.kinds)
      kinds.push_back(k == 's' ? ARG_STRING : k == 'n' ? ARG_NUMERIC : 0);
    // The checkers return 0 when the list is accepted. With no arguments the count is 0 and data()
    // still gives a valid pointer.
    int r = c.isString ? checkStringFunctionArgs(int(kinds.size()), c.code, kinds.data())
                       : checkNumericFunctionArgs(int(kinds.size()), c.code, kinds.data());
    EXPECT_EQ(r == 0, c.ok) << (c.isString ? "string " : "numeric ") << c.code << " (" << c.kinds
                            << ")";
  }
  // Being usable without any list is asked separately from the argument count. STR_DATE passes
  // both here and with an empty list above; STR_HEX fails both.
  EXPECT_TRUE(stringFunctionAllowsNoList(fn::STR_DATE));
  EXPECT_TRUE(stringFunctionAllowsNoList(fn::STR_FILE));
  EXPECT_FALSE(stringFunctionAllowsNoList(fn::STR_HEX));
  EXPECT_FALSE(numericFunctionAllowsNoList(fn::NUM_LEN));
  EXPECT_TRUE(numericFunctionAllowsNoList(fn::NUM_PI));
  EXPECT_TRUE(numericFunctionAllowsNoList(fn::NUM_RND));
}

} // namespace
} // namespace zq
