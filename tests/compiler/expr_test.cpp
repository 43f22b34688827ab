/*
 * Compiles BASIC expression text to byte code and checks the exact bytes, the source rebuilt from
 * them, the error numbers with their offsets, and the dictionary entries made on the way. The
 * fixture opens a line on fresh tables; its compile helper fills `code`, which decoded() turns
 * back into text. Names and literals stay pending in ctx.lineEntries until installLineEntries
 * moves them into the PCB. Later compiles in a test therefore find earlier names under the same
 * numbers, so expected numbers such as 256 and 257 depend on the order of the calls.
 */
#include "zqs/compiler/expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zqs/compiler/funcodes.h"

namespace zq {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ExprTest : public ::testing::Test {
protected:
  // Declared before ctx so that it is destroyed after it; ctx keeps working on this PCB once
  // beginLine has tied the two together.
  PCB pc;
  CompileContext ctx;

  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without its tables.
    ASSERT_EQ(allocatePCBTables(pc, 20, 20), 0);
    beginLine(ctx, pc);
  }

  // Compiles text as the only expression of a clause; on success `code`
  // holds the expression part (initial count .. terminator).
  int compile(const char* text, bool numeric = true, bool comparison = false) {
    // Starts a new clause but keeps the names of the line. A dimOnly or numberedLine set by the
    // test beforehand still counts afterwards, which DeclarationRules relies on.
    beginClause(ctx);
    ctx.comparisonMode = comparison;
    int r = numeric ? compileNumericExpression(ctx, text) : compileStringExpression(ctx, text);
    // On an error `code` is left alone and still holds the bytes of the previous successful
    // compile.
    if (r < 0) return r;
    EXPECT_EQ(ctx.oprTop, 0) << text;
    // Must run before the copy below, as it completes the part with its count and terminator.
    EXPECT_EQ(finishExpressionPart(ctx.code), 0);
    code.assign(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
    return r;
  }
  // Lets the compiler choose between string and numeric. Unlike compile(), it leaves
  // comparisonMode as it finds it.
  int compileAny(const char* text) {
    beginClause(ctx);
    std::uint8_t kind = 0;
    int r = compileExpression(ctx, text, &kind);
    if (r < 0) return r;
    EXPECT_EQ(finishExpressionPart(ctx.code), 0);
    code.assign(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
    return r;
  }
  // The values of the compiled clause rebuilt as source.
  std::string decoded() {
    // Works on a copy because callers compare `code` after decoding. The two bytes added turn the
    // bare expression part into a whole line that validateLineCode accepts.
    Bytes line = code;
    line.push_back(0x41); // LET, final
    line.push_back(0x40);
    EXPECT_EQ(validateLineCode(line.data(), int(line.size()), nullptr), 0);
    int pos = 0;
    std::vector<std::string> values;
    // Byte code holds dictionary numbers, not names, so the text can be rebuilt while ctx still
    // knows those entries, pending or installed.
    auto namer = [this](int n) { return dictNumberText(ctx, n); };
    int e = decodeExpressions(line.data(), int(line.size()), pos, namer, values);
    EXPECT_EQ(e, 0) << disassembleLine(line.data(), int(line.size()));
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : " ; ") + v;
    return out;
  }
  // Finds pending names as well as installed ones. The result of the lookup is ignored, so callers
  // ask for names they have just compiled.
  int number(const char* name) {
    int n = 0;
    DictEntry* e = nullptr;
    findDictEntry(ctx, name, n, e);
    return n;
  }

  Bytes code;
};

// Low byte first, the order in which numbers stand in the code: 256 becomes 00 01.
Bytes op16(int n) { return {std::uint8_t(n & 0xFF), std::uint8_t(n >> 8)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ExprTest, AssignmentCompilesToReversePolish) {
  // The result counts characters of the text used, here all 9, not bytes of code, of which there
  // are 10.
  ASSERT_EQ(compile("X = A + 1"), 9);
  int x = number("X"), a = number("A");
  EXPECT_EQ(x, 256);
  EXPECT_EQ(a, 257);
  // The leading 3 counts the values listed before the first operator: X, A and the literal 1,
  // numbered 256 to 258 in order of appearance. Then come 0x0B for the addition, 0x0D for the
  // assignment and 0 as the end.
  EXPECT_EQ(code, cat({{0x03}, op16(256), op16(257), op16(258), {0x0B, 0x0D, 0x00}}));
  EXPECT_EQ(decoded(), "X = A + 1");
}

TEST_F(ExprTest, ChainedAssignmentsPopTogether) {
  ASSERT_GT(compile("A = B = 5"), 0);
  // Two assignments in a row: the first stores 5 in B, the second passes the same value on to A.
  EXPECT_EQ(code, cat({{0x03}, op16(256), op16(257), op16(258), {0x0D, 0x0D, 0x00}}));
  ASSERT_GT(compile("A = B == 5"), 0);
  // The numbers match those above because A, B and the literal 5 are still pending. With == the
  // inner operator becomes the comparison 0x16, and A receives its outcome.
  EXPECT_EQ(code, cat({{0x03}, op16(256), op16(257), op16(258), {0x16, 0x0D, 0x00}}));
}

TEST_F(ExprTest, ComparisonModeMakesEqualsCompare) {
  // The same text gives 0x16 in comparison mode and 0x0D outside it; nothing else in the code
  // differs.
  ASSERT_GT(compile("A = 1", true, true), 0);
  EXPECT_EQ(code, cat({{0x02}, op16(256), op16(257), {0x16, 0x00}}));
  ASSERT_GT(compile("A = 1"), 0);
  EXPECT_EQ(code, cat({{0x02}, op16(256), op16(257), {0x0D, 0x00}}));
}

TEST_F(ExprTest, SubscriptForms) {
  ASSERT_GT(compile("A(3)"), 0); // constant subscript: array, 37, subscript byte
  EXPECT_EQ(code, cat({{0x01}, op16(256), {0x25, 0x03, 0x00}}));
  ASSERT_GT(compile("A(I)"), 0); // subscript, 35, argument byte with the array
  EXPECT_EQ(code, cat({{0x01}, op16(257), {0x23, 0x81}, op16(256), {0x00}}));
  ASSERT_GT(compile("A(64)"), 0);
  // 64 is too big for the short form, so the code ends in 0x23, argument byte, two bytes of array
  // number and 0, which puts 0x23 fifth from the end.
  EXPECT_EQ(code[code.size() - 5], 0x23);
  DictEntry* a = dictEntryOf(ctx, 256);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dimensions(), 1);
  // An array used without a declaration gets one dimension with bound 10. A(64) above still
  // compiled, so subscripts are not checked against the bound at this stage.
  EXPECT_EQ(a->declDims[0], 10);
  EXPECT_TRUE(a->onHeap());
}

TEST_F(ExprTest, SubstringAssignmentAndRead) {
  ASSERT_GT(compile("X$(1:3) = \"ABC\"", false), 0);
  // The last byte is the terminator, so the final operator stands just before it.
  EXPECT_EQ(code[code.size() - 2], OP_SUBSTR_ASSIGN);
  EXPECT_EQ(decoded(), "X$(1:3) = \"ABC\"");
  ASSERT_GT(compile("Y$ = X$(2:3)", false), 0);
  EXPECT_EQ(decoded(), "Y$ = X$(2:3)");
}

TEST_F(ExprTest, StringLiteralsUndoubleDelimitersAndPool) {
  ASSERT_GT(compile("A$ = \"IT\"\"S\" & \"IT\"\"S\"", false), 0);
  // Byte 0 is the count, bytes 1 and 2 are A$, bytes 3 and 4 the first literal. The shift binds
  // tighter than the |, so no parentheses are needed.
  int literal = code[3] | code[4] << 8;
  DictEntry* e = dictEntryOf(ctx, literal);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isLiteral());
  EXPECT_EQ(e->stringValue()->view(), "IT\"S");
  EXPECT_EQ(code[5] | code[6] << 8, literal); // the same entry twice
  EXPECT_EQ(ctx.lineEntries.size(), 2u);      // A$ and one literal
  ASSERT_GT(compile("B$ = 'it''s'", false), 0);
  EXPECT_EQ(dictEntryOf(ctx, code[3] | code[4] << 8)->stringValue()->view(), "it's");
}

