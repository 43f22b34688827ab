/*
 * Translates between key codes, their printable names and characters, and between code page bytes
 * and Unicode. The lookups use constant tables and keep no state. Codes with a zero low byte carry
 * their number in the bits above it, which isFunctionKeyCode extracts and formatKeyCodeName
 * prints. The text conversions go character by character through codePageToUnicode and
 * unicodeToCodePage.
 */
#include "zqs/termmodel/keycodes.h"

#include <cstdio>
#include <cstring>

namespace zq::client {
namespace {

struct AltEntry {
    char character;
    int code;
};

// Sorted by character for the lookup.
constexpr AltEntry ALT_CODES[] = {
    {'\'', 0x8900}, {'+', 0x8400}, {',', 0x8A00}, {'-', 0x8200}, {'.', 0x8B00}, {'/', 0x8C00},
    {'0', 0x8100},  {'1', 0x7800}, {'2', 0x7900}, {'3', 0x7A00}, {'4', 0x7B00}, {'5', 0x7C00},
    {'6', 0x7D00},  {'7', 0x7E00}, {'8', 0x7F00}, {'9', 0x8000}, {';', 0x8800}, {'[', 0x8500},
    {'\\', 0x8700}, {']', 0x8600}, {'a', 0x1E00}, {'b', 0x3000}, {'c', 0x2E00}, {'d', 0x2000},
    {'e', 0x1200},  {'f', 0x2100}, {'g', 0x2200}, {'h', 0x2300}, {'i', 0x1700}, {'j', 0x2400},
    {'k', 0x2500},  {'l', 0x2600}, {'m', 0x3200}, {'n', 0x3100}, {'o', 0x1800}, {'p', 0x1900},
    {'q', 0x1000},  {'r', 0x1300}, {'s', 0x1F00}, {'t', 0x1400}, {'u', 0x1600}, {'v', 0x2F00},
    {'w', 0x1100},  {'x', 0x2D00}, {'y', 0x1500}, {'z', 0x2C00}, {'~', 0x8300},
};

// Requires strictly rising characters, so a duplicate or misplaced entry stops the build instead
// of making the binary search in altKeyCode miss keys.
constexpr bool altTableSorted()
{
    for (std::size_t i = 1; i < sizeof ALT_CODES / sizeof ALT_CODES[0]; ++i)
        if (ALT_CODES[i - 1].character >= ALT_CODES[i].character)
            return false;
    return true;
}
static_assert(altTableSorted());

// '0'..'9' in line-draw digit mode.
constexpr int LINE_DRAW_DIGITS[10] = {179, 192, 193, 217, 195, 197, 180, 218, 194, 191};
constexpr int LINE_DRAW_FULL_STOP = 196;
constexpr int MAX_NAMED_FUNCTION_KEY = 32;

} // namespace

int isFunctionKeyCode(int code, int* number)
{
    // A code with any low-byte bit set is an ordinary character or editing key. Shift+F1 is 11 <<
    // 8 = 0x0B00, which passes and gives number 11.
    if (code == 0 || (code & 0xFF) != 0)
        return 0;
    if (number)
        *number = code > 2559999 ? 0 : code >> 8;
    return 1;
}

// Only the low 16 bits reach the hex forms: KEY_ENTER (13) reads X0D, KEY_ESCAPE reads X6300
// because its number 99 is above 32, and KEY_NONE (-1) reads XFFFF.
void formatKeyCodeName(char* buffer, int size, int code)
{
    if (!buffer || size <= 0)
        return;
    char text[32];
    int number = 0;
    // Only the function keys proper (F1 to Ctrl+F12) are named F<n>; the
    // other codes with a zero low byte (Escape 0x6300, mouse codes) read as
    // hex, as menus show them.
    if (isFunctionKeyCode(code, &number) && number >= 1 && number <= MAX_NAMED_FUNCTION_KEY)
        std::snprintf(text, sizeof text, "F%d", number);
    else if ((code & 0xFF00) != 0)
        std::snprintf(text, sizeof text, "X%04X", unsigned(code) & 0xFFFFu);
    else
        std::snprintf(text, sizeof text, "X%02X", unsigned(code) & 0xFFu);
    std::size_t n = std::strlen(text);
    // One byte is kept for the terminator, so size 3 turns X6300 into X6 and size 1 gives an empty
    // string.
    if (n > std::size_t(size - 1))
        n = std::size_t(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

int altKeyCode(int character)
{
    // The table holds lower-case letters only, so capitals are folded before the search.
    if (character >= 'A' && character <= 'Z')
        character += 'a' - 'A';
    std::size_t lo = 0, hi = sizeof ALT_CODES / sizeof ALT_CODES[0];
    // Binary search over the half-open range [lo, hi). For 'a' among the 47 entries, mid goes 23
    // ('d'), 11 ('5'), 17 ('['), then 20, which matches and returns 0x1E00. A character without an
    // entry narrows the range to nothing.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (ALT_CODES[mid].character == character)
            return ALT_CODES[mid].code;
        if (ALT_CODES[mid].character < character)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

int lineDrawDigitCode(int code)
{
    if (code == '.')
        return LINE_DRAW_FULL_STOP;
    // The digit is the table index: '7', at the top left of the keypad, gives 218, the top left
    // corner.
    if (code >= '0' && code <= '9')
        return LINE_DRAW_DIGITS[code - '0'];
    return code;
}

bool isPrintableBoxCharacter(int c)
{
    // These are the ten codes that lineDrawDigitCode gives for the digits.
    switch (c) {
    case 179: case 180: case 191: case 192: case 193: case 194: case 195: case 197: case 217: case 218:
        return true;
    default:
        return false;
    }
}

} // namespace zq::client

namespace zq::client {
namespace {

constexpr char16_t UPPER_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

} // namespace

char32_t codePageToUnicode(std::uint8_t byte)
{
    // The table covers only bytes from 0x80 up, so byte 0x80 reads entry 0 and gives 0x00C7. Lower
    // bytes, control codes included, keep their value.
    return byte < 0x80 ? char32_t(byte) : char32_t(UPPER_HALF[byte - 0x80]);
}

int unicodeToCodePage(char32_t character)
{
    if (character < 0x80)
        return int(character);
    // The index found is the byte's offset from 0x80, which makes this the reverse of
    // codePageToUnicode. The scan is linear, but ASCII has already returned above.
    for (int i = 0; i < 128; ++i)
        if (UPPER_HALF[i] == character)
            return 0x80 + i;
    return -1;
}

} // namespace zq::client

namespace zq::client {

std::wstring codePageToWide(const char* text)
{
    std::wstring wide;
    // A null text gives an empty string, the same as an empty text.
    if (!text)
        return wide;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        wide += wchar_t(codePageToUnicode(*p));
    return wide;
}

std::string wideToCodePage(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) {
        const int b = unicodeToCodePage(char32_t(c));
        // Every wide character yields exactly one byte, so positions and length are preserved. A
        // NUL inside the text becomes a zero byte, at which codePageToWide would stop.
        bytes += char(b < 0 ? '?' : b);
    }
    return bytes;
}

} // namespace zq::client
