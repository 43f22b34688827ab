// Built-in function codes, names and argument shapes: one list, used by the
// expression compiler (names -> codes, argument checks) and by the executor's
// dispatchers (codes), so the two can never disagree.
//
// The code is the one-byte immediate value a call carries in the clause code
// (operator 33 for string functions, 34 for numeric ones); string and numeric
// codes are separate number spaces.
//
// Argument shapes: alternatives separated by "|"; each alternative lists the
// accepted arguments in order: s string, n numeric, x either, y the same kind
// as the x before it; "*" lets the character before it repeat any number of
// further times; an empty alternative means no arguments (also a call written
// without an argument list); "!" accepts nothing.
#pragma once

#include <cstdint>

#include "zqs/compiler/keywords.h"

// X(identifier, name, code, shape), in byte order of the names.
#define ZQ_STRING_FUNCTIONS(X) \
  X(CFORM, "CFORM$", 40, "s") \
  X(CHR, "CHR$", 49, "n") \
  X(CNVRT, "CNVRT$", 101, "sn") \
  X(DATE, "DATE$", 17, "|x|ns") \
  X(DECRYPT, "DECRYPT$", 118, "s|ss|sss|ssss") \
  X(ENCRYPT, "ENCRYPT$", 117, "s|ss|sss|ssss") \
  X(ENV, "ENV$", 42, "s|sx|sxx") \
  X(FILE, "FILE$", 64, "|n|ns") \
  X(GET, "GET$", 114, "ss") \
  X(HELP, "HELP$", 83, "s|sn") \
  X(HEX, "HEX$", 34, "s") \
  X(INVOKE, "INVOKE$", 116, "sss") \
  X(KSTAT, "KSTAT$", 0, "|n|nn") \
  X(LINESTATUS, "LINESTATUS$", 66, "n") \
  X(LOGIN_NAME, "LOGIN_NAME$", 20, "|s") \
  X(LPAD, "LPAD$", 81, "sn|sns") \
  X(LTRM, "LTRM$", 32, "s|ss") \
  X(LWRC, "LWRC$", 37, "s") \
  X(MAX, "MAX$", 99, "ss*") \
  X(MENU, "MENU$", 19, "|n") \
  X(MIN, "MIN$", 98, "ss*") \
  X(MSG, "MSG$", 38, "s") \
  X(OS_FILENAME, "OS_FILENAME$", 112, "s") \
  X(PIC, "PIC$", 16, "|s") \
  X(PROGRAM, "PROGRAM$", 4, "") \
  X(QVPLATFORM, "QVPLATFORM$", 7, "") \
  X(QVVERSION, "QVVERSION$", 6, "") \
  X(RPAD, "RPAD$", 82, "sn|sns") \
  X(RPT, "RPT$", 80, "sn") \
  X(RTRM, "RTRM$", 33, "s|ss") \
  X(SESSION, "SESSION$", 5, "") \
  X(SET, "SET$", 115, "ss") \
  X(SQL_DATE, "SQL_DATE$", 120, "s|ss") \
  X(SREP, "SREP$", 96, "sss|snss") \
  X(STR, "STR$", 48, "n") \
  X(SYSERR, "SYSERR$", 21, "|n") \
  X(TIME, "TIME$", 18, "|s") \
  X(TRIM, "TRIM$", 44, "s|ss") \
  X(UNHEX, "UNHEX$", 35, "s") \
  X(UPRC, "UPRC$", 36, "s") \
  X(VARIABLE, "VARIABLE$", 3, "") \
  X(WSID, "WSID$", 1, "") \
  X(XLATE, "XLATE$", 97, "ss|ssn") \
  X(ZQERR, "ZQERR$", 22, "|n") \
  X(ZQ_DATE, "ZQ_DATE$", 119, "s|ss") \
  X(ZQ_FILENAME, "ZQ_FILENAME$", 113, "s")

