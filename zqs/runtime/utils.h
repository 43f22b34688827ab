// Small services shared by several units of the interpreter: the clock,
// session tags and work-file names, the font attribute word as text, the key
// remapping table of the KEYBOARD directive, the FKEY= value, a growable byte
// buffer, the word filter of STATUS output and the description of the
// operating system and of this build.
#pragma once

#include "zqs/shared/fkeytext.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq {
struct NumberSettings;
}

namespace zq::server {

// Seconds since 1970-01-01 UTC with the fraction, at 100 ns resolution.
double currentTimeSeconds();

// Reads the unsigned decimal digits at the cursor (none gives 0) and leaves the
// cursor after them; when the next byte is NUL the cursor steps over it too, so
// a list of numbers separated by NUL bytes can be walked. The caller guarantees
// that the list is terminated by something other than a lone NUL at its end.
int readDecimalNumber(const char*& cursor);

// --- Session tags and work-file names --------------------------------------

// The workstation ID as decimal digits, zero-padded to 2 (3 from 100 on).
std::string formatWsid(int wsid);
// formatWsid followed by the session number.
std::string formatWsidSession(int wsid, int session);
// formatWsidSession; when login names are used in file names, followed by "."
// and the login name with every character outside [A-Za-z0-9._-] made "_"
// (the tag ends up in file names, so it must never carry a separator).
std::string formatSessionFileTag(int wsid, int session, const char* loginName, bool useLoginName);
// "<prefix>w<tag>.<number><suffix>".
std::string makeWorkFileName(const std::string& prefix, const std::string& tag, int number,
                             const std::string& suffix);

// --- Font attribute word -----------------------------------------------------

// Wire form of a font reference: face id then flags, both 16-bit big-endian.
inline constexpr int SERIALIZE_FONT_FLAGS_LENGTH = 4;

// Flag words of a font reference, in the order they are written as text.
struct FontFlagName {
    std::uint16_t bit;
    const char* name;
};
inline constexpr FontFlagName FONT_FLAG_NAMES[] = {
    {0x0001, "MAX"},   {0x0002, "LARGE"}, {0x0004, "MEDIUM"},    {0x0008, "SMALL"},
    {0x0010, "WIDTH+"}, {0x0020, "WIDTH"}, {0x0040, "WIDTH-"},  {0x0080, "NOWIDTH"},
    {0x0100, "ITAL"},  {0x0200, "SLANT"}, {0x0400, "BOLD"},      {0x0800, "LIGHT"},
    {0x2000, "UNDER"}, {0x1000, "SIZEGLYPH"}, {0x4000, "PRINT_SIZING"},
};

// Reads a 4-byte font reference. Length 0 leaves both values alone and
// succeeds; any other length than 4 comes from a faulty peer and returns false
// without touching them.
bool readFontFlags(std::uint16_t& faceId, std::uint16_t& flags, std::span<const std::uint8_t> data);
// Writes the 4-byte wire form.
void writeFontFlags(std::uint16_t faceId, std::uint16_t flags, std::uint8_t out[SERIALIZE_FONT_FLAGS_LENGTH]);

// Resolves a nonzero face id to its face name (the terminal keeps the table).
using FaceNameResolver = std::function<std::string(int faceId)>;
// The face name (when the face id is nonzero and the resolver gives one), then
// the set flag words, all joined by ":". Face 0 and no flags give "".
std::string formatFontFlags(std::uint16_t faceId, std::uint16_t flags, const FaceNameResolver& faceName);

// --- Key codes -----------------------------------------------------------------

// Reads one key code written in upper-case hexadecimal: 4 digits when the text
// begins with "00" or its third and fourth characters are "00", else 2.
// Returns the characters used, 0 when the text is not a key code.
int parseHexKey(std::string_view text, int& code);

// The key remapping table of the KEYBOARD directive: each remapped key with the
// key codes that replace it.
struct KeyRemapEntry {
    std::uint16_t key;
    std::vector<std::uint16_t> replacement;
};
const std::vector<KeyRemapEntry>& keyRemapTable();
// Applies one KEYBOARD directive text: "CLEAR" empties the table; "<key>
// CLEAR" drops one key; "<key> <code> <code> ..." (up to 200 codes, separated
// by blanks and at most one comma) replaces the key's entry. 0, or -1 for a
// malformed text, which leaves the table as it was.
int setKeyRemapTable(std::string_view text);
// The replacement of a key, or null when the key is not remapped.
const std::vector<std::uint16_t>* findKeyRemap(int key);

// True for a function-key number the language accepts: 0-512 or 1000-10000.
bool isValidFkeyNumber(int n);

// The value of FKEY= and of hot keys: the one reading both sides share
// (fkeytext.h).
using zq::parseFkeyValue;

// --- Searching -------------------------------------------------------------------

inline constexpr std::ptrdiff_t NOT_FOUND = -1;
// First occurrence of word in text compared without case; "" is found at 0.
std::ptrdiff_t findNoCase(std::string_view text, std::string_view word);
std::ptrdiff_t findBytesNoCase(const void* data, std::size_t length, const void* pattern,
                               std::size_t patternLength);

// Up to three words that STATUS output lines must (or, negated, must not) hold.
struct StatusQueryFilter {
    static constexpr int MAX_WORDS = 3;
    int count = 0;
    struct Word {
        std::string text;
        bool negate = false;
    } words[MAX_WORDS];
};
// True when every word occurs in the text (case-insensitive) and is not
// negated, or does not occur and is negated.
bool matchesAllFilters(const StatusQueryFilter& filter, const char* text, std::size_t length);

// --- Growable byte block -------------------------------------------------------

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Appends length bytes; a negative length is an internal assertion.
    void append(const void* data, std::int64_t length);
    // Reads the whole of a file opened through the OS file layer (handle
    // 1-499) into the (empty) buffer: 0, the language error of the failed
    // size or read, or 4271 on a short read.
    int loadFile(int handle);
    void release();

    const std::uint8_t* data() const { return m_data; }
    std::int64_t length() const { return m_length; }

private:
    std::uint8_t* m_data = nullptr;
    std::int64_t m_length = 0;
};

// Positions a file of the OS file layer (handle 1-499) at its end and then
// back over trailing NUL and Ctrl-Z bytes, so that appended text follows the
// last real character. Returns the new offset, or -1 with the error set.
std::int64_t seekToTextEnd(int handle);

// --- Numbers as text -------------------------------------------------------------

// The number as FORM N text with the settings' RD decimals in a width of 30,
// without leading blanks and, when it has a decimal separator, without
// trailing zeros and a separator left last. 0, or 2 when it does not fit.
int numberToTrimmedText(double value, std::string& text, const zq::NumberSettings& settings);
// Reads a text by FORM N (no decimals implied); an empty text gives 0.
// 0, or 2 when the text is not a number.
int textToNumber(std::string_view text, double& value, const zq::NumberSettings& settings);

// --- System and build description -----------------------------------------------

struct OsDescription {
    std::string name;      // e.g. "Linux 6.1.0-13-amd64"
    std::string version;   // "%i.%i"
    std::string wordSize;  // "64" or "32"
};
// Describes the operating system; all fields empty when it cannot be asked.
OsDescription getOsDescription();

struct VersionInfo {
    OsDescription os;
    std::string buildKind;        // "Release"
    std::string interpreterBits;  // "32"
    std::string buildDate;        // "2017-04-19"
};
// Built on the first call and kept for the process.
const VersionInfo& getVersionInfo();

} // namespace zq::server