TEST_F(ExprTest, NumericLiteralLimits) {
  // Rows come in pairs around a limit: 15 digits pass and 16 fail, 9 decimals pass and 10 fail,
  // 1E307 passes and 1E308 fails although a double could hold it. The exponent with twenty digits
  // checks that an oversized exponent ends in the same error.
  struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"123456789012345", true, 123456789012345.0}, {"1234567890123456", false, 0},
      {"1.123456789", true, 1.123456789},           {"1.1234567890", false, 0},
      {"1E307", true, 1e307},                       {"1E308", false, 0},
      {"2.5E-3", true, 0.0025},                     {".5", true, 0.5},
      {"5.", true, 5.0},                            {"-7", true, -7.0},
      {"1E1234", false, 0},
      {"1E99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    int r = compile(c.text);
    EXPECT_EQ(r > 0, c.ok) << c.text;
    if (r > 0) {
      // The first value must be the literal itself, so -7 has to be stored as one negative number
      // and not as 7 with a minus operator.
      DictEntry* e = dictEntryOf(ctx, code[1] | code[2] << 8);
      ASSERT_NE(e, nullptr) << c.text;
      EXPECT_DOUBLE_EQ(e->number, c.value) << c.text;
    } else {
      EXPECT_EQ(r, -1040) << c.text;
    }
  }
}

