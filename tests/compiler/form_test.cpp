/*
 * Compiles FORM specifications to bytes and checks them three ways: against expected byte lists,
 * through the item reader, and through the line compiler with a real dictionary. A result of 0 is
 * success, a negative one is a syntax error whose magnitude is a text offset, and a positive one
 * is an error number. Compiled forms hold the variable numbers, a 0 ^ @ marker, the items and a
 * closing 0. Program compiles may create variables, while run-time compiles must find them already
 * there.
 */
#include "zqs/compiler/form.h"

#include "zqs/compiler/expr.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/numfmt.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace zq;

// Positive error numbers, told apart by sign from syntax errors, which are returned as negative
// offsets.
constexpr int MISSING_PARENTHESIS = 1020;
constexpr int TOO_LONG = 1050;
constexpr int UNDEFINED_VARIABLE = 1070;

// Names known to the program; new ones are numbered from 300 when created.
class FakeNames : public FormNameResolver {
public:
    // Returns 0 for an unknown name when create is false; real numbers here are nonzero, so 0 is
    // free to mean not found. Tests fill `known` beforehand to fix a number.
    int numericVariable(std::string_view name, bool create) override
    {
        auto it = known.find(std::string(name));
        if (it != known.end())
            return it->second;
        if (!create)
            return 0;
        int n = next++;
        known[std::string(name)] = n;
        return n;
    }
    std::map<std::string, int> known;
    int next = 300;
};

struct Result {
    int rc;
    std::vector<std::uint8_t> bytes;
    std::string text;   // the source after compiling (upper-cased in place)
};

// Takes the text by value because the compiler upper-cases it in place. Without a names argument
// each call gets an empty table, so created variables start again at 300; program chooses between
// creating names and run-time lookup.
Result compile(std::string text, bool program = true, FakeNames* names = nullptr)
{
    FakeNames local;
    CompiledForm form;
    int rc = compileFormSpec(text.data(), static_cast<int>(text.size()), form, program,
                             names != nullptr ? names : &local);
    return {rc, std::vector<std::uint8_t>(form.bytes, form.bytes + form.length), text};
}

