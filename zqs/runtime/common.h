// Small services shared by the compiler, the executor, the configuration
// reader and the file services: counted strings, number and word parsing,
// dictionary names, resizing of array variables, byte order, free numbered
// file names and a few settings.
#pragma once

#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zq {

class SerializeBuffer;

// ---- Counted strings (heap copies are freed with std::free) ----

// New counted copy of a NUL-terminated text; null when out of memory.
CountedString* newCountedString(const char* text);
// New counted copy of n bytes; null when out of memory.
CountedString* newCountedBytes(const char* bytes, std::int32_t n);
// New NUL-terminated copy; null when out of memory.
char* countedToCString(const CountedString* s);
// Copies text into dest, cut to maximum bytes; returns the length.
std::int32_t copyToCountedString(const char* text, CountedString* dest, std::int32_t maximum);
// New NUL-terminated copy of a byte range; null when out of memory.
char* copyBytesToText(const char* bytes, std::int32_t length);
// Copies text into out (capacity bytes with the NUL) and sets length;
// 10006 when it does not fit.
int copyTextLimited(const char* text, char* out, std::int32_t capacity, std::int32_t& length);
std::int32_t toLowerInPlace(char* text);

// ---- Parsing ----

// count n: exactly n upper-case hex digits; count 0: one to four ended by
// a blank, a control character or the end. Characters read, 0 on failure.
int parseHexNumber(const char* text, std::uint32_t& result, int count);
// Blanks/tabs, decimal digits, blanks/tabs; characters used.
int parseUnsignedLeading(const char* text, std::int64_t& result);
// As parseUnsignedLeading, 0 when a printable character other than ","
// follows the digits.
int parseUnsignedWord(const char* text, std::int64_t& result);
// "value op word": 0 with truth and used set, or 10008.
int parseComparisonOperator(const char* text, const char* value, int& used, bool& truth);

// ---- Dictionary names ----

// Name record (length byte, bytes) of a dictionary number; null (after an
// assertion) outside 256 .. 256 + dictcnt - 1 or for a literal.
const unsigned char* getDictName(const PCB& pc, int dictNumber);
// The name as NUL-terminated text into buffer (at least 256 bytes).
void copyDictName(const PCB& pc, int dictNumber, char* buffer);
// First dictionary number whose name matches (case ignored); 0 when none.
int findDictName(const PCB& pc, const char* name, int length);
// What the compiler does to a name used as an array without DIM.
void setDefaultVector(DictEntry& e);

// ---- Variables ----

// Resizes an array's heap block to elementCount elements: 0, 315, 2083,
// 2082, 317, 9309 or 9000. New bytes are zeroed.
int redimensionStorage(DictEntry& e, std::int64_t elementCount);
// One-dimensional arrays only (130), n at most 99999999 (120).
int redimVector(DictEntry& e, std::int64_t n);
// Run-time redimensioning to new upper bounds under arrayBase: 0, 120,
// 123 or the errors of redimensionStorage.
int redimensionArray(DictEntry& e, const double* bounds, int count, int arrayBase);

// ---- Byte order and files ----

// Swap a 4- or 8-byte field in place between big-endian and machine order
// (one swap serves both directions).
void swapBigEndian32(void* field);
void swapBigEndian64(void* field);
void reverseBytes(void* field, int length);
// Picks and creates the first free name base.NN.pdf (pdf) or base.N,
// N 0..99, readable by its owner only (print data is the user's); 0 with
// the name in out, 4129 when out is too small, else the last error seen or
// 4261.
int findFreeNumberedName(const char* base, bool pdf, char* out, int outSize);

// ---- Settings ----

// The APPLICATION_NAME setting, kept by the fatal-error path for its
// reports: 0, or 4129 over 100 characters (the old name stays).
int configureApplicationName(const char* text);
int setLockOffsetMode(int mode);            // 0 or -1
int lockOffsetMode();
std::uint32_t lockOffsetBits();

// ---- Screen actions ----

bool screenActionHasCountedData(int action);
// The buffer carrying a screen operation's data; null for an unknown
// action (after the assertion).
std::unique_ptr<SerializeBuffer> makeSerializeBuffer(int action, const void* data);

} // namespace zq
