// Windows-1252, the byte code of printed text: each byte to its Unicode
// character, and to UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// Bytes 0x80-0x9F differ from Latin-1; the five unassigned ones stay as
// their Latin-1 control characters.
inline char32_t cp1252ToUnicode(std::uint8_t byte)
{
    static constexpr char16_t HIGH[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    if (byte >= 0x80 && byte < 0xA0)
        return HIGH[byte - 0x80];
    return byte;
}

// Appends the UTF-8 form of one character of the Basic Multilingual Plane.
inline void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

inline std::string cp1252ToUtf8(const char* text, std::size_t length)
{
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        appendUtf8(out, cp1252ToUnicode(std::uint8_t(text[i])));
    return out;
}

} // namespace zq
