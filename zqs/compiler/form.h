// The FORM compiler: the text of a FORM statement to a compact item string.
//
// Compiled FORM:
//
//   offset  width   meaning
//   0       1       n, the number of FORM variables (at most 63)
//   1       2 * n   their dictionary numbers, little-endian
//   ...     1       a zero byte, present only when n > 0
//   ...     2       "^" "@"
//   ...     ...     items (below)
//   ...     1       "_" when no item transfers data (only positions, skips
//                   and literals); absent otherwise
//   ...     1       zero byte: the end
//
// Item byte: bits 0-5 the item code (FormCode, numfmt.h), bits 6-7 how the
// count is given: 00 the next FORM variable in list order, 01 count 1,
// 10 one count byte follows, 11 two count bytes follow (low byte first).
// The count is the repeat factor "n*", but for POS, X and SKIP it is their
// operand (column, positions, lines). Operands after the count:
//
//   POS X SKIP ( )         none
//   PIC                    picture length, decimals, picture characters; for
//                          a picture with an exponent (3-5 "^", at most 15
//                          digit positions either side) the decimals byte is
//                          integer digits * 16 + fraction digits
//   literal                length, characters
//   V C CC CR              2-byte length, low byte first (0 absent, 0xFFFF
//                          when the length is the next FORM variable)
//   GF GZ NZ N G PD ZD     length (1-126), decimals (0 for GF)
//   B BL BH                length (1-4)
//   L D S                  none
//   DT DH DL               length, 3 or 4
//   DATE                   sample text length, mask length + 1, the canonical
//                          date mask, zero byte
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

constexpr int MAX_FORM_VARIABLES = 63;
constexpr int MAX_COMPILED_FORM = 5000;
constexpr int FORM_ITEM_AREA = 10000;
constexpr std::uint16_t FORM_LENGTH_FROM_VARIABLE = 0xFFFF;

// Count modes of the item byte.
constexpr int FORM_COUNT_VARIABLE = 0;
constexpr int FORM_COUNT_ONE = 1;
constexpr int FORM_COUNT_BYTE = 2;
constexpr int FORM_COUNT_WORD = 3;

// How names used as counts and lengths are found. When compiling a program
// line an unknown name becomes a new numeric variable (create is true); at
// run time it may not be created.
class FormNameResolver {
public:
    virtual ~FormNameResolver() = default;
    // The dictionary number of the numeric variable (upper case name); 0 when
    // unknown and not created; negative when it cannot be created.
    virtual int numericVariable(std::string_view name, bool create) = 0;
};

struct CompiledForm {
    std::uint8_t bytes[MAX_COMPILED_FORM];
    int length = 0;
};

// Compiles a FORM statement; text must begin with "FORM " after leading
// blanks and control characters, and is upper-cased outside quotes in place.
// programFlag: compiling a program line (names may create variables).
// Returns 0, a positive error (1020 unclosed group, 1050 too long, 1070
// undefined variable at run time), or minus the characters accepted before
// a syntax error (at least 1).
int compileFormSpec(char* text, int length, CompiledForm& dest, bool programFlag,
                    FormNameResolver* names);

struct CompileContext;
struct PCB;

// Compiles the FORM statement of a program line: an unknown name becomes a
// numeric variable of the line (unless DIMONLY is in force: 1032), and the
// compiled FORM is pooled as a string literal whose dictionary number goes
// to *literalNumber (the FORM clause's first operand). Results as
// compileFormSpec, and 9000 when the dictionary is full.
int compileFormClause(CompileContext& ctx, char* text, int length, int* literalNumber);

// Compiles a FORM text given at run time against program pc: every name must
// be a numeric variable of the program (1070 otherwise).
int compileFormText(PCB& pc, char* text, int length, CompiledForm& dest);

// ---- Reading a compiled FORM (bounds-checked: it may come from a file) ----

struct FormHeader {
    int variableCount = 0;
    int variablesOffset = 0;   // first dictionary number
    int itemsOffset = 0;       // first item byte
};

// 0, or -1 when the bytes are not a compiled FORM.
int readFormHeader(const std::uint8_t* form, int length, FormHeader& header);
// Dictionary number of FORM variable i (0-based).
int formVariable(const std::uint8_t* form, const FormHeader& header, int i);

struct FormItem {
    int code = 0;
    int countMode = FORM_COUNT_ONE;
    int count = 1;             // unless countMode is FORM_COUNT_VARIABLE
    int length = 0;            // field length, picture/literal/mask length, DT size
    int decimals = 0;
    bool lengthFromVariable = false;   // V C CC CR with a variable length
    const char* text = nullptr;        // literal, picture or date mask
    int sampleLength = 0;              // DATE: length of the formatted text
};

// Reads the item at offset: returns the offset after it, 0 at the end of the
// items, -1 when the bytes are malformed.
int readFormItem(const std::uint8_t* form, int length, int offset, FormItem& item);

// True when the compiled FORM carries the "_" mark (no item transfers data).
bool formHasNoData(const std::uint8_t* form, int length);

} // namespace zq
