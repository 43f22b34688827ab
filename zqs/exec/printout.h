// PRINT: the print list's values formatted into a display file's or a
// window's output line (zones, TAB, arrays, free-format numbers).
#pragma once

#include "zqs/runtime/values.h"

#include <cstdint>

namespace zq {

struct ufcb;
struct NumberSettings;

// Print-list codes as the compiler writes them: low three bits 0 an
// expression, 7 a TAB, 1..6 a run of that many extra separators; plus 8
// when a comma follows, 16 when a semicolon follows. An item without a
// following separator ends the line; so does an empty list.
constexpr std::uint16_t PRINT_ITEM_TAB = 7;
constexpr std::uint16_t PRINT_SEP_COMMA = 8;
constexpr std::uint16_t PRINT_SEP_SEMICOLON = 16;
// Values a print list consumes.
int printListValueCount(const std::uint16_t* codes, int count);

// Prints the values on the channel by the list codes: 0 or a language
// error (721 wrong channel kind or access, 9005 too few values, 701 page
// full after printing, write errors unchanged). processed counts the
// values printed.
int executePrint(ufcb& u, const std::uint16_t* codes, int codeCount, DictEntry* const* values, int valueCount,
                 int& processed);
// The same with a compiled FORM instead of the list codes.
int executePrintUsing(ufcb& u, const std::uint8_t* form, int formLength, DictEntry* const* values, int valueCount,
                      int& processed);

// The output line as the USING form sees it (kept free of the channel
// headers).
struct LineSink {
    void* channel = nullptr;
    int width = 0; // ufreclen
    int (*column)(void* channel) = nullptr;
    void (*setColumn)(void* channel, int column) = nullptr;
    void (*append)(void* channel, const char* text, int length, int& error) = nullptr;
    void (*flush)(void* channel, int n, int& error) = nullptr;
};
// PRINT USING: the values through a compiled FORM (its bytes as stored).
// 0 or an error (726, 720, 58, 803, 816, 9005).
int printUsingForm(const LineSink& line, const std::uint8_t* form, int formLength, DictEntry* const* values,
                   int valueCount, int& processed);

// A number in free format: its text with exactly one blank before it
// (at most 26 bytes into out); the length.
int freeFormNumber(double value, char* out, const NumberSettings& settings);

} // namespace zq