// Takes ints because expected bytes such as cnt & 0xFF are not constants, and braces would refuse
// to narrow them to bytes.
std::vector<std::uint8_t> v(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Copies the text without its terminating zero; a zero that belongs in the form has to be given in
// tail.
std::vector<std::uint8_t> withText(std::vector<std::uint8_t> head, const char* text,
                                   std::initializer_list<int> tail)
{
    for (const char* c = text; *c; ++c)
        head.push_back(static_cast<std::uint8_t>(*c));
    for (int b : tail)
        head.push_back(static_cast<std::uint8_t>(b));
    return head;
}

// The top two bits of an item code tell how its count is stored: 0x40 is a count of one with no
// extra byte, 0x80 a count in the next byte, 0xC0 a count in two bytes, low first. With neither
// bit set the count comes from a variable. POS 300 thus gives the word flag, then 2C 01.
constexpr int ONE = 0x40, BYTE = 0x80, WORD = 0xC0;

// A form whose items transfer no data, such as FORM X or a lone literal, ends in '_' and 0; one
// with a data item ends in 0 alone.
TEST(FormCompiler, GoldenBytes)
{
    // Lengths of C, CC, CR and V take two bytes, so CR 300 is 2C 01, while N-like items take one
    // byte of length and one of decimals. L, D and S carry no length. Spaces inside a number are
    // skipped: C 1 0 has length 10.
    struct Case {
        const char* text;
        // PIC stores its length, then the decimals, with 0x10 added for ^^^^: #.##^^^^ gives 0x12.
        // DATE stores the widest result, then the size of its shortened text including the zero:
        // "M/D/CY" is 6 + 1 = 7. "Month d, ccyy" needs 18 places, 9 for the longest month name and
        // 9 for the rest.
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"FORM POS 10, C 20, 2*N 5.2",
         v({0, '^', '@', FORM_POS | BYTE, 10, FORM_C | ONE, 20, 0, FORM_N | BYTE, 2, 5, 2, 0})},
        {"FORM X", v({0, '^', '@', FORM_X | ONE, '_', 0})},
        {"FORM X 3,SKIP,POS 300",
         v({0, '^', '@', FORM_X | BYTE, 3, FORM_SKIP | ONE, FORM_POS | WORD, 0x2C, 0x01, '_', 0})},
        {"FORM POS 32767", v({0, '^', '@', FORM_POS | WORD, 0xFF, 0x7F, '_', 0})},
        {"FORM POS 40000", v({0, '^', '@', FORM_POS | WORD, 0x40, 0x9C, '_', 0})},
        {"FORM POS 5, 'AB''C', SKIP 2",
         v({0, '^', '@', FORM_POS | BYTE, 5, FORM_LITERAL | ONE, 4, 'A', 'B', '\'', 'C',
            FORM_SKIP | BYTE, 2, '_', 0})},
        {"FORM \"a,b\"", v({0, '^', '@', FORM_LITERAL | ONE, 3, 'a', ',', 'b', '_', 0})},
        {"FORM 3*'-'", v({0, '^', '@', FORM_LITERAL | BYTE, 3, 1, '-', '_', 0})},
        {"FORM V, C 1 0, CC 5, CR 300",
         v({0, '^', '@', FORM_V | ONE, 0, 0, FORM_C | ONE, 10, 0, FORM_CC | ONE, 5, 0,
            FORM_CR | ONE, 0x2C, 0x01, 0})},
        {"FORM GF 10, GZ 5.1, NZ 6.2, G 3, PD 4.2, ZD 3, N 126",
         v({0, '^', '@', FORM_GF | ONE, 10, 0, FORM_GZ | ONE, 5, 1, FORM_NZ | ONE, 6, 2,
            FORM_G | ONE, 3, 0, FORM_PD | ONE, 4, 2, FORM_ZD | ONE, 3, 0, FORM_N | ONE, 126, 0,
            0})},
        {"FORM B 1, BL 2, BH 4, L, D 8, S 4, DT, DH 4, DL 3",
         v({0, '^', '@', FORM_B | ONE, 1, FORM_BL | ONE, 2, FORM_BH | ONE, 4, FORM_L | ONE,
            FORM_D | ONE, FORM_S | ONE, FORM_DT | ONE, 3, FORM_DH | ONE, 4, FORM_DL | ONE, 3, 0})},
        {"FORM 2*(N 5, C 3), X 2",
         v({0, '^', '@', FORM_GROUP_OPEN | BYTE, 2, FORM_N | ONE, 5, 0, FORM_C | ONE, 3, 0,
            FORM_GROUP_CLOSE | ONE, FORM_X | BYTE, 2, 0})},
        {"FORM PIC($$$,$$#.##)",
         withText(v({0, '^', '@', FORM_PIC | ONE, 10, 2}), "$$$,$$#.##", {0})},
        {"FORM PIC(#.##^^^^)", withText(v({0, '^', '@', FORM_PIC | ONE, 8, 0x12}), "#.##^^^^", {0})},
        {"FORM PIC((###.##))", withText(v({0, '^', '@', FORM_PIC | ONE, 8, 2}), "(###.##)", {0})},
        {"FORM DATE(mm/dd/ccyy)",
         withText(v({0, '^', '@', FORM_DATE | ONE, 10, 7}), "M/D/CY", {0, 0})},
        {"FORM DATE(Month d, ccyy)",
         withText(v({0, '^', '@', FORM_DATE | ONE, 18, 12}), "MONTH D, CY", {0, 0})},
        {"  \t FORM X", v({0, '^', '@', FORM_X | ONE, '_', 0})},
    };
    for (const Case& c : cases) {
        Result r = compile(c.text);
        EXPECT_EQ(r.rc, 0) << c.text;
        EXPECT_EQ(r.bytes, c.bytes) << c.text;
    }
}

