/*
 * Gathers small helpers for the server: number and name formatting, font flags, keyboard
 * remapping, searches that ignore case, a growable byte buffer and the system's description. The
 * one piece of state that changes between calls is the remap table, which setKeyRemapTable
 * replaces as a whole and the lookups hand out by reference. Text searches and status filters end
 * in findBytesNoCase. Its folding covers only a to z, so the results do not depend on the locale.
 */
#include "zqs/runtime/utils.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hexdigits.h"
#include "zqs/shared/log.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zq::server {

namespace {

constexpr int MAX_REMAP_CODES = 200;

unsigned char foldCase(unsigned char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

std::vector<KeyRemapEntry>& remapTable()
{
    static std::vector<KeyRemapEntry> table;
    return table;
}

bool startsWithNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (foldCase(static_cast<unsigned char>(text[i])) != foldCase(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// Skips blanks and at most one comma between the codes of a KEYBOARD text.
std::size_t skipSeparators(std::string_view text, std::size_t pos)
{
    // A second comma stops the skip and is left for the caller, whose parsing then fails on it; an
    // empty code between two commas is thus refused.
    bool comma = false;
    while (pos < text.size()) {
        if (text[pos] == ' ' || text[pos] == '\t') {
            ++pos;
        } else if (text[pos] == ',' && !comma) {
            comma = true;
            ++pos;
        } else {
            break;
        }
    }
    return pos;
}

} // namespace

double currentTimeSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Same resolution as the system file time the language has always used.
    const std::int64_t ticks = static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
    return static_cast<double>(ticks) / 1e7;
}

// Digits that would take the value past the int range are consumed but not added; the largest
// result is 2147483639. Without any digit the result is 0. At the end of the text the cursor moves
// past the zero byte too, so the caller must know that more data follows before reading there.
int readDecimalNumber(const char*& cursor)
{
    int value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        if (value <= (0x7fffffff - 9) / 10)
            value = value * 10 + (*cursor - '0');
        ++cursor;
    }
    if (*cursor == '\0')
        ++cursor;
    return value;
}

std::string formatWsid(int wsid)
{
    char buffer[16];
    // At least two digits: 7 gives 07, 123 gives 123.
    std::snprintf(buffer, sizeof buffer, "%0*d", wsid >= 100 ? 3 : 2, wsid);
    return buffer;
}

std::string formatWsidSession(int wsid, int session)
{
    char buffer[32];
    // The session number follows without a separator: WSID 7 and session 2 give 072.
    std::snprintf(buffer, sizeof buffer, "%0*d%d", wsid >= 100 ? 3 : 2, wsid, session);
    return buffer;
}

// The login name becomes part of a file name, so other characters, a slash among them, turn into
// underscores: WSID 7, session 2 and the name joe smith give 072.joe_smith.
std::string formatSessionFileTag(int wsid, int session, const char* loginName, bool useLoginName)
{
    std::string tag = formatWsidSession(wsid, session);
    if (useLoginName && loginName != nullptr) {
        tag += '.';
        for (const char* p = loginName; *p != '\0'; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '.' || c == '_' || c == '-';
            tag += safe ? static_cast<char>(c) : '_';
        }
    }
    return tag;
}

std::string makeWorkFileName(const std::string& prefix, const std::string& tag, int number,
                             const std::string& suffix)
{
    return prefix + "w" + tag + "." + std::to_string(number) + suffix;
}

bool readFontFlags(std::uint16_t& faceId, std::uint16_t& flags, std::span<const std::uint8_t> data)
{
    // No data counts as success and leaves both outputs as the caller set them.
    if (data.empty())
        return true;
    if (data.size() != SERIALIZE_FONT_FLAGS_LENGTH)
        return false;
    // High byte first, whatever the machine's byte order, to match writeFontFlags: the bytes 12 34
    // in hex give 0x1234.
    faceId = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    flags = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
    return true;
}

void writeFontFlags(std::uint16_t faceId, std::uint16_t flags, std::uint8_t out[SERIALIZE_FONT_FLAGS_LENGTH])
{
    out[0] = static_cast<std::uint8_t>(faceId >> 8);
    out[1] = static_cast<std::uint8_t>(faceId);
    out[2] = static_cast<std::uint8_t>(flags >> 8);
    out[3] = static_cast<std::uint8_t>(flags);
}

std::string formatFontFlags(std::uint16_t faceId, std::uint16_t flags, const FaceNameResolver& faceName)
{
    std::string text;
    if (faceId != 0 && faceName)
        text = faceName(faceId);
    // Names follow the order of FONT_FLAG_NAMES, joined by colons; bits without an entry there are
    // dropped.
    for (const FontFlagName& word : FONT_FLAG_NAMES) {
        if ((flags & word.bit) == 0)
            continue;
        if (!text.empty())
            text += ':';
        text += word.name;
    }
    return text;
}

// Returns the number of characters used, 0 when the text is no code; code is set only on success.
int parseHexKey(std::string_view text, int& code)
{
    // Four digits are read as one code when either half is 00: 0041 is the single code 0x41, while
    // 4142 yields 0x41 and leaves 42 for the next call.
    const bool fourDigits =
        text.size() >= 4 && ((text[0] == '0' && text[1] == '0') || (text[2] == '0' && text[3] == '0'));
    const int digits = fourDigits ? 4 : 2;
    if (static_cast<int>(text.size()) < digits)
        return 0;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = upperHexDigitValue(text[i]);
        if (d < 0)
            return 0;
        value = value * 16 + d;
    }
    code = value;
    return digits;
}