TEST_F(ExprTest, BuiltInFunctions) {
  ASSERT_GT(compile("LEN(A$)"), 0);
  int a = number("A$");
  EXPECT_EQ(code, cat({{0x01}, op16(a), {0x22, 0x81}, op16(fn::NUM_LEN), {0x00}}));
  ASSERT_GT(compile("DATE$", false), 0); // allowed without a list
  // With no argument to push, the function's own number fills the single value slot, and 0x80 says
  // that the call takes no arguments.
  EXPECT_EQ(code, cat({{0x01}, op16(fn::STR_DATE), {0x21, 0x80}, op16(fn::STR_DATE), {0x00}}));
  EXPECT_EQ(decoded(), "DATE$");
  ASSERT_GT(compile("BELL"), 0); // the whole expression: the string dispatcher
  // One value puts the operator at index 3 (count plus two bytes); with two values, as in X = BELL
  // below, it moves to index 5.
  EXPECT_EQ(code[3], OP_CALL_STRING);
  ASSERT_GT(compile("X = BELL"), 0);
  EXPECT_EQ(code[5], OP_CALL_NUMERIC);
  ASSERT_GT(compile("HEX$(UNHEX$(A$))", false), 0);
  EXPECT_EQ(decoded(), "HEX$(UNHEX$(A$))");
  ASSERT_GT(compile("POS(A$, \"X\", 3) + ABS(-2)"), 0);
  EXPECT_EQ(decoded(), "POS(A$, \"X\", 3) + ABS(-2)");
}

// offset counts from 0 in text: in "A < B < C" the second < is at 6, and in "1 +" the missing
// operand is reported at 3, the end of the text.
struct ErrorCase {
  const char* text;
  int kind; // 0 numeric, 1 string, 2 string then numeric
  int error;
  int offset;
};

TEST_F(ExprTest, CompileErrorsWithTheirPositions) {
  const ErrorCase cases[] = {
      {"LEN", 0, -1042, 0},          {"X + LEN", 0, -1042, 4},
      {"CALL(1)", 0, -1042, 0},      {"CALL", 0, -1042, 0},
      {"HEX$(1)", 1, -1042, 0},      {"MIN(1)", 0, -1042, 0},
      {"A < B < C", 0, -1036, 6},    {"A ^ 2", 0, -1040, 2},
      {"1 +", 0, -1040, 3},          {"1 + X", 1, -1030, 0},
      {"A$ + 1", 1, -1034, 3},       {"A)", 0, -9997, 1},
      {"A$ = 1", 2, -1034, 5},       {"X(1,2,3,4,5,6,7,8)", 0, -1040, 16},
      {"A AND", 0, -1040, 2},        {"F()", 0, -1040, 2},
  };
  for (const auto& c : cases) {
    int r = c.kind == 2 ? compileAny(c.text) : compile(c.text, c.kind == 0);
    EXPECT_EQ(r, c.error) << c.text;
    EXPECT_EQ(ctx.errorOffset, c.offset) << c.text;
    // A failed compile must empty the operator stack too, or leftovers would leak into the next
    // clause.
    EXPECT_EQ(ctx.oprTop, 0) << c.text;
  }
}

