// The thread's current error and the mapping of OS failures to language
// error numbers.
//
// Every operation that fails leaves its reason in the calling thread's
// last-error slot: either LANGUAGE_ERROR_FLAG | number, or a raw OS code.
// Raw OS codes use the numbering the two translation tables below were made
// for; setOsError turns an errno into that numbering (ENOENT -> 2, EACCES -> 5,
// ENOSPC -> 112 ...), so getLastZqError gives the usual language numbers
// (4152, 4205, 4239 ...). An errno without an equivalent becomes
// OS_ERRNO_CODE_BASE | errno, which maps to 4320 and keeps the errno for the
// system-error text.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

constexpr std::uint32_t LANGUAGE_ERROR_FLAG = 0x20000000;
constexpr std::uint32_t OS_ERRNO_CODE_BASE = 0x10000000;

// Sources of the unmapped-error record.
constexpr std::int32_t UNMAPPED_KIND_SYSTEM = 0;   // an OS error of this process
constexpr std::int32_t UNMAPPED_KIND_CLIENT = 1;   // reported by the terminal
constexpr std::int32_t UNMAPPED_KIND_HTTP = 2;     // from the HTTP library
constexpr std::int32_t UNMAPPED_KIND_TEXT = 3;     // a stored text

struct UnmappedError {
    std::int32_t code = 0;
    std::int32_t kind = 0;
};

std::uint32_t lastErrorSlot();
void setLastErrorSlot(std::uint32_t value);

// Stores a language error number in the slot (0 clears it to "no error").
void setLanguageError(int number);

// Stores the OS code for errnoValue in the slot and keeps the errno beside it.
void setOsError(int errnoValue);

// The OS code that stands for errnoValue (see above).
std::uint32_t osCodeFromErrno(int errnoValue);

// The errno kept beside the slot by the last setOsError on this thread.
int lastOsErrno();

// The current language error number (0 when none). Never fails. Raw OS codes
// are mapped through the tables; unknown ones become 4320 in the slot and are
// kept in the unmapped-error record.
int getLastZqError();

// The most recent raw OS code that getLastZqError examined (process-wide).
std::int32_t lastSystemError();
void setLastSystemError(std::int32_t code);

UnmappedError unmappedError();
void setUnmappedError(std::int32_t code, std::int32_t kind);
// An error that comes with its own text (a database driver's message):
// the unmapped-error record becomes (code, UNMAPPED_KIND_TEXT), the last
// system error the code, and SYSERR$ gives the text.
void setTextError(std::int32_t code, std::string text);
const std::string& storedErrorText();

// Readable text for a raw OS code of this process (the strerror of its errno).
std::string systemErrorText(std::int32_t code);

// "FormatMessage failed syserr=%i." with the raw slot value, cut to length - 1.
int formatMessageFailureText(char* buffer, int length);

// Logs "<text> with ZQ error %i and system error %i" at the given level.
void logOsError(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace zq