const std::vector<KeyRemapEntry>& keyRemapTable()
{
    return remapTable();
}

int setKeyRemapTable(std::string_view text)
{
    // CLEAR in front empties the whole table, and what follows it is ignored. It cannot be taken
    // for a key, since L is no hex digit.
    if (startsWithNoCase(text, "CLEAR")) {
        remapTable().clear();
        return 0;
    }
    int key = 0;
    std::size_t pos = static_cast<std::size_t>(parseHexKey(text, key));
    if (pos == 0)
        return -1;
    pos = skipSeparators(text, pos);
    bool clear = false;
    std::vector<std::uint16_t> codes;
    // After a key, CLEAR drops only that key's entry, and nothing but separators may follow.
    if (startsWithNoCase(text.substr(pos), "CLEAR")) {
        clear = true;
        pos += 5;
        if (skipSeparators(text, pos) != text.size())
            return -1;
    } else {
        while (pos < text.size()) {
            int code = 0;
            const int used = parseHexKey(text.substr(pos), code);
            if (used == 0 || static_cast<int>(codes.size()) == MAX_REMAP_CODES)
                return -1;
            codes.push_back(static_cast<std::uint16_t>(code));
            pos = skipSeparators(text, pos + static_cast<std::size_t>(used));
        }
    }
    // The new table is built aside once the whole text has been parsed, so a malformed text leaves
    // the old one in force. Leaving out the key's old entry keeps each key in the table once.
    std::vector<KeyRemapEntry> table;
    for (const KeyRemapEntry& entry : remapTable())
        if (entry.key != key)
            table.push_back(entry);
    if (!clear)
        table.push_back({static_cast<std::uint16_t>(key), std::move(codes)});
    remapTable() = std::move(table);
    return 0;
}

// The pointer leads into the table and is no longer valid after the next setKeyRemapTable. An
// entry set without codes gives an empty list, which differs from null, no entry.
const std::vector<std::uint16_t>* findKeyRemap(int key)
{
    for (const KeyRemapEntry& entry : remapTable())
        if (entry.key == key)
            return &entry.replacement;
    return nullptr;
}

bool isValidFkeyNumber(int n)
{
    return (n >= 0 && n <= 512) || (n >= 1000 && n <= 10000);
}

std::ptrdiff_t findNoCase(std::string_view text, std::string_view word)
{
    return findBytesNoCase(text.data(), text.size(), word.data(), word.size());
}

std::ptrdiff_t findBytesNoCase(const void* data, std::size_t length, const void* pattern,
                               std::size_t patternLength)
{
    // An empty pattern is found at 0, even in empty data.
    if (patternLength == 0)
        return 0;
    if (patternLength > length)
        return NOT_FOUND;
    const auto* d = static_cast<const unsigned char*>(data);
    const auto* p = static_cast<const unsigned char*>(pattern);
    for (std::size_t i = 0; i + patternLength <= length; ++i) {
        std::size_t k = 0;
        while (k < patternLength && foldCase(d[i + k]) == foldCase(p[k]))
            ++k;
        if (k == patternLength)
            return static_cast<std::ptrdiff_t>(i);
    }
    return NOT_FOUND;
}

bool matchesAllFilters(const StatusQueryFilter& filter, const char* text, std::size_t length)
{
    // The clamp keeps the index inside the word array. With no words, every text passes.
    const int count = std::clamp(filter.count, 0, StatusQueryFilter::MAX_WORDS);
    for (int i = 0; i < count; ++i) {
        const auto& word = filter.words[i];
        const bool occurs = findBytesNoCase(text, length, word.text.data(), word.text.size()) != NOT_FOUND;
        // A plain word must occur and a negated one must not, so a text fails as soon as the two
        // flags are equal.
        if (occurs == word.negate)
            return false;
    }
    return true;
}