TEST_F(ExprTest, ValidAfterParentheses) {
  // The parentheses turn the first comparison into a plain value, so the chain refused with -1036
  // above is accepted.
  EXPECT_GT(compile("(A < B) < C"), 0);
  EXPECT_EQ(decoded(), "(A < B) < C");
}

TEST_F(ExprTest, DeclarationRules) {
  ctx.dimOnly = true;
  ctx.numberedLine = true;
  EXPECT_EQ(compile("X = 1"), -1032);
  ctx.numberedLine = false; // immediate statements may create names
  EXPECT_GT(compile("X = 1"), 0);
  ctx.numberedLine = true;
  EXPECT_GT(compile("X = 2"), 0); // X exists now
  // numberedLine is still true, so with dimOnly left on, the new name B further down would be
  // refused.
  ctx.dimOnly = false;

  beginClause(ctx);
  ctx.dimStatement = true;
  // A DIM statement accepts neither user functions nor built-in ones; both give the error of an
  // undeclared name.
  EXPECT_EQ(compileNumericExpression(ctx, "FNA(1)"), -1032);
  EXPECT_EQ(compileNumericExpression(ctx, "SIN(1)"), -1032);

  beginClause(ctx);
  ctx.matStatement = true;
  EXPECT_EQ(compileNumericExpression(ctx, "MAT LEN"), -121);
  EXPECT_GT(compileNumericExpression(ctx, "MAT B"), 0);
}

TEST_F(ExprTest, GroupAndStackLimits) {
  std::string deep;
  // Each round leaves a value and a * waiting outside a new parenthesis, so 64 of them exhaust the
  // groups. The 300 bare parentheses below have nothing waiting and hit a different limit.
  for (int i = 0; i < 64; ++i) deep += "A" + std::to_string(i) + "*(";
  deep += "1";
  deep += std::string(64, ')');
  EXPECT_EQ(compile(deep.c_str()), -1080);
  std::string nested = std::string(300, '(') + "1" + std::string(300, ')');
  EXPECT_EQ(compile(nested.c_str()), -1050);
  std::string longSum = "A0";
  // 100 names of two bytes and 99 plus signs come to at least 299 bytes.
  for (int i = 1; i < 100; ++i) longSum += "+A" + std::to_string(i);
  EXPECT_EQ(compile(longSum.c_str()), -1050); // more code than a line may hold
  EXPECT_EQ(ctx.oprTop, 0);
}

TEST_F(ExprTest, DictionaryFullIsOutOfMemory) {
  // Fakes a full dictionary by its count alone. A new name and a new literal each need an entry,
  // so both fail.
  pc.dictcnt = MAX_DICTIONARY_ENTRIES;
  EXPECT_EQ(compile("NEWNAME"), -9000);
  EXPECT_EQ(compile("12345"), -9000);
  pc.dictcnt = 0;
}

TEST_F(ExprTest, StringComparisonInsideNumericExpression) {
  beginClause(ctx);
  ctx.comparisonMode = true;
  // The AND joins a string comparison to a numeric one, so the compiler has to switch kinds within
  // one expression. Decoding writes == because = meant comparison here.
  ASSERT_GT(compileExpression(ctx, "A$ = \"X\" AND B = 1"), 0);
  ASSERT_EQ(finishExpressionPart(ctx.code), 0);
  code.assign(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
  EXPECT_EQ(decoded(), "A$ == \"X\" AND B == 1");
  ASSERT_GT(compile("X = A$ & B$ = C$"), 0);
  // Outside comparison mode the first = assigns and the later one compares, after the & has joined
  // its strings.
  EXPECT_EQ(decoded(), "X = A$ & B$ == C$");
}

// Every argument is tried as a string and then as a number; failed attempts
// are remembered so nesting stays cheap (without that this takes seconds).
TEST_F(ExprTest, DeeplyNestedArgumentsCompile) {
  std::string text = "X$";
  // Every layer makes the argument numeric, so the string attempt on it fails late. Two attempts
  // per layer would mean 2^15 = 32768 at the innermost one.
  for (int i = 0; i < 15; ++i) text = "FNA$(" + text + ") = X$ AND 1";
  EXPECT_GT(compile(text.c_str(), true, true), 0);
}

TEST_F(ExprTest, UserFunctions) {
  ASSERT_GT(compile("FNA(1, B$) + FNB"), 0);
  EXPECT_EQ(decoded(), "FNA(1, B$) + FNB");
  DictEntry* f = dictEntryOf(ctx, number("FNA"));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isFunction());
  ASSERT_GT(compile("FNA = 5"), 0); // its own value inside the definition
  EXPECT_EQ(decoded(), "FNA = 5");
}