TEST(FormCompiler, VariableCountsAndLengths)
{
    FakeNames names;
    names.known["LEN"] = 0x1234;
    Result r = compile("FORM C LEN", true, &names);
    ASSERT_EQ(r.rc, 0);
    // One variable, its number low byte first, then the marker. FF FF in place of the length means
    // that it comes from the variable, and a written length of 65535 is refused in the Errors
    // test.
    EXPECT_EQ(r.bytes, v({1, 0x34, 0x12, 0, '^', '@', FORM_C | ONE, 0xFF, 0xFF, 0}));

    r = compile("form cnt*c 5, pos col, x len", true, &names);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, "FORM CNT*C 5, POS COL, X LEN");
    int cnt = names.known.at("CNT"), col = names.known.at("COL");
    // Variables are listed in the order in which the text uses them, so LEN comes last despite its
    // preset number. C, POS and X carry no count bits, and each takes the next number in the list.
    EXPECT_EQ(r.bytes, v({3, cnt & 0xFF, cnt >> 8, col & 0xFF, col >> 8, 0x34, 0x12, 0, '^', '@',
                          FORM_C, 5, 0, FORM_POS, FORM_X, 0}));

    // At run time an unknown name is an undefined variable; a known one is fine.
    FakeNames runtime;
    EXPECT_EQ(compile("FORM C LEN", false, &runtime).rc, UNDEFINED_VARIABLE);
    EXPECT_EQ(compile("FORM N*N 5", false, &runtime).rc, UNDEFINED_VARIABLE);
    EXPECT_EQ(compile("FORM POS P", false, &runtime).rc, UNDEFINED_VARIABLE);
    runtime.known["LEN"] = 400;
    EXPECT_EQ(compile("FORM C LEN", false, &runtime).rc, 0);
    // Still one entry: the three failed lookups above must not have created anything.
    EXPECT_TRUE(runtime.known.size() == 1);
}

// 63 variables fit in a form; the 64th is reported as a syntax error, not as a form that is too
// long.
TEST(FormCompiler, SixtyFourVariablesRefused)
{
    std::string text = "FORM ";
    for (int i = 0; i < 63; ++i)
        text += (i ? ", C V" : "C V") + std::to_string(i);
    Result ok = compile(text);
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.bytes[0], 63);
    Result refused = compile(text + ", C V63");
    EXPECT_LT(refused.rc, 0);
}

TEST(FormCompiler, Errors)
{
    // The rows mark the edges of the accepted ranges, for example N 127 where N 126 compiles in
    // GoldenBytes. An unclosed group has its own error number, while an unclosed PIC is a plain
    // syntax error.
    struct Case {
        const char* text;
        int rc;   // 1: any syntax error (negative)
    } cases[] = {
        {"FORM B 5", 1},        {"FORM B 0", 1},          {"FORM BL", 1},
        {"FORM N 127", 1},      {"FORM N 0", 1},          {"FORM N", 1},
        {"FORM N 5.", 1},       {"FORM GF 5.2", 1},       {"FORM N 5.2.1", 1},
        {"FORM L 8", 1},        {"FORM D 9", 1},          {"FORM S 5", 1},
        {"FORM DT 5", 1},       {"FORM CX", 1},           {"FORM SKIPS", 1},
        {"FORM POS 327670", 1}, {"FORM C 65535", 1},     {"FORM X 99999", 1},  {"FORM C V$", 1},         {"FORM C 5 6 X", 1},
        {"FORM 2*POS 3", 1},    {"FORM ((N 5))", 1},      {"FORM N 5)", 1},
        {"FORM N 5 C 3", 1},    {"FORM 'abc", 1},         {"FORM PIC(##", 1},
        {"FORM PIC()", 1},      {"FORM DATE(hhh)", 1},    {"FORM", 1},
        {"FORM ", 1},           {"FORM N 5,", 1},         {"PRINT X", 1},
        {"FORMX", 1},           {"FORM Q 5", 1},
        {"FORM (N 5", MISSING_PARENTHESIS},
        {"FORM 2*(N 5, C 3", MISSING_PARENTHESIS},
    };
    for (const Case& c : cases) {
        Result r = compile(c.text);
        if (c.rc == 1)
            EXPECT_LT(r.rc, 0) << c.text;
        else
            EXPECT_EQ(r.rc, c.rc) << c.text;
    }
    // The magnitude says where the bad item starts.
    EXPECT_EQ(compile("FORM POS 10, Q 5").rc, -13);
    // Offsets count from 0. Q above stands at 13; here 12 is the 9 and not the B at 10, since the
    // letter is valid and its length is not.
    EXPECT_EQ(compile("FORM N 5, B 9").rc, -12);
}