// The data must not lie in this buffer, because realloc may move the block before the copy.
void ByteBuffer::append(const void* data, std::int64_t length)
{
    ZQ_ASSERT(length >= 0 && length <= 0x7fffffff);
    if (length <= 0)
        return;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(m_data, static_cast<std::size_t>(m_length + length)));
    ZQ_ASSERT(grown != nullptr);
    // A failed realloc leaves the old block alive, so the buffer keeps its earlier contents and
    // length.
    if (grown == nullptr)
        return;
    m_data = grown;
    std::memcpy(m_data + m_length, data, static_cast<std::size_t>(length));
    m_length += length;
}

// The buffer must be empty, since the new block simply takes the place of m_data. Returns 0 or an
// error number.
int ByteBuffer::loadFile(int handle)
{
    ZQ_ASSERT(m_data == nullptr);
    const std::int64_t size = getFileSize(handle);
    if (size < 0)
        return getLastZqError();
    if (size > 0x7fffffff)
        return ERR_OUT_OF_MEMORY;
    if (size == 0)
        return 0;
    m_data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
    ZQ_ASSERT(m_data != nullptr);
    if (m_data == nullptr)
        return ERR_OUT_OF_MEMORY;
    const int got = readFile(handle, m_data, static_cast<int>(size));
    if (got < 0) {
        const int error = getLastZqError();
        release();
        return error;
    }
    m_length = got;
    // A short read is reported, but the bytes that did arrive stay in the buffer.
    return got == size ? 0 : ERR_INCOMPLETE_RECORD;
}

void ByteBuffer::release()
{
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
}

// Moves the file position behind the last byte that is neither 0 nor 26, reading backwards in
// blocks of 512. In a file of 1000 bytes whose last 600 are zero, the first block (488 to 999) is
// all padding; the next (0 to 487) ends the search at 400. A file of nothing but padding gives 0.
std::int64_t seekToTextEnd(int handle)
{
    std::int64_t end = getFileSize(handle);
    if (end < 0)
        return -1;
    unsigned char block[512];
    while (end > 0) {
        const std::int64_t start = end > static_cast<std::int64_t>(sizeof block) ? end - static_cast<std::int64_t>(sizeof block) : 0;
        const int want = static_cast<int>(end - start);
        if (setFilePosition(handle, SEEK_METHOD_START, start) < 0 || readFile(handle, block, want) != want)
            return -1;
        int i = want;
        while (i > 0 && (block[i - 1] == 0 || block[i - 1] == 26))
            --i;
        if (i > 0) {
            end = start + i;
            break;
        }
        end = start;
    }
    return setFilePosition(handle, SEEK_METHOD_START, end);
}

// On failure the text keeps its old contents.
int numberToTrimmedText(double value, std::string& text, const NumberSettings& settings)
{
    char out[32];
    int n = formatTrimmedNumber(value, out, settings);
    if (n < 0)
        return ERR_CONVERSION;
    text.assign(out, static_cast<std::size_t>(n));
    return 0;
}

// Empty text counts as 0 rather than an error. The value is written only when the conversion
// succeeds.
int textToNumber(std::string_view text, double& value, const NumberSettings& settings)
{
    if (text.empty()) {
        value = 0;
        return 0;
    }
    if (text.size() > MAX_NUMERIC_FIELD)
        return ERR_CONVERSION;
    double result = 0;
    if (fieldToNumber(FORM_N, text.data(), &result, 0, static_cast<int>(text.size()), {}, settings,
                      BYTE_ORDER_NATIVE) <= 0)
        return ERR_CONVERSION;
    value = result;
    return 0;
}

OsDescription getOsDescription()
{
    OsDescription os;
    utsname info{};
    if (uname(&info) != 0) {
        logMessage(2, "Failed to get system version information syserr= %i", errno);
        return os;
    }
    int major = 0;
    int minor = 0;
    // Takes the first two numbers of the release: 6.8.0-45 gives 6.8. They stay 0 when the release
    // does not start with a number.
    std::sscanf(info.release, "%d.%d", &major, &minor);
    char version[32];
    std::snprintf(version, sizeof version, "%i.%i", major, minor);
    os.version = version;
    os.name = std::string(info.sysname) + " " + info.release;
    if (os.name.size() > 999)
        os.name.resize(999);
    const std::string_view machine = info.machine;
    // The machine names of 64-bit systems mostly contain 64, as in x86_64 and aarch64; s390x is
    // 64-bit without it and needs its own test.
    const bool wide = machine.find("64") != std::string_view::npos || machine == "s390x";
    os.wordSize = wide ? "64" : "32";
    return os;
}

const VersionInfo& getVersionInfo()
{
    // Filled on the first call, so the system is asked only once.
    static const VersionInfo info{getOsDescription(), "Release", "32", "2017-04-19"};
    return info;
}

} // namespace zq::server