TEST_F(ExprTest, LibraryStatementTakesFunctionReferences) {
  beginClause(ctx);
  ctx.libraryStatement = true;
  ASSERT_GT(compileNumericExpression(ctx, "FNA"), 0);
  ASSERT_EQ(finishExpressionPart(ctx.code), 0);
  code.assign(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
  int f = number("FNA");
  // The bare name becomes a reference and not a call, but keeps the shape of a call without
  // arguments: own number, 0x80, own number again.
  EXPECT_EQ(code, cat({{0x01}, op16(f), {OP_FUNCTION_REF, 0x80}, op16(f), {0x00}}));
  EXPECT_EQ(decoded(), "FNA");
  Bytes line = code;
  line.push_back(0x4D);
  line.push_back(0x40);
  EXPECT_EQ(validateLineCode(line.data(), int(line.size()), nullptr), 0);
}

TEST_F(ExprTest, ShortCircuitGroups) {
  ASSERT_GT(compile("A = 1 AND B = 2 OR C", true, true), 0);
  EXPECT_EQ(decoded(), "A == 1 AND B == 2 OR C");
  // 58 opens the group after the first value, 59 closes it.
  EXPECT_NE(std::find(code.begin(), code.end(), std::uint8_t(OP_GROUP_BEGIN)), code.end());
  ASSERT_GT(compile("X = A AND B"), 0);
  EXPECT_EQ(decoded(), "X = A AND B");
}

// Compiled expressions decode back to source that compiles to the same code.
TEST_F(ExprTest, RoundTripThroughDecoder) {
  // decoded is the normalized spelling, which may differ from text: || becomes OR, := becomes =,
  // and NOT A = B gains parentheses. A null pointer skips the row.
  struct {
    const char* text;
    bool numeric;
    const char* decoded;
  } cases[] = {
      {"A+B*C", true, "A + B * C"},
      {"(A+B)*C", true, "(A + B) * C"},
      {"A-(B-C)", true, "A - (B - C)"},
      {"A-B-C", true, "A - B - C"},
      {"A**B**C", true, "A ** B ** C"},
      {"-A**2", true, "-A ** 2"},
      {"-(A+B)", true, "-(A + B)"},
      {"NOT A == B", true, "NOT A == B"},
      {"NOT A = B", true, "(NOT A) = B"},
      {"~A", true, "~A"},
      {"INT(A/2)+SGN(B)", true, "INT(A / 2) + SGN(B)"},
      {"A += B * 2", true, "A += B * 2"},
      {"PQ /= B || -X", true, "PQ /= B OR -X"},
      {"A%B<<2", true, "A % B << 2"},
      {"X = (A OR B) AND C", true, "X = (A OR B) AND C"},
      {"X = A && B || C", true, "X = A AND B OR C"},
      {"A(I,J) = B(3) + C(1:4)", true, nullptr},
      {"A$ = B$ & C$ & D$", false, "A$ = B$ & C$ & D$"},
      {"A$ = (B$ & C$) & D$", false, "A$ = (B$ & C$) & D$"},
      {"A$ = RPT$(\"-\", 10)", false, "A$ = RPT$(\"-\", 10)"},
      {"A$(2:3) := UPRC$(B$)", false, "A$(2:3) = UPRC$(B$)"},
      {"A = 1.5E-7 + 100000000", true, "A = 1.5E-07 + 100000000"},
      {"PI * RND + TIMER", true, "PI * RND + TIMER"},
      {"N$(I) = \"Q\"", false, "N$(I) = \"Q\""},
  };
  for (const auto& c : cases) {
    ctx.matStatement = false;
    beginClause(ctx);
    if (c.decoded == nullptr) continue; // ranges need a MAT context
    int r = c.numeric ? compileNumericExpression(ctx, c.text) : compileStringExpression(ctx, c.text);
    ASSERT_GT(r, 0) << c.text;
    ASSERT_EQ(finishExpressionPart(ctx.code), 0);
    code.assign(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
    std::string text = decoded();
    EXPECT_EQ(text, c.decoded) << c.text;
    // Kept aside because compile() overwrites `code`. The bytes can match since the names and
    // literals of the first pass are still pending and keep their numbers.
    Bytes first = code;
    ASSERT_GT(compile(text.c_str(), c.numeric), 0) << text;
    EXPECT_EQ(code, first) << c.text << " -> " << text;
  }
}

TEST_F(ExprTest, InstalledEntriesAreFoundByLaterLines) {
  ASSERT_GT(compile("TOTAL = TOTAL + 1.5"), 0);
  ASSERT_EQ(ctx.lineEntries.size(), 2u);
  ASSERT_EQ(installLineEntries(ctx), 0);
  EXPECT_EQ(pc.dictcnt, 2);
  EXPECT_TRUE(ctx.lineEntries.empty());

  beginLine(ctx, pc);
  ASSERT_GT(compile("TOTAL = 1.5 * LEN(N$(2:3))"), 0); // N$ new; TOTAL and 1.5 reused
  // Drops the pending entries of the line before, N$ among them, which is why just the literal 2
  // is counted as new below.
  beginLine(ctx, pc);
  ASSERT_GT(compile("TOTAL = 1.5 + 2"), 0);
  EXPECT_EQ(ctx.lineEntries.size(), 1u); // only the literal 2
  EXPECT_EQ(code[1] | code[2] << 8, 256);
  EXPECT_EQ(code[3] | code[4] << 8, 257);

  // A removed name is not found through a stale index.
  removeDictEntry(pc, 256);
  beginLine(ctx, pc);
  ASSERT_GT(compile("TOTAL = 0"), 0);
  EXPECT_NE(code[1] | code[2] << 8, 256);
}

TEST_F(ExprTest, ReloadedProgramIsNotLookedUpInTheOldIndex) {
  ASSERT_GT(compile("OLDNAM1 = 1"), 0);
  ASSERT_EQ(installLineEntries(ctx), 0);
  // The program is replaced by one of the same shape with another name.
  pc.freeTables();
  // Same table sizes, same number of entries and the same numbers as before, so the index cannot
  // notice the change by itself; forgetDictionaryIndex has to be called after such a swap.
  ASSERT_EQ(allocatePCBTables(pc, 20, 20), 0);
  int n = 0;
  ASSERT_EQ(pc.addDictionaryEntry("NEWNAM1", 7, DICT_ENTRY_SIZE, n), 0);
  ASSERT_EQ(pc.addDictionaryEntry(nullptr, 0, DICT_ENTRY_SIZE, n), 0);
  pc.dictEntryPointer[n]->type = TYPE_LITERAL;
  pc.dictEntryPointer[n]->number = 1;
  forgetDictionaryIndex(ctx);
  beginLine(ctx, pc);
  ASSERT_GT(compile("NEWNAM1 = 1"), 0);
  // Empty because both the name and the literal 1 were found in the new tables.
  EXPECT_TRUE(ctx.lineEntries.empty());
  EXPECT_EQ(code, cat({{0x02}, op16(256), op16(257), {0x0D, 0x00}}));
  ASSERT_GT(compile("OLDNAM1"), 0);
  EXPECT_EQ(ctx.lineEntries.size(), 1u);
}

TEST_F(ExprTest, AssignStringValueAndMarkDeclared) {
  ASSERT_GT(compile("S$", false), 0);
  DictEntry* e = dictEntryOf(ctx, number("S$"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->declMaxLen, DEFAULT_STRING_LENGTH);
  EXPECT_EQ(assignStringValue(*e, "HELLO", 5), 0);
  EXPECT_EQ(e->stringValue()->view(), "HELLO");
  markDeclared(*e);
  EXPECT_TRUE(e->declType & DECL_FIRST_DECLARATION);
  EXPECT_FALSE(e->declType & DECL_REDECLARED);
  // The first call sets the first-declaration flag; the second call on the same entry is what
  // marks it as redeclared.
  markDeclared(*e);
  EXPECT_TRUE(e->declType & DECL_REDECLARED);
}

} // namespace
} // namespace zq