TEST(FormCompiler, TooLong)
{
    std::string literal(250, 'x');
    std::string text = "FORM ";
    // Each literal takes 252 bytes: code, length and 250 characters. Nineteen make 4788, and with
    // the marker, the X and the ending the form has 4794 bytes, which still fits. Two more bring
    // it to 5298, which does not.
    for (int i = 0; i < 19; ++i)
        text += "'" + literal + "',";
    text += "X";
    EXPECT_EQ(compile(text).rc, 0);
    std::string longer = text;
    for (int i = 0; i < 2; ++i)
        longer += ",'" + literal + "'";
    EXPECT_EQ(compile(longer).rc, TOO_LONG);
    // Far beyond the limit the answer must stay the same error, however much text follows the
    // point where the room ran out.
    for (int i = 0; i < 40; ++i)
        longer += ",'" + literal + "'";
    EXPECT_EQ(compile(longer).rc, TOO_LONG);
}

TEST(FormReader, WalksCompiledItems)
{
    FakeNames names;
    names.known["W"] = 512;
    Result r = compile("FORM POS 3, 2*N 5.2, C W, PIC(ZZ#.##), 'hi', DATE(m/d/y), B 2", true, &names);
    ASSERT_EQ(r.rc, 0);
    const std::uint8_t* f = r.bytes.data();
    int len = static_cast<int>(r.bytes.size());
    FormHeader h;
    ASSERT_EQ(readFormHeader(f, len, h), 0);
    EXPECT_EQ(h.variableCount, 1);
    EXPECT_EQ(formVariable(f, h, 0), 512);
    EXPECT_FALSE(formHasNoData(f, len));

    std::vector<FormItem> items;
    int at = h.itemsOffset;
    for (;;) {
        FormItem item;
        // Returns the offset of the next item, 0 at the end of the form and a negative value for
        // malformed bytes, so the loop needs no item count.
        int next = readFormItem(f, len, at, item);
        ASSERT_GE(next, 0);
        if (next == 0)
            break;
        items.push_back(item);
        at = next;
    }
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].code, FORM_POS);
    EXPECT_EQ(items[0].count, 3);
    EXPECT_EQ(items[1].code, FORM_N);
    EXPECT_EQ(items[1].count, 2);
    EXPECT_EQ(items[1].length, 5);
    EXPECT_EQ(items[1].decimals, 2);
    EXPECT_TRUE(items[2].lengthFromVariable);
    // PIC and literal texts have no terminating zero and must be read with their length; the DATE
    // text below has one and can be compared as a C string.
    EXPECT_EQ(std::string(items[3].text, static_cast<std::size_t>(items[3].length)), "ZZ#.##");
    EXPECT_EQ(items[3].decimals, 2);
    EXPECT_EQ(std::string(items[4].text, 2), "hi");
    EXPECT_STREQ(items[5].text, "M/D/Y");
    // M, D and Y may each take two digits, so the widest result is 8 places with the two slashes.
    EXPECT_EQ(items[5].sampleLength, 8);
    EXPECT_EQ(items[6].code, FORM_B);
    EXPECT_EQ(items[6].length, 2);

    Result nodata = compile("FORM POS 1, 'x_', X 2");
    ASSERT_EQ(nodata.rc, 0);
    EXPECT_TRUE(formHasNoData(nodata.bytes.data(), static_cast<int>(nodata.bytes.size())));
    // The literal's own '_' lands right before the closing 0, just like the no-data mark. The
    // answer must still be false because C transfers data, so looking at the last two bytes is not
    // enough.
    Result data = compile("FORM C 2, 'x_'");
    ASSERT_EQ(data.rc, 0);
    EXPECT_FALSE(formHasNoData(data.bytes.data(), static_cast<int>(data.bytes.size())));
}

TEST(FormReader, RefusesDamagedBytes)
{
    Result r = compile("FORM PIC(###.##), DATE(Y/M/D), C 5");
    ASSERT_EQ(r.rc, 0);
    FormHeader h;
    ASSERT_EQ(readFormHeader(r.bytes.data(), static_cast<int>(r.bytes.size()), h), 0);
    // Every truncation reads as malformed or ends early, never past the end.
    for (int cut = 0; cut < static_cast<int>(r.bytes.size()); ++cut) {
        FormHeader hh;
        if (readFormHeader(r.bytes.data(), cut, hh) != 0)
            continue;
        int at = hh.itemsOffset;
        // The bound keeps a reader that fails to advance from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            FormItem item;
            int next = readFormItem(r.bytes.data(), cut, at, item);
            if (next <= 0)
                break;
            ASSERT_LE(next, cut);
            at = next;
        }
    }
    // A count of 70 is over the 63 allowed, and its numbers would need 140 bytes where the whole
    // form has 4.
    std::vector<std::uint8_t> bad = {70, '^', '@', 0};
    EXPECT_EQ(readFormHeader(bad.data(), 4, h), -1);
    // The count bits are valid and the header is intact, so it is the item code 12 that the reader
    // has to refuse.
    std::vector<std::uint8_t> unknown = {0, '^', '@', 0x40 | 12, 0};
    ASSERT_EQ(readFormHeader(unknown.data(), 5, h), 0);
    FormItem item;
    EXPECT_EQ(readFormItem(unknown.data(), 5, h.itemsOffset, item), -1);
}

