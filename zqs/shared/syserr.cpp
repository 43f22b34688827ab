/*
 * Keeps the current error in one slot and translates it between errno, OS codes, language numbers
 * and text. setOsError stores a raw code, setLanguageError a flagged number, and getLastZqError
 * reads either, sending raw codes through two tables. The raw code and the record of unmapped
 * errors go to the side state, because the slot itself may be overwritten during translation.
 */
#include "zqs/shared/syserr.h"

#include "zqs/platform/lasterror.h"
#include "zqs/shared/log.h"
#include "zqs/shared/sidestate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zq {
namespace {

// Rows must stay in ascending order of from, because lookup searches by halving; a misplaced row
// may not be found.
struct CodeMap {
    std::int32_t from;
    std::int32_t to;
};

// Table A: key (code + 4200 for codes up to 4000, else the code) -> language error.
constexpr std::array<CodeMap, 28> TABLE_A{{
    {4218, 4152}, {4232, 4148}, {4235, 4150}, {4328, 4148}, {4329, 4204}, {4330, 4205},
    {4332, 4205}, {4333, 4205}, {4334, 4205}, {4335, 4205}, {4336, 4206}, {4337, 4205},
    {4338, 4205}, {4339, 4205}, {4340, 4205}, {4342, 4205}, {4344, 4205}, {4346, 4205},
    {4347, 4205}, {4348, 4205}, {4349, 4205}, {4352, 4203}, {4353, 4205}, {4354, 4205},
    {4356, 4203}, {4358, 4205}, {4359, 4216}, {4455, 4152},
}};

// Table B: raw code -> language error.
constexpr std::array<CodeMap, 15> TABLE_B{{
    {1, 4501}, {2, 4152}, {3, 4203}, {5, 4205}, {6, 4206}, {13, 4513}, {14, 4514},
    {18, 4152}, {21, 4521}, {22, 4522}, {26, 4526}, {53, 4152}, {80, 4150}, {112, 4239},
    {183, 4150},
}};

// Returns 0 for no match, so no row may map to 0. Key 4202 in table A lands on the row for 4218,
// which differs, and gives 0.
template <std::size_t N>
int lookup(const std::array<CodeMap, N>& table, std::int64_t key)
{
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const CodeMap& m, std::int64_t k) { return m.from < k; });
    return (it != table.end() && it->from == key) ? it->to : 0;
}

// errno -> OS code of the numbering above; sorted by errno.
struct ErrnoMap {
    int err;
    std::uint32_t code;
};

const ErrnoMap ERRNO_MAP[] = {
    {EPERM, 5},       {ENOENT, 2},      {EIO, 0},         {ENXIO, 21},     {EBADF, 6},
    {EAGAIN, 33},     {ENOMEM, 14},     {EACCES, 5},      {EBUSY, 32},     {EEXIST, 80},
    {ENODEV, 21},     {ENOTDIR, 3},     {EISDIR, 5},      {ENFILE, 129},   {EMFILE, 129},
    {ETXTBSY, 32},    {EFBIG, 112},     {ENOSPC, 112},    {EROFS, 5},      {ENOSYS, 1},
    {ENOTEMPTY, 159}, {EDQUOT, 112},
};

} // namespace

std::uint32_t lastErrorSlot() { return platform::lastErrorValue(); }

void setLastErrorSlot(std::uint32_t value) { platform::setLastErrorValue(value); }

// The flag marks the value as already translated: 4152 is stored as 0x20001038, and getLastZqError
// strips the flag again.
void setLanguageError(int number)
{
    platform::setLastErrorValue(LANGUAGE_ERROR_FLAG | static_cast<std::uint32_t>(number));
}

std::uint32_t osCodeFromErrno(int errnoValue)
{
    // A row with code 0 counts as no equivalent, since 0 in the slot means no error. EIO, errno 5
    // on Linux, thus becomes 0x10000005.
    for (const auto& m : ERRNO_MAP) {
        if (m.err == errnoValue && m.code != 0)
            return m.code;
    }
    return OS_ERRNO_CODE_BASE | static_cast<std::uint32_t>(errnoValue & 0xFFFF);
}