#define ZQ_NUMERIC_FUNCTIONS(X) \
  X(ATN, "ATN", 56, "n") \
  X(BELL, "BELL", 14, "") \
  X(CALL, "CALL", 105, "!") \
  X(CEIL, "CEIL", 48, "n") \
  X(CMDKEY, "CMDKEY", 5, "|n") \
  X(CNT, "CNT", 4, "") \
  X(CODE, "CODE", 0, "") \
  X(COS, "COS", 54, "n") \
  X(CURCOL, "CURCOL", 9, "|n") \
  X(CURFLD, "CURFLD", 12, "|x|nx|nsn") \
  X(CURPOS, "CURPOS", 28, "") \
  X(CURROW, "CURROW", 8, "|n") \
  X(CURTAB, "CURTAB", 62, "|n|nn") \
  X(CURWINDOW, "CURWINDOW", 27, "|n") \
  X(DATE, "DATE", 103, "|x|ns") \
  X(DAYS, "DAYS", 104, "x|xs") \
  X(DEBUG_STR, "DEBUG_STR", 107, "ns") \
  X(DEG, "DEG", 59, "n") \
  X(DLL, "DLL", 128, "ss|ssx*") \
  X(ERR, "ERR", 1, "") \
  X(EXISTS, "EXISTS", 36, "s") \
  X(EXP, "EXP", 52, "n") \
  X(FILE, "FILE", 64, "n|ns|nsn") \
  X(FILENUM, "FILENUM", 6, "") \
  X(FKEY, "FKEY", 13, "|n") \
  X(FP, "FP", 51, "n") \
  X(FREESP, "FREESP", 65, "n") \
  X(INF, "INF", 10, "") \
  X(IP, "IP", 50, "n") \
  X(KLN, "KLN", 66, "n|nn") \
  X(KPS, "KPS", 67, "n|nn") \
  X(KREC, "KREC", 71, "n") \
  X(LEN, "LEN", 32, "s") \
  X(LINE, "LINE", 2, "") \
  X(LINES, "LINES", 72, "n") \
  X(LINESPP, "LINESPP", 73, "n") \
  X(LOG, "LOG", 53, "n") \
  X(LREC, "LREC", 70, "n") \
  X(MAT2STR, "MAT2STR", 117, "ss|sss|ssss") \
  X(MAX, "MAX", 97, "nn*") \
  X(MENU, "MENU", 19, "|n") \
  X(MIN, "MIN", 96, "nn*") \
  X(MOD, "MOD", 100, "nn") \
  X(MSG, "MSG", 129, "s|sx*") \
  X(MSGBOX, "MSGBOX", 106, "s|ss|sss|ssss") \
  X(NEWPAGE, "NEWPAGE", 15, "") \
  X(NXTCOL, "NXTCOL", 26, "") \
  X(NXTFLD, "NXTFLD", 21, "") \
  X(NXTROW, "NXTROW", 25, "") \
  X(ORD, "ORD", 34, "s") \
  X(PI, "PI", 11, "") \
  X(POS, "POS", 102, "ss|ssn") \
  X(PRINTER_LIST, "PRINTER_LIST", 115, "s") \
  X(PROCIN, "PROCIN", 16, "|n") \
  X(PROCLVL, "PROCLVL", 7, "") \
  X(RAD, "RAD", 60, "n") \
  X(REC, "REC", 68, "n") \
  X(REM, "REM", 99, "nn") \
  X(RLN, "RLN", 69, "n|nn") \
  X(RND, "RND", 18, "|n") \
  X(ROUND, "ROUND", 98, "nn") \
  X(SCR_FREEZE, "SCR_FREEZE", 23, "") \
  X(SCR_THAW, "SCR_THAW", 24, "") \
  X(SETENV, "SETENV", 37, "s|sx") \
  X(SHIFT, "SHIFT", 17, "|n") \
  X(SIN, "SIN", 55, "n") \
  X(SLEEP, "SLEEP", 61, "n") \
  X(SQR, "SQR", 57, "n") \
  X(SRCH, "SRCH", 113, "xy|xyn") \
  X(STR2MAT, "STR2MAT", 116, "ss|sss|ssss") \
  X(SUM, "SUM", 114, "n") \
  X(SYSERR, "SYSERR", 22, "") \
  X(TAN, "TAN", 58, "n") \
  X(TIMER, "TIMER", 20, "") \
  X(TRUNC, "TRUNC", 49, "n") \
  X(UDIM, "UDIM", 112, "x|xn") \
  X(VAL, "VAL", 33, "s") \
  X(VERSION, "VERSION", 74, "n|nn")

namespace zq::fn {

// String function codes: fn::STR_HEX == 34 ...
#define ZQ_X(id, name, code, shape) inline constexpr std::uint8_t STR_##id = code;
ZQ_STRING_FUNCTIONS(ZQ_X)
#undef ZQ_X
// BELL and NEWPAGE written as a whole expression are called through the string
// dispatcher (operator 33) with their numeric codes.
inline constexpr std::uint8_t STR_BELL = 14;
inline constexpr std::uint8_t STR_NEWPAGE = 15;
// X$(a:b): the substring of a string value (text, from, to); it has no name.
inline constexpr std::uint8_t STR_SUBSTRING = 100;

// Numeric function codes: fn::NUM_LEN == 32 ...
#define ZQ_X(id, name, code, shape) inline constexpr std::uint8_t NUM_##id = code;
ZQ_NUMERIC_FUNCTIONS(ZQ_X)
#undef ZQ_X

inline constexpr int STRING_FUNCTION_COUNT = 46;
inline constexpr int NUMERIC_FUNCTION_COUNT = 78;

} // namespace zq::fn

namespace zq {

// Argument kinds recorded for a call.
inline constexpr std::uint8_t ARG_STRING = 1;
inline constexpr std::uint8_t ARG_NUMERIC = 2;

// Name tables, whole words only; keyword number -> code through the parallel
// tables (index 0 belongs to no name).
extern const KeywordTable stringFunctionTable;
extern const KeywordTable numericFunctionTable;
extern const std::uint8_t stringFunctionCodes[fn::STRING_FUNCTION_COUNT + 1];
extern const std::uint8_t numericFunctionCodes[fn::NUMERIC_FUNCTION_COUNT + 1];

// Name of a code ("" for an unknown code): for listings and traces.
const char* stringFunctionName(int code);
const char* numericFunctionName(int code);

// Checks an argument list against the function's shapes: count arguments of
// the given kinds (ARG_STRING / ARG_NUMERIC). 0 when accepted, -1 otherwise
// (also for an unknown code).
int checkStringFunctionArgs(int count, int code, const std::uint8_t* kinds);
int checkNumericFunctionArgs(int count, int code, const std::uint8_t* kinds);

// Whether a function may be written without an argument list.
bool stringFunctionAllowsNoList(int code);
bool numericFunctionAllowsNoList(int code);

} // namespace zq
