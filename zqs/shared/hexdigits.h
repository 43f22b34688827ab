// Values of hexadecimal digits: the one reader behind every hex text the
// programs take in (keys, session ids, colours, escapes, form data).
#pragma once

namespace zq {

// 0-15 for a digit of either case, else -1.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The same where only upper-case letters are digits: a-f give -1.
constexpr int upperHexDigitValue(char c) { return c >= 'a' && c <= 'f' ? -1 : hexDigitValue(c); }

} // namespace zq