// Runs FORM through the line compiler: its variables become pending entries like those of any
// expression, and the compiled bytes are stored as a pooled string literal.
TEST(FormProgram, LineCreatesVariablesAndPoolsTheLiteral)
{
    PCB pc;
    ASSERT_EQ(allocatePCBTables(pc, 20, 40), 0);
    CompileContext ctx;
    beginLine(ctx, pc);
    std::string text = "FORM POS P, C LEN, N 5";
    int literal = 0;
    ASSERT_EQ(compileFormClause(ctx, text.data(), static_cast<int>(text.size()), &literal), 0);
    // P and LEN are new numeric variables; the FORM is a string literal after them.
    ASSERT_EQ(ctx.lineEntries.size(), 3u);
    EXPECT_EQ(ctx.lineEntries[0].name, "P");
    EXPECT_EQ(ctx.lineEntries[1].name, "LEN");
    EXPECT_FALSE(ctx.lineEntries[0].entry()->isString());
    EXPECT_EQ(literal, ctx.lineEntries[2].number);
    DictEntry* lit = dictEntryOf(ctx, literal);
    ASSERT_NE(lit, nullptr);
    ASSERT_TRUE(lit->isLiteral() && lit->isString());
    std::string_view bytes = lit->inlineString()->view();
    ASSERT_GE(bytes.size(), 5u);
    // The first byte is the variable count. The casts matter because char may be signed, and a
    // byte of 128 or more would otherwise turn negative before the comparison.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 2);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]) | static_cast<std::uint8_t>(bytes[2]) << 8,
              ctx.lineEntries[0].number);

    // The same FORM on the same line pools to the same literal.
    std::string again = "FORM POS P, C LEN, N 5";
    int literal2 = 0;
    ASSERT_EQ(compileFormClause(ctx, again.data(), static_cast<int>(again.size()), &literal2), 0);
    // Pooling works because P and LEN now resolve to the same pending numbers, so the second form
    // has identical bytes.
    EXPECT_EQ(literal2, literal);
    EXPECT_EQ(ctx.lineEntries.size(), 3u);
    // compileFormText searches the PCB and gets no ctx, so the pending names have to be installed
    // before the run-time checks.
    ASSERT_EQ(installLineEntries(ctx), 0);

    // At run time the installed names are found; others are undefined.
    CompiledForm form;
    std::string known = "FORM POS P, C LEN";
    EXPECT_EQ(compileFormText(pc, known.data(), static_cast<int>(known.size()), form), 0);
    std::string unknown = "FORM POS Q";
    EXPECT_EQ(compileFormText(pc, unknown.data(), static_cast<int>(unknown.size()), form),
              UNDEFINED_VARIABLE);

    // An array is no count.
    beginLine(ctx, pc);
    // Makes A a pending array on this line, so the FORM below finds the name but must refuse it as
    // a length.
    ASSERT_GT(compileExpression(ctx, "A(2)"), 0);
    std::string bad = "FORM C A";
    int lit3 = 0;
    EXPECT_LT(compileFormClause(ctx, bad.data(), static_cast<int>(bad.size()), &lit3), 0);
    beginLine(ctx, pc);
    ctx.dimOnly = true;
    ctx.numberedLine = true;
    std::string dimOnly = "FORM C NEWNAME";
    // With dimOnly on a numbered line the new name is refused. The number comes back positive
    // here, whereas the expression compiler returns -1032 for the same rule.
    EXPECT_EQ(compileFormClause(ctx, dimOnly.data(), static_cast<int>(dimOnly.size()), &lit3), 1032);
}

} // namespace
