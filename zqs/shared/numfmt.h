// Numbers to and from the fields of the FORM data types.
//
// Field layouts by type code:
//   6  PIC(...)   edit picture text, one picture character per byte
//   14 GF         decimal text, free number of decimals (exponent form when long)
//   15 GZ, 16 NZ  decimal text, all blank when the value rounds to zero
//   17 N, 18 G    decimal text, right-justified, "-" before the digits
//   19 PD         packed decimal: two digits a byte, last low nibble the sign
//                 (0xD negative, 0xF positive on output)
//   20 ZD         zoned decimal: digits, the last one "}" / "J".."R" when negative
//   21 B, 22 BL, 23 BH   two's-complement integer of 1-4 bytes (B in the file's order)
//   24 L          IEEE double + one zero byte (9 bytes)
//   25 D          IEEE double (8 bytes)
//   26 S          IEEE single (4 bytes; 5, the last zero, in S36 mode)
//   28 DT, 29 DH, 30 DL  day number in a binary integer, the value a packed date
//   32            decimal text, always fixed notation
//   33 DATE(...)  date text by a canonical date picture
// Floating point and B/DT are most significant byte first unless the byte
// order is BYTE_ORDER_NATIVE (little-endian).
//
// The converters are pure functions: the interpreter passes its separators,
// RD, DECIMAL, S/36 mode, currency symbol and the channel's overflow fill in
// a NumberSettings. They allocate nothing.
#pragma once

#include "zqs/shared/dates.h"

#include <string_view>

namespace zq {

// Item codes of a compiled FORM; 6 and 14..33 are the numeric data types.
enum FormCode : int {
    FORM_POS = 1,
    FORM_X = 2,
    FORM_SKIP = 3,
    FORM_GROUP_OPEN = 4,
    FORM_GROUP_CLOSE = 5,
    FORM_PIC = 6,
    FORM_LITERAL = 7,
    FORM_V = 8,
    FORM_C = 9,
    FORM_CC = 10,
    FORM_CR = 11,
    FORM_GF = 14,
    FORM_GZ = 15,
    FORM_NZ = 16,
    FORM_N = 17,
    FORM_G = 18,
    FORM_PD = 19,
    FORM_ZD = 20,
    FORM_B = 21,
    FORM_BL = 22,
    FORM_BH = 23,
    FORM_L = 24,
    FORM_D = 25,
    FORM_S = 26,
    FORM_DT = 28,
    FORM_DH = 29,
    FORM_DL = 30,
    FORM_FIXED = 32,
    FORM_DATE = 33,
};

constexpr int BYTE_ORDER_BIG = 1;      // fields most significant byte first
constexpr int BYTE_ORDER_NATIVE = 2;   // the machine's little-endian order

// Widest decimal text, packed and zoned field the converters take.
constexpr int MAX_NUMERIC_FIELD = 255;

struct NumberSettings {
    char decimalSeparator = '.';
    char thousandsSeparator = ',';
    int roundDecimals = 6;          // RD: decimals that free-format text keeps
    bool decimalRequired = false;   // DECIMAL REQUIRED: no implied decimals on input
    bool s36Mode = false;           // S/36-MODE
    char currencySymbol = '$';
    char overflowFill = 0;          // the channel's overflow character; 0: overflow fails
    const DateSettings* dates = nullptr;          // DT/DH/DL and DATE(; null: defaults
    const char* defaultDatePicture = INITIAL_DATE_PICTURE;   // canonical, for DT/DH/DL
};

// Bytes a field of the type takes: 9 for L, 8 for D, 4 for S (5 in S36
// mode), the given length for every other type. Callers pass at least this
// as the length of L, D and S fields.
int formFieldSize(int type, int length, const NumberSettings& settings);

// Writes value as a field of the type. picture is the PIC text for FORM_PIC
// and the canonical date picture for FORM_DATE. decimals -1 with FORM_N gives
// free decimals. Returns the bytes written (the field length as a rule: L 9,
// D 8, S 4 or 5, DATE( the length of the date text with blanks after it), or
// 0 when the value does not fit and there is no overflow fill.
int numberToField(int type, char* out, double value, int decimals, int length,
                  std::string_view picture, const NumberSettings& settings, int byteOrder);

// The common cases of the two converters above in integer arithmetic,
// with the same results: a whole value as N, G, GZ or NZ text with 0 to 9
// decimals (returns width), and a decimal text field of blanks, a sign
// and at most 15 digits (returns length). -1 for anything else, which the
// general converter takes; nothing is written then.
int wholeNumberToText(int type, char* out, double value, int decimals, int width, char decimalSeparator);
int plainTextToNumber(const char* field, int length, double* result, int decimals, bool decimalRequired);

// Reads a field of the type. Returns the bytes the field occupies, 0 when the
// field is not valid for the type, or minus the 1-based position of the first
// bad character of a decimal text or packed field.
int fieldToNumber(int type, const char* field, double* result, int decimals, int length,
                  std::string_view picture, const NumberSettings& settings, int byteOrder);

// The PIC engine: writes the value by the picture (one byte per picture
// character) into out; returns the picture's length or 0 on a failed overflow.
int numberToPicture(char* out, double value, int decimals, std::string_view picture,
                    const NumberSettings& settings);

// Decimals of a picture (digit positions after its "."), and for a picture
// with an exponent its integer and fraction digit positions.
struct PictureShape {
    int decimals = 0;
    int integerDigits = 0;
    int exponentCarets = 0;   // 3..5 when the picture has an exponent, else 0
};
PictureShape pictureShape(std::string_view picture);

// CC (type 10) centres, CR (11) right-justifies, other types left-justify the
// text without its surrounding blanks in a blank field of width bytes (at
// least 1). A longer text is 58, or is cut when string overflow is ignored.
int justifyIntoField(int type, char* out, int width, std::string_view text, bool soflowIgnored);

// The number as N text with the settings' RD decimals in a width of 30,
// without leading blanks and, when it has a decimal separator, without
// trailing zeros and a separator left last. The text is written to out
// (at least 31 bytes, NUL-terminated); returns its length, or -1 when the
// number does not fit.
int formatTrimmedNumber(double value, char* out, const NumberSettings& settings);

} // namespace zq