void setOsError(int errnoValue)
{
    platform::setLastErrorValue(errnoValue == 0 ? 0 : osCodeFromErrno(errnoValue));
    platform::setLastErrnoValue(errnoValue);
}

int lastOsErrno() { return platform::lastErrnoValue(); }

int getLastZqError()
{
    std::uint32_t v = platform::lastErrorValue();
    if (v & LANGUAGE_ERROR_FLAG)
        return static_cast<int>(v & ~LANGUAGE_ERROR_FLAG);
    if (v == 0)
        return 0;
    currentSideState().lastSystemError = static_cast<std::int32_t>(v);
    // Table A is tried first with the shifted key, then table B with the raw code. Code 32 becomes
    // 4232 and gives 4148 from A; code 2 becomes 4202, is not in A, and gives 4152 from B.
    std::int64_t key = v <= 4000 ? static_cast<std::int64_t>(v) + 4200 : static_cast<std::int64_t>(v);
    if (int e = lookup(TABLE_A, key))
        return e;
    if (int e = lookup(TABLE_B, v))
        return e;
    // Later calls now return 4320 through the flag branch and leave the record alone. The raw code
    // survives only in the side state, where systemErrorText can be given it.
    platform::setLastErrorValue(LANGUAGE_ERROR_FLAG | 4320);
    currentSideState().unmapped = {static_cast<std::int32_t>(v), UNMAPPED_KIND_SYSTEM};
    return 4320;
}

std::int32_t lastSystemError() { return currentSideState().lastSystemError; }

void setLastSystemError(std::int32_t code) { currentSideState().lastSystemError = code; }

UnmappedError unmappedError() { return currentSideState().unmapped; }

void setUnmappedError(std::int32_t code, std::int32_t kind) { currentSideState().unmapped = {code, kind}; }

// The last-error slot is not touched, so getLastZqError does not report this error by itself.
void setTextError(std::int32_t code, std::string text)
{
    currentSideState().lastSystemError = code;
    currentSideState().unmapped = {code, UNMAPPED_KIND_TEXT};
    currentSideState().storedErrorText = std::move(text);
}

const std::string& storedErrorText() { return currentSideState().storedErrorText; }

std::string systemErrorText(std::int32_t code)
{
    auto ucode = static_cast<std::uint32_t>(code);
    int err = 0;
    if ((ucode & ~0xFFFFu) == OS_ERRNO_CODE_BASE) {
        err = static_cast<int>(ucode & 0xFFFF);
    } else {
        // Several errnos share a code and the first row wins: code 5 gives the text of EPERM, even
        // if EACCES led to it. Row order therefore matters here.
        for (const auto& m : ERRNO_MAP) {
            if (m.code == ucode && m.code != 0) {
                err = m.err;
                break;
            }
        }
    }
    if (err != 0)
        return std::strerror(err);
    char text[64];
    std::snprintf(text, sizeof text, "FormatMessage failed syserr=%i.", static_cast<int>(code));
    return text;
}

int formatMessageFailureText(char* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return 0;
    return formatBounded(buffer, length, "FormatMessage failed syserr=%i.",
                         static_cast<int>(platform::lastErrorValue()));
}

void logOsError(int level, const char* format, ...)
{
    char text[5000];
    va_list args;
    va_start(args, format);
    vformatBounded(text, sizeof text, format, args);
    va_end(args);
    // Read before getLastZqError, which may replace an unmapped raw code in the slot with the
    // flagged 4320.
    auto raw = static_cast<int>(platform::lastErrorValue());
    int zqError = getLastZqError();
    logMessage(level, "%s with ZQ error %i and system error %i", text, zqError, raw);
}

} // namespace zq
